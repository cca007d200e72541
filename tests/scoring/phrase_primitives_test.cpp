// The five phrase tests on hand-made messages: every case runs through the program's path with
// and without the prepared search text and through the plain reference, and all three must give
// the expected score, flags and log lines.
#include <gtest/gtest.h>

#include <climits>
#include <optional>

#include "scoring/phrase_table.h"
#include "scoring/phrase_test_support.h"
#include "scoring/point_model.h"
#include "support/fakes.h"
#include "support/log_capture.h"

namespace qf {
namespace {

using test::Kind;
using test::Path;
using test::Texts;

// A body text that stands in both the HTML-free text and the body text (so the HTML-free bonus
// stays out of the way unless a case asks for it).
Texts body(const std::string& b, const std::string& subject = "hello") {
    // The default subject "hello" contains none of the phrases the body cases search for, so a
    // subject bonus shows up only in cases that pass their own subject. Putting the same string in
    // both the HTML-free text and the body text means the phrase is found in both, which keeps the
    // HTML-free bonus from applying.
    Texts t;
    t.subject = subject;
    t.nohtml = b;
    t.text = b;
    return t;
}

// A text that stands once in the search text (for the counted test).
Texts once(const std::string& b) {
    // Only the body text is set, so the phrase sits in the search text once. With body() the
    // counted test would count a second copy, as the 80000 = 2 x 40000 result of the sixteen-bit
    // test further down shows.
    Texts t;
    t.text = b;
    return t;
}

// The two texts are set apart so that a phrase broken by tags in the body text (cheap<b></b>pills)
// stands whole only in the HTML-free text. This is the setup the HTML-free bonus cases need. The
// subject stays at its default.
Texts nohtml_only(const std::string& nohtml, const std::string& text) {
    Texts t;
    t.nohtml = nohtml;
    t.text = text;
    return t;
}

// One table row. Rows are built as positional braced lists in cases(), so the order of these
// members is the order of the values in each list. A member added anywhere but the end would shift
// the meaning of every row.
struct Case {
    const char* name;
    Kind kind;
    std::string phrase;
    int32_t points;
    Texts texts;
    // The spam index set before the call; expect_index is what the index must be afterwards,
    // whether the call returns normally or throws ScoreOverflow.
    int32_t start = 0;
    int32_t expect_index = 0;
    std::vector<std::string> expect_log;
    bool expect_purge = false;
    bool expect_stopped = false;
    bool expect_overflow = false;
    // The limit handed to call_primitive with every case. Only the counted cases set it.
    int32_t cap = 0;
    int expect_count = -1;  // last_term_count, -1: not looked at
};

// Builds a new list on each call. Unless a case says otherwise, the stop level is 3625, which is
// 2.5 times the "normal" threshold of 1450.
std::vector<Case> cases() {
    std::vector<Case> c;
    // Stop level at "normal" (threshold 1450): 2.5 x 1450 = 3625.
    c.push_back({"stops_at_the_stop_level",
                 Kind::kBody,
                 "cheap pills",
                 100,
                 body("cheap pills"),
                 3625,
                 3625,
                 {},
                 false,
                 true});
    // 3624 is below the stop level, so the search runs and adds 100, giving 3724. That passes the
    // level without setting the stop flag.
    c.push_back({"searches_just_below_the_stop_level",
                 Kind::kBody,
                 "cheap pills",
                 100,
                 body("cheap pills"),
                 3624,
                 3724,
                 {"Found: cheap pills / 100"}});
    // Exactly 1500 points logs no purge line and leaves the flag clear; the next case shows that
    // 1501 sets it.
    c.push_back({"purge_needs_more_than_1500",
                 Kind::kBody,
                 "cheap pills",
                 1500,
                 body("cheap pills"),
                 0,
                 1500,
                 {"Found: cheap pills / 1500"}});
    c.push_back({"purge_at_1501",
                 Kind::kBody,
                 "cheap pills",
                 1501,
                 body("cheap pills"),
                 0,
                 1501,
                 {"Found: cheap pills / 1501", "Single item over 1500 - qualified for purging"},
                 true});
    // The first occurrence is in capitals, so half the points are added: 250 + 125 = 375. The
    // lower-case occurrence that follows does not take the bonus away.
    c.push_back({"capitals_at_first_occurrence_earn_half",
                 Kind::kBody,
                 "buy viagra",
                 250,
                 body("now BUY VIAGRA and buy viagra"),
                 0,
                 375,
                 {"Found: buy viagra / 250", "Last text string was all upper case 125 bonus points!"}});
    // The first occurrence is in lower case, so the capitals found later add nothing.
    c.push_back({"capitals_only_later_earn_nothing",
                 Kind::kBody,
                 "buy viagra",
                 250,
                 body("now buy viagra and BUY VIAGRA"),
                 0,
                 250,
                 {"Found: buy viagra / 250"}});
    // "PILLS" has five characters, one too few for the capitals bonus; "VIAGRA" in the next case
    // has six.
    c.push_back({"capitals_need_more_than_five_characters",
                 Kind::kBody,
                 "pills",
                 250,
                 body("PILLS"),
                 0,
                 250,
                 {"Found: pills / 250"}});
    c.push_back({"capitals_of_six_characters",
                 Kind::kBody,
                 "viagra",
                 250,
                 body("VIAGRA"),
                 0,
                 375,
                 {"Found: viagra / 250", "Last text string was all upper case 125 bonus points!"}});
    // The phrase begins with '<' and the text is in capitals, yet no bonus is given.
    c.push_back({"capitals_never_for_a_tag",
                 Kind::kBody,
                 "<font color",
                 250,
                 body("<FONT COLOR=red>"),
                 0,
                 250,
                 {"Found: <font color / 250"}});
    // "123456" has no letters, so there is nothing in capitals and no bonus. Subject phrases act
    // otherwise, as the subject cases below show.
    c.push_back({"capitals_never_without_letters",
                 Kind::kBody,
                 "123456",
                 250,
                 body("x 123456"),
                 0,
                 250,
                 {"Found: 123456 / 250"}});
    // For negative points the capitals bonus is never added.
    c.push_back({"capitals_never_for_negative_points",
                 Kind::kBody,
                 "viagra",
                 -250,
                 body("VIAGRA"),
                 0,
                 -250,
                 {"Found: viagra / -250"}});
    // The phrase also stands in the subject. At 250 points the subject adds 180, so 250 + 180 =
    // 430.
    c.push_back({"subject_small_points_give_180",
                 Kind::kBody,
                 "buy viagra",
                 250,
                 body("x", "buy viagra today"),
                 0,
                 430,
                 {"Found: buy viagra / 250", "Last string found in subject: buy viagra / 180"}});
    // At 300 points the subject adds the points themselves: 300 + 300 = 600.
    c.push_back({"subject_300_gives_300",
                 Kind::kBody,
                 "buy viagra",
                 300,
                 body("x", "buy viagra today"),
                 0,
                 600,
                 {"Found: buy viagra / 300", "Last string found in subject: buy viagra / 300"}});
    // A negative phrase found in the subject counts twice: -700 + -700 = -1400.
    c.push_back({"subject_negative_doubles",
                 Kind::kBody,
                 "newsletter",
                 -700,
                 body("x", "our newsletter"),
                 0,
                 -1400,
                 {"Found: newsletter / -700", "Last string found in subject: newsletter / -700"}});
    // One '!' after the phrase adds 0.4 of the points (100), and a second '!' adds 0.3 (75): 250 +
    // 100 + 75 = 425.
    c.push_back({"two_exclamation_marks",
                 Kind::kBody,
                 "buy viagra",
                 250,
                 body("now buy viagra!! ok"),
                 0,
                 425,
                 {"Found: buy viagra / 250", "Last string followed by '!' 100 bonus points!",
                  "Last string followed by '!!' 75 bonus points!"}});
    // Only the later occurrence is followed by '!', and it still earns the single-'!' bonus: 250 +
    // 100 = 350.
    c.push_back({"exclamation_after_a_later_occurrence",
                 Kind::kBody,
                 "buy viagra",
                 250,
                 body("buy viagra now, buy viagra! ok"),
                 0,
                 350,
                 {"Found: buy viagra / 250", "Last string followed by '!' 100 bonus points!"}});
    // 33 x 0.4 = 13.2 is logged unrounded, and the total 46.2 is rounded to 46 only once, after
    // the bonus is added.
    c.push_back({"bonus_of_13_2_is_rounded_with_the_total",
                 Kind::kBody,
                 "free gift",
                 33,
                 body("a free gift!"),
                 0,
                 46,
                 {"Found: free gift / 33", "Last string followed by '!' 13.2 bonus points!"}});
    // The '!' bonus keeps the sign of the points: -100000 x 0.4 = -40000, for a total of -140000.
    c.push_back({"negative_exclamation_bonus",
                 Kind::kBody,
                 "free gift",
                 -100000,
                 body("a free gift!"),
                 0,
                 -140000,
                 {"Found: free gift / -100000", "Last string followed by '!' -40000 bonus points!"}});
    // Halves go to the even neighbour of the running total: 33 + 16.5 = 49.5 -> 50; 34 + 16.5 = 50.5 -> 50.
    c.push_back(
        {"html_free_bonus_half_rounds_up_to_even",
         Kind::kBody,
         "cheap pills",
         33,
         nohtml_only("cheap pills", "cheap<b></b>pills"),
         0,
         50,
         {"Found: cheap pills / 33",
          "Last text string was found only in the HTML-free version of the message16.5 bonus points!"}});
    // Same texts as the case before, but the start of 1 gives 1 + 33 + 16.5 = 50.5, which rounds
    // down to the even 50.
    c.push_back(
        {"html_free_bonus_half_rounds_down_to_even",
         Kind::kBody,
         "cheap pills",
         33,
         nohtml_only("cheap pills", "cheap<b></b>pills"),
         1,
         50,
         {"Found: cheap pills / 33",
          "Last text string was found only in the HTML-free version of the message16.5 bonus points!"}});
    // With negative points the phrase found only in the HTML-free text gets no bonus, and only the
    // Found line is logged.
    c.push_back({"html_free_bonus_only_for_positive_points",
                 Kind::kBody,
                 "cheap pills",
                 -33,
                 nohtml_only("cheap pills", "cheap<b></b>pills"),
                 0,
                 -33,
                 {"Found: cheap pills / -33"}});
    // 25 x 0.3 = 7.5: 35 + 7.5 -> 42 (even), 36 + 7.5 -> 44.
    c.push_back({"double_exclamation_half_to_even_low",
                 Kind::kBody,
                 "free gift",
                 25,
                 body("free gift!!"),
                 0,
                 42,
                 {"Found: free gift / 25", "Last string followed by '!' 10 bonus points!",
                  "Last string followed by '!!' 7.5 bonus points!"}});
    // Starting at 1: 1 + 25 + 10 + 7.5 = 43.5, which rounds up to the even 44.
    c.push_back({"double_exclamation_half_to_even_high",
                 Kind::kBody,
                 "free gift",
                 25,
                 body("free gift!!"),
                 1,
                 44,
                 {"Found: free gift / 25", "Last string followed by '!' 10 bonus points!",
                  "Last string followed by '!!' 7.5 bonus points!"}});
    // The log fixes the order: purge, '!', '!!', HTML-free, subject. 1600 x 0.4 = 640, 1600 x 0.3
    // = 480, 1600 x 0.5 = 800, and 1600 from the subject give 5120. No capitals bonus is expected
    // even though the HTML-free copy is in capitals.
    c.push_back(
        {"all_bonuses_in_their_order",
         Kind::kBody,
         "cheap pills",
         1600,
         [] {
             Texts t = nohtml_only("CHEAP PILLS!!", "x");
             t.subject = "cheap pills";
             t.from = "nobody";
             return t;
         }(),
         0,
         1600 + 640 + 480 + 800 + 1600,
         {"Found: cheap pills / 1600", "Single item over 1500 - qualified for purging",
          "Last string followed by '!' 640 bonus points!", "Last string followed by '!!' 480 bonus points!",
          "Last text string was found only in the HTML-free version of the message800 bonus points!",
          "Last string found in subject: cheap pills / 1600"},
         true});
    // The text has two blanks between the words, so the phrase is not found. The start of 7 stays
    // and nothing is logged.
    c.push_back(
        {"not_found_changes_nothing", Kind::kBody, "cheap pills", 100, body("cheap  pills"), 7, 7, {}});
    // The leading blank is part of the phrase, so "myecard", which has no blank before "ecard",
    // does not match.
    c.push_back({"blanks_belong_to_the_phrase", Kind::kBody, " ecard", 100, body("myecard"), 0, 0, {}});
    // The non-ASCII bytes of the phrase and the text differ. Only ASCII letters fold, so these
    // bytes never match.
    c.push_back(
        {"only_ascii_letters_fold", Kind::kBody, "\xC3\x84rger", 100, body("\xC3\xA4rger"), 0, 0, {}});
    // The ASCII letters fold while the equal non-ASCII bytes are compared as they are, so the
    // phrase is found. The capitals bonus is half of 100, giving 150.
    c.push_back({"ascii_letters_fold_around_other_bytes",
                 Kind::kBody,
                 "stra\xC3\x9f"
                 "e",
                 100,
                 body("STRA\xC3\x9F"
                      "E"),
                 0,
                 150,
                 {"Found: stra\xC3\x9f"
                  "e / 100",
                  "Last text string was all upper case 50 bonus points!"}});
    // The phrase ends in a carriage return. The raw copy has one after "offer", so the phrase is
    // found once. The log writes the return as a blank, which is why there are two spaces before
    // the slash.
    c.push_back({"line_end_in_a_phrase",
                 Kind::kBody,
                 "offer\r",
                 100,
                 [] {
                     Texts t = body("offer");
                     t.raw = "Subject: offer\r\n";
                     return t;
                 }(),
                 0,
                 100,
                 {"Found: offer  / 100"}});
    // INT32_MIN + 10 + 100 stays inside int32, so a large negative start alone raises nothing.
    c.push_back({"overflow_on_the_points",
                 Kind::kBody,
                 "cheap pills",
                 100,
                 body("cheap pills"),
                 INT32_MIN + 10,
                 INT32_MIN + 110,
                 {"Found: cheap pills / 100"}});
    // Adding 100 to INT32_MAX - 10 would leave the int32 range. ScoreOverflow is thrown, the index
    // keeps its value and no line is logged.
    c.push_back({"overflow_raises_and_keeps_the_total",
                 Kind::kHeader,
                 "received",
                 100,
                 body("x"),
                 INT32_MAX - 10,
                 INT32_MAX - 10,
                 {},
                 false,
                 false,
                 true});
    // -100 gives INT32_MIN + 50, and the '!' bonus of -40 gives INT32_MIN + 10. The '!!' bonus of
    // -30 would go below INT32_MIN, so it throws: the total from before stays and the '!!' line is
    // never logged.
    c.push_back({"overflow_in_a_bonus_keeps_what_came_before",
                 Kind::kBody,
                 "gift",
                 -100,
                 body("gift!!"),
                 INT32_MIN + 150,
                 INT32_MIN + 10,
                 {"Found: gift / -100", "Last string followed by '!' -40 bonus points!"},
                 false,
                 false,
                 true});
    // Header phrases log with "Found in header:" and get none of the body bonuses.
    c.push_back({"header_phrase",
                 Kind::kHeader,
                 "received: from",
                 120,
                 body("x"),
                 0,
                 120,
                 {"Found in header: received: from / 120"}});
    // A start of one million is far above any stop level, yet the header test still adds its 5
    // points and leaves the stop flag clear.
    c.push_back({"header_phrase_ignores_the_stop_level",
                 Kind::kHeader,
                 "received",
                 5,
                 body("x"),
                 1000000,
                 1000005,
                 {"Found in header: received / 5"}});
    // In a subject phrase, "1234" counts as capitals even though it has no letters, and the fixed
    // bonus of 250 gives 10 + 250 = 260.
    c.push_back({"subject_capitals_without_letters",
                 Kind::kSubject,
                 "1234",
                 10,
                 body("x", "win 1234 now"),
                 0,
                 260,
                 {"Found in Subject: 1234 / 10", "Last text string was all upper case - 250 bonus points!"}});
    // The subject capitals bonus of 250 is added even for negative points: -50 + 250 = 200.
    c.push_back(
        {"subject_capitals_with_negative_points",
         Kind::kSubject,
         "free",
         -50,
         body("x", "FREE"),
         0,
         200,
         {"Found in Subject: free / -50", "Last text string was all upper case - 250 bonus points!"}});
    // "WIN" has three characters, one too few for the subject capitals bonus.
    c.push_back({"subject_capitals_need_four_characters",
                 Kind::kSubject,
                 "win",
                 50,
                 body("x", "WIN"),
                 0,
                 50,
                 {"Found in Subject: win / 50"}});
    // "Free" is only partly in capitals, so no bonus is given.
    c.push_back({"subject_small_letters",
                 Kind::kSubject,
                 "free",
                 50,
                 body("x", "Free"),
                 0,
                 50,
                 {"Found in Subject: free / 50"}});
    // In the sender, the capitals bonus is a fixed 150: 40 + 150 = 190.
    c.push_back({"sender_capitals",
                 Kind::kSender,
                 "promo",
                 40,
                 [] {
                     Texts t = body("x");
                     t.from = "PROMO team";
                     return t;
                 }(),
                 0,
                 190,
                 {"Found in Sender: promo / 40", "Last text string was all upper case - 150 bonus points!"}});
    // "<Td>" matches by folding. Four finds of 25 make 100, below the cap of 120, so the whole sum
    // is added and the count is 4.
    c.push_back({"counted_four_below_the_cap",
                 Kind::kCounted,
                 "<td",
                 25,
                 once("<td><TD><td><Td>"),
                 0,
                 100,
                 {"Found: <td / 25", "Found: <td / 25", "Found: <td / 25", "Found: <td / 25"},
                 false,
                 false,
                 false,
                 120,
                 4});
    // Five finds make 125, above the cap of 120, so 120 is added and the discount line follows the
    // five Found lines.
    c.push_back({"counted_five_capped",
                 Kind::kCounted,
                 "<td",
                 25,
                 once("<td><td><td><td><td>"),
                 0,
                 120,
                 {"Found: <td / 25", "Found: <td / 25", "Found: <td / 25", "Found: <td / 25",
                  "Found: <td / 25", "Some points on last term discounted"},
                 false,
                 false,
                 false,
                 120,
                 5});
    // A product equal to the cap, 1 x 20 = 20, also logs the discount line, though the 20 added is
    // the same.
    c.push_back({"counted_product_equal_to_cap_is_discounted",
                 Kind::kCounted,
                 "<h1>",
                 20,
                 once("<h1>"),
                 0,
                 20,
                 {"Found: <h1> / 20", "Some points on last term discounted"},
                 false,
                 false,
                 false,
                 20,
                 1});
    // Matches may overlap: "aaa" holds "aa" at 0 and at 1, so the count is 2.
    c.push_back({"counted_overlaps",
                 Kind::kCounted,
                 "aa",
                 1,
                 once("aaa"),
                 0,
                 2,
                 {"Found: aa / 1", "Found: aa / 1"},
                 false,
                 false,
                 false,
                 100,
                 2});
    // The count is set to 0 over the 7 that the test loop puts there before the call.
    c.push_back({"counted_nothing_found",
                 Kind::kCounted,
                 "<td",
                 25,
                 once("table"),
                 0,
                 0,
                 {},
                 false,
                 false,
                 false,
                 120,
                 0});
    // 2900 is twice the threshold of 1450. The gate is closed, so nothing is added or logged, yet
    // the count is still written as 0.
    c.push_back({"counted_gate_closed_at_twice_the_threshold",
                 Kind::kCounted,
                 "<td",
                 25,
                 once("<td>"),
                 2900,
                 2900,
                 {},
                 false,
                 false,
                 false,
                 120,
                 0});
    // At 2899 the gate is open: one find adds 25, giving 2924.
    c.push_back({"counted_gate_open_just_below",
                 Kind::kCounted,
                 "<td",
                 25,
                 once("<td>"),
                 2899,
                 2924,
                 {"Found: <td / 25"},
                 false,
                 false,
                 false,
                 120,
                 1});
    // The upper end is out of reach behind the gate; the lower one is not.
    c.push_back({"counted_swallows_overflow_of_the_cap",
                 Kind::kCounted,
                 "<td",
                 -25,
                 once("<td><td>"),
                 INT32_MIN + 5,
                 INT32_MIN + 5,
                 {"Found: <td / -25", "Found: <td / -25", "Some points on last term discounted"},
                 false,
                 false,
                 false,
                 -100,
                 2});
    // Two finds make -50, and INT32_MIN + 5 - 50 is below the int32 range. The counted test throws
    // nothing and keeps the index, and the Found lines are still logged. No discount line appears
    // with this cap.
    c.push_back({"counted_swallows_negative_overflow",
                 Kind::kCounted,
                 "<td",
                 -25,
                 once("<td><td>"),
                 INT32_MIN + 5,
                 INT32_MIN + 5,
                 {"Found: <td / -25", "Found: <td / -25"},
                 false,
                 false,
                 false,
                 -10,
                 2});
    return c;
}

// Each instance runs every case through one path: prepared, unprepared, or the plain reference.
class PrimitiveCases : public ::testing::TestWithParam<Path> {};

TEST_P(PrimitiveCases, GiveTheExpectedScoreFlagsAndLog) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        // A new TestMain for each case, so no score, flag or prepared state carries over from one
        // case to the next.
        test::TestMain t;
        Main& m = t.m;
        test::LogCapture log(m);
        test::load_texts(m, c.texts);
        // Clearing after loading means only the lines written by the phrase test are compared.
        log.clear();
        m.message.spam_index = c.start;
        // A count other than 0 before the call lets the counted cases that expect 0 prove that the
        // test wrote the count itself.
        m.message.last_term_count = 7;
        bool overflow = false;
        try {
            // If ScoreOverflow is raised, the index, log and flags are still checked, so each case
            // also fixes what stays behind after the throw.
            test::call_primitive(GetParam(), c.kind, m, c.phrase, c.points, c.cap);
        } catch (const ScoreOverflow&) {
            overflow = true;
        }
        EXPECT_EQ(overflow, c.expect_overflow);
        EXPECT_EQ(m.message.spam_index, c.expect_index);
        EXPECT_EQ(log.lines(), c.expect_log);
        EXPECT_EQ(m.message.purge_flag, c.expect_purge);
        EXPECT_EQ(m.message.stopped_filtering, c.expect_stopped);
        if (c.expect_count >= 0) {
            EXPECT_EQ(m.message.last_term_count, c.expect_count);
        }
    }
}

// The third argument names each instance after its path, so a failure names both the path and the
// case from SCOPED_TRACE.
INSTANTIATE_TEST_SUITE_P(AllPaths, PrimitiveCases,
                         ::testing::Values(Path::kPrepared, Path::kUnprepared, Path::kReference),
                         [](const auto& info) { return std::string(test::path_name(info.param)); });

// The stop is looked at on entry only: the addition that crosses the level leaves the flag clear,
// the next call sets it.
TEST(BodyPhraseTest, StopFlagIsSetByTheNextCallNotByTheCrossingOne) {
    test::TestMain t;
    Main& m = t.m;
    test::load_texts(m, body("cheap pills and more"));
    // 3600 is below the stop level of 3625, so this call searches and adds 100.
    m.message.spam_index = 3600;
    test_phrase(m, "cheap pills", 100);
    EXPECT_EQ(m.message.spam_index, 3700);
    EXPECT_FALSE(m.message.stopped_filtering);
    // The call starts at 3700, at or above 3625, so it sets the flag and adds nothing even though
    // "and more" is in the text.
    test_phrase(m, "and more", 100);
    EXPECT_EQ(m.message.spam_index, 3700);
    EXPECT_TRUE(m.message.stopped_filtering);
}

TEST(BodyPhraseTest, StopLevelFollowsTheThreshold) {
    // The thresholds of the three filter levels.
    for (const auto& [threshold, stop] :
         std::vector<std::pair<int32_t, int32_t>>{{2700, 6750}, {1450, 3625}, {1100, 2750}}) {
        SCOPED_TRACE(threshold);
        EXPECT_TRUE(at_stop_level(stop, threshold));
        EXPECT_FALSE(at_stop_level(stop - 1, threshold));
        EXPECT_FALSE(below_counted_gate(2 * threshold, threshold));
        EXPECT_TRUE(below_counted_gate(2 * threshold - 1, threshold));
    }
}

// Events are delivered on every seventh body test (calls 8, 15, 22 from a counter of 0), also
// when the test stops at the stop level, and never by the other tests.
TEST(BodyPhraseTest, DeliversEventsEverySeventhCall) {
    for (const bool stopped : {false, true}) {
        test::TestMain t;
        Main& m = t.m;
        test::load_texts(m, body("x"));
        // 5000 is above the stop level of 3625, so in the second round every body test stops on
        // entry.
        m.message.spam_index = stopped ? 5000 : 0;
        std::vector<int> delivered_on;
        int call = 0;
        // Records the value of the loop counter at each delivery, which shows which call made it.
        t.pump.on_deliver = [&] { delivered_on.push_back(call); };
        for (call = 1; call <= 22; ++call) test_phrase(m, "nothing here", 10);
        EXPECT_EQ(delivered_on, (std::vector<int>{8, 15, 22}));
        for (int i = 0; i < 20; ++i) {
            test_header_phrase(m, "x", 1);
            test_subject_phrase(m, "x", 1);
            test_sender_phrase(m, "x", 1);
            test_phrase_counted(m, "x", 1, 1);
        }
        // Still 3 after eighty calls of the other tests, so none of them delivers events.
        EXPECT_EQ(t.pump.count, 3);
        EXPECT_EQ(m.message.stopped_filtering, stopped);
    }
}

// The counted test keeps a count beyond the 16-bit range and stores the largest 16-bit value.
TEST(CountedPhraseTest, CountsBeyondTheSixteenBitRange) {
    test::TestMain t;
    Main& m = t.m;
    // 40000 '!' go into both the HTML-free text and the body text, so the search text holds 80000.
    test::load_texts(m, body(std::string(40000, '!')));
    m.settings.debug_log = 0;
    const PreparedSearchScope scope(m);
    test_phrase_counted(m, "!", 1, 1000000);
    // The stored count is held at the largest sixteen-bit value. The index of 80000 shows that the
    // full count of finds was still used for the points.
    EXPECT_EQ(m.message.last_term_count, 32767);
    EXPECT_EQ(m.message.spam_index, 80000);  // both body copies
}

}  // namespace
}  // namespace qf

namespace qf {
namespace {

// A prepared form that no longer matches the search text is not used: the tests search the text
// as it is. Nested scopes give back the outer form.
TEST(PreparedSearchTest, StaleFormIsNotUsedAndScopesNest) {
    test::TestMain t;
    Main& m = t.m;
    test::load_texts(m, body("nothing to see"));
    const PreparedSearchScope outer(m);
    // Kept to compare the form's address after the inner scope ends.
    const PreparedSearch* outer_form = m.message.prepared_search.get();
    {
        const PreparedSearchScope inner(m);
        // The inner scope builds a form of its own; when it ends, the outer form is back.
        EXPECT_NE(m.message.prepared_search.get(), outer_form);
    }
    EXPECT_EQ(m.message.prepared_search.get(), outer_form);

    // Setting the search text directly makes the prepared form stale. Both finds, 100 + 10 = 110,
    // show that the body test and the table searched the new text.
    m.message.search_text = "cheap pills are here";
    test_phrase(m, "cheap pills", 100);
    const PhraseTable table({{"are here", 10}});
    table.run(m);
    EXPECT_EQ(m.message.spam_index, 110);
}

}  // namespace
}  // namespace qf

namespace qf {
namespace {

// A text of the message rewritten in place with the same length while a prepared form lives, and
// the search text made again from the texts: it is built in the same buffer with the same size,
// so only the change of the texts themselves tells the old form from the new texts. Every reader
// of the prepared form must then see the new texts, as the reference does.
TEST(PreparedSearchTest, InPlaceRewriteOfTheSameLengthIsNoticed) {
    // One way of rewriting: the starting texts, and the text member whose "cheap pills" is
    // replaced.
    struct Rewrite {
        const char* name;
        Texts before;
        std::string CurrentMessage::*text;  // the text rewritten
    };
    const Rewrite rewrites[] = {
        {"body text", nohtml_only("nothing here", "so cheap pills are here"), &CurrentMessage::message_text},
        {"html-free text", nohtml_only("so cheap pills are here", "nothing here"),
         &CurrentMessage::message_nohtml},
        {"subject", body("and fresh herbs too", "cheap pills"), &CurrentMessage::message_subject},
        {"raw message", once("nothing"), &CurrentMessage::message_raw},
    };
    // 1000 for the old phrase and 100 for the new one, so an index of 1000 or more means the stale
    // text was searched.
    const std::vector<PhraseRow> rows = {{"cheap pills", 1000}, {"fresh herbs", 100}};
    enum class Reader { kBodyTest, kTable, kCounted };

    for (const Rewrite& r : rewrites) {
        for (const Reader reader : {Reader::kBodyTest, Reader::kTable, Reader::kCounted}) {
            SCOPED_TRACE(std::string(r.name) + " / " +
                         (reader == Reader::kBodyTest ? "body test"
                          : reader == Reader::kTable  ? "table"
                                                      : "counted"));
            Texts before = r.before;
            // Only the raw case appends the old phrase to the raw copy, because once() leaves it
            // in the body text alone.
            if (r.text == &CurrentMessage::message_raw) before.raw += "cheap pills";
            test::TestMain t;
            Main& m = t.m;
            test::load_texts(m, before);
            const PreparedSearchScope scope(m);
            // The prepared form is in use: it found the old phrase.
            const PhraseTable table(rows);
            {
                // The table run only shows that the form is in use. Restoring the index means the
                // checks afterwards see only the readers run after the rewrite.
                const int32_t saved = m.message.spam_index;
                table.run(m);
                ASSERT_GE(m.message.spam_index, 1000);
                m.message.spam_index = saved;
            }

            std::string& text = m.message.*r.text;
            const size_t at = text.find("cheap pills");
            ASSERT_NE(at, std::string::npos);
            // Buffer and size are recorded so the assertions below can prove the search text was
            // rebuilt in place, leaving no cheap sign of the change.
            const char* const buffer = m.message.search_text.data();
            const size_t size = m.message.search_text.size();
            // Both phrases are 11 bytes long, so the text keeps its length.
            text.replace(at, 11, "fresh herbs");
            fill_search_text(m);
            ASSERT_EQ(m.message.search_text.data(), buffer);
            ASSERT_EQ(m.message.search_text.size(), size);

            // What the plain reference gives on the rewritten texts.
            test::TestMain rt;
            Main& ref = rt.m;
            // Copies back every text after the rewrite, so the reference starts from exactly what
            // m now holds.
            Texts after = before;
            after.from = m.message.message_from;
            after.subject = m.message.message_subject;
            after.nohtml = m.message.message_nohtml;
            after.altbody = m.message.message_altbody;
            after.text = m.message.message_text;
            after.raw = m.message.message_raw;
            test::load_texts(ref, after);
            // Both must hold the same search text; otherwise a later difference in score could
            // come from the texts and not from the readers.
            ASSERT_EQ(ref.message.search_text, m.message.search_text);

            switch (reader) {
                case Reader::kBodyTest:
                    for (const PhraseRow& row : rows) {
                        test_phrase(m, row.phrase, row.points);
                        reference::test_phrase(ref, row.phrase, row.points);
                    }
                    break;
                case Reader::kTable:
                    table.run(m);
                    for (const PhraseRow& row : rows) reference::test_phrase(ref, row.phrase, row.points);
                    break;
                case Reader::kCounted:
                    // A cap of 5000 is far above both sums, so the counts and points are not cut.
                    // The reference runs the same pair of calls.
                    test_phrase_counted(m, "cheap pills", 1000, 5000);
                    test_phrase_counted(m, "fresh herbs", 100, 5000);
                    EXPECT_GT(m.message.last_term_count, 0);
                    reference::test_phrase_counted(ref, "cheap pills", 1000, 5000);
                    reference::test_phrase_counted(ref, "fresh herbs", 100, 5000);
                    break;
            }
            // The old phrase is gone, the new one is found.
            EXPECT_GT(m.message.spam_index, 0);
            EXPECT_LT(m.message.spam_index, 1000);
            EXPECT_EQ(m.message.spam_index, ref.message.spam_index);
            EXPECT_EQ(m.message.last_term_count, ref.message.last_term_count);
        }
    }
}

}  // namespace
}  // namespace qf
