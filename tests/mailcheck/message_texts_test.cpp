/*
 * Checks the text-cleaning helpers of the mail check. make_message_text turns line ends and dashes
 * into blanks and then halves runs of blanks. finish_nohtml drops some punctuation, turns bars
 * into 'l' and tabs into blanks, and halves blank runs one more time than make_message_text does.
 * fill_search_text joins the message fields with at most 15000 characters of the raw message. A
 * randomized test holds both cleaners to a plain character-by-character model built with
 * collapse_blank_pairs, so the faster block-wise path must give the same text.
 */
#include "mailcheck/message_texts.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/program_state.h"
#include "scoring/text_search.h"
#include "support/fakes.h"
#include "support/log_capture.h"

namespace qf {
namespace {

TEST(MessageTextsTest, BodyTextTurnsLineEndsAndDashesIntoSingleBlanks) {
    EXPECT_EQ(make_message_text("a - b"), "a b");
    EXPECT_EQ(make_message_text("line\r\nnext"), "line next");
    EXPECT_EQ(make_message_text("a" + std::string(8, ' ') + "b"), "a  b");  // two passes: 8 -> 4 -> 2
    // An odd run keeps its unpaired blank. The nine blanks are four pairs plus one, which gives
    // five. Five is two pairs plus one, which gives three.
    EXPECT_EQ(make_message_text("x\r\n\r\n-- \r\nsig"), "x   sig");         // 9 -> 5 -> 3
    // Empty input stays empty and does not become a blank.
    EXPECT_EQ(make_message_text(""), "");
}

TEST(MessageTextsTest, HtmlFreeTextDropsPunctuationAndTurnsBarsIntoL) {
    // The colon, both dots and the star go, and the bar becomes 'l'. So "19.95" reads "1995" and
    // the blanks around the bar stay single.
    EXPECT_EQ(finish_nohtml("Price: 19.95 | now*"), "Price 1995 l now");
    EXPECT_EQ(finish_nohtml("a\tb"), "a b");
    EXPECT_EQ(finish_nohtml("a" + std::string(16, ' ') + "b"), "a  b");  // three passes: 16 -> 8 -> 4 -> 2
    // Dropping both dots leaves four blanks in a row. Three passes take them 4 -> 2 -> 1 -> 1, so
    // a single blank is left.
    EXPECT_EQ(finish_nohtml("a .  . b"), "a b");
}

// Long texts are made sixteen characters at a time where they can be: random texts of every
// length, with blanks, line ends and the replaced and dropped characters at every place, come out
// as the steps done one after another make them.
TEST(MessageTextsTest, LongTextsComeOutAsTheStepsOneAfterAnotherMakeThem) {
    // The fixed seed makes the same 3000 texts on every run, so a failure can be repeated.
    std::mt19937 rng(11);
    // Four of the fourteen characters are blanks, so runs of blanks are common. Each character the
    // two cleaners treat specially is in the set.
    const std::string alphabet = "ab    -\r\n\t.:*|";
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        const int size = std::uniform_int_distribution<int>(0, 120)(rng);
        // Mostly letters, now and then long plain stretches so whole blocks come through at once.
        const bool plain = round % 3 == 0;
        for (int k = 0; k < size; ++k) {
            const int pick =
                std::uniform_int_distribution<int>(0, static_cast<int>(alphabet.size()) - 1)(rng);
            // In plain rounds, any pick past index 5 (the dash, line ends, tab and punctuation)
            // becomes 'x'. Only letters and blanks are left, so whole sixteen-character blocks can
            // pass unchanged.
            text += plain && pick > 5 ? 'x' : alphabet[static_cast<size_t>(pick)];
        }
        std::string body, nohtml;
        // Builds the two expected inputs side by side. The body keeps tabs and punctuation, and
        // the html-free text keeps line ends and dashes, as each cleaner does.
        for (const char c : text) {
            body += (c == '\n' || c == '\r' || c == '-') ? ' ' : c;
            if (c == '.' || c == ':' || c == '*') continue;
            nohtml += c == '|' ? 'l' : c == '\t' ? ' ' : c;
        }
        // The second argument is the number of halving passes: two for the body and three for the
        // html-free text, as in the first two tests.
        EXPECT_EQ(make_message_text(text), collapse_blank_pairs(body, 2)) << text;
        EXPECT_EQ(finish_nohtml(text), collapse_blank_pairs(nohtml, 3)) << text;
    }
}

TEST(MessageTextsTest, EmptySubjectBecomesNoSubject) {
    // Only the empty string is replaced. A lone blank counts as a subject.
    EXPECT_EQ(subject_or_placeholder(""), "(No Subject)");
    EXPECT_EQ(subject_or_placeholder(" "), " ");
}

TEST(MessageTextsTest, SearchTextCutsOnlyARawMessageOver15500) {
    for (const size_t raw_size : {size_t{15500}, size_t{15501}, size_t{200000}}) {
        SCOPED_TRACE(raw_size);
        // A fresh program state per size keeps the log lines of one size out of the next.
        test::TestMain t;
        Main& m = t.m;
        test::LogCapture log(m);
        auto& msg = m.message;
        msg.message_from = "F";
        msg.message_subject = "S";
        msg.message_nohtml = "N";
        msg.message_altbody = "A";
        msg.message_text = "T";
        msg.message_raw = std::string(raw_size, 'r');
        fill_search_text(m);
        const bool cut = raw_size > 15500;
        // The fields are joined with no separator in the order from, subject, nohtml, altbody,
        // text, and then the raw part. At 15500 the raw part is kept whole; at 15501 it is already
        // cut to 15000.
        EXPECT_EQ(msg.search_text, "FSNAT" + std::string(cut ? 15000 : raw_size, 'r'));
        EXPECT_EQ(log.lines(),
                  cut ? std::vector<std::string>{"Next message is large - only looking at first 15k of raw"}
                      : std::vector<std::string>{});
    }
}

TEST(MessageTextsTest, DomainIsWhatFollowsTheFirstAtSign) {
    // The string splits at the first '@' only, so a later '@' stays in the domain. With no '@' at
    // all the whole input comes back.
    EXPECT_EQ(domain_part("a@b@example.test"), "b@example.test");
    EXPECT_EQ(domain_part("nobody"), "nobody");
    EXPECT_EQ(domain_part(""), "");
}

}  // namespace
}  // namespace qf
