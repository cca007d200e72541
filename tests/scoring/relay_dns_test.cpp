// The DNS blacklist query of the relay-address check against a real DNS server on loopback: the
// answers that list an address, those that do not, a server that refuses and one that never answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/program_state.h"
#include "platform/resolver.h"
#include "scoring/relay_check.h"
#include "support/fakes.h"
#include "support/log_capture.h"
#include "support/peers.h"
#include "support/temp_dir.h"

namespace qf {
namespace {

using Lines = std::vector<std::string>;

struct DnsFixture {
    explicit DnsFixture(const std::string& server, int timeout_ms = 1000) : resolver(server, timeout_ms, 1) {
        m.resolver = &resolver;
        m.info.program_folder = folder.path();
        m.settings.use_blacklist = true;
        m.settings.blacklist_server = "bl.test";
    }
    // The blacklist lines of the log, in order.
    Lines blacklist_lines() const {
        Lines out;
        for (const std::string& l : log.lines())
            if (l.starts_with("SMTP ")) out.push_back(l);
        return out;
    }
    Resolver resolver;
    test::TempDir folder;
    test::TestMain t;
    Main& m = t.m;
    test::LogCapture log{m};
};

std::string header_for(const std::vector<std::string>& addresses) {
    std::string h;
    for (const std::string& a : addresses) h += "Received: from " + a + " by mx.example.test\r\n";
    return h + "Subject: hello\r\n";
}

// Only the blacklist's own answer (127.0.0.x) lists a relay; any other address, short or long, is
// what a resolver that answers every name gives, and the empty answer is "not listed".
TEST(RelayDnsTest, ListedAndCleanAnswers) {
    struct Case {
        const char* address;
        const char* answer;  // "" for no record: the name does not exist
        bool listed;
    };
    const Case cases[] = {
        {"192.0.2.1", "127.0.0.2", true}, {"192.0.2.2", "127.0.0.10", true},
        {"192.0.2.3", "1.2.3.4", false},  {"192.0.2.4", "1.1.1.1", false},
        {"192.0.2.5", "0.0.0.0", false},  {"192.0.2.6", "10.20.30.40", false},
        {"192.0.2.7", "", false},         {"192.0.2.8", "127.0.1.1", false},
    };
    test::DnsConfig config{.zones = {"bl.test"}};
    std::vector<std::string> addresses;
    Lines expected;
    int32_t points = 0;
    for (const Case& c : cases) {
        addresses.push_back(c.address);
        std::string reversed = c.address;
        reversed = reversed.substr(reversed.rfind('.') + 1) + ".2.0.192.bl.test";
        if (*c.answer != '\0') config.hosts.push_back({reversed, c.answer});
        if (c.listed) {
            expected.push_back(std::string("SMTP BlackList: ") + c.address + " listed on bl.test as " +
                               c.answer + " / 1425");
            points += 1425;
        } else {
            expected.push_back(std::string("SMTP Clean: ") + c.address + " not listed on bl.test");
        }
    }
    test::DnsPeer peer(config);
    DnsFixture f(peer.server());
    f.m.message.message_header = header_for(addresses);
    dns_blacklist_check(f.m);
    EXPECT_EQ(f.blacklist_lines(), expected);
    EXPECT_EQ(f.m.message.spam_index, points);
    // Pending events go through before and after every query.
    EXPECT_GE(f.t.pump.count, 16);
}

// A resolver that answers every name with an address of its own (a captive portal, a provider that
// redirects unknown names) lists nothing, whatever address it gives.
TEST(RelayDnsTest, AResolverThatAnswersEveryNameListsNothing) {
    for (const char* address : {"1.1.1.1", "1.2.3.4", "192.0.2.10", "10.0.0.1"}) {
        SCOPED_TRACE(address);
        test::DnsPeer peer({.extra_lines = {std::string("address=/#/") + address}});
        DnsFixture f(peer.server());
        f.m.message.message_header = header_for({"198.51.100.1", "198.51.100.2", "203.0.113.9"});
        dns_blacklist_check(f.m);
        EXPECT_EQ(f.blacklist_lines(), (Lines{"SMTP Clean: 198.51.100.1 not listed on bl.test",
                                              "SMTP Clean: 198.51.100.2 not listed on bl.test",
                                              "SMTP Clean: 203.0.113.9 not listed on bl.test"}));
        EXPECT_EQ(f.m.message.spam_index, 0);
    }
}

// Only plain addresses are asked about, each once, and only while the check is switched on.
TEST(RelayDnsTest, AsksOnlyForPlainAddressesOnce) {
    test::DnsPeer peer({.zones = {"bl.test"}});
    {
        DnsFixture f(peer.server());
        f.m.message.message_header = header_for({"192.0.2.1", "1.2.3.4.5", "999.1.1.1", "01.02.03.04",
                                                 "1.2.3", "[2001:db8::1]", "192.0.2.1", "198.51.100.9"}) +
                                     "X-Note: (198.51.100.9) and [192.0.2.1] again\r\n";
        dns_blacklist_check(f.m);
        EXPECT_EQ(f.m.message.spam_index, 0);
    }
    ASSERT_TRUE(peer.wait_for_query("A 9.100.51.198.bl.test"));
    EXPECT_EQ(peer.queries(), (Lines{"A 1.2.0.192.bl.test", "A 9.100.51.198.bl.test"}));
    {
        DnsFixture f(peer.server());
        f.m.settings.use_blacklist = false;
        f.m.message.message_header = header_for({"203.0.113.1"});
        dns_blacklist_check(f.m);
        f.m.settings.use_blacklist = true;
        f.m.settings.blacklist_server = "";
        dns_blacklist_check(f.m);
    }
    EXPECT_EQ(peer.queries().size(), 2u);
}

TEST(RelayDnsTest, ARefusingServerGivesNoVerdict) {
    test::DnsPeer peer({.zones = {"other.test"}});  // bl.test is not its zone: it refuses
    DnsFixture f(peer.server());
    f.m.message.message_header = header_for({"192.0.2.1"});
    dns_blacklist_check(f.m);
    EXPECT_EQ(f.blacklist_lines(),
              (Lines{"SMTP BlackList query failed: 192.0.2.1 on bl.test gave no answer"}));
    EXPECT_EQ(f.m.message.spam_index, 0);
}

// A server that never answers costs one look-up's wait and one short question whether it answers at
// all: the relays after the first are not asked (the log says why) and, like it, are neither listed
// nor clean.
TEST(RelayDnsTest, AServerThatNeverAnswersCostsOneLookUp) {
    test::BlackHoleDns hole;
    DnsFixture f(hole.server(), 200);
    f.m.message.message_header = header_for({"192.0.2.1", "192.0.2.2", "192.0.2.3"});
    dns_blacklist_check(f.m);
    EXPECT_EQ(
        f.blacklist_lines(),
        (Lines{
            "SMTP BlackList query failed: 192.0.2.1 on bl.test gave no answer",
            "SMTP BlackList not queried: 192.0.2.2 on bl.test - the DNS gave no answer earlier in this check",
            "SMTP BlackList not queried: 192.0.2.3 on bl.test - the DNS gave no answer earlier in this "
            "check"}));
    EXPECT_EQ(hole.questions_received(), 2);
    EXPECT_EQ(f.m.message.spam_index, 0);
}

// A relay address is listed only on an answer that lists it; the server saying the name does not
// exist or has no address means "not listed", and a query that got no answer is neither.
TEST(RelayDnsTest, EachKindOfAnswerAndNoAnswer) {
    test::DnsPeer peer({.zones = {"bl.test"},
                        .hosts = {{"1.2.0.192.bl.test", "127.0.0.2"}},
                        .txt = {{"3.2.0.192.bl.test", "listed for another reason"}}});
    test::UnansweringDns failing;
    struct Case {
        const char* what;
        std::string server;
        const char* address;
        std::string line;
        int32_t points;
    };
    const Case cases[] = {
        {"listed", peer.server(), "192.0.2.1",
         "SMTP BlackList: 192.0.2.1 listed on bl.test as 127.0.0.2 / 1425", 1425},
        {"no such name (NXDOMAIN)", peer.server(), "192.0.2.2", "SMTP Clean: 192.0.2.2 not listed on bl.test",
         0},
        {"no address (NODATA)", peer.server(), "192.0.2.3", "SMTP Clean: 192.0.2.3 not listed on bl.test", 0},
        {"server failure (SERVFAIL)", failing.servfail().server(), "192.0.2.1",
         "SMTP BlackList query failed: 192.0.2.1 on bl.test gave no answer", 0},
        {"refused (REFUSED)", failing.refused().server(), "192.0.2.1",
         "SMTP BlackList query failed: 192.0.2.1 on bl.test gave no answer", 0},
        {"a server that never answers", failing.hole().server(), "192.0.2.1",
         "SMTP BlackList query failed: 192.0.2.1 on bl.test gave no answer", 0},
        {"no server on the port", failing.closed(), "192.0.2.1",
         "SMTP BlackList query failed: 192.0.2.1 on bl.test gave no answer", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DnsFixture f(c.server, 200);
        f.m.message.message_header = header_for({c.address});
        dns_blacklist_check(f.m);
        EXPECT_EQ(f.blacklist_lines(), Lines{c.line});
        EXPECT_EQ(f.m.message.spam_index, c.points);
    }
    EXPECT_EQ(failing.refused().queries(), (Lines{"A 1.2.0.192.bl.test"}));
}

}  // namespace
}  // namespace qf
