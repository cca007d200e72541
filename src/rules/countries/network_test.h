// The network test of the country tables: one IPv4 address number against one network.
//
// An address a.b.c.d is the double a*2^24 + b*2^16 + c*2^8 + d (0: no address; a relay address
// with a dotted fourth part can make it fractional). A network holds the numbers strictly above
// its base and strictly below base + 2^(32 - prefix): its own base is never held, and where two
// networks touch, the shared boundary is held by neither. The base is used as written, so a
// network whose base has host bits set covers (base, base + size), not the aligned network.
//
// Besides the test itself this file holds the fast form that the tables use: a block's networks
// merged into sorted, disjoint open ranges, so that "does any network of the block hold x" is one
// binary search instead of a walk over every network. Ranges are merged only where they overlap,
// never where they merely touch, so the union holds exactly the numbers that some network holds.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace qf {

struct Main;

// One network: the four octets of its base, first to last, and its prefix length.
struct NetworkEntry {
    uint8_t o1 = 0;
    uint8_t o2 = 0;
    uint8_t o3 = 0;
    uint8_t o4 = 0;
    uint8_t prefix = 32;
};

constexpr double network_base(const NetworkEntry& e) {
    return static_cast<double>(e.o1) * 16777216.0 + static_cast<double>(e.o2) * 65536.0 +
           static_cast<double>(e.o3) * 256.0 + static_cast<double>(e.o4);
}

constexpr double network_end(const NetworkEntry& e) {
    double size = 1;
    for (int i = e.prefix; i < 32; ++i) size *= 2;
    return network_base(e) + size;
}

// Strictly above the base and strictly below the end.
constexpr bool network_holds(const NetworkEntry& e, double address) {
    return address > network_base(e) && address < network_end(e);
}

// The skip rule: once the message has had a network hit, a network outside an always-tested
// block is not tested any more, unless the user's language is English (us_or_aus 1).
bool network_test_skipped(const Main& m);

// The network test: unless the skip rule applies, a network that holds the address sets
// network_hit and any_network_hit. It never clears either flag.
void ip_in_network(Main& m, double address, const NetworkEntry& entry);

// "Elapsed Time: " and the seconds since the current message's check began.
void log_elapsed_time(Main& m);

// ---------------------------------------------------------------------------------------------
// Merged open ranges of a block.

// Holds the numbers x with low < x < high.
struct OpenRange {
    double low = 0;
    double high = 0;
};

// Writes the merged ranges of `entries` into `out` (which must have room for one range per
// entry) and returns how many there are. Usable at compile time.
constexpr size_t merge_open_ranges(std::span<const NetworkEntry> entries, std::span<OpenRange> out) {
    const size_t n = std::min(entries.size(), out.size());
    for (size_t i = 0; i < n; ++i) out[i] = OpenRange{network_base(entries[i]), network_end(entries[i])};
    std::sort(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n),
              [](const OpenRange& a, const OpenRange& b) {
                  return a.low < b.low || (a.low == b.low && a.high < b.high);
              });
    size_t count = 0;
    for (size_t i = 0; i < n; ++i) {
        // An open range that starts below the end of the one before overlaps it; one that starts
        // exactly at that end only touches it and stays apart, leaving the end point uncovered.
        if (count > 0 && out[i].low < out[count - 1].high) {
            out[count - 1].high = std::max(out[count - 1].high, out[i].high);
        } else {
            out[count++] = out[i];
        }
    }
    return count;
}

// True when one of the sorted, disjoint ranges holds x (never for NaN).
constexpr bool ranges_hold(std::span<const OpenRange> ranges, double x) {
    // The last range that starts below x is the only one that can hold it.
    const auto it = std::lower_bound(ranges.begin(), ranges.end(), x,
                                     [](const OpenRange& r, double v) { return r.low < v; });
    if (it == ranges.begin()) return false;
    return x < std::prev(it)->high;
}

// The merged ranges of a fixed list of networks, made at compile time.
template <size_t N>
struct RangeSet {
    std::array<OpenRange, N> items{};
    size_t count = 0;
    constexpr std::span<const OpenRange> view() const { return {items.data(), count}; }
};

template <size_t N>
constexpr RangeSet<N> make_range_set(const NetworkEntry (&entries)[N]) {
    RangeSet<N> set;
    set.count = merge_open_ranges(std::span<const NetworkEntry>(entries, N), set.items);
    return set;
}

// The ranges of one constant list of networks: `ranges_of<kList>`.
template <const auto& Entries>
inline constexpr auto ranges_of = make_range_set(Entries);

}  // namespace qf
