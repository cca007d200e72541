// The subject and sender rules: the character rule at its bounds, table rows that overlap or
// earn the capitals bonus, the blank sender, and the order of the whole rule's lines.
#include "scoring/subject_sender_rules.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "core/program_state.h"
#include "scoring/point_model.h"
#include "support/fakes.h"
#include "support/log_capture.h"

namespace qf {
namespace {

using Lines = std::vector<std::string>;

// Puts the subject and sender on a fresh fake program state and then clears the log, so the lines
// compared are only those the rule under test writes.
struct SubjectFixture {
    SubjectFixture(std::string subject, std::string from) {
        m.message.message_subject = std::move(subject);
        m.message.message_from = std::move(from);
        log.clear();
    }
    test::TestMain t;
    // Bound only after t is built, since members start in the order they are declared; log below
    // is in turn built from this reference.
    Main& m = t.m;
    test::LogCapture log{m};
};

TEST(SubjectCharactersTest, CountsEveryCharacterButLettersBlanksAndColons) {
    struct Case {
        const char* name;
        std::string subject;
        int32_t points;
        Lines lines;
    };
    const std::string digits20(20, '7');
    // Each counted character adds 30, and any dot takes 60 off once, however many dots there are:
    // "see you." gives 30 − 60 = −30, "a.b.c" gives 60 − 60 = 0, and "(No Subject)" counts its two
    // brackets for 60.
    const Case cases[] = {
        {"the placeholder of an empty subject",
         "(No Subject)",
         60,
         {"Found: (in title", "Found: )in title", "60 points for subject characters"}},
        {"letters, blanks and colons only", "Re: Fwd: Lunch today", 0, {"0 points for subject characters"}},
        {"one dot among letters",
         "see you.",
         -30,
         {"Found: .in title", "allowing one '.' in title", "-30 points for subject characters"}},
        {"a dot and an exclamation mark",
         "hi. there!",
         0,
         {"Found: .in title", "Found: !in title", "allowing one '.' in title",
          "0 points for subject characters"}},
        {"the allowance is taken once for many dots",
         "a.b.c",
         0,
         {"Found: .in title", "Found: .in title", "allowing one '.' in title",
          "0 points for subject characters"}},
        {"eight counted characters stay under the cap",
         "12345678",
         240,
         {"Found: 1in title", "Found: 2in title", "Found: 3in title", "Found: 4in title", "Found: 5in title",
          "Found: 6in title", "Found: 7in title", "Found: 8in title", "240 points for subject characters"}},
        {"a character beyond ASCII counts once, however many bytes it has",
         "Gr\xC3\xBC\xC3\x9F"
         "e \xE2\x82\xAC",
         90,
         {"Found: \xC3\xBCin title", "Found: \xC3\x9Fin title", "Found: \xE2\x82\xACin title",
          "90 points for subject characters"}},
        {"a byte that starts no character counts alone",
         "a\xFF\xC3",
         60,
         {"Found: \xFFin title", "Found: \xC3in title", "60 points for subject characters"}},
    };
    // Each case gets its own fixture, so the score compared is that case's alone, starting from
    // zero.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SubjectFixture f(c.subject, "x");
        score_subject_characters(f.m);
        EXPECT_EQ(f.m.message.spam_index, c.points);
        EXPECT_EQ(f.log.lines(), c.lines);
    }

    // At and over the cap the line for each character stays; the total is cut to 250.
    for (const auto& [subject, reduced] : std::vector<std::pair<std::string, bool>>{
             {"123456789", true}, {digits20, true}, {digits20 + ".", true}, {std::string(2000, '#'), true}}) {
        // Only the first 30 characters go into the trace, which keeps the 2000-character subject
        // readable.
        SCOPED_TRACE(subject.substr(0, 30));
        SubjectFixture f(subject, "x");
        score_subject_characters(f.m);
        // Nine digits make 270, and twenty digits with a dot make 21 × 30 − 60 = 570; both are cut
        // to 250.
        EXPECT_EQ(f.m.message.spam_index, 250);
        const Lines lines = f.log.lines();
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[lines.size() - 2], "Title points reduced");
        EXPECT_EQ(lines.back(), "250 points for subject characters");
        // There is one line per byte, since every subject here is made of one-byte characters,
        // plus the allowance line when a dot is present, plus the reduction and total lines:
        // twenty digits and a dot give 21 + 1 + 2 = 24.
        EXPECT_EQ(lines.size(), subject.size() + 2 + (subject.find('.') != std::string::npos ? 1 : 0));
    }
}

// Adding 60 to INT32_MAX − 10 would overflow; the character rule then leaves the score as it was
// and throws nothing, unlike a table row, which throws ScoreOverflow in the overflow test further
// down.
TEST(SubjectCharactersTest, PassesOverAnOverflowAndStillLogsItsPoints) {
    SubjectFixture f("(No Subject)", "x");
    f.m.message.spam_index = INT32_MAX - 10;
    EXPECT_NO_THROW(score_subject_characters(f.m));
    EXPECT_EQ(f.m.message.spam_index, INT32_MAX - 10);
    EXPECT_EQ(f.log.lines().back(), "60 points for subject characters");
}

TEST(SubjectSenderTableTest, HoldsItsRowsInOrder) {
    const auto rows = subject_sender_table();
    // The counts and point sums pin the table: changing any row's points, adding or dropping a
    // row, or moving one between subject and sender changes one of them.
    ASSERT_EQ(rows.size(), 116u);
    int subject_rows = 0, sender_rows = 0;
    int64_t subject_points = 0, sender_points = 0;
    for (const auto& r : rows) {
        EXPECT_FALSE(r.phrase.empty());
        EXPECT_GE(r.points, 50);
        EXPECT_LE(r.points, 3000);
        if (r.test == SubjectSenderRow::Test::kSubject) {
            ++subject_rows;
            subject_points += r.points;
        } else {
            ++sender_rows;
            sender_points += r.points;
        }
    }
    EXPECT_EQ(subject_rows, 108);
    EXPECT_EQ(sender_rows, 8);
    EXPECT_EQ(subject_points, 45025);
    EXPECT_EQ(sender_points, 2500);
    // The first row matters apart from the rest, because check_subject_and_sender runs it before
    // the character rule, as the next test shows.
    EXPECT_EQ(rows.front().phrase, "KOI8-R");
    EXPECT_EQ(rows.back().phrase, "viag");
}

// "KOI8-R" matches the first row for 3000 and, being in capitals, earns 250 more; the character
// rule counts '8' and '-' for 60; the rest of the table finds "koi8" for 2000 plus another
// capitals bonus; the empty sender adds 400, for 5960 in all.
TEST(SubjectAndSenderTest, RunsTheFirstRowThenTheCharacterRuleThenTheRest) {
    SubjectFixture f("KOI8-R", "");
    check_subject_and_sender(f.m);
    EXPECT_EQ(
        f.log.lines(),
        (Lines{"Found in Subject: KOI8-R / 3000", "Last text string was all upper case - 250 bonus points!",
               "Found: 8in title", "Found: -in title", "60 points for subject characters",
               "Found in Subject: koi8 / 2000", "Last text string was all upper case - 250 bonus points!",
               "Sender is blank - 400 points"}));
    EXPECT_EQ(f.m.message.spam_index, 3000 + 250 + 60 + 2000 + 250 + 400);
}

TEST(SubjectAndSenderTest, ScoresOverlappingRowsCapitalsAndSenderRows) {
    struct Case {
        const char* name;
        std::string subject;
        std::string from;
        int32_t points;
    };
    // In small letters "koi8-r" loses both capitals bonuses; "PHARMACY" earns 250 for only three
    // of its four rows, so one of those rows has a phrase under four characters; sender rows in
    // capitals earn 150, not 250.
    const Case cases[] = {
        {"the character-set name in small letters earns no capitals bonus", "koi8-r", "a@b",
         3000 + 60 + 2000},
        {"one word matches four rows", "Pharmacy", "a@b", 250 + 175 + 175 + 220},
        {"in capitals, each row of four characters or more earns 250", "PHARMACY", "a@b",
         250 + 175 + 175 + 220 + 3 * 250},
        {"a row phrase inside a longer word counts", "Niagra falls", "a@b", 250},
        {"rows standing twice count twice", "medication", "a@b", 400 + 200},
        {"one-character sender rows, never a capitals bonus", "hello", "$ win! <a@b>", 250 + 200},
        {"a sender phrase in capitals earns 150", "hello", "FREE <a@b>", 350 + 150},
        {"phrases tested in both subject and sender", "free cash", "free cash <a@b>", 350 + 250 + 350 + 250},
        {"nothing in the table and a plain subject", "hello", "a@b", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SubjectFixture f(c.subject, c.from);
        check_subject_and_sender(f.m);
        EXPECT_EQ(f.m.message.spam_index, c.points);
    }
}

TEST(SubjectAndSenderTest, AnOverflowInATableRowLeavesTheRule) {
    SubjectFixture f("free", "a@b");
    f.m.message.spam_index = INT32_MAX - 100;
    // Near INT32_MAX the points of the "free" row overflow the score; a table row then throws
    // ScoreOverflow out of the whole rule instead of passing over its points as the character rule
    // does.
    EXPECT_THROW(check_subject_and_sender(f.m), ScoreOverflow);
}

// A subject of 100 KB and one of only bytes beyond ASCII: linear work, the cap holds.
TEST(SubjectAndSenderTest, LongAndNonAsciiSubjectsStayBounded) {
    for (const std::string& subject : {std::string(100 * 1024, '!'), std::string(100 * 1024, '\xE9')}) {
        test::TestMain t;
        t.m.message.message_subject = subject;
        t.m.message.message_from = "a@b";
        check_subject_and_sender(t.m);
        // The 250 is the character cap alone: every '!' and every lone 0xE9 byte counts, and
        // neither subject nor the sender "a@b" adds a table row.
        EXPECT_EQ(t.m.message.spam_index, 250);
    }
}

}  // namespace
}  // namespace qf
