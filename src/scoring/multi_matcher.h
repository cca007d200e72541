// Finds every occurrence of many fixed byte strings in one pass over a text.
//
// Patterns of four bytes or more are looked up by their first four bytes (a bit filter, then a
// small open-addressed table of buckets); shorter ones by their first byte or first two bytes.
// Every candidate is confirmed with a byte compare, so the result is exactly the set of
// (pattern, position) pairs at which a pattern occurs, overlapping ones included.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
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
    struct Bucket {
        uint32_t key = 0;
        uint32_t begin = 0;  // into ids_
        uint32_t count = 0;  // 0: empty slot
    };

    static uint32_t load4(const char* p) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    static uint16_t load2(const char* p) {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    static uint32_t mix(uint32_t k) { return k * 2654435761u; }

    std::vector<std::string> patterns_;
    std::vector<int32_t> by_byte_;          // 256 entries: pattern of length 1, or -1
    std::vector<uint64_t> short_filter_;    // 65536 bits: some pattern of length 2 or 3 starts so
    std::vector<std::vector<uint32_t>> short_by_pair_;  // sparse: pair -> patterns of length 2-3
    std::vector<uint32_t> short_slot_;      // 65536 entries: index+1 into short_by_pair_, 0 none
    std::vector<uint64_t> long_filter_;     // bits over mix(key4)
    uint32_t long_filter_shift_ = 0;
    std::vector<Bucket> buckets_;           // open addressing over mix(key4)
    uint32_t bucket_mask_ = 0;
    std::vector<uint32_t> ids_;             // long pattern ids grouped by key4
    bool has_single_ = false;
};

template <class OnMatch>
void MultiMatcher::scan(std::string_view text, OnMatch&& on_match) const {
    const char* t = text.data();
    const size_t n = text.size();
    const uint64_t* lf = long_filter_.data();
    const uint64_t* sf = short_filter_.data();
    for (size_t i = 0; i < n; ++i) {
        if (has_single_) {
            const int32_t id = by_byte_[static_cast<unsigned char>(t[i])];
            if (id >= 0) on_match(static_cast<uint32_t>(id), i);
        }
        if (i + 1 >= n) break;
        const uint16_t pair = load2(t + i);
        if ((sf[pair >> 6] >> (pair & 63)) & 1u) {
            for (const uint32_t id : short_by_pair_[short_slot_[pair] - 1]) {
                const std::string& p = patterns_[id];
                if (p.size() == 2 || (i + 3 <= n && t[i + 2] == p[2])) on_match(id, i);
            }
        }
        if (i + 4 > n) continue;
        const uint32_t key = load4(t + i);
        const uint32_t h = mix(key);
        const uint32_t fb = h >> long_filter_shift_;
        if (!((lf[fb >> 6] >> (fb & 63)) & 1u)) continue;
        for (uint32_t s = h & bucket_mask_;; s = (s + 1) & bucket_mask_) {
            const Bucket& b = buckets_[s];
            if (b.count == 0) break;
            if (b.key != key) continue;
            for (uint32_t k = b.begin; k < b.begin + b.count; ++k) {
                const std::string& p = patterns_[ids_[k]];
                if (p.size() <= n - i && std::memcmp(t + i + 4, p.data() + 4, p.size() - 4) == 0) on_match(ids_[k], i);
            }
            break;
        }
    }
}

}  // namespace qf
