// Serves a Bus on a tty (a pseudo-terminal's master side, or a serial port in
// raw mode) in a thread of its own: cuts the incoming bytes into request
// frames, asks the bus, and writes the reply with its timing faults.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "sim/bus.h"

namespace sim {

// How request frames are cut out of the byte stream.
//   Modbus  by the length the function code implies (functions 1..6: 8 bytes,
//           15 and 16: 9 + byte count); other functions, and bytes that make
//           no frame with a valid CRC, end at a silent gap of gap_ms.
//   Vega    from C0 00 to the next C0; bytes outside frames are dropped.
//   Auto    per frame: a frame that begins C0 00 is Vega, anything else Modbus.
enum class LineProtocol { Modbus, Vega, Auto };

struct LineOptions {
    LineProtocol protocol = LineProtocol::Auto;
    // Silence that ends an incomplete frame, in ms; 0 = 3.5 characters at
    // `baud` (11 bits each), but not less than 5 ms.
    unsigned gap_ms = 0;
    unsigned baud = 9600;
    // Paced: the pseudo-terminal behaves like a wire at `baud`. Every
    // character takes 11 bit times, a request counts as ended 3.5 characters
    // (1.75 ms above 19200 baud) after its last character, the reply starts
    // `turnaround_us` after that and goes out a character at a time, and the
    // line is free for the next request only after the same gap behind the
    // reply. A request written sooner is taken as starting when the line is
    // free. Without pacing, replies go out at once, whole.
    bool paced = false;
    unsigned turnaround_us = 500;
    // Called on the server's thread for every frame cut out of the stream and
    // every reply written (whole, before chunking). May be empty.
    std::function<void(bool incoming, const std::vector<uint8_t> &bytes)> trace;
};

class LineServer {
public:
    // The fd is not owned and must stay open until stop() has returned.
    LineServer(Bus &bus, int fd, LineOptions options = {});
    ~LineServer();  // stops
    LineServer(const LineServer &) = delete;
    LineServer &operator=(const LineServer &) = delete;

    // [any] Starts the serving thread. False when it already runs or the wake-up
    // descriptor cannot be made.
    bool start();
    // [any] Ends the thread promptly, also in the middle of a slow or chunked
    // reply; returns when it has ended. Idempotent.
    void stop();
    bool running() const { return thread_.joinable(); }

    // [any] Frames cut out of the stream, and replies written, so far.
    uint64_t framesIn() const { return frames_in_; }
    uint64_t repliesOut() const { return replies_out_; }

    unsigned gapMs() const { return gap_ms_; }

private:
    void run();                                                         // [io]
    bool waitReadable(int timeout_ms);                                  // [io]
    bool sleepMs(unsigned ms);                                          // [io] false when stopping
    bool sleepUntilNs(int64_t when);                                    // [io] steady clock; false when stopping
    bool writePaced(const std::vector<uint8_t> &reply, int64_t start);  // [io]
    bool writeAll(const std::vector<uint8_t> &);                        // [io]
    void serve(const std::vector<uint8_t> &frame);                      // [io]
    void cutFrames(bool gap_expired);                                   // [io]

    Bus &bus_;
    const int fd_;
    const LineOptions options_;
    const unsigned gap_ms_;
    int wake_[2] = {-1, -1};
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> frames_in_{0};
    std::atomic<uint64_t> replies_out_{0};
    std::vector<uint8_t> pending_;  // [io] bytes not yet cut into a frame
    bool discarding_ = false;       // [io] Modbus: drop bytes until the next gap
    // Paced lines: the time of one character and of the inter-frame gap, when
    // the first byte of the pending frame arrived, and when the line is free.
    int64_t char_ns_ = 0;
    int64_t frame_gap_ns_ = 0;
    int64_t first_byte_ns_ = 0;  // [io]
    int64_t line_free_ns_ = 0;   // [io]
    std::thread thread_;
};

}  // namespace sim
