/*
 * Runs the line commands listed in commandHelp against a Bus, one text line in and one text line
 * out. runCommand splits the line into words and dispatches to point for set and get, to fault for
 * fault changes, and to list. Every failure becomes a line starting "error: ". Each number passes
 * through number with an upper bound before it is narrowed to the instrument's types. fault reads
 * an instrument's fault set, changes one part and writes the whole set back, so fault commands
 * accumulate until "none".
 */
#include "sim/console.h"

#include <charconv>
#include <sstream>
#include <vector>

namespace sim {

namespace {

std::vector<std::string> split(const std::string &line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    // Any run of whitespace separates words and no word is ever empty; a blank line yields no
    // words.
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// Decimal or 0x-prefixed hexadecimal, at most `max`.
std::optional<unsigned long> number(const std::string &text, unsigned long max) {
    const char *first = text.data();
    const char *last = text.data() + text.size();
    int base = 10;
    // The prefix counts only when a digit may follow, so "0x" alone is parsed as decimal and fails
    // on the leftover 'x'.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        first += 2;
        base = 16;
    }
    unsigned long v = 0;
    auto [end, ec] = std::from_chars(first, last, v, base);
    // Rejects parse errors, trailing characters such as "12a", an empty digit string and values
    // above max; from_chars takes no sign or leading space, so "-1" fails. Example: "0x1F" with
    // max 255 gives 31.
    if (ec != std::errc() || end != last || first == last || v > max) return std::nullopt;
    return v;
}

std::string error(const std::string &why) { return "error: " + why; }

// Parts appear comma-separated in a fixed order, for example "silent,slow 200". A negative count
// is left out because hear never counts it down.
std::string describe(const Faults &f) {
    if (!f.any()) return "none";
    std::string s;
    auto add = [&](const std::string &part) { s += (s.empty() ? "" : ",") + part; };
    if (f.silent) add("silent");
    if (f.delay_ms) add("slow " + std::to_string(f.delay_ms));
    if (f.chunk_size) add("chunks " + std::to_string(f.chunk_size) + " " + std::to_string(f.chunk_gap_ms));
    if (f.bad_crc) add("badcrc");
    if (f.exception) add("exception " + std::to_string(f.exception));
    if (f.count >= 0) add("times " + std::to_string(f.count));
    return s;
}

// set/get on one point. `value` is null for get.
std::string point(Bus &bus, const std::vector<std::string> &w, bool is_set) {
    // The counts include the command word: "set 5 hr 10 7" is five words.
    const size_t want = is_set ? 5 : 4;
    if (w.size() != want)
        return error(is_set ? "usage: set <addr> <di|ir|hr|word|byte> <point> <value>"
                            : "usage: get <addr> <di|ir|hr|word|byte> <point>");
    // The bound of 255 keeps the uint8_t cast below from truncating.
    const auto addr = number(w[1], 255);
    if (!addr) return error("bad address '" + w[1] + "' (0..255)");
    auto instrument = bus.at(static_cast<uint8_t>(*addr));
    if (!instrument) return error("no instrument at address " + w[1]);
    const std::string &space = w[2];

    // Modbus instruments are tried first, and any other instrument is handled as a Vega.
    if (auto modbus = std::dynamic_pointer_cast<ModbusInstrument>(instrument)) {
        const auto table = tableFromName(space);
        if (!table) return error("a Modbus instrument has di, ir and hr, not '" + space + "'");
        const auto at = number(w[3], 0xFFFF);
        if (!at) return error("bad point '" + w[3] + "' (0..65535)");
        if (!is_set) {
            const auto v = modbus->get(*table, static_cast<uint16_t>(*at));
            if (!v) return error(std::string(modelName(modbus->model())) + " has no " + space + " " + w[3]);
            return std::to_string(*v);
        }
        // A discrete input accepts only 0 or 1 here, and set stores any nonzero value as 1 anyway.
        const auto v = number(w[4], *table == Table::DiscreteInputs ? 1 : 0xFFFF);
        if (!v) return error("bad value '" + w[4] + (*table == Table::DiscreteInputs ? "' (0 or 1)" : "' (0..65535)"));
        // set fails for any point that addPoints never created.
        if (!modbus->set(*table, static_cast<uint16_t>(*at), static_cast<uint16_t>(*v)))
            return error(std::string(modelName(modbus->model())) + " has no " + space + " " + w[3]);
        return "ok";
    }

    auto vega = std::dynamic_pointer_cast<Vega>(instrument);
    if (space == "word") {
        const auto k = number(w[3], Vega::kWords - 1);
        if (!k) return error("bad word '" + w[3] + "' (0..47)");
        if (!is_set) return std::to_string(vega->word(static_cast<int>(*k)));
        const auto v = number(w[4], 0xFFFF);
        if (!v) return error("bad value '" + w[4] + "' (0..65535)");
        vega->setWord(static_cast<int>(*k), static_cast<uint16_t>(*v));
        return "ok";
    }
    if (space == "byte") {
        const auto pos = number(w[3], Vega::kLastPosition);
        // number allows positions from 0, so positions below 4 are refused separately.
        if (!pos || *pos < 4) return error("bad position '" + w[3] + "' (4..117)");
        if (!is_set) return std::to_string(*vega->byte(*pos));
        const auto v = number(w[4], 0xFF);
        if (!v) return error("bad value '" + w[4] + "' (0..255)");
        vega->setByte(*pos, static_cast<uint8_t>(*v));
        return "ok";
    }
    return error("a Vega instrument has word and byte, not '" + space + "'");
}

std::string fault(Bus &bus, const std::vector<std::string> &w) {
    if (w.size() < 3)
        return error(
            "usage: fault <addr> none|silent|badcrc|slow <ms>|chunks <bytes> <gap_ms>|exception <code>|times <n>");
    const auto addr = number(w[1], 255);
    if (!addr) return error("bad address '" + w[1] + "' (0..255)");
    auto instrument = bus.at(static_cast<uint8_t>(*addr));
    if (!instrument) return error("no instrument at address " + w[1]);
    // Starts from the current faults so that each kind adds to the others; only "none" resets
    // them.
    Faults f = instrument->faults();
    const std::string &kind = w[2];
    // args(n) demands exactly n words after the kind, so "slow 100 5" falls through to the usage
    // error.
    auto args = [&](size_t n) { return w.size() == 3 + n; };
    if (kind == "none" && args(0)) {
        f = Faults{};
    } else if (kind == "silent" && args(0)) {
        f.silent = true;
    } else if (kind == "badcrc" && args(0)) {
        f.bad_crc = true;
    } else if (kind == "slow" && args(1)) {
        const auto ms = number(w[3], 60000);
        if (!ms) return error("bad delay '" + w[3] + "' (0..60000 ms)");
        f.delay_ms = static_cast<unsigned>(*ms);
    } else if (kind == "chunks" && args(2)) {
        const auto size = number(w[3], 255), gap = number(w[4], 60000);
        if (!size) return error("bad chunk size '" + w[3] + "' (0..255 bytes)");
        if (!gap) return error("bad gap '" + w[4] + "' (0..60000 ms)");
        // A chunk size of 0 makes Response::chunks send the reply as one piece.
        f.chunk_size = *size;
        f.chunk_gap_ms = static_cast<unsigned>(*gap);
    } else if (kind == "exception" && args(1)) {
        const auto code = number(w[3], 255);
        // Code 0 is refused because the bus treats a zero exception as no exception.
        if (!code || *code == 0) return error("bad exception code '" + w[3] + "' (1..255)");
        if (instrument->protocol() != Protocol::Modbus) return error("a Vega instrument has no exception replies");
        f.exception = static_cast<uint8_t>(*code);
    } else if (kind == "times" && args(1)) {
        const auto n = number(w[3], 1000000000);
        if (!n) return error("bad count '" + w[3] + "'");
        // "times 0" makes setFaults clear every fault at once.
        f.count = static_cast<int>(*n);
    } else {
        return error(
            "usage: fault <addr> none|silent|badcrc|slow <ms>|chunks <bytes> <gap_ms>|exception <code>|times <n>");
    }
    // setFaults refuses an exception for non-Modbus instruments, which the check above already
    // reports with a clearer message.
    if (!instrument->setFaults(f)) return error("this fault does not exist for this instrument");
    return "ok";
}

std::string list(Bus &bus) {
    std::string out;
    // std::map iteration lists instruments in ascending address order.
    for (const auto &[addr, instrument] : bus.instruments()) {
        if (!out.empty()) out += "; ";
        out += std::to_string(addr) + " " + modelName(instrument->model()) +
               " requests=" + std::to_string(instrument->requestCount()) + " faults=" + describe(instrument->faults());
    }
    return out.empty() ? "no instruments" : out;
}

}  // namespace

const char *commandHelp() {
    return R"(Commands (one per line on standard input; each answers one line on standard
output: "ok", a value, a listing, or "error: <reason>"):
  set <addr> di|ir|hr <point> <value>   set a discrete input, input register or
                                        holding register of a Modbus instrument
  set <addr> word <0..47> <value>       set a measuring input word of a Vega
  set <addr> byte <4..117> <value>      set a Vega reply byte by frame position
  get <addr> di|ir|hr <point>           print a value (likewise word, byte)
  fault <addr> silent                   no answer at all (writes not applied)
  fault <addr> slow <ms>                answer after a delay
  fault <addr> chunks <bytes> <gap_ms>  answer in pieces with gaps between
  fault <addr> badcrc                   answer with a damaged check sum
  fault <addr> exception <code>         Modbus exception reply, nothing executed
  fault <addr> times <n>                the faults last for the next n requests
  fault <addr> none                     clear all faults
  list                                  instruments, request counts and faults
  help                                  this text
Faults add up until "none". Numbers are decimal or 0x hexadecimal.)";
}

std::string runCommand(Bus &bus, const std::string &line) {
    const auto w = split(line);
    // w[0][0] exists because split yields no empty words. A line starting with '#' is a comment
    // and gets an empty answer.
    if (w.empty() || w[0][0] == '#') return "";
    if (w[0] == "set") return point(bus, w, true);
    if (w[0] == "get") return point(bus, w, false);
    if (w[0] == "fault") return fault(bus, w);
    // list and help take no arguments; with extra words they fall through to the unknown-command
    // error.
    if (w[0] == "list" && w.size() == 1) return list(bus);
    if (w[0] == "help" && w.size() == 1) return commandHelp();
    return error("unknown command '" + w[0] + "' (try help)");
}

}  // namespace sim
