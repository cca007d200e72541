// The one-pass matcher against a plain search, for pattern sets of every make-up: patterns of all
// lengths, only long ones, only short ones, and hundreds of them over letters (where nearly every
// pair of letters begins some pattern).
#include "scoring/multi_matcher.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

namespace qf {
namespace {

void expect_exact(const std::vector<std::string>& patterns, const std::string& text) {
    const MultiMatcher matcher(patterns);
    std::set<std::pair<uint32_t, size_t>> expected, got;
    for (uint32_t id = 0; id < patterns.size(); ++id)
        for (size_t p = text.find(patterns[id]); p != std::string::npos; p = text.find(patterns[id], p + 1))
            expected.insert({id, p});
    matcher.scan(text, [&](uint32_t id, size_t pos) { EXPECT_TRUE(got.insert({id, pos}).second); });
    EXPECT_EQ(got, expected);
}

TEST(MultiMatcherMakeUpTest, EveryOccurrenceForEveryMakeUpOfPatterns) {
    std::mt19937 rng(9);
    auto rnd = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    struct MakeUp {
        const char* name;
        std::string alphabet;
        int min_len, max_len, count, text_len;
    };
    const MakeUp make_ups[] = {
        {"all lengths, few letters", "ab!\r\xC3 ", 1, 12, 60, 400},
        {"long ones only", "abc ", 4, 14, 80, 600},
        {"eight bytes and more only", "ab", 8, 16, 40, 600},
        {"short ones only", "abc", 2, 3, 12, 300},
        {"two bytes and more", "abc! ", 2, 12, 80, 500},
        {"short ones of many first letters", "abcdefghijkl", 2, 6, 100, 800},
        {"hundreds over letters", "abcdefghijklmnopqrstuvwxyz ", 4, 12, 600, 3000},
    };
    for (const MakeUp& mk : make_ups) {
        SCOPED_TRACE(mk.name);
        for (int round = 0; round < 10; ++round) {
            std::set<std::string> unique;
            while (static_cast<int>(unique.size()) < mk.count) {
                std::string p;
                const int len = mk.min_len + rnd(mk.max_len - mk.min_len + 1);
                for (int k = 0; k < len; ++k) p += mk.alphabet[rnd(static_cast<int>(mk.alphabet.size()))];
                unique.insert(p);
            }
            std::vector<std::string> patterns(unique.begin(), unique.end());
            std::string text;
            for (int k = 0; k < mk.text_len; ++k) {
                // Now and then a whole pattern, so that the long ones are found too.
                if (rnd(20) == 0) text += patterns[rnd(static_cast<int>(patterns.size()))];
                text += mk.alphabet[rnd(static_cast<int>(mk.alphabet.size()))];
            }
            expect_exact(patterns, text);
            expect_exact(patterns, text.substr(0, static_cast<size_t>(rnd(8))));  // texts shorter than a key
        }
    }
}

}  // namespace
}  // namespace qf
