// The text commands of the command-line tool.
#include <gtest/gtest.h>

#include "bus_fixture.h"
#include "sim/console.h"

namespace {

// The commands run in order against one bus holding the fixture's values, and each returns a
// single answer line; blank and comment lines answer with the empty string.
TEST(Console, CommandsAnswerOneLineEach) {
    LineWithEveryModel line;
    const struct {
        const char *command;
        const char *answer;
    } script[] = {
        {"set 1 ir 3 0x1234", "ok"},
        {"get 1 ir 3", "4660"},
        {"set 5 hr 98 65535", "ok"},
        {"get 5 hr 98", "65535"},
        {"set 1 di 135 1", "ok"},
        {"get 1 di 135", "1"},
        {"set 6 word 47 513", "ok"},
        {"get 6 byte 103", "1"},
        {"set 6 byte 117 0xFF", "ok"},
        {"get 6 byte 117", "255"},
        {"fault 4 slow 20", "ok"},
        {"fault 4 chunks 3 5", "ok"},
        {"fault 4 badcrc", "ok"},
        {"fault 4 times 3", "ok"},
        {"fault 5 exception 6", "ok"},
        {"fault 6 silent", "ok"},
        {"fault 6 none", "ok"},
        {"", ""},
        {"   # a comment", ""},
        // Mistakes get a reason and change nothing.
        {"set 1 ir 8 1", "error: sokol has no ir 8"},
        {"set 1 hr 0 1", "error: sokol has no hr 0"},
        {"set 1 di 128 2", "error: bad value '2' (0 or 1)"},
        {"set 1 ir 3 65536", "error: bad value '65536' (0..65535)"},
        {"set 9 ir 0 1", "error: no instrument at address 9"},
        {"set 256 ir 0 1", "error: bad address '256' (0..255)"},
        {"set 1 word 0 1", "error: a Modbus instrument has di, ir and hr, not 'word'"},
        {"set 6 ir 0 1", "error: a Vega instrument has word and byte, not 'ir'"},
        {"set 6 word 48 1", "error: bad word '48' (0..47)"},
        {"set 6 byte 3 1", "error: bad position '3' (4..117)"},
        {"set 1 ir 3", "error: usage: set <addr> <di|ir|hr|word|byte> <point> <value>"},
        {"set 1 ir x3 5", "error: bad point 'x3' (0..65535)"},
        {"fault 6 exception 4", "error: a Vega instrument has no exception replies"},
        {"fault 5 exception 0", "error: bad exception code '0' (1..255)"},
        {"fault 5 slow",
         "error: usage: fault <addr> none|silent|badcrc|slow <ms>|chunks <bytes> <gap_ms>|exception <code>|times <n>"},
        {"reboot", "error: unknown command 'reboot' (try help)"},
    };
    for (const auto &s : script) EXPECT_EQ(sim::runCommand(line.bus, s.command), s.answer) << s.command;

    EXPECT_EQ(line.sokol->channel(3), 0x1234);
    // 500 is the fixture's value, 100 times (4 + 1).
    EXPECT_EQ(line.sokol->channel(4), 500);  // untouched by the failed set
    // Holding register 98 of the Pihta is the upper 16 bits of its outputs, so setting it to 65535
    // shows as 0xFFFF there.
    EXPECT_EQ(line.pihta->outputs() >> 16, 0xFFFFu);
    // 513 is 0x0201, and byte 103 read back 1, the low byte of word 47.
    EXPECT_EQ(line.vega->word(47), 513);
    const sim::Faults kedr = line.kedr->faults();
    // The slow, chunks, badcrc and times faults on the Kedr add up rather than replacing one
    // another.
    EXPECT_EQ(kedr, (sim::Faults{.delay_ms = 20, .chunk_size = 3, .chunk_gap_ms = 5, .bad_crc = true, .count = 3}));
    EXPECT_EQ(line.pihta->faults().exception, 6);
    // fault 6 none cleared the silent fault set just before it, so no fault is left on the Vega.
    EXPECT_FALSE(line.vega->faults().any());
}

// list orders instruments by address whatever the order they were added in, counts the one request
// sent through bus.handle, and joins the faults with commas.
TEST(Console, ListShowsInstrumentsFaultsAndCounts) {
    sim::Bus bus;
    bus.add(3, sim::Model::Kedr);
    bus.add(1, sim::Model::Vega);
    sim::runCommand(bus, "fault 3 slow 40");
    sim::runCommand(bus, "fault 3 silent");
    bus.handle(sim::modbusReadRequest(3, 3, 51, 1));
    EXPECT_EQ(sim::runCommand(bus, "list"), "1 vega requests=0 faults=none; 3 kedr requests=1 faults=silent,slow 40");
    sim::Bus empty;
    EXPECT_EQ(sim::runCommand(empty, "list"), "no instruments");
    EXPECT_NE(sim::runCommand(bus, "help").find("fault <addr> chunks"), std::string::npos);
}

}  // namespace
