// A monotonic time that costs a few nanoseconds: read from memory the kernel keeps up to date,
// without asking the hardware. It moves in steps of a few milliseconds and counts from the same
// start as std::chrono::steady_clock, so the two can be compared.
#pragma once

#include <time.h>

#include <chrono>

namespace qf {

inline std::chrono::steady_clock::time_point coarse_steady_now() {
    timespec ts{};
    if (::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts) != 0) return std::chrono::steady_clock::now();
    return std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec)));
}

}  // namespace qf
