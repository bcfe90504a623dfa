#include "sim/line_server.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <unistd.h>

#include "sim/checksums.h"
#include "sim/frames.h"

namespace sim {

namespace {

int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

unsigned defaultGap(unsigned baud) {
    // 3.5 characters of 11 bits (start, 8 data, parity or stop, stop).
    const unsigned ms = baud ? (3500u * 11u + baud - 1) / baud : 0;
    return std::max(ms, 5u);
}

// The whole length of a Modbus request, when its first bytes tell it.
std::optional<size_t> modbusRequestLength(const std::vector<uint8_t> &b) {
    if (b.size() < 2) return std::nullopt;
    switch (b[1]) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6: return 8;
    case 15:
    case 16:
        if (b.size() < 7) return std::nullopt;
        return size_t{9} + b[6];
    default: return std::nullopt;
    }
}

bool modbusCrcOk(const uint8_t *f, size_t n) {
    return n >= 4 && crc16Modbus(f, n - 2) == static_cast<uint16_t>(f[n - 2] | f[n - 1] << 8);
}

}  // namespace

LineServer::LineServer(Bus &bus, int fd, LineOptions options)
    : bus_(bus), fd_(fd), options_(std::move(options)),
      gap_ms_(options_.gap_ms ? options_.gap_ms : defaultGap(options_.baud)) {
    const unsigned baud = options_.baud ? options_.baud : 9600;
    char_ns_ = static_cast<int64_t>(11e9 / baud);
    frame_gap_ns_ = baud > 19200 ? 1750000 : static_cast<int64_t>(3.5 * 11e9 / baud);
}

LineServer::~LineServer() {
    stop();
    for (int &w : wake_)
        if (w >= 0) close(w), w = -1;
}

bool LineServer::start() {
    if (thread_.joinable() || fd_ < 0) return false;
    if (wake_[0] < 0 && pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    const int flags = fcntl(fd_, F_GETFL);
    if (flags >= 0) fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
    stop_ = false;
    pending_.clear();
    discarding_ = false;
    thread_ = std::thread([this] { run(); });
    return true;
}

void LineServer::stop() {
    if (!thread_.joinable()) return;
    stop_ = true;
    const char c = 1;
    [[maybe_unused]] ssize_t n = write(wake_[1], &c, 1);
    thread_.join();
    char drain[16];
    while (read(wake_[0], drain, sizeof drain) > 0) {
    }
}

// Waits for bytes on the line. False on timeout, on a stop request, and
// after a hang-up (then it has waited a while so a dead line never spins).
bool LineServer::waitReadable(int timeout_ms) {
    pollfd p[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    const int r = poll(p, 2, timeout_ms);
    if (r <= 0 || stop_) return false;
    if (p[0].revents & POLLIN) return true;
    if (p[0].revents & (POLLHUP | POLLERR | POLLNVAL)) sleepMs(100);
    return false;
}

bool LineServer::sleepMs(unsigned ms) {
    if (stop_) return false;
    if (ms == 0) return true;
    pollfd p = {wake_[0], POLLIN, 0};
    poll(&p, 1, static_cast<int>(ms));
    return !stop_;
}

bool LineServer::sleepUntilNs(int64_t when) {
    // Absolute deadlines: a late wake-up does not push the next one back.
    const timespec ts{static_cast<time_t>(when / 1000000000), static_cast<long>(when % 1000000000)};
    while (!stop_ && clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
    return !stop_;
}

bool LineServer::writePaced(const std::vector<uint8_t> &reply, int64_t start) {
    for (size_t i = 0; i < reply.size(); ++i) {
        // A character is on the far side once its last bit has gone out.
        if (!sleepUntilNs(start + static_cast<int64_t>(i + 1) * char_ns_)) return false;
        if (!writeAll({reply[i]})) return false;
    }
    return true;
}

bool LineServer::writeAll(const std::vector<uint8_t> &bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        if (stop_) return false;
        const ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p[2] = {{fd_, POLLOUT, 0}, {wake_[0], POLLIN, 0}};
            poll(p, 2, 100);
            continue;
        }
        return false;
    }
    return true;
}

void LineServer::run() {
    uint8_t buf[512];
    while (!stop_) {
        const bool waiting_for_gap = !pending_.empty() || discarding_;
        const bool readable = waitReadable(waiting_for_gap ? static_cast<int>(gap_ms_) : 1000);
        if (stop_) break;
        if (!readable) {
            if (waiting_for_gap) cutFrames(/*gap_expired=*/true);
            continue;
        }
        const ssize_t n = read(fd_, buf, sizeof buf);
        if (n > 0) {
            if (pending_.empty()) first_byte_ns_ = nowNs();
            pending_.insert(pending_.end(), buf, buf + n);
            cutFrames(/*gap_expired=*/false);
        } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            sleepMs(100);  // hung up: wait for the line to come back without spinning
        }
    }
}

// Cuts as many whole frames off the front of pending_ as it holds and serves
// them. With gap_expired, the line has been silent for a gap: what cannot
// become a frame any more is either served (a Modbus frame of a function
// whose length is not known from its header) or dropped.
void LineServer::cutFrames(bool gap_expired) {
    const LineProtocol mode = options_.protocol;
    if (gap_expired && pending_.empty()) discarding_ = false;
    while (!pending_.empty()) {
        auto &b = pending_;
        bool vega = mode == LineProtocol::Vega;
        if (mode == LineProtocol::Auto && b[0] == kSlipEnd) {
            if (b.size() < 2) {  // a lone C0: Vega start or Modbus address 0xC0
                if (gap_expired) b.clear();
                return;
            }
            vega = b[1] == 0x00;
        }

        if (vega) {
            auto start = std::find(b.begin(), b.end(), kSlipEnd);
            b.erase(b.begin(), start);  // bytes outside a frame
            if (b.size() < 2) {
                if (gap_expired) b.clear();
                return;
            }
            if (b[1] != 0x00) {  // a stray delimiter, or one that starts no frame
                b.erase(b.begin());
                continue;
            }
            auto end = std::find(b.begin() + 2, b.end(), kSlipEnd);
            if (end == b.end()) {
                if (gap_expired) b.clear();
                return;
            }
            std::vector<uint8_t> frame(b.begin(), end + 1);
            b.erase(b.begin(), end + 1);
            serve(frame);
            continue;
        }

        if (discarding_) {  // after a damaged frame, drop everything up to a gap
            b.clear();
            if (gap_expired) discarding_ = false;
            return;
        }
        const auto length = modbusRequestLength(b);
        if (!length) {
            if (gap_expired) {
                std::vector<uint8_t> frame;
                frame.swap(b);
                serve(frame);
            }
            return;
        }
        if (b.size() < *length) {
            if (gap_expired) b.clear();  // a request cut short is not heard
            return;
        }
        if (!modbusCrcOk(b.data(), *length)) {
            // Out of step with the sender: resynchronise on the next gap.
            b.clear();
            discarding_ = !gap_expired;
            return;
        }
        std::vector<uint8_t> frame(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(*length));
        b.erase(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(*length));
        serve(frame);
    }
}

void LineServer::serve(const std::vector<uint8_t> &frame) {
    ++frames_in_;
    if (options_.trace) options_.trace(true, frame);
    const Response r =
        options_.protocol == LineProtocol::Modbus ? bus_.respond(frame.data(), frame.size(), Protocol::Modbus)
        : options_.protocol == LineProtocol::Vega ? bus_.respond(frame.data(), frame.size(), Protocol::Vega)
                                                  : bus_.respond(frame.data(), frame.size());
    if (options_.paced) {
        // The request occupied the line from when it could start until its
        // last character; the instrument knows it has ended a gap later.
        const int64_t request_end =
            std::max(first_byte_ns_, line_free_ns_) + static_cast<int64_t>(frame.size()) * char_ns_;
        line_free_ns_ = request_end + frame_gap_ns_;
        if (r.bytes.empty()) return;
        const int64_t start = line_free_ns_ + int64_t{options_.turnaround_us} * 1000 + int64_t{r.delay_ms} * 1000000;
        if (!sleepUntilNs(start)) return;
        if (options_.trace) options_.trace(false, r.bytes);
        if (!writePaced(r.bytes, start)) return;
        line_free_ns_ = start + static_cast<int64_t>(r.bytes.size()) * char_ns_ + frame_gap_ns_;
        ++replies_out_;
        return;
    }
    if (r.bytes.empty()) return;
    if (!sleepMs(r.delay_ms)) return;
    if (options_.trace) options_.trace(false, r.bytes);
    const auto pieces = r.chunks();
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0 && !sleepMs(r.chunk_gap_ms)) return;
        if (!writeAll(pieces[i])) return;
    }
    ++replies_out_;
}

}  // namespace sim
