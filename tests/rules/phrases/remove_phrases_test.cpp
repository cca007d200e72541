// The remove-phrase table: the rows it must hold where they must stand, the figures the whole table
// is known by, its themes, and what it scores on the messages its rows are known for.
#include "rules/phrases/remove_phrases.h"

#include <gtest/gtest.h>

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

// Row n sits at index n − 1, which the row check's numbering (1, 2, 3… with no gaps) guarantees.
// The tests below index table() that way.
std::span<const TableRow> table() { return builtin_rows(BuiltinTable::remove_phrases); }

// The phrase and points a fixed row must carry.
struct Row {
    std::string phrase;
    int32_t points;
};

// The rows whose place, phrase and points are fixed, by row number.
std::map<int, Row> fixed_rows() {
    std::map<int, Row> rows;
    // put numbers rows one after another, starting at 1. The order of the put calls below is
    // therefore the order the rows must stand in the table.
    int next = 1;
    auto put = [&](const std::string& phrase, int32_t points) { rows[next++] = {phrase, points}; };
    // Each family below takes all six endings; for example, "opt-out" with ".gif" becomes row
    // "opt-out.gif" at 1500.
    const char* const endings[] = {".htm", ".php", ".cgi", ".asp", ".gif", ".jpg"};

    // Row 1, then rows 2–11. The next list fills rows 12–32, abort and subscription fill 33–37,
    // the optout family 38–55, "out" 56–61, removeme 62–68, remove_me and remove-me 69–80, and
    // "remove@" row 81. Row 81 ends the first theme.
    put("legal info:", 200);
    for (const char* p :
         {"unsubscribe.htm", "unsubscribe.php", "/del.php", "/unsub.php", "unsubscribe.cgi",
          "unsubscribe.asp", "unsubscribe.jsp", "unsubscribe.gif", "unsubscribe.jpg", "nothanks.php"})
        put(p, 1500);
    for (const Row& r : std::vector<Row>{{"REMOVE in the subject", 1200},
                                         {"receipt of our e-mails", 800},
                                         {"sign.asp", 250},
                                         {"sign.jsp", 250},
                                         {"getmoff.psp", 900},
                                         {"getmoff.asp", 900},
                                         {"/u.psp", 500},
                                         {"/del.asp", 600},
                                         {"gone.asp", 900},
                                         {"control.php", 400},
                                         {"preference/control.php", 1000},
                                         {"rem0ve", 1000},
                                         {"remove_", 400},
                                         {"remove.htm", 1500},
                                         {"remove.php", 1500},
                                         {"remove.jsp", 1500},
                                         {"rem.php", 900},
                                         {"remove.cgi", 1500},
                                         {"remove.asp", 1500},
                                         {"remove.gif", 1500},
                                         {".com/rem", 280}})
        put(r.phrase, r.points);
    for (const char* p : {"abort.htm", "abort.php", "abort.cgi", "abort.asp", "subscription.asp"})
        put(p, 500);
    for (const char* w : {"optout", "opt_out", "opt-out"})
        for (const char* e : endings) put(std::string(w) + e, 1500);
    for (const char* e : endings) put(std::string("out") + e, 520);
    for (const Row& r : std::vector<Row>{{"removeme.htm", 1500},
                                         {"removeme.php", 1500},
                                         {"getout.php", 900},
                                         {"removeme.cgi", 1500},
                                         {"removeme.asp", 1500},
                                         {"removeme.gif", 1500},
                                         {"removeme.jpg", 1500}})
        put(r.phrase, r.points);
    for (const char* w : {"remove_me", "remove-me"})
        for (const char* e : endings) put(std::string(w) + e, 1500);
    put("remove@", 500);
    // These 37 rows fill 82–118, the second theme.
    for (const Row& r : std::vector<Row>{{"remove ", 75},
                                         {"remove:", 150},
                                         {"rmv:", 100},
                                         {"rmv: ", 300},
                                         {"removed", 75},
                                         {"removed from", 150},
                                         {"remove from", 150},
                                         {"be removed from", 120},
                                         {"to be removed", 340},
                                         {"to be deleted", 350},
                                         {"to remove your ", 250},
                                         {"be removed", 220},
                                         {"to discontinue", 180},
                                         {"discontinue", 120},
                                         {"removal information", 400},
                                         {"subject=", 200},
                                         {"subject=remov", 650},
                                         {"subject=unsub", 650},
                                         {"notification", 70},
                                         {"see our address", 350},
                                         {"deletion.asp", 1250},
                                         {"/r.php", 450},
                                         {"visiting this web", 280},
                                         {"plz no more", 400},
                                         {"/retract", 950},
                                         {"/uns.php", 900},
                                         {"/uns.php?", 400},
                                         {"/remov", 450},
                                         {">remov", 450},
                                         {"remove<", 450},
                                         {"removed<", 450},
                                         {"removal<", 450},
                                         {"get future", 100},
                                         {"you do not wish", 100},
                                         {"your preference", 100},
                                         {"we are pleased", 200},
                                         {"this promotion", 300}})
        put(r.phrase, r.points);
    // A list that is one entry too long or too short would shift every later row number, and this
    // check catches it.
    EXPECT_EQ(next, 119);

    // Rows that stand alone, further into the table. Row 119 and the gaps between these rows are
    // not fixed.
    const std::map<int, Row> further = {
        {120, {"CopyAndPasteTheLinkIntoYourBrowser", 2700}},
        {155, {"'remove'", 625}},
        {156, {"\"remove\"", 625}},
        {187, {"remove in the subject", 1200}},
        {198, {"no more mail", 400}},
        {199, {"no more mail", 400}},
        {200, {"no more mail", 400}},
        {203, {"No more", 35}},
        {253, {"unsubscribe", 1150}},
        {255, {"To unsubscribe go to", 3000}},
        {259, {"list-unsubscribe:", 750}},
        {296, {"If you no longer wish to receive these emails", 1900}},
        {382, {"Stock Symbol:", 470}},
        {401, {"Penny Stocks Alert Advisory", 2500}},
        {453, {" viag", 360}},
        {455, {"agra ", 360}},
        {466, {"received this in error", 400}},
        {546, {"unsolicited email", 600}},
        {572, {"impot\xC3\xAAncia", 900}},
        {573, {"impotencia", 900}},
        {602, {".com.ar", 250}},
        {605, {".com.ar with mosap", 1200}},
        {617, {"6.00.2800.150 ", 1500}},
        {629, {"X-Mailer: Microsoft Outlook Express 4.", 850}},
        {647, {"(3.2.3 08feb96 MediaMail)", 2600}},
        {678, {"$0 money down", 2500}},
        {689, {"0em software", 3100}},
        {690, {"R0lGODdh1gHGAY", 2000}},
        {786, {"not a spam", 900}},
        {853, {"one time mailing", 400}},
        {897, {"To discontinue future messages", 2500}},
        {919, {"src = \"cid:", 340}},
        {920, {"src=\"cid:", 340}},
        {933, {"cid:000101c", 1600}},
        {969, {"Act of 1933", 400}},
        {992, {"RANDOM_WORD_NAME", 1200}},
        {1027, {"/gal/ms/", 2600}},
        {1100, {"revolutionary new pill", 600}},
        {1101, {"revolutionary new pi11", 3600}},
        {1222, {"SEXUALLY-EXPLICIT:", 2000}},
        {1261, {" vigramax ", 3000}},
        {1262, {"\"vigramax\"", 3000}},
        {1337, {"degree", 25}},
    };
    rows.insert(further.begin(), further.end());
    // Rows 923–931: "src=\"cid:1." through "src=\"cid:9.", each at 750. They sit between rows 920
    // and 933 in the theme that runs from 919 to 933.
    for (int d = 1; d <= 9; ++d) rows[922 + d] = {"src=\"cid:" + std::to_string(d) + ".", 750};
    // Rows 262–267, each at 300, forming the one-point theme 262–267.
    int r = 262;
    for (const char* from : {"59", "83", "220", "221", "222", "201"})
        rows[r++] = {std::string("received: from ") + from, 300};
    return rows;
}

// The check runs both ways: every fixed row is a body row marked given, and every row marked given
// is a fixed one. So the given rows are exactly the fixed ones.
TEST(RemovePhraseTableTest, FixedRowsStandWhereTheyMustAndOnlyThoseAreMarkedGiven) {
    const std::map<int, Row> fixed = fixed_rows();
    // 118 rows put in order, plus 43 scattered rows, 9 cid rows and 6 received rows, make 176.
    EXPECT_EQ(fixed.size(), 176u);
    std::set<int> marked;
    for (const TableRow& r : table())
        if (r.source == RowSource::given) marked.insert(r.row);
    for (const auto& [row, want] : fixed) {
        SCOPED_TRACE("row " + std::to_string(row));
        const TableRow& got = table()[static_cast<size_t>(row - 1)];
        EXPECT_EQ(got.phrase, want.phrase);
        EXPECT_EQ(got.points, want.points);
        EXPECT_EQ(got.kind, RowKind::body);
        EXPECT_TRUE(marked.count(row));
    }
    for (const int row : marked) EXPECT_TRUE(fixed.count(row)) << "row " << row << " is marked given";
}

// Rows whose points are fixed while their wording is the table's own.
TEST(RemovePhraseTableTest, RowsOfFixedPointsCarryThem) {
    // Row 23, "rem0ve", is fixed at 1000; its repeat elsewhere in the table carries 500. Rows
    // 1038–1064 are 27 rows at 2500.
    std::map<int, int32_t> points = {{182, 2000}, {196, 3500}, {667, 1200},  {691, 2000},
                                     {692, 2000}, {839, 1500}, {934, 500},   {935, 500},
                                     {936, 1800}, {999, 3600}, {1244, 3500}, {1336, 1850}};
    for (int r = 1038; r <= 1064; ++r) points[r] = 2500;
    for (const auto& [row, p] : points)
        EXPECT_EQ(table()[static_cast<size_t>(row - 1)].points, p) << "row " << row;
}

TEST(RemovePhraseTableTest, WholeTableHasItsFigures) {
    const test::TableFigures f = test::figures_of(table());
    EXPECT_EQ(f.rows, 1363u);
    test::expect_point_spread(
        f, {.min = 20, .max = 3600, .median = 270, .lower_quartile = 150, .upper_quartile = 500});
    test::expect_most_frequent(
        f, {{200, 77}, {400, 77}, {150, 75}, {100, 73}, {300, 71}, {500, 70}, {1500, 61}});
    // 144 rows at 1500 or more minus 83 above 1500 leaves 61 at exactly 1500, matching the
    // frequency listed just above.
    EXPECT_EQ(f.at_least(1500), 144u);
    EXPECT_EQ(f.above(1500), 83u);
    EXPECT_EQ(f.at_least(3000), 10u);
    EXPECT_EQ(f.at(3600), 3u);
    EXPECT_EQ(f.between(1, 299), 703u);
    test::expect_phrase_shape(f, {.min_length = 4,
                                  .max_length = 80,
                                  .total_length = 19534,
                                  .begin_with_blank = 36,
                                  .end_with_blank = 49,
                                  .blank_at_both_ends = 22,
                                  .with_double_quote = 16,
                                  .non_ascii_rows = {572}});
}

// Each repeat group lists the row numbers that share one phrase, and the map keys each group by
// its first row's phrase.
TEST(RemovePhraseTableTest, OnlyTheKnownPhrasesRepeat) {
    const test::TableFigures f = test::figures_of(table());
    std::map<std::string, size_t> repeated;
    for (const auto& group : f.repeats)
        repeated[std::string(table()[static_cast<size_t>(group[0] - 1)].phrase)] = group.size();
    const std::map<std::string, size_t> known = {
        {"no more mail", 3},
        {"great news", 3},
        {"because you are registered", 3},
        {"rem0ve", 2},
        {"you were referred to us by a friend", 2},
        {"Friday Close:", 2},
        {"Information Exchange Promotion", 2},
        {"you must claim", 2},
        {"Dear client.", 2},
    };
    EXPECT_EQ(repeated, known);
    // The groups hold 3+3+3+2×6 = 21 rows. Counting each group beyond its first row gives
    // 2+2+2+1×6 = 12.
    EXPECT_EQ(f.repeated_rows(), 12u);
    // Rows 12 and 187 ("REMOVE in the subject" and "remove in the subject") differ only in letter
    // case.
    EXPECT_EQ(f.case_only_groups, (std::vector<std::vector<int>>{{12, 187}}));
    // The repeats of known points.
    for (const auto& group : f.repeats)
        for (const int row : group) {
            const TableRow& r = table()[static_cast<size_t>(row - 1)];
            if (r.phrase == "no more mail") {
                EXPECT_EQ(r.points, 400);
            }
            if (r.phrase == "great news") {
                EXPECT_EQ(r.points, 130);
            }
            if (r.phrase == "because you are registered") {
                EXPECT_EQ(r.points, 200);
            }
        }
    // A multiset holds the two points of "rem0ve" without regard to the order the rows stand in.
    std::multiset<int32_t> rem0ve;
    for (const TableRow& r : table())
        if (r.phrase == "rem0ve") rem0ve.insert(r.points);
    EXPECT_EQ(rem0ve, (std::multiset<int32_t>{500, 1000}));
}

// Each theme is a stretch of rows with its point range (both ends reached) and median.
TEST(RemovePhraseTableTest, EveryThemeKeepsItsPoints) {
    // Each entry gives a first row, a last row, the lowest and highest points, and the median. The
    // stretches run back to back and cover rows 1 to 1363.
    const test::Theme themes[] = {
        {1, 81, 200, 1500, 1500},   {82, 118, 70, 1250, 300},   {119, 160, 40, 2700, 180},
        {161, 261, 35, 3500, 300},  {262, 267, 300, 300, 300},  {268, 350, 50, 2000, 180},
        {351, 422, 50, 2500, 340},  {423, 571, 30, 2600, 200},  {572, 599, 90, 2600, 450},
        {600, 615, 100, 1200, 235}, {616, 649, 50, 2600, 400},  {650, 679, 60, 2500, 120},
        {680, 686, 350, 500, 0},    {687, 918, 40, 3100, 300},  {919, 933, 300, 1600, 750},
        {934, 936, 500, 1800, 0},   {937, 1000, 50, 3600, 200}, {1001, 1363, 20, 3600, 230},
    };
    test::expect_themes(table(), 1, 1363, themes);
    // Of the first 81 rows, 52 sit at 1500: 10 unsubscribe rows, 6 remove rows, 18 optout rows, 6
    // removeme rows and 12 remove_me or remove-me rows.
    EXPECT_EQ(test::figures_of(test::row_stretch(table(), 1, 81)).at(1500), 52u);
}

// What the table scores on texts its rows are known for.
class RemovePhraseScoringTest : public ::testing::Test {
  protected:
    using Outcome = test::TableOutcome;

    // A message whose body (plain and HTML-free alike) is `body`.
    Outcome run(const std::string& body, int32_t start_index = 0, int32_t threshold = 1450) {
        // A fresh TestMain for each run, so no score or flag carries over between cases. The
        // default threshold of 1450 puts the stop level at 3625.
        test::TestMain t;
        test::TableMessage in = test::plain_message(body);
        in.start_index = start_index;
        in.threshold = threshold;
        return test::run_table_check(t.m, log_, in, check_remove_phrases);
    }

    test::LogCapture log_;
};

// A case's log lines follow row order. "no more mail" scores 3×400 for rows 198–200 plus 35 for
// "No more", 1235 in all, which shows matching ignores letter case. "Remove in the Subject" hits
// row 12, "remove " and row 187, for 1200+75+1200 = 2475. A sum above 1500 does not purge: only a
// single row above 1500, such as the 3600 row, does.
TEST_F(RemovePhraseScoringTest, KnownTextsScoreTheirRowsAndNoOthers) {
    struct Case {
        std::string body;
        int32_t points;
        bool purge;
        std::vector<std::string> log;
    };
    const Case cases[] = {
        {"no more mail",
         1235,
         false,
         {"Found: no more mail / 400", "Found: no more mail / 400", "Found: no more mail / 400",
          "Found: No more / 35"}},
        {"Remove in the Subject",
         2475,
         false,
         {"Found: REMOVE in the subject / 1200", "Found: remove  / 75",
          "Found: remove in the subject / 1200"}},
        {"removed", 75, false, {"Found: removed / 75"}},
        {"unsubscribe.htm", 2650, false, {"Found: unsubscribe.htm / 1500", "Found: unsubscribe / 1150"}},
        {"src=\"cid:1.", 1090, false, {"Found: src=\"cid: / 340", "Found: src=\"cid:1. / 750"}},
        {"revolutionary new pill", 600, false, {"Found: revolutionary new pill / 600"}},
        {"revolutionary new pi11",
         3600,
         true,
         {"Found: revolutionary new pi11 / 3600", "Single item over 1500 - qualified for purging"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const Outcome o = run(c.body);
        EXPECT_EQ(o.spam_index, c.points);
        EXPECT_EQ(o.purge, c.purge);
        EXPECT_EQ(o.log, c.log);
    }
}

TEST_F(RemovePhraseScoringTest, RowsFindTheirPhrasesAsWritten) {
    // A blank is part of a phrase: "remove " wants the blank after the word.
    EXPECT_FALSE(run("removed").logged("Found: remove  / 75"));
    EXPECT_TRUE(run("please remove me").logged("Found: remove  / 75"));
    // " viag" inside " viagra", and "agra " at the end of any word before a blank.
    const Outcome viagra = run("buy viagra now");
    EXPECT_TRUE(viagra.logged("Found:  viag / 360"));
    EXPECT_TRUE(viagra.logged("Found: agra  / 360"));
    // "niagra" ends in "agra" followed by a blank, so the row hits there too, not only inside
    // "viagra".
    EXPECT_TRUE(run("niagra falls").logged("Found: agra  / 360"));
    // Above 1500 marks for purging; exactly 1500 does not.
    const Outcome go = run("To unsubscribe go to our page");
    // Row 255's 3000 points are one row above 1500, so the message is marked for purging.
    EXPECT_TRUE(go.purge);
    EXPECT_TRUE(go.logged("Found: To unsubscribe go to / 3000"));
    // The accented and the plain spelling are rows of their own.
    const Outcome both = run("impot\xC3\xAAncia e impotencia");
    EXPECT_TRUE(both.logged("Found: impot\xC3\xAAncia / 900"));
    EXPECT_TRUE(both.logged("Found: impotencia / 900"));
    EXPECT_TRUE(run("impot\xC3\xAAncia").logged("Found: impot\xC3\xAAncia / 900"));
}

TEST_F(RemovePhraseScoringTest, NoRowScoresOnceTheStopLevelIsReached) {
    // 2.5 times the threshold of 1450.
    const Outcome stopped = run("no more mail, remove me, unsubscribe.htm", 3625);
    EXPECT_EQ(stopped.spam_index, 3625);
    EXPECT_TRUE(stopped.stopped);
    EXPECT_TRUE(stopped.log.empty());
    // The last row lifting the score past the stop level: no later test of this table notices.
    const TableRow& last = table().back();
    // The body is exactly the last row's phrase, and the start sits that row's points below 3625,
    // so the final row alone reaches the stop level. Stopped stays false, because no row of this
    // table runs after it to see the new score.
    const Outcome lifted = run(std::string(last.phrase), 3625 - last.points);
    EXPECT_GE(lifted.spam_index, 3625);
    EXPECT_FALSE(lifted.stopped);
}

}  // namespace
}  // namespace qf
