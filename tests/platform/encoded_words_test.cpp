// Encoded words and encoded parameters are decoded from at most twelve different character sets
// per message; what a message names beyond that is shown as it stands, and so is what can start
// no encoded word. Within the bound, text decodes exactly as GMime decodes it.
#include "platform/encoded_words.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/gmime_support.h"
#include "platform/message_parser.h"
#include "platform/sender_text.h"
#include "support/line_ends.h"

namespace qf {
namespace {

using test::crlf;

// Twelve single-byte sets (the bound), then a thirteenth.
const std::vector<std::string> kSets = {"iso-8859-2",  "iso-8859-3",  "iso-8859-4",  "iso-8859-5",
                                        "iso-8859-7",  "iso-8859-9",  "iso-8859-10", "iso-8859-13",
                                        "iso-8859-14", "iso-8859-15", "iso-8859-16", "windows-1250"};
const std::string kBeyond = "koi8-r";

// "=?set?Q?x?=" for each set, the letters a, b, c, ... as their texts.
std::string words(const std::vector<std::string>& sets) {
    std::string out;
    for (size_t i = 0; i < sets.size(); ++i)
        out += (i ? " " : "") + ("=?" + sets[i] + "?Q?" + std::string(1, static_cast<char>('a' + i)) + "?=");
    return out;
}

TEST(EncodedWords, HeaderTextIsDecodedFromAtMostTwelveSetsPerMessage) {
    ASSERT_EQ(kSets.size(), CharsetBudget::kMaxCharsets);
    const std::string twelve = words(kSets);
    std::string many_unended;
    for (int i = 0; i < 40; ++i) many_unended += "=?x?q?" + std::to_string(i) + " ";
    many_unended.pop_back();
    const struct {
        const char* name;
        std::string subject;
        std::string shown;
    } cases[] = {
        {"twelve sets, all decoded", twelve, "abcdefghijkl"},
        {"a thirteenth set stands, the twelve still decode around it",
         twelve + " =?" + kBeyond + "?Q?m?= =?iso-8859-2?Q?n?=", "abcdefghijkl =?" + kBeyond + "?Q?m?= n"},
        {"every word of a refused set stands, however often it comes",
         twelve + " =?" + kBeyond + "?Q?m?= =?" + kBeyond + "?B?bQ==?=",
         "abcdefghijkl =?" + kBeyond + "?Q?m?= =?" + kBeyond + "?B?bQ==?="},
        {"the language of a set makes no other set", twelve + " =?iso-8859-2*pl?Q?m?=", "abcdefghijklm"},
        {"names differing in case are one set", twelve + " =?ISO-8859-2?Q?=B1?=", "abcdefghijkl\xc4\x85"},
        {"UTF-8 is always decoded", twelve + " =?utf-8?Q?=C3=A9?= =?UTF8?Q?e?=",
         "abcdefghijkl\xc3\xa9"
         "e"},
        {"a name longer than any set's stands",
         "=?" + std::string(65, 'x') + "?Q?a?= =?iso-8859-2?Q?b?=", "=?" + std::string(65, 'x') + "?Q?a?= b"},
        {"a start of a word with no end stands, after decoded words too",
         "=?iso-8859-2?Q?a?= =?x?q?b =?y?q?c", "a =?x?q?b =?y?q?c"},
        {"non-ASCII text after the last word is read as GMime reads it", "=?iso-8859-2?Q?a?= =?x?q?b caf\xe9",
         "a =?x?q?b caf\xc3\xa9"},
        {"many starts of words with no end stand", "=?iso-8859-2?Q?a?= " + many_unended, "a " + many_unended},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MessageParser p;
        p.RawContent(crlf("From: s@x.test\nSubject: " + c.subject + "\n\nbody\n"));
        EXPECT_EQ(p.GetSubject(), c.shown);
    }
}

// Header text within the bound reads exactly as GMime reads it, whatever it holds: encoded words
// with and without an end, runs of words, blanks, bytes outside ASCII, quotes.
TEST(EncodedWords, TextWithinTheBoundDecodesAsGMimeDecodesIt) {
    const char* const pieces[] = {"=?",         "?=",       "?Q?",    "?B?",        "?q?",
                                  "iso-8859-2", "utf-8",    "koi8-r", " ",          "  ",
                                  "\t",         "a",        "b",      "=",          "?",
                                  "\xe9",       "\xc3\xa9", "=B1",    "YWI=",       "*pl",
                                  "x",          "\"",       "\\",     "=?utf-8?Q?", "=?iso-8859-2?B?",
                                  "=?x?q?"};
    uint32_t seed = 7;
    const auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    // Every text of ASCII alone with no start of a word left without an end is read a second time
    // ending in more such starts than are left for GMime, so that those are disarmed and read back.
    // (Where a word decodes to a NUL, GMime's reading stops there: those are left out.)
    std::string unended;
    for (int i = 0; i < 40; ++i) unended += " =?" + std::to_string(i);
    int differing = 0;
    int padded = 0;
    int cut_short = 0;
    for (int n = 0; n < 50000; ++n) {
        std::string text;
        for (uint32_t k = 0, len = 1 + next(12); k < len; ++k) text += pieces[next(std::size(pieces))];
        std::vector<std::string> texts = {text};
        const size_t last_start = text.rfind("=?");
        const size_t last_end = text.rfind("?=");
        if (std::all_of(text.begin(), text.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x80; }) &&
            (last_start == std::string::npos || (last_end != std::string::npos && last_end > last_start))) {
            texts.push_back(text + unended);
            ++padded;
        }
        for (const std::string& t : texts) {
            CharsetBudget budget;
            const std::string ours = decode_header_text(nullptr, t, budget);
            char* gmime = g_mime_utils_header_decode_text(nullptr, t.c_str());
            const std::string read(gmime);
            g_free(gmime);
            if (t.size() > text.size() && !read.ends_with(unended)) {
                ++cut_short;
                continue;
            }
            if (ours != read && ++differing <= 5)
                ADD_FAILURE() << t << "\nours:  " << ours << "\nGMime: " << read;
        }
    }
    EXPECT_EQ(differing, 0);
    EXPECT_GT(padded, 10000);
    EXPECT_LT(cut_short * 100, padded);
}

// Once the bound is reached, every word in a set not yet admitted stands as it is, wherever it is
// and whatever follows it, and so does every start of a word with no end.
TEST(EncodedWords, WordsBeyondTheBoundStandAsTheyAre) {
    const char* const words[] = {
        "=?iso-8859-2?Q?a?=", "=?koi8-r?B?YWI=?=", "=?x?q?b?=", "=?ISO-8859-2*pl?Q?=B1?=",
        "=?koi8-r?Q?a b?=",   "=?x?Q?=3F?=",       "=?x?q?c"};
    const char* const plain[] = {"a", "b=", "?", "plain", "x?y", "=", "?="};
    const char* const blanks[] = {"", " ", "  ", "\t"};
    std::string unended;
    for (int i = 0; i < 40; ++i) unended += " =?x?q?" + std::to_string(i);
    uint32_t seed = 11;
    const auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    int differing = 0;
    for (int n = 0; n < 20000; ++n) {
        std::string text;
        for (uint32_t k = 0, len = 1 + next(8); k < len; ++k) {
            if (k > 0) text += blanks[next(std::size(blanks))];
            text += next(3) == 0 ? plain[next(std::size(plain))] : words[next(std::size(words))];
        }
        if (n % 2 == 1) text += unended;
        CharsetBudget budget;
        for (size_t i = 1; i < kSets.size(); ++i) ASSERT_TRUE(budget.admit(kSets[i]));
        ASSERT_TRUE(budget.admit("windows-1251"));  // twelve sets, none of those above
        const std::string ours = decode_header_text(nullptr, text, budget);
        if (ours != text && ++differing <= 5) ADD_FAILURE() << text << "\nours:  " << ours;
    }
    EXPECT_EQ(differing, 0);
}

// The bound is the message's: the sets the Subject named count for the names, the attachment names
// and the bodies, and a set met once decodes everywhere.
TEST(EncodedWords, TheBoundHoldsAcrossTheMessagesFields) {
    const std::string beyond_name = "=?" + kBeyond + "?Q?Bob?=";
    MessageParser p;
    p.RawContent(crlf("Subject: " + words(kSets) +
                      "\n"
                      "From: =?iso-8859-2?Q?Al?= " +
                      beyond_name +
                      " <al@x.test>\n"
                      "To: " +
                      beyond_name +
                      " <bob@x.test>, =?windows-1250?Q?Cy?= <cy@x.test>\n"
                      "Cc: \"=?" +
                      kBeyond +
                      "?Q?D=3Fe?=\" <d?e@x.test>\n"
                      "Content-Type: multipart/mixed; boundary=b\n\n"
                      "--b\nContent-Type: text/plain; charset=" +
                      kBeyond +
                      "\n\ncaf\xe9\n"
                      "--b\nContent-Type: application/octet-stream; name*=" +
                      kBeyond +
                      "''%41%42\n\nx\n"
                      "--b\nContent-Type: application/octet-stream; name*=iso-8859-2''%B1\n\nx\n"
                      "--b\nContent-Type: application/octet-stream\n"
                      "Content-Disposition: attachment; filename=\"=?" +
                      kBeyond +
                      "?Q?r=3Fs.txt?=\"\n\nx\n"
                      "--b\nContent-Disposition: attachment; filename=\"=?windows-1250?Q?t.txt?=\"\n\nx\n"
                      "--b--\n"));
    EXPECT_EQ(p.GetSubject(), "abcdefghijkl");
    EXPECT_EQ(p.GetFrom(), "Al " + beyond_name + " <al@x.test>");
    EXPECT_EQ(p.GetFromAddress(), "al@x.test");
    ASSERT_EQ(p.GetRecipientCount(), 2);
    EXPECT_EQ(p.GetRecipientName(1), beyond_name);
    EXPECT_EQ(p.GetRecipientAddr(1), "bob@x.test");
    EXPECT_EQ(p.GetRecipientName(2), "Cy");
    ASSERT_EQ(p.GetCCCount(), 1);
    EXPECT_EQ(p.GetCCName(1), "=?" + kBeyond + "?Q?D=3Fe?=");
    EXPECT_EQ(p.GetCCAddr(1), "d?e@x.test");
    // The body's set is past the bound: its bytes are read as Latin-1, as for a set unknown.
    EXPECT_EQ(p.GetBodyText(), "caf\xc3\xa9");
    ASSERT_EQ(p.GetAttachmentCount(), 4);
    EXPECT_EQ(p.GetAttachmentName(1), kBeyond + "''%41%42");
    EXPECT_EQ(p.GetAttachmentName(2), "\xc4\x85");
    EXPECT_EQ(p.GetAttachmentName(3), "=?" + kBeyond + "?Q?r=3Fs.txt?=");
    EXPECT_EQ(p.GetAttachmentName(4), "t.txt");
}

// Within the bound the parser's answers are GMime's whole-tree answers (the corpus test holds the
// same for real mail).
TEST(EncodedWords, WithinTheBoundNamesReadAsThroughGMimesTree) {
    const std::string raw = crlf(
        "From: =?shift_jis?B?g4+DQ4N2?= <a@x.test>\n"
        "To: =?euc-jp?B?pKKkpA==?= <b@x.test>, \"=?gb2312?B?xOO6ww==?=\" <c@x.test>, (=?big5?Q?x?=) "
        "d@x.test\n"
        "Cc: =?iso-8859-2?Q?=B1?= =?iso-8859-2?Q?b?= =?utf-8?Q?=C3=A9?= <e@x.test>\n"
        "Subject: =?shift_jis?B?g4+DQ4N2?= =?euc-jp?B?pKKkpA==?= plain =?x?q?unended\n"
        "Content-Type: multipart/mixed; boundary=b\n\n"
        "--b\nContent-Type: text/plain; charset=big5\n\nx\n"
        "--b\nContent-Type: application/x; name*0*=gb2312''%C4%E3; name*1*=%BA%C3\n\nx\n"
        "--b\nContent-Disposition: attachment; filename=\"=?euc-jp?B?pKKkpA==?=.txt\"\n\nx\n"
        "--b--\n");
    const MessageParser::Parsed lean = MessageParser::Parse(raw);
    const MessageParser::Parsed tree = MessageParser::ReferenceParse(raw);
    EXPECT_EQ(lean.subject, tree.subject);
    EXPECT_EQ(lean.from, tree.from);
    ASSERT_EQ(lean.to.size(), 3U);
    ASSERT_EQ(tree.to.size(), 3U);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(lean.to[i].name, tree.to[i].name) << i;
    EXPECT_EQ(lean.to[0].name, "\xe3\x81\x82\xe3\x81\x84");
    ASSERT_EQ(lean.cc.size(), 1U);
    EXPECT_EQ(lean.cc[0].name, tree.cc[0].name);
    EXPECT_EQ(lean.attachments, tree.attachments);
    EXPECT_EQ(lean.attachments.size(), 2U);
}

TEST(EncodedWords, TheSpamListsSendersKeepTheBound) {
    std::string from;
    for (size_t i = 0; i < kSets.size(); ++i)
        from += "=?" + kSets[i] + "?Q?" + std::string(1, static_cast<char>('a' + i)) + "?= <" +
                std::string(1, static_cast<char>('a' + i)) + "@x.test>, ";
    from += "=?" + kBeyond + "?Q?m?= <m@x.test>";
    const std::string shown = shown_sender(from);
    EXPECT_EQ(shown.substr(0, 16), "a <a@x.test>, b ");
    const std::string last = ", =?" + kBeyond + "?Q?m?= <m@x.test>";
    ASSERT_GT(shown.size(), last.size());
    EXPECT_EQ(shown.substr(shown.size() - last.size()), last);
}

// Texts for GMime's readers: what is disarmed is restored exactly in what they read back.
TEST(EncodedWords, DisarmedWordsComeBackAsTheyStood) {
    CharsetBudget budget;
    for (size_t i = 0; i < CharsetBudget::kMaxCharsets; ++i) ASSERT_TRUE(budget.admit(kSets[i]));
    EXPECT_FALSE(budget.admit(kBeyond));
    EXPECT_TRUE(budget.admit("ISO-8859-2"));
    EXPECT_TRUE(budget.admit("utf-8"));

    const DisarmedText all = addresses_to_read("\"=?iso-8859-2?Q?a?=\" <x=?y?z@x.test>", nullptr);
    EXPECT_EQ(all.text.find("=?iso"), std::string::npos);
    EXPECT_EQ(all.restored(all.text.c_str()), "\"=?iso-8859-2?Q?a?=\" <x=?y?z@x.test>");

    const DisarmedText kept = addresses_to_read("=?iso-8859-2?Q?a?= <a@x.test>", &budget);
    EXPECT_EQ(kept.marker, 0);
    EXPECT_EQ(kept.text, "=?iso-8859-2?Q?a?= <a@x.test>");

    // With every marker character taken, a refused word is left out rather than read.
    std::string crowded = "=?" + kBeyond + "?Q?a?= <a@x.test> (";
    for (int c = 0x21; c < 0x7f; ++c)
        if (c != '(' && c != ')' && c != '\\' && c != '"') crowded += static_cast<char>(c);
    crowded += ")";
    const DisarmedText crowded_read = addresses_to_read(crowded, &budget);
    EXPECT_EQ(crowded_read.marker, 0);
    EXPECT_EQ(crowded_read.text.rfind(" <a@x.test>", 0), 0U);
}

// Readying a text for GMime's readers costs steps in proportion to it, whatever it holds: starts
// of words or encoded parameters that all read on to one end, blanks or escapes that each start
// would read again. The work at twice the size is about twice the work.
TEST(EncodedWords, ReadyingATextTakesStepsInProportionToIt) {
    const auto times = [](const std::string& unit, size_t n) {
        std::string out;
        for (size_t i = 0; i < n; ++i) out += unit;
        return out;
    };
    const auto parameters = [](const std::string& value) {
        ReadyingWork work;
        CharsetBudget budget;
        parameters_to_read(value, budget, &work);
        return work.steps;
    };
    const auto addresses = [](const std::string& text, bool names) {
        ReadyingWork work;
        CharsetBudget budget;
        addresses_to_read(text, names ? &budget : nullptr, &work);
        return work.steps;
    };
    const auto recovered = [](const std::string& header) {
        ReadyingWork work;
        WholeMessageForGMime message(crlf("From: a@x.test\n" + header + "\n\nbody\n"), {}, &work);
        GPtr<GMimeMessage> parsed(message.parse());
        EXPECT_NE(parsed.get(), nullptr);
        return work.steps;
    };
    const struct {
        const char* name;
        std::function<size_t(size_t)> steps;  // for a text of about n units
    } cases[] = {
        {"encoded parameters whose values all run to one \"'\" at the end",
         [&](size_t n) { return parameters("text/plain; " + times("a*=b", n) + "'"); }},
        {"encoded parameters whose values all end before the same blanks",
         [&](size_t n) {
             return parameters("text/plain; " + times("a*=b ", n) + "'" + times(" ", 4 * n) + "; c=d");
         }},
        {"comments whose '(' are escaped in the one before",
         [&](size_t n) { return parameters("text/plain; a*=b'; c=(" + times("\\(", n)); }},
        {"starts of words with no name before one that names no set",
         [&](size_t n) { return addresses(times("=?", n) + " ?q?a?=", true); }},
        {"the same in a list whose names are not read",
         [&](size_t n) { return addresses(times("=?", n) + " ?q?a?=", false); }},
        {"the recovery: encoded parameters that all run to the end",
         [&](size_t n) { return recovered("Content-Type: text/plain; " + times("a*=b", n) + "'"); }},
        {"the recovery: starts of words with no name in an address list",
         [&](size_t n) { return recovered("To: " + times("=?", n) + " ?q?a?="); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t small = c.steps(1000);
        const size_t large = c.steps(2000);
        EXPECT_GT(small, 0U);
        EXPECT_LE(large, small * 22 / 10 + 64) << small << " steps, then " << large;
    }
}

}  // namespace
}  // namespace qf
