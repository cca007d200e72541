// The URL check's host look-up against real DNS servers on loopback: a host that resolves into a
// country network, one the server says does not exist or has no address, servers that refuse, fail,
// never answer or are not there, and hosts that must never be asked at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/program_state.h"
#include "platform/resolver.h"
#include "platform/whois_socket.h"
#include "scoring/live_main.h"
#include "scoring/url_check.h"
#include "support/peers.h"

namespace qf {
namespace {

using Lines = std::vector<std::string>;

constexpr const char* kUnresolved = "couldn't find IP for domain and hosts(1) <> senderdomain - 250 points";

struct UrlDns {
    explicit UrlDns(const std::string& server, int timeout_ms = 1000) : resolver(server, timeout_ms, 1) {
        m.resolver = &resolver;
        m.settings.lookup_urls = true;
        m.us_or_aus = 1;
        m.message.senderdomain = "origin.test";
        whois_session(m).winsock1 = std::make_shared<WhoisSocket>(WhoisRelay{});
    }
    Lines run(const std::string& body) {
        m.message.raw_text = body;
        m.message.spam_index = 0;
        m.message.purge_flag = false;
        m.message.any_network_hit = false;
        live.log.clear();
        check_urls(m);
        return live.log.lines();
    }
    static bool has(const Lines& lines, const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    Resolver resolver;
    test::LiveMain live;
    Main& m = live.m;
};

TEST(UrlDnsTest, AFoundAddressGoesThroughTheCountryTablesAndTheClassCList) {
    test::DnsPeer peer({.zones = {"url.test"}, .hosts = {{"china.url.test", "117.191.255.255"}}});
    UrlDns f(peer.server());
    const Lines lines = f.run("see http://china.url.test/page now");
    EXPECT_TRUE(UrlDns::has(lines, "looking up: china.url.test"));
    EXPECT_TRUE(UrlDns::has(lines, "found IP: 117.191.255.255"));
    EXPECT_TRUE(UrlDns::has(lines, "converting to number117.191.255.255"));
    EXPECT_TRUE(UrlDns::has(lines, "problem network within China IP - 2300 points + purge"));
    EXPECT_TRUE(UrlDns::has(lines, "In check_zbl"));
    EXPECT_FALSE(UrlDns::has(lines, kUnresolved));
    EXPECT_TRUE(f.m.message.purge_flag);
    EXPECT_EQ(f.m.message.spam_index, 2300 + 70);
    // Events are let through before and after the look-up.
    EXPECT_GE(f.live.pump.deliveries, 2);
    EXPECT_EQ(peer.queries(), (Lines{"A china.url.test"}));

    // An address literal is its own answer; no question goes out for it.
    const Lines literal = f.run("http://192.0.2.7/x");
    EXPECT_TRUE(UrlDns::has(literal, "found IP: 192.0.2.7"));
    EXPECT_EQ(peer.queries().size(), 1u);
}

// 250 points only when the DNS answers that the host does not exist or has no address; a look-up
// that got no answer costs nothing and says so.
TEST(UrlDnsTest, OnlyAnAnswerThatTheHostHasNoAddressCosts250) {
    test::DnsPeer peer({.zones = {"url.test"}, .txt = {{"textonly.url.test", "no address here"}}});
    test::UnansweringDns failing;
    struct Case {
        const char* what;
        std::string server;
        const char* host;
        bool charged;
    };
    const Case cases[] = {
        {"no such name (NXDOMAIN)", peer.server(), "missing.url.test", true},
        {"no address (NODATA)", peer.server(), "textonly.url.test", true},
        {"refused: outside the server's zones", peer.server(), "elsewhere.example", false},
        {"server failure (SERVFAIL)", failing.servfail().server(), "missing.url.test", false},
        {"refused (REFUSED)", failing.refused().server(), "missing.url.test", false},
        {"a server that never answers", failing.hole().server(), "silent.url.test", false},
        {"no server on the port", failing.closed(), "missing.url.test", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UrlDns f(c.server, 200);
        const Lines lines = f.run(std::string("http://") + c.host + "/");
        EXPECT_TRUE(UrlDns::has(lines, std::string("looking up: ") + c.host));
        EXPECT_TRUE(UrlDns::has(lines, "found IP: "));
        EXPECT_FALSE(UrlDns::has(lines, "In check_zbl"));
        EXPECT_EQ(UrlDns::has(lines, kUnresolved), c.charged);
        EXPECT_EQ(UrlDns::has(
                      lines, std::string("couldn't ask DNS for the IP of domain ") + c.host + " - no points"),
                  !c.charged);
        EXPECT_EQ(f.m.message.spam_index, (c.charged ? 250 : 0) + 70);
    }
    EXPECT_TRUE(peer.wait_for_query("A elsewhere.example"));
    EXPECT_EQ(failing.servfail().queries(), (Lines{"A missing.url.test"}));
    EXPECT_GE(failing.hole().questions_received(), 1);

    // The sender's domain standing in is never charged for having no address.
    UrlDns f(peer.server());
    const Lines own = f.run("no address");
    EXPECT_TRUE(UrlDns::has(own, "looking up: origin.test"));
    EXPECT_FALSE(UrlDns::has(own, kUnresolved));
    EXPECT_EQ(f.m.message.spam_index, 0);

    // Text that is no host name has no address, whatever the server would say.
    UrlDns dead(failing.closed(), 200);
    const Lines not_a_host = dead.run("http://a%20b.url.test/");
    EXPECT_TRUE(UrlDns::has(not_a_host, "not a host name - not looked up"));
    EXPECT_TRUE(UrlDns::has(not_a_host, kUnresolved));
}

TEST(UrlDnsTest, OnlyHostNamesAreAsked) {
    test::DnsPeer peer({.zones = {"url.test"}});
    UrlDns f(peer.server());
    std::string labels;
    for (int i = 0; i < 300; ++i) labels += "a.";
    for (const std::string& host : {std::string("b\xC3\xBC"
                                                "cher.url.test"),
                                    std::string("%77ww.url.test"), std::string("a b.url.test"),
                                    labels + "url.test", std::string(100000, 'q') + ".url.test"}) {
        const Lines lines = f.run("http://" + host + "/x");
        EXPECT_TRUE(UrlDns::has(lines, "not a host name - not looked up"));
    }
    f.run("http://marker.url.test/");
    ASSERT_TRUE(peer.wait_for_query("A marker.url.test"));
    EXPECT_EQ(peer.queries(), (Lines{"A marker.url.test"}));
}

}  // namespace
}  // namespace qf
