// The request layer over the real client, against a scripted server that misbehaves: the waits
// end, the right status and log lines result, and nothing of a broken answer is taken as data.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "core/program_state.h"
#include "mailcheck/pop3_requests.h"
#include "platform/message_parser.h"
#include "support/pop3_harness.h"
#include "support/scripted_pop3_server.h"

namespace qf {
namespace {

using test::ScriptedPop3Server;
using Reply = ScriptedPop3Server::Reply;

// Collects the text of each error box so tests can read it afterwards.
struct NoPrompt final : ConnectionErrorPrompt {
    std::vector<std::string> boxes;
    void show_connection_error(const std::string& text) override { boxes.push_back(text); }
    void show_main_window() override {}
};

// Every test logs on to a scripted server as its own user and password, with two short messages in
// the mailbox. live.clock records how long the request layer slept while it waited.
struct Faults : ::testing::Test {
    test::LiveMain live;
    Main& m = live.m;
    ScriptedPop3Server server;
    NoPrompt prompt;

    Faults() {
        create_popmain(m);
        m.components.popmsg = std::make_shared<MessageParser>();
        m.account.pop_server = "127.0.0.1";
        m.account.pop_port = std::to_string(server.port());
        m.account.pop_account = server.user;
        m.account.pop_password = server.password;
        m.account.pop_ssl = "no";
        m.account.pop_secure = "no";
        m.account.mail_profile = "Home";
        server.messages = {"Subject: one\r\n\r\nfirst\r\n", "Subject: two\r\n\r\nsecond\r\n"};
    }
    bool logged(const std::string& line) const {
        const auto lines = live.log_lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
};

TEST_F(Faults, AServerThatHangsAfterItsGreetingHoldsTheLogOnForItsTurnsOnly) {
    // After its greeting the server answers no command at all.
    server.handler = [](const std::string&) -> std::optional<Reply> { return std::nullopt; };
    open_pop_connection(m, prompt);
    EXPECT_EQ(m.pop3.connect_status, "waiting");
    // The log-on waits in 10 ms turns. The time slept shows it gave up after exactly kLogonTurns +
    // 1 turns rather than waiting longer.
    EXPECT_EQ(live.clock.inner.slept_ms, (kLogonTurns + 1) * 10);
    EXPECT_TRUE(logged("Failure: connecting to server timed out"));
    // The abandoned session is ended quietly: its status and error text stay as the wait left them.
    live.pump.deliver_pending();
    EXPECT_EQ(m.pop3.connect_status, "waiting");
    EXPECT_EQ(live.log_text().find("popmain_onerror"), std::string::npos);
    ASSERT_EQ(prompt.boxes.size(), 1U);
    EXPECT_NE(prompt.boxes[0].find("\r\rError: Timed Out\r\r"), std::string::npos);
}

TEST_F(Faults, AWrongPasswordShowsTheServersOwnText) {
    m.account.pop_password = "wrong";
    open_pop_connection(m, prompt);
    EXPECT_EQ(m.pop3.connect_status, "failed");
    ASSERT_EQ(prompt.boxes.size(), 1U);
    EXPECT_NE(prompt.boxes[0].find("\r\rError: Login failed: [AUTH] Authentication failed.\r\r"),
              std::string::npos);
    // A refusal from the server ends the wait at once, well before the turns run out.
    EXPECT_LT(live.clock.inner.slept_ms, 1000) << "the refusal should end the wait at once";
}

TEST_F(Faults, ADropInTheMiddleOfAMessageFailsItAndTellsTheSessionIsLost) {
    server.handler = [&](const std::string& c) -> std::optional<Reply> {
        // The reply to RETR 2 stops partway through the body, and the connection then closes, as
        // the test name says.
        if (c == "RETR 2") return Reply{"+OK\r\nSubject: two\r\n\r\nsec", true};
        return server.standard(c);
    };
    open_pop_connection(m, prompt);
    ASSERT_EQ(m.pop3.connect_status, "connected");
    get_message_count(m);
    EXPECT_EQ(m.message.message_count, 2);
    raw_content(m, 1);
    EXPECT_EQ(m.pop3.retrieve_status, "success");
    EXPECT_FALSE(pop_session_lost(m));

    // Emptied so the check below shows whether the failed fetch wrote any part of the message.
    m.components.popmsg->RawContent("");
    raw_content(m, 2);
    EXPECT_EQ(m.pop3.retrieve_status, "failed");
    EXPECT_TRUE(pop_session_lost(m));
    EXPECT_EQ(m.components.popmsg->RawContent(), "") << "half a message must never count as the message";
    EXPECT_TRUE(logged("Failure: Connection closed by server"));

    // Everything after fails at once instead of waiting out its turns.
    const auto slept = live.clock.inner.slept_ms;
    get_message_id(m, 3);
    EXPECT_EQ(m.pop3.msgid_status, "failed");
    EXPECT_LT(live.clock.inner.slept_ms - slept, 1000);
}

TEST_F(Faults, AnIdThatComesTooLateIsNotTheNextMessagesId) {
    server.messages.push_back("Subject: three\r\n\r\nthird\r\n");
    server.handler = [&](const std::string& c) -> std::optional<Reply> {
        // UIDL 1 gets no reply, so the id request for message 1 times out.
        if (c == "UIDL 1") return std::nullopt;
        return server.standard(c);
    };
    open_pop_connection(m, prompt);
    ASSERT_EQ(m.pop3.connect_status, "connected");
    get_message_id(m, 1);
    EXPECT_EQ(m.message.message_id, "");
    EXPECT_TRUE(logged("Failure: getting message id timed out"));
    // The late reply now sits ahead of the reply to UIDL 2. The layer must drop it rather than
    // take "uid1" as the id of message 2.
    server.send("+OK 1 uid1\r\n");  // the answer turns up after all
    get_message_id(m, 2);
    EXPECT_EQ(m.message.message_id, "uid2");
    EXPECT_TRUE(logged("Late answer to popmain.getmsgid discarded"));
    // After the discarded line, replies and requests are back in step.
    get_message_size(m, 3);
    EXPECT_EQ(m.message.message_size, static_cast<int32_t>(server.messages[2].size()));
}

TEST_F(Faults, UnusableIdsBecomeStableSafeIds) {
    // A 71-character id, one with a blank, one with an 8-bit byte and one with a control
    // character.
    const std::vector<std::string> bad = {std::string(71, 'u'), "two words", "caf\xe9", "x\x01y"};
    server.messages.assign(bad.size(), "Subject: s\r\n\r\nb\r\n");
    server.uidls = bad;
    open_pop_connection(m, prompt);
    ASSERT_EQ(m.pop3.connect_status, "connected");
    for (size_t i = 0; i < bad.size(); ++i) {
        SCOPED_TRACE(i);
        get_message_id(m, static_cast<int32_t>(i + 1));
        EXPECT_EQ(m.pop3.msgid_status, "success");
        // The client hands over the id as the server sent it (less trailing blanks); the layer
        // makes it safe.
        std::string sent = bad[i];
        EXPECT_EQ(m.message.message_id, safe_server_id(sent));
        EXPECT_TRUE(logged("Unusable message id from server - using " + m.message.message_id));
    }
}

// No id at all: each message's id is made from its header, so two such messages never share one
// and each keeps its own from check to check.
TEST_F(Faults, MissingIdsAreMadeFromTheHeader) {
    // The bodies are the same and the headers differ, so two equal ids would show the body was
    // used.
    server.messages = {"Subject: one\r\n\r\nb\r\n", "Subject: two\r\n\r\nb\r\n"};
    server.uidls = {"", ""};
    open_pop_connection(m, prompt);
    ASSERT_EQ(m.pop3.connect_status, "connected");
    get_message_id(m, 1);
    const std::string first = m.message.message_id;
    EXPECT_EQ(first, id_from_header("Subject: one\r\n\r\n"));
    EXPECT_TRUE(logged("The server gave message 1 no id - using " + first + ", made from its header"));
    get_message_id(m, 2);
    EXPECT_EQ(m.message.message_id, id_from_header("Subject: two\r\n\r\n"));
    EXPECT_NE(m.message.message_id, first);
    // Asking again for message 1 gives the same id, so the id depends only on the header and not
    // on the order of requests.
    get_message_id(m, 1);
    EXPECT_EQ(m.message.message_id, first);
}

TEST_F(Faults, GarbageAndEndlessLinesEndTheSessionWithAClearLine) {
    // 100 KiB with no line end.
    const std::string endless(100 * 1024, 'Z');
    struct Case {
        const char* name;
        std::string reply;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"garbage", "* OK IMAP4rev1 here\r\n", "Failure: Unexpected reply from server"},
        {"endless line", "+OK " + endless, "Failure: Server sent an over-long line"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The handler captures the case by reference and is replaced for each case before the
        // log-on.
        server.handler = [&](const std::string& cmd) -> std::optional<Reply> {
            if (cmd == "STAT") return Reply{c.reply};
            return server.standard(cmd);
        };
        open_pop_connection(m, prompt);
        ASSERT_EQ(m.pop3.connect_status, "connected");
        get_message_count(m);
        EXPECT_EQ(m.pop3.msgcount_status, "failed");
        // A failed count leaves message_count at 0, so no broken answer is taken as a count.
        EXPECT_EQ(m.message.message_count, 0);
        EXPECT_TRUE(logged(c.line));
        EXPECT_TRUE(pop_session_lost(m));
    }
}

TEST_F(Faults, ThePasswordNeverReachesTheLog) {
    m.account.pop_password = "Pa55-w0rd-xyz";
    server.password = m.account.pop_password;
    // Tracing is turned on with spam_bin set to the test's own folder, so the traced exchange is
    // checked for the password too.
    m.settings.spam_bin = live.dir.path();
    m.schedule.trace_enabled = true;
    open_pop_connection(m, prompt);
    ASSERT_EQ(m.pop3.connect_status, "connected");
    get_message_count(m);
    close_pop_connection(m);
    // A second log-on uses APOP with another password that also contains "Pa55". Neither password
    // nor the PASS or APOP command may show in the log.
    m.account.pop_password = "Wr0ng-Pa55";
    m.account.pop_secure = "yes";
    open_pop_connection(m, prompt);
    EXPECT_EQ(m.pop3.connect_status, "failed");
    const std::string log = live.log_text();
    EXPECT_FALSE(log.empty());
    EXPECT_EQ(log.find("Pa55"), std::string::npos);
    EXPECT_EQ(log.find("PASS"), std::string::npos);
    EXPECT_EQ(log.find("APOP"), std::string::npos);
}

}  // namespace
}  // namespace qf
