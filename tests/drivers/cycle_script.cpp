/*
 * Runs scripted poll cycles against one device of a plug-in and checks what came out. RunCycles
 * queues each cycle's replies on a ScriptedLink, runs the cycle's before hook, and takes every
 * tag's time stamp. It then runs one Device::Cycle and compares the sent frames, announced reply
 * lengths and receipt counts with the script, then each TagExpect range. ValueOf turns a record
 * into a number for those comparisons, and Bits and Concat build the value lists the expectations
 * use.
 */
#include "cycle_script.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

// Reads the VARIANT member that matches vt, so VT_UI2 is read through ulVal; any other type
// records a non-fatal failure and yields -1.
double ValueOf(const sTagData_dll &rec) {
    const VARIANT v = rec.Value;
    switch (v.vt) {
    case VT_BOOL: return v.boolVal;
    case VT_UI2: return v.ulVal;
    case VT_R4: return v.fltVal;
    case VT_R8: return v.dblVal;
    default: ADD_FAILURE() << "unexpected VARTYPE " << v.vt; return -1;
    }
}

// Example: Bits(0x05) gives 1, 0, 1, 0, 0, 0, 0, 0; bits above bit 7 are ignored.
std::vector<double> Bits(unsigned byte) {
    std::vector<double> out;
    for (int i = 0; i < 8; ++i) out.push_back((byte >> i) & 1u);
    return out;
}

std::vector<double> Concat(std::vector<std::vector<double>> parts) {
    std::vector<double> out;
    for (auto &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

void RunCycles(const std::string &plugin, int32_t modAddr, const std::vector<Cycle> &cycles) {
    RunCycles(Plugin::Load(plugin), modAddr, cycles);
}

void RunCycles(const Plugin &p, int32_t modAddr, const std::vector<Cycle> &cycles) {
    ScriptedLink line(modAddr);
    Device dev(p, line.link());
    for (std::size_t c = 0; c < cycles.size(); ++c) {
        SCOPED_TRACE("cycle " + std::to_string(c + 1));
        const Cycle &cycle = cycles[c];
        // Every reply of the cycle is queued before the cycle runs, in the order of its exchanges,
        // each with its own send status.
        for (const auto &x : cycle.exchanges) line.Queue(Reply{Hex(x.reply), x.sendStatus});
        if (cycle.before) cycle.before(dev);
        std::vector<uint64_t> before;
        // Stamps are taken after the before hook, so the stampKept checks compare against the
        // state just before Cycle.
        for (int i = 0; i < dev.count(); ++i) before.push_back(dev.Stamp(i));
        // Time stamps have millisecond resolution; keep cycles apart.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // Leaves Sent and ReceiptCounts holding only this cycle's traffic.
        line.ClearRecord();
        dev.Cycle();

        const auto sent = line.Sent();
        // ASSERT returns from RunCycles on a mismatch, so later cycles are not run.
        ASSERT_EQ(sent.size(), cycle.exchanges.size());
        for (std::size_t k = 0; k < sent.size(); ++k) {
            const Frame expected = Hex(cycle.exchanges[k].request);
            EXPECT_EQ(ToHex(sent[k].bytes), ToHex(expected)) << "request " << k + 1;
            EXPECT_EQ(sent[k].expected, cycle.exchanges[k].replyLength) << "request " << k + 1;
        }
        const auto receipts = line.ReceiptCounts();
        EXPECT_EQ(receipts.size(), sent.size()) << "pReceipt follows every pSend";
        // The min keeps the loop inside both vectors when the counts differ.
        for (std::size_t k = 0; k < std::min(receipts.size(), sent.size()); ++k)
            EXPECT_EQ(receipts[k], sent[k].expected) << "request " << k + 1;

        for (const auto &e : cycle.expect) {
            for (int i = e.first; i < e.last; ++i) {
                const sTagData_dll &rec = dev.data(i);
                EXPECT_EQ(rec.Quality, e.quality) << "tag " << i;
                if (!e.values.empty()) {
                    const double want =
                        e.values.size() == 1 ? e.values[0] : e.values[static_cast<std::size_t>(i - e.first)];
                    EXPECT_DOUBLE_EQ(ValueOf(rec), want) << "tag " << i;
                }
                if (e.stampKept)
                    EXPECT_EQ(dev.Stamp(i), before[static_cast<std::size_t>(i)]) << "tag " << i;
                else
                    EXPECT_GT(dev.Stamp(i), before[static_cast<std::size_t>(i)]) << "tag " << i;
            }
        }
        if (cycle.after) cycle.after(dev);
    }
}

// The whole 16-bit word goes into boolVal under VT_BOOL, and WriteReq is set after WriteValue.
void RequestWrite(Device &dev, int i, int16_t word, uint8_t writeReq) {
    sTagData_dll &rec = dev.data(i);
    rec.WriteValue = VARIANT{};
    rec.WriteValue.vt = VT_BOOL;
    rec.WriteValue.boolVal = word;
    rec.WriteReq = writeReq;
}
