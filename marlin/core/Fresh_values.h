// FreshValues: how the polling threads tell the GUI thread that a port's
// devices have new records, so that the port's tags are published as soon as
// a poll brings them instead of at the next run-loop tick.
//
// A polling thread marks its port after each device's records have been read
// (Mark). Only a port's first mark since the GUI thread took the last one
// (Take) can wake the GUI thread (the wake function, which has its event
// loop call back), and one wake at a time: the GUI thread lets the next one
// go (Rearm) before it looks. A marked port the GUI thread leaves marked
// (its time has not come) is its own to look at again: its further marks
// wake nothing, so a fast line costs one wake per publishing of its tags,
// whatever its poll rate.
//
// Threads: Mark is [poll]; everything else [ui].
// Lock order: a polling thread's link lock (CRead_Vega::m_) before lock_.
// The wake runs under lock_, so that none runs once Disarm has returned; it
// takes no lock (a write to an event counter). No port's data lock is held
// with lock_.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

class FreshValues {
public:
    using Wake = std::function<void()>;

    // Ports 0..ports-1 may be marked from now on; wake is called (on the
    // marking thread, under lock_) to have the GUI thread look.
    void Arm(size_t ports, Wake wake);  // [ui]
    // No wake is posted after it returns; the marks are dropped.
    void Disarm();  // [ui]

    // The port's devices have new records. [poll]
    void Mark(size_t port);

    // The GUI thread looks now: a mark from here on posts another wake.
    void Rearm();  // [ui]
    // Whether the port is marked.
    bool Marked(size_t port);  // [ui]
    // Takes the port's mark: true when it was marked.
    bool Take(size_t port);  // [ui]

private:
    std::mutex lock_;           // see the lock order above
    Wake wake_;                 // guarded by lock_
    std::vector<char> marked_;  // guarded by lock_, one per port
    bool posted_ = false;       // guarded by lock_: a wake is on its way
};
