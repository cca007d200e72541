// The network test on single networks, its skip rule, and the merged open ranges that the tables
// search instead of walking every network.
#include "rules/countries/network_test.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "scoring/address_text.h"
#include "support/fakes.h"
#include "support/log_capture.h"

namespace qf {
namespace {

// Merging at compile time: touching networks stay apart, overlapping ones become one range.
constexpr NetworkEntry kTouching[] = {{10, 0, 0, 0, 16}, {10, 1, 0, 0, 16}};
static_assert(ranges_of<kTouching>.count == 2);
static_assert(!ranges_hold(ranges_of<kTouching>.view(), 10 * 16777216.0 + 65536));
static_assert(ranges_hold(ranges_of<kTouching>.view(), 10 * 16777216.0 + 65537));
constexpr NetworkEntry kNested[] = {{10, 1, 0, 0, 16}, {10, 0, 0, 0, 8}, {10, 1, 0, 0, 16}};
static_assert(ranges_of<kNested>.count == 1);
// The inner network's base is held through the outer one.
static_assert(ranges_hold(ranges_of<kNested>.view(), 10 * 16777216.0 + 65536));

double ip(const char* text) { return ip_to_number(text); }

struct BoundsCase {
    NetworkEntry entry;
    const char* address;
    bool held;
};

TEST(NetworkTest, HoldsOnlyWhatLiesStrictlyBetweenBaseAndEnd) {
    const BoundsCase cases[] = {
        {{157, 100, 0, 0, 16}, "157.100.0.0", false},
        {{157, 100, 0, 0, 16}, "157.100.0.1", true},
        {{157, 100, 0, 0, 16}, "157.100.255.255", true},
        {{157, 100, 0, 0, 16}, "157.101.0.0", false},
        // A base with host bits set is used as written.
        {{98, 92, 0, 0, 11}, "98.92.0.0", false},
        {{98, 92, 0, 0, 11}, "98.92.0.1", true},
        {{98, 92, 0, 0, 11}, "98.123.255.255", true},
        {{98, 92, 0, 0, 11}, "98.124.0.0", false},
        {{98, 92, 0, 0, 11}, "98.64.0.1", false},
        {{222, 230, 0, 1, 16}, "222.230.0.1", false},
        {{222, 230, 0, 1, 16}, "222.230.0.2", true},
        {{222, 230, 0, 1, 16}, "222.231.0.0", true},
        {{222, 230, 0, 1, 16}, "222.231.0.1", false},
        {{71, 6, 213, 0, 24}, "71.6.213.255", true},
        {{71, 6, 213, 0, 24}, "71.6.214.0", false},
        // A dotted fourth part makes a fractional number, just above the base.
        {{57, 0, 0, 0, 8}, "57.0.0.0.5", true},
        {{57, 0, 0, 0, 8}, "", false},
        {{57, 0, 0, 0, 32}, "57.0.0.1", false},  // a /32 holds no whole address
    };
    for (const BoundsCase& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(network_holds(c.entry, ip(c.address)), c.held);
        test::TestMain t;
        t.m.us_or_aus = 1;
        ip_in_network(t.m, ip(c.address), c.entry);
        EXPECT_EQ(t.m.message.network_hit, c.held);
        EXPECT_EQ(t.m.message.any_network_hit, c.held);
    }
}

TEST(NetworkTest, SkipsOnlyAfterAHitOutsideAlwaysTestedBlocksForNonEnglishUsers) {
    struct Case {
        bool any_hit;
        bool always;
        int16_t us_or_aus;
        bool tested;
    };
    const Case cases[] = {
        {false, false, 0, true}, {true, false, 0, false}, {true, true, 0, true},
        {true, false, 1, true},  {false, false, 1, true}, {true, false, -1, false},
    };
    const NetworkEntry net{71, 6, 213, 0, 24};
    for (const Case& c : cases) {
        test::TestMain t;
        t.m.message.any_network_hit = c.any_hit;
        t.m.message.always_test_networks = c.always;
        t.m.us_or_aus = c.us_or_aus;
        EXPECT_EQ(network_test_skipped(t.m), !c.tested);
        ip_in_network(t.m, ip("71.6.213.10"), net);
        EXPECT_EQ(t.m.message.network_hit, c.tested) << c.any_hit << c.always << c.us_or_aus;
    }
}

TEST(NetworkTest, NeverClearsTheFlags) {
    test::TestMain t;
    t.m.us_or_aus = 1;
    t.m.message.network_hit = true;
    t.m.message.any_network_hit = true;
    ip_in_network(t.m, ip("10.0.0.1"), NetworkEntry{71, 6, 213, 0, 24});
    EXPECT_TRUE(t.m.message.network_hit);
    EXPECT_TRUE(t.m.message.any_network_hit);
}

TEST(NetworkTest, ElapsedTimeIsTheClockLessTheStartOfTheMessage) {
    struct Case {
        double start, now;
        const char* line;
    };
    const Case cases[] = {{36000, 36000.5, "Elapsed Time: 0.5"},
                          {36000, 36002, "Elapsed Time: 2"},
                          // Nothing corrects for midnight.
                          {86399.5, 0.25, "Elapsed Time: -86399.25"}};
    for (const Case& c : cases) {
        test::TestMain t;
        test::LogCapture log(t.m);
        t.m.message.check_start_time = c.start;
        t.clock.set_timer(c.now);
        log_elapsed_time(t.m);
        EXPECT_EQ(log.lines(), std::vector<std::string>{c.line});
    }
}

// The merged ranges of random networks (overlapping, nested, repeated, touching, with host bits)
// hold exactly what one of the networks holds, at every boundary and in between.
TEST(NetworkTest, MergedRangesHoldWhatSomeNetworkHolds) {
    std::mt19937 rng(20240613);
    for (int round = 0; round < 200; ++round) {
        std::vector<NetworkEntry> entries;
        const int n = 1 + static_cast<int>(rng() % 40);
        for (int i = 0; i < n; ++i) {
            NetworkEntry e;
            e.prefix = static_cast<uint8_t>(8 + rng() % 19);
            // Few first and second octets, so that networks meet, nest and repeat often.
            e.o1 = static_cast<uint8_t>(10 + rng() % 3);
            e.o2 = static_cast<uint8_t>((rng() % 4) * 64);
            e.o3 = static_cast<uint8_t>((rng() % 2) * 128);
            e.o4 = static_cast<uint8_t>(rng() % 8 == 0 ? 1 : 0);  // now and then a host bit
            if (rng() % 4 == 0 && !entries.empty()) {
                // A network that starts where another ends.
                const double end = network_end(entries.back());
                const auto v = static_cast<uint32_t>(end);
                e = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                     static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v), e.prefix};
            }
            entries.push_back(e);
        }
        std::vector<OpenRange> ranges(entries.size());
        ranges.resize(merge_open_ranges(entries, ranges));
        std::vector<double> probes{0, 0.5};
        for (const NetworkEntry& e : entries)
            for (const double base : {network_base(e), network_end(e)})
                for (const double d : {-1.0, -0.5, 0.0, 0.5, 1.0}) probes.push_back(base + d);
        for (int i = 0; i < 200; ++i)
            probes.push_back(10 * 16777216.0 + (rng() % (3u << 24)) + (rng() % 2) * 0.5);
        for (const double x : probes) {
            bool expected = false;
            for (const NetworkEntry& e : entries) expected = expected || network_holds(e, x);
            ASSERT_EQ(ranges_hold(ranges, x), expected) << "round " << round << " x " << x;
        }
    }
}

}  // namespace
}  // namespace qf
