/*
 * Builds the matcher's lookup structures from the patterns, sorting each by length: single bytes
 * go to a byte table, two and three bytes to lists keyed by their first two bytes, four to seven
 * bytes to runs grouped by their first four bytes, and eight or more to a Tier keyed by their
 * first eight bytes. Patterns of four or more bytes also set bits in one filter on their first
 * four bytes. The quad table records, for each first four bytes, its run of shorter patterns and
 * whether a longer pattern starts so.
 */
#include "scoring/multi_matcher.h"

#include <algorithm>
#include <stdexcept>

namespace qf {

template <class Key>
void MultiMatcher::Tier<Key>::build(std::vector<std::pair<Key, uint32_t>> keyed) {
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // Filter: about 16 bits per pattern, at least 2^12 bits, at most 2^24.
    uint32_t bits = 12;
    while ((uint64_t{1} << bits) < keyed.size() * 16 && bits < 24) ++bits;
    filter_shift_ = 64 - bits;
    filter_.assign((size_t{1} << bits) / 64, 0);
    size_t slots = 16;
    while (slots < keyed.size() * 2) slots *= 2;
    buckets_.assign(slots, Bucket{});
    mask_ = slots - 1;
    ids_.clear();
    ids_.reserve(keyed.size());
    // The sort made equal keys adjacent, so each key gets one bucket whose ids form one contiguous
    // run in ids_.
    for (size_t i = 0; i < keyed.size();) {
        Bucket b;
        b.key = keyed[i].first;
        b.begin = static_cast<uint32_t>(ids_.size());
        for (; i < keyed.size() && keyed[i].first == b.key; ++i) ids_.push_back(keyed[i].second);
        b.count = static_cast<uint32_t>(ids_.size()) - b.begin;
        const uint64_t h = mix(b.key);
        const uint64_t fb = h >> filter_shift_;
        filter_[fb >> 6] |= uint64_t{1} << (fb & 63);
        uint64_t s = h & mask_;
        while (buckets_[s].count != 0) s = (s + 1) & mask_;
        buckets_[s] = b;
    }
}

MultiMatcher::MultiMatcher(std::vector<std::string> patterns)
    : patterns_(std::move(patterns)), by_byte_(256, -1), pair_filter_(65536 / 64, 0) {
    std::vector<std::pair<uint32_t, uint32_t>> mids;
    std::vector<std::pair<uint64_t, uint32_t>> longs;
    for (uint32_t id = 0; id < patterns_.size(); ++id) {
        const std::string& p = patterns_[id];
        // Thrown from the constructor, so no matcher exists after an empty pattern.
        if (p.empty()) throw std::invalid_argument("empty pattern");
        if (p.size() == 1) {
            // A later one-byte pattern equal to an earlier one replaces its id here.
            by_byte_[static_cast<unsigned char>(p[0])] = static_cast<int32_t>(id);
            has_single_ = true;
            continue;
        }
        const uint16_t pair = load<uint16_t>(p.data());
        pair_filter_[pair >> 6] |= uint64_t{1} << (pair & 63);
        if (p.size() <= 3) {
            if (!has_short_) {
                has_short_ = true;
                short_filter_.assign(65536 / 64, 0);
                short_slot_.assign(65536, 0);
            }
            short_filter_[pair >> 6] |= uint64_t{1} << (pair & 63);
            // Slots hold index+1, so 0 means the pair has no list yet.
            if (short_slot_[pair] == 0) {
                short_by_pair_.emplace_back();
                short_slot_[pair] = static_cast<uint32_t>(short_by_pair_.size());
            }
            short_by_pair_[short_slot_[pair] - 1].push_back(id);
            // Collects distinct first bytes; scan compares them in blocks when there are at most
            // eight.
            if (short_first_bytes_.find(p[0]) == std::string::npos) short_first_bytes_ += p[0];
        } else if (p.size() < 8) {
            mids.emplace_back(load<uint32_t>(p.data()), id);
        } else {
            longs.emplace_back(load<uint64_t>(p.data()), id);
        }
    }
    // The filter of the longer patterns' first four bytes: about 16 bits per pattern, at least
    // 2^12 bits, at most 2^24.
    has_quad_ = !mids.empty() || !longs.empty();
    uint32_t bits = 12;
    while ((uint64_t{1} << bits) < (mids.size() + longs.size()) * 16 && bits < 24) ++bits;
    quad_shift_ = 64 - bits;
    quad_filter_.assign((size_t{1} << bits) / 64, 0);
    auto set_quad = [&](uint32_t first_four) {
        const uint64_t b = quad_bit(first_four);
        quad_filter_[b >> 6] |= uint64_t{1} << (b & 63);
    };
    for (const auto& [key, id] : mids) set_quad(key);
    // Long patterns are keyed by eight bytes, so their first four bytes are loaded again for this
    // filter.
    for (const auto& [key, id] : longs) set_quad(load<uint32_t>(patterns_[id].data()));

    // The table of first four bytes: the patterns of 4 to 7 bytes grouped by them, and the first
    // four bytes of the longer ones.
    std::stable_sort(mids.begin(), mids.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<uint32_t> long_quads;
    for (const auto& [key, id] : longs) long_quads.push_back(load<uint32_t>(patterns_[id].data()));
    std::sort(long_quads.begin(), long_quads.end());
    // Deduplicated so that a quad shared by several long patterns takes one entry.
    long_quads.erase(std::unique(long_quads.begin(), long_quads.end()), long_quads.end());
    size_t slots = 16;
    uint32_t slot_bits = 4;
    // For example, 10 mids and 3 long quads make 13 keys, so 32 slots, slot_bits 5 and shift 59,
    // which keeps the top five bits of the product as the start slot.
    while (slots < (mids.size() + long_quads.size()) * 2) {
        slots *= 2;
        ++slot_bits;
    }
    quad_table_.assign(slots, QuadEntry{});
    quad_table_mask_ = slots - 1;
    quad_table_shift_ = 64 - slot_bits;
    auto entry_of = [&](uint32_t quad) -> QuadEntry& {
        uint64_t s = (static_cast<uint64_t>(quad) * kQuadMultiplier) >> quad_table_shift_;
        while (quad_table_[s].used && quad_table_[s].quad != quad) s = (s + 1) & quad_table_mask_;
        QuadEntry& e = quad_table_[s];
        if (!e.used) {
            e.used = true;
            e.quad = quad;
        }
        return e;
    };
    mids_.reserve(mids.size());
    // Because mids are sorted, equal quads are contiguous, and entry_of returns one entry per
    // quad.
    for (size_t i = 0; i < mids.size();) {
        QuadEntry& e = entry_of(mids[i].first);
        e.mid_begin = static_cast<uint32_t>(mids_.size());
        for (const uint32_t quad = mids[i].first; i < mids.size() && mids[i].first == quad; ++i) {
            const std::string& p = patterns_[mids[i].second];
            Mid mid;
            std::memcpy(&mid.value, p.data(), p.size());
            // Keeps the low 8*size bits the pattern filled; a 5-byte pattern gives 2^40-1.
            mid.mask = p.size() == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * p.size())) - 1;
            mid.id = mids[i].second;
            mid.size = static_cast<uint32_t>(p.size());
            mids_.push_back(mid);
        }
        e.mid_count = static_cast<uint32_t>(mids_.size() - e.mid_begin);
    }
    // A long quad may land in an entry a mid group already made; only the flag is added.
    for (const uint32_t quad : long_quads) entry_of(quad).has_long = true;
    long_.build(std::move(longs));
}

}  // namespace qf
