// The POP3 client against a scripted server in the test process: the wire conversation, the
// exact bytes of a message, the event rules (queued, per session, abandoned answers dropped) and
// the faults a real server will not produce on demand.
#include "platform/pop3_client.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSslSocket>
#include <QTcpServer>
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/scripted_pop3_server.h"

namespace qf {
namespace {

using test::ScriptedPop3Server;
using Reply = ScriptedPop3Server::Reply;

// Writes every event as one line of text.
struct Recorder final : Pop3Events {
    std::vector<std::string> events;
    std::string data;

    void onconnected() override { events.push_back("connected"); }
    void ongettotalofmails(int32_t c) override { events.push_back("count " + std::to_string(c)); }
    void OnGetMsgID(const std::string& id, int32_t n) override {
        events.push_back("id " + std::to_string(n) + " " + id);
    }
    void OnGetMsgSize(int32_t s, int32_t n) override {
        events.push_back("size " + std::to_string(n) + " " + std::to_string(s));
    }
    void OnRetrieved(const std::string& d, int32_t n) override {
        events.push_back("retrieved " + std::to_string(n));
        data = d;
    }
    void ongetmsgheader(const std::string& d, int32_t n) override {
        events.push_back("header " + std::to_string(n));
        data = d;
    }
    void Ondeleted(int32_t n) override { events.push_back("deleted " + std::to_string(n)); }
    void onclosed() override { events.push_back("closed"); }
    void onerror(int32_t code, const std::string& text) override {
        events.push_back("error " + std::to_string(code) + " " + text);
    }
    void on_late_answer_dropped(const std::string& what) override { events.push_back("dropped " + what); }
    void on_logon_refused(const std::string& words) override { events.push_back("refused " + words); }

    bool has(const std::string& e) const {
        return std::find(events.begin(), events.end(), e) != events.end();
    }
    bool has_prefix(const std::string& p) const {
        for (const auto& e : events)
            if (e.rfind(p, 0) == 0) return true;
        return false;
    }
};

bool pump_until(const std::function<bool()>& done, int max_ms = 5000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > max_ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

struct ClientFixture : ::testing::Test {
    ScriptedPop3Server server;
    std::shared_ptr<Recorder> rec = std::make_shared<Recorder>();
    QtPop3Client client;

    ClientFixture() {
        client.set_listener(rec);
        client.set_server_port(server.port());
    }
    void log_on() {
        client.connect("127.0.0.1", server.user, server.password);
        ASSERT_TRUE(pump_until([&] { return !rec->events.empty(); })) << "no answer to the log-on";
        ASSERT_EQ(rec->events.back(), "connected");
        rec->events.clear();
    }
    size_t n_events() const { return rec->events.size(); }
};

// Message bytes a server must hand back exactly: CR LF, a lone ".", lines that start with dots,
// a bare LF and a NUL byte.
const std::string kTricky =
    std::string(
        "From: a@example.test\r\nSubject: dots\r\n\r\n.\r\n..two\r\n.leading\r\nbare lf\nend\r\nnul:") +
    '\0' + std::string("!\r\n");

TEST_F(ClientFixture, AnswersOnlyDuringEventDelivery) {
    client.set_server_port(0);
    client.connect("127.0.0.1", "alice", "secret");
    client.gettotalofmails();
    EXPECT_TRUE(rec->events.empty()) << "an answer was delivered inside the request call";
    ASSERT_TRUE(pump_until([&] { return n_events() >= 2; }));
    EXPECT_EQ(rec->events, (std::vector<std::string>{"error 0 Invalid port", "error 6 Not connected"}));
}

TEST_F(ClientFixture, WholeSessionKeepsMessageBytesExact) {
    server.messages = {"Subject: one\r\n\r\nfirst\r\n", kTricky};
    server.uidls = {"AAA1", "BBB2"};
    server.serve_lists = true;
    // Requests made before the log-on answered wait their turn behind it.
    client.connect("127.0.0.1", "alice", "secret");
    client.gettotalofmails();
    client.getmsgid(2);
    client.getmsgsize(2);
    client.retrieve(2);
    ASSERT_TRUE(pump_until([&] { return n_events() >= 5; }));
    EXPECT_EQ(rec->events,
              (std::vector<std::string>{"connected", "count 2", "id 2 BBB2",
                                        "size 2 " + std::to_string(kTricky.size()), "retrieved 2"}));
    EXPECT_EQ(rec->data, kTricky);
    EXPECT_TRUE(client.logged_on());

    client.getmsgheader(2);
    ASSERT_TRUE(pump_until([&] { return n_events() >= 6; }));
    EXPECT_EQ(rec->data, "From: a@example.test\r\nSubject: dots\r\n\r\n");

    client.delete_message(1);
    client.close();
    ASSERT_TRUE(pump_until([&] { return n_events() >= 8; }));
    EXPECT_EQ(rec->events[6], "deleted 1");
    EXPECT_EQ(rec->events[7], "closed");
    EXPECT_EQ(server.deleted, (std::set<int>{1}));
    EXPECT_FALSE(client.logged_on());
    EXPECT_EQ(server.commands, (std::vector<std::string>{"USER alice", "PASS secret", "STAT", "UIDL", "LIST",
                                                         "RETR 2", "TOP 2 0", "DELE 1", "QUIT"}));
}

// Asks for each message's id and then its size, as the check does; the events that came.
std::vector<std::string> ids_and_sizes(ClientFixture& f, int count) {
    f.rec->events.clear();
    for (int n = 1; n <= count; ++n) {
        const size_t before = f.n_events();
        f.client.getmsgid(n);
        f.client.getmsgsize(n);
        EXPECT_EQ(f.n_events(), before) << "answered inside the request call";
        EXPECT_TRUE(pump_until([&] { return f.n_events() >= before + 2; })) << "message " << n;
    }
    return f.rec->events;
}

std::vector<std::string> commands_after_logon(const ScriptedPop3Server& server) {
    auto it = std::find(server.commands.begin(), server.commands.end(), "PASS secret");
    return std::vector<std::string>(it == server.commands.end() ? it : it + 1, server.commands.end());
}

TEST_F(ClientFixture, IdsAndSizesComeFromOneListPerSessionAsTheSingleAnswersWould) {
    // Ids with blanks, control bytes and over-long ones reach the listener as the per-message
    // answer gives them (the caller replaces the unsafe ones), whichever way they were fetched.
    server.messages = {"a\r\n", "bb\r\n", "ccc\r\n", "dddd\r\n"};
    server.uidls = {"AAA1", "odd id  ", std::string("tab\there"), std::string(100, 'L')};
    log_on();
    const std::vector<std::string> single = ids_and_sizes(*this, 4);
    EXPECT_EQ(single[2], "id 2 odd id");
    EXPECT_EQ(single[1], "size 1 3");

    server.serve_lists = true;
    server.commands.clear();
    rec->events.clear();
    log_on();
    EXPECT_EQ(ids_and_sizes(*this, 4), single);
    EXPECT_EQ(commands_after_logon(server), (std::vector<std::string>{"UIDL", "LIST"}));

    // A deleted message is asked about on the server again, which refuses it as before.
    rec->events.clear();
    client.delete_message(2);
    client.getmsgid(2);
    client.getmsgid(3);
    ASSERT_TRUE(pump_until([&] { return n_events() >= 3; }));
    EXPECT_EQ(rec->events,
              (std::vector<std::string>{"deleted 2", "error 3 There's no message 2.", "id 3 tab\there"}));
    EXPECT_EQ(commands_after_logon(server), (std::vector<std::string>{"UIDL", "LIST", "DELE 2", "UIDL 2"}));

    // A new session fetches its own lists.
    server.commands.clear();
    rec->events.clear();
    log_on();
    ids_and_sizes(*this, 1);
    EXPECT_EQ(commands_after_logon(server), (std::vector<std::string>{"UIDL", "LIST"}));
}

TEST_F(ClientFixture, ListsThatCannotBeUsedFallBackToTheSingleCommand) {
    std::string over_cap = "+OK\r\n";
    while (over_cap.size() < kPop3MaxListReply + 1024) over_cap += "1 " + std::string(60, 'X') + "\r\n";
    over_cap += ".\r\n";
    struct Case {
        const char* name;
        std::string uidl_list;
        std::string size_list;
        std::vector<std::string> commands;
    };
    const std::vector<Case> cases = {
        {"lists refused",
         "-ERR Command not supported\r\n",
         "-ERR Command not supported\r\n",
         {"UIDL", "UIDL 1", "LIST", "LIST 1", "UIDL 2", "LIST 2", "UIDL 3", "LIST 3"}},
        {"numbers left out or garbled",
         "+OK\r\n1 uid1\r\n3 uid3\r\nx uidx\r\n4\r\n.\r\n",
         "+OK\r\n1 3\r\n2 -5\r\n.\r\n",
         {"UIDL", "LIST", "UIDL 2", "LIST 2", "LIST 3"}},
        {"id list over the cap",
         over_cap,
         "+OK 3 messages\r\n1 3\r\n2 4\r\n3 5\r\n.\r\n",
         {"UIDL", "UIDL 1", "LIST", "UIDL 2", "UIDL 3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.messages = {"a\r\n", "bb\r\n", "ccc\r\n"};
        server.handler = [&](const std::string& command) -> std::optional<Reply> {
            if (command == "UIDL") return Reply{c.uidl_list};
            if (command == "LIST") return Reply{c.size_list};
            return server.standard(command);
        };
        server.commands.clear();
        rec->events.clear();
        log_on();
        EXPECT_EQ(ids_and_sizes(*this, 3), (std::vector<std::string>{"id 1 uid1", "size 1 3", "id 2 uid2",
                                                                     "size 2 4", "id 3 uid3", "size 3 5"}));
        EXPECT_EQ(commands_after_logon(server), c.commands);
        EXPECT_TRUE(client.logged_on());
    }
}

TEST_F(ClientFixture, ALongLineInsideAMessageIsPartOfTheMessage) {
    // Reply lines are capped, but a message's own lines are bounded only by the message's cap:
    // one long line must not make a message impossible to fetch.
    const std::string msg = "Subject: long\r\n\r\n" + std::string(300 * 1024, 'L') + "\r\n";
    server.messages = {msg};
    log_on();
    client.getmsgsize(1);
    client.retrieve(1);
    ASSERT_TRUE(pump_until([&] { return n_events() >= 2; }));
    EXPECT_EQ(rec->events[1], "retrieved 1");
    EXPECT_TRUE(rec->data == msg);
}

// A refusal tells the server's own words apart from the text shown, in one delivery; a failure of
// the client's own tells no server words.
TEST_F(ClientFixture, RefusedLogOnCarriesTheServersText) {
    client.connect("127.0.0.1", "alice", "wrong");
    ASSERT_TRUE(pump_until([&] { return !rec->events.empty(); }));
    EXPECT_EQ(rec->events, (std::vector<std::string>{"refused [AUTH] Authentication failed.",
                                                     "error 0 Login failed: [AUTH] Authentication failed."}));
    EXPECT_FALSE(client.logged_on());
    client.gettotalofmails();
    ASSERT_TRUE(pump_until([&] { return n_events() >= 3; }));
    EXPECT_EQ(rec->events[2], "error 6 Not connected");

    rec->events.clear();
    client.set_server_port(0);
    client.connect("127.0.0.1", "alice", "wrong");
    ASSERT_TRUE(pump_until([&] { return !rec->events.empty(); }));
    EXPECT_EQ(rec->events, std::vector<std::string>{"error 0 Invalid port"});
}

TEST_F(ClientFixture, SecureLogOnUsesApopAndNeverFallsBack) {
    // The example of RFC 1939.
    server.password = "tanstaaf";
    client.secure_connect("127.0.0.1", "alice", "tanstaaf");
    ASSERT_TRUE(pump_until([&] { return !rec->events.empty(); }));
    EXPECT_EQ(rec->events[0], "connected");
    EXPECT_EQ(server.commands, (std::vector<std::string>{"APOP alice c4c9334bac560ecc979e58001b3e22fb"}));

    // A greeting without a time stamp: the log-on fails; no password goes over the wire.
    server.greeting = "+OK ready\r\n";
    server.commands.clear();
    rec->events.clear();
    client.secure_connect("127.0.0.1", "alice", "tanstaaf");
    ASSERT_TRUE(pump_until([&] { return !rec->events.empty(); }));
    EXPECT_EQ(rec->events[0], std::string("error 0 ") + kPop3NoApop);
    // Once the server has seen the client hang up, it has read every line the client sent.
    ASSERT_TRUE(pump_until([&] { return server.hang_ups == server.connections; }));
    for (const auto& c : server.commands) {
        EXPECT_TRUE(c.rfind("USER", 0) != 0 && c.rfind("PASS", 0) != 0 && c.rfind("APOP", 0) != 0) << c;
    }
}

TEST_F(ClientFixture, LogOnDataWithLineBreaksIsNeverSent) {
    client.connect("127.0.0.1", "alice", "secret\r\nDELE 1");
    ASSERT_TRUE(pump_until([&] { return !rec->events.empty(); }));
    EXPECT_EQ(rec->events[0], std::string("error 0 ") + kPop3BadCredentials);
    // A refused session would have connected before the next one: once the next log-on is through,
    // the server has seen every connection there was.
    rec->events.clear();
    log_on();
    EXPECT_EQ(server.connections, 1);
    EXPECT_EQ(server.commands, (std::vector<std::string>{"USER alice", "PASS secret"}));
}

TEST_F(ClientFixture, ALogOnCutsOffEverythingOfTheEarlierSession) {
    // An error already queued for the first session is never delivered once a second began.
    client.set_server_port(0);
    client.connect("127.0.0.1", "alice", "secret");
    client.set_server_port(server.port());
    client.connect("127.0.0.1", "alice", "secret");
    ASSERT_TRUE(pump_until([&] { return !rec->events.empty(); }));
    // Events are delivered in the order they were made: the answer to a request of the new
    // session comes after anything the old one still had queued.
    client.gettotalofmails();
    ASSERT_TRUE(pump_until([&] { return n_events() >= 2; }));
    EXPECT_EQ(rec->events, (std::vector<std::string>{"connected", "count 0"}));

    // Nor is an answer the first session may already have read.
    rec->events.clear();
    server.messages = {"Subject: x\r\n\r\nx\r\n"};
    client.gettotalofmails();
    ASSERT_TRUE(pump_until([&] { return !server.commands.empty() && server.commands.back() == "STAT"; }));
    const size_t before = n_events();  // the count may or may not have come in already
    client.connect("127.0.0.1", "alice", "secret");
    ASSERT_TRUE(pump_until([&] { return n_events() > before; }));
    client.gettotalofmails();
    ASSERT_TRUE(pump_until([&] { return n_events() > before + 1; }));
    EXPECT_EQ(std::vector<std::string>(rec->events.begin() + static_cast<long>(before), rec->events.end()),
              (std::vector<std::string>{"connected", "count 1"}));
}

TEST_F(ClientFixture, AnAbandonedRequestsLateAnswerIsDropped) {
    server.messages = {"a\r\n", "b\r\n"};
    server.handler = [&](const std::string& c) -> std::optional<Reply> {
        if (c == "UIDL 1") return std::nullopt;  // answered late, below
        return server.standard(c);
    };
    log_on();
    const auto first = client.getmsgid(1);
    ASSERT_TRUE(pump_until([&] { return server.commands.back() == "UIDL 1"; }));
    client.abandon(first);
    client.getmsgid(2);
    server.send("+OK 1 late-id\r\n");
    ASSERT_TRUE(pump_until([&] { return rec->has_prefix("id "); }));
    EXPECT_EQ(rec->events, (std::vector<std::string>{"dropped getmsgid", "id 2 uid2"}));
}

TEST_F(ClientFixture, AnAbandonedLogOnEndsItsSessionQuietly) {
    server.greeting.clear();
    const auto id = client.connect("127.0.0.1", "alice", "secret");
    ASSERT_TRUE(pump_until([&] { return server.connections == 1; }));
    client.abandon(id);
    server.send("+OK late greeting\r\n");
    // Once the server has seen the client hang up, it has read every line the client sent.
    ASSERT_TRUE(pump_until([&] { return server.hang_ups == server.connections; }));
    EXPECT_TRUE(rec->events.empty());
    EXPECT_FALSE(client.logged_on());
    client.gettotalofmails();
    ASSERT_TRUE(pump_until([&] { return !rec->events.empty(); }));
    EXPECT_EQ(rec->events, (std::vector<std::string>{"error 6 Not connected"}));
    EXPECT_TRUE(server.commands.empty()) << "the user name went out after the caller gave up";
}

// A download the caller gave up on still holds the wire; the session's end must not wait its
// turn behind it, or a server that stalls would never see QUIT and would undo every deletion.
TEST_F(ClientFixture, QuitGoesOutBehindARequestThatStalls) {
    server.messages = {"Subject: one\r\n\r\nfirst\r\n"};
    server.handler = [&](const std::string& c) -> std::optional<Reply> {
        if (c == "RETR 1" || c == "QUIT") return std::nullopt;
        return server.standard(c);
    };
    log_on();
    client.delete_message(1);
    ASSERT_TRUE(pump_until([&] { return rec->has("deleted 1"); }));
    const auto retr = client.retrieve(1);
    const auto second = client.getmsgid(1);  // waits behind the stalled download
    ASSERT_TRUE(pump_until([&] { return server.commands.back() == "RETR 1"; }));
    client.abandon(retr);
    client.abandon(second);
    client.close();
    ASSERT_TRUE(pump_until([&] { return server.commands.back() == "QUIT"; }));
    EXPECT_EQ(std::count(server.commands.begin(), server.commands.end(), "UIDL 1"), 0)
        << "a request the caller gave up on went out before QUIT";
    // The server finishes the message, then ends the session: a clean close.
    server.send("+OK\r\n" + ScriptedPop3Server::stuffed(server.messages[0]) + "+OK Logging out.\r\n");
    ASSERT_TRUE(pump_until([&] { return rec->has("closed"); }));
    EXPECT_FALSE(rec->has_prefix("error")) << rec->events.back();
    EXPECT_TRUE(rec->has("dropped retrieve"));
}

// A close the caller gave up on (the server never answered QUIT) drops the connection at once
// and leaves no socket behind.
TEST_F(ClientFixture, AnAbandonedCloseDropsTheConnection) {
    server.messages = {"a\r\n"};
    server.handler = [&](const std::string& c) -> std::optional<Reply> {
        if (c == "QUIT") return std::nullopt;
        return server.standard(c);
    };
    log_on();
    const auto close = client.close();
    ASSERT_TRUE(pump_until([&] { return !server.commands.empty() && server.commands.back() == "QUIT"; }));
    client.abandon(close);
    EXPECT_FALSE(client.logged_on());
    ASSERT_TRUE(pump_until([&] { return client.findChildren<QSslSocket*>().isEmpty(); }));
    ASSERT_TRUE(pump_until([&] { return server.hang_ups == server.connections; }));
    // Events are delivered in the order they were made: a request made now is answered after
    // anything the abandoned close could still have brought.
    client.gettotalofmails();
    ASSERT_TRUE(pump_until([&] { return rec->has_prefix("error 6 "); }));
    EXPECT_EQ(rec->events.size(), 1u) << rec->events.front();
}

// The program's waits deliver events with processEvents alone: sessions given up on in a row must
// not each leave a socket behind.
TEST_F(ClientFixture, FiftyAbandonedLogOnsLeaveNoSocket) {
    server.greeting.clear();  // the server never greets
    for (int i = 1; i <= 50; ++i) {
        const auto id = client.connect("127.0.0.1", "alice", "secret");
        ASSERT_TRUE(pump_until([&] { return server.connections == i; }));
        client.abandon(id);
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(pump_until([&] { return client.findChildren<QSslSocket*>().isEmpty(); }))
        << client.findChildren<QSslSocket*>().size() << " sockets left";
    client.gettotalofmails();  // answered after anything the abandoned log-ons could have brought
    ASSERT_TRUE(pump_until([&] { return rec->has_prefix("error 6 "); }));
    EXPECT_EQ(rec->events.size(), 1u) << rec->events.front();
}

struct Fault {
    const char* name;
    std::function<std::optional<Reply>(ScriptedPop3Server&, const std::string&)> handler;
    std::function<void(QtPop3Client&)> request;
    std::string expected;
    bool still_logged_on;
};

TEST_F(ClientFixture, ServerFaultsEndInOneClearError) {
    const std::string huge_line(200 * 1024, 'A');
    std::string big_body;
    while (big_body.size() < 2 * 1024 * 1024) big_body += std::string(1000, 'b') + "\r\n";
    const std::vector<Fault> faults = {
        {"drop in the middle of a message",
         [](ScriptedPop3Server& s, const std::string& c) -> std::optional<Reply> {
             if (c == "RETR 1") return Reply{"+OK\r\nSubject: half\r\n\r\nhal", true};
             return s.standard(c);
         },
         [](QtPop3Client& c) { c.retrieve(1); }, std::string("error 9 ") + kPop3ConnectionClosed, false},
        {"garbage instead of a status",
         [](ScriptedPop3Server& s, const std::string& c) -> std::optional<Reply> {
             if (c == "STAT") return Reply{"HELLO THERE\r\n"};
             return s.standard(c);
         },
         [](QtPop3Client& c) { c.gettotalofmails(); }, std::string("error 6 ") + kPop3BadReply, false},
        {"endless status line",
         [&](ScriptedPop3Server& s, const std::string& c) -> std::optional<Reply> {
             if (c == "STAT") return Reply{"+OK " + huge_line};
             return s.standard(c);
         },
         [](QtPop3Client& c) { c.gettotalofmails(); }, std::string("error 6 ") + kPop3LineTooLong, false},
        {"message far past its announced size",
         [&](ScriptedPop3Server& s, const std::string& c) -> std::optional<Reply> {
             if (c == "LIST 1") return Reply{"+OK 1 10\r\n"};
             if (c == "RETR 1") return Reply{"+OK\r\n" + big_body};
             return s.standard(c);
         },
         [](QtPop3Client& c) {
             c.getmsgsize(1);
             c.retrieve(1);
         },
         std::string("error 9 ") + kPop3ReplyTooLarge, false},
        {"refused retrieval",
         [](ScriptedPop3Server& s, const std::string& c) -> std::optional<Reply> {
             if (c == "RETR 1") return Reply{"-ERR Message is locked\r\n"};
             return s.standard(c);
         },
         [](QtPop3Client& c) { c.retrieve(1); }, "error 9 Message is locked", true},
        {"quit answered by a hang-up",
         [](ScriptedPop3Server& s, const std::string& c) -> std::optional<Reply> {
             if (c == "QUIT") return Reply{"", true};
             return s.standard(c);
         },
         [](QtPop3Client& c) { c.close(); }, std::string("error 2 ") + kPop3ConnectionClosed, false},
    };
    for (const Fault& f : faults) {
        SCOPED_TRACE(f.name);
        rec->events.clear();
        server.messages = {"Subject: m\r\n\r\nbody\r\n"};
        server.handler = [&](const std::string& c) { return f.handler(server, c); };
        log_on();
        f.request(client);
        ASSERT_TRUE(pump_until([&] { return rec->has_prefix("error"); })) << "no error";
        // A request made now is answered after every event the fault still brings.
        const size_t before = n_events();
        client.getmsgid(1);
        const auto answer = [&]() -> std::string {
            for (size_t i = before; i < n_events(); ++i) {
                const std::string& e = rec->events[i];
                if (e.rfind("id ", 0) == 0 || e.rfind("error 3 ", 0) == 0) return e;
            }
            return {};
        };
        ASSERT_TRUE(pump_until([&] { return !answer().empty(); }));
        EXPECT_TRUE(rec->has(f.expected)) << rec->events.back();
        EXPECT_EQ(client.logged_on(), f.still_logged_on);
        // On a lost session later requests fail at once with the same reason instead of waiting
        // for nothing.
        if (!f.still_logged_on) {
            EXPECT_EQ(answer().substr(0, 8), "error 3 ");
        }
    }
    // The quit case: the close still ends with onclosed after its error.
    EXPECT_TRUE(rec->has("closed"));
}

// Logs on and has the whole id and size lists fetched, as the check does before it reads ahead.
void log_on_with_lists(ClientFixture& f) {
    f.server.serve_lists = true;
    f.log_on();
    f.client.getmsgid(1);
    f.client.getmsgsize(1);
    ASSERT_TRUE(pump_until([&] { return f.n_events() >= 2; }));
    f.rec->events.clear();
}

// A message read ahead goes out at once and is told to nobody; the later retrieve of it gets the
// very answer its own RETR would have brought, whether it came before the retrieve was asked or
// was still on its way.
TEST_F(ClientFixture, AMessageReadAheadAnswersItsRetrieveExactly) {
    server.messages = {"Subject: one\r\n\r\nfirst\r\n", kTricky, "Subject: three\r\n\r\nthird\r\n"};
    bool hold_third = true;
    server.handler = [&](const std::string& c) -> std::optional<Reply> {
        if (c == "RETR 1") return Reply{"-ERR Message is locked\r\n"};
        if (c == "RETR 3" && hold_third) return std::nullopt;  // sent below, while asked for
        return server.standard(c);
    };
    log_on_with_lists(*this);
    const auto listed = client.listed_message(2);
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(listed->id, "uid2");
    EXPECT_EQ(listed->size, static_cast<int64_t>(kTricky.size()));
    EXPECT_FALSE(client.listed_message(4).has_value());

    // Arrived before it is asked for.
    client.read_ahead(2);
    ASSERT_TRUE(pump_until([&] { return !client.reading_ahead(); }));
    EXPECT_TRUE(rec->events.empty()) << rec->events.front();
    client.retrieve(2);
    EXPECT_TRUE(rec->events.empty()) << "answered inside the request call";
    ASSERT_TRUE(pump_until([&] { return n_events() >= 1; }));
    EXPECT_EQ(rec->events, (std::vector<std::string>{"retrieved 2"}));
    EXPECT_EQ(rec->data, kTricky);

    // A refusal is the retrieve's refusal.
    client.read_ahead(1);
    ASSERT_TRUE(pump_until([&] { return !client.reading_ahead(); }));
    client.retrieve(1);
    ASSERT_TRUE(pump_until([&] { return n_events() >= 2; }));
    EXPECT_EQ(rec->events.back(), "error 9 Message is locked");
    EXPECT_TRUE(client.logged_on());

    // Still on its way when asked for.
    client.read_ahead(3);
    ASSERT_TRUE(pump_until([&] { return server.commands.back() == "RETR 3"; }));
    EXPECT_TRUE(client.reading_ahead());
    client.retrieve(3);
    EXPECT_FALSE(client.reading_ahead()) << "asked for, it is the retrieve's own download";
    server.send("+OK\r\n" + ScriptedPop3Server::stuffed(server.messages[2]));
    ASSERT_TRUE(pump_until([&] { return n_events() >= 3; }));
    EXPECT_EQ(rec->events.back(), "retrieved 3");
    EXPECT_EQ(rec->data, server.messages[2]);
    EXPECT_EQ(commands_after_logon(server),
              (std::vector<std::string>{"UIDL", "LIST", "RETR 2", "RETR 1", "RETR 3"}))
        << "every message went over the wire once";
}

// Logs `client` on to `server` and has it tell message 1's id and size, which the session's lists
// answer: three events on `rec`.
void log_on_and_list_first(QtPop3Client& client, const ScriptedPop3Server& server,
                           const std::shared_ptr<Recorder>& rec) {
    client.set_listener(rec);
    client.set_server_port(server.port());
    client.connect("127.0.0.1", server.user, server.password);
    ASSERT_TRUE(pump_until([&] { return rec->has("connected"); }));
    client.getmsgid(1);
    client.getmsgsize(1);
    ASSERT_TRUE(pump_until([&] { return rec->events.size() == 3; }));
}

// Messages read ahead, and deletions, that wait in a row go out in one write to a server that says
// it takes commands so, and one at a time to any other; either way every answer is the one its own
// command brings, in order.
TEST(Pop3ClientInARow, GoTogetherOnlyToAServerThatTakesThem) {
    struct Case {
        const char* name;
        std::string capa;
        bool together;
    };
    const std::vector<Case> cases = {
        {"PIPELINING named", "+OK\r\nTOP\r\nUIDL\r\nPIPELINING\r\n.\r\n", true},
        {"named in lower case", "+OK\r\npipelining\r\n.\r\n", true},
        {"not named", "+OK\r\nTOP\r\nUIDL\r\n.\r\n", false},
        {"no CAPA", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPop3Server server;
        server.serve_lists = true;
        server.capa = c.capa;
        server.messages = {"Subject: one\r\n\r\nfirst\r\n", kTricky, "Subject: three\r\n\r\nthird\r\n",
                           "Subject: four\r\n\r\nfourth\r\n"};
        server.handler = [&](const std::string& cmd) -> std::optional<Reply> {
            if (cmd == "DELE 2") return Reply{"-ERR Message is locked\r\n"};
            return server.standard(cmd);
        };
        auto rec = std::make_shared<Recorder>();
        QtPop3Client client;
        ASSERT_NO_FATAL_FAILURE(log_on_and_list_first(client, server, rec));

        client.read_ahead(std::vector<int32_t>{1, 2, 3});
        client.getmsgid(2);  // the session's list holds it: answered before the messages come
        ASSERT_TRUE(pump_until([&] { return rec->events.size() == 4; }));
        EXPECT_EQ(rec->events.back(), "id 2 uid2");
        ASSERT_TRUE(pump_until([&] { return !client.reading_ahead(); }));
        for (int32_t n = 1; n <= 3; ++n) {
            client.retrieve(n);
            ASSERT_TRUE(pump_until([&] { return rec->events.size() == static_cast<size_t>(4 + n); }));
            EXPECT_EQ(rec->events.back(), "retrieved " + std::to_string(n));
            EXPECT_EQ(rec->data, server.messages[static_cast<size_t>(n) - 1]);
        }

        for (int32_t n = 1; n <= 4; ++n) client.delete_message(n);
        ASSERT_TRUE(pump_until([&] { return rec->events.size() == 11; }));
        EXPECT_EQ(std::vector<std::string>(rec->events.begin() + 7, rec->events.end()),
                  (std::vector<std::string>{"deleted 1", "error 1 Message is locked", "deleted 3", "deleted 4"}));
        EXPECT_TRUE(client.logged_on());

        const auto sent_as_one = [&](const std::string& bytes) {
            return std::find(server.reads.begin(), server.reads.end(), bytes) != server.reads.end();
        };
        EXPECT_EQ(sent_as_one("RETR 1\r\nRETR 2\r\nRETR 3\r\n"), c.together);
        // The first goes out at once, alone; those asked for while it was on the wire follow together.
        EXPECT_EQ(sent_as_one("DELE 2\r\nDELE 3\r\nDELE 4\r\n"), c.together);
        EXPECT_EQ(std::count(server.commands.begin(), server.commands.end(), "CAPA"), 1)
            << "asked once a session";
        for (int32_t n = 1; n <= 3; ++n)
            EXPECT_EQ(std::count(server.commands.begin(), server.commands.end(), "RETR " + std::to_string(n)), 1);
    }
}

// CAPA is waited for a short while at most; then the session goes on one command at a time, and
// whatever becomes of CAPA's answer (none at all, late, refused late, an empty list late), no other
// command's answer is taken for it: every message, deletion and the session's end are told as their
// own commands bring them. Meanwhile ids and sizes of the session's lists are told at once.
TEST(Pop3ClientCapa, AnUnansweredCapaHoldsTheSessionBrieflyAndNeverTakesAnotherAnswer) {
    struct Case {
        const char* name;
        std::string late;  // sent just before the answer to the first NOOP
    };
    const std::vector<Case> cases = {
        {"never answered", ""},
        {"answered late", "+OK Capability list follows\r\nTOP\r\nUIDL\r\nPIPELINING\r\n.\r\n"},
        {"refused late", "-ERR Unknown command.\r\n"},
        {"an empty list, late", "+OK\r\n.\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPop3Server server;
        server.serve_lists = true;
        server.messages = {"Subject: one\r\n\r\nfirst\r\n", kTricky, "Subject: three\r\n\r\nthird\r\n"};
        int noops = 0;
        server.handler = [&](const std::string& cmd) -> std::optional<Reply> {
            if (cmd == "CAPA") return std::nullopt;
            if (cmd == "NOOP") return Reply{(++noops == 1 ? c.late : std::string()) + "+OK\r\n"};
            return server.standard(cmd);
        };
        auto rec = std::make_shared<Recorder>();
        QtPop3Client::Options options;
        options.capa_wait_ms = 1000;
        QtPop3Client client(options);
        ASSERT_NO_FATAL_FAILURE(log_on_and_list_first(client, server, rec));

        client.read_ahead(std::vector<int32_t>{1, 2, 3});
        ASSERT_TRUE(pump_until([&] { return !server.commands.empty() && server.commands.back() == "CAPA"; }));
        client.getmsgid(2);
        client.getmsgsize(3);
        ASSERT_TRUE(pump_until([&] { return rec->events.size() == 5; }));
        EXPECT_EQ(noops, 0) << "told while CAPA was still waited for";
        EXPECT_EQ(rec->events[3], "id 2 uid2");
        EXPECT_EQ(rec->events[4], "size 3 " + std::to_string(server.messages[2].size()));

        for (int32_t n = 1; n <= 3; ++n) {
            client.retrieve(n);
            ASSERT_TRUE(pump_until([&] { return rec->events.size() == static_cast<size_t>(5 + n); }));
            EXPECT_EQ(rec->events.back(), "retrieved " + std::to_string(n));
            EXPECT_EQ(rec->data, server.messages[static_cast<size_t>(n) - 1]);
        }
        client.delete_message(1);
        client.delete_message(3);
        client.close();
        ASSERT_TRUE(pump_until([&] { return rec->has("closed"); }));
        EXPECT_EQ(std::vector<std::string>(rec->events.begin() + 8, rec->events.end()),
                  (std::vector<std::string>{"deleted 1", "deleted 3", "closed"}));
        EXPECT_FALSE(rec->has_prefix("error")) << "no answer was taken for another";
        EXPECT_EQ(server.deleted, (std::set<int>{1, 3}));
        EXPECT_GE(noops, 1);
        EXPECT_EQ(std::count(server.commands.begin(), server.commands.end(), "CAPA"), 1);
        for (const std::string& read : server.reads)
            EXPECT_LE(std::count(read.begin(), read.end(), '\n'), 1) << "sent together: " << read;
    }
}

// However a session ends - with nothing on the wire, behind a download that stalls, behind
// deletions or messages sent in a row, while CAPA is still unanswered (never answered, or answered
// or refused only once the session's end went out), with the connection dropped at QUIT or QUIT
// refused - every answer is taken for its own command: the session's end is told as the server gave
// it, and the deletions told as made are the ones the server made. A session that is to end waits
// for no CAPA.
TEST(Pop3ClientSessionEnd, EveryWayASessionEndsKeepsEachAnswerWithItsCommand) {
    enum class Wire {
        nothing,                // the deletion before is answered; nothing else was asked
        stalled_download,       // a download the caller gave up on; the server finishes it at QUIT
        deletions_behind_capa,  // two deletions wait behind CAPA, still waited for
        deletions_given_up_on,  // two deletions waited behind CAPA; the caller gave up on them
        deletions_in_a_row,     // two deletions on the wire together
        read_aheads_in_a_row,   // two messages read ahead on the wire together
    };
    struct Case {
        const char* name;
        Wire wire;
        std::string capa;  // the answer to CAPA; "" refuses it, "silent" never answers it
        std::string late;  // with a silent CAPA: written just ahead of the first NOOP's answer
        std::string quit;  // the answer to QUIT: "" the standard one, "drop" none and the line closed
        std::vector<std::string> told;  // after the first deletion, up to the session's end
        std::set<int> deleted;
    };
    const std::string pipelining = "+OK\r\nPIPELINING\r\n.\r\n";
    const std::string late_list = "+OK Capability list follows\r\nUIDL\r\nPIPELINING\r\n.\r\n";
    const std::string refused = "-ERR Some deleted messages not removed\r\n";
    const std::string closed_error = std::string("error 2 ") + kPop3ConnectionClosed;
    // clang-format off
    const std::vector<Case> cases = {
        {"nothing on the wire", Wire::nothing, "", "", "", {"closed"}, {1}},
        {"dropped at QUIT", Wire::nothing, "", "", "drop", {closed_error, "closed"}, {}},
        {"QUIT refused", Wire::nothing, "", "", refused,
         {"error 2 Some deleted messages not removed", "closed"}, {}},
        {"behind a stalled download", Wire::stalled_download, "", "", "", {"dropped retrieve", "closed"}, {1}},
        {"CAPA never answered, deletions given up", Wire::deletions_given_up_on, "silent", "", "",
         {"count 2", "closed"}, {1}},
        {"CAPA never answered, deletions waited for", Wire::deletions_behind_capa, "silent", "", "",
         {"count 2", "deleted 2", "deleted 3", "closed"}, {1, 2, 3}},
        {"CAPA never answered, dropped at QUIT", Wire::deletions_given_up_on, "silent", "", "drop",
         {"count 2", closed_error, "closed"}, {}},
        {"CAPA answered late", Wire::deletions_given_up_on, "silent", late_list, "", {"count 2", "closed"}, {1}},
        {"CAPA refused late", Wire::deletions_behind_capa, "silent", "-ERR Unknown command.\r\n", "",
         {"count 2", "deleted 2", "deleted 3", "closed"}, {1, 2, 3}},
        {"deletions in a row", Wire::deletions_in_a_row, pipelining, "", "",
         {"count 2", "deleted 2", "deleted 3", "closed"}, {1, 2, 3}},
        {"messages read ahead in a row", Wire::read_aheads_in_a_row, pipelining, "", "", {"closed"}, {1}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPop3Server server;
        server.serve_lists = true;
        server.messages = {"Subject: one\r\n\r\nfirst\r\n", kTricky, "Subject: three\r\n\r\nthird\r\n"};
        if (c.capa != "silent") server.capa = c.capa;
        int noops = 0;
        server.handler = [&](const std::string& cmd) -> std::optional<Reply> {
            if (cmd == "CAPA" && c.capa == "silent") return std::nullopt;
            if (cmd == "NOOP" && ++noops == 1) return Reply{c.late + "+OK\r\n"};
            if (cmd == "RETR 2" && c.wire == Wire::stalled_download) return std::nullopt;
            if (cmd == "QUIT") {
                if (c.quit == "drop") return Reply{"", true};
                if (!c.quit.empty()) return Reply{c.quit, true};
                auto bye = server.standard(cmd);
                if (c.wire == Wire::stalled_download)
                    bye->bytes = "+OK\r\n" + ScriptedPop3Server::stuffed(server.messages[1]) + bye->bytes;
                return bye;
            }
            return server.standard(cmd);
        };
        auto rec = std::make_shared<Recorder>();
        QtPop3Client::Options options;
        options.capa_wait_ms = 60000;  // never what ends the wait for CAPA here
        QtPop3Client client(options);
        ASSERT_NO_FATAL_FAILURE(log_on_and_list_first(client, server, rec));
        client.delete_message(1);
        ASSERT_TRUE(pump_until([&] { return rec->has("deleted 1"); }));
        rec->events.clear();

        const auto last_sent = [&](const std::string& cmd) {
            return pump_until([&] { return !server.commands.empty() && server.commands.back() == cmd; });
        };
        switch (c.wire) {
            case Wire::nothing:
                break;
            case Wire::stalled_download: {
                const auto retr = client.retrieve(2);
                ASSERT_TRUE(last_sent("RETR 2"));
                client.abandon(retr);
                break;
            }
            case Wire::deletions_behind_capa:
            case Wire::deletions_given_up_on: {
                client.gettotalofmails();  // the deletions wait behind it, in a row
                const auto second = client.delete_message(2);
                const auto third = client.delete_message(3);
                ASSERT_TRUE(last_sent("CAPA"));
                if (c.wire == Wire::deletions_given_up_on) {
                    EXPECT_FALSE(client.abandon(second)) << "it never went out";
                    EXPECT_FALSE(client.abandon(third));
                }
                break;
            }
            case Wire::deletions_in_a_row:
                client.gettotalofmails();
                client.delete_message(2);
                client.delete_message(3);
                ASSERT_TRUE(last_sent("DELE 3"));
                break;
            case Wire::read_aheads_in_a_row:
                client.read_ahead(std::vector<int32_t>{2, 3});
                ASSERT_TRUE(last_sent("RETR 3"));
                break;
        }
        client.close();
        ASSERT_TRUE(pump_until([&] { return rec->has("closed"); })) << server.commands.back();
        pump_until([] { return false; }, 50);  // nothing more is told
        EXPECT_EQ(rec->events, c.told);
        EXPECT_EQ(server.deleted, c.deleted);
        EXPECT_EQ(client.lost_reason(), c.quit == "drop" ? kPop3ConnectionClosed : "");
        EXPECT_EQ(std::count(server.commands.begin(), server.commands.end(), "QUIT"), 1);
        if (c.wire == Wire::deletions_given_up_on) {
            EXPECT_EQ(std::count(server.commands.begin(), server.commands.end(), "DELE 2"), 0);
        }
    }
}

// What came ahead is told at once while more is on its way; a request that needs the wire still
// waits its turn behind what is on it.
TEST_F(ClientFixture, WhatCameAheadIsToldAtOnceWhileMoreIsOnItsWay) {
    server.serve_lists = true;
    server.capa = "+OK\r\nPIPELINING\r\n.\r\n";
    server.messages = {"Subject: one\r\n\r\nfirst\r\n", kTricky, "Subject: three\r\n\r\nthird\r\n", "d\r\n"};
    server.handler = [&](const std::string& c) -> std::optional<Reply> {
        if (c == "RETR 3") return std::nullopt;  // sent below
        return server.standard(c);
    };
    log_on();
    client.getmsgid(1);
    client.getmsgsize(1);  // both lists are in from here on
    ASSERT_TRUE(pump_until([&] { return n_events() == 2; }));
    rec->events.clear();
    client.read_ahead(std::vector<int32_t>{1, 2});
    ASSERT_TRUE(pump_until([&] { return !client.reading_ahead(); }));
    client.read_ahead(std::vector<int32_t>{1, 2, 3});
    ASSERT_TRUE(pump_until([&] { return server.commands.back() == "RETR 3"; }));

    client.retrieve(2);
    client.getmsgsize(2);
    client.retrieve(1);
    ASSERT_TRUE(pump_until([&] { return n_events() == 3; }));
    EXPECT_EQ(rec->events,
              (std::vector<std::string>{"retrieved 2", "size 2 " + std::to_string(kTricky.size()), "retrieved 1"}));
    EXPECT_EQ(rec->data, server.messages[0]);

    client.delete_message(4);
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_EQ(n_events(), 3u) << "the deletion waits behind the message on the wire";
    server.send("+OK\r\n" + ScriptedPop3Server::stuffed(server.messages[2]));
    ASSERT_TRUE(pump_until([&] { return n_events() == 4; }));
    EXPECT_EQ(rec->events.back(), "deleted 4");
    client.retrieve(3);
    ASSERT_TRUE(pump_until([&] { return n_events() == 5; }));
    EXPECT_EQ(rec->events.back(), "retrieved 3");
    EXPECT_EQ(rec->data, server.messages[2]);
}

// Deletions sent together to a server that drops the connection after the first answer: each of
// the others is told as failed, in order, and the session is over.
TEST_F(ClientFixture, DeletionsSentTogetherEachHearOfALostSession) {
    server.serve_lists = true;
    server.capa = "+OK\r\nPIPELINING\r\n.\r\n";
    server.messages = {"a\r\n", "b\r\n", "c\r\n"};
    server.handler = [&](const std::string& cmd) -> std::optional<Reply> {
        if (cmd == "DELE 1") return Reply{"+OK Marked to be deleted.\r\n", true};
        return server.standard(cmd);
    };
    log_on();
    for (int32_t n = 1; n <= 3; ++n) client.delete_message(n);
    ASSERT_TRUE(pump_until([&] { return rec->events.size() == 3; }));
    EXPECT_EQ(rec->events[0], "deleted 1");
    EXPECT_EQ(rec->events[1], "error 1 Connection closed by server");
    EXPECT_EQ(rec->events[2], "error 1 Connection closed by server");
    EXPECT_FALSE(client.logged_on());
    EXPECT_TRUE(server.deleted.empty()) << "no QUIT: nothing was committed";
}

// A read-ahead nobody takes tells nothing; a request made while it is on the wire waits behind it,
// the session's end goes out right behind it, and a read-ahead that waits for the wire is never
// sent once the session is to end.
TEST_F(ClientFixture, AReadAheadNobodyTakesHoldsOnlyTheWire) {
    server.messages = {"a\r\n", "b\r\n", "c\r\n"};
    server.handler = [&](const std::string& c) -> std::optional<Reply> {
        if (c == "RETR 2" || c == "QUIT") return std::nullopt;
        return server.standard(c);
    };
    log_on_with_lists(*this);
    client.read_ahead(2);
    ASSERT_TRUE(pump_until([&] { return server.commands.back() == "RETR 2"; }));
    client.delete_message(1);
    EXPECT_TRUE(client.reading_ahead());
    pump_until([] { return false; }, 100);
    EXPECT_TRUE(rec->events.empty()) << "answered before the download ahead of it";
    EXPECT_EQ(server.commands.back(), "RETR 2");

    // The message comes; then the deletion is made.
    server.send("+OK\r\n" + ScriptedPop3Server::stuffed(server.messages[1]));
    ASSERT_TRUE(pump_until([&] { return n_events() >= 1; }));
    EXPECT_EQ(rec->events, (std::vector<std::string>{"deleted 1"}));
    EXPECT_FALSE(client.reading_ahead());

    // Replaced by another one, arrived or still on the wire: what it brought is dropped unseen,
    // and the one waiting for the wire when the session ends is never sent.
    client.read_ahead(3);
    ASSERT_TRUE(pump_until([&] { return !client.reading_ahead(); }));
    client.read_ahead(2);
    ASSERT_TRUE(pump_until([&] { return server.commands.back() == "RETR 2"; }));
    client.read_ahead(1);
    client.close();
    ASSERT_TRUE(pump_until([&] { return server.commands.back() == "QUIT"; }));
    EXPECT_EQ(std::count(server.commands.begin(), server.commands.end(), "RETR 1"), 0);
    server.send("+OK\r\n" + ScriptedPop3Server::stuffed(server.messages[1]) + "+OK Logging out.\r\n");
    ASSERT_TRUE(pump_until([&] { return rec->has("closed"); }));
    EXPECT_EQ(rec->events, (std::vector<std::string>{"deleted 1", "closed"}));
}

// A session lost during a read-ahead is told by the next request, with the loss's own reason.
TEST_F(ClientFixture, ASessionLostDuringAReadAheadIsToldByTheNextRequest) {
    server.messages = {"a\r\n", "Subject: half\r\n\r\nnot all of it\r\n"};
    server.handler = [&](const std::string& c) -> std::optional<Reply> {
        if (c == "RETR 2") return Reply{"+OK\r\nSubject: half\r\n\r\nnot", true};
        return server.standard(c);
    };
    log_on_with_lists(*this);
    client.read_ahead(2);
    ASSERT_TRUE(pump_until([&] { return !client.logged_on(); }));
    pump_until([] { return false; }, 50);
    EXPECT_TRUE(rec->events.empty()) << rec->events.front();
    client.retrieve(2);
    ASSERT_TRUE(pump_until([&] { return n_events() >= 1; }));
    EXPECT_EQ(rec->events, (std::vector<std::string>{std::string("error 9 ") + kPop3ConnectionClosed}));
}

TEST_F(ClientFixture, TheIdleTimeoutEndsASilentServer) {
    server.greeting.clear();
    client.set_timeout(1);
    client.connect("127.0.0.1", "alice", "secret");
    ASSERT_TRUE(pump_until([&] { return !rec->events.empty(); }, 4000));
    EXPECT_EQ(rec->events[0], std::string("error 0 ") + kPop3TimedOut);
}

TEST(Pop3ClientConnect, ClosedPortAndUnknownHostAreTold) {
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const auto closed_port = probe.serverPort();
    probe.close();

    ScriptedPop3Server server;
    QtPop3Client::Options options;
    options.lookup_host = [](const std::string& host) { return host == "pop.test" ? "127.0.0.1" : ""; };
    QtPop3Client client(options);
    auto rec = std::make_shared<Recorder>();
    client.set_listener(rec);

    client.set_server_port(closed_port);
    client.connect("127.0.0.1", "alice", "secret");
    ASSERT_TRUE(pump_until([&] { return rec->events.size() >= 1; }));
    EXPECT_EQ(rec->events[0], std::string("error 0 ") + kPop3ConnectionRefused);

    client.set_server_port(server.port());
    client.connect("nowhere.test", "alice", "secret");
    ASSERT_TRUE(pump_until([&] { return rec->events.size() >= 2; }));
    EXPECT_EQ(rec->events[1], std::string("error 0 ") + kPop3HostNotFound);

    client.connect("pop.test", "alice", "secret");
    ASSERT_TRUE(pump_until([&] { return rec->events.size() >= 3; }));
    EXPECT_EQ(rec->events[2], "connected");
}

TEST(Pop3ClientTexts, FixedFailureTextsNeverLookLikeARefusedLogOn) {
    // The account detection takes a server that complains about the log-on data as a POP3 server,
    // so a failure of the network must not read like one.
    const char* fixed[] = {kPop3InvalidPort, kPop3HostNotFound, kPop3ConnectionRefused, kPop3ConnectionClosed,
                           kPop3TimedOut,    kPop3NotConnected, kPop3NetworkError,      kPop3StlsRefused,
                           kPop3BadReply,    kPop3LineTooLong,  kPop3ReplyTooLarge,     kPop3ErrReplyEmpty};
    for (const char* text : fixed) {
        std::string lower = text;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (const char* word : {"password", "user", "login", "account"}) {
            EXPECT_EQ(lower.find(word), std::string::npos) << text;
        }
    }
}

}  // namespace
}  // namespace qf
