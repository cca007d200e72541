// The fifteen country tables and the extra problem network as the callers run them: frames and
// texts, one probe per block, the boundaries and shared networks, the skip rule, the marks and
// the overflow that ends a table.
#include "rules/countries/country_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "scoring/address_text.h"
#include "scoring/point_model.h"
#include "support/fakes.h"
#include "support/log_capture.h"

namespace qf {
namespace {

using Lines = std::vector<std::string>;

// Fixture's clock yields exactly this text: the timer is set to 36001.5 and the check started at
// 36000, so the elapsed time is 1.5.
constexpr const char* kElapsed = "Elapsed Time: 1.5";

// A message whose check began one and a half seconds ago, in an English-speaking locale.
struct Fixture {
    // Each test gets its own Fixture, so score, flags and captured lines never carry over between
    // cases.
    Fixture() {
        // us_or_aus = 1 is the English-speaking case, where bonus lines and bonus points follow a
        // hit and the skip rule for non-English users does not apply.
        t.m.us_or_aus = 1;
        t.m.message.check_start_time = 36000;
        t.clock.set_timer(36001.5);
    }
    // t must be declared before log and m: members are built in declaration order, and both of
    // those bind to t.m.
    test::TestMain t;
    test::LogCapture log{t.m};
    Main& m = t.m;
};

// Converts dotted text to the double that the country tables take as an address, so cases can be
// written as readable text.
double ip(const char* text) { return ip_to_number(text); }

// Finds a table by its exact name with a linear search over country_tables(); an unknown name
// throws rather than returning a default table.
const CountryTable& table_named(std::string_view name) {
    for (const CountryTable& t : country_tables())
        if (t.name == name) return t;
    throw std::logic_error("no such table");
}

// Flattens all tables in table order, then block order, so the blocks come out in ascending number
// from 1 to 72.
std::vector<const CountryBlock*> all_blocks() {
    std::vector<const CountryBlock*> out;
    for (const CountryTable& t : country_tables())
        for (const CountryBlock& b : t.blocks) out.push_back(&b);
    return out;
}

TEST(CountryTablesTest, FifteenTablesInTheirFixedOrderWithSeventyTwoBlocks) {
    // clang-format off
    const std::vector<std::pair<std::string, int>> expected = {
        {"country_check_1", 663},  {"country_check_2", 885},   {"country_check_3", 1229},
        {"country_check_4", 1204}, {"country_check_4a", 421},  {"country_check_5", 988},
        {"country_check_6", 1278}, {"country_check_7", 1290},  {"country_check_8", 1215},
        {"country_check_denmark_malaysia", 248},               {"country_check_ukraine", 523},
        {"country_check_9", 797},  {"country_check_9a", 925},  {"country_check_9b", 503},
        {"country_check_10", 986},
    };
    // clang-format on
    ASSERT_EQ(country_tables().size(), expected.size());
    // number runs on across tables, so block numbers are global (1 to 72) and not restarted per
    // table; each block must carry the next number.
    int number = 0, total = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        const CountryTable& t = country_tables()[i];
        EXPECT_EQ(t.name, expected[i].first);
        int declared = 0;
        for (const CountryBlock& b : t.blocks) {
            EXPECT_EQ(b.number, ++number);
            // declared_entries is the block's full network count; summed per table it must match
            // the expected totals, and over all tables it must give 13155.
            declared += b.declared_entries;
            // Only part of each list is known yet; what is known never exceeds the full count.
            EXPECT_GE(b.entries.size(), 1u);
            EXPECT_LE(static_cast<int>(b.entries.size()), b.declared_entries) << b.number;
        }
        EXPECT_EQ(declared, expected[i].second) << t.name;
        total += declared;
    }
    EXPECT_EQ(number, 72);
    EXPECT_EQ(total, 13155);
}

// Cross-checks each block's texts against its own fields, then pins the purge, always-tested and
// bonus block numbers and the three entries whose base is not aligned to their size.
TEST(CountryTablesTest, MarksTextsAndNetworksAgreeWithEachBlock) {
    std::set<int> purge, always;
    std::map<int, int> bonus;
    std::vector<std::string> host_bits;
    for (const CountryBlock* b : all_blocks()) {
        SCOPED_TRACE(b->number);
        const std::string points = std::to_string(b->points);
        const bool purges = b->purge != PurgeMark::kNone;
        // The number in a hit text is the block's points; only purge blocks say so.
        const std::string tail = " " + points + " points" + (purges ? " + purge" : "");
        EXPECT_TRUE(b->hit_text.ends_with(tail)) << b->hit_text;
        EXPECT_TRUE(b->hit_text.starts_with("problem network within ")) << b->hit_text;
        EXPECT_TRUE(b->miss_text.starts_with("non")) << b->miss_text;
        if (purges) purge.insert(b->number);
        if (b->always_tested) always.insert(b->number);
        if (b->bonus != 0) {
            bonus[b->number] = b->bonus;
            // The bonus text embeds the same number as the bonus field, so any change to a bonus
            // must change both.
            EXPECT_EQ(b->bonus_text, "...and us_or_aus=1 - " + std::to_string(b->bonus) + " bonus points");
        }
        // No block both marks for purging and carries a bonus; the per-block sums in later tests
        // depend on this.
        EXPECT_FALSE(purges && b->bonus != 0);
        for (const NetworkEntry& e : b->entries) {
            EXPECT_GE(e.prefix, 8);
            EXPECT_LE(e.prefix, 26);
            // size is the span between network_end and network_base, so a base that is not a
            // multiple of it has host bits set.
            const double size = network_end(e) - network_base(e);
            if (static_cast<uint64_t>(network_base(e)) % static_cast<uint64_t>(size) != 0)
                host_bits.push_back(std::to_string(e.o1) + "." + std::to_string(e.o2) + "." +
                                    std::to_string(e.o3) + "." + std::to_string(e.o4) + "/" +
                                    std::to_string(e.prefix));
        }
    }
    EXPECT_EQ(purge, (std::set<int>{1, 17, 18, 54, 60}));
    EXPECT_EQ(always, (std::set<int>{1, 13, 17, 18, 60, 72}));
    EXPECT_EQ(bonus,
              (std::map<int, int>{
                  {5, 500}, {24, 500}, {31, 100}, {35, 120}, {36, 300}, {40, 400}, {66, 400}, {69, 500}}));
    // Exactly these three entries are expected to keep their unaligned base; the boundary cases
    // below probe where each of them starts and ends.
    EXPECT_EQ(host_bits, (std::vector<std::string>{"222.230.0.1/16", "98.92.0.0/11", "196.29.60.0/19"}));
}

// Every line the fifteen tables write for an address that no block holds, in order.
// clang-format off
Lines lines_for_no_block() {
    // Each table contributes its start line (if any), optional elapsed lines, then one miss line
    // per block. Tables 9, 9a and 9b write no elapsed line, table 7 writes none at its end, and
    // the Denmark/Malaysia and Ukraine tables write no start line.
    return {
        "Starting country check", kElapsed, "non-chinese IP", kElapsed,
        "Starting country check 2", kElapsed, "non-Luxembourg IP", "non-Israel IP", "non-Portugal IP", "non-italy IP",
        "non-UAE IP", "non-French Polynesia IP", "non-bolivia IP", "non-serbia IP", kElapsed,
        "Starting country check 3", kElapsed, "non-czech IP", "non-argentina IP", "non-Peru IP", "non-India IP",
        "non-bulgaria IP", "non-south africa IP", "non-thailand IP", kElapsed,
        "Starting country check 4 (russia part 1)", kElapsed, "non-Russia IP (part 1)", kElapsed,
        "Starting country check 4a (russia part 2)", kElapsed, "non-Russia IP (part 2)", kElapsed,
        "Starting country check 5", kElapsed, "non-Japan IP", "non-bahrain IP", "non-Moldova IP", "non-yemen IP",
        "non-greece IP", kElapsed,
        "Starting country check 6", kElapsed, "non-germany IP", "non-Morocco IP", "non-romania IP", kElapsed,
        "Starting country check 7", kElapsed, "non-netherlands IP", "non-lesotho IP", "non-Uruguay IP",
        "non-Philippines  IP", "non-Hungary IP", "non-Chile IP", "non-Lithuania IP", "non-mexico IP", "non-austria IP",
        "Starting country check 8", kElapsed, "non-ecuador IP", "non-kuwait IP", "non-norway IP", "non-latvia IP",
        "non-Macedonia IP", "non-saudi IP", "non-egypt IP", "non-Guatemala IP", "non-slovakia IP", "non-Mauritius IP",
        "non-dominican republic IP", "non-Venezuela IP", "non-Panama IP", "non-colombia IP", "non-ghana IP",
        "non-el salvador IP", "non qatar IP", "non-Turkey IP", "non-hong kong IP",
        "non-Denmark IP", "non-malaysia IP",
        "non-ukraine IP",
        "Starting country check 9", "non-sudan IP", "non-Nicaragua IP", "non-korean IP", "non-brazil IP",
        "non-taiwan IP", "non-vietnam IP", "non-pakistan IP",
        "Starting country check 9a", "non-poland IP", "non-spain IP",
        "Starting country check 9b", "non-Sweden IP", "non-KAZAKHSTAN IP",
        "Starting country check 10", kElapsed, "non-france IP", "non-indonesia IP", "non-singapore IP",
        "non-nigeria IP", kElapsed,
    };
}
// clang-format on

TEST(CountryTablesTest, AnAddressInNoBlockGetsEveryMissLineInOrder) {
    // The list must hold 103 lines; this guards the literal against a dropped or duplicated entry
    // before it is compared.
    ASSERT_EQ(lines_for_no_block().size(), 103u);
    // Addresses at both ends of the range, plus a private address and empty text, are all expected
    // to fall in no block.
    for (const char* address : {"0.0.0.0", "10.0.0.1", "", "255.255.255.255"}) {
        SCOPED_TRACE(address);
        Fixture f;
        // purge_flag is cleared explicitly so that the later check shows no table set it.
        f.m.message.purge_flag = false;
        country_checks(f.m, ip(address));
        // The log must match line for line, in order, including every elapsed line.
        EXPECT_EQ(f.log.lines(), lines_for_no_block());
        EXPECT_EQ(f.m.message.spam_index, 0);
        EXPECT_FALSE(f.m.message.purge_flag);
        EXPECT_FALSE(f.m.message.network_hit);
        EXPECT_FALSE(f.m.message.always_test_networks);
        EXPECT_FALSE(f.m.message.any_network_hit);
    }
}

// The lines of one address, with the hit (and bonus) lines of the given blocks in place of their
// miss lines.
Lines lines_with_hits(const std::set<int>& hits, int16_t us_or_aus = 1) {
    Lines out;
    for (const CountryTable& t : country_tables()) {
        // An empty start_text means the table writes no start line, as the Denmark/Malaysia and
        // Ukraine tables show.
        if (!t.start_text.empty()) out.emplace_back(t.start_text);
        if (t.elapsed_at_start) out.emplace_back(kElapsed);
        for (const CountryBlock& b : t.blocks) {
            if (!hits.contains(b.number)) {
                out.emplace_back(b.miss_text);
                continue;
            }
            out.emplace_back(b.hit_text);
            if (b.bonus != 0 && us_or_aus == 1) out.emplace_back(b.bonus_text);
        }
        if (t.elapsed_at_end) out.emplace_back(kElapsed);
    }
    return out;
}

// Just above the base of its first network, every block logs its hit (and bonus) and adds its
// points; its base itself is held by no block.
TEST(CountryTablesTest, EveryBlockScoresJustAboveItsFirstNetworkAndNeverAtItsBase) {
    // The first networks that another block's network holds as well.
    const std::map<int, std::set<int>> shared = {{68, {24, 68}}};
    // Block 68's first network is also held by block 24, so probing it must log and score both
    // blocks. Every other block's first network is expected to hit only that block.
    for (const CountryBlock* b : all_blocks()) {
        SCOPED_TRACE(b->hit_text);
        const double base = network_base(b->entries.front());
        const std::set<int> hits =
            shared.contains(b->number) ? shared.at(b->number) : std::set<int>{b->number};
        {
            Fixture f;
            // base + 1 is the lowest address the network holds; the base itself is excluded.
            country_checks(f.m, base + 1);
            EXPECT_EQ(f.log.lines(), lines_with_hits(hits));
            int32_t points = 0;
            bool purge = false;
            for (const CountryBlock* o : all_blocks()) {
                if (!hits.contains(o->number)) continue;
                // The bonus is added unconditionally here because the Fixture is English-speaking;
                // purge blocks have no bonus, so the sum is points alone for them.
                points += o->points + o->bonus;
                purge = purge || o->purge != PurgeMark::kNone;
            }
            EXPECT_EQ(f.m.message.spam_index, points);
            EXPECT_EQ(f.m.message.purge_flag, purge);
            EXPECT_TRUE(f.m.message.any_network_hit);
        }
        {
            Fixture f;
            // The base of every block's first network must hit nothing at all, not even through
            // another block's overlapping network.
            country_checks(f.m, base);
            EXPECT_EQ(f.log.lines(), lines_for_no_block());
            EXPECT_EQ(f.m.message.spam_index, 0);
        }
    }
}

struct PointsCase {
    const char* address;
    int32_t points;
    // Defaults to false, so only cases that expect a purge mark list it.
    bool purge = false;
};

// Boundaries inside and between blocks, networks two blocks share, and the entries whose base has
// host bits set, through all fifteen tables.
TEST(CountryTablesTest, BoundariesAndSharedNetworksScoreEachBlockThatHoldsTheAddress) {
    // clang-format off
    const PointsCase cases[] = {
        // China ends where India begins; neither holds the meeting point.
        {"117.191.255.255", 2300, true}, {"117.192.0.0", 0}, {"117.192.0.1", 2900},
        {"193.243.183.128", 0}, {"193.243.183.129", 820}, {"193.243.183.191", 820}, {"193.243.183.192", 0},
        {"190.17.1.1", 930},  // two argentina networks, one hit
        // Russia and another country: both score, Russia marks for purging.
        {"62.192.32.1", 2650 + 820 + 500, true}, {"212.34.96.0", 820 + 500},
        {"195.62.32.1", 860 + 500 + 2650, true}, {"195.62.32.0", 0},
        {"62.182.8.1", 2650 + 800 + 120, true}, {"62.182.16.1", 1250 + 800 + 120}, {"62.182.0.0", 0},
        {"80.115.192.1", 2650 + 380, true}, {"80.115.224.0", 380},
        {"217.25.208.1", 980 + 2650, true}, {"83.142.8.1", 2650 + 920, true}, {"213.149.0.1", 2650 + 920, true},
        {"62.173.128.1", 2650 + 800 + 120, true}, {"62.173.160.0", 0},
        {"195.158.249.10", 2650 + 360, true}, {"195.158.248.0", 360},
        // Other shared networks.
        {"217.65.32.1", 820 + 380}, {"217.65.48.0", 380},
        {"84.201.0.1", 820 + 500 + 250}, {"84.201.64.0", 820 + 500},
        {"80.67.0.1", 820 + 500 + 350}, {"80.67.16.0", 820 + 500}, {"80.67.16.1", 820 + 500},
        {"62.84.32.1", 820 + 500 + 1000}, {"62.84.32.0", 0},
        {"86.32.0.1", 800 + 120 + 350}, {"212.119.128.1", 800 + 120 + 350},
        {"213.159.160.1", 360 + 350}, {"212.66.64.1", 480 + 350},
        {"213.138.0.5", 1095 + 830 + 500}, {"213.138.0.0", 0}, {"213.144.192.5", 860 + 500 + 830 + 500},
        // Japan's entry with a host bit reaches the base of a Korea network, which Korea does not hold.
        {"222.230.0.0", 0}, {"222.230.0.1", 1610}, {"222.230.0.2", 1610}, {"222.231.0.0", 1610},
        {"222.231.0.1", 2750, true}, {"222.231.64.1", 1610},
        {"43.0.0.0", 0}, {"43.0.0.1", 1610}, {"43.255.255.255", 1610}, {"44.0.0.0", 0},
        {"192.31.119.255", 1610}, {"192.31.120.0", 0}, {"192.31.120.1", 1610},
        {"98.92.0.0", 0}, {"98.92.0.1", 950}, {"98.123.255.255", 950}, {"98.124.0.0", 0}, {"98.64.0.1", 0},
        {"98.224.0.0", 0}, {"98.227.255.255", 950}, {"98.228.0.0", 0},
        {"196.29.60.0", 0}, {"196.29.60.1", 1650}, {"196.29.91.255", 1650}, {"196.29.92.0", 0}, {"196.29.40.1", 0},
        {"200.255.255.255", 1300}, {"201.0.0.0", 0}, {"201.0.0.1", 1300},
        {"192.72.3.255", 1700}, {"192.72.4.0", 0}, {"192.72.4.1", 1700},
        {"121.128.0.0", 0}, {"121.191.255.255", 2750, true}, {"121.192.0.0", 0},
        // Networks of one block that meet leave the meeting point out.
        {"62.144.0.0", 0}, {"62.144.0.1", 820 + 500}, {"53.0.0.0", 0}, {"53.255.255.255", 820 + 500}, {"54.0.0.0", 0},
        {"83.137.143.255", 380}, {"83.137.144.0", 0}, {"83.137.144.1", 380},
        {"201.127.255.255", 510}, {"201.128.0.0", 0}, {"201.128.0.1", 510}, {"201.160.0.0", 0},
        {"148.224.0.0", 0}, {"148.240.0.0", 0}, {"189.191.255.255", 510}, {"189.192.0.0", 0},
        {"200.25.191.255", 820 + 300}, {"200.25.192.0", 0}, {"200.25.192.1", 820 + 300},
        {"60.51.255.255", 1600}, {"60.52.0.0", 0}, {"60.52.0.1", 1600}, {"60.54.0.0", 0},
        {"130.228.0.0", 0}, {"193.12.0.0", 0}, {"193.11.255.255", 350}, {"193.12.0.1", 350},
        {"91.90.16.0", 0}, {"93.93.144.0", 0}, {"88.206.0.0", 0}, {"86.64.0.0", 0}, {"118.98.0.0", 0},
        {"203.117.255.255", 1570}, {"203.118.0.0", 0}, {"203.118.0.1", 1570},
        {"83.32.0.0", 0}, {"83.31.255.255", 920}, {"83.32.0.1", 1050 + 400},
        {"91.79.255.255", 2650, true}, {"91.80.0.0", 0},
        {"91.190.112.1", 2650, true}, {"91.190.127.255", 2650, true}, {"91.190.128.0", 0},
        {"194.150.124.0", 0}, {"194.150.127.255", 2650, true}, {"194.150.128.0", 0},
        {"77.120.0.0", 0}, {"77.123.255.255", 1500}, {"77.124.0.0", 0},
        {"195.242.200.0", 0}, {"195.242.203.255", 1500}, {"195.242.204.0", 0},
        {"222.124.10.20", 1000},  // a network Indonesia lists twice
        {"57.0.0.0", 0}, {"57.255.255.255", 830 + 500}, {"58.0.0.0", 0},
        // A relay text with a dotted fourth part lies just above a base.
        {"57.0.0.0.5", 830 + 500}, {"41.203.64.1", 3000},
    };
    // clang-format on
    for (const PointsCase& c : cases) {
        // SCOPED_TRACE tags any failure with the address, since every case shares the same two
        // checks.
        SCOPED_TRACE(c.address);
        Fixture f;
        country_checks(f.m, ip(c.address));
        EXPECT_EQ(f.m.message.spam_index, c.points);
        EXPECT_EQ(f.m.message.purge_flag, c.purge);
    }
}

// A table run on its own, as a caller runs one step of country_checks.
struct TableRun {
    Lines lines;
    bool overflow = false;
};

// Runs one table as country_checks would. A ScoreOverflow is caught and recorded, so the lines
// logged before the overflow can still be compared. The walk defaults to range search.
TableRun run(Fixture& f, std::string_view table, const char* address, BlockWalk walk = BlockWalk::kRanges) {
    TableRun r;
    try {
        run_country_table(f.m, table_named(table), ip(address), walk);
    } catch (const ScoreOverflow&) {
        r.overflow = true;
    }
    r.lines = f.log.lines();
    return r;
}

TEST(CountryTablesTest, NonEnglishUsersScoreOnlyTheFirstHitOutsideAlwaysTestedBlocks) {
    // Every case is run with both walks, since both must honour the skip rule the same way.
    for (const BlockWalk walk : {BlockWalk::kRanges, BlockWalk::kEveryNetwork}) {
        {
            // The first hit of the message sets any_network_hit: no bonus, and later blocks skip.
            Fixture f;
            f.m.us_or_aus = 0;
            // Starting with no earlier hit, the Germany hit scores 820 with no 500 bonus for a
            // non-English user, and it sets any_network_hit for later blocks.
            const TableRun r = run(f, "country_check_6", "53.1.2.3", walk);
            EXPECT_EQ(r.lines, (Lines{"Starting country check 6", kElapsed,
                                      "problem network within germany - 820 points", "non-Morocco IP",
                                      "non-romania IP", kElapsed}));
            EXPECT_EQ(f.m.message.spam_index, 820);
            EXPECT_TRUE(f.m.message.any_network_hit);
        }
        {
            Fixture f;
            f.m.us_or_aus = 0;
            // With an earlier hit already recorded, Germany and Ukraine log their miss texts and
            // score nothing, even though the addresses lie in their networks.
            f.m.message.any_network_hit = true;
            EXPECT_EQ(run(f, "country_check_6", "53.1.2.3", walk).lines,
                      (Lines{"Starting country check 6", kElapsed, "non-germany IP", "non-Morocco IP",
                             "non-romania IP", kElapsed}));
            EXPECT_EQ(run(f, "country_check_ukraine", "77.120.0.1", walk).lines.back(), "non-ukraine IP");
            EXPECT_EQ(f.m.message.spam_index, 0);
        }
        {
            // Always-tested blocks are tested all the same; the others are not.
            Fixture f;
            f.m.us_or_aus = 0;
            f.m.message.any_network_hit = true;
            // Korea is always tested, so it scores 2750 and marks for purging despite the earlier
            // hit. always_test_networks is expected to be false again once the table ends.
            EXPECT_EQ(run(f, "country_check_9", "121.128.0.1", walk).lines,
                      (Lines{"Starting country check 9", "non-sudan IP", "non-Nicaragua IP",
                             "problem network within Korea IP - 2750 points + purge", "non-brazil IP",
                             "non-taiwan IP", "non-vietnam IP", "non-pakistan IP"}));
            EXPECT_EQ(f.m.message.spam_index, 2750);
            EXPECT_TRUE(f.m.message.purge_flag);
            EXPECT_FALSE(f.m.message.always_test_networks);
            f.log.clear();
            // Index 1 is the Sudan line, because table 9 writes no elapsed line after its start
            // line; Sudan is not always tested, so it misses.
            EXPECT_EQ(run(f, "country_check_9", "41.202.160.1", walk).lines[1], "non-sudan IP");
            f.log.clear();
            // Index 2 is the first block line, after the start and elapsed lines; the same holds
            // for China's table below.
            EXPECT_EQ(run(f, "country_check_4", "91.76.0.1", walk).lines[2],
                      "problem network within Russia - 2650 points + purge");
            f.log.clear();
            EXPECT_EQ(run(f, "country_check_1", "59.192.0.1", walk).lines[2],
                      "problem network within China IP - 2300 points + purge");
            f.log.clear();
            // Index 5 is Nigeria: start, elapsed, then France, Indonesia, Singapore and Nigeria.
            EXPECT_EQ(run(f, "country_check_10", "41.203.64.1", walk).lines[5],
                      "problem network within nigeria - 3000 points");
            // 2750 + 2650 + 2300 + 3000 = 10700. No bonuses are added for a non-English user, and
            // the Sudan probe added nothing.
            EXPECT_EQ(f.m.message.spam_index, 2750 + 2650 + 2300 + 3000);
        }
        {
            // A network that stands after the first one of its block still scores for a block that
            // is tested from its start (Hungary's last network, Austria's 37th).
            Fixture f;
            f.m.us_or_aus = 0;
            // Here the first hit in the message is the Austria network, so Austria scores 800 and,
            // as a non-English user, gets no 120 bonus.
            EXPECT_EQ(run(f, "country_check_7", "62.182.0.1", walk).lines.back(),
                      "problem network within austria - 800 points");
            EXPECT_EQ(f.m.message.spam_index, 800);
        }
    }
}

TEST(CountryTablesTest, BonusFollowsTheHitOnlyForEnglishUsers) {
    Fixture f;
    // Ecuador's 820 points are followed by its 300 bonus line, and every later block of table 8
    // still logs its miss.
    EXPECT_EQ(run(f, "country_check_8", "157.100.0.1").lines,
              (Lines{"Starting country check 8",
                     kElapsed,
                     "problem network within ecuador - 820 points",
                     "...and us_or_aus=1 - 300 bonus points",
                     "non-kuwait IP",
                     "non-norway IP",
                     "non-latvia IP",
                     "non-Macedonia IP",
                     "non-saudi IP",
                     "non-egypt IP",
                     "non-Guatemala IP",
                     "non-slovakia IP",
                     "non-Mauritius IP",
                     "non-dominican republic IP",
                     "non-Venezuela IP",
                     "non-Panama IP",
                     "non-colombia IP",
                     "non-ghana IP",
                     "non-el salvador IP",
                     "non qatar IP",
                     "non-Turkey IP",
                     "non-hong kong IP"}));
    // 820 points + 300 bonus = 1120.
    EXPECT_EQ(f.m.message.spam_index, 1120);
    Fixture g;
    g.m.us_or_aus = 0;
    // The same kind of hit for a non-English user scores only the block's 860 points, with no
    // bonus.
    run(g, "country_check_2", "62.152.32.1");
    EXPECT_EQ(g.m.message.spam_index, 860);
    Fixture h;
    h.m.us_or_aus = 0;
    // Spain scores 1050 without the 400 bonus that an English user gets at 83.32.0.1.
    EXPECT_EQ(
        run(h, "country_check_9a", "83.32.0.1").lines,
        (Lines{"Starting country check 9a", "non-poland IP", "problem network within Spain - 1050 points"}));
}

// Describes one overflow probe: the score before and after, whether the table stopped early, its
// last lines, and the marks it leaves.
struct OverflowCase {
    const char* table;
    const char* address;
    // Chosen relative to INT_MAX so that the block's addition either just fits or overflows by
    // one.
    int32_t start;     // spam_index before the table
    int32_t end;       // spam_index after it
    bool overflow;     // the table ended early
    Lines last_lines;  // the table's last lines
    bool purge;
    bool network_hit;  // as the table leaves it
};

// An addition that does not fit ends the table right after the line that announced it; whether the
// purge mark stands depends on the block.
TEST(CountryTablesTest, AnOverflowEndsTheTableAfterTheLineThatAnnouncedIt) {
    // Each start sits one below or at the fitting limit. For example, INT_MAX - 2299 + 2300 is
    // INT_MAX + 1, which overflows, while INT_MAX - 2300 + 2300 is exactly INT_MAX. An overflowing
    // table leaves the score unchanged and ends with the hit line, so no closing elapsed line
    // follows. China and the second Russia table keep their purge mark; the first Russia table,
    // Hong Kong and Korea do not. The Germany case shows the points landing at INT_MAX and the 500
    // bonus then overflowing. France goes from INT_MAX - 1329 to INT_MAX - 499, and its 500 bonus
    // then overflows.
    const OverflowCase cases[] = {
        {"country_check_1",
         "59.192.0.1",
         INT_MAX - 2299,
         INT_MAX - 2299,
         true,
         {kElapsed, "problem network within China IP - 2300 points + purge"},
         true,
         true},
        {"country_check_1",
         "59.192.0.1",
         INT_MAX - 2300,
         INT_MAX,
         false,
         {"problem network within China IP - 2300 points + purge", kElapsed},
         true,
         false},
        {"country_check_4",
         "91.76.0.1",
         INT_MAX - 2649,
         INT_MAX - 2649,
         true,
         {kElapsed, "problem network within Russia - 2650 points + purge"},
         false,
         true},
        {"country_check_4a",
         "93.93.136.1",
         INT_MAX - 2649,
         INT_MAX - 2649,
         true,
         {kElapsed, "problem network within Russia - 2650 points + purge"},
         true,
         true},
        {"country_check_8",
         "118.140.0.1",
         INT_MAX - 1949,
         INT_MAX - 1949,
         true,
         {"non-Turkey IP", "problem network within Hong Kong IP - 1950 points + purge"},
         false,
         true},
        {"country_check_9",
         "121.128.0.1",
         INT_MAX - 2749,
         INT_MAX - 2749,
         true,
         {"non-Nicaragua IP", "problem network within Korea IP - 2750 points + purge"},
         false,
         true},
        // The points fit, the bonus does not.
        {"country_check_6",
         "53.1.2.3",
         INT_MAX - 820,
         INT_MAX,
         true,
         {"problem network within germany - 820 points", "...and us_or_aus=1 - 500 bonus points"},
         false,
         true},
        {"country_check_6",
         "53.1.2.3",
         INT_MAX - 819,
         INT_MAX - 819,
         true,
         {kElapsed, "problem network within germany - 820 points"},
         false,
         true},
        {"country_check_7",
         "84.0.0.1",
         INT_MAX - 1134,
         INT_MAX - 1134,
         true,
         {"non-Philippines  IP", "problem network within Hungary - 1135 points"},
         false,
         true},
        {"country_check_denmark_malaysia",
         "87.48.0.1",
         INT_MAX - 359,
         INT_MAX - 359,
         true,
         {"problem network within Denmark - 360 points"},
         false,
         true},
        // Ukraine clears network_hit before it adds its points.
        {"country_check_ukraine",
         "77.120.0.1",
         INT_MAX - 1499,
         INT_MAX - 1499,
         true,
         {"problem network within ukraine - 1500 points"},
         false,
         false},
        {"country_check_ukraine",
         "77.120.0.1",
         INT_MAX - 1500,
         INT_MAX,
         false,
         {"problem network within ukraine - 1500 points"},
         false,
         false},
        {"country_check_10",
         "57.0.0.1",
         INT_MAX - 1329,
         INT_MAX - 499,
         true,
         {"problem network within france - 830 points", "...and us_or_aus=1 - 500 bonus points"},
         false,
         true},
    };
    // Each case runs under both walks, which must agree on the point of stopping and on every
    // mark.
    for (const OverflowCase& c : cases) {
        for (const BlockWalk walk : {BlockWalk::kRanges, BlockWalk::kEveryNetwork}) {
            SCOPED_TRACE(std::string(c.table) + " " + std::to_string(c.start));
            Fixture f;
            f.m.message.spam_index = c.start;
            // run() does not rethrow, so the state after an early stop can be inspected.
            const TableRun r = run(f, c.table, c.address, walk);
            EXPECT_EQ(r.overflow, c.overflow);
            EXPECT_EQ(f.m.message.spam_index, c.end);
            // ASSERT, not EXPECT, because the tail slice below would read before the start of
            // r.lines if the log were shorter.
            ASSERT_GE(r.lines.size(), c.last_lines.size());
            EXPECT_EQ(Lines(r.lines.end() - static_cast<std::ptrdiff_t>(c.last_lines.size()), r.lines.end()),
                      c.last_lines);
            EXPECT_EQ(f.m.message.purge_flag, c.purge);
            // In the cases that fit, network_hit ends false (China's non-overflow case, both
            // Ukraine cases). The overflowing cases other than Ukraine leave it true.
            EXPECT_EQ(f.m.message.network_hit, c.network_hit);
            // always_test_networks must never stay set after a table, whether it ended normally or
            // early.
            EXPECT_FALSE(f.m.message.always_test_networks);
        }
    }
}

// Shows that country_checks does not stop at a table's ScoreOverflow: the remaining fourteen
// tables run and log as usual.
TEST(CountryTablesTest, AfterAnOverflowTheNextTablesStillRun) {
    Fixture f;
    f.m.message.spam_index = INT_MAX - 2299;
    // China overflows in the first table; Russia's base is not held, so the rest only misses.
    country_checks(f.m, ip("59.192.0.1"));
    Lines expected = lines_for_no_block();
    // Removes China's miss line and table 1's closing elapsed line (indices 2 and 3), then puts
    // the hit line in their place, because the overflow cut the table short after it.
    expected.erase(expected.begin() + 2, expected.begin() + 4);
    expected.insert(expected.begin() + 2, "problem network within China IP - 2300 points + purge");
    EXPECT_EQ(f.log.lines(), expected);
    // The 2300 points never landed, so the score is unchanged, while China's purge mark still
    // stands.
    EXPECT_EQ(f.m.message.spam_index, INT_MAX - 2299);
    EXPECT_TRUE(f.m.message.purge_flag);
    EXPECT_FALSE(f.m.message.network_hit);
}

TEST(OtherProblemNetworkTest, HoldsThe24WithoutItsBase) {
    const PointsCase cases[] = {
        {"71.6.213.0", 0}, {"71.6.213.1", 2500}, {"71.6.213.255", 2500}, {"71.6.214.0", 0}};
    for (const PointsCase& c : cases) {
        SCOPED_TRACE(c.address);
        Fixture f;
        check_other_problem_networks(f.m, ip(c.address));
        EXPECT_EQ(f.log.lines(),
                  (Lines{"Starting check for other problem networks",
                         c.points != 0 ? "other problem network - 2500 points" : "non-problem network IP"}));
        EXPECT_EQ(f.m.message.spam_index, c.points);
        EXPECT_FALSE(f.m.message.purge_flag);
    }
}

TEST(OtherProblemNetworkTest, NonEnglishUsersScoreItOncePerMessage) {
    // The same message is scored twice: English users get 2500 each time (5000), while for a
    // non-English user the first hit sets the once-per-message rule and the second call logs a
    // miss.
    for (const int16_t us_or_aus : {0, 1}) {
        Fixture f;
        f.m.us_or_aus = us_or_aus;
        check_other_problem_networks(f.m, ip("71.6.213.10"));
        check_other_problem_networks(f.m, ip("71.6.213.20"));
        EXPECT_EQ(f.m.message.spam_index, us_or_aus == 1 ? 5000 : 2500);
        EXPECT_EQ(f.log.lines().back(),
                  us_or_aus == 1 ? "other problem network - 2500 points" : "non-problem network IP");
    }
}

TEST(OtherProblemNetworkTest, OverflowLeavesTheScoreAndTheHitCleared) {
    Fixture f;
    // INT_MAX - 2500 + 2500 is exactly INT_MAX, so this addition fits.
    f.m.message.spam_index = INT_MAX - 2500;
    check_other_problem_networks(f.m, ip("71.6.213.1"));
    EXPECT_EQ(f.m.message.spam_index, INT_MAX);
    // One more point than the limit: the call throws ScoreOverflow after logging the hit line,
    // leaves the score as it was, and clears network_hit.
    f.m.message.spam_index = INT_MAX - 2499;
    EXPECT_THROW(check_other_problem_networks(f.m, ip("71.6.213.1")), ScoreOverflow);
    EXPECT_EQ(f.m.message.spam_index, INT_MAX - 2499);
    EXPECT_FALSE(f.m.message.network_hit);
    EXPECT_EQ(f.log.lines().back(), "other problem network - 2500 points");
}

// Searching the merged ranges gives what handing every network to the network test gives: the
// same lines, score, marks and flags, for every table, at every boundary of every network, for
// English and other users, with and without an earlier hit in the message.
TEST(CountryTablesTest, RangeSearchHasTheEffectsOfTestingEveryNetwork) {
    // Besides the ends of the address range and one beyond it, each network's base and end is
    // probed at ±1 and ±0.5. The half steps test how the two walks treat values between integers,
    // since addresses are doubles.
    std::vector<double> probes{0, 1, 4294967295.0, 4294967296.0};
    for (const CountryBlock* b : all_blocks())
        for (const NetworkEntry& e : b->entries)
            for (const double edge : {network_base(e), network_end(e)})
                for (const double d : {-1.0, -0.5, 0.0, 0.5, 1.0}) probes.push_back(edge + d);
    struct State {
        int16_t us_or_aus;
        bool any_hit;
    };
    // Covers both language settings, with and without an earlier hit, since the skip rule changes
    // which blocks are tested.
    for (const State s : {State{1, false}, State{0, false}, State{0, true}, State{1, true}}) {
        for (const CountryTable& table : country_tables()) {
            // Logs are compared through the score and flags per block: the lines follow from them,
            // and are compared directly for a sample below.
            for (const double x : probes) {
                // Bare TestMain objects without log capture keep this large sweep cheap; logs are
                // compared only in the sample below.
                test::TestMain a, b;
                for (Main* m : {&a.m, &b.m}) {
                    m->us_or_aus = s.us_or_aus;
                    m->message.any_network_hit = s.any_hit;
                }
                run_country_table(a.m, table, x, BlockWalk::kRanges);
                run_country_table(b.m, table, x, BlockWalk::kEveryNetwork);
                // ASSERT stops at the first disagreement, naming the table and probe, instead of
                // flooding the output across thousands of probes.
                ASSERT_EQ(a.m.message.spam_index, b.m.message.spam_index) << table.name << " " << x;
                ASSERT_EQ(a.m.message.purge_flag, b.m.message.purge_flag) << table.name << " " << x;
                ASSERT_EQ(a.m.message.any_network_hit, b.m.message.any_network_hit) << table.name << " " << x;
                ASSERT_EQ(a.m.message.network_hit, b.m.message.network_hit) << table.name << " " << x;
            }
        }
    }
    // The samples are shared-network addresses from the boundary cases, where two blocks hit and
    // the walks could differ in logging order.
    for (const char* address : {"62.192.32.1", "62.182.16.1", "213.144.192.5", "84.201.0.1", "222.231.0.0"}) {
        for (const int16_t us_or_aus : {0, 1}) {
            Fixture a, b;
            a.m.us_or_aus = b.m.us_or_aus = us_or_aus;
            // run_country_tables runs the whole table list in one call, so the comparison also
            // covers lines across table boundaries.
            run_country_tables(a.m, country_tables(), ip(address), BlockWalk::kRanges);
            run_country_tables(b.m, country_tables(), ip(address), BlockWalk::kEveryNetwork);
            EXPECT_EQ(a.log.lines(), b.log.lines()) << address;
        }
    }
}

}  // namespace
}  // namespace qf
