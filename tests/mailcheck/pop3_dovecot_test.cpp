// The request layer and the real client against Dovecot on loopback: a mailbox of a dozen
// messages read, fetched byte for byte, deleted (committed only by the close), and every way a
// log-on fails: wrong password, closed port, unknown host, certificates that must be refused.
#include <gtest/gtest.h>

#include <QSslCertificate>
#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/program_state.h"
#include "mailcheck/pop3_requests.h"
#include "platform/message_parser.h"
#include "platform/pop3_client.h"
#include "platform/resolver.h"
#include "support/peers.h"
#include "support/pop3_harness.h"

namespace qf {
namespace {

using test::Pop3Options;
using test::Pop3Peer;

// Records the text of each connection error box. Showing the main window does nothing here.
struct Boxes final : ConnectionErrorPrompt {
    std::vector<std::string> shown;
    void show_connection_error(const std::string& text) override { shown.push_back(text); }
    void show_main_window() override {}
};

// A dozen messages with what a mailbox holds: dot lines, a lone dot, 8-bit text, a long line,
// attachments, an empty body.
std::vector<std::string> dozen() {
    std::vector<std::string> out;
    for (int i = 1; i <= 12; ++i) {
        std::string m = "From: sender" + std::to_string(i) +
                        "@example.test\r\nTo: alice@example.test\r\n"
                        "Subject: message " +
                        std::to_string(i) + "\r\n";
        // The body shape cycles every four messages. Each POP3 transfer problem comes up three
        // times in the dozen.
        switch (i % 4) {
            case 0:
                // Lines that start with a dot are dot-stuffed on the wire, so a byte-for-byte
                // match shows the client removes the stuffing again.
                m += "\r\n.\r\n..two dots\r\n.one dot\r\nend\r\n";
                break;
            case 1:
                // Gives an 8-bit byte in the body and a 3000-character line.
                m += "Content-Type: text/plain; charset=iso-8859-1\r\n\r\ncaf\xe9 " + std::string(3000, 'w') +
                     "\r\n";
                break;
            case 2:
                m += "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: "
                     "text/html\r\n\r\n<p>hi</p>\r\n"
                     "--b\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; "
                     "filename=a.pdf\r\n\r\n"
                     "JVBERi0x\r\n--b--\r\n";
                break;
            default:
                m += "\r\n";
                break;
        }
        out.push_back(m);
    }
    return out;
}

// Builds client options that also trust the CA certificates read from ca_path. With pop_ssl on, a
// connection to stls_port upgrades with STLS. Any other port is taken to speak TLS from the start.
QtPop3Client::Options trusting(const std::string& ca_path, int32_t stls_port = 110) {
    QtPop3Client::Options o;
    o.extra_ca_certificates = QSslCertificate::fromPath(QString::fromStdString(ca_path));
    o.stls_port = stls_port;
    return o;
}

// Each test talks to a real Dovecot on loopback through the request layer. Error boxes are
// collected in boxes rather than shown.
struct Dovecot : ::testing::Test {
    test::RealTimeMain live;
    Main& m = live.m;
    Boxes boxes;

    void account(uint16_t port, const std::string& password = "alicepw") {
        m.components.popmsg = std::make_shared<MessageParser>();
        m.account.mail_profile = "Home";
        m.account.pop_server = "127.0.0.1";
        m.account.pop_port = std::to_string(port);
        m.account.pop_account = "alice";
        m.account.pop_password = password;
        m.account.pop_ssl = "no";
        m.account.pop_secure = "no";
        m.schedule.manual_check = true;
    }
    // Matches whole log lines only, not parts of a line.
    bool logged(const std::string& line) const {
        const auto lines = live.log_lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
};

TEST_F(Dovecot, ReadsFetchesAndDeletesLikeTheCheckDoes) {
    Pop3Peer peer;
    const auto messages = dozen();
    for (const auto& msg : messages) peer.drop_message("alice", msg);
    create_popmain(m);
    account(peer.port());

    // All requests below need a connected session. The assert stops the test and shows the server
    // log if the log-on failed.
    open_pop_connection(m, boxes);
    ASSERT_EQ(m.pop3.connect_status, "connected") << peer.log();
    get_message_count(m);
    EXPECT_EQ(m.message.message_count, 12);

    std::vector<std::string> ids;
    for (int n = 1; n <= 12; ++n) {
        SCOPED_TRACE(n);
        get_message_id(m, n);
        EXPECT_EQ(m.pop3.msgid_status, "success");
        EXPECT_EQ(m.message.message_id.size(), 16U);  // Dovecot's UID and UIDVALIDITY in hex
        ids.push_back(m.message.message_id);
        get_message_size(m, n);
        // The size the server reports must equal the length of the message as it was dropped.
        EXPECT_EQ(m.message.message_size, static_cast<int32_t>(messages[n - 1].size()));
        // Empties the parser before each fetch, so a fetch that writes nothing cannot pass on the
        // content of the one before.
        m.components.popmsg->RawContent("");
        raw_content(m, n);
        EXPECT_EQ(m.pop3.retrieve_status, "success");
        EXPECT_EQ(m.components.popmsg->RawContent(), messages[n - 1]) << "not byte for byte";
    }
    // All twelve ids differ, so each message can be told apart by its id.
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 12U);

    m.components.popmsg->RawContent("");
    // A header request yields the text up to and including the blank line that ends the header.
    get_message_header(m, 3);
    EXPECT_EQ(m.pop3.header_status, "success");
    const std::string& third = messages[2];
    EXPECT_EQ(m.components.popmsg->RawContent(), third.substr(0, third.find("\r\n\r\n") + 4));
    EXPECT_EQ(m.components.popmsg->GetSubject(), "message 3");

    // A delete is undone when the session ends without a close...
    delete_on_server(m, 1);
    EXPECT_EQ(m.pop3.delete_status, "success");
    // Opening again without close_pop_connection ends the first session with no QUIT. The server
    // therefore rolls back the delete of message 1 and still counts twelve.
    open_pop_connection(m, boxes);  // a new log-on drops the old session unclosed
    ASSERT_EQ(m.pop3.connect_status, "connected");
    get_message_count(m);
    EXPECT_EQ(m.message.message_count, 12);
    get_message_id(m, 1);
    EXPECT_EQ(m.message.message_id, ids[0]) << "ids must stay the same from session to session";

    // ...and made final by the close.
    delete_on_server(m, 2);
    EXPECT_EQ(m.pop3.delete_status, "success");
    close_pop_connection(m);
    EXPECT_EQ(m.pop3.close_status, "success");
    // The delete of message 1 was rolled back and the delete of message 2 was committed by the
    // close, leaving eleven.
    EXPECT_EQ(peer.mailbox("alice").size(), 11U);
    EXPECT_TRUE(boxes.shown.empty());
}

// A message read ahead that came while the program was busy elsewhere for longer than the client's
// idle time-out (no event delivery meanwhile) is an answer in time, not a silent server.
TEST_F(Dovecot, AMessageReadAheadWhileTheProgramIsBusyIsNoTimeout) {
    Pop3Peer peer;
    const auto messages = dozen();
    for (const auto& msg : messages) peer.drop_message("alice", msg);
    create_popmain(m);
    account(peer.port());
    open_pop_connection(m, boxes);
    ASSERT_EQ(m.pop3.connect_status, "connected") << peer.log();
    get_message_count(m);
    get_message_id(m, 1);
    get_message_size(m, 1);
    Pop3Client& client = *m.components.popmain;
    // A one-second time-out is shorter than the 1500 ms sleep below. Without the read-ahead, the
    // wait would count as the server falling silent.
    client.set_timeout(1);
    // Asks for message 2 before the sleep, so its reply is already buffered when raw_content comes
    // to read it.
    client.read_ahead(2);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    m.components.popmsg->RawContent("");
    raw_content(m, 2);
    EXPECT_EQ(m.pop3.retrieve_status, "success");
    EXPECT_EQ(m.components.popmsg->RawContent(), messages[1]);
    // The session must still count as alive, so later requests are not failed at once.
    EXPECT_FALSE(pop_session_lost(m));
    EXPECT_FALSE(logged("Failure: Timed out"));
}

TEST_F(Dovecot, AWrongPasswordShowsDovecotsOwnText) {
    Pop3Peer peer;
    create_popmain(m);
    account(peer.port(), "not-the-password");
    open_pop_connection(m, boxes);
    EXPECT_EQ(m.pop3.connect_status, "failed");
    // rfind with position 0 returns 0 only when the text starts with the prefix.
    EXPECT_EQ(m.pop3.pop_error_text.rfind("Login failed: ", 0), 0U) << m.pop3.pop_error_text;
    ASSERT_EQ(boxes.shown.size(), 1U);
    EXPECT_NE(boxes.shown[0].find("Error: Login failed: [AUTH] Authentication failed."), std::string::npos)
        << boxes.shown[0];
    // The wrong password must not appear anywhere in the log, not even inside an error line.
    EXPECT_EQ(live.log_text().find("not-the-password"), std::string::npos);
    // The server saw the attempt (the certificate test relies on this line to show it saw none).
    EXPECT_NE(peer.log().find("user=<alice>"), std::string::npos) << peer.log();
}

TEST_F(Dovecot, SecureLogOnWithApop) {
    Pop3Options options;
    options.apop = true;
    Pop3Peer peer(options);
    create_popmain(m);
    account(peer.port());
    // A secure log-on uses APOP, so the password itself never crosses the wire.
    m.account.pop_secure = "yes";
    open_pop_connection(m, boxes);
    EXPECT_EQ(m.pop3.connect_status, "connected") << peer.log();
    // With APOP, a wrong password still fails in the same words as a plain log-on.
    m.account.pop_password = "wrong";
    open_pop_connection(m, boxes);
    EXPECT_EQ(m.pop3.connect_status, "failed");
    EXPECT_EQ(m.pop3.pop_error_text.rfind("Login failed: ", 0), 0U);

    // Without APOP offered, a secure log-on fails and sends no password.
    Pop3Peer plain_only;
    // This peer offers no APOP, so the secure log-on is refused on the client side with
    // kPop3NoApop.
    account(plain_only.port());
    m.account.pop_secure = "yes";
    open_pop_connection(m, boxes);
    EXPECT_EQ(m.pop3.connect_status, "failed");
    EXPECT_EQ(m.pop3.pop_error_text, kPop3NoApop);
}

TEST_F(Dovecot, TlsWithTheTrustedTestCa) {
    Pop3Options options;
    options.tls = true;
    Pop3Peer peer(options);
    peer.drop_message("alice", dozen()[0]);
    std::string big = "Subject: big\r\n\r\n";
    while (big.size() < 1500 * 1024) big += std::string(998, 'q') + "\r\n";
    peer.drop_message("alice", big);

    // Implicit TLS on the POP3S port.
    attach_popmain(m, std::make_shared<QtPop3Client>(trusting(peer.ca_cert_path(), peer.port())));
    account(peer.pop3s_port());
    m.account.pop_ssl = "yes";
    open_pop_connection(m, boxes);
    ASSERT_EQ(m.pop3.connect_status, "connected") << m.pop3.pop_error_text;
    raw_content(m, 1);
    EXPECT_EQ(m.components.popmsg->RawContent(), dozen()[0]);
    get_message_size(m, 2);
    raw_content(m, 2);
    EXPECT_EQ(m.pop3.retrieve_status, "success") << m.pop3.pop_error_text;
    EXPECT_TRUE(m.components.popmsg->RawContent() == big) << "a large message over TLS came back changed";
    close_pop_connection(m);

    // STLS on the plain port.
    account(peer.port());
    m.account.pop_ssl = "yes";
    open_pop_connection(m, boxes);
    ASSERT_EQ(m.pop3.connect_status, "connected") << m.pop3.pop_error_text;
    get_message_count(m);
    EXPECT_EQ(m.message.message_count, 2);
    close_pop_connection(m);
    EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(Dovecot, CertificatesThatCannotBeTrustedAreRefusedBeforeTheLogOn) {
    struct Case {
        const char* name;
        test::CertKind cert;
        bool trust_ca;
        const char* reason;  // what the box says, in words
    };
    const std::vector<Case> cases = {
        {"unknown CA", test::CertKind::Trusted, false,
         "certificate is not from an authority this computer trusts"},
        {"self-signed", test::CertKind::SelfSigned, true,
         "certificate is not from an authority this computer trusts"},
        {"wrong host", test::CertKind::WrongHost, true, "certificate is not valid for the name 127.0.0.1"},
        {"expired", test::CertKind::Expired, true, "certificate has expired"},
    };
    // Each kind of certificate the client must refuse is tried over implicit TLS and over STLS.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pop3Options options;
        options.tls = true;
        options.cert = c.cert;
        Pop3Peer peer(options);
        for (const bool stls : {false, true}) {
            SCOPED_TRACE(stls ? "STLS" : "implicit");
            QtPop3Client::Options o =
                c.trust_ca ? trusting(peer.ca_cert_path(), peer.port()) : QtPop3Client::Options{};
            // Set in both branches, so STLS is used only when the plain port is the target.
            o.stls_port = peer.port();
            std::vector<std::string> tls_log;
            o.log = [&tls_log](const std::string& line) { tls_log.push_back(line); };
            attach_popmain(m, std::make_shared<QtPop3Client>(o));
            account(stls ? peer.port() : peer.pop3s_port());
            m.account.pop_ssl = "yes";
            open_pop_connection(m, boxes);
            EXPECT_EQ(m.pop3.connect_status, "failed");
            EXPECT_EQ(m.pop3.pop_error_text.rfind(kPop3TlsErrorPrefix, 0), 0U) << m.pop3.pop_error_text;
            // The box gives the reason in words, after kPop3TlsErrorPrefix.
            EXPECT_NE(m.pop3.pop_error_text.find(c.reason), std::string::npos) << m.pop3.pop_error_text;
            // The library's own text is kept for the log.
            ASSERT_FALSE(tls_log.empty());
            // The first log line names the host and port, followed by the TLS library's own text.
            EXPECT_EQ(tls_log.front().rfind("TLS failure with 127.0.0.1 port ", 0), 0U) << tls_log.front();
        }
        // Checked after both modes have run. The server log holds no user line, so the log-on
        // never started on any refused certificate.
        EXPECT_EQ(peer.log().find("user=<alice>"), std::string::npos)
            << "credentials went to an untrusted server";
    }
}

TEST_F(Dovecot, TlsToAPlainPortIsToldInWordsWithTheLibraryTextInTheLog) {
    Pop3Peer peer;
    QtPop3Client::Options o;
    // With no port matching 1, the client sends a TLS hello to a server that answers in plain
    // POP3.
    o.stls_port = 1;  // the peer's plain port is then taken for one that speaks TLS from the start
    std::vector<std::string> tls_log;
    o.log = [&tls_log](const std::string& line) { tls_log.push_back(line); };
    attach_popmain(m, std::make_shared<QtPop3Client>(o));
    account(peer.port());
    m.account.pop_ssl = "yes";
    open_pop_connection(m, boxes);
    EXPECT_EQ(m.pop3.connect_status, "failed");
    EXPECT_EQ(m.pop3.pop_error_text,
              std::string(kPop3TlsErrorPrefix) + "the server did not answer with TLS on port " +
                  std::to_string(peer.port()) + " (it may expect an unencrypted connection there)");
    ASSERT_EQ(boxes.shown.size(), 1U);
    // The box holds only the reason in words. The OpenSSL text goes to the log alone.
    EXPECT_EQ(boxes.shown[0].find("SSL routines"), std::string::npos) << boxes.shown[0];
    ASSERT_FALSE(tls_log.empty());
    // The library's own reason stays in the log for diagnosis.
    EXPECT_NE(tls_log.front().find("wrong version number"), std::string::npos) << tls_log.front();
}

TEST_F(Dovecot, ClosedPortAndUnknownHostAreToldInTheBox) {
    // A port on which nothing listens, so the connect is refused.
    const uint16_t closed = test::closed_tcp_port();
    // A DNS server for the zone "test" that knows a single host. The program resolves names
    // through it once m.resolver points at resolver.
    test::DnsPeer dns({.zones = {"test"}, .hosts = {{"pop.known.test", "127.0.0.1"}}});
    Resolver resolver(dns.server(), 1000, 1);
    m.resolver = &resolver;
    create_popmain(m);

    account(closed);
    open_pop_connection(m, boxes);
    EXPECT_EQ(m.pop3.connect_status, "failed");
    ASSERT_EQ(boxes.shown.size(), 1U);
    // The box sets the error apart as its own paragraph, with two carriage returns before and
    // after.
    EXPECT_NE(boxes.shown[0].find("\r\rError: Connection refused\r\r"), std::string::npos);

    m.account.pop_server = "pop.unknown.test";
    open_pop_connection(m, boxes);
    EXPECT_EQ(m.pop3.connect_status, "failed");
    ASSERT_EQ(boxes.shown.size(), 2U);
    // The box names the account by its mail profile, "Home".
    EXPECT_NE(boxes.shown[1].find("for your Home account.\r\rError: Host not found\r\r"), std::string::npos);

    // A name the resolver knows reaches the server behind it.
    Pop3Peer peer;
    account(peer.port());
    m.account.pop_server = "pop.known.test";
    open_pop_connection(m, boxes);
    EXPECT_EQ(m.pop3.connect_status, "connected") << m.pop3.pop_error_text;
}

TEST_F(Dovecot, TheProbeFindsARealServerButNotAClosedPort) {
    Pop3Peer peer;
    create_popmain(m);
    struct Caption final : DetectingCaption {
        std::string text;
        std::string caption() const override { return text; }
        void set_caption(const std::string& t) override { text = t; }
    } caption;

    // The probe takes its port from the client, not from m.account.pop_port.
    m.components.popmain->set_server_port(peer.port());
    m.account.pop_server = "127.0.0.1";
    probe_pop_server(m, caption);
    // On success the probe writes the server it reached into detected_pop_server.
    EXPECT_EQ(m.account.detected_pop_server, "127.0.0.1") << m.pop3.pop_error_text;

    // Cleared first, so an empty result below can only come from the failed second probe.
    m.account.detected_pop_server.clear();
    const uint16_t closed = test::closed_tcp_port();
    m.components.popmain->set_server_port(closed);
    probe_pop_server(m, caption);
    EXPECT_EQ(m.account.detected_pop_server, "");
}

}  // namespace
}  // namespace qf
