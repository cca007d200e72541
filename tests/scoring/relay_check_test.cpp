// The relay-address check without a DNS server: which addresses it takes from the header, which it
// drops, and what it logs and scores for each one kept.
#include "scoring/relay_check.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <string>
#include <vector>

#include "core/program_state.h"
#include "scoring/address_text.h"
#include "support/fakes.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace qf {
namespace {

using Lines = std::vector<std::string>;

// check_start_time is 36000 and the fake timer reads 36001.5, so every elapsed-time line shows
// 1.5.
constexpr const char* kElapsed = "Elapsed Time: 1.5";

// Each fixture gets its own empty temp folder, so a data.bin only exists if a test writes one. The
// clock is fixed, so the elapsed lines stay constant.
struct RelayFixture {
    RelayFixture() {
        m.info.program_folder = folder.path();  // no data.bin there unless a test writes one
        m.message.check_start_time = 36000;
        t.clock.set_timer(36001.5);
    }
    test::TempDir folder;
    test::TestMain t;
    Main& m = t.m;
    test::LogCapture log{m};
};

// The candidates that survive extraction and dropping ("ignore" for the dropped ones).
Lines candidates_of(std::string header) {
    test::TestMain t;
    rewrite_received_lines(header);
    Lines c = find_relay_candidates(t.m, header);
    drop_relay_candidates(c);
    return c;
}

TEST(RelayCheckTest, TakesAddressesAfterReceivedFromAndInBrackets) {
    struct Case {
        const char* name;
        std::string header;
        Lines candidates;
    };
    // The first pass takes the text after "Received: from" and the second takes text in brackets.
    // An address already found becomes "ignore", so the same address is kept only once.
    const Case cases[] = {
        {"host name first, address in brackets",
         "Received: from mail.example.test (mail.example.test [192.0.2.7])\r\n\tby mx.example.test\r\n",
         {"192.0.2.7"}},
        {"address in square brackets after Received: from",
         "Received: from [192.0.2.8] (helo=x)\r\n\tby mx\r\n",
         {"192.0.2.8"}},
        {"closing brackets are left out", "Received: from 192.0.2.1]) by mx\r\n", {"192.0.2.1"}},
        {"the same address in both passes is kept once",
         "Received: from 192.0.2.9 (relay [192.0.2.9])\r\n\tby mx\r\n",
         {"192.0.2.9", "ignore"}},
        {"a version number with a slash is dropped",
         "Received: from host (8.12.11/8.12.11) by mx.example.test\r\n",
         {"ignore"}},
        {"more than 15 characters after Received: from",
         "Received: from 1234567890.example.test by mx\r\n",
         {}},
        {"nothing after Received: from starts with a digit 1-9",
         "Received: from 0.1.2.3 by mx\r\nReceived: from mx by x\r\n",
         {}},
        {"no blank after the address", "Subject: x\r\nReceived: from 192.0.2.1", {}},
        {"a bracket among the last 20 characters", "Subject: a long enough subject (192.0.2.1)", {}},
        {"a bracket with no dot in the next 20 characters", "Subject: (1234567890123456789012345) x", {}},
        {"\"(may be forged)\" is removed first",
         "Received: from 192.0.2.5 (may be forged)\r\n\tby mx\r\n",
         {"192.0.2.5"}},
        {"IPv6 literals are not taken",
         "Received: from host ([IPv6:2001:db8::1]) by mx.example.test\r\n",
         {}},
    };
    for (const Case& c : cases) EXPECT_EQ(candidates_of(c.header), c.candidates) << c.name;
}

TEST(RelayCheckTest, DropsLocalAndMalformedAddresses) {
    Lines c = {"10.0.0.5", "192.168.1.1", "127.0.0.1", "203.127.0.9", "172.16.0.5", "10.1.2.3",   "",
               "0.1.2.3",  "a.b.c.d",     "1.2.3.4-5", "1.2.3.4/24",  "1.2.3 with", "172.16.0.5", "10.1.2.3"};
    drop_relay_candidates(c);
    EXPECT_EQ(c, (Lines{"ignore", "ignore", "ignore", "ignore", "172.16.0.5", "10.1.2.3", "ignore", "ignore",
                        "ignore", "ignore", "ignore", "ignore", "ignore", "ignore"}));
}

TEST(RelayCheckTest, TakesAtMostEightAddresses) {
    std::string header;
    // Nine from-lines come before one bracketed address. Only the first eight, in header order,
    // are kept, so the bracketed one is never reached.
    for (int i = 1; i <= 9; ++i) header += "Received: from 192.0.2." + std::to_string(i) + " by mx\r\n";
    header += "Received: from host ([198.51.100.1]) by mx\r\n";
    test::TestMain t;
    const Lines c = find_relay_candidates(t.m, header);
    ASSERT_EQ(c.size(), 8u);
    EXPECT_EQ(c.back(), "192.0.2.8");
}

// Hostile headers: hundreds of bracketed numbers, a megabyte without a useful blank, forms that
// are not addresses. Nothing crashes, at most 8 addresses come out, and no query is made for
// anything but a plain address.
TEST(RelayCheckTest, HostileHeadersStayBoundedAndQueryNothingOdd) {
    // Five hostile shapes: 500 bracketed numbers, "1" followed by a megabyte of "]", "[1" repeated
    // to a megabyte, "Received: from 1" repeated to a megabyte, and a set of address-like forms
    // that are not plain addresses.
    std::string many;
    for (int i = 0; i < 500; ++i) many += "(1.2.3." + std::to_string(i % 256) + ") ";
    std::string mega = "Received: from 1";
    mega += std::string(1 << 20, ']');
    mega += " by mx\r\n";
    std::string brackets;
    while (brackets.size() < (1u << 20)) brackets += "[1";
    std::string received;
    while (received.size() < (1u << 20)) received += "Received: from 1";
    const std::string odd =
        "Received: from 1.2.3.4.5 by a\r\nReceived: from 999.1.1.1 by b\r\nReceived: from 01.02.03.04 by "
        "c\r\n"
        "Received: from 1.2.3 by d\r\nReceived: from [2001:db8::1] by e\r\nReceived: from x (2001:db8::7) by "
        "f.example.test\r\n"
        "Subject: an ordinary subject line\r\n";

    for (const std::string* header :
         std::vector<const std::string*>{&many, &mega, &brackets, &received, &odd}) {
        RelayFixture f;
        f.m.message.message_header = *header;
        f.m.settings.use_blacklist = true;
        f.m.settings.blacklist_server = "bl.example.test";
        const auto start = std::chrono::steady_clock::now();
        dns_blacklist_check(f.m);
        // The five-second bound shows that no input makes the work grow without limit.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        const Lines lines = f.log.lines();
        int servers = 0;
        for (const std::string& l : lines) {
            if (l.starts_with("Server IP: ")) ++servers;
            // Without a resolver a query would say it got no answer; plain addresses are the only ones asked.
            if (l.starts_with("SMTP BlackList query failed: ")) {
                // 29 is the length of "SMTP BlackList query failed: ", so the address is the text
                // between that prefix and " on ".
                const std::string address = l.substr(29, l.find(" on ") - 29);
                EXPECT_TRUE(is_plain_ipv4(address)) << l;
            }
        }
        EXPECT_LE(servers, 8);
    }
    // The odd forms by name: each is scored (as its leading numbers read) but none is queried.
    RelayFixture f;
    f.m.message.message_header = odd;
    f.m.settings.use_blacklist = true;
    f.m.settings.blacklist_server = "bl.example.test";
    dns_blacklist_check(f.m);
    Lines not_queried;
    for (const std::string& l : f.log.lines())
        if (l.starts_with("SMTP ")) not_queried.push_back(l);
    EXPECT_EQ(not_queried, (Lines{"SMTP BlackList not queried: 1.2.3.4.5 is not a plain IPv4 address",
                                  "SMTP BlackList not queried: 1.2.3 is not a plain IPv4 address",
                                  "SMTP BlackList not queried: 2001:db8::1 is not a plain IPv4 address",
                                  "SMTP BlackList not queried: 2001:db8::7 is not a plain IPv4 address"}));
}

const std::string kHeader =
    "Received: from mail.example.test (mail.example.test [192.0.2.7])\r\n\tby mx.example.test with ESMTP\r\n"
    "Received: from [71.6.213.10] (helo=x)\r\n\tby relay.example.test\r\n"
    "Received: from 71.6.213.20 (may be forged)\r\n\tby relay2.example.test\r\n"
    "Received: from 10.0.0.5 by local\r\n"
    "Subject: hello\r\n";

// Every line of the check for a header with three kept relays, with no data.bin, for a user whose
// language is not English: no country tables, and the extra problem network scores only the first
// relay that lies in it.
TEST(RelayCheckTest, LogsEveryStepForEachKeptAddress) {
    RelayFixture f;
    // A value of 0 turns off the country tables, so each address runs only the zbl list and the
    // extra-network test. The list is loaded once, at the first address.
    f.m.us_or_aus = 0;
    f.m.message.message_header = kHeader;
    dns_blacklist_check(f.m);
    EXPECT_EQ(f.log.lines(), (Lines{"enterring dns_blacklist_check",
                                    "Possible unformatted IP address found after 'received': 71.6.213.10",
                                    "Possible unformatted IP address found after 'received': 71.6.213.20",
                                    "Possible unformatted IP address found after 'received': 10.0.0.5",
                                    "Server IP: 71.6.213.10",
                                    kElapsed,
                                    "In check_zbl",
                                    "blacklist loaded",
                                    "71.6.213.10: not found in zbl",
                                    kElapsed,
                                    "Starting check for other problem networks",
                                    "other problem network - 2500 points",
                                    "Server IP: 71.6.213.20",
                                    kElapsed,
                                    "In check_zbl",
                                    "71.6.213.20: not found in zbl",
                                    kElapsed,
                                    "Starting check for other problem networks",
                                    "non-problem network IP",
                                    "Server IP: 192.0.2.7",
                                    kElapsed,
                                    "In check_zbl",
                                    "192.0.2.7: not found in zbl",
                                    kElapsed,
                                    "Starting check for other problem networks",
                                    "non-problem network IP"}));
    EXPECT_EQ(f.m.message.spam_index, 2500);
    // The rewritten header stays for the rest of the message.
    EXPECT_EQ(f.m.message.message_header.find("(may be forged)"), std::string::npos);
    EXPECT_EQ(f.m.message.message_header.find("Received: from ["), std::string::npos);
}

TEST(RelayCheckTest, EnglishUsersRunTheCountryTablesForEveryAddress) {
    RelayFixture f;
    f.m.us_or_aus = 1;
    // A four-byte data.bin is written so the class-C test has something to read. Line count: 4 + 3
    // × 111 + 1 = 338.
    test::write_file(f.folder.file("data.bin"), std::string("\xC0\x00\x02\x03", 4));
    f.m.message.message_header = kHeader;
    dns_blacklist_check(f.m);
    const Lines lines = f.log.lines();
    // Four lines before the first address; per kept address "Server IP" and two elapsed-time lines,
    // two of the class-C test, "doing country checks", 103 of the tables and 2 of the extra
    // network; and once the loading of the list.
    EXPECT_EQ(lines.size(), 4u + 3 * (3 + 2 + 1 + 103 + 2) + 1);
    int doing = 0;
    // Adding the bool counts the matching lines.
    for (const std::string& l : lines) doing += l == "doing country checks";
    EXPECT_EQ(doing, 3);
    EXPECT_NE(
        std::find(lines.begin(), lines.end(), "192.0.2.7:3 bad servers found in zbl / class C 195 points"),
        lines.end());
    EXPECT_EQ(f.m.message.spam_index, 2500 + 2500 + 195);
}

TEST(RelayCheckTest, SkipsAddressesWithAPartAbove255WithoutALine) {
    RelayFixture f;
    // 300 is above 255, so the address is logged as found and then skipped, with no Server IP line
    // and no score.
    f.m.message.message_header = "Received: from 300.1.2.3 by mx\r\n";
    dns_blacklist_check(f.m);
    EXPECT_EQ(f.log.lines(), (Lines{"enterring dns_blacklist_check",
                                    "Possible unformatted IP address found after 'received': 300.1.2.3"}));
}

TEST(RelayCheckTest, AnOverflowSkipsOnlyTheStepItHappensIn) {
    RelayFixture f;
    f.m.us_or_aus = 0;
    f.m.message.spam_index = INT_MAX - 100;
    f.m.message.message_header = "Received: from 71.6.213.10 by a\r\nReceived: from 192.0.2.1 by b\r\n";
    dns_blacklist_check(f.m);
    const Lines lines = f.log.lines();
    EXPECT_EQ(lines.back(), "non-problem network IP");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Server IP: 192.0.2.1"), lines.end());
    EXPECT_EQ(f.m.message.spam_index, INT_MAX - 100);
}

TEST(RelayCheckTest, BlacklistAnswers) {
    struct Case {
        const char* answer;
        bool listed;
    };
    // Short answers that do not begin with 127.0.0 come from resolvers that answer every name.
    const Case cases[] = {{"127.0.0.2", true}, {"127.0.0.10", true},   {"", false},
                          {"0.0.0.0", false},  {"10.20.30.40", false}, {"1.2.3.4", false},
                          {"1.1.1.1", false},  {"8.8.8.8", false},     {"127.0.1.2", false},
                          {"127.1.0.1", false}};
    for (const Case& c : cases) EXPECT_EQ(blacklist_answer_lists(c.answer), c.listed) << c.answer;
}

TEST(RelayCheckTest, NoQueryWithoutAZoneThatIsAHostName) {
    // Each zone is rejected before any query. The only line is the rejection, and a pump count of
    // 0 shows no event was pumped for a query.
    for (const char* zone : {"", "bad zone", "bl..example", "bl.example.test;rm"}) {
        RelayFixture f;
        f.m.settings.use_blacklist = true;
        f.m.settings.blacklist_server = zone;
        query_dns_blacklist(f.m, "192.0.2.7");
        EXPECT_EQ(f.log.lines(), (Lines{"SMTP BlackList not queried: the zone '" + std::string(zone) +
                                        "' is not a host name"}));
        EXPECT_EQ(f.t.pump.count, 0);
    }
}

TEST(RelayCheckTest, BlacklistOffMeansNoBlacklistLines) {
    RelayFixture f;
    f.m.settings.use_blacklist = false;
    f.m.settings.blacklist_server = "bl.example.test";
    f.m.message.message_header = kHeader;
    dns_blacklist_check(f.m);
    // With the blacklist off, no line begins with "SMTP ", whatever the header holds.
    for (const std::string& l : f.log.lines()) EXPECT_FALSE(l.starts_with("SMTP ")) << l;
}

}  // namespace
}  // namespace qf
