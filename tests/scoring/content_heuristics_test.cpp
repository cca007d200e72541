// The content heuristics: the body-length gate and the token pairs of the obfuscation check, the
// German-word count, and the sender-domain rules with their case and position conditions.
#include "scoring/content_heuristics.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <string>
#include <vector>

#include "core/program_state.h"
#include "scoring/point_model.h"
#include "scoring/text_search.h"
#include "support/fakes.h"
#include "support/log_capture.h"

namespace qf {
namespace {

using Lines = std::vector<std::string>;

// Members are built in declaration order, so t exists before m is bound to t.m and before log
// attaches to m. The constructor clears the capture, so each case starts with an empty log and
// sees only the lines its own check writes.
struct HeuristicsFixture {
    HeuristicsFixture() { log.clear(); }
    test::TestMain t;
    Main& m = t.m;
    test::LogCapture log{m};
};

// The expected log lines are kept as constants so that each case can compare the whole log in
// order.
constexpr const char* kEntering = "entering heavy_obfuscation_check";
constexpr const char* kDoing =
    "message body over 200 bytes + under 5k - actually doing heavy_obfuscation_check";
constexpr const char* kChina = "china stock spam - 3500 points";
constexpr const char* kExmtpk = "obfuscated exmtpk stock spam - 3500 points";

// The body is only measured; the text is what is searched.
void set_body(Main& m, size_t body_length, std::string text) {
    // Only the length of the body matters to the gate, so it is filled with 'x'. The text, which
    // holds the tokens, goes in message_text.
    m.message.message_body.assign(body_length, 'x');
    m.message.message_text = std::move(text);
}

// The lengths sit on both sides of each edge: 200 and 5000 stay out, while 201 and 4999 run. When
// the check runs, this text fires the china pair once, so the score is 3500. Otherwise only the
// entering line is logged and the score stays 0.
TEST(ObfuscationCheckTest, RunsOnlyForBodiesOf201To4999Bytes) {
    const std::string text = "Hot tip: C.h.i.n.a-Y_o u now, symbol c*y't v o b. Buy.";
    for (const auto& [length, runs] : std::vector<std::pair<size_t, bool>>{
             {0, false}, {200, false}, {201, true}, {4999, true}, {5000, false}, {200000, false}}) {
        SCOPED_TRACE(length);
        HeuristicsFixture f;
        set_body(f.m, length, text);
        heavy_obfuscation_check(f.m);
        const Lines expected = runs ? Lines{kEntering, kDoing, kChina} : Lines{kEntering};
        EXPECT_EQ(f.log.lines(), expected);
        EXPECT_EQ(f.m.message.spam_index, runs ? 3500 : 0);
    }
}

TEST(ObfuscationCheckTest, FindsTokenPairsPastTheStartOfTheStrippedText) {
    struct Case {
        const char* name;
        std::string text;
        Lines fired;
    };
    // Separators are stripped from the text before the tokens are looked for. A pair fires only
    // when both of its tokens are found past the first position of the stripped text. The exmtpk
    // pair needs "otherotc:" with its colon intact.
    const Case cases[] = {
        {"dots, dashes, underscores, plus signs, commas, quotes and blanks between the letters",
         "Symbol: c+h,i'n-a y.o_u and C Y T V O B",
         {kChina}},
        {"the tokens in capitals", "TICKER CHINAYOU ... CYTVOB", {kChina}},
        {"the stripped text begins with the first token", "china-you cytvob and again chinayou", {}},
        {"the stripped text begins with the second token", "cytvob chinayou cytvob", {}},
        {"one token of the pair only", "a chinayou b", {}},
        {"the second pair keeps its colon", "the ex-mt-pk ticker, see Other OTC: now", {kExmtpk}},
        {"a colon broken off is not the token", "the exmtpk ticker, other otc now", {}},
        {"both pairs", "x chinayou cytvob exmtpk otherotc:", {kChina, kExmtpk}},
        {"other letters in between break a token", "a chinaXyou cytvob", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeuristicsFixture f;
        // A body length of 1000 puts every case inside the 201 to 4999 gate, so kEntering and
        // kDoing always come first.
        set_body(f.m, 1000, c.text);
        heavy_obfuscation_check(f.m);
        Lines expected{kEntering, kDoing};
        expected.insert(expected.end(), c.fired.begin(), c.fired.end());
        EXPECT_EQ(f.log.lines(), expected);
        // Each fired pair adds 3500, so two pairs give 7000.
        EXPECT_EQ(f.m.message.spam_index, 3500 * static_cast<int32_t>(c.fired.size()));
    }
}

TEST(ObfuscationCheckTest, PassesOverAnOverflow) {
    HeuristicsFixture f;
    set_body(f.m, 1000, "x chinayou cytvob exmtpk otherotc:");
    // The index starts 4000 below the maximum. The china pair adds 3500 and reaches INT32_MAX -
    // 500. The exmtpk pair would go 3000 past the maximum, so it is still logged but leaves the
    // score unchanged, and no exception escapes.
    f.m.message.spam_index = INT32_MAX - 4000;
    EXPECT_NO_THROW(heavy_obfuscation_check(f.m));
    EXPECT_EQ(f.m.message.spam_index, INT32_MAX - 500);
    EXPECT_EQ(f.log.lines(), (Lines{kEntering, kDoing, kChina, kExmtpk}));
}

TEST(GermanWordsTest, NeedsThreeWordsPastTheStart) {
    struct Case {
        const char* name;
        std::string raw;
        bool fires;
    };
    // A word counts at most once, and only with a blank on each side. An occurrence at position 0
    // is not counted, so in the "very start" case only " der " and " das " count, giving two words
    // and no points. Capital letters match as well.
    const Case cases[] = {
        {"three words", "Subject: x\r\n\r\nHund und Katze, der Hut, das Haus.", true},
        {"three words in capitals", "Subject: x\r\n\r\nHUND UND KATZE, DER HUT, DAS HAUS.", true},
        {"two words", "Subject: x\r\n\r\nHund und Katze, der Hut.", false},
        {"a word repeated counts once", "Subject: x\r\n\r\n und und und und ", false},
        {"\" eine \" is not \" ein \"", "Subject: x\r\n\r\nHier eine Katze der Hut.", false},
        {"a word at the very start does not count", " und Subject: der x das Haus", false},
        {"words need a blank on both sides", "x\r\nund\r\nder\r\ndas\r\n", false},
        {"fifteen words", " x weil eine nicht noch aber ist sich haben ein das auf der von hier und ", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeuristicsFixture f;
        f.m.message.message_raw = c.raw;
        check_german_words(f.m);
        // Three or more distinct words add 1100 points and log one line.
        EXPECT_EQ(f.m.message.spam_index, c.fires ? 1100 : 0);
        EXPECT_EQ(f.log.lines(),
                  c.fires ? Lines{"Language is English - but email looks German! - 1100 points"} : Lines{});
    }
}

// The rule against its plain reading, one search per word, on texts made of word pieces.
TEST(GermanWordsTest, AgreesWithOneSearchPerWord) {
    // The pieces include fragments of words, capitals, line ends, a two-byte non-ASCII letter and
    // near misses such as "eine" and "vonx". Joined at random, they form and break words across
    // piece boundaries.
    const char* const pieces[] = {" ",        "und",   "UND",   "Der ",  " das",  "eine",
                                  "ein",      "x",     "\r\n",  "nicht", "haben", "-",
                                  "\xC3\xA4", "noch ", " hier", "Ist",   "auf ",  "vonx"};
    // These are the fifteen words, each with a blank on both sides, that the plain reading
    // searches for one at a time.
    const char* const words[] = {" weil ", " eine ", " nicht ", " noch ", " aber ",
                                 " ist ",  " sich ", " haben ", " ein ",  " das ",
                                 " auf ",  " der ",  " von ",   " hier ", " und "};
    // The fixed seed makes every run draw the same 3000 texts.
    std::mt19937 rng(21);
    int fired = 0;
    for (int n = 0; n < 3000; ++n) {
        std::string raw;
        // Each text joins between 0 and 39 random pieces, so empty texts are included.
        for (int k = static_cast<int>(rng() % 40); k > 0; --k) raw += pieces[rng() % std::size(pieces)];
        int count = 0;
        // Each word adds at most 1 to the count, so the count is the number of distinct words
        // found past the start.
        for (const char* w : words) count += holds_past_start(raw, w, false);
        test::TestMain t;
        t.m.message.message_raw = raw;
        check_german_words(t.m);
        // ASSERT stops at the first text that disagrees and prints that text.
        ASSERT_EQ(t.m.message.spam_index, count >= 3 ? 1100 : 0) << raw;
        fired += count >= 3;
    }
    // The bounds show that the random texts reach both outcomes often enough to check each of
    // them.
    EXPECT_GT(fired, 100);  // both outcomes are well covered
    EXPECT_LT(fired, 2900);
}

TEST(GermanWordsTest, AnOverflowPassesToTheCaller) {
    HeuristicsFixture f;
    f.m.message.message_raw = "x und der das ";
    f.m.message.spam_index = INT32_MAX - 1000;
    EXPECT_THROW(check_german_words(f.m), ScoreOverflow);
}

TEST(LameDomainTest, ScoresEndingsInExactCaseAndFrancePastTheStart) {
    struct Case {
        std::string domain;
        int32_t points;
        Lines fired;
    };
    // The endings .de, .ru and .hk must match in exact lower case at the very end. "france"
    // matches in any case, but only its first occurrence counts, and it must not be at position 0.
    // The log order shows that .de is reported before 'france' and 'france' before .ru.
    const Case cases[] = {
        {"example.de", 800, {"from .de - 800 points"}},
        {"example.DE", 0, {}},
        {"example.de.com", 0, {}},
        {"example.ru", 3800, {"from .ru - 3800 points"}},
        {"example.Ru", 0, {}},
        {"example.hk", 3800, {"from .hk - 3800 points"}},
        {"mail.France.com", 400, {"'france' in domain - 400 points"}},
        {"francetelecom.fr", 0, {}},
        {"france.france.fr", 0, {}},  // the first occurrence decides
        {"shop.france.de", 1200, {"from .de - 800 points", "'france' in domain - 400 points"}},
        {"xfrance.ru", 4200, {"'france' in domain - 400 points", "from .ru - 3800 points"}},
        {"", 0, {}},
        {"example.test", 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.domain);
        HeuristicsFixture f;
        f.m.message.senderdomain = c.domain;
        lame_domain_check(f.m);
        EXPECT_EQ(f.m.message.spam_index, c.points);
        // Every run logs the entering line first, even for an empty domain.
        Lines expected{"in lame_domain check"};
        expected.insert(expected.end(), c.fired.begin(), c.fired.end());
        EXPECT_EQ(f.log.lines(), expected);
    }
}

TEST(LameDomainTest, AnOverflowPassesToTheCaller) {
    HeuristicsFixture f;
    f.m.message.senderdomain = "example.ru";
    // The .ru rule adds 3800, which goes past the maximum from 1000 below it.
    f.m.message.spam_index = INT32_MAX - 1000;
    EXPECT_THROW(lame_domain_check(f.m), ScoreOverflow);
}

TEST(ContentHeuristicsTest, NonAsciiTextStaysBounded) {
    test::TestMain t;
    const std::string junk(200000, '\xE9');
    t.m.message.message_body = junk.substr(0, 4000);
    t.m.message.message_text = junk.substr(0, 4000);
    t.m.message.message_raw = junk;
    t.m.message.senderdomain = junk.substr(0, 300);
    heavy_obfuscation_check(t.m);
    check_german_words(t.m);
    lame_domain_check(t.m);
    EXPECT_EQ(t.m.message.spam_index, 0);
}

}  // namespace
}  // namespace qf
