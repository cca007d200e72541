#include "scoring/text_search.h"

#include <gtest/gtest.h>

#include <random>

namespace qf {
namespace {

TEST(TextSearchTest, FindWithoutCaseFoldsAsciiLettersOnly) {
    struct Row {
        std::string text, needle;
        size_t from;
        size_t expected;
    };
    const size_t no = kNotFound;
    for (const Row& r : std::vector<Row>{
             {"Hello World", "world", 0, 6},
             {"Hello World", "WORLD", 0, 6},
             {"Hello World", "o w", 0, 4},
             {"Hello World", "lo", 4, no},
             {"abcabc", "ABC", 1, 3},
             {"ab", "abc", 0, no},
             {"", "a", 0, no},
             {"x", "", 0, 0},
             {"x", "x", 2, no},
             {"\xC3\xA4rger", "\xC3\x84rger", 0, no},  // non-ASCII letters keep their case
             {"STRA\xC3\x9F"
              "E",
              "stra\xC3\x9f"
              "e",
              0, 0},
             {"[@`{", "{", 0, 3},  // bytes next to the letters are not folded
             {"a@", "`", 0, no},
             {"line\r\nnext", "\r\nNEXT", 0, 4},
             {"tab\there", "\tHERE", 0, 3},
             {std::string("a\0b", 3), std::string("\0B", 2), 0, 1},
         }) {
        SCOPED_TRACE(r.text + " / " + r.needle);
        EXPECT_EQ(find_ci(r.text, r.needle, r.from), r.expected);
        EXPECT_EQ(find_folded(fold_ascii(r.text), fold_ascii(r.needle), r.from), r.expected);
    }
}

// The folded search equals a search on folded copies for random texts over letters that differ
// only in case and the bytes right beside them; the exact search equals the string's own.
TEST(TextSearchTest, FindWithoutCaseEqualsSearchOnFoldedCopies) {
    std::mt19937 rng(9);
    const std::string alphabet = "aAbB@[`{ \xC3";
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    for (int i = 0; i < 3000; ++i) {
        std::string text, needle;
        for (int k = pick(40); k > 0; --k) text += alphabet[pick(static_cast<int>(alphabet.size()))];
        for (int k = 1 + pick(4); k > 0; --k) needle += alphabet[pick(static_cast<int>(alphabet.size()))];
        const size_t from = static_cast<size_t>(pick(5));
        EXPECT_EQ(find_ci(text, needle, from), fold_ascii(text).find(fold_ascii(needle), from))
            << text << "/" << needle;
        EXPECT_EQ(find_exact(text, needle, from), text.find(needle, from)) << text << "/" << needle;
    }
}

// Folding works on sixteen and eight bytes at a time: every byte value, at every place of such a
// block and in the bytes left over at the end, folds as the byte on its own does.
TEST(TextSearchTest, FoldingFoldsEveryByteValueAtEveryPlace) {
    for (size_t shift = 0; shift < 25; ++shift) {
        std::string text(shift, 'Q');
        for (int c = 0; c < 256; ++c) text += static_cast<char>(c);
        for (int c = 255; c >= 0; --c) text += static_cast<char>(c);
        std::string expected = text;
        for (char& c : expected) c = fold_byte(c);
        EXPECT_EQ(fold_ascii(text), expected) << "shift " << shift;
    }
}

TEST(TextSearchTest, PastItsStartNeedsTheFirstOccurrenceAfterTheFirstCharacter) {
    EXPECT_FALSE(holds_past_start("$888 at vegas $888", "$888", false));  // first occurrence at the start
    EXPECT_TRUE(holds_past_start("x$888", "$888", false));
    EXPECT_FALSE(holds_past_start("nothing", "$888", false));
    EXPECT_TRUE(holds_past_start("xCompany: ", "company: ", false));
    EXPECT_FALSE(holds_past_start("xFROM 3", "from 3", true));
    EXPECT_TRUE(holds_past_start("x from 3", "from 3", true));
}

TEST(TextSearchTest, BlankPairCollapseIsOnePassWithoutOverlap) {
    EXPECT_EQ(collapse_blank_pairs("a  b"), "a b");
    EXPECT_EQ(collapse_blank_pairs("a   b"), "a  b");
    EXPECT_EQ(collapse_blank_pairs(std::string(8, ' ')), std::string(4, ' '));
    EXPECT_EQ(collapse_blank_pairs(collapse_blank_pairs(std::string(8, ' '))), std::string(2, ' '));
    EXPECT_EQ(collapse_blank_pairs(""), "");
}

// Several passes made in one give what the passes one after another give, for every run length
// and for texts where runs meet other characters at either end.
TEST(TextSearchTest, BlankPairCollapseOfSeveralPassesInOneMatchesThePassesInTurn) {
    std::mt19937 rng(7);
    std::vector<std::string> texts;
    for (size_t run = 0; run <= 70; ++run)
        texts.push_back("a" + std::string(run, ' ') + "b" + std::string(run, ' '));
    for (int i = 0; i < 200; ++i) {
        std::string t;
        for (size_t k = rng() % 60; k > 0; --k) t.push_back(" x "[rng() % 3]);
        texts.push_back(t);
    }
    // Longer texts of mostly single blanks, which go through sixteen characters at a time.
    for (int i = 0; i < 200; ++i) {
        std::string t;
        for (size_t k = rng() % 200; k > 0; --k) t.push_back(" xxxxyyyy"[rng() % 9]);
        texts.push_back(t);
    }
    // One pass of a plain replace, done a character at a time.
    auto one_pass = [](const std::string& text) {
        std::string out;
        for (size_t i = 0; i < text.size(); ++i) {
            out += text[i];
            if (text[i] == ' ' && i + 1 < text.size() && text[i + 1] == ' ') ++i;
        }
        return out;
    };
    for (const std::string& text : texts) {
        std::string in_turn = text;
        for (int passes = 1; passes <= 4; ++passes) {
            in_turn = one_pass(in_turn);
            EXPECT_EQ(collapse_blank_pairs(text, passes), in_turn) << '"' << text << "\" " << passes;
        }
    }
}

}  // namespace
}  // namespace qf
