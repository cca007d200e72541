// Each loopback peer starts, answers as the later tests expect, and holds what they need to check.
#include "support/peers.h"

#include <gtest/gtest.h>

#include <QTcpSocket>
#include <chrono>

#include "platform/resolver.h"
#include "support/scripted_tcp_server.h"

namespace qf::test {
namespace {

// A minimal blocking POP3 client, enough to prove the server answers.
class Pop3Dialog {
  public:
    explicit Pop3Dialog(uint16_t port) {
        socket_.connectToHost("127.0.0.1", port);
        connected_ = socket_.waitForConnected(5000);
        if (connected_) greeting = line();
    }
    std::string line() {
        while (!socket_.canReadLine())
            if (!socket_.waitForReadyRead(5000)) return "<no answer>";
        std::string l = socket_.readLine().toStdString();
        // Strips any trailing CR and LF: "+OK\r\n" keeps indexes 0 to 2. A bare "\r\n" gives npos
        // + 1 == 0, an empty string, which is how the blank header-body line shows up in the RETR
        // lines.
        return l.substr(0, l.find_last_not_of("\r\n") + 1);
    }
    std::string command(const std::string& c) {
        socket_.write((c + "\r\n").c_str());
        socket_.waitForBytesWritten(5000);
        return line();
    }
    // The lines of a multi-line answer up to the closing ".", still dot-stuffed.
    std::vector<std::string> lines() {
        std::vector<std::string> out;
        // Also stops on "<no answer>", so a server that drops or stalls mid-list ends the loop
        // after the 5-second waits instead of spinning.
        for (std::string l = line(); l != "." && l != "<no answer>"; l = line()) out.push_back(l);
        return out;
    }
    bool connected() const { return connected_; }
    std::string greeting;

  private:
    QTcpSocket socket_;
    bool connected_ = false;
};

ToolResult curl(std::vector<std::string> args, const std::string& input = {}) {
    // Inserted at the front, so the caller's URL and options follow. curl's own 10-second limit
    // ends a stalled transfer well before run_tool's 20-second limit would kill it.
    args.insert(args.begin(), {"--silent", "--show-error", "--max-time", "10"});
    return run_tool("curl", args, 20000, input);
}

// The zone makes names under example.test that have no record answer NXDOMAIN, so
// "missing.example.test" below gets an empty address instead of a refusal.
TEST(DnsPeerTest, AnswersTheGivenRecordsAndLogsQueries) {
    DnsPeer peer({.zones = {"example.test"},
                  .hosts = {{"mail.example.test", "192.0.2.25"}},
                  .mx = {{"example.test", "mail.example.test", 10}},
                  .txt = {{"t.example.test", "say \"hi\""}}});
    EXPECT_EQ(peer.server(), "127.0.0.1:" + std::to_string(peer.port()));
    const Resolver resolver(peer.server(), 1000, 1);
    EXPECT_EQ(resolver.first_ipv4("mail.example.test"), "192.0.2.25");
    EXPECT_EQ(resolver.first_ipv4("missing.example.test"), "");
    const auto mx = resolver.lookup_mx("example.test").records;
    ASSERT_EQ(mx.size(), 1u);
    EXPECT_EQ(mx[0].host, "mail.example.test");
    // The test waits for each logged line instead of reading queries() once, so the check does not
    // depend on when dnsmasq writes its log.
    EXPECT_TRUE(peer.wait_for_query("A missing.example.test"));
    EXPECT_TRUE(peer.wait_for_query("MX example.test"));
}

TEST(DnsPeerTest, TwoPeersAtOnceGetTheirOwnPortsAndRecords) {
    // Neither peer is given a zone; "h.test" is answered only from its host record. The two
    // different addresses show that each resolver reached its own daemon.
    DnsPeer one({.hosts = {{"h.test", "192.0.2.1"}}});
    DnsPeer two({.hosts = {{"h.test", "192.0.2.2"}}});
    EXPECT_NE(one.port(), two.port());
    EXPECT_EQ(Resolver(one.server(), 1000, 1).first_ipv4("h.test"), "192.0.2.1");
    EXPECT_EQ(Resolver(two.server(), 1000, 1).first_ipv4("h.test"), "192.0.2.2");
}

TEST(DnsPeerTest, ConfigurationLineBreaksAreRefused) {
    // A line break inside a name would add a further dnsmasq setting, here an upstream server. The
    // constructor must throw PeerError for it rather than start a daemon.
    EXPECT_THROW(DnsPeer({.hosts = {{"h.test\nserver=1.1.1.1", "192.0.2.1"}}}), PeerError);
}

TEST(DnsPeerTest, APeerThatCannotStartFailsWithItsOwnWords) {
    try {
        // dnsmasq exits on the unknown option. The PeerError text must carry the peer's phrase,
        // the daemon's own "bad option" and the offending setting, all taken from the end of its
        // log.
        DnsPeer peer({.extra_lines = {"no-such-option-here"}});
        FAIL() << "dnsmasq started with a bad configuration";
    } catch (const PeerError& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("dnsmasq ended before it answered"), std::string::npos) << what;
        EXPECT_NE(what.find("bad option"), std::string::npos) << what;
        EXPECT_NE(what.find("no-such-option-here"), std::string::npos) << what;
    }
}

TEST(BlackHoleDnsTest, ReadsQuestionsAndNeverAnswers) {
    BlackHoleDns hole;
    const auto start = std::chrono::steady_clock::now();
    // The 3-second bound checks that the resolver gives up on its own against a server that never
    // replies. The received count then proves the question did arrive.
    EXPECT_EQ(Resolver(hole.server(), 200, 1).first_ipv4("anything.test"), "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_GE(hole.questions_received(), 1);
}

TEST(Pop3PeerTest, PlainLogOnListsReadsAndDeletes) {
    Pop3Peer peer({.users = {{"alice", "alicepw"}, {"bob", "bobpw"}}});
    // The body line starting with a dot must come back dot-stuffed as "..hidden dot" in RETR. LIST
    // sizes are the raw byte counts with their CRLFs.
    const std::string first = "From: a@example.test\r\nSubject: one\r\n\r\n.hidden dot\r\nbody\r\n";
    const std::string second = "From: b@example.test\r\nSubject: two\r\n\r\nsecond\r\n";
    peer.drop_message("alice", first);
    peer.drop_message("alice", second);

    {
        Pop3Dialog pop(peer.port());
        ASSERT_TRUE(pop.connected()) << peer.log();
        EXPECT_EQ(pop.greeting.rfind("+OK", 0), 0u) << pop.greeting;
        EXPECT_EQ(pop.command("USER alice").rfind("+OK", 0), 0u);
        // After the refused PASS, the dialog starts again with USER before the right password.
        EXPECT_EQ(pop.command("PASS wrong").rfind("-ERR", 0), 0u);
        EXPECT_EQ(pop.command("USER alice").rfind("+OK", 0), 0u);
        ASSERT_EQ(pop.command("PASS alicepw").rfind("+OK", 0), 0u) << peer.log();
        ASSERT_EQ(pop.command("LIST").rfind("+OK", 0), 0u);
        EXPECT_EQ(pop.lines(), (std::vector<std::string>{"1 " + std::to_string(first.size()),
                                                         "2 " + std::to_string(second.size())}));
        ASSERT_EQ(pop.command("UIDL").rfind("+OK", 0), 0u);
        const auto uidl = pop.lines();
        ASSERT_EQ(uidl.size(), 2u);
        EXPECT_EQ(uidl[0].rfind("1 ", 0), 0u);
        // Only the part after "N " is compared, so the two messages must have different unique
        // ids.
        EXPECT_NE(uidl[0].substr(2), uidl[1].substr(2));
        ASSERT_EQ(pop.command("RETR 1").rfind("+OK", 0), 0u);
        EXPECT_EQ(pop.lines(), (std::vector<std::string>{"From: a@example.test", "Subject: one", "",
                                                         "..hidden dot", "body"}));
        EXPECT_EQ(pop.command("DELE 1").rfind("+OK", 0), 0u);
        EXPECT_EQ(pop.command("QUIT").rfind("+OK", 0), 0u);
    }
    // DELE takes effect at QUIT, so once the dialog's block has closed, only the second message is
    // left in alice's mailbox.
    EXPECT_EQ(peer.mailbox("alice"), std::vector<std::string>{second});
    EXPECT_TRUE(peer.mailbox("bob").empty());

    // The server numbers messages in the order they were dropped.
    std::vector<std::string> expected;
    for (int i = 0; i < 12; ++i) {
        // Bodies shrink by 7 bytes each, from 100 x's down to 23 for i == 11. Every message
        // therefore has a different size, and any reordering shows in the LIST sizes.
        expected.push_back("Subject: " + std::to_string(i) + "\r\n\r\n" + std::string(100 - 7 * i, 'x') +
                           "\r\n");
        peer.drop_message("bob", expected.back());
    }
    EXPECT_EQ(peer.mailbox("bob"), expected);
    Pop3Dialog pop(peer.port());
    pop.command("USER bob");
    ASSERT_EQ(pop.command("PASS bobpw").rfind("+OK", 0), 0u);
    ASSERT_EQ(pop.command("LIST").rfind("+OK", 0), 0u);
    std::vector<std::string> sizes;
    for (size_t i = 0; i < expected.size(); ++i)
        sizes.push_back(std::to_string(i + 1) + " " + std::to_string(expected[i].size()));
    EXPECT_EQ(pop.lines(), sizes);
}

TEST(Pop3PeerTest, TlsOnPop3sAndStlsWithTheTestCa) {
    Pop3Peer peer({.tls = true});
    peer.drop_message("alice", "Subject: x\r\n\r\nx\r\n");
    ASSERT_NE(peer.pop3s_port(), 0);
    ASSERT_FALSE(peer.ca_cert_path().empty());
    const std::string pop3s = "pop3s://localhost:" + std::to_string(peer.pop3s_port()) + "/";
    const std::string plain = "pop3://localhost:" + std::to_string(peer.port()) + "/";

    ToolResult r = curl({pop3s, "-u", "alice:alicepw", "--cacert", peer.ca_cert_path()});
    EXPECT_EQ(r.exit_code, 0) << r.err << peer.log();
    EXPECT_EQ(r.out, "1 17\r\n");
    // On the plain port, --ssl-reqd makes curl upgrade with STLS or fail. -X UIDL asks for the ids
    // instead of LIST.
    r = curl({plain, "--ssl-reqd", "-u", "alice:alicepw", "--cacert", peer.ca_cert_path(), "-X", "UIDL"});
    EXPECT_EQ(r.exit_code, 0) << r.err << peer.log();
    EXPECT_EQ(r.out.rfind("1 ", 0), 0u);
    // Without --cacert, curl does not know the test CA. Exit code 60 is curl's failure to verify
    // the peer certificate.
    r = curl({pop3s, "-u", "alice:alicepw"});
    EXPECT_EQ(r.exit_code, 60) << "a server the client does not trust must be refused";
}

TEST(Pop3PeerTest, FaultyCertificatesFailVerification) {
    // One CA is shared by every peer in the loop. Each peer must then report the given CA's path
    // rather than one of its own.
    const TestCa ca;
    for (const CertKind kind : {CertKind::Expired, CertKind::SelfSigned, CertKind::WrongHost}) {
        Pop3Peer peer({.tls = true, .cert = kind, .ca = &ca});
        EXPECT_EQ(peer.ca_cert_path(), ca.cert_path());
        const ToolResult r = curl({"pop3s://localhost:" + std::to_string(peer.pop3s_port()) + "/", "-u",
                                   "alice:alicepw", "--cacert", ca.cert_path()});
        // The kind is printed as its number so a failure names which certificate was accepted.
        EXPECT_EQ(r.exit_code, 60) << static_cast<int>(kind) << " " << r.err;
    }
}

TEST(SmtpPeerTest, PlainSinkKeepsEnvelopeAndExactBytes) {
    SmtpPeer peer;
    // curl dot-stuffs the leading-dot line on the wire and the sink unstuffs it. data must equal
    // the original bytes exactly.
    const std::string message = "From: a@example.test\r\nSubject: hi\r\n\r\n.starts with a dot\r\nend\r\n";
    const ToolResult r =
        curl({"smtp://127.0.0.1:" + std::to_string(peer.port()), "--mail-from", "a@example.test",
              "--mail-rcpt", "x@example.test", "--mail-rcpt", "y@example.test", "-T", "-"},
             message);
    ASSERT_EQ(r.exit_code, 0) << r.err << peer.log();
    const auto got = peer.received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].mail_from, "a@example.test");
    EXPECT_EQ(got[0].rcpt_to, (std::vector<std::string>{"x@example.test", "y@example.test"}));
    EXPECT_EQ(got[0].auth_user, "");
    EXPECT_EQ(got[0].data, message);
}

TEST(SmtpPeerTest, AuthNeedsStarttlsAndTheRightPassword) {
    SmtpPeer peer({.users = {{"carol", "carolpw"}}});
    const std::string url = "smtp://localhost:" + std::to_string(peer.port());
    const auto send = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = {
            url, "--mail-from", "c@example.test", "--mail-rcpt", "d@example.test", "-T", "-"};
        args.insert(args.end(), extra.begin(), extra.end());
        return curl(args, "Subject: s\r\n\r\nbody\r\n");
    };
    ToolResult r = send({"--ssl-reqd", "--cacert", peer.ca_cert_path(), "-u", "carol:carolpw"});
    ASSERT_EQ(r.exit_code, 0) << r.err << peer.log();
    r = send({"--ssl-reqd", "--cacert", peer.ca_cert_path(), "-u", "carol:wrong"});
    // Exit code 67 is curl's "login denied": TLS succeeded, the password did not.
    EXPECT_EQ(r.exit_code, 67) << r.err;
    r = send({"-u", "carol:carolpw"});
    // Without --ssl-reqd curl does not insist on STARTTLS. The sink, having users, refuses AUTH or
    // mail on the plain session, so this send fails.
    EXPECT_NE(r.exit_code, 0) << "mail without TLS must be refused";
    r = send({"--ssl-reqd", "-u", "carol:carolpw"});
    // STARTTLS with no --cacert fails certificate verification before AUTH.
    EXPECT_EQ(r.exit_code, 60) << r.err;

    // Of the four sends, only the first both verified the server and logged on, so exactly one
    // message with auth_user "carol" is kept.
    const auto got = peer.received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].auth_user, "carol");
    EXPECT_EQ(got[0].data, "Subject: s\r\n\r\nbody\r\n");
}

TEST(ScriptedTcpServerTest, PlaysItsScriptToEachClient) {
    using S = ScriptedTcpServer;
    // As the test reads the script: send greets on connect, each reply answers one received line,
    // and close drops the connection after the cut-short "+OK cut".
    S server({S::send("+OK hello\r\n"), S::reply("+OK 1 10\r\n"), S::reply("+OK cut"), S::close()});
    // Two rounds show the script replays from the start for each new connection.
    for (int round = 0; round < 2; ++round) {
        QTcpSocket socket;
        socket.connectToHost("127.0.0.1", server.port());
        ASSERT_TRUE(socket.waitForConnected(5000));
        ASSERT_TRUE(socket.waitForReadyRead(5000));
        EXPECT_EQ(socket.readLine().toStdString(), "+OK hello\r\n");
        socket.write("STAT\r\n");
        ASSERT_TRUE(socket.waitForReadyRead(5000));
        EXPECT_EQ(socket.readLine().toStdString(), "+OK 1 10\r\n");
        // A bare LF still ends a line: lines_received lists "RETR 1" like the CRLF-ended "STAT".
        socket.write("RETR 1\n");
        while (socket.state() == QAbstractSocket::ConnectedState) socket.waitForReadyRead(5000);
        EXPECT_EQ(socket.readAll().toStdString(), "+OK cut") << "the reply is cut short, then the line drops";
    }
    EXPECT_EQ(server.connections(), 2);
    EXPECT_EQ(server.lines_received(), (std::vector<std::string>{"STAT", "RETR 1", "STAT", "RETR 1"}));
}

TEST(ScriptedTcpServerTest, HangsUntilDestroyed) {
    using S = ScriptedTcpServer;
    // hang keeps the connection open after the greeting without sending or closing, the state the
    // destructor must break.
    auto server = std::make_unique<S>(std::initializer_list<S::Script>{S::send("+OK\r\n"), S::hang()});
    QTcpSocket socket;
    socket.connectToHost("127.0.0.1", server->port());
    ASSERT_TRUE(socket.waitForConnected(5000));
    ASSERT_TRUE(socket.waitForReadyRead(5000));
    socket.readAll();
    // The connection still stands after the greeting, so the disconnect that follows comes only
    // from destroying the server.
    EXPECT_EQ(socket.state(), QAbstractSocket::ConnectedState);
    server.reset();  // stops promptly even while a client hangs on it
    socket.waitForDisconnected(5000);
    EXPECT_EQ(socket.state(), QAbstractSocket::UnconnectedState);
    // Everything sent before the close arrives ahead of it: a hanging server sent nothing more.
    EXPECT_EQ(socket.readAll().toStdString(), "");
}

}  // namespace
}  // namespace qf::test
