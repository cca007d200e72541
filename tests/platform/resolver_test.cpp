// Host look-ups against a real DNS server on loopback (dnsmasq), one that never answers, and one
// that is not there.
#include "platform/resolver.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <utility>

#include "platform/services.h"
#include "support/fakes.h"
#include "support/peers.h"

namespace qf {
namespace {

using test::DnsPeer;
using Clock = std::chrono::steady_clock;

class ResolverTest : public ::testing::Test {
  protected:
    DnsPeer dns{{.zones = {"example.test"},
                 .hosts = {{"mail.example.test", "192.0.2.25"},
                           {"multi.example.test", "198.51.100.7"},
                           {"multi.example.test", "127.0.0.5"},
                           {"multi.example.test", "10.0.0.1"},
                           {"edge.example.test", "10.0.255.1"},
                           {"wide.example.test", "255.0.0.255"},
                           {"mx1.example.test", "192.0.2.1"}},
                 .mx = {{"example.test", "mx2.example.test", 20}, {"example.test", "mx1.example.test", 10}},
                 .txt = {{"text-only.example.test", "no address here"}},
                 .extra_lines = {"cname=alias.example.test,multi.example.test"}}};
    Resolver resolver{dns.server(), 1000, 1};
};

TEST_F(ResolverTest, KnownNamesGiveTheFirstAddressOfTheAnswer) {
    struct Case {
        const char* host;
        const char* ip;
    };
    const Case cases[] = {
        {"mail.example.test", "192.0.2.25"},
        // several addresses: the one listed first, even where sorting by scope would pick another
        {"multi.example.test", "198.51.100.7"},
        {"alias.example.test", "198.51.100.7"},  // through a CNAME
        {"edge.example.test", "10.0.255.1"},
        {"wide.example.test", "255.0.0.255"},
        {"MAIL.Example.TEST", "192.0.2.25"},
        {"mail.example.test.", "192.0.2.25"},
        // an address literal is its own answer, as with the system's look-up
        {"192.0.2.99", "192.0.2.99"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(resolve_host_ip(resolver, c.host), c.ip) << c.host;
    }
}

TEST_F(ResolverTest, NamesWithoutAnAddressGiveEmptyText) {
    // NXDOMAIN inside the zone, REFUSED outside every zone, and names with records but no A.
    for (const char* host :
         {"nothere.example.test", "outside.org", "text-only.example.test", "example.test"}) {
        const auto start = Clock::now();
        EXPECT_EQ(resolve_host_ip(resolver, host), "") << host;
        // Refusals and missing names are answers, not time-outs (one try waits 1000 ms).
        EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(900)) << host;
        EXPECT_TRUE(dns.wait_for_query(std::string("A ") + host)) << host << " was never asked";
    }
}

TEST_F(ResolverTest, InvalidNamesGiveEmptyTextWithoutAQuery) {
    const std::string label63(63, 'a');
    const std::string name253 =
        label63 + "." + label63 + "." + label63 + "." + std::string(48, 'b') + ".example.test";
    ASSERT_EQ(name253.size(), 253u);
    for (const std::string& host :
         {std::string(), std::string("a b.example.test"), std::string("a..b.example.test"),
          std::string("x;rm"), std::string("x;rm -rf ~"), std::string("."), std::string(".example.test"),
          std::string("tab\t.example.test"), std::string("line\nbreak.example.test"),
          std::string("a/b.example.test"), std::string("nul\0.example.test", 17),
          std::string("caf\xc3\xa9.example.test"), std::string(64, 'a') + ".example.test", "c" + name253,
          name253 + "..", std::string(300, 'a')}) {
        EXPECT_EQ(resolve_host_ip(resolver, host), "") << host;
        EXPECT_TRUE(resolver.lookup_mx(host).records.empty()) << host;
    }
    // The longest valid name and the longest label are still asked.
    EXPECT_EQ(resolve_host_ip(resolver, name253), "");
    EXPECT_EQ(resolve_host_ip(resolver, label63 + ".example.test"), "");
    ASSERT_TRUE(dns.wait_for_query("A " + label63 + ".example.test"));
    EXPECT_EQ(dns.queries(), (std::vector<std::string>{"A " + name253, "A " + label63 + ".example.test"}));
}

TEST_F(ResolverTest, MailExchangersComeWithTheirPreferences) {
    auto mx = resolver.lookup_mx("example.test").records;
    std::sort(mx.begin(), mx.end(),
              [](const MxRecord& a, const MxRecord& b) { return a.preference < b.preference; });
    ASSERT_EQ(mx.size(), 2u);
    EXPECT_EQ(mx[0].preference, 10);
    EXPECT_EQ(mx[0].host, "mx1.example.test");
    EXPECT_EQ(mx[1].preference, 20);
    EXPECT_EQ(mx[1].host, "mx2.example.test");

    for (const char* domain : {"mail.example.test", "nothere.example.test", "outside.org"})
        EXPECT_TRUE(resolver.lookup_mx(domain).records.empty()) << domain;
    EXPECT_TRUE(dns.wait_for_query("MX outside.org"));
}

TEST_F(ResolverTest, ServerCanBeChosenFromTheEnvironment) {
    const char* before = std::getenv("QUILLFEN_DNS_SERVER");
    const std::string saved = before != nullptr ? before : "";
    ::setenv("QUILLFEN_DNS_SERVER", dns.server().c_str(), 1);
    const Resolver from_env;
    if (before != nullptr)
        ::setenv("QUILLFEN_DNS_SERVER", saved.c_str(), 1);
    else
        ::unsetenv("QUILLFEN_DNS_SERVER");
    EXPECT_EQ(from_env.server(), dns.server());
    EXPECT_EQ(resolve_host_ip(from_env, "mail.example.test"), "192.0.2.25");
}

TEST(SystemResolverTest, HostsFileIsReadFirst) {
    const char* before = std::getenv("QUILLFEN_DNS_SERVER");
    const std::string saved = before != nullptr ? before : "";
    ::unsetenv("QUILLFEN_DNS_SERVER");
    const Resolver system;
    if (before != nullptr) ::setenv("QUILLFEN_DNS_SERVER", saved.c_str(), 1);
    ASSERT_EQ(system.server(), "");
    EXPECT_EQ(resolve_host_ip(system, "localhost"), "127.0.0.1");
}

TEST(ResolverFailureTest, ServerThatNeverAnswersGivesEmptyTextInBoundedTime) {
    test::BlackHoleDns hole;
    const Resolver resolver(hole.server(), 300, 1);
    const auto start = Clock::now();
    EXPECT_EQ(resolve_host_ip(resolver, "mail.example.test"), "");
    EXPECT_TRUE(resolver.lookup_mx("example.test").records.empty());
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
    EXPECT_GE(hole.questions_received(), 2) << "the time-out path was never taken";
}

TEST(ResolverFailureTest, ServerThatIsNotThereGivesEmptyText) {
    const std::string server = test::closed_dns_server();
    const Resolver resolver(server, 300, 1);
    EXPECT_EQ(resolve_host_ip(resolver, "mail.example.test"), "");
    EXPECT_TRUE(resolver.lookup_mx("example.test").records.empty());
    // An unusable server setting is no server.
    EXPECT_EQ(resolve_host_ip(Resolver("not a server", 300, 1), "mail.example.test"), "");
}

// What a look-up says about a name, for each kind of answer and for each way of getting none: only
// the server saying the name does not exist or has no such record is "no address".
TEST(ResolverStatusTest, AnAnswerIsToldApartFromNoAnswer) {
    test::DnsPeer dns{{.zones = {"example.test"},
                       .hosts = {{"mail.example.test", "192.0.2.25"}},
                       .mx = {{"example.test", "mx1.example.test", 10}},
                       .txt = {{"text-only.example.test", "no address here"}}}};
    test::ScriptedDns nxdomain(3), empty(0);
    test::UnansweringDns failing;
    using S = LookupStatus;
    struct Case {
        const char* what;
        std::string server;
        const char* name;
        S a;                     // the A look-up
        S mx;                    // the MX look-up
        bool timed_out = false;  // no answer came in time (not the server's own word)
    };
    const Case cases[] = {
        {"an address and a mail exchanger", dns.server(), "mail.example.test", S::kFound, S::kNoAddress},
        {"mail exchangers only", dns.server(), "example.test", S::kNoAddress, S::kFound},
        {"no such name (NXDOMAIN)", dns.server(), "nothere.example.test", S::kNoAddress, S::kNoAddress},
        {"other records only (NODATA)", dns.server(), "text-only.example.test", S::kNoAddress, S::kNoAddress},
        {"no such name from a plain server", nxdomain.server(), "mail.example.test", S::kNoAddress,
         S::kNoAddress},
        {"an empty answer", empty.server(), "mail.example.test", S::kNoAddress, S::kNoAddress},
        {"refused: outside the server's zones", dns.server(), "outside.org", S::kFailed, S::kFailed},
        {"server failure (SERVFAIL)", failing.servfail().server(), "mail.example.test", S::kFailed,
         S::kFailed},
        {"refused (REFUSED)", failing.refused().server(), "mail.example.test", S::kFailed, S::kFailed},
        {"a server that never answers", failing.hole().server(), "mail.example.test", S::kFailed, S::kFailed,
         true},
        {"no server on the port", failing.closed(), "mail.example.test", S::kFailed, S::kFailed},
        {"no usable server setting", "not a server", "mail.example.test", S::kFailed, S::kFailed},
        {"a name that is not asked", dns.server(), "a b.example.test", S::kFailed, S::kFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Resolver resolver(c.server, 300, 1);
        const Ipv4Lookup a = resolver.lookup_ipv4(c.name);
        EXPECT_EQ(a.status, c.a);
        EXPECT_EQ(a.address, c.a == S::kFound ? "192.0.2.25" : "");
        EXPECT_EQ(a.timed_out, c.timed_out);
        EXPECT_FALSE(a.stopped);
        const MxLookup mx = resolver.lookup_mx(c.name);
        EXPECT_EQ(mx.status, c.mx);
        EXPECT_EQ(mx.records.empty(), c.mx != S::kFound);
        EXPECT_EQ(mx.timed_out, c.timed_out);
    }
    EXPECT_EQ(failing.servfail().queries(),
              (std::vector<std::string>{"A mail.example.test", "MX mail.example.test"}));
    EXPECT_GE(failing.hole().questions_received(), 2);
}

// With search domains, a name is tried with each domain only while the server says it does not
// exist; a name that got no answer ends the search as no answer, whatever a later name would get.
TEST(ResolverStatusTest, SearchDomainsAreTriedOnlyAfterNoSuchName) {
    test::ScriptedDns dns(3 /* NXDOMAIN */, {{"flaky.test", 2 /* SERVFAIL */}});
    Resolver resolver(dns.server(), 300, 1);
    resolver.set_search_domains({"lan.test", "corp.test"});
    using S = LookupStatus;
    EXPECT_EQ(resolver.lookup_ipv4("www.flaky.test").status, S::kFailed);
    EXPECT_EQ(resolver.lookup_ipv4("www.gone.test").status, S::kNoAddress);
    EXPECT_EQ(resolver.lookup_ipv4("printer").status, S::kNoAddress);
    EXPECT_EQ(resolver.lookup_ipv4("absolute.gone.test.").status, S::kNoAddress);
    EXPECT_EQ(dns.queries(), (std::vector<std::string>{
                                 "A www.flaky.test",
                                 "A www.gone.test",
                                 "A www.gone.test.lan.test",
                                 "A www.gone.test.corp.test",
                                 // a name without a dot goes through the domains first
                                 "A printer.lan.test",
                                 "A printer.corp.test",
                                 "A printer",
                                 "A absolute.gone.test",
                             }));

    test::DnsPeer real{{.zones = {"lan.test"}, .hosts = {{"printer.lan.test", "192.0.2.80"}}}};
    Resolver searching(real.server(), 300, 1);
    searching.set_search_domains({"lan.test"});
    const Ipv4Lookup found = searching.lookup_ipv4("printer");
    EXPECT_EQ(found.status, S::kFound);
    EXPECT_EQ(found.address, "192.0.2.80");
}

// However many tries and servers, a look-up waits its total time at most: here c-ares alone would
// try five times (300, 600, 1200, ... ms), but only the questions of the first 500 ms go out.
TEST(ResolverBoundTest, TheTriesOfOneLookUpShareItsTotalTime) {
    test::BlackHoleDns hole;
    const Resolver resolver(hole.server(), 300, 5, 500);
    const Ipv4Lookup a = resolver.lookup_ipv4("mail.example.test");
    EXPECT_EQ(a.status, LookupStatus::kFailed);
    EXPECT_TRUE(a.timed_out);
    const int asked = hole.questions_received();
    EXPECT_GE(asked, 1);
    EXPECT_LE(asked, 2);
    const MxLookup mx = resolver.lookup_mx("example.test");
    EXPECT_TRUE(mx.timed_out);
    EXPECT_LE(hole.questions_received() - asked, 2);
}

// With several silent servers (as a system may list three), each is still asked once within the
// look-up's time: their first tries share it, so the later ones are not left out.
TEST(ResolverBoundTest, EveryServerIsAskedWithinTheTotalTime) {
    test::BlackHoleDns first, second, third;
    const Resolver resolver(first.server() + "," + second.server() + "," + third.server(), 2000, 2, 900);
    const Ipv4Lookup a = resolver.lookup_ipv4("mail.example.test");
    EXPECT_TRUE(a.timed_out);
    EXPECT_GE(first.questions_received(), 1);
    EXPECT_GE(second.questions_received(), 1);
    EXPECT_GE(third.questions_received(), 1);

    // A later server that answers is reached within the time, after the silent ones.
    DnsPeer dns{{.zones = {"example.test"}, .hosts = {{"mail.example.test", "192.0.2.25"}}}};
    const Resolver reaching(first.server() + "," + second.server() + "," + dns.server(), 2000, 2, 900);
    const Ipv4Lookup found = reaching.lookup_ipv4("mail.example.test");
    EXPECT_EQ(found.status, LookupStatus::kFound);
    EXPECT_EQ(found.address, "192.0.2.25");
}

// Three servers as a laptop may list them, the first silent (a stale entry), the other two
// answering. The first look-up, of whichever kind, waits for the silent one and gets its answer
// from the next; after it, the answering servers are asked first (in their own order), so no later
// look-up of any kind asks the silent one again, and each still gets its answer.
TEST(ResolverSilentServerTest, OneSilentServerAmongAnsweringOnesIsWaitedForOnce) {
    test::BlackHoleDns hole;
    // Every name it has no record of, the root included, answered "no such name", as a resolver
    // answers that asks on for it (dnsmasq refuses names outside its zones otherwise).
    const test::DnsConfig config{.zones = {"example.test"},
                                 .hosts = {{"mail.example.test", "192.0.2.25"}},
                                 .mx = {{"example.test", "mx1.example.test", 10}},
                                 .extra_lines = {"local=/#/"}};
    DnsPeer second{config}, third{config};
    const std::string servers = hole.server() + "," + second.server() + "," + third.server();
    using Ask = std::function<bool(const Resolver&)>;  // true when the answer is the one expected
    const std::pair<const char*, Ask> kinds[] = {
        {"an address",
         [](const Resolver& r) { return r.lookup_ipv4("mail.example.test").address == "192.0.2.25"; }},
        {"no such name",
         [](const Resolver& r) {
             return r.lookup_ipv4("nothere.example.test").status == LookupStatus::kNoAddress;
         }},
        {"a mail exchanger",
         [](const Resolver& r) {
             const MxLookup mx = r.lookup_mx("example.test");
             return mx.records.size() == 1 && mx.records[0].host == "mx1.example.test";
         }},
        {"whether the DNS answers", [](const Resolver& r) { return r.ask_if_answering().answered; }},
    };
    for (const auto& [first_what, first] : kinds) {
        SCOPED_TRACE(std::string("first look-up: ") + first_what);
        const Resolver resolver(servers, 300, 1);
        const int before = hole.questions_received();
        EXPECT_TRUE(first(resolver));
        EXPECT_EQ(hole.questions_received(), before + 1) << "the first look-up asks the silent server first";
        for (int round = 0; round < 3; ++round)
            for (const auto& [what, ask] : kinds) EXPECT_TRUE(ask(resolver)) << what;
        EXPECT_EQ(hole.questions_received(), before + 1) << "a later look-up asked the silent server";
    }
    ASSERT_TRUE(second.wait_for_query("NS ."));
    EXPECT_EQ(third.queries(), std::vector<std::string>{}) << "the answering servers keep their order";
}

// The silent server stays in the list, last: it is asked when the others give no answer (here one
// refuses), and once it replies it loses its mark and is asked first again. A server that
// refuses is a reply: it is not taken for silent.
TEST(ResolverSilentServerTest, ASilentServerThatRepliesLaterHasItsPlaceBack) {
    test::ScriptedDns first(0 /* NOERROR */, {{"quiet.test", test::ScriptedDns::kNoReply}});
    test::ScriptedDns second(0, {{"refused.test", 5 /* REFUSED */}});
    const Resolver resolver(first.server() + "," + second.server(), 300, 1);
    using S = LookupStatus;
    EXPECT_EQ(resolver.lookup_ipv4("www.quiet.test").status, S::kNoAddress);  // silent, then answered
    EXPECT_EQ(resolver.lookup_ipv4("a.test").status, S::kNoAddress);
    EXPECT_EQ(resolver.lookup_mx("www.refused.test").status, S::kNoAddress);  // refused, then answered
    EXPECT_EQ(resolver.lookup_ipv4("b.test").status, S::kNoAddress);
    EXPECT_EQ(first.queries(),
              (std::vector<std::string>{"A www.quiet.test", "MX www.refused.test", "A b.test"}));
    EXPECT_EQ(second.queries(),
              (std::vector<std::string>{"A www.quiet.test", "A a.test", "MX www.refused.test"}));
}

// The mark lasts its time (kSilentServerLastMs; shortened here instead of waiting for it): then the
// silent server has its place again and is asked first, and a look-up that finds it silent once
// more marks it again.
TEST(ResolverSilentServerTest, TheMarkEndsAfterItsTime) {
    test::BlackHoleDns hole;
    DnsPeer dns{{.zones = {"example.test"},
                 .hosts = {{"mail.example.test", "192.0.2.25"}},
                 .extra_lines = {"local=/#/"}}};  // the root too: "no such name"
    Resolver resolver(hole.server() + "," + dns.server(), 300, 1);
    const auto found = [&resolver] {
        return resolver.lookup_ipv4("mail.example.test").address == "192.0.2.25";
    };
    EXPECT_TRUE(found());
    EXPECT_TRUE(found());
    EXPECT_EQ(hole.questions_received(), 1);

    resolver.set_silent_server_last_ms(0);
    EXPECT_TRUE(found());
    EXPECT_EQ(hole.questions_received(), 2) << "the mark's time is over: asked first again";
    EXPECT_TRUE(resolver.ask_if_answering().answered);
    EXPECT_EQ(hole.questions_received(), 3);

    // The look-up that found it silent again marked it again: with the program's time it holds.
    resolver.set_silent_server_last_ms(kSilentServerLastMs);
    EXPECT_TRUE(found());
    EXPECT_EQ(hole.questions_received(), 3);
}

// Whether the DNS answers at all: any reply to the question for the root's name servers counts,
// records or none, a refusal, a failure, a port the system refuses at once; a server that drops the
// question is no answer. With several servers the question goes on past the ones that refuse, fail
// or are silent, as a look-up does: a silent one left to ask leaves it unanswered.
TEST(ResolverAnsweringTest, AnyAnswerOfTheServersCounts) {
    DnsPeer dns{{.zones = {"example.test"}, .hosts = {{"mail.example.test", "192.0.2.25"}}}};
    test::ScriptedDns noerror(0), nxdomain(3);
    test::UnansweringDns failing;
    test::BlackHoleDns second_hole;
    const std::string hole = failing.hole().server();
    struct Case {
        const char* what;
        std::string servers;
        bool answered;
        bool timed_out = false;
    };
    const Case cases[] = {
        {"dnsmasq without an upstream", dns.server(), true},
        {"an empty answer", noerror.server(), true},
        {"no such name", nxdomain.server(), true},
        {"server failure (SERVFAIL)", failing.servfail().server(), true},
        {"refused (REFUSED)", failing.refused().server(), true},
        {"a server that never answers", hole, false, true},
        {"no server on the port", failing.closed(), true},
        {"no usable server setting", "not a server", false},
        {"a silent server, then one that answers", hole + "," + noerror.server(), true},
        {"no server on the port, then one that answers", failing.closed() + "," + nxdomain.server(), true},
        {"one that refuses, then a silent one", failing.refused().server() + "," + hole, false, true},
        {"two that refuse", failing.refused().server() + "," + failing.servfail().server(), true},
        {"two silent servers", hole + "," + second_hole.server(), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Resolver resolver(c.servers, 300, 1);
        const DnsAnswering answering = resolver.ask_if_answering();
        EXPECT_EQ(answering.answered, c.answered);
        EXPECT_EQ(answering.timed_out, c.timed_out);
        EXPECT_FALSE(answering.stopped);
    }
    // The question is the same every time, and carries nothing of any name looked up before.
    for (const std::vector<std::string>& asked :
         {noerror.queries(), nxdomain.queries(), failing.servfail().queries()})
        EXPECT_EQ(asked, std::vector<std::string>(asked.size(), "NS ."));
    EXPECT_EQ(noerror.queries().size(), 2U);
    EXPECT_EQ(dns.queries(), std::vector<std::string>{"NS ."});
    EXPECT_GE(second_hole.questions_received(), 1) << "the second silent server was asked too";

    // A stop that holds already asks nothing.
    const Resolver stopped_resolver(hole, 300, 1);
    const int before = failing.hole().questions_received();
    const DnsAnswering stopped = stopped_resolver.ask_if_answering([] { return true; });
    EXPECT_TRUE(stopped.stopped);
    EXPECT_FALSE(stopped.answered);
    EXPECT_EQ(failing.hole().questions_received(), before);
}

// With the program's own settings (a first try of 2 s, two rounds, 4 s in all), the question gets
// half its shorter time for the first try, so that one lost on the way is asked again; and the
// window's events run while it waits, as during a look-up.
TEST(ResolverAnsweringTest, ALostQuestionIsAskedAgainWhileTheEventsRun) {
    test::BlackHoleDns hole;
    test::CountingPump pump;
    Resolver resolver(hole.server());
    resolver.set_event_pump(&pump);
    const DnsAnswering answering = resolver.ask_if_answering();
    EXPECT_FALSE(answering.answered);
    EXPECT_TRUE(answering.timed_out);
    EXPECT_EQ(hole.questions_received(), 2);
    EXPECT_GT(pump.count, 0);
}

// While a look-up waits on a silent server, the window's events run: a timer set before it fires
// during it, as a menu or a close would be answered.
TEST(ResolverPumpTest, TheWindowsEventsRunWhileALookUpWaits) {
    test::BlackHoleDns hole;
    QtEventPump pump(true);
    Resolver resolver(hole.server(), 300, 1, 600);
    resolver.set_event_pump(&pump);
    bool waiting = false;
    bool ran_while_waiting = false;
    QTimer::singleShot(50, [&] { ran_while_waiting = waiting; });
    waiting = true;
    const Ipv4Lookup a = resolver.lookup_ipv4("mail.example.test");
    waiting = false;
    EXPECT_TRUE(a.timed_out);
    EXPECT_TRUE(ran_while_waiting) << "the timer only ran once the look-up had ended";

    // Without a pump the look-up blocks, and the timer waits for it.
    Resolver blocking(hole.server(), 300, 1, 600);
    ran_while_waiting = false;
    QTimer::singleShot(50, [&] { ran_while_waiting = waiting; });
    waiting = true;
    blocking.lookup_ipv4("mail.example.test");
    waiting = false;
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran_while_waiting);
}

// The caller's stop question ends the wait: at once when it already holds (nothing is asked), or
// at the delivery after it came to hold.
TEST(ResolverPumpTest, AStopEndsTheWaitWithoutAnAnswer) {
    test::BlackHoleDns hole;
    test::CountingPump pump;
    Resolver resolver(hole.server(), 2000, 2, 60000);
    resolver.set_event_pump(&pump);
    const Ipv4Lookup before = resolver.lookup_ipv4("mail.example.test", [] { return true; });
    EXPECT_TRUE(before.stopped);
    EXPECT_FALSE(before.timed_out);
    EXPECT_EQ(before.status, LookupStatus::kFailed);
    EXPECT_EQ(hole.questions_received(), 0);

    bool stop = false;
    pump.on_deliver = [&] { stop = pump.count >= 5; };
    const MxLookup mx = resolver.lookup_mx("example.test", [&] { return stop; });
    EXPECT_TRUE(mx.stopped);
    EXPECT_FALSE(mx.timed_out);
    EXPECT_EQ(pump.count, 5) << "the stop is asked after every delivery";
    EXPECT_EQ(hole.questions_received(), 1) << "the wait ended before the second try";
}

// A look-up that keeps its caller waiting is told once when it starts to, and once when it ends;
// one that is answered at once is not told at all.
TEST(ResolverPumpTest, ASlowLookUpIsToldItsWaitAndItsEnd) {
    test::BlackHoleDns hole;
    DnsPeer dns{{.zones = {"example.test"}, .hosts = {{"mail.example.test", "192.0.2.25"}}}};
    std::vector<std::string> told;
    const auto watch = [&told](const SlowLookup& s) {
        const char* phase = s.phase == SlowLookup::Phase::waiting    ? "waiting"
                            : s.phase == SlowLookup::Phase::answered ? "answered"
                                                                     : "unanswered";
        told.push_back(std::string(phase) + " " + s.name);
    };
    Resolver answering(dns.server(), 300, 1);
    {
        SlowLookupWatch on(&answering, watch);
        EXPECT_EQ(answering.lookup_ipv4("mail.example.test").status, LookupStatus::kFound);
    }
    EXPECT_TRUE(told.empty());

    Resolver silent(hole.server(), 2000, 1, kSlowLookupMs + 300);
    {
        SlowLookupWatch on(&silent, watch);
        EXPECT_TRUE(silent.lookup_mx("example.test").timed_out);
    }
    EXPECT_EQ(told, (std::vector<std::string>{"waiting example.test", "unanswered example.test"}));
    EXPECT_FALSE(silent.slow_lookup_notice()) << "the watch's end gives the notice back";
}

}  // namespace
}  // namespace qf
