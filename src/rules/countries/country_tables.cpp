/*
 * Defines the fixed country tables as compile-time data and exposes them through four entry
 * points. Each block is built by `block`, which ties a constant network list to its merged ranges,
 * and is then adjusted by small wrappers that each change only their own fields, so they nest in
 * any order. The tables are listed in the order they run, numbering blocks 1 to 72. country_checks
 * hands them all to run_country_tables, which keeps a score overflow inside the table it arose in.
 * The extra problem network lives in a separate one-block table that runs on its own, without that
 * isolation.
 */
#include "rules/countries/country_tables.h"

namespace qf {

namespace {

#include "rules/countries/tables/check_1.inc"
#include "rules/countries/tables/check_10.inc"
#include "rules/countries/tables/check_2.inc"
#include "rules/countries/tables/check_3.inc"
#include "rules/countries/tables/check_4.inc"
#include "rules/countries/tables/check_4a.inc"
#include "rules/countries/tables/check_5.inc"
#include "rules/countries/tables/check_6.inc"
#include "rules/countries/tables/check_7.inc"
#include "rules/countries/tables/check_8.inc"
#include "rules/countries/tables/check_9.inc"
#include "rules/countries/tables/check_9a.inc"
#include "rules/countries/tables/check_9b.inc"
#include "rules/countries/tables/check_denmark_malaysia.inc"
#include "rules/countries/tables/check_ukraine.inc"

// A block of a constant list of networks. Texts are stored whole, as they are logged: their case
// and spacing differ from block to block.
template <const auto& Entries>
constexpr CountryBlock block(int number, int32_t points, int declared_entries, std::string_view hit_text,
                             std::string_view miss_text) {
    // Every field not set here keeps its default: no bonus, no purge mark, not always tested, and
    // network_hit not cleared early; only the wrappers below change those.
    CountryBlock b;
    b.number = number;
    b.hit_text = hit_text;
    b.miss_text = miss_text;
    b.points = points;
    b.declared_entries = declared_entries;
    // Entries is a reference template parameter, so it names a constant with static storage, and
    // this span stays valid for the whole run.
    b.entries = std::span<const NetworkEntry>(Entries);
    // ranges_of<Entries> is built once per list at compile time; it never holds more ranges than
    // the list has entries, because overlapping networks fold into one range.
    b.ranges = ranges_of<Entries>.view();
    return b;
}

// Takes the block by value and returns the changed copy, as the three wrappers below do, so they
// can nest around block<...> in any order. The bonus is added only after a hit and only while
// us_or_aus is 1.
constexpr CountryBlock with_bonus(CountryBlock b, int32_t bonus, std::string_view bonus_text) {
    b.bonus = bonus;
    b.bonus_text = bonus_text;
    return b;
}

// With kBeforePoints, run_block sets purge_flag before add_points, so the mark stands even when
// the points overflow; with kAfterPoints it is set only once add_points returns.
constexpr CountryBlock purging(CountryBlock b, PurgeMark when) {
    b.purge = when;
    return b;
}

// An always-tested block lifts the skip rule while it runs, so it is still tested after an earlier
// hit even when us_or_aus is not 1.
constexpr CountryBlock always_tested(CountryBlock b) {
    b.always_tested = true;
    return b;
}

// network_hit is cleared right after the hit text, so it is already false while the points are
// added; run_block clears it after every block either way.
constexpr CountryBlock clearing_hit_first(CountryBlock b) {
    b.clears_hit_first = true;
    return b;
}

// China, block 1, gives a worked case of the skip rule. With us_or_aus 2, a hit here sets
// any_network_hit, and the tables clear only network_hit. So every later block that is not always
// tested, starting with Luxembourg (block 2), skips its test and writes its miss text.
constexpr CountryBlock kCheck1[] = {
    always_tested(purging(block<kChina>(1, 2300, 663, "problem network within China IP - 2300 points + purge",
                                        "non-chinese IP"),
                          PurgeMark::kBeforePoints)),
};

// Italy, block 5, with us_or_aus 1 and a hit, logs its hit text and adds 860, then logs the bonus
// line and adds 500: two separate additions, 1360 in all.
constexpr CountryBlock kCheck2[] = {
    block<kLuxembourg>(2, 480, 31, "problem network within Luxembourg - 480 points", "non-Luxembourg IP"),
    block<kIsrael>(3, 820, 96, "problem network within Israel - 820 points", "non-Israel IP"),
    block<kPortugal>(4, 900, 78, "problem network within Portugal - 900 points", "non-Portugal IP"),
    with_bonus(block<kItaly>(5, 860, 602, "problem network within Italy - 860 points", "non-italy IP"), 500,
               "...and us_or_aus=1 - 500 bonus points"),
    block<kUae>(6, 980, 15, "problem network within UAE - 980 points", "non-UAE IP"),
    block<kFrenchPolynesia>(7, 650, 3, "problem network within French Polynesia - 650 points",
                            "non-French Polynesia IP"),
    block<kBolivia>(8, 850, 14, "problem network within bolivia - 850 points", "non-bolivia IP"),
    block<kSerbia>(9, 850, 46, "problem network within serbia - 850 points", "non-serbia IP"),
};

// India, block 13, is the only always-tested block here; the other six are skipped once any
// network has hit while us_or_aus is not 1.
constexpr CountryBlock kCheck3[] = {
    block<kCzech>(10, 1060, 264, "problem network within czech - 1060 points", "non-czech IP"),
    block<kArgentina>(11, 930, 181, "problem network within argentina - 930 points", "non-argentina IP"),
    block<kPeru>(12, 1320, 33, "problem network within Peru - 1320 points", "non-Peru IP"),
    always_tested(block<kIndia>(13, 2900, 284, "problem network within India - 2900 points", "non-India IP")),
    block<kBulgaria>(14, 2250, 183, "problem network within bulgaria - 2250 points", "non-bulgaria IP"),
    block<kSouthAfrica>(15, 800, 152, "problem network within south africa - 800 points",
                        "non-south africa IP"),
    block<kThailand>(16, 1200, 132, "problem network within thailand - 1200 points", "non-thailand IP"),
};

// Russia is split over two one-block tables, each with its own start and elapsed lines. Part 1
// sets the purge mark after its 2650 points, and part 2 sets it before them. A hit in part 1 sets
// any_network_hit, but part 2 is always tested, so it is still tested.
constexpr CountryBlock kCheck4[] = {
    always_tested(
        purging(block<kRussia1>(17, 2650, 1204, "problem network within Russia - 2650 points + purge",
                                "non-Russia IP (part 1)"),
                PurgeMark::kAfterPoints)),
};

// Because this purge mark comes before the points, an overflow of the 2650 points still leaves
// purge_flag set here, unlike in part 1.
constexpr CountryBlock kCheck4a[] = {
    always_tested(
        purging(block<kRussia2>(18, 2650, 421, "problem network within Russia - 2650 points + purge",
                                "non-Russia IP (part 2)"),
                PurgeMark::kBeforePoints)),
};

// Plain blocks with no bonus, purge mark or early clear: their outcome depends only on their own
// ranges and the skip rule.
constexpr CountryBlock kCheck5[] = {
    block<kJapan>(19, 1610, 890, "problem network within Japan - 1610 points", "non-Japan IP"),
    block<kBahrain>(20, 1140, 13, "problem network within bahrain - 1140 points", "non-bahrain IP"),
    block<kMoldova>(21, 1000, 15, "problem network within Moldova - 1000 points", "non-Moldova IP"),
    block<kYemen>(22, 2200, 3, "problem network within yemen - 2200 points", "non-yemen IP"),
    block<kGreece>(23, 650, 67, "problem network within greece - 650 points", "non-greece IP"),
};

// Germany, block 24, carries a 500 bonus; with us_or_aus other than 1, a hit adds 820 only and the
// bonus line is not written.
constexpr CountryBlock kCheck6[] = {
    with_bonus(
        block<kGermany>(24, 820, 1100, "problem network within germany - 820 points", "non-germany IP"), 500,
        "...and us_or_aus=1 - 500 bonus points"),
    block<kMorocco>(25, 1150, 9, "problem network within Morocco - 1150 points", "non-Morocco IP"),
    block<kRomania>(26, 1250, 169, "problem network within romania - 1250 points", "non-romania IP"),
};

// This table writes an elapsed line at its start but none at its end (see kTables). Hungary and
// Austria carry bonuses of 100 and 120.
constexpr CountryBlock kCheck7[] = {
    block<kNetherlands>(27, 380, 559, "problem network within netherlands - 380 points",
                        "non-netherlands IP"),
    block<kLesotho>(28, 780, 2, "problem network within lesotho - 780 points", "non-lesotho IP"),
    block<kUruguay>(29, 1080, 13, "problem network within Uruguay - 1080 points", "non-Uruguay IP"),
    // Both Philippines texts hold two blanks after the country word.
    block<kPhilippines>(30, 1500, 133, "problem network within Philippines  - 1500 points",
                        "non-Philippines  IP"),
    with_bonus(
        block<kHungary>(31, 1135, 145, "problem network within Hungary - 1135 points", "non-Hungary IP"), 100,
        "...and us_or_aus=1 - 100 bonus points"),
    block<kChile>(32, 1075, 98, "problem network within Chile - 1075 points", "non-Chile IP"),
    block<kLithuania>(33, 950, 70, "problem network within Lithuania - 950 points", "non-Lithuania IP"),
    block<kMexico>(34, 510, 52, "problem network within mexico - 510 points", "non-mexico IP"),
    with_bonus(block<kAustria>(35, 800, 218, "problem network within austria - 800 points", "non-austria IP"),
               120, "...and us_or_aus=1 - 120 bonus points"),
};

// Hong Kong, block 54, sets the purge mark after its points. Unlike the other purging blocks it is
// not always tested, so an earlier hit with us_or_aus other than 1 passes over it.
constexpr CountryBlock kCheck8[] = {
    with_bonus(block<kEcuador>(36, 820, 27, "problem network within ecuador - 820 points", "non-ecuador IP"),
               300, "...and us_or_aus=1 - 300 bonus points"),
    block<kKuwait>(37, 2050, 22, "problem network within kuwait - 2050 points", "non-kuwait IP"),
    block<kNorway>(38, 250, 190, "problem network within norway - 250 points", "non-norway IP"),
    block<kLatvia>(39, 500, 62, "problem network within latvia - 500 points", "non-latvia IP"),
    with_bonus(
        block<kMacedonia>(40, 1000, 18, "problem network within Macedonia - 1000 points", "non-Macedonia IP"),
        400, "...and us_or_aus=1 - 400 bonus points"),
    block<kSaudiArabia>(41, 800, 62, "problem network within saudi arabia - 800 points", "non-saudi IP"),
    block<kEgypt>(42, 1100, 47, "problem network within egypt - 1100 points", "non-egypt IP"),
    block<kGuatemala>(43, 1500, 13, "problem network within Guatemala - 1500 points", "non-Guatemala IP"),
    block<kSlovakia>(44, 1450, 67, "problem network within slovakia - 1450 points", "non-slovakia IP"),
    // These three hit texts have no blank before the hyphen.
    block<kMauritius>(45, 1900, 12, "problem network within Mauritius- 1900 points", "non-Mauritius IP"),
    block<kDominicanRepublic>(46, 850, 19, "problem network within dominican republic- 850 points",
                              "non-dominican republic IP"),
    block<kVenezuela>(47, 650, 52, "problem network within Venezuela- 650 points", "non-Venezuela IP"),
    block<kPanama>(48, 1100, 16, "problem network within Panama - 1100 points", "non-Panama IP"),
    block<kColombia>(49, 900, 119, "problem network within colombia - 900 points", "non-colombia IP"),
    block<kGhana>(50, 900, 11, "problem network within ghana - 900 points", "non-ghana IP"),
    block<kElSalvador>(51, 750, 9, "problem network within el salvador - 750 points", "non-el salvador IP"),
    block<kQatar>(52, 950, 2, "problem network within qatar - 950 points", "non qatar IP"),
    block<kTurkey>(53, 1095, 152, "problem network within Turkey - 1095 points", "non-Turkey IP"),
    purging(block<kHongKong>(54, 1950, 315, "problem network within Hong Kong IP - 1950 points + purge",
                             "non-hong kong IP"),
            PurgeMark::kAfterPoints),
};

// A table without a start text or elapsed lines: running it writes only its blocks' hit or miss
// lines.
constexpr CountryBlock kCheckDenmarkMalaysia[] = {
    block<kDenmark>(55, 360, 148, "problem network within Denmark - 360 points", "non-Denmark IP"),
    block<kMalaysia>(56, 1600, 100, "problem network within malaysia - 1600 points", "non-malaysia IP"),
};

// Ukraine, block 57, is the only numbered block that clears network_hit before its points are
// added; it has no purge mark and no bonus.
constexpr CountryBlock kCheckUkraine[] = {
    clearing_hit_first(
        block<kUkraine>(57, 1500, 523, "problem network within ukraine - 1500 points", "non-ukraine IP")),
};

// Korea, block 60, sits mid-table and is always tested. It can still hit after Sudan or Nicaragua
// have hit with us_or_aus other than 1, while Brazil through Pakistan after it are then skipped.
constexpr CountryBlock kCheck9[] = {
    block<kSudan>(58, 1650, 7, "problem network within sudan - 1650 points", "non-sudan IP"),
    block<kNicaragua>(59, 650, 3, "problem network within Nicaragua IP - 650 points", "non-Nicaragua IP"),
    always_tested(
        purging(block<kKorea>(60, 2750, 348, "problem network within Korea IP - 2750 points + purge",
                              "non-korean IP"),
                PurgeMark::kAfterPoints)),
    block<kBrazil>(61, 1300, 73, "problem network within Brazil - 1300 points", "non-brazil IP"),
    block<kTaiwan>(62, 1700, 232, "problem network within Taiwan - 1700 points", "non-taiwan IP"),
    block<kVietnam>(63, 1000, 55, "problem network within vietnam - 1000 points", "non-vietnam IP"),
    block<kPakistan>(64, 1500, 79, "problem network within pakistan - 1500 points", "non-pakistan IP"),
};

// Spain's 400 bonus follows its 1050 points only while us_or_aus is 1.
constexpr CountryBlock kCheck9a[] = {
    block<kPoland>(65, 920, 550, "problem network within Poland - 920 points", "non-poland IP"),
    with_bonus(block<kSpain>(66, 1050, 375, "problem network within Spain - 1050 points", "non-spain IP"),
               400, "...and us_or_aus=1 - 400 bonus points"),
};

// Kazakhstan's texts are stored in upper case, and are logged that way.
constexpr CountryBlock kCheck9b[] = {
    block<kSweden>(67, 350, 451, "problem network within Sweden - 350 points", "non-Sweden IP"),
    block<kKazakhstan>(68, 1000, 52, "problem network within KAZAKHSTAN - 1000 points", "non-KAZAKHSTAN IP"),
};

// The last table. Nigeria, block 72, is always tested and carries the largest points of any
// numbered block, 3000.
constexpr CountryBlock kCheck10[] = {
    with_bonus(block<kFrance>(69, 830, 512, "problem network within france - 830 points", "non-france IP"),
               500, "...and us_or_aus=1 - 500 bonus points"),
    block<kIndonesia>(70, 1000, 260, "problem network within indonesia - 1000 points", "non-indonesia IP"),
    block<kSingapore>(71, 1570, 168, "problem network within singapore - 1570 points", "non-singapore IP"),
    always_tested(
        block<kNigeria>(72, 3000, 46, "problem network within nigeria - 3000 points", "non-nigeria IP")),
};

// Which tables write a start line and elapsed-time lines differs from table to table.
constexpr CountryTable kTables[] = {
    {"country_check_1", "Starting country check", true, true, kCheck1},
    {"country_check_2", "Starting country check 2", true, true, kCheck2},
    {"country_check_3", "Starting country check 3", true, true, kCheck3},
    {"country_check_4", "Starting country check 4 (russia part 1)", true, true, kCheck4},
    {"country_check_4a", "Starting country check 4a (russia part 2)", true, true, kCheck4a},
    {"country_check_5", "Starting country check 5", true, true, kCheck5},
    {"country_check_6", "Starting country check 6", true, true, kCheck6},
    {"country_check_7", "Starting country check 7", true, false, kCheck7},
    {"country_check_8", "Starting country check 8", true, false, kCheck8},
    {"country_check_denmark_malaysia", "", false, false, kCheckDenmarkMalaysia},
    {"country_check_ukraine", "", false, false, kCheckUkraine},
    {"country_check_9", "Starting country check 9", false, false, kCheck9},
    {"country_check_9a", "Starting country check 9a", false, false, kCheck9a},
    {"country_check_9b", "Starting country check 9b", false, false, kCheck9b},
    {"country_check_10", "Starting country check 10", true, true, kCheck10},
};

// The extra problem network: one block, cleared of its hit before the points are added.
constexpr NetworkEntry kOtherProblemNetwork[] = {{71, 6, 213, 0, 24}};

constexpr CountryBlock kOtherBlocks[] = {
    clearing_hit_first(block<kOtherProblemNetwork>(0, 2500, 1, "other problem network - 2500 points",
                                                   "non-problem network IP")),
};

// Writes its start line but no elapsed-time lines.
constexpr CountryTable kOtherTable{"check_other_problem_networks",
                                   "Starting check for other problem networks", false, false, kOtherBlocks};

}  // namespace

// The span refers to the constant array itself, so it stays valid for the whole run; its index
// order is the order in which the tables run.
std::span<const CountryTable> country_tables() { return kTables; }

// Uses the merged-range walk by default. A ScoreOverflow in one table is caught by
// run_country_tables and the remaining tables still run, so this call does not throw it.
void country_checks(Main& m, double address) { run_country_tables(m, kTables, address); }

const CountryTable& other_problem_network_table() { return kOtherTable; }

// Runs the table directly, not through run_country_tables, so a ScoreOverflow reaches the caller
// instead of being caught.
void check_other_problem_networks(Main& m, double address) { run_country_table(m, kOtherTable, address); }

}  // namespace qf
