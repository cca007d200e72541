// The request layer: wrappers, the wait protocol and its turn limits, the event handlers, the
// log-on with its connection-error box, and the probe. Driven through a socket-free client so
// that every turn is counted.
#include "mailcheck/pop3_requests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/program_state.h"
#include "platform/message_parser.h"
#include "support/fake_pop3_client.h"
#include "support/fakes.h"
#include "support/pop3_harness.h"
#include "support/temp_dir.h"

namespace qf {
namespace {

using test::FakePop3Client;
using Call = FakePop3Client::Call;
using Lines = std::vector<std::string>;

// Records each connection-error text and every request to show the box or the main window, in call
// order, so a test can check that the box comes first and the main window follows.
struct ScriptedPrompt final : ConnectionErrorPrompt {
    std::vector<std::string> boxes;
    Lines order;
    void show_connection_error(const std::string& text) override {
        boxes.push_back(text);
        order.push_back("box");
    }
    void show_main_window() override { order.push_back("main window"); }
};

// Keeps the caption in a plain string that starts at "Detecting Account", so the caption changes
// made by the probe can be read back.
struct ScriptedCaption final : DetectingCaption {
    std::string text = "Detecting Account";
    std::string caption() const override { return text; }
    void set_caption(const std::string& t) override { text = t; }
};

// The fixture turns on debug logging into a temporary file and attaches the socket-free client.
// Each pump delivery hands the client's due answers to their handlers, so one turn of any wait is
// one pump count. The tests below also expect 10 ms of sleep per turn.
struct RequestLayer : ::testing::Test {
    test::TestMain t;
    Main& m = t.m;
    test::TempDir dir;
    std::shared_ptr<FakePop3Client> fake = std::make_shared<FakePop3Client>();

    RequestLayer() {
        // Logging is on because most tests compare the exact log lines.
        m.settings.debug_log = 1;
        m.info.debug_log_path = dir.file("log.txt");
        attach_popmain(m, fake);
        // Without this hook, scripted answers would never reach the event handlers. Each wait turn
        // delivers whatever answers have come due by then.
        t.pump.on_deliver = [this] { fake->deliver_pending(); };
    }
    // Reads the log back as lines. clear_log empties the file between cases so that each
    // comparison sees only the lines of one call.
    Lines log() const { return test::split_log(test::read_file(dir.file("log.txt"))); }
    void clear_log() const { test::write_file(dir.file("log.txt"), ""); }
    // Answers every request of `what` after `turns` deliveries.
    void answer(const std::string& what, int turns, std::function<void(Pop3Events&, const Call&)> fn) {
        // Replaces any earlier script, so requests of any other kind go unanswered. The call is
        // captured by value so the answer later sees that request's message number.
        fake->on_request = [=](FakePop3Client& f, const Call& c) {
            if (c.what == what) f.answer(c, turns, [fn, c](Pop3Events& e) { fn(e, c); });
        };
    }
};

// Describes one wrapper for the table-driven tests. It holds the request name the client records,
// how to issue it, its turn limit, the server's answer, checks for after an answer and for the
// untouched state, and the expected log for each outcome.
struct Wrapper {
    const char* what;
    std::function<void(Main&)> call;
    int32_t limit;
    std::function<void(Pop3Events&, const Call&)> answer;
    std::function<void(Main&)> check_answered;
    std::function<void(Main&)> check_initial;
    Lines answered_log;
    Lines timed_out_log;
};

// The smallest message with a header, a blank line and a body.
const std::string kRaw = "Subject: s\r\n\r\nbody\r\n";

// Holds the five single-request wrappers shared by the answered, silent and closing tests.
std::vector<Wrapper> wrappers() {
    return {
        {"gettotalofmails",
         [](Main& m) { get_message_count(m); },
         kCountTurns,
         [](Pop3Events& e, const Call&) { e.ongettotalofmails(40000); },
         [](Main& m) {
             EXPECT_EQ(m.pop3.msgcount_status, "success");
             // 40000 is above 32767, so a count held in a signed 16-bit value would show up here.
             EXPECT_EQ(m.message.message_count, 40000);  // past 16 bits: no wrap
         },
         [](Main& m) {
             EXPECT_EQ(m.pop3.msgcount_status, "waiting");
             EXPECT_EQ(m.message.message_count, 0);
         },
         {"popmain_ongettotalofmails event"},
         {"Failure: getting message count timed out"}},
        {"getmsgid",
         [](Main& m) { get_message_id(m, 3); },
         kMsgIdTurns,
         [](Pop3Events& e, const Call& c) { e.OnGetMsgID("AB12", c.n); },
         [](Main& m) {
             EXPECT_EQ(m.pop3.msgid_status, "success");
             EXPECT_EQ(m.message.message_id, "AB12");
         },
         [](Main& m) { EXPECT_EQ(m.message.message_id, ""); },
         {"about to issue popmain.getmsgid", "popmain.getmsgid issued", "popmain_ongetmsgid event",
          "leaving get_message_id"},
         {"about to issue popmain.getmsgid", "popmain.getmsgid issued",
          "Failure: getting message id timed out", "leaving get_message_id"}},
        {"getmsgsize",
         [](Main& m) { get_message_size(m, 3); },
         kMsgSizeTurns,
         [](Pop3Events& e, const Call& c) { e.OnGetMsgSize(1234, c.n); },
         [](Main& m) {
             EXPECT_EQ(m.pop3.msgsize_status, "success");
             EXPECT_EQ(m.message.message_size, 1234);
         },
         [](Main& m) { EXPECT_EQ(m.message.message_size, 0); },
         {"popmain_ongetmsgsize event"},
         {"Failure: getting message size timed out"}},
        {"retrieve",
         [](Main& m) { raw_content(m, 3); },
         kRetrieveTurns,
         [](Pop3Events& e, const Call& c) { e.OnRetrieved(kRaw, c.n); },
         [](Main& m) {
             EXPECT_EQ(m.pop3.retrieve_status, "success");
             // The retrieved text ends up in popmsg's RawContent, which is why a parser has to
             // exist before this wrapper runs.
             EXPECT_EQ(m.components.popmsg->RawContent(), kRaw);
         },
         [](Main& m) { EXPECT_EQ(m.components.popmsg->RawContent(), ""); },
         {"entered raw_content sub", "issuing popmain.retrieve", "waiting for popmain.retrieve",
          "popmain_OnRetrieved event", "about to do POPMSG.RawContent = sData",
          "sdata assigned to popmsg.rawcontent", "done waiting for popmain.retrieve"},
         {"entered raw_content sub", "issuing popmain.retrieve", "waiting for popmain.retrieve",
          "done waiting for popmain.retrieve", "Failure: getting message content timed out"}},
        {"getmsgheader",
         [](Main& m) { get_message_header(m, 3); },
         kHeaderTurns,
         [](Pop3Events& e, const Call& c) { e.ongetmsgheader("Subject: s\r\n\r\n", c.n); },
         [](Main& m) {
             EXPECT_EQ(m.pop3.header_status, "success");
             EXPECT_EQ(m.components.popmsg->RawContent(), "Subject: s\r\n\r\n");
         },
         [](Main& m) { EXPECT_EQ(m.components.popmsg->RawContent(), ""); },
         {"popmain_ongetmsgheader event"},
         {"Failure: getting message header timed out"}},
    };
}

// Each server answer comes after 3 deliveries. The wait ends on that third turn, after 3 × 10 ms =
// 30 ms of sleep, and nothing is abandoned because every request was answered.
TEST_F(RequestLayer, EachWrapperWaitsForItsAnswer) {
    // The retrieve and header wrappers write into popmsg, so it must exist before they run.
    m.components.popmsg = std::make_shared<MessageParser>();
    for (const Wrapper& w : wrappers()) {
        SCOPED_TRACE(w.what);
        clear_log();
        // The counters are reset for each wrapper so that the counts belong to one call only.
        t.pump.count = 0;
        t.clock.slept_ms = 0;
        answer(w.what, 3, w.answer);
        w.call(m);
        EXPECT_EQ(fake->calls.back().what, w.what);
        EXPECT_EQ(t.pump.count, 3);  // ends at the turn after the answer came
        EXPECT_EQ(t.clock.slept_ms, 30);
        EXPECT_EQ(log(), w.answered_log);
        w.check_answered(m);
        EXPECT_TRUE(fake->abandoned.empty());
    }
}

// When the server never answers, a wait with limit N runs N + 1 turns and sleeps (N + 1) × 10 ms.
// The result fields stay at their initial values, and the request's id is recorded as abandoned.
TEST_F(RequestLayer, ASilentServerCostsTheTurnLimitAndIsGivenUp) {
    for (const Wrapper& w : wrappers()) {
        SCOPED_TRACE(w.what);
        // A fresh parser and message for each wrapper mean check_initial cannot see values left
        // behind by the wrapper before it.
        m.components.popmsg = std::make_shared<MessageParser>();
        m.message = CurrentMessage{};
        clear_log();
        t.pump.count = 0;
        t.clock.slept_ms = 0;
        // A null script means no request is ever answered.
        fake->on_request = nullptr;
        w.call(m);
        EXPECT_EQ(t.pump.count, w.limit + 1);
        EXPECT_EQ(t.clock.slept_ms, (w.limit + 1) * 10);
        EXPECT_EQ(log(), w.timed_out_log);
        w.check_initial(m);
        EXPECT_EQ(fake->abandoned.count(fake->calls.back().id), 1U) << "the late answer could still land";
    }
}

// Once the program is closing, every wait of a silent server ends after its grace: a request's
// after kClosingGraceTurns, the session's end (QUIT) after kClosingQuitTurns.
TEST_F(RequestLayer, OnceTheProgramClosesEveryWaitEndsAfterItsGrace) {
    // A non-empty exit_after_check marks the program as closing. From then on, every wait is cut
    // down to the closing grace.
    m.schedule.exit_after_check = "Normal Exit";
    fake->on_request = nullptr;
    for (const Wrapper& w : wrappers()) {
        SCOPED_TRACE(w.what);
        m.components.popmsg = std::make_shared<MessageParser>();
        clear_log();
        t.pump.count = 0;
        w.call(m);
        // The wait lasts kClosingGraceTurns + 1 turns whatever the wrapper's own limit is.
        EXPECT_EQ(t.pump.count, kClosingGraceTurns + 1);
        const Lines lines = log();
        EXPECT_NE(
            std::find(lines.begin(), lines.end(), "Stopped waiting for the server - Quillfen is closing"),
            lines.end());
        EXPECT_EQ(fake->abandoned.count(fake->calls.back().id), 1U);
    }
    clear_log();
    t.pump.count = 0;
    // An unanswered QUIT makes close_pop_connection return false. Its wait is cut to
    // kClosingQuitTurns + 1 turns.
    EXPECT_FALSE(close_pop_connection(m));
    EXPECT_EQ(t.pump.count, kClosingQuitTurns + 1);
    EXPECT_EQ(log(),
              (Lines{"about to issue popmain.close", "popmain.close issued", "Done waiting for popmain.close",
                     "Stopped waiting for the server - Quillfen is closing"}));
    EXPECT_EQ(fake->abandoned.count(fake->calls.back().id), 1U);
}

// The answer comes due on turn kCountTurns + 1, the last turn of the wait. It is still applied,
// the time-out line is logged after the event line, and nothing is abandoned.
TEST_F(RequestLayer, AnAnswerInTheLastTurnCountsAndTheTimeOutIsStillLogged) {
    answer("gettotalofmails", kCountTurns + 1, [](Pop3Events& e, const Call&) { e.ongettotalofmails(5); });
    get_message_count(m);
    EXPECT_EQ(t.pump.count, kCountTurns + 1);
    EXPECT_EQ(m.message.message_count, 5);
    EXPECT_EQ(m.pop3.msgcount_status, "success");
    EXPECT_EQ(log(), (Lines{"popmain_ongettotalofmails event", "Failure: getting message count timed out"}));
    EXPECT_TRUE(fake->abandoned.empty());
}

// Message 1's size arrives after its wait has given up. The client drops it, counted in `dropped`,
// instead of letting it overwrite message 2's size.
TEST_F(RequestLayer, ALateSizeNeverBecomesTheNextMessagesSize) {
    fake->on_request = [](FakePop3Client& f, const Call& c) {
        const int turns = c.n == 1 ? 1500 : 5;  // message 1's answer comes after its wait gave up
        // Each size is the message number times 1000, so a stray value is easy to spot: 1000 for
        // message 1 against 2000 for message 2.
        const int32_t size = c.n * 1000;
        f.answer(c, turns, [size, c](Pop3Events& e) { e.OnGetMsgSize(size, c.n); });
    };
    get_message_size(m, 1);
    EXPECT_EQ(m.message.message_size, 0);
    get_message_size(m, 2);
    // Message 2's wait runs past turn 1500 of the whole test only if its answer were slow; make
    // sure the late one has had its chance to arrive.
    for (int i = 0; i < 400; ++i) t.pump.deliver_pending();
    EXPECT_EQ(m.message.message_size, 2000);
    EXPECT_EQ(fake->dropped, 1);
}

// Each error code named in the table fails only its own status. Codes 2, 5, 7, 8, 11 and -1 change
// no status. Every code still stores the error text.
TEST_F(RequestLayer, ErrorCodesFailOnlyTheRequestTheyName) {
    struct Case {
        int32_t code;
        // Pointers to members let one loop compare every status field with the field the code
        // names.
        std::string Pop3Statuses::*status;
    };
    const std::vector<Case> named = {{0, &Pop3Statuses::connect_status},  {1, &Pop3Statuses::delete_status},
                                     {3, &Pop3Statuses::msgid_status},    {4, &Pop3Statuses::msgsize_status},
                                     {6, &Pop3Statuses::msgcount_status}, {9, &Pop3Statuses::retrieve_status},
                                     {10, &Pop3Statuses::header_status}};
    const std::vector<std::string Pop3Statuses::*> all = {
        &Pop3Statuses::connect_status,  &Pop3Statuses::delete_status,  &Pop3Statuses::close_status,
        &Pop3Statuses::msgid_status,    &Pop3Statuses::msgsize_status, &Pop3Statuses::msgcount_status,
        &Pop3Statuses::retrieve_status, &Pop3Statuses::header_status};
    auto events = make_popmain_events(m);
    const auto reset = [&] {
        // Setting every status to "waiting" before each code makes any field the handler changed
        // stand out.
        for (auto s : all) m.pop3.*s = "waiting";
    };
    for (const Case& c : named) {
        SCOPED_TRACE(c.code);
        reset();
        events->onerror(c.code, "boom " + std::to_string(c.code));
        for (auto s : all) EXPECT_EQ(m.pop3.*s, s == c.status ? "failed" : "waiting");
        EXPECT_EQ(m.pop3.pop_error_text, "boom " + std::to_string(c.code));
    }
    for (int32_t code : {2, 5, 7, 8, 11, -1}) {
        SCOPED_TRACE(code);
        reset();
        events->onerror(code, "other");
        for (auto s : all) EXPECT_EQ(m.pop3.*s, "waiting");
        EXPECT_EQ(m.pop3.pop_error_text, "other");
    }
    const Lines lines = log();
    // Only the lines of the first error are checked: the handler's trigger line, then "Failure: "
    // followed by the server's text.
    ASSERT_GE(lines.size(), 2U);
    EXPECT_EQ(lines[0], "popmain_onerror triggered");
    EXPECT_EQ(lines[1], "Failure: boom 0");
}

// Each of these handlers sets its one status and logs its own event name.
TEST_F(RequestLayer, OtherHandlersSetTheirStatus) {
    auto events = make_popmain_events(m);
    events->onconnected();
    events->Ondeleted(4);
    events->onclosed();
    EXPECT_EQ(m.pop3.connect_status, "connected");
    EXPECT_EQ(m.pop3.delete_status, "success");
    EXPECT_EQ(m.pop3.close_status, "success");
    EXPECT_EQ(log(),
              (Lines{"popmain_onconnected event", "popmain_Ondeleted event", "popmain_onclosed event"}));
}

// ---- log-on ------------------------------------------------------------------------------

struct LogOn : RequestLayer {
    // The log-on tests start from a fixed account. Individual cases override the port, ssl and
    // secure strings.
    ScriptedPrompt prompt;
    LogOn() {
        m.account.pop_server = "pop.example.test";
        m.account.pop_account = "alice";
        m.account.pop_password = "s3cret-pw";
        m.account.pop_port = "110";
        m.account.pop_secure = "no";
        m.account.pop_ssl = "no";
        m.account.mail_profile = "Work";
    }
};

// The port string is trimmed (" 110 " becomes 110), text that is not a number becomes 0, and 99999
// is passed on unchanged. TLS is used only when ssl is exactly "yes", and secure_connect only when
// secure is also "yes". "Yes" and "YES" count as no.
TEST_F(LogOn, PassesTheAccountsSettingsToTheClient) {
    struct Case {
        std::string port, ssl, secure;
        int32_t want_port;
        bool want_tls;
        std::string want_call;
    };
    const std::vector<Case> cases = {
        {"110", "no", "no", 110, false, "connect"},           {"995", "yes", "no", 995, true, "connect"},
        {" 110 ", "yes", "yes", 110, true, "secure_connect"}, {"abc", "no", "no", 0, false, "connect"},
        {"995", "Yes", "YES", 995, false, "connect"},         {"99999", "no", "no", 99999, false, "connect"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port + "/" + c.ssl + "/" + c.secure);
        *fake = FakePop3Client{};
        attach_popmain(m, fake);
        m.account.pop_port = c.port;
        m.account.pop_ssl = c.ssl;
        m.account.pop_secure = c.secure;
        answer(c.want_call, 1, [](Pop3Events& e, const Call&) { e.onconnected(); });
        open_pop_connection(m, prompt);
        EXPECT_EQ(fake->port, c.want_port);
        EXPECT_EQ(fake->tls, c.want_tls);
        if (c.want_tls) {
            EXPECT_EQ(fake->ssl_mode, 0);
        }
        ASSERT_EQ(fake->calls.size(), 1U);
        EXPECT_EQ(fake->calls[0].what, c.want_call);
        EXPECT_EQ(fake->calls[0].server, "pop.example.test");
        EXPECT_EQ(fake->calls[0].user, "alice");
        EXPECT_EQ(fake->calls[0].password, "s3cret-pw");
        // In every case the client is given a 45-second timeout.
        EXPECT_EQ(fake->timeout, 45);
        EXPECT_EQ(m.pop3.connect_status, "connected");
    }
    EXPECT_TRUE(prompt.boxes.empty());
}

// With ssl set to "yes", each log-on step is logged in order, and the password text appears
// nowhere in the log file.
TEST_F(LogOn, LogsEachStepAndNeverThePassword) {
    m.account.pop_ssl = "yes";
    answer("connect", 2, [](Pop3Events& e, const Call&) { e.onconnected(); });
    open_pop_connection(m, prompt);
    EXPECT_EQ(log(),
              (Lines{"assigning server port", "doing SSL init", "attempting normal POP connection",
                     "setting popmain timeout", "waiting for connection", "popmain_onconnected event"}));
    EXPECT_EQ(test::read_file(dir.file("log.txt")).find("s3cret-pw"), std::string::npos);
}

// The box appears on a manual check, or when no box has been shown yet in this run. Its text is
// the head, then "Error: " and the server's text (or "Timed Out" when the server is silent), then
// the tail. After every case, connect_error_shown is true.
TEST_F(LogOn, TheConnectionErrorBoxShowsOnManualChecksAndOnTheRunsFirstLogOn) {
    const std::string head =
        "Could not connect to the POP3 (Incoming Mail) Server pop.example.test for your Work account.\r\r";
    const std::string tail =
        "\r\rThis error may indicate a problem with your POP3 settings, or may be due to a temporary server "
        "outage.";
    struct Case {
        const char* name;
        bool manual;
        bool shown_before;
        int outcome;      // 0 connected, 1 refused with text, 2 refused with no text, 3 silence
        std::string box;  // "" for none
    };
    const std::vector<Case> cases = {
        {"first automatic, refused", false, false, 1,
         head + "Error: Login failed: [AUTH] Authentication failed." + tail},
        {"later automatic, refused", false, true, 1, ""},
        {"later manual, refused", true, true, 1,
         head + "Error: Login failed: [AUTH] Authentication failed." + tail},
        {"first automatic, silent", false, false, 3, head + "Error: Timed Out" + tail},
        {"manual, empty error text", true, true, 2, head + "Error: " + tail},
        {"manual, connected", true, false, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prompt = ScriptedPrompt{};
        m.schedule.manual_check = c.manual;
        m.pop3.connect_error_shown = c.shown_before;
        // A left-over error text must not reach the box. An empty server text gives "Error: "
        // followed by nothing, and silence gives "Timed Out".
        m.pop3.pop_error_text = "stale";
        // Outcome 3 answers nothing, so the log-on runs into its turn limit.
        fake->on_request = [&c](FakePop3Client& f, const Call& call) {
            if (c.outcome == 0) f.answer(call, 1, [](Pop3Events& e) { e.onconnected(); });
            if (c.outcome == 1)
                f.answer(call, 1,
                         [](Pop3Events& e) { e.onerror(0, "Login failed: [AUTH] Authentication failed."); });
            if (c.outcome == 2) f.answer(call, 1, [](Pop3Events& e) { e.onerror(0, ""); });
        };
        open_pop_connection(m, prompt);
        if (c.box.empty()) {
            EXPECT_TRUE(prompt.boxes.empty());
            EXPECT_TRUE(prompt.order.empty());
        } else {
            ASSERT_EQ(prompt.boxes.size(), 1U);
            EXPECT_EQ(prompt.boxes[0], c.box);
            // The box is shown first, and the main window is asked for after it.
            EXPECT_EQ(prompt.order, (Lines{"box", "main window"}));
        }
        EXPECT_TRUE(m.pop3.connect_error_shown);
    }
}

// A silent server holds the log-on for kLogonTurns + 1 turns. The status stays "waiting" and the
// connect request is abandoned.
TEST_F(LogOn, ASilentServerHoldsTheLogOnForItsTurnLimitOnly) {
    open_pop_connection(m, prompt);
    EXPECT_EQ(t.pump.count, kLogonTurns + 1);
    EXPECT_EQ(m.pop3.connect_status, "waiting");
    EXPECT_EQ(log().back(), "Failure: connecting to server timed out");
    EXPECT_EQ(fake->abandoned.count(fake->calls[0].id), 1U);
}

// ---- probe -------------------------------------------------------------------------------

TEST_F(RequestLayer, TheProbeAlternatesTheCaptionAndStopsOnceAServerIsKnown) {
    // Once a server is known, the probe makes no request and takes no turn. It only changes the
    // caption: "Detecting Account" gains "...", and any other caption goes back to "Detecting
    // Account".
    ScriptedCaption caption;
    m.account.detected_pop_server = "pop.found.test";
    probe_pop_server(m, caption);
    EXPECT_EQ(caption.text, "Detecting Account...");
    probe_pop_server(m, caption);
    EXPECT_EQ(caption.text, "Detecting Account");
    caption.text = "Something else";
    probe_pop_server(m, caption);
    EXPECT_EQ(caption.text, "Detecting Account");
    EXPECT_TRUE(fake->calls.empty());
    EXPECT_EQ(t.pump.count, 0);
}

// The probe logs on to pop_server with kProbeUser and a fixed password. An error text that names
// the log-on data, in the letter case these cases use, marks the server as detected. Capital
// letters, connection or host errors, an accepted log-on and silence all leave it undetected.
TEST_F(RequestLayer, TheProbeTakesAServerThatComplainsAboutTheLogOnData) {
    struct Case {
        const char* name;
        int outcome;  // 0 accepted, 1 error with the text, 2 silence
        std::string text;
        bool detected;
    };
    const std::vector<Case> cases = {
        {"refused by a real server", 1, "Login failed: [AUTH] Authentication failed.", true},
        {"password named", 1, "-ERR bad password", true},
        {"capital User", 1, "User unknown", true},
        {"account named", 1, "no such account", true},
        {"words in other case do not count", 1, "PASSWORD WRONG", false},
        {"nothing listens", 1, "Connection refused", false},
        {"no such host", 1, "Host not found", false},
        {"the dummy log-on is accepted", 0, "", false},
        {"silence, with an old error text around", 2, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedCaption caption;
        *fake = FakePop3Client{};
        attach_popmain(m, fake);
        t.pump.count = 0;
        m.account.detected_pop_server.clear();
        m.account.pop_server = "mail.example.test";
        // If this left-over text were read on silence, it would look like a log-on complaint. The
        // silent case expects no detection, so only this attempt's text decides.
        m.pop3.pop_error_text = "Login failed: left over from an earlier check";
        fake->on_request = [&c](FakePop3Client& f, const Call& call) {
            // Only the connect request is answered, so the close that follows always costs its
            // full kProbeCloseTurns.
            if (call.what != "connect") return;
            if (c.outcome == 0) f.answer(call, 1, [](Pop3Events& e) { e.onconnected(); });
            if (c.outcome == 1) f.answer(call, 1, [&c](Pop3Events& e) { e.onerror(0, c.text); });
        };
        probe_pop_server(m, caption);
        EXPECT_EQ(m.account.detected_pop_server, c.detected ? "mail.example.test" : "");
        ASSERT_EQ(fake->calls.size(), 2U);
        EXPECT_EQ(fake->calls[0].server, "mail.example.test");
        EXPECT_EQ(fake->calls[0].user, kProbeUser);
        EXPECT_EQ(fake->calls[0].password, "wobble_gizmar");
        EXPECT_EQ(fake->calls[1].what, "close");
        // An answered connect takes 1 turn and a silent one takes kProbeTurns + 1. The close adds
        // kProbeCloseTurns either way.
        const int wait_turns = c.outcome == 2 ? kProbeTurns + 1 : 1;
        EXPECT_EQ(t.pump.count, wait_turns + kProbeCloseTurns);
    }
}

// ---- the check cycle's delete and close ---------------------------------------------------

TEST_F(RequestLayer, DeleteAndCloseLogTheirOutcome) {
    // An answer after 2 turns gives success, an error with code 1 gives "Delete failure", and
    // silence costs kDeleteTurns + 1 turns followed by the time-out line.
    answer("delete", 2, [](Pop3Events& e, const Call& c) { e.Ondeleted(c.n); });
    delete_on_server(m, 4);
    EXPECT_EQ(fake->calls.back().n, 4);
    EXPECT_EQ(log(), (Lines{"popmain.delete issued", "popmain_Ondeleted event",
                            "Done waiting for popmain.delete", "Delete success"}));

    clear_log();
    answer("delete", 1, [](Pop3Events& e, const Call&) { e.onerror(1, "No such message"); });
    delete_on_server(m, 5);
    EXPECT_EQ(log(), (Lines{"popmain.delete issued", "popmain_onerror triggered", "Failure: No such message",
                            "Done waiting for popmain.delete", "Delete failure"}));

    clear_log();
    t.pump.count = 0;
    fake->on_request = nullptr;
    delete_on_server(m, 6);
    EXPECT_EQ(t.pump.count, kDeleteTurns + 1);
    EXPECT_EQ(log(), (Lines{"popmain.delete issued", "Done waiting for popmain.delete",
                            "Failure: message delete timed out"}));

    // Asked for together: every answer is waited for in turn; once one goes unanswered, those
    // behind it are given up as well, and may have been made (the end of the session tells).
    clear_log();
    t.pump.count = 0;
    // Message 7 is answered with success and message 8 with an error, both after 2 turns. Messages
    // 9 and 10 are never answered.
    fake->on_request = [](FakePop3Client& f, const Call& c) {
        if (c.what != "delete") return;
        if (c.n == 7) f.answer(c, 2, [](Pop3Events& e) { e.Ondeleted(7); });
        if (c.n == 8) f.answer(c, 2, [](Pop3Events& e) { e.onerror(1, "No such message"); });
    };
    const size_t abandoned_before = fake->abandoned.size();
    // This overload returns one status per message, in the order the messages were asked for.
    EXPECT_EQ(delete_on_server(m, std::vector<int32_t>{7, 8, 9, 10}),
              (std::vector<std::string>{kStatusSuccess, kStatusFailed, kStatusWaiting, kStatusWaiting}));
    ASSERT_GE(fake->calls.size(), 4U);
    for (int32_t k = 0; k < 4; ++k) EXPECT_EQ(fake->calls[fake->calls.size() - 4 + k].n, 7 + k);
    EXPECT_EQ(t.pump.count, 2 + kDeleteTurns + 1) << "one wait for both answers, then the time-out";
    // A wait that timed out in a batch marks the session as stalled.
    EXPECT_TRUE(m.pop3.session_stalled);
    EXPECT_EQ(fake->abandoned.size() - abandoned_before, 2U) << "the unanswered one and the one behind it";
    EXPECT_EQ(log(), (Lines{"popmain.delete issued", "popmain.delete issued", "popmain.delete issued",
                            "popmain.delete issued", "popmain_Ondeleted event", "popmain_onerror triggered",
                            "Failure: No such message", "Done waiting for popmain.delete", "Delete success",
                            "Done waiting for popmain.delete", "Delete failure",
                            "Done waiting for popmain.delete", "Failure: message delete timed out"}));
    // The flag is cleared so the close calls below start from an unstalled session.
    m.pop3.session_stalled = false;

    clear_log();
    answer("close", 1, [](Pop3Events& e, const Call&) { e.onclosed(); });
    // close_pop_connection returns true only when onclosed arrives.
    EXPECT_TRUE(close_pop_connection(m)) << "the server confirmed the session's end";
    EXPECT_EQ(log(), (Lines{"about to issue popmain.close", "popmain.close issued", "popmain_onclosed event",
                            "Done waiting for popmain.close"}));

    clear_log();
    t.pump.count = 0;
    fake->on_request = nullptr;
    EXPECT_FALSE(close_pop_connection(m)) << "an unanswered QUIT makes no deletion final";
    // A silent close costs kCloseTurns + 1 turns.
    EXPECT_EQ(t.pump.count, kCloseTurns + 1);
    EXPECT_EQ(log().back(), "Failure: connection close timed out");
}

// ---- server ids ---------------------------------------------------------------------------

TEST(SafeServerId, OnlyPrintableIdsOfAtMost70CharactersPass) {
    const std::string seventy(70, 'a');
    for (const std::string& ok :
         {std::string("1"), std::string("AB<>:?*|\"12"), seventy, std::string("!~")}) {
        EXPECT_EQ(safe_server_id(ok), ok);
    }
    for (const std::string& bad : {std::string(), seventy + "a", std::string("a b"), std::string("caf\xe9"),
                                   std::string("a\tb"), std::string("../../x\n")}) {
        const std::string id = safe_server_id(bad);
        EXPECT_EQ(id.size(), 17U);
        EXPECT_EQ(id[0], 'x');
        EXPECT_EQ(id.find_first_not_of("x0123456789abcdef"), std::string::npos) << id;
        EXPECT_EQ(safe_server_id(bad), id) << "not stable";
    }
    // Two 71-character ids that differ only in their last character get different replacements.
    EXPECT_NE(safe_server_id(seventy + "a"), safe_server_id(seventy + "b"));
}

// An id that fails the check is stored as its replacement, and the replacement is logged.
TEST_F(RequestLayer, AnUnusableIdIsReplacedAndLogged) {
    auto events = make_popmain_events(m);
    events->OnGetMsgID("bad id", 1);
    EXPECT_EQ(m.message.message_id, safe_server_id("bad id"));
    EXPECT_EQ(log().back(), "Unusable message id from server - using " + safe_server_id("bad id"));
}

}  // namespace
}  // namespace qf
