// Live operation end to end. Instruments simulated on two pseudo-terminal
// lines — a Sokol and a Pihta on a Modbus line, a Vega on a line of its own —
// are polled through the real plug-ins by the application core, whose run
// loop publishes them to the OPC UA endpoint; node-opcua's client reads them
// there and writes back. Each case goes live once and walks through its steps
// with one client session.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "App_core.h"
#include "dialogs.h"
#include "filetime.h"
#include "opcgate.h"
#include "sim/models.h"
#include "sim/vega.h"
#include "sim_line.h"
#include "test_support.h"
#include "ua_session.h"
#include "variant.h"

namespace {

using namespace livetest;
using Clock = std::chrono::steady_clock;
using serialtest::SimLine;

// The Modbus line's wait time. A pseudo-terminal answers at once. A Sokol
// that falls silent between its two requests has all its signals bad only
// after three timed-out requests (the second one, then both of its next
// cycle); with this wait time those fit, with a run-loop period and the
// endpoint's push period, into the wait time and a second.
constexpr uint16_t kModbusWait = 100;
constexpr uint16_t kVegaWait = 500;
constexpr uint8_t kSokolAddr = 1;
constexpr uint8_t kPihtaAddr = 2;
constexpr uint8_t kVegaAddr = 5;
// Outputs the Pihta has on before live operation starts: the master's first
// polls take them over as they are.
constexpr uint32_t kPihtaPreset = (1u << 0) | (1u << 31);

// Position of each device: port and device index.
constexpr int kModbusPort = 0, kVegaPort = 1;
constexpr int kSokol = 0, kPihta = 1, kVega = 0;

// The Vega's input words and what the client must see for them: the raw word
// as the ADC code, and the physical value scaled from it (w x 0.000916 for
// signed words below 32000, w x 32000 from 32000 on).
struct VegaWord {
    int index;
    uint16_t raw;
    double physical;
};
constexpr VegaWord kVegaWords[] = {
    {0, 1000, 0.916},        {1, 0xFFFF, -0.000916}, {2, 32000, 1024000000.0},
    {3, 0x8000, -30.015488}, {4, 31999, 29.311084},  {47, 0x7FFF, 1048544000.0},
};

QCoreApplication &App() {
    static int argc = 1;
    static char name[] = "live_tests";
    static char *argv[] = {name, nullptr};
    static QCoreApplication *app = new QCoreApplication(argc, argv);
    return *app;
}

sim::LineOptions Carrying(sim::LineProtocol protocol) {
    sim::LineOptions o;
    o.protocol = protocol;
    return o;
}

std::string Describe(const std::map<std::string, UaValue> &values) {
    std::ostringstream s;
    for (const auto &[node, v] : values) s << "\n  " << node << ": " << v.status << " " << v.value << " @" << v.stampMs;
    return s.str();
}

bool All(const std::map<std::string, UaValue> &values, const std::vector<std::string> &nodes, bool good) {
    if (values.size() != nodes.size()) return false;
    for (const auto &n : nodes) {
        auto it = values.find(n);
        if (it == values.end()) return false;
        const bool bad = it->second.status.rfind("Bad", 0) == 0;
        if (good ? !it->second.good() : !bad) return false;
    }
    return true;
}

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class LiveOperation : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Well away from UTC: the devices stamp in local time (the default),
        // and the client must still be given UTC.
        setenv("TZ", "MRL-5", 1);
        tzset();
        App();
    }

    void SetUp() override {
        ASSERT_TRUE(modbus.ok());
        ASSERT_TRUE(vegaLine.ok());
        sokol = modbus.bus.add<sim::Sokol>(kSokolAddr);
        pihta = modbus.bus.add<sim::Pihta>(kPihtaAddr);
        vega = vegaLine.bus.add<sim::Vega>(kVegaAddr);
        ASSERT_TRUE(sokol && pihta && vega);

        // What the instruments hold when live operation starts.
        sokol->setChannel(0, 1234);
        sokol->setChannel(7, 65535);
        sokol->setWireBreak(2, true);
        for (const VegaWord &w : kVegaWords) vega->setWord(w.index, w.raw);
        vega->setTtlInput(2, true);
        vega->setPowerInput(9, true);
        pihta->setOutputs(kPihtaPreset);

        core = std::make_unique<CAppCore>(MARLIN_TEST_PLUGS_DIR);
        core->closeRequested = [this] { ++closeRequests; };
        CCOM_Obj &mb = AddPort(modbus, PortProtocol::Modbus, kModbusWait);
        AddDevice(mb, "sokol_drv.so", kSokolAddr);
        AddDevice(mb, "pihta_drv.so", kPihtaAddr);
        CCOM_Obj &vg = AddPort(vegaLine, PortProtocol::Vega, kVegaWait);
        AddDevice(vg, "vega_drv.so", kVegaAddr);
        ASSERT_FALSE(HasFailure());
        PublishDevice("Sokol", kModbusPort, kSokol);
        PublishDevice("Pihta", kModbusPort, kPihta);
        PublishDevice("Vega", kVegaPort, kVega);

        const int port = opcgate_test::FreePort();
        // The client writes anonymously, which the endpoint allows only when told.
        opcgate_test::UseFolder(dir, "port = " + std::to_string(port) +
                                         "\nsecurity = None\npki = " + LIVE_TEST_PKI_DIR + "\nanonymous_write = yes\n");
        liveStartMs = NowMs();
        ASSERT_TRUE(core->CheckConfig());
        ASSERT_TRUE(core->EnterViewMode());
        ASSERT_TRUE(core->LiveMode);
        ASSERT_TRUE(core->ServerRunning());
        ASSERT_TRUE(core->RunLoopActive());

        client = std::make_unique<UaSession>("opc.tcp://127.0.0.1:" + std::to_string(port));
        ASSERT_TRUE(client->WaitReady(90s)) << client->error();
    }

    void TearDown() override {
        client.reset();
        core.reset();
        // opcgate's table is process-wide: leave it empty for a next case
        // run in this process.
        Clear();
        for (const auto &e : dialogs.entries()) ADD_FAILURE() << "the operator was shown: " << e.text;
        EXPECT_EQ(closeRequests, 0);
    }

    CCOM_Obj &AddPort(SimLine &line, PortProtocol protocol, uint16_t waitTime) {
        auto port = std::make_unique<CCOM_Obj>();
        port->pMaster->COM_Num = line.com();
        port->pMaster->Protocol = protocol;
        port->pMaster->WaitTime = waitTime;
        EXPECT_TRUE(port->pMaster->Open()) << "COM" << int(line.com());
        core->Ports().push_back(std::move(port));
        return *core->Ports().back();
    }

    void AddDevice(CCOM_Obj &port, const char *plugin, uint8_t address) {
        ASSERT_TRUE(core->pDLLsParam->SelectByFile(plugin)) << plugin << " in " << MARLIN_TEST_PLUGS_DIR;
        auto dev = std::make_unique<CDivObj>();
        ASSERT_TRUE(core->pDLLsParam->BindDevice(*dev));
        sCOM_Link_dll link{};
        link.ModAddr = address;
        link.COMNum = port.pMaster->COM_Num;
        link.pSend = port.pMaster->pSend;
        link.pReceipt = port.pMaster->pReceipt;
        ASSERT_TRUE(dev->Attach(link));
        port.vCDivObj.push_back(std::move(dev));
    }

    const CDivObj &Device(int p, int d) const {
        return *core->Ports()[static_cast<size_t>(p)]->vCDivObj[static_cast<size_t>(d)];
    }

    // A group that publishes every signal of one device, each as a tag named
    // after its signal.
    void PublishDevice(const std::string &group, int p, int d) {
        auto g = std::make_unique<COPC_Tags_Group>();
        g->Name = group;
        const CDivObj &dev = Device(p, d);
        for (int32_t s = 0; s < dev.SigCount; ++s) {
            auto t = std::make_unique<COPC_Tag_Obj>();
            t->Link(p, d, s, dev.pSigInfo[static_cast<size_t>(s)]);
            t->SetGroupName(group);
            g->vOPC_Tags.push_back(std::move(t));
        }
        groupOf[{p, d}] = group;
        core->Groups().push_back(std::move(g));
    }

    // The OPC UA node of the device's signal of that name (names carry the
    // device's number: the Sokol, attached first, is 0_, the Pihta 1_, the
    // Vega 2_).
    std::string Item(int p, int d, const std::string &signal) const {
        const CDivObj &dev = Device(p, d);
        bool found = false;
        for (const auto &info : dev.pSigInfo)
            if (std::string(info.TagName, strnlen(info.TagName, sizeof info.TagName)) == signal) found = true;
        EXPECT_TRUE(found) << "no signal \"" << signal << "\" on device " << p << "/" << d;
        return "ns=1;s=" + groupOf.at({p, d}) + "." + signal;
    }

    // The nodes of every signal of the device.
    std::vector<std::string> Items(int p, int d) const {
        std::vector<std::string> nodes;
        for (const auto &info : Device(p, d).pSigInfo)
            nodes.push_back("ns=1;s=" + groupOf.at({p, d}) + "." +
                            std::string(info.TagName, strnlen(info.TagName, sizeof info.TagName)));
        return nodes;
    }

    // Reads the nodes until all are good (or all bad).
    bool WaitAll(const std::vector<std::string> &nodes, bool good, std::map<std::string, UaValue> &v,
                 std::chrono::milliseconds bound) {
        return WaitUntil(
            [&] {
                v = client->Values(nodes);
                return All(v, nodes, good);
            },
            bound);
    }

    // A stamp made by a recent poll after notBeforeMs, and not in the future
    // (all in UTC).
    static void ExpectFresh(const std::string &node, const UaValue &v, int64_t notBeforeMs) {
        const int64_t now = NowMs();
        EXPECT_GE(v.stampMs, notBeforeMs) << node;
        EXPECT_GE(v.stampMs, now - 5000) << node;
        EXPECT_LE(v.stampMs, now + 50) << node;
    }

    ScriptedDialogs dialogs;
    ScopedDialogService guard{dialogs};
    opcgate_test::TempDir dir;
    SimLine modbus{Carrying(sim::LineProtocol::Modbus)};
    SimLine vegaLine{Carrying(sim::LineProtocol::Vega)};
    std::shared_ptr<sim::Sokol> sokol;
    std::shared_ptr<sim::Pihta> pihta;
    std::shared_ptr<sim::Vega> vega;
    std::unique_ptr<CAppCore> core;
    std::unique_ptr<UaSession> client;
    std::map<std::pair<int, int>, std::string> groupOf;
    int64_t liveStartMs = 0;
    int closeRequests = 0;
};

TEST_F(LiveOperation, ValuesTravelFromTheInstrumentsToTheClientAndWritesBack) {
    std::map<std::string, UaValue> v;

    // The Sokol's channels as the instrument holds them: good, and stamped by
    // a poll of this run (in UTC, though the devices stamp in local time).
    {
        SCOPED_TRACE("Sokol read");
        const std::string in1 = Item(kModbusPort, kSokol, "0_IN1"), in8 = Item(kModbusPort, kSokol, "0_IN8"),
                          break1 = Item(kModbusPort, kSokol, "0_Обрыв IN1"),
                          break3 = Item(kModbusPort, kSokol, "0_Обрыв IN3");
        ASSERT_TRUE(WaitAll({in1, in8, break1, break3}, true, v, 30s)) << Describe(v);
        EXPECT_EQ(v[in1].value, "1234");
        EXPECT_EQ(v[in1].type, "UInt16");
        EXPECT_EQ(v[in8].value, "65535");
        EXPECT_EQ(v[break1].value, "false");
        EXPECT_EQ(v[break3].value, "true");
        EXPECT_EQ(v[break3].type, "Boolean");
        for (const auto &[node, value] : v) ExpectFresh(node, value, liveStartMs);

        // A change in the instrument reaches the client, from a later poll.
        const int64_t changedAt = NowMs();
        sokol->setChannel(0, 4321);
        ASSERT_TRUE(WaitUntil(
            [&] {
                v = client->Values({in1});
                return v[in1].good() && v[in1].value == "4321";
            },
            10s))
            << Describe(v);
        ExpectFresh(in1, v[in1], changedAt);
    }

    // A client switches outputs of the Pihta on: the instrument gets them
    // within a few poll cycles, the write of one output leaves the others as
    // they were (those it had at the start too), and the tag stays on.
    {
        SCOPED_TRACE("Pihta write");
        const std::string do5 = Item(kModbusPort, kPihta, "1_DO 5"), do17 = Item(kModbusPort, kPihta, "1_DO 17");
        const std::string do0 = Item(kModbusPort, kPihta, "1_DO 0"), do31 = Item(kModbusPort, kPihta, "1_DO 31");
        ASSERT_TRUE(WaitAll({do0, do5, do17, do31}, true, v, 10s)) << Describe(v);
        EXPECT_EQ(v[do0].value, "true");
        EXPECT_EQ(v[do31].value, "true");
        ASSERT_EQ(v[do17].value, "false");
        ASSERT_TRUE(client->Subscribe(do17)) << client->error();

        ASSERT_EQ(client->Write(do5, "Boolean", "true"), "Good");
        ASSERT_TRUE(WaitUntil([&] { return pihta->output(5); }, 10s));

        ASSERT_EQ(client->Write(do17, "Boolean", "true"), "Good");
        const auto writtenAt = Clock::now();
        ASSERT_TRUE(WaitUntil([&] { return pihta->output(17); }, 10s)) << std::hex << pihta->outputs();
        const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - writtenAt).count();
        const int64_t setAtMs = NowMs();
        // The next tick makes the request, the driver takes it with the record
        // and writes it in its next poll or the one after.
        std::printf("client write to the instrument: %lld ms\n", static_cast<long long>(tookMs));
        EXPECT_LE(tookMs, 2 * CAppCore::kRunLoopMs + 1000);
        EXPECT_EQ(pihta->outputs(), kPihtaPreset | (1u << 5) | (1u << 17));

        // Several ticks later: still on at the instrument and at the client.
        ASSERT_TRUE(WaitUntil(
            [&] {
                v = client->Values({do17});
                return v[do17].good() && v[do17].stampMs >= setAtMs + 3 * CAppCore::kRunLoopMs;
            },
            10s))
            << Describe(v);
        EXPECT_EQ(v[do17].value, "true");
        EXPECT_EQ(pihta->outputs(), kPihtaPreset | (1u << 5) | (1u << 17));
        const std::string do16 = Item(kModbusPort, kPihta, "1_DO 16"), do18 = Item(kModbusPort, kPihta, "1_DO 18");
        ASSERT_TRUE(WaitAll({do0, do5, do16, do18, do31}, true, v, 10s)) << Describe(v);
        for (const auto &n : {do0, do5, do31}) EXPECT_EQ(v[n].value, "true") << n;
        for (const auto &n : {do16, do18}) EXPECT_EQ(v[n].value, "false") << n;

        // What the subscription reported: off, then on, and never off again.
        // (A reply lost on the line would show as a bad notification without
        // a value; that is not the tag falling back.)
        const std::vector<UaValue> changes = client->Changes(do17);
        ASSERT_FALSE(changes.empty()) << client->error();
        EXPECT_EQ(changes.front().value, "false");
        bool on = false;
        for (const UaValue &c : changes) {
            if (c.value == "true") on = true;
            if (on) {
                EXPECT_NE(c.value, "false") << "DO 17 fell back after it was on";
            }
        }
        EXPECT_TRUE(on);
    }

    // The Vega's words, as the ADC codes and scaled to physical values, and
    // its discrete inputs.
    {
        SCOPED_TRACE("Vega");
        std::vector<std::string> nodes;
        for (const VegaWord &w : kVegaWords) {
            nodes.push_back(Item(kVegaPort, kVega, "2_Физ. велич. IN" + std::to_string(w.index + 1)));
            nodes.push_back(Item(kVegaPort, kVega, "2_Код АЦП IN" + std::to_string(w.index + 1)));
        }
        const std::string ttl3 = Item(kVegaPort, kVega, "2_TTL DI3"), ttl4 = Item(kVegaPort, kVega, "2_TTL DI4"),
                          p10 = Item(kVegaPort, kVega, "2_+24V DI10"), p9 = Item(kVegaPort, kVega, "2_+24V DI9");
        nodes = Concat(nodes, {ttl3, ttl4, p10, p9});
        ASSERT_TRUE(WaitAll(nodes, true, v, 10s)) << Describe(v);
        for (const VegaWord &w : kVegaWords) {
            SCOPED_TRACE("word " + std::to_string(w.index));
            const UaValue &phys = v[Item(kVegaPort, kVega, "2_Физ. велич. IN" + std::to_string(w.index + 1))];
            const UaValue &code = v[Item(kVegaPort, kVega, "2_Код АЦП IN" + std::to_string(w.index + 1))];
            EXPECT_EQ(phys.type, "Double");
            EXPECT_DOUBLE_EQ(phys.number(), w.physical) << phys.value;
            EXPECT_EQ(code.type, "UInt16");
            EXPECT_EQ(code.value, std::to_string(w.raw));
        }
        EXPECT_EQ(v[ttl3].value, "true");
        EXPECT_EQ(v[ttl4].value, "false");
        EXPECT_EQ(v[p10].value, "true");
        EXPECT_EQ(v[p9].value, "false");
        for (const auto &[node, value] : v) ExpectFresh(node, value, liveStartMs);
    }
}

TEST_F(LiveOperation, ASilentInstrumentTurnsOnlyItsOwnTagsBad) {
    const std::vector<std::string> sokolTags = Items(kModbusPort, kSokol), pihtaTags = Items(kModbusPort, kPihta),
                                   vegaTags = Items(kVegaPort, kVega);
    const std::vector<std::string> others = Concat(pihtaTags, vegaTags);
    const std::string in1 = Item(kModbusPort, kSokol, "0_IN1");
    std::map<std::string, UaValue> v;
    ASSERT_TRUE(WaitAll(Concat(sokolTags, others), true, v, 30s)) << Describe(v);
    ASSERT_EQ(v[in1].value, "1234");

    // The Sokol falls silent: all its tags turn bad within its wait time and
    // a second.
    sim::Faults silent;
    silent.silent = true;
    const auto silencedAt = Clock::now();
    sokol->setFaults(silent);
    ASSERT_TRUE(WaitAll(sokolTags, false, v, 10s)) << Describe(v);
    const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - silencedAt).count();
    std::printf("silence to bad at the client: %lld ms\n", static_cast<long long>(tookMs));
    EXPECT_LE(tookMs, kModbusWait + 1000) << "from silence to bad at the client";
    const int64_t badAtMs = NowMs();
    sokol->setChannel(0, 777);  // while nobody hears it

    // Meanwhile the Pihta on the same line and the Vega on its own line are
    // polled on and stay good: every one of their tags good, with stamps from
    // well after the Sokol went bad.
    ASSERT_TRUE(WaitUntil(
        [&] {
            v = client->Values(others);
            if (!All(v, others, true)) return false;
            for (const auto &[node, value] : v)
                if (value.stampMs <= badAtMs + 1000) return false;
            return true;
        },
        10s))
        << Describe(v);
    v = client->Values(sokolTags);
    EXPECT_TRUE(All(v, sokolTags, false)) << "still silent" << Describe(v);

    // Back again: good, with the value set meanwhile and stamps from polls
    // after its return.
    const int64_t backAtMs = NowMs();
    sokol->clearFaults();
    ASSERT_TRUE(WaitUntil(
        [&] {
            v = client->Values(sokolTags);
            return All(v, sokolTags, true) && v[in1].value == "777";
        },
        10s))
        << Describe(v);
    for (const auto &[node, value] : v) ExpectFresh(node, value, backAtMs);
    EXPECT_EQ(v[Item(kModbusPort, kSokol, "0_Обрыв IN3")].value, "true");
}

// A write to an instrument that does not answer is refused at once with
// BadNoCommunication, logged as refused, and never carried out: not when the
// instrument answers again either.
TEST_F(LiveOperation, AWriteToASilentInstrumentIsRefused) {
    const std::vector<std::string> pihtaTags = Items(kModbusPort, kPihta);
    const std::string do9 = Item(kModbusPort, kPihta, "1_DO 9");
    std::map<std::string, UaValue> v;
    ASSERT_TRUE(WaitAll(pihtaTags, true, v, 30s)) << Describe(v);
    ASSERT_EQ(v[do9].value, "false");

    sim::Faults silent;
    silent.silent = true;
    pihta->setFaults(silent);
    ASSERT_TRUE(WaitAll(pihtaTags, false, v, 10s)) << Describe(v);
    const DeviceHealth &health = Device(kModbusPort, kPihta).Health;
    ASSERT_TRUE(WaitUntil([&] { return !health.Answering(); }, 5s));
    EXPECT_EQ(client->Write(do9, "Boolean", "true"), "BadNoCommunication");
    EXPECT_TRUE(opcgate_test::WaitForText(dir.path() + "/LOPC-exe.log",
                                          "write by anonymous to \"" + do9.substr(7) + "\" refused: BadNoCommunication",
                                          5000));

    pihta->clearFaults();
    ASSERT_TRUE(WaitAll(pihtaTags, true, v, 30s)) << Describe(v);
    Pump(std::chrono::milliseconds(3 * CAppCore::kRunLoopMs));
    EXPECT_FALSE(pihta->output(9)) << std::hex << pihta->outputs();
    v = client->Values({do9});
    EXPECT_EQ(v[do9].value, "false") << Describe(v);
}

// A tag takes its signal's access: the measuring inputs are served read only
// and a write to one is refused with BadNotWritable, logged, and changes
// nothing; the Pihta's outputs stay writable.
TEST_F(LiveOperation, TagsTakeTheAccessOfTheirSignals) {
    const std::string in1 = Item(kModbusPort, kSokol, "0_IN1"), do5 = Item(kModbusPort, kPihta, "1_DO 5");
    std::map<std::string, UaValue> v;
    ASSERT_TRUE(WaitAll({in1, do5}, true, v, 30s)) << Describe(v);

    const struct {
        std::string node;
        const char *accessLevel;  // CurrentRead 1, CurrentWrite 2
    } cases[] = {
        {in1, "1"},
        {Item(kModbusPort, kSokol, "0_Обрыв IN3"), "1"},
        {Item(kVegaPort, kVega, "2_TTL DI3"), "1"},
        {do5, "3"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> lines;
        ASSERT_TRUE(client->Run(R"({"op":"read","nodes":[)" + JsonText(c.node) + "]}", lines)) << client->error();
        ASSERT_EQ(lines.size(), 1u) << c.node;
        EXPECT_EQ(opcgate_test::JsonField(lines[0], "accessLevel"), c.accessLevel) << c.node;
        EXPECT_EQ(opcgate_test::JsonField(lines[0], "userAccessLevel"), c.accessLevel) << c.node;
    }

    EXPECT_EQ(client->Write(in1, "UInt16", "777"), "BadNotWritable");
    EXPECT_TRUE(opcgate_test::WaitForText(
        dir.path() + "/LOPC-exe.log", "write by anonymous to \"" + in1.substr(7) + "\" refused: BadNotWritable", 5000));
    Pump(std::chrono::milliseconds(3 * CAppCore::kRunLoopMs));
    v = client->Values({in1});
    EXPECT_EQ(v[in1].value, "1234") << Describe(v);

    EXPECT_EQ(client->Write(do5, "Boolean", "true"), "Good");
    EXPECT_TRUE(WaitUntil([&] { return pihta->output(5); }, 10s)) << std::hex << pihta->outputs();
}

// What a poll brings reaches the adaptor when the poll brings it, not at the
// run loop's next 500 ms tick: a change in the instrument, made at times
// spread over the tick, is in opcgate's table within a few poll cycles, with
// the poll's time stamp.
TEST_F(LiveOperation, APollsValuesReachTheAdaptorWithoutWaitingForTheTick) {
    const std::string in1 = Item(kModbusPort, kSokol, "0_IN1");
    std::map<std::string, UaValue> v;
    ASSERT_TRUE(WaitAll({in1}, true, v, 30s)) << Describe(v);
    const std::u16string name = Utf8ToUtf16(in1.substr(7));
    auto published = [&] {
        TagRecord r{};
        EXPECT_EQ(GetTag(reinterpret_cast<const OLECHAR *>(name.c_str()), &r), 0);
        return r;
    };
    std::vector<double> latencies;
    for (int k = 0; k < 12; ++k) {
        Pump(std::chrono::milliseconds(37 * k % CAppCore::kRunLoopMs));  // spread over the tick
        const uint16_t value = static_cast<uint16_t>(3000 + k);
        const auto t0 = std::chrono::steady_clock::now();
        const int64_t changedAt = NowMs();
        sokol->setChannel(0, value);
        TagRecord r = published();
        while (r.value.uiVal != value && std::chrono::steady_clock::now() - t0 < 2s) {
            Pump(1ms);
            r = published();
        }
        ASSERT_EQ(r.value.uiVal, value);
        latencies.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        const int64_t stampMs = static_cast<int64_t>(FileTimeToU64(r.timestamp) / 10000) - 11644473600000LL;
        EXPECT_GE(stampMs, changedAt - 5) << "the stamp of a poll after the change";
        EXPECT_LE(stampMs, NowMs() + 5);
    }
    std::sort(latencies.begin(), latencies.end());
    const double median = latencies[latencies.size() / 2];
    std::printf("instrument change to the adaptor: median %.1f ms, max %.1f ms\n", median, latencies.back());
    // Waiting for the tick would give a median near a quarter of a second.
    EXPECT_LT(median, 100.0);
}

}  // namespace
