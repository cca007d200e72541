// Finds every occurrence of many fixed byte strings in one pass over a text.
//
// Patterns are looked up by their first bytes: those of 8 bytes or more by their first eight,
// those of 4 to 7 bytes by their first four (each through a bit filter, then a small
// open-addressed table of buckets), shorter ones by their first byte or first two bytes. Every
// candidate is confirmed with a byte compare, so the result is exactly the set of (pattern,
// position) pairs at which a pattern occurs, overlapping ones included.
//
// In front of the two lookups of the longer patterns stands one bit filter on the first four
// bytes of them all: with some hundreds of patterns nearly every pair of letters begins one, but
// few four-byte runs of a text do. Where every pattern has four bytes or more, that filter is the
// only test most places of a text cost.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qf {

class MultiMatcher {
  public:
    // Patterns must not be empty; equal patterns should be given once.
    explicit MultiMatcher(std::vector<std::string> patterns);

    size_t size() const { return patterns_.size(); }
    const std::string& pattern(size_t id) const { return patterns_[id]; }

    // Calls on_match(pattern_id, position) for every occurrence, in order of position.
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
    Tier<uint32_t> mid_;                                // 4 to 7 bytes
    Tier<uint64_t> long_;                               // 8 bytes or more
    std::vector<uint64_t> quad_filter_;                 // a pattern of 4+ bytes starts with these four
    uint32_t quad_shift_ = 0;
    bool has_single_ = false;
    bool has_short_ = false;
    bool has_quad_ = false;

    static constexpr uint64_t kQuadMultiplier = 0x9E3779B97F4A7C15ull;
    uint64_t quad_bit(uint32_t first_four) const {
        return (static_cast<uint64_t>(first_four) * kQuadMultiplier) >> quad_shift_;
    }
    // The patterns of four bytes or more that occur at place i (whose first four bytes are `quad`).
    template <class OnMatch>
    void longer_at(const char* t, size_t n, size_t i, uint32_t quad, OnMatch& on_match) const;
};

template <class OnMatch>
void MultiMatcher::longer_at(const char* t, size_t n, size_t i, uint32_t quad, OnMatch& on_match) const {
    for (auto [b, e] = mid_.lookup(quad); b != e; ++b) {
        const std::string& p = patterns_[*b];
        if (p.size() <= n - i && std::memcmp(t + i + 4, p.data() + 4, p.size() - 4) == 0) on_match(*b, i);
    }
    if (i + 8 > n) return;
    for (auto [b, e] = long_.lookup(load<uint64_t>(t + i)); b != e; ++b) {
        const std::string& p = patterns_[*b];
        if (p.size() <= n - i && std::memcmp(t + i + 8, p.data() + 8, p.size() - 8) == 0) on_match(*b, i);
    }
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
    if (!singles && !shorts) {
        // Only patterns of four bytes or more: one filter test per place.
        if (!quads) return;
        for (size_t i = 0; i + 4 <= n; ++i) {
            const uint32_t quad = load<uint32_t>(t + i);
            if (quad_passes(quad)) longer_at(t, n, i, quad, on_match);
        }
        return;
    }
    for (size_t i = 0; i < n; ++i) {
        if (singles) {
            const int32_t id = by_byte_[static_cast<unsigned char>(t[i])];
            if (id >= 0) on_match(static_cast<uint32_t>(id), i);
        }
        if (i + 1 >= n) break;
        const uint16_t pair = load<uint16_t>(t + i);
        if (!((pf[pair >> 6] >> (pair & 63)) & 1u)) continue;  // no pattern starts here
        if (shorts && ((sf[pair >> 6] >> (pair & 63)) & 1u)) {
            for (const uint32_t id : short_by_pair_[short_slot_[pair] - 1]) {
                const std::string& p = patterns_[id];
                if (p.size() == 2 || (i + 3 <= n && t[i + 2] == p[2])) on_match(id, i);
            }
        }
        if (!quads || i + 4 > n) continue;
        const uint32_t quad = load<uint32_t>(t + i);
        if (quad_passes(quad)) longer_at(t, n, i, quad, on_match);
    }
}

}  // namespace qf
