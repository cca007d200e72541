// The program's reader of address lists: what it reads is what GMime's reader reads (hand-made
// cases of every rule of the grammar, every short text of its special characters, long random
// ones), and texts that make GMime's reader recurse once per group or read the rest of the text once
// per entry are read in bounded stack and in work that grows with the text alone.
#include "platform/address_list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/gmime_support.h"
#include "platform/message_parser.h"
#include "platform/sender_text.h"
#include "support/corpus.h"
#include "support/small_stack.h"

namespace qf {
namespace {

struct Box {
    std::string name;
    std::string addr;
    bool operator==(const Box&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Box& b) { return os << "[" << b.name << "] <" << b.addr << ">"; }

// What GMime's own reader makes of `text`.
std::vector<Box> by_gmime(const std::string& text) {
    GPtr<InternetAddressList> list(parse_address_list(nullptr, text));
    std::vector<Box> out;
    for (ListedMailbox& m : listed_mailboxes(list.get()))
        out.push_back({std::move(m.name), std::move(m.addr)});
    return out;
}

std::vector<Box> by_reader(const std::string& text, AddressListWork* work = nullptr) {
    std::vector<Box> out;
    for (ListedMailbox& m : read_address_list(nullptr, text, true, SIZE_MAX, work))
        out.push_back({std::move(m.name), std::move(m.addr)});
    return out;
}

TEST(AddressList, ReadsHandMadeCasesAsGMimeDoes) {
    struct Case {
        std::string text;
        std::vector<Box> expected;
    };
    const std::vector<Case> cases = {
        {"a@b.example", {{"", "a@b.example"}}},
        {"Alice <a@b.example>", {{"Alice", "a@b.example"}}},
        {"\"Smith, Alice\" <a@b.example>, bob@c.example", {{"Smith, Alice", "a@b.example"}, {"", "bob@c.example"}}},
        {"Bob Smith, Jane <j@x.example>", {{"Bob Smith, Jane", "j@x.example"}}},  // unquoted comma in a name
        {"a@b.example (Alice)", {{"Alice", "a@b.example"}}},
        {"a@b.example (Alice (the first)) ", {{"Alice (the first)", "a@b.example"}}},
        {"a (x) . b @ c (y) . d", {{"", "a.b@c.d"}}},  // comments between the words are dropped
        {"a@b.example (x) <c@d.example>", {{"a@b.example (x)", "c@d.example"}}},
        {"user@example.test <user@example.test>", {{"user@example.test", "user@example.test"}}},
        {"Team: a@x.example, Bob <b@x.example>;, c@y.example",
         {{"", "a@x.example"}, {"Bob", "b@x.example"}, {"", "c@y.example"}}},
        {"undisclosed-recipients:;", {}},
        {"g: a, b;, c", {{"", "b"}, {"", "c"}}},  // "a, b" reads as one name up to the ';'
        {"a:b:c:d@x;;;", {}},                     // nested three deep: passed over
        {"a:b:c@x;;", {{"", "c@x"}}},
        {"<@route.example,@other.example:a@b.example>", {{"", "a@b.example"}}},
        {"<<a@b.example>>", {{"", "a@b.example"}}},
        {"a@[10.0.0.1]", {{"", "a@[10.0.0.1]"}}},
        {"a@[ 10 . 0 ]", {{"", "a@[10.0]"}}},
        {"m@[x](", {{"", "m@[x]"}}},
        {"m@[x] (c", {{"c", "m@[x]"}}},
        {"a@b (c", {}},  // a comment that never closes: no list at all
        {"a,b,c", {{"", "a"}, {"", "b"}, {"", "c"}}},
        {"a b, c", {{"", "c"}}},
        {"\"abc <x@y>", {{"abc", "x@y"}}},
        {"\"a\\\"b\" <x@y>", {{"a\"b", "x@y"}}},
        {"=?utf-8?q?J=C3=B6rg?= <j@x.example>", {{"J\xc3\xb6rg", "j@x.example"}}},
        {"\"=?utf-8?b?SsO2cmc=?=\" <j@x.example>", {{"J\xc3\xb6rg", "j@x.example"}}},
        {"J\xf6rg <j@x.example>", {{"J\xc3\xb6rg", "j@x.example"}}},  // Latin-1 bytes in a name
        {"a@xn--bcher-kva.example", {{"", "a@b\xc3\xbc" "cher.example"}}},
        {"a@b.example.", {{"", "a@b.example"}}},
        {"a.@b", {}},
        {"", {}},
        {"  ,, ,", {}},
        {"(only a comment)", {}},
        {"a@b.example>", {{"", "a@b.example"}}},
        {"Name <a@b.example", {{"Name", "a@b.example"}}},
        {"a@b.example, (c", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(by_reader(c.text), by_gmime(c.text));
        EXPECT_EQ(by_reader(c.text), c.expected);
    }
}

TEST(AddressList, ReadsEveryShortTextOfSpecialCharactersAsGMimeDoes) {
    // Every text of up to four of these characters.
    const std::string alphabet = "a@.:;,<>()\"\\[] ";
    std::vector<std::string> texts = {""};
    size_t compared = 0;
    for (int len = 1; len <= 4; ++len) {
        std::vector<std::string> longer;
        for (const std::string& t : texts)
            for (const char c : alphabet) longer.push_back(t + c);
        texts = std::move(longer);
        for (const std::string& t : texts) {
            ASSERT_EQ(by_reader(t), by_gmime(t)) << "text: " << t;
            ++compared;
        }
    }
    EXPECT_EQ(compared, 15U + 225U + 3375U + 50625U);
}

TEST(AddressList, ReadsLongRandomTextsAsGMimeDoes) {
    const std::vector<std::string> tokens = {"a",  "b",  "@",  ".",     ":",      ";",     ",",      "<",
                                             ">",  "(",  ")",  "\"",    "\\",     "[",     "]",      " ",
                                             "\t", "\r\n ", "xn--bcher-kva", "=?utf-8?q?x?=", "\xc3\xa9", "\xe9",
                                             "bob", "ex.test"};
    std::mt19937 random(20261201);
    for (int i = 0; i < 60000; ++i) {
        std::string text;
        const size_t n = 1 + random() % (i % 10 == 0 ? 300 : 40);
        for (size_t k = 0; k < n; ++k) text += tokens[random() % tokens.size()];
        ASSERT_EQ(by_reader(text), by_gmime(text)) << "text: " << text;
    }
}

// Every address header of a message (From, To, Cc, Reply-To, Sender, Bcc, in any case) with its
// value as written: folded lines and line ends kept, as the parser hands it to the reader.
std::vector<std::string> address_headers(const std::string& raw) {
    std::vector<std::string> out;
    size_t p = 0;
    while (p < raw.size()) {
        size_t end = raw.find('\n', p);
        if (end == std::string::npos) end = raw.size();
        if (end == p || (end == p + 1 && raw[p] == '\r')) break;  // the empty line ends the header
        size_t next = end + 1;
        while (next < raw.size() && (raw[next] == ' ' || raw[next] == '\t')) {
            const size_t e = raw.find('\n', next);
            next = e == std::string::npos ? raw.size() : e + 1;
        }
        const size_t colon = raw.find(':', p);
        if (colon != std::string::npos && colon < end) {
            const std::string name = raw.substr(p, colon - p);
            for (const char* wanted : {"From", "To", "Cc", "Reply-To", "Sender", "Bcc"})
                if (name.size() == std::strlen(wanted) && g_ascii_strcasecmp(name.c_str(), wanted) == 0)
                    out.push_back(raw.substr(colon + 1, std::min(next, raw.size()) - colon - 1));
        }
        p = next;
    }
    return out;
}

TEST(AddressList, ReadsEveryAddressHeaderOfTheCorpusAsGMimeDoes) {
    const std::vector<test::CorpusMessage> corpus = test::load_corpus_messages();
    ASSERT_GE(corpus.size(), 6000U) << "the corpus is missing from " << test::corpus_dir()
                                    << "; run scripts/fetch-corpus";
    size_t headers = 0;
    size_t mailboxes = 0;
    size_t named = 0;
    for (const test::CorpusMessage& m : corpus) {
        for (const std::string& value : address_headers(m.raw)) {
            const std::vector<Box> read = by_reader(value);
            ASSERT_EQ(read, by_gmime(value)) << m.group << "/" << m.name << ": " << value;
            ++headers;
            mailboxes += read.size();
            for (const Box& b : read) named += b.name.empty() ? 0 : 1;
        }
    }
    // The corpus's lists are read, not passed over.
    EXPECT_GE(headers, 15000U);
    EXPECT_GE(mailboxes, headers);
    EXPECT_GE(named, headers / 3);
    std::printf("address headers %zu, mailboxes %zu, with a name %zu\n", headers, mailboxes, named);
}

TEST(AddressList, NamesAreLeftOutWhenNotAskedFor) {
    const auto boxes = read_address_list(nullptr, "Alice <a@b.example>, =?utf-8?q?B?= <b@c.example>", false);
    ASSERT_EQ(boxes.size(), 2U);
    EXPECT_EQ(boxes[0].name, "");
    EXPECT_EQ(boxes[0].addr, "a@b.example");
    EXPECT_EQ(boxes[1].addr, "b@c.example");
}

std::string repeated(const std::string& unit, size_t times) {
    std::string out;
    out.reserve(unit.size() * times);
    for (size_t i = 0; i < times; ++i) out += unit;
    return out;
}

TEST(AddressList, GroupsOpenedInsideEachOtherAreReadInBoundedStack) {
    // 50,000 groups, each opened inside the last, then a mailbox, then a few more shapes of the kind.
    struct Case {
        std::string text;
        size_t mailboxes;
    };
    const std::vector<Case> cases = {
        {repeated("a:", 50000), 0},
        {repeated("a:", 50000) + "b@x", 0},
        {"g:h:" + std::string("b@x,") + repeated("a:", 50000), 1},
        {repeated("a: ", 30000) + repeated(";", 30000) + ", c@x", 1},
        {repeated("a:(c)", 30000), 0},
        {repeated("\"q\":", 40000), 0},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(test::in_small_stack([&] { return read_address_list(nullptr, c.text).size() == c.mailboxes; }))
            << c.text.substr(0, 40);
    }
}

TEST(AddressList, WorkGrowsWithTheTextAlone) {
    // Shapes that GMime's reader reads once from each entry to the end, and others of the grammar,
    // at two sizes: the steps of the reading stay within a small multiple of the text's length.
    struct Shape {
        std::string unit;
        size_t mailboxes_per_unit;
    };
    const std::vector<Shape> shapes = {
        {"a,", 1},         {"bob, ", 1},      {"\"\",", 0},      {"a b,", 0},        {"a:b;", 0},
        {"a@x.test, ", 1}, {"a.b.c, ", 1},    {"a (c), ", 1},    {"\"a,\" b, ", 0},  {"a.,", 0},
        {"(,a ", 0},       {"\"a,b ", 0},     {"a <,", 0},       {"=?x?q?a, ", 1},   {"a\\(,", 0},
    };
    for (const Shape& s : shapes) {
        SCOPED_TRACE(s.unit);
        size_t steps[2] = {};
        for (int k = 0; k < 2; ++k) {
            const std::string text = repeated(s.unit, k == 0 ? 20000 : 40000);
            AddressListWork work;
            const size_t found = read_address_list(nullptr, text, true, SIZE_MAX, &work).size();
            steps[k] = work.steps;
            EXPECT_LE(work.steps, 4 * text.size());
            if (s.mailboxes_per_unit > 0) {
                EXPECT_EQ(found, (k == 0 ? 20000 : 40000) * s.mailboxes_per_unit);
            }
        }
        EXPECT_LE(steps[1], 2 * steps[0] + 16);
    }
}

// A header value folded as a sending program folds a long one.
std::string folded(const std::string& value) {
    std::string out;
    for (size_t i = 0; i < value.size(); i += 70) out += (i == 0 ? "" : "\r\n ") + value.substr(i, 70);
    return out;
}

std::string message_with(const std::string& header) {
    const std::string from = header.rfind("From:", 0) == 0 ? "" : "From: s@x.test\r\n";
    return from + "Subject: hi\r\n" + header + "\r\n\r\nbody\r\n";
}

TEST(AddressList, HostileListsAreReadThroughTheParserAndTheSenderText) {
    const std::string groups = folded(repeated("a:", 50000));
    const std::string entries = folded(repeated("a,", 94000));
    struct Case {
        std::string header;
        std::function<bool(MessageParser&)> holds;
    };
    const std::vector<Case> cases = {
        {"To: " + groups, [](MessageParser& p) { return p.GetRecipientCount() == 0; }},
        {"Cc: " + groups, [](MessageParser& p) { return p.GetCCCount() == 0; }},
        {"Reply-To: " + groups, [](MessageParser& p) { return p.GetReplyTo().empty(); }},
        {"From: " + groups, [](MessageParser& p) { return p.GetFromAddress().empty(); }},
        {"To: " + entries,
         [](MessageParser& p) { return p.GetRecipientCount() == 32767 && p.GetRecipientAddr(32767) == "a"; }},
        {"From: " + entries, [](MessageParser& p) { return p.GetFromAddress() == "a"; }},
        {"Reply-To: " + folded(repeated("\"\",", 94000)), [](MessageParser& p) { return p.GetReplyTo() == "\"\""; }},
        {"Cc: " + folded(repeated("bob, ", 38000)),
         [](MessageParser& p) { return p.GetCCCount() == 32767 && p.GetCCAddr(1) == "bob"; }},
        {"To: " + folded(repeated("a:b;", 47000)),
         [](MessageParser& p) { return p.GetRecipientCount() == 32767 && p.GetRecipientAddr(2) == "b"; }},
    };
    for (const Case& c : cases) {
        const std::string raw = message_with(c.header);
        EXPECT_TRUE(test::in_small_stack([&] {
            MessageParser parser;
            parser.RawContent(raw);
            return c.holds(parser);
        })) << c.header.substr(0, 30);
    }
    // The spam list's form of a sender: what reads as no list of addresses stands as it is.
    const std::vector<std::pair<std::string, std::string>> senders = {
        {repeated("a:", 50000) + "b@x.test", repeated("a:", 50000) + "b@x.test"},
        {repeated("a,", 94000) + "b@x.test", repeated("a,", 94000) + "b@x.test"},
        {repeated("x@y.test (c), ", 20000), [] {
             std::string shown;
             for (int i = 0; i < 20000; ++i) shown += (i == 0 ? "" : ", ") + std::string("c <x@y.test>");
             return shown;
         }()},
    };
    for (const auto& [from, shown] : senders) {
        EXPECT_TRUE(test::in_small_stack([&] { return shown_sender(from) == shown; })) << from.substr(0, 30);
    }
}

}  // namespace
}  // namespace qf
