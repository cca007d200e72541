// Every allocation of the benchmark program that includes this header (one file per program) is
// counted, so a benchmark can tell the heap bytes that one step holds at its peak and when it is
// done.
#pragma once

#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace heap {
std::atomic<int64_t> live{0};
std::atomic<int64_t> peak{0};

void* take(size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    const int64_t now = live.fetch_add(static_cast<int64_t>(malloc_usable_size(p))) +
                        static_cast<int64_t>(malloc_usable_size(p));
    int64_t seen = peak.load();
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
    return p;
}

void give(void* p) noexcept {
    if (p == nullptr) return;
    live.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)));
    std::free(p);
}
}  // namespace heap

void* operator new(size_t size) { return heap::take(size); }
void* operator new[](size_t size) { return heap::take(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    try {
        return heap::take(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    try {
        return heap::take(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept { heap::give(p); }
void operator delete[](void* p) noexcept { heap::give(p); }
void operator delete(void* p, size_t) noexcept { heap::give(p); }
void operator delete[](void* p, size_t) noexcept { heap::give(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { heap::give(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { heap::give(p); }

namespace heap {
// Starts counting the peak afresh; the bytes live now.
inline int64_t start_peak() {
    const int64_t now = live.load();
    peak.store(now);
    return now;
}
}  // namespace heap
