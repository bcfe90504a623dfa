// TagSink: a receiver of the publishing pass's output beside opcgate. The
// pass hands it every linked tag's record as it has just been published (the
// time stamp in UTC), then tells it the pass has ended, with the pass's locks
// let go. A sink only takes note: it never blocks and never calls back into
// the pass.
//
// Threads: whichever thread runs the pass calls both, one pass at a time.
#pragma once

#include <cstddef>

#include "opcgate.h"

class TagSink {
public:
    virtual ~TagSink() = default;
    // Live tag i (an index into TagPublisher::Tags()) was published as out.
    virtual void TagPublished(size_t i, const TagRecord &out) = 0;  // [ui]/[poll]
    // The pass is over; no lock of the pass is held.
    virtual void PassEnded() = 0;  // [ui]/[poll]
};
