// ClientWriteGate: the program's check of every client write before opcgate
// takes it (SetClientWriteCheck). A write to a tag whose instrument does not
// answer is refused at once with OPCGATE_NO_COMMUNICATION: the client learns
// that nothing was carried out, instead of a write taken now and carried out
// whenever the instrument answers again.
//
// The gate knows, by opcgate's entry index, the health of the device each
// linked tag's signal comes from; the publisher tells it whenever it has found
// the tags in opcgate's table, and lets it go before the devices are
// destroyed. A tag it has no device for is let through.
//
// Threads: Assign and Reset are [ui]; Check runs on opcgate's service I/O
// thread ([io]).
// Lock order: opcgate's check lock before lock_ (a leaf: nothing else is
// taken, and nothing of opcgate called, while it is held).
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

class DeviceHealth;

class ClientWriteGate {
public:
    ClientWriteGate() = default;
    ~ClientWriteGate() { Reset(); }  // [ui]
    ClientWriteGate(const ClientWriteGate &) = delete;
    ClientWriteGate &operator=(const ClientWriteGate &) = delete;

    // The device health of every entry of opcgate's table that has one
    // (null elsewhere); installs the gate in opcgate. The devices must outlive
    // the gate's next Reset.
    void Assign(std::vector<const DeviceHealth *> byEntry);  // [ui]
    // Takes the gate out of opcgate and forgets the devices; no check is
    // running when it returns.
    void Reset();  // [ui]

private:
    // opcgate's ClientWriteCheck: 0, or OPCGATE_NO_COMMUNICATION when the
    // entry's device does not answer.
    static int32_t Check(void *arg, int32_t index);  // [io]

    std::mutex lock_;                            // leaf
    std::vector<const DeviceHealth *> byEntry_;  // guarded by lock_
    bool installed_ = false;                     // [ui]
};
