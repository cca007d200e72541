// Ends the process the way a reader that recurses once per token of its input ends it on a crafted
// message: the calling thread's stack overflows (SIGSEGV). A stack limit above 8 MB (or none) is
// first brought down to 8 MB, so the overflow comes soon on any machine.
#pragma once

#include <sys/resource.h>

namespace qf::test {

namespace overflow_detail {

// Never reached: it keeps the recursion from being seen as endless by the compiler.
inline volatile int depth_limit = 0;

__attribute__((noinline)) inline int recurse(volatile char* caller, int depth) {
    volatile char frame[4096];
    frame[0] = static_cast<char>(depth);
    frame[sizeof frame - 1] = caller != nullptr ? caller[0] : 0;
    if (depth_limit != 0 && depth > depth_limit) return frame[0];
    return recurse(frame, depth + 1) + frame[sizeof frame - 1];
}

}  // namespace overflow_detail

inline void overflow_stack() {
    constexpr rlim_t kLimit = 8u * 1024 * 1024;
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_STACK, &limit) == 0 &&
        (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > kLimit)) {
        limit.rlim_cur = kLimit;
        ::setrlimit(RLIMIT_STACK, &limit);
    }
    overflow_detail::recurse(nullptr, 0);
}

}  // namespace qf::test
