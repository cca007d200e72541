// The program's reader of address lists: what it reads is what GMime's reader reads (hand-made
// cases of every rule of the grammar, every short text of its special characters, long random
// ones), and texts that make GMime's reader recurse once per group or read the rest of the text once
// per entry are read in bounded stack and in work that grows with the text alone.
#include "platform/address_list.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/gmime_support.h"

namespace qf {
namespace {

struct Box {
    std::string name;
    std::string addr;
    bool operator==(const Box&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Box& b) { return os << "[" << b.name << "] <" << b.addr << ">"; }

void gmime_flatten(InternetAddressList* list, std::vector<Box>& out, int depth) {
    if (list == nullptr || depth > kMaxGroupDepth) return;
    for (int i = 0; i < internet_address_list_length(list); ++i) {
        InternetAddress* ia = internet_address_list_get_address(list, i);
        if (INTERNET_ADDRESS_IS_GROUP(ia)) {
            gmime_flatten(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(ia)), out, depth + 1);
        } else {
            const char* name = internet_address_get_name(ia);
            out.push_back({name != nullptr ? name : "",
                           internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(ia))});
        }
    }
}

// What GMime's own reader makes of `text`.
std::vector<Box> by_gmime(const std::string& text) {
    std::vector<Box> out;
    GPtr<InternetAddressList> list(parse_address_list(nullptr, text));
    gmime_flatten(list.get(), out, 0);
    return out;
}

std::vector<Box> by_reader(const std::string& text, AddressListWork* work = nullptr) {
    std::vector<Box> out;
    for (ListedMailbox& m : read_address_list(nullptr, text, true, kMaxGroupDepth, work))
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

// Runs `check` in a child process, on a thread with a stack of `stack_bytes`: a reader that
// recurses too deep ends the child, not the test. True when the check returned true.
bool in_small_stack(const std::function<bool()>& check, size_t stack_bytes = 256 * 1024) {
    const pid_t child = ::fork();
    if (child == 0) {
        struct Job {
            const std::function<bool()>* check;
            bool ok = false;
        } job{&check};
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, stack_bytes);
        pthread_t thread;
        if (pthread_create(
                &thread, &attr,
                [](void* p) -> void* {
                    auto* j = static_cast<Job*>(p);
                    j->ok = (*j->check)();
                    return nullptr;
                },
                &job) != 0)
            ::_exit(3);
        pthread_join(thread, nullptr);
        ::_exit(job.ok ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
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
        EXPECT_TRUE(in_small_stack([&] { return read_address_list(nullptr, c.text).size() == c.mailboxes; }))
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
            const size_t found = read_address_list(nullptr, text, true, kMaxGroupDepth, &work).size();
            steps[k] = work.steps;
            EXPECT_LE(work.steps, 4 * text.size());
            if (s.mailboxes_per_unit > 0) {
                EXPECT_EQ(found, (k == 0 ? 20000 : 40000) * s.mailboxes_per_unit);
            }
        }
        EXPECT_LE(steps[1], 2 * steps[0] + 16);
    }
}

}  // namespace
}  // namespace qf
