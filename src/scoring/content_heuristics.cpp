#include "scoring/content_heuristics.h"

#include <array>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "core/log_writer.h"
#include "core/program_state.h"
#include "scoring/point_model.h"
#include "scoring/text_search.h"

namespace qf {

namespace {

// A body outside these bounds (in bytes, both exclusive) is not searched for the tokens.
constexpr size_t kObfuscationMinBody = 200;
constexpr size_t kObfuscationMaxBody = 5000;

// What the campaigns put between the letters of their tokens.
constexpr std::string_view kBreakers = "_+-*'., ";

struct TokenPair {
    std::string_view first;
    std::string_view second;
    std::string_view line;
};

constexpr TokenPair kTokenPairs[] = {
    {"chinayou", "cytvob", "china stock spam - 3500 points"},
    {"exmtpk", "otherotc:", "obfuscated exmtpk stock spam - 3500 points"},
};
constexpr int32_t kTokenPairPoints = 3500;

// Common German words, each with a blank on either side.
constexpr std::string_view kGermanWords[] = {" weil ", " eine ", " nicht ", " noch ", " aber ",
                                             " ist ",  " sich ", " haben ", " ein ",  " das ",
                                             " auf ",  " der ",  " von ",   " hier ", " und "};
constexpr int kGermanWordsNeeded = 3;
constexpr size_t kLongestGermanWord = 5;

// The letters of a word between its blanks, one byte each, as one number.
constexpr uint64_t word_key(std::string_view blanked) {
    uint64_t key = 0;
    for (const char c : blanked.substr(1, blanked.size() - 2)) key = key << 8 | static_cast<unsigned char>(c);
    return key;
}

constexpr auto kGermanKeys = [] {
    std::array<uint64_t, std::size(kGermanWords)> keys{};
    for (size_t w = 0; w < keys.size(); ++w) keys[w] = word_key(kGermanWords[w]);
    return keys;
}();
static_assert([] {
    for (const std::string_view w : kGermanWords)
        if (w.size() - 2 > kLongestGermanWord) return false;
    return true;
}());
// Each word's place in the list by its key: one look per word of the text. The multiplier is
// one under which no two of the words share a slot.
constexpr uint64_t kGermanSlotMultiplier = 0x9E3779B97F4A7C15ull;
constexpr size_t german_slot(uint64_t key) {
    return static_cast<size_t>((key * kGermanSlotMultiplier) >> 57);
}
constexpr auto kGermanWordOfSlot = [] {
    std::array<int8_t, 128> slots{};
    for (auto& s : slots) s = -1;
    for (size_t w = 0; w < kGermanKeys.size(); ++w)
        slots[german_slot(kGermanKeys[w])] = static_cast<int8_t>(w);
    return slots;
}();
static_assert([] {
    for (size_t w = 0; w < kGermanKeys.size(); ++w)
        if (kGermanWordOfSlot[german_slot(kGermanKeys[w])] != static_cast<int8_t>(w)) return false;
    return true;
}());
constexpr int32_t kGermanPoints = 1100;

struct DomainRule {
    enum class Test { kEndsWith, kHoldsPastStart } test;
    std::string_view text;
    std::string_view line;
    int32_t points;
};

constexpr DomainRule kDomainRules[] = {
    {DomainRule::Test::kEndsWith, ".de", "from .de - 800 points", 800},
    {DomainRule::Test::kHoldsPastStart, "france", "'france' in domain - 400 points", 400},
    {DomainRule::Test::kEndsWith, ".ru", "from .ru - 3800 points", 3800},
    {DomainRule::Test::kEndsWith, ".hk", "from .hk - 3800 points", 3800},
};

bool holds(const DomainRule& rule, std::string_view domain) {
    if (rule.test == DomainRule::Test::kEndsWith) return domain.ends_with(rule.text);
    return holds_past_start(domain, rule.text, false);
}

}  // namespace

void heavy_obfuscation_check(Main& m) {
    write_log(m, "entering heavy_obfuscation_check");
    const size_t body = m.message.message_body.size();
    if (body <= kObfuscationMinBody || body >= kObfuscationMaxBody) return;
    write_log(m, "message body over 200 bytes + under 5k - actually doing heavy_obfuscation_check");

    const std::string_view text = m.message.message_text;
    std::string stripped;
    stripped.reserve(text.size());
    for (const char c : text)
        if (kBreakers.find(c) == std::string_view::npos) stripped.push_back(c);

    for (const TokenPair& pair : kTokenPairs) {
        if (!holds_past_start(stripped, pair.first, false) || !holds_past_start(stripped, pair.second, false))
            continue;
        write_log(m, pair.line);
        try {
            add_points(m, kTokenPairPoints);
        } catch (const ScoreOverflow&) {
            // This rule passes over a failing addition and goes on.
        }
    }
}

void check_german_words(Main& m) {
    // Every word is a run of letters between two blanks, so one walk from blank to blank finds
    // the first occurrence of each of them (case folded), instead of one search per word.
    const std::string_view raw = m.message.message_raw;
    bool seen[std::size(kGermanWords)] = {};
    int count = 0;
    for (size_t blank = raw.find(' '); blank != std::string_view::npos && count < kGermanWordsNeeded;
         blank = raw.find(' ', blank + 1)) {
        uint64_t key = 0;
        size_t end = blank + 1;
        for (; end < raw.size() && end - blank <= kLongestGermanWord + 1; ++end) {
            const char c = fold_byte(raw[end]);
            if (c < 'a' || c > 'z') break;
            key = key << 8 | static_cast<unsigned char>(c);
        }
        if (end == blank + 1 || end >= raw.size() || raw[end] != ' ') continue;
        const int8_t w = kGermanWordOfSlot[german_slot(key)];
        if (w < 0 || kGermanKeys[static_cast<size_t>(w)] != key || seen[w]) continue;
        seen[w] = true;
        // A word whose first occurrence opens the text does not count.
        if (blank > 0) ++count;
    }
    if (count < kGermanWordsNeeded) return;
    write_log(m, "Language is English - but email looks German! - 1100 points");
    add_points(m, kGermanPoints);
}

void lame_domain_check(Main& m) {
    write_log(m, "in lame_domain check");
    const std::string_view domain = m.message.senderdomain;
    for (const DomainRule& rule : kDomainRules) {
        if (!holds(rule, domain)) continue;
        write_log(m, rule.line);
        add_points(m, rule.points);
    }
}

}  // namespace qf
