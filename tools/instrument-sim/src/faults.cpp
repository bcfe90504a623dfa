/*
 * Splits a Response into the pieces a line writer sends with gaps between them. A chunk size of 0
 * gives one piece and an empty reply gives none, so 7 bytes at chunk size 3 become 3, 3 and 1.
 */
#include "sim/faults.h"

#include <algorithm>

namespace sim {

std::vector<std::vector<uint8_t>> Response::chunks() const {
    std::vector<std::vector<uint8_t>> out;
    if (bytes.empty()) return out;
    const size_t step = chunk_size ? chunk_size : bytes.size();
    for (size_t at = 0; at < bytes.size(); at += step) {
        const size_t end = std::min(bytes.size(), at + step);
        out.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                         bytes.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return out;
}

}  // namespace sim
