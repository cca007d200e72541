#include "rules/countries/country_block.h"

#include "core/log_writer.h"
#include "core/program_state.h"
#include "scoring/point_model.h"

namespace qf {

namespace {

// Whether the block holds the address, with the flags set as the network test sets them.
//
// The walk over every network sets network_hit and any_network_hit on the first network that
// holds the address; after that first hit the skip rule may pass over the rest, but the block is
// a hit already. Before it, a skipped test changes nothing. So the block is a hit exactly when
// the skip rule lets its first network be tested and one of its networks holds the address,
// which is what the merged ranges answer in one search.
void test_block(Main& m, const CountryBlock& block, double address, BlockWalk walk) {
    if (walk == BlockWalk::kEveryNetwork) {
        for (const NetworkEntry& e : block.entries) ip_in_network(m, address, e);
        return;
    }
    if (network_test_skipped(m)) return;
    if (ranges_hold(block.ranges, address)) {
        m.message.network_hit = true;
        m.message.any_network_hit = true;
    }
}

void run_block(Main& m, const CountryBlock& block, double address, BlockWalk walk) {
    auto& msg = m.message;
    if (block.always_tested) msg.always_test_networks = true;
    test_block(m, block, address, walk);
    if (block.always_tested) msg.always_test_networks = false;

    if (msg.network_hit) {
        write_log(m, block.hit_text);
        if (block.clears_hit_first) msg.network_hit = false;
        if (block.purge == PurgeMark::kBeforePoints) msg.purge_flag = true;
        add_points(m, block.points);
        if (block.purge == PurgeMark::kAfterPoints) msg.purge_flag = true;
        if (block.bonus != 0 && m.us_or_aus == 1) {
            write_log(m, block.bonus_text);
            add_points(m, block.bonus);
        }
    } else {
        write_log(m, block.miss_text);
    }
    msg.network_hit = false;
}

}  // namespace

void run_country_table(Main& m, const CountryTable& table, double address, BlockWalk walk) {
    m.message.network_hit = false;
    if (!table.start_text.empty()) write_log(m, table.start_text);
    if (table.elapsed_at_start) log_elapsed_time(m);
    for (const CountryBlock& block : table.blocks) run_block(m, block, address, walk);
    if (table.elapsed_at_end) log_elapsed_time(m);
}

void run_country_tables(Main& m, std::span<const CountryTable> tables, double address, BlockWalk walk) {
    for (const CountryTable& table : tables) {
        // Each table gets the same number (the tables never change it) and an overflow inside
        // one ends that table only.
        try {
            run_country_table(m, table, address, walk);
        } catch (const ScoreOverflow&) {
        }
    }
}

}  // namespace qf
