// Finds every occurrence of many fixed byte strings in one pass over a text.
//
// Patterns are looked up by their first bytes: those of 8 bytes or more by their first eight,
// those of 4 to 7 bytes by their first four (each through a bit filter, then a small
// open-addressed table of buckets), shorter ones by their first byte or first two bytes. Every
// candidate is confirmed with a byte compare, so the result is exactly the set of (pattern,
// position) pairs at which a pattern occurs, overlapping ones included.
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
    bool has_single_ = false;
};

template <class OnMatch>
void MultiMatcher::scan(std::string_view text, OnMatch&& on_match) const {
    const char* t = text.data();
    const size_t n = text.size();
    const uint64_t* pf = pair_filter_.data();
    const uint64_t* sf = short_filter_.data();
    for (size_t i = 0; i < n; ++i) {
        if (has_single_) {
            const int32_t id = by_byte_[static_cast<unsigned char>(t[i])];
            if (id >= 0) on_match(static_cast<uint32_t>(id), i);
        }
        if (i + 1 >= n) break;
        const uint16_t pair = load<uint16_t>(t + i);
        if (!((pf[pair >> 6] >> (pair & 63)) & 1u)) continue;  // no pattern starts here
        if ((sf[pair >> 6] >> (pair & 63)) & 1u) {
            for (const uint32_t id : short_by_pair_[short_slot_[pair] - 1]) {
                const std::string& p = patterns_[id];
                if (p.size() == 2 || (i + 3 <= n && t[i + 2] == p[2])) on_match(id, i);
            }
        }
        if (i + 4 > n) continue;
        for (auto [b, e] = mid_.lookup(load<uint32_t>(t + i)); b != e; ++b) {
            const std::string& p = patterns_[*b];
            if (p.size() <= n - i && std::memcmp(t + i + 4, p.data() + 4, p.size() - 4) == 0) on_match(*b, i);
        }
        if (i + 8 > n) continue;
        for (auto [b, e] = long_.lookup(load<uint64_t>(t + i)); b != e; ++b) {
            const std::string& p = patterns_[*b];
            if (p.size() <= n - i && std::memcmp(t + i + 8, p.data() + 8, p.size() - 8) == 0) on_match(*b, i);
        }
    }
}

}  // namespace qf
