// Generated messages and phrase tables for comparing the fast phrase tests with the reference:
// words that the phrases are made of, so that many rows hit, in mixed case, with "!" and "!!",
// tags, digits, quotes, line ends, TABs and non-ASCII bytes.
#pragma once

#include <random>
#include <string>
#include <vector>

#include "scoring/phrase_table.h"
#include "scoring/text_search.h"
#include "scoring/phrase_test_support.h"

namespace qf::test {

// Every method draws from the one seeded mt19937, so the same seed and the same order of calls
// give the same texts and tables; calling methods in another order changes everything drawn after.
class TextGenerator {
public:
    explicit TextGenerator(uint32_t seed) : rng_(seed) {}

    // Uniform over 0 to n - 1; n must be at least 1, since the distribution needs its lower bound
    // not above its upper one.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    // True on percent of the 100 equally likely draws: chance(0) is never true and chance(100)
    // always is.
    bool chance(int percent) { return pick(100) < percent; }

    std::string word() {
        static const char* const words[] = {
            "free", "viagra", "buy", "now", "click", "here", "remove", "unsubscribe", "offer", "money", "cash",
            "pills", "cheap", "best", "price", "stock", "company", "news", "<td", "<b>", "<img", "src=",
            "http://", "www", "com", "99", "100%", "$888", "\"quoted\"", "it's", "stra\xC3\x9F" "e",
            "\xC3\xA4rger", "\xE2\x82\xAC", "a", "aa", "e", "!", "-", "...", "|", "\t", "\r\n", "FREE", "Viagra"};
        std::string w = words[pick(static_cast<int>(std::size(words)))];
        // One word in ten is upper-cased whole, one in ten byte by byte with even odds, and the
        // other eight stay as listed, so the phrases meet mixed case.
        const int mode = pick(10);
        if (mode == 0) w = upper_ascii(w);
        if (mode == 1)
            for (char& c : w)
                if (chance(50)) c = upper_byte(c);
        return w;
    }

    std::string text(int words) {
        std::string s;
        for (int i = 0; i < words; ++i) {
            s += word();
            const int sep = pick(20);
            // Out of 20 draws: one each for "!", "!!", nothing (the next word runs on) and two
            // spaces; the other 16 give one space.
            s += sep == 0 ? "!" : sep == 1 ? "!!" : sep == 2 ? "" : sep == 3 ? "  " : " ";
        }
        return s;
    }

    Texts message() {
        Texts t;
        t.from = text(2);
        t.subject = chance(10) ? "" : text(1 + pick(6));
        // pick(120) can be 0, so a body may be empty.
        t.nohtml = text(pick(120));
        t.altbody = chance(30) ? "" : text(pick(120));
        // Half the messages have text equal to nohtml.
        t.text = chance(50) ? t.nohtml : text(pick(120));
        t.raw = "Received: from relay\r\nSubject: " + t.subject + "\r\n\r\n" + text(pick(200));
        // One message in 20 is padded with 'x': a raw of 300 bytes gets 15300, reaching 15600, and
        // a raw of 15000 bytes or more gets 600; 20 words follow.
        if (chance(5)) t.raw += std::string(15600 - std::min<size_t>(t.raw.size(), 15000), 'x') + text(20);
        t.header = "Received: from relay\r\nSubject: " + t.subject + "\r\n";
        return t;
    }

    std::vector<PhraseRow> table(int rows) {
        static const int32_t points[] = {1, 25, 33, 75, 100, 150, 250, 299, 300, 301, 500, 1500, 1501, 3000,
                                         -1, -33, -250, -700, -100000};
        std::vector<PhraseRow> out;
        for (int i = 0; i < rows; ++i) {
            std::string p;
            // About 3% of rows after the first copy an earlier phrase, so a table can hold one
            // phrase twice, often with different points.
            if (!out.empty() && chance(3)) {
                p = out[pick(static_cast<int>(out.size()))].phrase;  // repeated row
            } else {
                const int n = 1 + pick(3);
                for (int k = 0; k < n; ++k) p += (k ? " " : "") + word();
                if (chance(10)) p = " " + p;
                if (chance(10)) p += " ";
                // Keeps a prefix of 1 to size bytes, which can end mid-word or split a multi-byte
                // character.
                if (chance(3)) p = p.substr(0, 1 + pick(static_cast<int>(p.size())));
                if (chance(3)) p += "\r";
            }
            out.push_back({p, points[pick(static_cast<int>(std::size(points)))]});
        }
        return out;
    }

private:
    std::mt19937 rng_;
};

}  // namespace qf::test
