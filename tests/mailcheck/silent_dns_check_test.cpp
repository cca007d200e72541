// Whole checks with the rules that ask DNS switched on, against Dovecot on loopback. While the DNS
// server drops every query, the check waits for one look-up and one short question whether the DNS
// answers at all, not one wait per look-up, scores every message as a DNS that fails at once leaves
// it, and logs why each later look-up was not asked; the next check asks again. While the DNS
// answers but one name's own servers drop queries, that name costs its look-up's wait and the check
// goes on asking. A cancel or a close given while a look-up waits ends the wait, and the message
// whose look-up it was is left for the next check, unrecorded.
#include <gtest/gtest.h>

#include <QTimer>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "check_rig.h"
#include "mailcheck/check_cycle.h"
#include "platform/resolver.h"
#include "support/peers.h"
#include "support/real_program.h"

namespace qf {
namespace {

using Lines = std::vector<std::string>;

// An ordinary message that makes nine look-ups: the host of its first link, then each of its eight
// relay addresses on the blacklist zone.
std::string nine_lookup_message(int n) {
    std::string raw;
    for (int k = 1; k <= 8; ++k) {
        const std::string relay = "198.51.100." + std::to_string(10 * n + k);
        raw += "Received: from " + relay + " (relay" + std::to_string(k) + ") by mx.example.test\r\n";
    }
    raw += "From: Friend <friend@example.test>\r\nTo: alice@example.test\r\nSubject: Minutes " +
           std::to_string(n) + "\r\nMessage-ID: <minutes" + std::to_string(n) +
           "@example.test>\r\n\r\nThe minutes are at http://www.example.test/minutes" + std::to_string(n) +
           " as promised.\r\n";
    return raw;
}

// A message from a relay, linking to `link_host`; each relay address of `relays` is in a Received
// line of its own, the first one topmost.
std::string linking_message(int n, const std::string& link_host, const std::vector<std::string>& relays) {
    std::string raw;
    for (const std::string& relay : relays)
        raw += "Received: from " + relay + " (relay) by mx.example.test\r\n";
    raw += "From: Friend <friend@example.test>\r\nTo: alice@example.test\r\nSubject: Agenda " +
           std::to_string(n) + "\r\nMessage-ID: <agenda" + std::to_string(n) +
           "@example.test>\r\n\r\nThe agenda is at http://" + link_host + "/agenda" + std::to_string(n) +
           " for the meeting.\r\n";
    return raw;
}

struct DnsCheck {
    // One try of `try_ms` at the server, the whole look-up bounded by `total_ms`.
    explicit DnsCheck(const std::string& dns_server, int try_ms = 300, int total_ms = 600)
        : resolver(dns_server, try_ms, 1, total_ms) {
        folder.attach(m);
        m.components.popmsg = std::make_shared<MessageParser>();
        create_popmain(m);  // the check's own scorer stays: the whole chain, stopped by a cancel
        resolver.set_event_pump(&program.pump);
        m.resolver = &resolver;
        m.info.program_folder = folder.dir.path();  // no class-C list
        m.info.report_title = "Quillfen Spam Report 7Kq2";
        m.settings.filter_setting = "normal";
        m.settings.lookup_urls = true;
        m.settings.use_blacklist = true;
        m.settings.blacklist_server = "bl.example.test";
        m.us_or_aus = 1;
        folder.add_account(1, "alice", "127.0.0.1", peer.port(), "alice", "alicepw");
        folder.store.save_setting("Profile1", "checked_before", "yes");
    }
    ~DnsCheck() { test::print_log_if_failed(folder); }

    // The lines of the log that start with one of `starts`, in order.
    Lines logged_starting(std::initializer_list<const char*> starts) const {
        Lines out;
        for (const std::string& l : folder.log_lines())
            for (const char* s : starts)
                if (l.starts_with(s)) out.push_back(l);
        return out;
    }

    test::Pop3Peer peer;
    test::RealProgram program{true};
    Main& m = program.m;
    Resolver resolver;
    test::CheckFolder folder;
    test::FakeCheckViews views;
    CheckCycle cycle{m, views.views()};
};

TEST(SilentDnsCheckTest, OneWaitPerCheckAndTheScoresOfADnsThatFailsAtOnce) {
    constexpr int kMessages = 3;
    // Last, a message whose link names an address (in a network of a country table): it needs no
    // question, so it is scored in full after the DNS went silent too.
    const std::string literal_link = linking_message(kMessages + 1, "200.32.3.121", {});
    test::BlackHoleDns hole;
    DnsCheck silent(hole.server());
    DnsCheck failing(test::closed_dns_server());
    for (DnsCheck* check : {&silent, &failing}) {
        for (int n = 1; n <= kMessages; ++n) check->peer.drop_message("alice", nine_lookup_message(n));
        check->peer.drop_message("alice", literal_link);
        check->cycle.check_mail();
    }

    // One look-up was asked in the whole check (one try of one question), then whether the DNS
    // answers at all (one try of the root question); 27 look-ups were due.
    EXPECT_EQ(hole.questions_received(), 2);
    // Every message scored as with a DNS that fails at once, and the first three stay on the
    // server as clean.
    const Lines scores = silent.logged_starting({"Score: "});
    ASSERT_EQ(scores.size(), static_cast<size_t>(kMessages + 1));
    EXPECT_EQ(scores, failing.logged_starting({"Score: "}));
    EXPECT_EQ(silent.logged_starting({"found IP: 200"}), Lines{"found IP: 200.32.3.121"});
    EXPECT_EQ(silent.folder.clean_ids().size(), failing.folder.clean_ids().size());
    EXPECT_GE(silent.folder.clean_ids().size(), static_cast<size_t>(kMessages));
    EXPECT_EQ(silent.peer.mailbox("alice").size(), failing.peer.mailbox("alice").size());

    // Why each look-up after the first was not asked.
    Lines expected{"The DNS gave no answer in time - no more DNS look-ups in this check",
                   "couldn't ask DNS for the IP of domain www.example.test - no points"};
    for (int n = 1; n <= kMessages; ++n) {
        if (n > 1)
            expected.push_back(
                "DNS not asked for the IP of domain www.example.test - it gave no answer earlier in this "
                "check - "
                "no points");
        for (int k = 1; k <= 8; ++k)
            expected.push_back("SMTP BlackList not queried: 198.51.100." + std::to_string(10 * n + k) +
                               " on bl.example.test - the DNS gave no answer earlier in this check");
    }
    EXPECT_EQ(silent.logged_starting({"couldn't ask DNS", "The DNS gave", "DNS not asked", "SMTP "}),
              expected);
    // The user is told, without the debug log, that the check went on without DNS; a DNS that
    // fails at once costs no look-up and tells nothing.
    ASSERT_EQ(silent.m.notices.waiting.size(), 1U);
    EXPECT_TRUE(silent.m.notices.waiting[0].starts_with("The DNS server gave no answer in time during a check"))
        << silent.m.notices.waiting[0];
    EXPECT_TRUE(failing.m.notices.waiting.empty());

    // The next check asks the DNS again.
    silent.folder.clear_log();
    silent.peer.drop_message("alice", nine_lookup_message(kMessages + 1));
    silent.cycle.check_mail();
    EXPECT_EQ(hole.questions_received(), 4);
    EXPECT_EQ(silent.logged_starting({"The DNS gave"}),
              Lines{"The DNS gave no answer in time - no more DNS look-ups in this check"});
    EXPECT_EQ(silent.m.notices.waiting.size(), 1U) << "told once a run";
}

// One name whose own name servers drop queries, while the DNS answers everything else at once: here
// dnsmasq hands every name under deadns.test on to a server that never answers, as a resolver does
// for a domain whose servers are lame or taken down (any sender can link to one). The look-up of
// that name waits in vain, but the DNS answers the question whether it answers at all, so the check
// goes on asking: the relay blacklist is asked for that message and the next, and every message
// scores as with a DNS that refuses the slow name at once. The same holds when the slow name is one
// a search domain makes of a blacklist name the zone says does not exist.
TEST(SlowNameCheckTest, ANameWhoseServersDropQueriesCostsOnlyItsOwnWait) {
    struct Case {
        const char* what;
        std::vector<std::string> search_domains;
        std::string first_link;                 // the host of the first message's link
        std::vector<std::string> first_relays;  // the first message's relay addresses
        std::string slow_query;                 // the question that waits in vain
    };
    const Case cases[] = {
        {"the first message links to a host under the slow domain",
         {},
         "x.deadns.test",
         {"198.51.100.11"},
         "A x.deadns.test"},
        {"a relay the blacklist does not list, with the slow domain to search",
         {"deadns.test"},
         "www.example.test",
         {"198.51.100.99", "198.51.100.11"},
         "A 99.100.51.198.bl.example.test.deadns.test"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::BlackHoleDns hole;
        const auto dns_config = [](std::vector<std::string> extra) {
            return test::DnsConfig{.zones = {"example.test"},
                                   .hosts = {{"www.example.test", "192.0.2.80"},
                                             {"11.100.51.198.bl.example.test", "127.0.0.2"},
                                             {"12.100.51.198.bl.example.test", "127.0.0.2"}},
                                   .extra_lines = std::move(extra)};
        };
        // The slow DNS hands deadns.test on to the silent server; the other refuses it at once.
        test::DnsPeer slow_dns(dns_config({"server=/deadns.test/127.0.0.1#" + std::to_string(hole.port())}));
        test::DnsPeer refusing_dns(dns_config({}));
        DnsCheck slow(slow_dns.server());
        DnsCheck refusing(refusing_dns.server());
        for (DnsCheck* check : {&slow, &refusing}) {
            check->resolver.set_search_domains(c.search_domains);
            check->peer.drop_message("alice", linking_message(1, c.first_link, c.first_relays));
            check->peer.drop_message("alice", linking_message(2, "www.example.test", {"198.51.100.12"}));
            check->cycle.check_mail();
        }

        // The slow name reached the silent server, and the DNS got one question more than the
        // refusing one: whether it answers at all, right after the slow name.
        EXPECT_GE(hole.questions_received(), 1);
        ASSERT_TRUE(refusing_dns.wait_for_query("A 12.100.51.198.bl.example.test"));
        EXPECT_TRUE(slow_dns.wait_for_query("A 12.100.51.198.bl.example.test"));
        std::vector<std::string> expected = refusing_dns.queries();
        const auto slow_at = std::find(expected.begin(), expected.end(), c.slow_query);
        ASSERT_NE(slow_at, expected.end());
        expected.insert(slow_at + 1, "NS .");
        EXPECT_EQ(slow_dns.queries(), expected);

        // Both relays were found listed, and the scores are those of the refusing DNS.
        EXPECT_EQ(slow.logged_starting({"SMTP BlackList: "}),
                  (Lines{"SMTP BlackList: 198.51.100.11 listed on bl.example.test as 127.0.0.2 / 1425",
                         "SMTP BlackList: 198.51.100.12 listed on bl.example.test as 127.0.0.2 / 1425"}));
        const Lines scores = slow.logged_starting({"Score: "});
        ASSERT_EQ(scores.size(), 2U);
        EXPECT_EQ(scores, refusing.logged_starting({"Score: "}));
        EXPECT_EQ(slow.logged_starting({"The DNS gave", "DNS not asked", "SMTP BlackList not queried"}),
                  Lines{"The DNS gave no answer in time for this name, but it answers - DNS look-ups go on"});
        EXPECT_TRUE(slow.m.notices.waiting.empty()) << "a DNS that answers is no news for the user";
    }
}

// A cancel (the progress window closed) or a close of the program, given while a look-up of the
// chain waits, ends the wait and the check. The message's score would lack that answer (a listing
// on the blacklist alone is worth 1425 points), so nothing is recorded for it and it stays on the
// server; the next check examines it in full and gives it the verdict of a check without the stop.
// Here its two relays are listed, which makes it spam.
TEST(SilentDnsCheckTest, ACancelOrACloseDuringALookUpRecordsNothingForTheMessage) {
    struct Case {
        const char* what;
        bool close;
        std::string slow_name;     // the name whose question waits until the stop
        std::string stopped_line;  // what the rule logs of its stopped look-up
    };
    const std::string link_host = "www.example.test";
    const std::string relay_name = "11.100.51.198.bl.example.test";
    const Case cases[] = {
        {"cancel during the link's host look-up", false, link_host,
         "check cancelled - stopped asking DNS for the IP of domain www.example.test - no points"},
        {"close during the link's host look-up", true, link_host,
         "check cancelled - stopped asking DNS for the IP of domain www.example.test - no points"},
        {"cancel during a blacklist look-up", false, relay_name,
         "SMTP BlackList query stopped: 198.51.100.11 on bl.example.test - the check was cancelled"},
        {"close during a blacklist look-up", true, relay_name,
         "SMTP BlackList query stopped: 198.51.100.11 on bl.example.test - the check was cancelled"},
    };
    const std::vector<test::DnsHost> hosts = {
        {link_host, "192.0.2.80"}, {relay_name, "127.0.0.2"}, {"12.100.51.198.bl.example.test", "127.0.0.2"}};
    const std::string listed = linking_message(1, link_host, {"198.51.100.11", "198.51.100.12"});
    const std::string ordinary = linking_message(2, link_host, {});
    test::DnsPeer answering_dns(test::DnsConfig{.zones = {"example.test"}, .hosts = hosts});

    // The verdicts of a check that nobody stops.
    DnsCheck whole(answering_dns.server());
    whole.peer.drop_message("alice", listed);
    whole.peer.drop_message("alice", ordinary);
    whole.cycle.check_mail();
    const Lines whole_scores = whole.logged_starting({"Score: "});
    ASSERT_EQ(whole_scores.size(), 2U);
    ASSERT_EQ(whole.folder.spam_ids().size(), 1U) << "the listed relays make the first message spam";

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The slow name's question goes on to a server that never answers; the DNS answers all else.
        test::BlackHoleDns hole;
        std::vector<test::DnsHost> known;
        for (const test::DnsHost& h : hosts)
            if (h.name != c.slow_name) known.push_back(h);
        test::DnsPeer stalling_dns(test::DnsConfig{
            .zones = {"example.test"},
            .hosts = known,
            .extra_lines = {"server=/" + c.slow_name + "/127.0.0.1#" + std::to_string(hole.port())}});
        DnsCheck check(stalling_dns.server(), 600000, 600000);  // a wait only the stop can end
        check.peer.drop_message("alice", listed);
        check.peer.drop_message("alice", ordinary);
        // Given while the slow name's look-up waits, from within the wait.
        check.resolver.set_slow_lookup_after_ms(50);
        check.resolver.set_slow_lookup_notice([&](const SlowLookup& lookup) {
            if (lookup.name != c.slow_name || lookup.phase != SlowLookup::Phase::waiting) return;
            if (c.close) check.m.schedule.exit_after_check = "Normal Exit";
            check.cycle.cancel_check();
        });
        check.cycle.check_mail();

        const Lines stopped = check.logged_starting({"check cancelled - ", "SMTP BlackList query stopped"});
        ASSERT_FALSE(stopped.empty());
        EXPECT_EQ(stopped.front(), c.stopped_line);
        EXPECT_TRUE(check.folder.logged(
            "Check stopped during a look-up - nothing recorded, the message is looked at again next time"));
        EXPECT_TRUE(check.logged_starting({"Score: ", "Verdict: "}).empty()) << "no verdict was taken";
        EXPECT_TRUE(check.folder.clean_ids().empty());
        EXPECT_TRUE(check.folder.spam_ids().empty());
        EXPECT_EQ(check.peer.mailbox("alice").size(), 2U);

        // The next check, with the DNS answering, examines both messages as the whole check did.
        check.m.schedule.exit_after_check.clear();
        check.resolver.set_slow_lookup_notice({});
        Resolver answering(answering_dns.server(), 300, 1, 600);
        answering.set_event_pump(&check.program.pump);
        check.m.resolver = &answering;
        check.folder.clear_log();
        check.cycle.check_mail();
        check.m.resolver = &check.resolver;
        EXPECT_EQ(check.logged_starting({"Score: "}), whole_scores);
        EXPECT_EQ(check.folder.spam_ids().size(), 1U);
        EXPECT_EQ(check.folder.clean_ids().size(), 1U);
        EXPECT_EQ(check.peer.mailbox("alice").size(), whole.peer.mailbox("alice").size());
    }
}

}  // namespace
}  // namespace qf
