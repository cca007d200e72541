// A country block and a country table, as data, and the one runner that evaluates them.
//
// A table clears network_hit, writes its start line and an elapsed-time line where it has them,
// evaluates its blocks in order and writes a closing elapsed-time line where it has one. A block
// decides whether any of its networks holds the address (under the skip rule of the network
// test, lifted while an always-tested block runs) and then writes its hit text, adds its points,
// sets the purge mark (before or after the points, as the block says) and, with us_or_aus 1, writes
// its bonus text and adds its bonus; otherwise it writes its miss text. A block scores at most
// once however many of its networks hold the address.
//
// Every addition is checked: an overflow raises ScoreOverflow, which ends the table where it
// arose (the line announcing the failed addition is already written). Callers run each table as a
// step of its own and go on with the next one.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "rules/countries/network_test.h"

namespace qf {

struct Main;

enum class PurgeMark : uint8_t {
    kNone,
    kBeforePoints,  // the purge mark stands even when the points do not fit
    kAfterPoints,   // the purge mark is set only once the points are added
};

struct CountryBlock {
    int number = 0;              // 1..72 in the order the callers test the blocks
    std::string_view hit_text;   // written on a hit, exactly as stored
    std::string_view miss_text;  // written on a miss
    int32_t points = 0;
    int32_t bonus = 0;  // added after a hit while us_or_aus is 1; 0: none
    std::string_view bonus_text;
    PurgeMark purge = PurgeMark::kNone;
    bool always_tested = false;     // the skip rule does not apply to its networks
    bool clears_hit_first = false;  // clears network_hit right after the hit text
    int declared_entries = 0;       // the length of the block's complete list
    std::span<const NetworkEntry> entries;
    std::span<const OpenRange> ranges;  // `entries` merged (network_test.h)
};

struct CountryTable {
    std::string_view name;        // the routine's name, for tests and benchmarks
    std::string_view start_text;  // empty: no start line
    bool elapsed_at_start = false;
    bool elapsed_at_end = false;
    std::span<const CountryBlock> blocks;
};

// How a block finds out whether it holds the address: by its merged ranges (the program's way)
// or by handing every network to ip_in_network in list order (the plain walk, kept as the
// reference the fast way is checked against). Both have the same effects.
enum class BlockWalk : uint8_t { kRanges, kEveryNetwork };

// One table for one address number. Throws ScoreOverflow as described above.
void run_country_table(Main& m, const CountryTable& table, double address,
                       BlockWalk walk = BlockWalk::kRanges);

// Several tables in order, each a step of its own: an overflow ends that table only.
void run_country_tables(Main& m, std::span<const CountryTable> tables, double address,
                        BlockWalk walk = BlockWalk::kRanges);

}  // namespace qf
