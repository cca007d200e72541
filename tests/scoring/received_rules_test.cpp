// The Received-line rules: how many lines are walked, what text a line gives, the single-server
// rules with their domain and recipient conditions, and the dial-up patterns.
#include "scoring/received_rules.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "core/program_state.h"
#include "support/fakes.h"
#include "support/log_capture.h"

namespace qf {
namespace {

using Lines = std::vector<std::string>;

// Members are built in declaration order, so t comes before the reference m and before log, which
// hooks into m. The log is cleared after set-up, so run() returns only the lines of
// check_received_headers. The user's domain is always home.test.
struct ReceivedFixture {
    explicit ReceivedFixture(std::string header, std::string sender_domain = "example.test",
                             bool addressed_to_me = false) {
        m.message.message_header = std::move(header);
        m.message.senderdomain = std::move(sender_domain);
        m.account.user_domain = "home.test";
        m.message.addressed_to_me = addressed_to_me;
        log.clear();
    }
    // Returns the whole log since the last clear, so a second run without log.clear() would also
    // return the first run's lines.
    Lines run() {
        check_received_headers(m);
        return log.lines();
    }
    test::TestMain t;
    Main& m = t.m;
    test::LogCapture log{m};
};

// Builds n Received entries. Entry i names relay i at 192.0.2.i and carries a tab-folded "by"
// line. A Subject line follows, so the header does not end on a Received line.
std::string received(int n) {
    std::string h;
    for (int i = 1; i <= n; ++i)
        h += "Received: from relay" + std::to_string(i) + ".example.test (relay [192.0.2." +
             std::to_string(i) + "])\r\n\tby mx.home.test; Tue, 3 Jun 2025 09:14:02 +0000\r\n";
    return h + "Subject: hi\r\n";
}

TEST(ReceivedRulesTest, SingleLineFromABareAddress) {
    ReceivedFixture f("Received: from [192.0.2.7]\r\n\tby mx.home.test\r\nSubject: hi\r\n");
    EXPECT_EQ(f.run(),
              (Lines{"hand off server:  [192.0.2.7", "No alpha data found in hand off server - 460 points",
                     "originating system:  [192.0.2.7", "Same Domain: False", "Server Count: 1",
                     "Different domain, but only one SMTP server found in header - 275 points",
                     "Different domain / one SMTP / not addressed directly to me - 90 points",
                     "Doing dialup check since different domain / single server"}));
    EXPECT_EQ(f.m.message.spam_index, 460 + 275 + 90);
}

TEST(ReceivedRulesTest, ScoresByLineCountDomainAndRecipient) {
    struct Case {
        const char* name;
        std::string header;
        std::string sender_domain;
        bool addressed_to_me;
        int32_t points;
    };
    // The domain comparison ignores letter case ("HOME.Test" matches home.test and gives 0). Only
    // the first line's text is searched for letters, and the single-server rules apply only when
    // exactly one line is counted.
    const Case cases[] = {
        {"one line, other domain, addressed to the user", received(1), "example.test", true, 275},
        {"one line, other domain, not addressed to the user", received(1), "example.test", false, 275 + 90},
        {"one line, the user's domain in other letter case", received(1), "HOME.Test", false, 0},
        {"two lines: no single-server rule", received(2), "example.test", false, 0},
        {"no Received line", "Subject: hi\r\nTo: me@home.test\r\n", "example.test", false, 0},
        {"two lines, the first without a letter", "Received: from [192.0.2.7]\r\n" + received(1),
         "example.test", false, 460},
        {"the letters are looked for only in the first line", received(1) + "Received: from [192.0.2.7]\r\n",
         "example.test", false, 0},
        {"any letter case of Received: from", "RECEIVED: FROM relay.example.test\r\n", "example.test", false,
         275 + 90},
        {"no blank needed after from", "Received: fromrelay.example.test\r\n", "example.test", false,
         275 + 90},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReceivedFixture f(c.header, c.sender_domain, c.addressed_to_me);
        f.run();
        EXPECT_EQ(f.m.message.spam_index, c.points);
    }
}

TEST(ReceivedRulesTest, WalksAtMostTenLines) {
    // Each pair is (lines in the header, lines walked): beyond ten, both the count and the
    // originating line stop at the tenth.
    for (const auto& [n, walked] :
         std::vector<std::pair<int, int>>{{9, 9}, {10, 10}, {11, 10}, {12, 10}, {1000, 10}}) {
        SCOPED_TRACE(n);
        ReceivedFixture f(received(n));
        const Lines lines = f.run();
        // With more than one server only these four lines appear: hand-off, originating, Same
        // Domain and Server Count.
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_EQ(lines[0], "hand off server:  relay1.example.test (relay [192.0.2.1]");
        EXPECT_EQ(lines[1], "originating system:  relay" + std::to_string(walked) +
                                ".example.test (relay [192.0.2." + std::to_string(walked) + "]");
        EXPECT_EQ(lines[3], "Server Count: " + std::to_string(walked));
        EXPECT_EQ(f.m.message.spam_index, 0);
    }
}

TEST(ReceivedRulesTest, LineTextRunsToBeforeTheLastCharacterOfItsFirstLine) {
    struct Case {
        const char* name;
        std::string header;
        std::string text;
    };
    // A line's text starts right after "from" and stops before the last character before the line
    // end. For example, "Received: from abc.example\r\n" gives " abc.exampl": the leading blank is
    // kept and the final "e" is dropped. CR LF, a bare LF and the end of the header all end the
    // line alike.
    const Case cases[] = {
        {"a CR LF line", "Received: from abc.example\r\n\tby mx\r\n", " abc.exampl"},
        {"an empty line after the blank", "Received: from \r\nX: y\r\n", ""},
        {"a line with only LF ends at the LF", "Received: from abc.example\n\tby mx\n", " abc.exampl"},
        {"a last line without any line end", "Subject: x\r\nReceived: from abc.example", " abc.exampl"},
        {"the header ends right after from", "Received: from", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReceivedFixture f(c.header);
        const Lines lines = f.run();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], "hand off server: " + c.text);
    }
}

TEST(ReceivedRulesTest, SingleServerDialUpWordsAndDashDigits) {
    struct Case {
        std::string host;
        int32_t extra;  // beyond the 275 + 90 of a single foreign line
    };
    std::vector<Case> cases;
    // Each dial-up word embedded in a host name ("apoolb...") adds 420.
    for (const char* word : {"pool", "user", "dyn", "dial", "unregister", "client", "dhcp", "range", "dsl"})
        cases.push_back({std::string("a") + word + "b.isp.example", 420});
    const std::vector<Case> more = {
        {"dsl-192-0-2-7.pool.isp.example", 420},  // a word wins over "-" and a digit
        {"DSL-192-0-2-7.isp.example", 220},       // words count only in small letters
        {"host-192-0-2-7.isp.example", 220},      // "-" followed by a digit
        {"host-a7.isp.example", 0},               // "-" followed by a letter
        {"mail.isp.example", 0},
        {"DYNAMIC.isp.example", 0},
        {"pooL7.isp.example", 0},
    };
    cases.insert(cases.end(), more.begin(), more.end());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        ReceivedFixture f("Received: from " + c.host + " (helo)\r\n\tby mx.home.test\r\n");
        const Lines lines = f.run();
        // 275 + 90 is always present because each host is a single line from a foreign domain.
        EXPECT_EQ(f.m.message.spam_index, 275 + 90 + c.extra);
        const char* last = c.extra == 420   ? "originating server is dial-up - 420 points"
                           : c.extra == 220 ? "'-' found - originating server -probably- dial-up - 220 points"
                                            : "Doing dialup check since different domain / single server";
        EXPECT_EQ(lines.back(), last);
    }
    // The last character of the line is never looked at: "...-7" cut to "...-" has no digit after it.
    ReceivedFixture f("Received: from relay.isp.example-7\r\n");
    f.run();
    EXPECT_EQ(f.m.message.spam_index, 275 + 90);
}

TEST(ReceivedRulesTest, SameDomainIsLoggedAndStopsTheSingleServerRules) {
    // "Home.Test" equals the user's domain apart from letter case. The first log line notes this,
    // and no points are given even though the line holds "dsl" and "pool".
    ReceivedFixture f("Received: from mail.isp.example (dsl-1.pool)\r\n", "Home.Test");
    EXPECT_EQ(
        f.run(),
        (Lines{"sender and recipient domain the same", "hand off server:  mail.isp.example (dsl-1.pool",
               "originating system:  mail.isp.example (dsl-1.pool", "Same Domain: True", "Server Count: 1"}));
    EXPECT_EQ(f.m.message.spam_index, 0);
}

// Nothing of an earlier message is used: a message without a Received line shows none.
TEST(ReceivedRulesTest, KeepsNothingBetweenMessages) {
    // The first run scores the dial-up line. The log, header and score are then reset so the
    // second run can be compared on its own.
    ReceivedFixture f("Received: from dsl-pool.isp.example\r\n");
    f.run();
    f.log.clear();
    f.m.message.message_header = "Subject: no relay\r\n";
    f.m.message.spam_index = 0;
    // With no Received line there is no hand-off line, the originating text is empty and the count
    // is 0.
    EXPECT_EQ(f.run(), (Lines{"originating system: ", "Same Domain: False", "Server Count: 0"}));
    EXPECT_EQ(f.m.message.spam_index, 0);
}

TEST(ReceivedRulesTest, PassesOverAnOverflow) {
    ReceivedFixture f("Received: from [192.0.2.7]\r\n");
    // 460 + (INT32_MAX - 300) overflows and is skipped. 275 still fits, reaching INT32_MAX - 25,
    // and the 90 after it would overflow, so a failed step does not stop the later ones.
    f.m.message.spam_index = INT32_MAX - 300;
    EXPECT_NO_THROW(f.run());
    EXPECT_EQ(f.m.message.spam_index, INT32_MAX - 300 + 275);  // 460 and 90 would overflow
}

TEST(ReceivedRulesTest, LongAndManyLinesStayBounded) {
    // A Received line of 1 MB without a line break, and one of bytes beyond ASCII only.
    for (const std::string& host : {std::string(1 << 20, 'a'), std::string(1 << 20, '\xE9')}) {
        test::TestMain t;
        t.m.message.message_header = "Received: from " + host;
        t.m.message.senderdomain = "example.test";
        check_received_headers(t.m);
        EXPECT_EQ(t.m.message.spam_index, host[0] == 'a' ? 275 + 90 : 460 + 275 + 90);
    }
    test::TestMain t;
    std::string many;
    // Each line's text is " x" with its last character cut, leaving " ".
    for (int i = 0; i < 1000; ++i) many += "Received: from x\r\n";
    t.m.message.message_header = many;
    check_received_headers(t.m);
    EXPECT_EQ(t.m.message.spam_index, 460);  // " " has no letter; ten lines walked
}

}  // namespace
}  // namespace qf
