// The whois step: the name asked for, the 18 rules on the answer, and the look-up itself against a
// real whois relay on loopback that answers, answers slowly, keeps silent, closes at once, sends
// too much or never stops; the failure pause is counted on the relay's side.
#include "scoring/whois_lookup.h"

#include <gtest/gtest.h>

#include <QTimer>
#include <algorithm>
#include <string>
#include <vector>

#include "core/program_state.h"
#include "platform/whois_socket.h"
#include "scoring/live_main.h"
#include "scoring/url_check.h"
#include "support/fakes.h"
#include "support/log_capture.h"
#include "support/peers.h"
#include "support/scoped_env.h"

namespace qf {
namespace {

using Lines = std::vector<std::string>;
using test::WhoisBehaviour;

TEST(WhoisNameTest, DropsWwwAndAFirstLabelBeforeALongEnding) {
    const std::pair<const char*, const char*> cases[] = {
        {"www.example.com", "example.com"},
        {"mail.example.com", "example.com"},
        {"a.mail.example.com", "mail.example.com"},  // only one label goes
        {"example.co.uk", "example.co.uk"},          // two characters after the second dot
        {"www.example.co.uk", "example.co.uk"},
        {"shop.example.info", "example.info"},
        {"example.com", "example.com"},
        {"awww.example.com", "aexample.com"},  // every "www." goes, wherever it stands
        {"WWW.example.com", "example.com"},    // exact case: the first label goes instead
        {"localhost", "localhost"},
        {"", ""},
    };
    // The host is streamed into the failure text, so a wrong result names the input that caused
    // it.
    for (const auto& [host, name] : cases) EXPECT_EQ(whois_name(host), name) << host;
}

// Each case is one text given to score_whois_text. It carries the spam_index and purge flag
// expected afterwards and the exact log lines in their order.
struct RulesCase {
    const char* name;
    std::string text;
    int32_t points;
    bool purge;
    Lines lines;
};

// A term at position 0 scores nothing: "china telecom" gives 0 and " china telecom" gives 500. The
// ".ru" rule needs a line end after the term, either CR LF or CR CR LF, so "spam.ru.example"
// misses. Hits add up, for example .CN 4000 plus 'china' 500 gives 4500. Matching ignores case
// here ("CHINA", "Hong Kong"), and the NUL case is built with an explicit length of 13 so the
// embedded NUL bytes stay in the text.
TEST(WhoisRulesTest, TermsCountOnlyPastTheFirstCharacter) {
    const RulesCase cases[] = {
        {"a line ending in .ru",
         "Domain: spam.ru\r\nStatus: ok\r\n",
         4000,
         false,
         {"whois data includes .RU<br> - 4000 points!"}},
        {".ru not at a line end", "Domain: spam.ru.example\r\n", 0, false, {}},
        {"CR CR LF ends a line too",
         "Domain: spam.ru\r\r\n",
         4000,
         false,
         {"whois data includes .RU<br> - 4000 points!"}},
        {"a text beginning with the term", "china telecom\r\nCountry: China\r\n", 0, false, {}},
        {"one character in front",
         " china telecom\r\n",
         500,
         true,
         {"whois data includes 'china' - 500 points!"}},
        {".cn at a line end and china",
         "Domain: spam.cn\r\nCountry: CHINA\r\n",
         4500,
         true,
         {"whois data includes .CN<br> - 4000 points! + purge", "whois data includes 'china' - 500 points!"}},
        {"NUL bytes and no line end",
         std::string("x\0\0 Hong Kong", 13),
         4000,
         true,
         {"whois data includes 'hong kong' - 4000 points! + purge"}},
        {"chosen registrars and parking",
         "Registrar: XINNET.com\r\nNS: ns1.sedoparking.com\r\nwhois.todaynic.com\r\n",
         4000 + 1600 + 375,
         false,
         {"whois data includes xinnet - 4000 points!", "whois data includes sedoparking.com - 1600 points!",
          "whois data includes todaynic.com - 375 points!"}},
        {"status clientHold",
         "Status: clientHold\r\n",
         500,
         true,
         {"whois data includes 'clienthold' - 500 points!"}},
        {"the failure texts hold no term", "timed out", 0, false, {}},
        {"too many failures", "too many failures", 0, false, {}},
    };
    // Each case gets a fresh TestMain and log capture, so score, purge flag and lines cannot carry
    // over from the case before.
    for (const RulesCase& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestMain t;
        test::LogCapture log(t.m);
        score_whois_text(t.m, c.text);
        EXPECT_EQ(t.m.message.spam_index, c.points);
        EXPECT_EQ(t.m.message.purge_flag, c.purge);
        EXPECT_EQ(log.lines(), c.lines);
    }
    // This pins the table at 18 rules, so adding or removing one fails here as well as in the
    // cases above.
    EXPECT_EQ(whois_rules().size(), 18u);
}

// The step runs only while spam_index is below 1450 + 500: 1949 runs and 1950 is refused. With
// use_whois off it is refused even from 0.
TEST(WhoisStepTest, RunsBelowThresholdPlus500WhenSwitchedOn) {
    for (const auto& [start, use_whois, runs] : std::vector<std::tuple<int32_t, bool, bool>>{
             {1450 + 499, true, true}, {1450 + 500, true, false}, {0, false, false}}) {
        SCOPED_TRACE(start);
        test::TestMain t;
        test::LogCapture log(t.m);
        t.m.message.spam_index = start;
        t.m.settings.use_whois = use_whois;
        // An empty WhoisRelay gives get_whois nothing to connect to, so it logs the skip and
        // returns without any network traffic.
        whois_session(t.m).winsock1 = std::make_shared<WhoisSocket>(WhoisRelay{});  // nowhere to ask
        whois_step(t.m, "www.mail.example.com");
        const Lines ran{"gonna do whois on example.com", "entering get_whois",
                        "no whois relay to ask - get_whois skipped"};
        const Lines not_run{"whois is false or over threshhold - not doing...."};
        EXPECT_EQ(log.lines(), runs ? ran : not_run);
        // A skipped look-up is not counted as a failure, so it cannot move the session towards the
        // failure pause.
        EXPECT_EQ(whois_session(t.m).whois_failures, 0);
    }
}

// The relay is parsed as host[:port], with 43 as the default port. A port that is empty, 0, above
// 65535 or not all digits is refused, and so is a host with a blank or a slash. Every refusal
// gives an empty host.
TEST(WhoisRelayTest, RelayIsTheSitesHostOnPort43UnlessOverridden) {
    EXPECT_EQ(parse_whois_relay("127.0.0.1:4343").host, "127.0.0.1");
    EXPECT_EQ(parse_whois_relay("127.0.0.1:4343").port, 4343);
    EXPECT_EQ(parse_whois_relay("whois.example.test").port, 43);
    for (const char* bad : {"", "host:", "host:0", "host:70000", "host:4x", "bad host:43", "a/b:43"})
        EXPECT_EQ(parse_whois_relay(bad).host, "") << bad;

    // The override variable is unset for this scope, so the web base alone decides the relay in
    // the two blocks below.
    const test::ScopedEnv no_override("QUILLFEN_WHOIS_SERVER", std::nullopt);
    {
        const test::ScopedEnv site("QUILLFEN_WEB_BASE", "https://www.maker.example/quillfen/");
        // The host part of the web base URL becomes the relay host. The path and the scheme are
        // dropped.
        EXPECT_EQ(whois_relay_address().host, "www.maker.example");
        EXPECT_EQ(whois_relay_address().port, 43);
    }
    {
        // The reserved offline default: no relay, nothing is ever sent.
        const test::ScopedEnv site("QUILLFEN_WEB_BASE", "https://quillfen.invalid");
        // A base under the reserved .invalid name yields an empty host, which makes every look-up
        // skip, as in the step test above.
        EXPECT_EQ(whois_relay_address().host, "");
    }
    // The override variable takes the same host:port form that parse_whois_relay reads.
    const test::ScopedEnv relay("QUILLFEN_WHOIS_SERVER", "127.0.0.1:4343");
    EXPECT_EQ(whois_relay_address().host, "127.0.0.1");
    EXPECT_EQ(whois_relay_address().port, 4343);
}

// A look-up against a whois peer on loopback, with the program's own socket and waits.
struct WhoisWire {
    // This delegates to the relay constructor with the loopback address and the peer's port.
    explicit WhoisWire(const test::WhoisPeer& peer, int round_ms = kWhoisRoundMs)
        : WhoisWire(WhoisRelay{"127.0.0.1", peer.port()}, round_ms) {}
    // It installs a fresh socket and the round length in the session that get_whois reads, so
    // nothing from another test is reused.
    WhoisWire(WhoisRelay relay, int round_ms) {
        WhoisSession& s = whois_session(m);
        s.winsock1 = std::make_shared<WhoisSocket>(std::move(relay));
        s.round_ms = round_ms;
    }
    // The log and the pump's turn count are cleared first, so each call's checks see only its own
    // lines and rounds.
    std::string lookup(const std::string& name, const StopWaiting& stop = {}) {
        live.log.clear();
        live.pump.turns = 0;
        return get_whois(m, name, stop);
    }
    // whois_failures counts failed look-ups in a row. The pause test below shows a success
    // resetting it to 0.
    int16_t failures() { return whois_session(m).whois_failures; }
    test::LiveMain live;
    Main& m = live.m;
};

// These are the exact two log lines of a look-up that finished, whether or not the answer held
// anything.
const Lines kSuccess{"entering get_whois", "get_whois success!"};

// Every LF in an answer gains a CR in front, so LF becomes CR LF and CR LF becomes CR CR LF. Each
// request reaches the relay as "domain <name>".
TEST(WhoisWireTest, AnswersComeWithCrLfLineEnds) {
    test::WhoisPeer peer({.records = {{"lf.example", "Domain: lf.example\nCountry: RU\nNS: ns.spam.ru\n"},
                                      {"crlf.example", "Domain: crlf.example\r\nNS: ns.spam.ru\r\n"}}});
    WhoisWire w(peer);
    EXPECT_EQ(w.lookup("lf.example"), "Domain: lf.example\r\nCountry: RU\r\nNS: ns.spam.ru\r\n");
    EXPECT_EQ(w.live.log.lines(), kSuccess);
    EXPECT_EQ(w.lookup("crlf.example"), "Domain: crlf.example\r\r\nNS: ns.spam.ru\r\r\n");
    EXPECT_EQ(peer.requests(), (Lines{"domain lf.example", "domain crlf.example"}));
    EXPECT_EQ(w.failures(), 0);

    // Through the step: the line-end rule fires on either form.
    w.m.settings.use_whois = true;
    w.live.log.clear();
    whois_step(w.m, "www.crlf.example");
    EXPECT_EQ(w.live.log.lines(),
              (Lines{"gonna do whois on crlf.example", "entering get_whois", "get_whois success!",
                     "whois data includes .RU<br> - 4000 points!"}));
    EXPECT_EQ(w.m.message.spam_index, 4000);
}

// A relay given by name is looked up in the background, within the wait.
TEST(WhoisWireTest, ARelayNameIsLookedUp) {
    test::WhoisPeer peer({.records = {{"named.example", "Domain: named.example\n"}}});
    // The relay is given as "localhost" rather than an address, so the look-up must first resolve
    // the name within its rounds.
    WhoisWire w(WhoisRelay{"localhost", peer.port()}, kWhoisRoundMs);
    EXPECT_EQ(w.lookup("named.example"), "Domain: named.example\r\n");
    EXPECT_EQ(w.live.log.lines(), kSuccess);
}

TEST(WhoisWireTest, ASlowAnswerIsWaitedFor) {
    // The peer sends 8 bytes every 10 ms. The whole answer must still arrive within kWhoisRounds
    // turns of the pump.
    test::WhoisPeer peer({.behaviour = WhoisBehaviour::AnswerSlowly,
                          .records = {{"slow.example", "Domain: slow.example\nRegistrar: Namesbeyond Ltd\n"}},
                          .chunk_size = 8,
                          .chunk_delay_ms = 10});
    WhoisWire w(peer);
    EXPECT_EQ(w.lookup("slow.example"), "Domain: slow.example\r\nRegistrar: Namesbeyond Ltd\r\n");
    EXPECT_EQ(w.live.log.lines(), kSuccess);
    EXPECT_LE(w.live.pump.turns, kWhoisRounds);
}

// A relay that closes at once has answered, with nothing: quick, and no failure.
TEST(WhoisWireTest, ARelayThatClosesAtOnceGivesAnEmptyAnswer) {
    // A relay that closes without sending anything has answered: the result is an empty string,
    // the success lines are logged and no failure is counted.
    test::WhoisPeer peer({.behaviour = WhoisBehaviour::CloseAtOnce});
    WhoisWire w(peer);
    EXPECT_EQ(w.lookup("gone.example"), "");
    EXPECT_EQ(w.live.log.lines(), kSuccess);
    EXPECT_EQ(w.failures(), 0);
}

TEST(WhoisWireTest, NulBytesAndNoLineEndsAreKept) {
    // The explicit length 29 keeps the NUL byte. The answer comes back byte for byte, because it
    // has no LF to convert, and scoring it still finds 'hong kong' and sets the purge flag.
    const std::string record("Registrant\0Country: Hong Kong", 29);
    test::WhoisPeer peer({.records = {{"nul.example", record}}});
    WhoisWire w(peer);
    EXPECT_EQ(w.lookup("nul.example"), record);
    score_whois_text(w.m, record);
    EXPECT_TRUE(w.m.message.purge_flag);
}

// An answer that never ends (the relay keeps the connection open) is dropped after 25 rounds.
TEST(WhoisWireTest, AHungOrSilentRelayTimesOutAfter25Rounds) {
    // An open connection that never ends and a silent one take the same path. All kWhoisRounds
    // turns are used, kWhoisTimedOut is returned, three lines are logged and one failure is
    // counted.
    for (const WhoisBehaviour behaviour : {WhoisBehaviour::KeepOpen, WhoisBehaviour::Silent}) {
        test::WhoisPeer peer(
            {.behaviour = behaviour, .records = {{"hung.example", "Domain: hung.example\n"}}});
        // A 10 ms round keeps the 25 rounds short.
        WhoisWire w(peer, 10);
        EXPECT_EQ(w.lookup("hung.example"), kWhoisTimedOut);
        EXPECT_EQ(w.live.pump.turns, kWhoisRounds);
        const Lines lines = w.live.log.lines();
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[0], "entering get_whois");
        EXPECT_TRUE(lines[1].starts_with("whois relay gave no complete answer in 25 rounds (")) << lines[1];
        EXPECT_EQ(lines[2], "get_whois failed");
        EXPECT_EQ(w.failures(), 1);
        // The socket is closed after the timeout, so the next look-up starts a new connection.
        EXPECT_EQ(whois_session(w.m).winsock1->state(), WhoisSocket::kClosed);
    }
}

TEST(WhoisWireTest, ARefusedConnectionFailsWithoutWaitingOut) {
    // The port is taken from a peer that is destroyed at the end of the block, so nothing listens
    // there and the connection is refused.
    uint16_t port = 0;
    {
        test::WhoisPeer gone;
        port = gone.port();
    }
    WhoisWire w(WhoisRelay{"127.0.0.1", port}, kWhoisRoundMs);
    EXPECT_EQ(w.lookup("any.example"), kWhoisTimedOut);
    EXPECT_EQ(w.live.log.lines(),
              (Lines{"entering get_whois", "whois relay connection failed: Connection refused",
                     "get_whois failed"}));
    // The refusal ends the wait before the rounds run out, yet it still counts as one failure.
    EXPECT_LT(w.live.pump.turns, kWhoisRounds);
    EXPECT_EQ(w.failures(), 1);
}

// About 1 MiB of filler comes first and "Country: China" is placed past it. The term therefore
// lies beyond the read cap and never reaches the result.
TEST(WhoisWireTest, AnAnswerIsKeptUpToItsCap) {
    std::string big;
    while (big.size() < 1024 * 1024) big += "filler line of a very long whois record, nothing to see\n";
    test::WhoisPeer peer({.records = {{"big.example", big + "Country: China\n"}}});
    WhoisWire w(peer);
    const std::string answer = w.lookup("big.example");
    const Lines lines = w.live.log.lines();
    EXPECT_EQ(lines, (Lines{"entering get_whois", "whois answer over 262144 bytes - the rest is not read",
                            "get_whois success!"}));
    // The cap applies to bytes read. Each LF then gains a CR, so the result grows past
    // kWhoisMaxAnswer but stays at most twice the cap.
    EXPECT_GT(answer.size(), kWhoisMaxAnswer);  // LF became CR LF after the cut
    EXPECT_LT(answer.size(), 2 * kWhoisMaxAnswer + 1);
    EXPECT_EQ(answer.find("China"), std::string::npos);
}

// An endless sender first hits the read cap, then still never finishes, so the look-up uses all
// its rounds. The stored response never exceeds the cap.
TEST(WhoisWireTest, ARelayThatSendsForeverCostsBoundedTimeAndMemory) {
    test::WhoisPeer peer({.behaviour = WhoisBehaviour::SendForever});
    WhoisWire w(peer, 20);
    EXPECT_EQ(w.lookup("endless.example"), kWhoisTimedOut);
    EXPECT_EQ(w.live.pump.turns, kWhoisRounds);
    EXPECT_LE(whois_session(w.m).whois_response.size(), kWhoisMaxAnswer);
    const Lines lines = w.live.log.lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1], "whois answer over 262144 bytes - the rest is not read");
    EXPECT_TRUE(lines[2].starts_with("whois relay gave no complete answer in 25 rounds (")) << lines[2];
    EXPECT_EQ(lines[3], "get_whois failed");
}

// Eight failures in a row pause the look-up: the next 19 make no connection, the 20th tries again.
TEST(WhoisWireTest, EightFailuresPauseTheNextNineteenLookups) {
    test::WhoisPeer silent({.behaviour = WhoisBehaviour::Silent});
    test::WhoisPeer answering({.records = {{"ok.example", "Domain: ok.example\n"}}});
    WhoisWire w(silent, 10);
    for (int i = 1; i <= 8; ++i) {
        EXPECT_EQ(w.lookup("ok.example"), kWhoisTimedOut);
        EXPECT_EQ(w.failures(), i);
    }
    // The peer counts connections on its own side, so the test waits for the eighth to be seen
    // before comparing counts.
    ASSERT_TRUE(silent.wait_for_connections(8));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        for (int i = 0; i < 19; ++i) {
            EXPECT_EQ(w.lookup("ok.example"), kWhoisTooManyFailures);
            EXPECT_EQ(w.live.log.lines(), (Lines{"entering get_whois", "skipped get_whois"}));
        }
        EXPECT_EQ(w.failures(), 27);
        // No skipped call connects: the count is 8 after the first pause and 9 after the second,
        // the extra one being the 20th call's attempt.
        EXPECT_EQ(silent.connections(), 8 + round);
        if (round == 0) {
            // The 20th connects again; failing, it pauses the look-up once more.
            EXPECT_EQ(w.lookup("ok.example"), kWhoisTimedOut);
            ASSERT_TRUE(silent.wait_for_connections(9));
            EXPECT_EQ(w.failures(), 8);
        }
    }
    // The socket is swapped to the answering peer. The 20th call after the second pause connects
    // there, succeeds and resets the count to 0.
    whois_session(w.m).winsock1 = std::make_shared<WhoisSocket>(WhoisRelay{"127.0.0.1", answering.port()});
    EXPECT_EQ(w.lookup("ok.example"), "Domain: ok.example\r\n");
    EXPECT_EQ(w.failures(), 0);
    EXPECT_EQ(silent.connections(), 9);
    EXPECT_EQ(answering.connections(), 1);
}

// Only a host name is ever sent to the relay; what is not one is not asked and not counted.
TEST(WhoisWireTest, NothingButAHostNameIsSent) {
    // The refused names are non-ASCII bytes, a percent escape, a blank, a CR LF followed by a
    // second line, an empty name and a 300-character label. Each returns "" with two log lines,
    // opens no connection and adds no failure.
    test::WhoisPeer peer;
    WhoisWire w(peer);
    for (const std::string& name :
         {std::string("b\xC3\xBC"
                      "cher.example"),
          std::string("%77ww.example"), std::string("a b.example"), std::string("x.example\r\nquit"),
          std::string(), std::string(300, 'a') + ".example"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(w.lookup(name), "");
        const Lines lines = w.live.log.lines();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_TRUE(lines[1].starts_with("not a host name - nothing asked of the whois relay: "));
    }
    EXPECT_EQ(w.failures(), 0);
    EXPECT_EQ(peer.connections(), 0);
}

// The window stays served during the wait, and a cancel given then ends the wait at its next turn.
TEST(WhoisWireTest, ACancelDuringTheWaitEndsIt) {
    test::WhoisPeer peer({.behaviour = WhoisBehaviour::Silent});
    WhoisWire w(peer);
    bool cancelled = false;
    // The timer fires 250 ms into the silent relay's wait. The stop callback is asked at each
    // turn, so the wait ends before kWhoisRounds turns.
    QTimer::singleShot(250, [&cancelled] { cancelled = true; });
    // A cancelled wait returns "" rather than kWhoisTimedOut and counts no failure, but it sets
    // lookup_stopped on the message.
    EXPECT_EQ(w.lookup("slow.example", [&cancelled] { return cancelled; }), "");
    EXPECT_TRUE(cancelled);
    EXPECT_LT(w.live.pump.turns, kWhoisRounds);
    EXPECT_EQ(w.live.log.lines(),
              (Lines{"entering get_whois", "check cancelled - stopped waiting for the whois relay"}));
    EXPECT_EQ(w.failures(), 0);
    // The message's score lacks the record's points: the check is told not to judge it.
    EXPECT_TRUE(w.m.message.lookup_stopped);

    // Cancelled before the look-up: nothing is sent, and the message is not judged either.
    w.m.message.lookup_stopped = false;
    // The stop is already true on entry, so no connection is made: the count stays at the one left
    // by the first part.
    EXPECT_EQ(w.lookup("slow.example", [] { return true; }), "");
    EXPECT_EQ(w.live.log.lines(), (Lines{"entering get_whois", "check cancelled - get_whois skipped"}));
    EXPECT_EQ(peer.connections(), 1);
    EXPECT_TRUE(w.m.message.lookup_stopped);

    // A program that is closing stops waiting the same way.
    w.m.schedule.exit_after_check = "close";
    // exit_after_check set to "close" ends the wait with no stop callback given, and again nothing
    // connects.
    EXPECT_EQ(w.lookup("slow.example"), "");
    EXPECT_EQ(peer.connections(), 1);
}

// A cancel given while the URL check looks its host up (the window's events are delivered then)
// is honoured at the whois wait that follows: it does not start.
TEST(WhoisWireTest, ACancelDuringTheHostLookUpSkipsTheWhoisWait) {
    // The URL is an address literal, so the host needs no DNS question. The URL check still
    // delivers events, and that is when the 0 ms timer fires.
    test::WhoisPeer peer({.behaviour = WhoisBehaviour::Silent});
    WhoisWire w(peer);
    w.m.settings.lookup_urls = true;
    w.m.settings.use_whois = true;
    w.m.us_or_aus = 1;
    w.m.message.raw_text = "http://192.0.2.7/page";
    bool cancelled = false;
    QTimer::singleShot(0, [&cancelled] { cancelled = true; });
    w.live.log.clear();
    check_urls(w.m, [&cancelled] { return cancelled; });
    const Lines lines = w.live.log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "check cancelled - get_whois skipped"), lines.end());
    // No whois round ran: the cancel seen during the host step stops the whois wait before it
    // starts, so no turn is taken and the peer sees no connection.
    EXPECT_EQ(w.live.pump.turns, 0);
    EXPECT_EQ(peer.connections(), 0);
}

}  // namespace
}  // namespace qf
