#include "scoring/multi_matcher.h"

#include <algorithm>
#include <stdexcept>

namespace qf {

MultiMatcher::MultiMatcher(std::vector<std::string> patterns)
    : patterns_(std::move(patterns)),
      by_byte_(256, -1),
      short_filter_(65536 / 64, 0),
      short_slot_(65536, 0) {
    std::vector<std::pair<uint32_t, uint32_t>> longs;  // (key4, id)
    for (uint32_t id = 0; id < patterns_.size(); ++id) {
        const std::string& p = patterns_[id];
        if (p.empty()) throw std::invalid_argument("empty pattern");
        if (p.size() == 1) {
            by_byte_[static_cast<unsigned char>(p[0])] = static_cast<int32_t>(id);
            has_single_ = true;
        } else if (p.size() <= 3) {
            const uint16_t pair = load2(p.data());
            short_filter_[pair >> 6] |= uint64_t{1} << (pair & 63);
            if (short_slot_[pair] == 0) {
                short_by_pair_.emplace_back();
                short_slot_[pair] = static_cast<uint32_t>(short_by_pair_.size());
            }
            short_by_pair_[short_slot_[pair] - 1].push_back(id);
        } else {
            longs.emplace_back(load4(p.data()), id);
        }
    }
    std::stable_sort(longs.begin(), longs.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });

    // Filter: about 16 bits per distinct key, at least 2^16 bits.
    uint32_t bits = 16;
    while ((uint64_t{1} << bits) < longs.size() * 16 && bits < 24) ++bits;
    long_filter_shift_ = 32 - bits;
    long_filter_.assign((size_t{1} << bits) / 64, 0);

    size_t slots = 16;
    while (slots < longs.size() * 2) slots *= 2;
    buckets_.assign(slots, Bucket{});
    bucket_mask_ = static_cast<uint32_t>(slots - 1);
    ids_.reserve(longs.size());
    for (size_t i = 0; i < longs.size();) {
        const uint32_t key = longs[i].first;
        Bucket b;
        b.key = key;
        b.begin = static_cast<uint32_t>(ids_.size());
        for (; i < longs.size() && longs[i].first == key; ++i) ids_.push_back(longs[i].second);
        b.count = static_cast<uint32_t>(ids_.size()) - b.begin;
        const uint32_t h = mix(key);
        const uint32_t fb = h >> long_filter_shift_;
        long_filter_[fb >> 6] |= uint64_t{1} << (fb & 63);
        uint32_t s = h & bucket_mask_;
        while (buckets_[s].count != 0) s = (s + 1) & bucket_mask_;
        buckets_[s] = b;
    }
}

}  // namespace qf
