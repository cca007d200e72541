// Finds every occurrence of many fixed byte strings in one pass over a text.
//
// Patterns of four bytes or more are looked up by their first four bytes: one bit filter on them
// stands in front of everything else, and with some thousands of patterns it passes few places of
// a text. A place that passes is looked up in a small open-addressed table of those first four
// bytes, which holds the patterns of 4 to 7 bytes (confirmed with one masked compare of eight
// bytes) and says whether any pattern of 8 bytes or more starts so; those are looked up by their
// first eight bytes (a bit filter, then a table of buckets). Patterns of two and three bytes are
// looked up by their first two bytes, single bytes by their byte. Every candidate is confirmed, so
// the result is exactly the set of (pattern, position) pairs at which a pattern occurs,
// overlapping ones included.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qf {

class MultiMatcher {
  public:
    // Patterns must not be empty; equal patterns should be given once.
    explicit MultiMatcher(std::vector<std::string> patterns);

    size_t size() const { return patterns_.size(); }
    const std::string& pattern(size_t id) const { return patterns_[id]; }

    // Calls on_match(pattern_id, position) for every occurrence; the occurrences of each pattern
    // come in order of position.
    template <class OnMatch>
    void scan(std::string_view text, OnMatch&& on_match) const;

  private:
    // Patterns keyed by their first sizeof(Key) bytes.
    template <class Key>
    class Tier {
      public:
        void build(std::vector<std::pair<Key, uint32_t>> keyed);
        bool empty() const { return ids_.empty(); }
        // The ids of the patterns whose first bytes are `key` (none when the filter says so).
        std::pair<const uint32_t*, const uint32_t*> lookup(Key key) const {
            const uint64_t h = mix(key);
            const uint64_t fb = h >> filter_shift_;
            if (!((filter_[fb >> 6] >> (fb & 63)) & 1u)) return {nullptr, nullptr};
            for (uint64_t s = h & mask_;; s = (s + 1) & mask_) {
                const Bucket& b = buckets_[s];
                if (b.count == 0) return {nullptr, nullptr};
                if (b.key == key) return {ids_.data() + b.begin, ids_.data() + b.begin + b.count};
            }
        }

      private:
        struct Bucket {
            Key key = 0;
            uint32_t begin = 0;
            uint32_t count = 0;  // 0: empty slot
        };
        static uint64_t mix(Key k) { return static_cast<uint64_t>(k) * 0x9E3779B97F4A7C15ull; }
        std::vector<uint64_t> filter_;
        uint32_t filter_shift_ = 0;
        std::vector<Bucket> buckets_;
        uint64_t mask_ = 0;
        std::vector<uint32_t> ids_;
    };

    template <class T>
    static T load(const char* p) {
        T v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }

    std::vector<std::string> patterns_;
    std::vector<int32_t> by_byte_;                      // 256 entries: pattern of length 1, or -1
    std::vector<uint64_t> pair_filter_;                 // 65536 bits: a pattern of 2+ bytes starts so
    std::vector<uint64_t> short_filter_;                // 65536 bits: a pattern of 2-3 bytes starts so
    std::vector<std::vector<uint32_t>> short_by_pair_;  // pair -> patterns of 2-3 bytes
    std::vector<uint32_t> short_slot_;                  // 65536 entries: index+1 into short_by_pair_
    std::string short_first_bytes_;                     // the first bytes of the patterns of 2-3 bytes
    // The patterns of 4 to 7 bytes as eight bytes and a mask of their own, so one compare confirms
    // one where eight bytes of the text are left.
    struct Mid {
        uint64_t value = 0;
        uint64_t mask = 0;
        uint32_t id = 0;
        uint32_t size = 0;
    };
    // A first four bytes of the longer patterns: its patterns of 4 to 7 bytes, and whether any of
    // 8 bytes or more starts so.
    struct QuadEntry {
        uint32_t quad = 0;
        uint32_t mid_begin = 0;
        uint32_t mid_count = 0;
        bool has_long = false;
        bool used = false;
    };
    const QuadEntry* find_quad(uint32_t quad) const {
        for (uint64_t s = (static_cast<uint64_t>(quad) * kQuadMultiplier) >> quad_table_shift_;;
             s = (s + 1) & quad_table_mask_) {
            const QuadEntry& e = quad_table_[s];
            if (!e.used) return nullptr;
            if (e.quad == quad) return &e;
        }
    }
    std::vector<QuadEntry> quad_table_;
    uint64_t quad_table_mask_ = 0;
    uint32_t quad_table_shift_ = 0;
    std::vector<Mid> mids_;
    Tier<uint64_t> long_;                // 8 bytes or more
    std::vector<uint64_t> quad_filter_;  // a pattern of 4+ bytes starts with these four
    uint32_t quad_shift_ = 0;
    bool has_single_ = false;
    bool has_short_ = false;
    bool has_quad_ = false;

    static constexpr uint64_t kQuadMultiplier = 0x9E3779B97F4A7C15ull;
    // Up to this many distinct first bytes, the short patterns are looked for apart.
    static constexpr size_t kShortFirstBytesApart = 8;
#if defined(__SSE2__)
    static constexpr bool kBlockCompare = true;
#else
    static constexpr bool kBlockCompare = false;
#endif
    // Calls at(i) for every place i < `places` of `t` that holds one of the short patterns' first
    // bytes, in order.
    template <class At>
    void short_places(const char* t, size_t places, At&& at) const;
    uint64_t quad_bit(uint32_t first_four) const {
        return (static_cast<uint64_t>(first_four) * kQuadMultiplier) >> quad_shift_;
    }
    // The patterns of four bytes or more that occur at place i (whose first four bytes are `quad`).
    template <class OnMatch>
    void longer_at(const char* t, size_t n, size_t i, uint32_t quad, OnMatch& on_match) const;
};

template <class OnMatch>
void MultiMatcher::longer_at(const char* t, size_t n, size_t i, uint32_t quad, OnMatch& on_match) const {
    const QuadEntry* e = find_quad(quad);
    if (e == nullptr) return;
    const Mid* mid = mids_.data() + e->mid_begin;
    const Mid* const mid_end = mid + e->mid_count;
    if (i + 8 <= n) {
        const uint64_t eight = load<uint64_t>(t + i);
        for (; mid != mid_end; ++mid) {
            if (((eight ^ mid->value) & mid->mask) == 0) on_match(mid->id, i);
        }
        if (!e->has_long) return;
        for (auto [b, e8] = long_.lookup(eight); b != e8; ++b) {
            const std::string& p = patterns_[*b];
            if (p.size() <= n - i && std::memcmp(t + i + 8, p.data() + 8, p.size() - 8) == 0) on_match(*b, i);
        }
        return;
    }
    // Fewer than eight bytes left: only a pattern of 4 to 7 bytes fits.
    for (; mid != mid_end; ++mid) {
        if (mid->size <= n - i && std::memcmp(t + i + 4, patterns_[mid->id].data() + 4, mid->size - 4) == 0)
            on_match(mid->id, i);
    }
}

template <class At>
void MultiMatcher::short_places(const char* t, size_t places, At&& at) const {
#if defined(__SSE2__)
    __m128i firsts[kShortFirstBytesApart];
    const size_t kinds = short_first_bytes_.size();
    for (size_t k = 0; k < kinds; ++k) firsts[k] = _mm_set1_epi8(short_first_bytes_[k]);
    for (size_t i = 0; i < places; i += 16) {
        const size_t count = places - i < 16 ? places - i : 16;
        __m128i x;
        if (count == 16) {
            x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
        } else {
            alignas(16) char block[16] = {};
            std::memcpy(block, t + i, count);
            x = _mm_load_si128(reinterpret_cast<const __m128i*>(block));
        }
        __m128i hit = _mm_cmpeq_epi8(x, firsts[0]);
        for (size_t k = 1; k < kinds; ++k) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(x, firsts[k]));
        unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(hit));
        if (count < 16) bits &= (1u << count) - 1u;
        for (; bits != 0; bits &= bits - 1) at(i + static_cast<size_t>(__builtin_ctz(bits)));
    }
#else
    (void)t;
    (void)places;
    (void)at;
#endif
}

template <class OnMatch>
void MultiMatcher::scan(std::string_view text, OnMatch&& on_match) const {
    const char* t = text.data();
    const size_t n = text.size();
    // Kept in locals: the callback writes memory, which would otherwise make every place of the
    // text read them again.
    const bool singles = has_single_;
    const bool shorts = has_short_;
    const bool quads = has_quad_;
    const uint64_t* pf = pair_filter_.data();
    const uint64_t* sf = short_filter_.data();
    const uint64_t* qf = quad_filter_.data();
    const uint32_t qshift = quad_shift_;
    auto quad_passes = [&](uint32_t quad) {
        const uint64_t qb = (static_cast<uint64_t>(quad) * kQuadMultiplier) >> qshift;
        return ((qf[qb >> 6] >> (qb & 63)) & 1u) != 0;
    };
    auto short_passes = [&](uint16_t pair) { return ((sf[pair >> 6] >> (pair & 63)) & 1u) != 0; };
    auto shorts_at = [&](size_t i, uint16_t pair) {
        for (const uint32_t id : short_by_pair_[short_slot_[pair] - 1]) {
            const std::string& p = patterns_[id];
            if (p.size() == 2 || (i + 3 <= n && t[i + 2] == p[2])) on_match(id, i);
        }
    };
    if (!singles) {
        // The patterns of two and three bytes start with few distinct bytes: sixteen places at a
        // time are compared with them all, and only a place that holds one has its first two
        // bytes tested.
        const bool shorts_apart =
            shorts && short_first_bytes_.size() <= kShortFirstBytesApart && kBlockCompare;
        if (shorts_apart && n >= 2)
            short_places(t, n - 1, [&](size_t i) {
                const uint16_t pair = load<uint16_t>(t + i);
                if (short_passes(pair)) shorts_at(i, pair);
            });
        const bool shorts_here = shorts && !shorts_apart;
        if (quads && !shorts_here) {
            // The places whose four bytes pass the filter are gathered first, without a branch,
            // then looked up: the pass over the text stays a few instructions per place.
            constexpr size_t kBatch = 256;
            uint32_t passed[kBatch];
            for (size_t from = 0; from + 4 <= n;) {
                const size_t to = std::min(n - 3, from + kBatch);
                size_t count = 0;
                for (size_t i = from; i < to; ++i) {
                    passed[count] = static_cast<uint32_t>(i - from);
                    count += quad_passes(load<uint32_t>(t + i)) ? 1 : 0;
                }
                for (size_t k = 0; k < count; ++k) {
                    const size_t i = from + passed[k];
                    longer_at(t, n, i, load<uint32_t>(t + i), on_match);
                }
                from = to;
            }
            return;
        }
        // At each place one filter test of its four bytes and, with many kinds of short
        // patterns, one of its first two.
        size_t i = 0;
        if (quads) {
            for (; i + 4 <= n; ++i) {
                const uint32_t quad = load<uint32_t>(t + i);
                const uint16_t pair = load<uint16_t>(t + i);
                if (short_passes(pair)) shorts_at(i, pair);
                if (quad_passes(quad)) longer_at(t, n, i, quad, on_match);
            }
        }
        if (shorts_here) {
            for (; i + 1 < n; ++i) {
                const uint16_t pair = load<uint16_t>(t + i);
                if (short_passes(pair)) shorts_at(i, pair);
            }
        }
        return;
    }
    for (size_t i = 0; i < n; ++i) {
        const int32_t id = by_byte_[static_cast<unsigned char>(t[i])];
        if (id >= 0) on_match(static_cast<uint32_t>(id), i);
        if (i + 1 >= n) break;
        const uint16_t pair = load<uint16_t>(t + i);
        if (!((pf[pair >> 6] >> (pair & 63)) & 1u)) continue;  // no pattern starts here
        if (shorts && short_passes(pair)) shorts_at(i, pair);
        if (!quads || i + 4 > n) continue;
        const uint32_t quad = load<uint32_t>(t + i);
        if (quad_passes(quad)) longer_at(t, n, i, quad, on_match);
    }
}

}  // namespace qf
