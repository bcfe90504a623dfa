// Reading and writing the client's end of a pseudo-terminal in tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <poll.h>
#include <unistd.h>
#include <vector>

// Reads until `want` bytes have come or `ms` have passed since the call.
inline std::vector<uint8_t> readFor(int fd, size_t want, int ms) {
    std::vector<uint8_t> out;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (out.size() < want) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0) break;
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        uint8_t buf[512];
        const ssize_t n = read(fd, buf, std::min(sizeof buf, want - out.size()));
        if (n > 0)
            out.insert(out.end(), buf, buf + n);
        else if (n == 0)
            break;
    }
    return out;
}

inline bool writeBytes(int fd, const std::vector<uint8_t> &bytes) {
    return write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}
