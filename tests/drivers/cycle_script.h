// Scripted poll cycles: for each cycle the frames the driver must send, the
// replies the line gives, and the tag values and qualities expected after
// the cycle's fnReadData.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "plugin.h"
#include "scripted_link.h"

struct Exchange {
    std::string request;   // hex, CRC included
    uint32_t replyLength;  // the reply length the driver must announce
    std::string reply;     // hex; empty: nothing arrives
    uint16_t sendStatus = 0;
};

struct TagExpect {
    int first;  // tags [first, last)
    int last;
    std::vector<double> values;  // one per tag, or one for the whole range; empty: not checked
    int quality;                 // 1 or 0
    bool stampKept = false;      // true: the time stamp did not change in this cycle
};

struct Cycle {
    std::vector<Exchange> exchanges;
    std::vector<TagExpect> expect;
    // What the host does to the data records before the cycle (a client
    // write), and further checks after it.
    std::function<void(Device &)> before = {};
    std::function<void(Device &)> after = {};
};

// The host's write request for tag i: WriteValue (VT_BOOL word), then WriteReq.
void RequestWrite(Device &dev, int i, int16_t word, uint8_t writeReq = DRV_WRITE_REQUESTED);

// The value of a data record as a number, by its VARTYPE.
double ValueOf(const sTagData_dll &rec);

// Runs the cycles on one device of `plugin` at `modAddr` and checks every
// frame, announced reply length and expectation.
void RunCycles(const std::string &plugin, int32_t modAddr, const std::vector<Cycle> &cycles);
// The same on a plug-in whose exports are at hand (linked into the test).
void RunCycles(const Plugin &plugin, int32_t modAddr, const std::vector<Cycle> &cycles);

// Bits of `byte`, bit 0 first, as 0/1 values.
std::vector<double> Bits(unsigned byte);
std::vector<double> Concat(std::vector<std::vector<double>> parts);
