// The second common phrase table: the rows it must hold where they must stand, the figures the
// whole table is known by, its themes, the date rows, and what it scores on the texts its rows are
// known for.
#include "rules/phrases/common_phrases_2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/program_state.h"
#include "rules/phrases/builtin_tables.h"
#include "support/fakes.h"
#include "support/log_capture.h"
#include "support/table_figures.h"
#include "support/table_scoring.h"

namespace qf {
namespace {

// Every test reads the table through this one span of built-in rows, so the row numbers used below
// are positions in that span.
std::span<const TableRow> table() { return builtin_rows(BuiltinTable::common_phrases_2); }
// Row numbers count from 1, as in the table's own numbering: row(1) is table()[0] and row(1744) is
// the last of the 1744 rows counted in WholeTableHasItsFigures.
const TableRow& row(int n) { return table()[static_cast<size_t>(n - 1)]; }

// Expected wording, points and kind of one fixed row; kind defaults to body, so only the date rows
// need to name RowKind::header.
struct Row {
    std::string phrase;
    int32_t points;
    RowKind kind = RowKind::body;
};

// Month abbreviations in calendar order; fixed_rows joins each one with a year to spell the header
// date rows.
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The rows whose place, phrase and points are fixed, by row number.
std::map<int, Row> fixed_rows() {
    // Keyed by 1-based row number, so the loops below can add or overwrite rows by number.
    std::map<int, Row> rows = {
        {9, {"POWER Gain+", 3000}},
        {14, {"MSN Featured Offers", 100000}},
        {19, {"Sorry, we were not able to deliver postal package you sent", 8000}},
        {30, {"X-Mailer: Barca", -500}},
        {34, {"<rndline trash>", 3000}},
        {61, {"2px; FLOAT: right; COLOR: white", 800}},
        {64, {"video.exe", 850}},
        {96, {".cn/select/login", 200000}},
        {97, {"<SPAN style=\"DISPLAY: none\">", 800}},
        {99, {"<font style=\"DISPLAY : none\">", 1800}},
        {134, {"{nChar[8-12]}", 2200}},
        {146, {"lnternet Explorer", 800}},
        {205, {"\"> - All popular ", 750}},
        {208, {"Content-Type: application/msword;", -3000}},
        {209, {"UPS Ship Notification,", -3000}},
        {254, {"microsoft office 2oo7", 3000}},
        {262, {";&#0032;&#", 3000}},
        {311, {"exit only inc", 4000}},
        {324, {"=?iso-8859-1", 150}},
        {425, {"V6.00.2800.1158", 400}},
        {426, {"V6.00.2800.150\r", 3000}},
        {451, {"JVBERi0xLj", 200}},
        {478, {"months and now my member is", 3000}},
        {494, {"Content-Type: application/pdf", 870}},
        {495, {"Content-Type: application/zip", 450}},
        {496, {"Content-Type: application/octet-stream", 640}},
        {670, {"</textarea><textarea>", 900}},
        {739, {"begin:vcard", -600}},
        {741, {"meeting.ics", -800}},
        {752, {"X-MSMail-Priority: Low", 400}},
        {753, {"X-MSMail-Priority:\t", 200}},
        {754, {".hk/\">", 390}},
        {806, {"Thread-Index: Aca6Q", 2350}},
        {826, {"CALIS and VAGRA", 3000}},
        {838, {"LVCC.PK", 400}},
        {839, {" \xE2\x80\x98LVCC.PK\xE2\x80\x99 ", 1300}},
        {866, {"RND_FROM_DOMAIN", 3000}},
        {928, {"Replace * with .", 800}},
        {929, {"Replace \"*\" with \".\"", 800}},
        {931, {"remove \"+\" from the link", 1000}},
        {1133, {"cosmopolitan traffic light", 3000}},
        {1272, {"fForbidden", 140}},
        {1294, {" youung ", 150}},
        {1413, {"INFORMACI\xC3\x93N", 300}},
        {1417, {"de mexico", 100}},
        {1418, {"de M\xC3\xA9xico", 100}},
        {1568, {"To view your ecard, open attached", 6000}},
        {1570, {"Please re-configure your Microsoft Outlook again.", 6000}},
        {1571, {"Download attached setup file and install. ", 6000}},
        {1612, {" youung ", 90}},
        {1697, {"visibility: hidden;", 320}},
        {1741, {"Make a miracles in bed!", 2700}},
    };
    // Twenty rows in two runs of ten: d = 3 gives row 286 ".com?3" at 350 and row 298 ".com/?3" at
    // 300, so rows 283 to 292 and 295 to 304 are filled.
    for (int d = 0; d <= 9; ++d) {
        rows[283 + d] = {".com?" + std::to_string(d), 350};
        rows[295 + d] = {".com/?" + std::to_string(d), 300};
    }
    // Row 758 takes "X-mpm: 0"; the next line fills rows 759 to 767 with the digits counting down,
    // so d = 9 lands on row 759 and d = 1 on row 767.
    rows[758] = {"X-mpm: 0", 900};
    for (int d = 9; d >= 1; --d) rows[768 - d] = {"X-mpm: " + std::to_string(d), 900};
    // The years run 2038, 2036, 2037, not in order: rows 634 to 645 are 2038, 646 to 657 are 2036
    // and 658 to 669 are 2037, all as header rows.
    int r = 634;
    for (const int year : {2038, 2036, 2037})
        for (const char* month : kMonths)
            rows[r++] = {std::string(month) + " " + std::to_string(year), 1200, RowKind::header};
    // Row 657 is 646 + 11, "Dec 2036", the one date row at 1000;
    // HeaderDatesScoreWhateverTheScoreAndOnlyInTheHeader expects that score for a December 2036
    // date.
    rows[657].points = 1000;
    return rows;
}

// Phrases of known wording and points whose place is the table's own, within a stretch of rows.
struct Placed {
    // A phrase with its points that must appear, marked given, somewhere in the rows first to last
    // inclusive.
    std::string phrase;
    int32_t points;
    int first, last;
};
// Built once on first call and shared by every later call; "safe, effective" is listed twice, at
// 250 and 400, so each pairing must be found on its own.
const std::vector<Placed>& placed_rows() {
    static const std::vector<Placed> rows = {
        {"Mediacomm Communicator", 600, 1, 96},
        {"<rndline", 600, 1, 96},
        {"DISPLAY:none", 350, 105, 106},
        {"DISPLAY : none", 350, 105, 106},
        {"RNDDIGIT13", 750, 107, 207},
        {"\"> - All general ", 750, 206, 206},
        {".com.hk", 400, 211, 275},
        {".   c   n\"><img src", 3500, 211, 275},
        {"Tageskurs", 1000, 276, 306},
        {"Tageskurs:", 3000, 276, 306},
        {"aktientipp", 3000, 276, 306},
        {"ISIN: DE000", 3000, 276, 306},
        {"/redir.html", 230, 307, 468},
        {"XtraSize+", 3000, 480, 633},
        {"spyware", 160, 480, 633},
        {"adware", 160, 480, 633},
        {"concerning a deceased customer and an investment", 3000, 600, 631},
        {".ru> Received:", 3000, 670, 757},
        {".ru> User-Agent:", 3000, 670, 757},
        {".ru> To: <", 3000, 670, 757},
        {"AmMex Gold Mining Corp", 3200, 670, 757},
        {"%RRESOLV", 600, 768, 1132},
        {"%RND_MIX", 600, 768, 1132},
        {"$BASE64_IMAGE$", 450, 768, 1132},
        {"gra $1", 150, 768, 1132},
        {"gra $4", 150, 768, 1132},
        {"lis $1", 120, 768, 1132},
        {"lis $4", 120, 768, 1132},
        {"ium $1", 120, 768, 1132},
        {"ium $4", 120, 768, 1132},
        {"bullfrog self-flagellates", 3000, 1133, 1146},
        {"forbiddenn", 140, 1272, 1346},
        {"Shhocking", 130, 1272, 1346},
        {"shockingg", 130, 1272, 1346},
        {"User-Agent: Pegasus Mail", 300, 1147, 1271},
        {"User-Agent: Mutt", 490, 1147, 1271},
        {"<DIV>Economize 50% <A", 2500, 1147, 1271},
        {"safe, effective", 250, 1, 1744},
        {"safe, effective", 400, 1, 1744},
    };
    return rows;
}

// Scans the stretch in row order and returns true at the first row that matches phrase, points and
// the given source; it does not check that the match is unique.
bool holds(const Placed& p) {
    for (int n = p.first; n <= p.last; ++n)
        if (row(n).phrase == p.phrase && row(n).points == p.points && row(n).source == RowSource::given)
            return true;
    return false;
}

// Checks both directions: the fixed and placed rows are present and marked given, and no other row
// is marked given.
TEST(CommonPhrases2TableTest, FixedRowsStandWhereTheyMustAndOnlyThoseAreMarkedGiven) {
    const std::map<int, Row> fixed = fixed_rows();
    // 118 is 52 listed rows, plus 20 ".com" rows, 10 X-mpm rows and 36 date rows; a duplicate key
    // in fixed_rows would lower this count.
    EXPECT_EQ(fixed.size(), 118u);
    for (const auto& [n, want] : fixed) {
        // Labels any failure in this loop with the row number being checked.
        SCOPED_TRACE("row " + std::to_string(n));
        EXPECT_EQ(row(n).phrase, want.phrase);
        EXPECT_EQ(row(n).points, want.points);
        EXPECT_EQ(row(n).kind, want.kind);
        EXPECT_EQ(row(n).source, RowSource::given);
    }
    // The streamed phrase and points identify which placed entry found no matching row.
    for (const Placed& p : placed_rows()) EXPECT_TRUE(holds(p)) << p.phrase << " / " << p.points;
    // The four drug syllables of each kind, one row per price.
    for (const char* s : {"gra", "lis", "ium"})
        for (int d = 1; d <= 4; ++d) {
            // Spells "gra $1" up to "ium $4", twelve phrases, each of which must occur exactly
            // once in the whole table.
            const std::string phrase = std::string(s) + " $" + std::to_string(d);
            EXPECT_EQ(std::count_if(table().begin(), table().end(),
                                    [&](const TableRow& r) { return r.phrase == phrase; }),
                      1)
                << phrase;
        }
    // Every other row marked given is one of the placed rows.
    for (const TableRow& r : table()) {
        // Rows already checked by number are skipped, as are rows not marked given.
        if (r.source != RowSource::given || fixed.count(r.row)) continue;
        // Here the phrase and points are matched without the placed stretch, so a given row counts
        // as placed wherever it stands.
        const bool placed = std::any_of(placed_rows().begin(), placed_rows().end(), [&](const Placed& p) {
            return p.phrase == r.phrase && p.points == r.points;
        });
        // Any six-character phrase with " $" at positions 3 and 4 is accepted, a looser test than
        // the twelve drug phrases counted above.
        const bool drug = r.phrase.size() == 6 && r.phrase.substr(3, 2) == " $";
        EXPECT_TRUE(placed || drug) << "row " << r.row << " is marked given: " << r.phrase;
    }
}

// Rows whose shape or points are fixed while their wording is the table's own.
TEST(CommonPhrases2TableTest, RowsOfFixedShapeCarryIt) {
    // Rows 97 and 99 are fixed outright; rows 98 to 101 only have to keep the hidden-style shape,
    // and a row starting with "<SPAN" must carry 800, any other 1800.
    for (int n = 98; n <= 101; ++n) {
        const std::string_view p = row(n).phrase;
        EXPECT_TRUE(p.find("style=\"DISPLAY") != std::string_view::npos && p.ends_with("none\">")) << n;
        EXPECT_EQ(row(n).points, p.starts_with("<SPAN") ? 800 : 1800) << n;
    }
    // Rows 208 to 210 together make the theme whose points are all -3000.
    EXPECT_EQ(row(210).points, -3000);
    EXPECT_TRUE(row(210).phrase.starts_with("@"));
    for (const int n : {632, 633}) {
        // These two -9000 rows are the -9000 minimum of the 480 to 633 theme and of the body point
        // spread.
        EXPECT_EQ(row(n).points, -9000);
        EXPECT_TRUE(row(n).phrase.starts_with("@"));
    }
    // With rows 30, 208 to 210, 632, 633, 739, 741, 814 and 920, these make the 11 negative rows
    // counted in WholeTableHasItsFigures.
    EXPECT_EQ(row(740).points, -800);
    EXPECT_EQ(row(814).points, -800);
    EXPECT_EQ(row(920).points, -400);
    EXPECT_TRUE(row(920).phrase.ends_with("/"));
    // A host prefix followed by a digit.
    for (int n = 71; n <= 88; ++n) {
        const std::string_view p = row(n).phrase;
        EXPECT_EQ(row(n).points, 5000) << n;
        EXPECT_TRUE(p.starts_with("http://www") && p[10] >= '0' && p[10] <= '9') << n;
    }
    // A digit from 1 to 9, then 0, "/", a double quote, ">" and the site's address.
    for (int n = 410; n <= 419; ++n) {
        // (n - 409) % 10 gives 1 for row 410 through 9 for row 418, and 10 % 10 = 0 for row 419.
        const char digit = static_cast<char>('0' + (n - 409) % 10);
        EXPECT_TRUE(row(n).phrase.starts_with(std::string(1, digit) + "/\">")) << n;
        EXPECT_EQ(row(n).points, 3000) << n;
    }
    // Collecting the eleven phrases in a set proves that they are all different.
    std::set<std::string_view> members;
    for (int n = 469; n <= 479; ++n) {
        const std::string_view p = row(n).phrase;
        EXPECT_TRUE(p.starts_with("months and now my ") && p.ends_with(" is")) << n;
        EXPECT_EQ(row(n).points, 3000) << n;
        members.insert(p);
    }
    // Row 478, "months and now my member is", is one of the eleven.
    EXPECT_EQ(members.size(), 11u);
    // Rows 532 to 541 all carry 270, the median of the 480 to 633 theme.
    for (int n = 532; n <= 541; ++n) EXPECT_EQ(row(n).points, 270) << n;
    for (int n = 755; n <= 756; ++n) {
        EXPECT_EQ(row(n).points, 390) << n;
        EXPECT_TRUE(row(n).phrase.starts_with(".hk") && row(n).phrase.ends_with("\">")) << n;
    }
    for (int n = 1133; n <= 1146; ++n) EXPECT_EQ(row(n).points, 3000) << n;
    EXPECT_EQ(row(1569).points, 6000);
    // Twenty-nine rows, 1619 to 1647, all at 2200; the set keeps distinct wording only.
    std::set<std::string_view> barely;
    for (int n = 1619; n <= 1647; ++n) {
        EXPECT_EQ(row(n).points, 2200) << n;
        barely.insert(row(n).phrase);
    }
    // 28 distinct among 29 rows means exactly one phrase appears twice, and
    // OnlyTheKnownPhrasesRepeat names it and its points.
    EXPECT_EQ(barely.size(), 28u);  // "barrely legall" twice
    // Only a prefix and a points range are required here; the wording after "User-Agent: " is left
    // to the table.
    for (int n = 1686; n <= 1696; ++n) {
        EXPECT_TRUE(row(n).phrase.starts_with("User-Agent: ")) << n;
        EXPECT_TRUE(row(n).points >= 70 && row(n).points <= 450) << n;
    }
    // Only the date rows are searched in the header; the table has no counted rows.
    for (const TableRow& r : table())
        EXPECT_EQ(r.kind == RowKind::header, r.row >= 634 && r.row <= 669) << "row " << r.row;
}

// Each exact figure below has to change whenever a row's points or wording changes.
TEST(CommonPhrases2TableTest, WholeTableHasItsFigures) {
    // The points figures are of the body rows.
    const test::TableFigures b = test::figures_of(test::rows_of_kind(table(), RowKind::body));
    // 1744 rows in all and 1708 body rows leave 36 header rows, the same count the multiset below
    // checks.
    EXPECT_EQ(test::figures_of(table()).rows, 1744u);
    EXPECT_EQ(b.rows, 1708u);
    // The minimum is rows 632 and 633, the maximum row 96.
    test::expect_point_spread(
        b, {.min = -9000, .max = 200000, .median = 380, .lower_quartile = 186, .upper_quartile = 1200});
    // 3000 is by far the most common value, 290 body rows.
    test::expect_most_frequent(b, {{3000, 290}, {300, 86}, {500, 77}, {200, 74}, {100, 72}, {400, 69}});
    // Of the 25 counted by at_least(5000), the exact counts that follow account for all of them:
    // 18 + 4 + 1 + 1 + 1.
    EXPECT_EQ(b.above(1500), 410u);
    EXPECT_EQ(b.at_least(3000), 322u);
    EXPECT_EQ(b.at_least(5000), 25u);
    EXPECT_EQ(b.at(5000), 18u);
    EXPECT_EQ(b.at(6000), 4u);
    EXPECT_EQ(b.at(8000), 1u);
    EXPECT_EQ(b.at(100000), 1u);
    EXPECT_EQ(b.at(200000), 1u);
    // These 11 are the negative rows listed in RowsOfFixedShapeCarryIt and fixed_rows.
    EXPECT_EQ(b.between(INT32_MIN, -1), 11u);
    // No row carries zero points.
    EXPECT_EQ(b.at(0), 0u);
    EXPECT_EQ(b.between(1, 299), 669u);

    // Unlike the points figures, these shape figures cover every row, the header dates included.
    test::expect_phrase_shape(test::figures_of(table()), {.min_length = 4,
                                                          .max_length = 91,
                                                          .total_length = 31698,
                                                          .begin_with_blank = 91,
                                                          .end_with_blank = 74,
                                                          .blank_at_both_ends = 54,
                                                          .with_double_quote = 27,
                                                          .non_ascii_rows = {839, 1413, 1418}});
    // The header rows carry 1200, one of them 1000.
    std::multiset<int32_t> header;
    // Thirty-six header rows, twelve months for each of three years.
    for (const TableRow& r : table())
        if (r.kind == RowKind::header) header.insert(r.points);
    EXPECT_EQ(header.size(), 36u);
    EXPECT_EQ(header.count(1200), 35u);
    // The single 1000 is row 657, "Dec 2036".
    EXPECT_EQ(header.count(1000), 1u);
}

// A phrase repeated in the table is allowed only as one of these known pairs.
TEST(CommonPhrases2TableTest, OnlyTheKnownPhrasesRepeat) {
    const test::TableFigures f = test::figures_of(table());
    EXPECT_EQ(f.repeats.size(), 16u);
    EXPECT_EQ(f.repeated_rows(), 16u);
    // No two phrases may differ in letter case alone.
    EXPECT_TRUE(f.case_only_groups.empty());
    // Collects both points values of each pair under the phrase text; only four of the sixteen
    // pairs are checked below.
    std::map<std::string, std::multiset<int32_t>> points;
    for (const auto& group : f.repeats) {
        EXPECT_EQ(group.size(), 2u);
        // Both rows of a pair carry the same phrase, so both points values land under a single
        // key.
        for (const int n : group) points[std::string(row(n).phrase)].insert(row(n).points);
    }
    EXPECT_EQ(points["safe, effective"], (std::multiset<int32_t>{250, 400}));
    EXPECT_EQ(points["concerning a deceased customer and an investment"],
              (std::multiset<int32_t>{3000, 3000}));
    // Rows 1294 (150) and 1612 (90) are the pair; KnownTextsScoreTheirRowsAndNoOthers shows that
    // both score on one text.
    EXPECT_EQ(points[" youung "], (std::multiset<int32_t>{90, 150}));
    EXPECT_EQ(points["barrely legall"], (std::multiset<int32_t>{2200, 2200}));
}

// Each theme is a stretch of rows with its point range (both ends reached) and median.
TEST(CommonPhrases2TableTest, EveryThemeKeepsItsPoints) {
    // Each entry is first row, last row, lowest points, highest points and median; the stretches
    // run back to back from 1 to 1744.
    const test::Theme themes[] = {
        {1, 96, -500, 200000, 500},      {97, 106, 250, 1800, 700},      {107, 207, 100, 3000, 500},
        {208, 210, -3000, -3000, -3000}, {211, 275, 40, 3500, 450},      {276, 306, 50, 3000, 350},
        {307, 468, 40, 4000, 600},       {469, 479, 3000, 3000, 3000},   {480, 633, -9000, 3000, 270},
        {634, 669, 1000, 1200, 1200},    {670, 757, -800, 3200, 500},    {758, 767, 900, 900, 900},
        {768, 1132, -800, 3000, 500},    {1133, 1146, 3000, 3000, 3000}, {1147, 1271, 30, 3000, 200},
        {1272, 1346, 90, 650, 140},      {1347, 1427, 50, 2600, 250},    {1428, 1505, 40, 2500, 800},
        {1506, 1571, 50, 6000, 200},     {1572, 1647, 90, 2200, 260},    {1648, 1744, 40, 2900, 180},
    };
    // The themes must cover rows 1 to 1744 with no gap.
    test::expect_themes(table(), 1, 1744, themes);
}

TEST(CommonPhrases2TableTest, DateRowsCountOnlyWhileTheirYearIsToCome) {
    using namespace std::chrono;
    // Noon on the 15th of the given month, well away from the turn of any year.
    auto at = [](int year, unsigned month) {
        return sys_days(std::chrono::year(year) / std::chrono::month(month) / 15) + hours(12);
    };
    struct Case {
        std::string_view phrase;
        int year;
        bool counts;
    };
    // A date row counts only when its year is after the current year: "Jan 2036" seen in 2036 and
    // "Dec 2037" seen in 2037 do not count, and "Jan 2038" stops counting by 2039.
    const Case cases[] = {
        {"Jan 2038", 2026, true},  {"Dec 2036", 2035, true}, {"Jan 2036", 2036, false},
        {"Dec 2037", 2037, false}, {"Jan 2038", 2037, true}, {"Jan 2038", 2039, false},
    };
    // Every case is checked in June of its year, so only the year decides the outcome.
    for (const Case& c : cases)
        EXPECT_EQ(future_date_row_counts(c.phrase, at(c.year, 6)), c.counts) << c.phrase << " in " << c.year;
}

// What the table scores on texts its rows are known for.
class CommonPhrases2ScoringTest : public ::testing::Test {
  protected:
    using Outcome = test::TableOutcome;

    // A message whose body (plain and HTML-free alike) is `body`, with `date` in its header.
    Outcome run(const std::string& body, const std::string& date = "Mon, 1 Jun 2026 10:00:00 +0000",
                int32_t start_index = 0) {
        // Clears the message left by any earlier run in the same test, so each run is scored
        // alone.
        t_.m.message = {};
        // Only the Subject and Date header lines are given, so header rows can match nothing but
        // the date; the default date is in June 2026.
        test::TableMessage in = test::plain_message(body, "Subject: Hello\r\nDate: " + date + "\r\n");
        in.start_index = start_index;
        // Runs the table check against the shared test program state and log capture, and returns
        // the score, flags and log lines.
        return test::run_table_check(t_.m, log_, in, check_common_phrases_2);
    }

    // The shared program state; its clock can be set, as ADateOfTheCurrentYearIsNotAFutureDate
    // does.
    test::TestMain t_;
    // Collects the log lines each run writes, so tests can compare them.
    test::LogCapture log_;
};

// Each case lists the exact log, so a row matching where it should not adds an unexpected line.
TEST_F(CommonPhrases2ScoringTest, KnownTextsScoreTheirRowsAndNoOthers) {
    struct Case {
        std::string body;
        int32_t points;
        std::vector<std::string> log;
    };
    // The cases show that matching ignores case ("v6.00..." and "'lvcc.pk'" score), that
    // "X-MSMail-Priority: High" has neither a tab nor "Low", and that "de mexico" and "de México"
    // each match only their own row.
    const Case cases[] = {
        {"see v6.00.2800.1158 here", 400, {"Found: V6.00.2800.1158 / 400"}},
        {"X-MSMail-Priority:\tHigh", 200, {"Found: X-MSMail-Priority:\t / 200"}},
        {"X-MSMail-Priority: High", 0, {}},
        {"UPS Ship Notification, sent", -3000, {"Found: UPS Ship Notification, / -3000"}},
        {"a youung one", 240, {"Found:  youung  / 150", "Found:  youung  / 90"}},
        {"he said 'lvcc.pk' today", 400, {"Found: LVCC.PK / 400"}},
        {"de mexico", 100, {"Found: de mexico / 100"}},
        {"de M\xC3\xA9xico", 100, {"Found: de M\xC3\xA9xico / 100"}},
        {"cosmopolitan traffic light",
         3000,
         {"Found: cosmopolitan traffic light / 3000", "Single item over 1500 - qualified for purging"}},
    };
    // Each case runs on a fresh message, and the trace names the body that failed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const Outcome o = run(c.body);
        EXPECT_EQ(o.spam_index, c.points);
        EXPECT_EQ(o.log, c.log);
    }
    // The curly quotes and the blanks around them: both rows.
    const Outcome curly = run("buy \xE2\x80\x98lvcc.pk\xE2\x80\x99 now");
    // 400 for row 838 plus 1300 for row 839, whose phrase carries a blank on each side of the
    // curly quotes.
    EXPECT_EQ(curly.spam_index, 1700);
    EXPECT_TRUE(curly.logged("Found: LVCC.PK / 400"));
    EXPECT_TRUE(curly.logged("Found:  \xE2\x80\x98LVCC.PK\xE2\x80\x99  / 1300"));
}

// Row 426 ends with a CR, so it can only match where a raw line ends right after "150".
TEST_F(CommonPhrases2ScoringTest, AVersionScoresAtTheEndOfARawLineOnly) {
    // The raw part of the searched text keeps the message's CR LF; the log writes the CR as a blank.
    const Outcome end = run("X-Mailer: OE v6.00.2800.150\r\nnext line");
    // The CR is written as a blank, hence two blanks before the slash.
    EXPECT_TRUE(end.logged("Found: V6.00.2800.150  / 3000"));
    EXPECT_EQ(end.spam_index, 3000);
    // Here "150" is followed by "8", so only the 400 row matches, and the single log line shows
    // row 426 does not.
    const Outcome longer = run("X-Mailer: OE v6.00.2800.1158\r\n");
    EXPECT_EQ(longer.log, std::vector<std::string>{"Found: V6.00.2800.1158 / 400"});
    // No CR follows "150", and "1158" is absent, so nothing scores.
    EXPECT_EQ(run("X-Mailer: OE v6.00.2800.150 (build)").spam_index, 0);
}

TEST_F(CommonPhrases2ScoringTest, HeaderDatesScoreWhateverTheScoreAndOnlyInTheHeader) {
    // The date's year decides which row matches; "Jan 2038" scores 1200 and is logged as found in
    // the header.
    const Outcome jan = run("hello", "Sat, 2 Jan 2038 10:00:00 +0000");
    EXPECT_EQ(jan.spam_index, 1200);
    EXPECT_EQ(jan.log, std::vector<std::string>{"Found in header: Jan 2038 / 1200"});
    // "Dec 2036" is row 657, the one date row at 1000.
    EXPECT_EQ(run("hello", "Wed, 3 Dec 2036 10:00:00 +0000").spam_index, 1000);
    // No rows exist for 2035 or 2039, so these dates score nothing.
    EXPECT_EQ(run("hello", "Mon, 1 Jan 2035 10:00:00 +0000").spam_index, 0);
    EXPECT_EQ(run("hello", "Mon, 3 Jan 2039 10:00:00 +0000").spam_index, 0);
    // Header rows are not searched in the body, so a date written there scores nothing.
    EXPECT_EQ(run("meet me in Jan 2038").spam_index, 0);

    // Row 96 lifts the score past the stop level: later body rows add nothing, the dates still do.
    const Outcome stop = run(".cn/select/login cosmopolitan traffic light", "Sat, 2 Jan 2038 10:00:00 +0000");
    // 200000 from row 96 plus 1200 from the date; the later body phrase "cosmopolitan traffic
    // light" adds nothing and is not logged.
    EXPECT_EQ(stop.spam_index, 201200);
    EXPECT_TRUE(stop.purge);
    EXPECT_TRUE(stop.stopped);
    // The purge line follows the 200000 row, and the header date is still logged after the stop.
    EXPECT_EQ(stop.log, (std::vector<std::string>{"Found: .cn/select/login / 200000",
                                                  "Single item over 1500 - qualified for purging",
                                                  "Found in header: Jan 2038 / 1200"}));
}

TEST_F(CommonPhrases2ScoringTest, ADateOfTheCurrentYearIsNotAFutureDate) {
    using namespace std::chrono;
    // Setting the clock to mid-June 2036 makes 2036 the current year, overriding any earlier time.
    t_.clock.set_now(sys_days(year(2036) / 6 / 15) + hours(12));
    // "Jun 2036" has a row, but its year is not after the current year, so it scores nothing.
    EXPECT_EQ(run("hello", "Sun, 15 Jun 2036 10:00:00 +0000").spam_index, 0);
    // "Jun 2037" lies in a later year, so its 1200 row counts.
    EXPECT_EQ(run("hello", "Tue, 15 Jun 2037 10:00:00 +0000").spam_index, 1200);
}

}  // namespace
}  // namespace qf
