// "POP3 Test" and the set-up's quiet test against real servers on loopback: Dovecot (plain and
// TLS), a closed port, a name the DNS server does not know, a certificate that must not be
// trusted, and a server that accepts the connection and never says a word.
#include <gtest/gtest.h>

#include <QSslCertificate>
#include <QTimer>

#include "core/program_state.h"
#include "platform/pop3_client.h"
#include "platform/resolver.h"
#include "platform/secrets.h"
#include "platform/settings_store.h"
#include "setup/account_config.h"
#include "core/account_profile.h"
#include "support/fake_account_view.h"
#include "support/fake_keyring.h"
#include "support/peers.h"
#include "support/pop3_harness.h"
#include "support/scripted_tcp_server.h"

namespace qf {
namespace {

using test::Pop3Options;
using test::Pop3Peer;

// Shared body of the POP3 peer tests, parameterised by the program-state kind. `config` is
// declared last so the view, store and platform it is built from already exist when it is
// constructed.
template <typename LiveT>
class AccountPeerTest {
  public:
    AccountPeerTest() {
        m.store = &store;
        m.secrets = &secrets;
    }

    // The dialog's client trusts `ca_path` (when given) and looks names up through `resolver`.
    AccountDialogPlatform platform() {
        AccountDialogPlatform p;
        // A new client is built for every test, reading `ca_path` and `resolver` at that moment,
        // so a test may set them after `config` is built.
        p.make_pop3_client = [this] {
            QtPop3Client::Options o;
            if (!ca_path.empty())
                o.extra_ca_certificates = QSslCertificate::fromPath(QString::fromStdString(ca_path));
            // With no resolver set, the look-up hands back an empty string.
            o.lookup_host = [this](const std::string& host) {
                return resolver != nullptr ? resolve_host_ip(*resolver, host) : std::string();
            };
            return std::make_shared<QtPop3Client>(std::move(o));
        };
        // Web pages are recorded instead of opened.
        p.open_web_page = [this](const std::string& path) { pages.push_back(path); };
        return p;
    }

    // Fills the dialog as a user would. The POP port goes through `config` itself, and the default
    // password is the one the Dovecot peer accepts, as the first test's success shows.
    void fill(const std::string& server, uint16_t port, const std::string& password = "alicepw") {
        view.fill("Home", "alice@example.test", server, "alice", password);
        view.texts[AccountField::smtp_server] = "smtp.example.test";
        config.set_pop_port(std::to_string(port));
    }
    // Collects all text a user or the log could see: messages, questions, the POP frame caption
    // and the live log. A password check against it covers every output.
    std::string everything_shown() const {
        std::string all;
        for (const auto& s : view.messages) all += s + "\n";
        for (const auto& s : view.questions) all += s + "\n";
        return all + view.pop_frame.caption + "\n" + live.log_text();
    }

    LiveT live;
    Main& m = live.m;
    // The settings file lives in the live state's own directory, so each test starts from an empty
    // store.
    SettingsStore store{live.dir.file("settings.ini")};
    Secrets secrets{std::make_unique<test::FakeKeyring>(), {}};
    test::FakeAccountView view;
    std::string ca_path;
    const Resolver* resolver = nullptr;
    std::vector<std::string> pages;
    AccountConfig config{m, view, platform()};
};

// The Dovecot tests run on the real clock.
struct AccountDovecotTest : ::testing::Test, AccountPeerTest<test::RealTimeMain> {};

// Expected box for a failed test: the failure line, the error and the advice to check the
// settings, as separate paragraphs.
std::string failure_box(const std::string& error) {
    return join_paragraphs({kPopTestFailed, "Error: " + error, kPopTestCheck});
}

TEST_F(AccountDovecotTest, SuccessAndAWrongPasswordShownWithTheServersWords) {
    Pop3Peer peer;
    fill("127.0.0.1", peer.port());
    config.test_pop_settings();
    ASSERT_EQ(config.pop_test_status(), "connected") << config.pop_error_text() << peer.log();
    EXPECT_EQ(view.messages,
              std::vector<std::string>{join_paragraphs({kPopTestConnected, kPopTestLikelyCorrect})});
    EXPECT_EQ(view.pop_frame.caption, kPopFrameCaption);

    // Dovecot's own refusal reaches the box and the frame (cut at 30 characters). Its words name
    // no account, user, log-in or password, so a guessed name is not tried again as the address.
    view.messages.clear();
    // With a guessed account, a refusal naming a log-on word would retry with the whole address;
    // the peer log below shows no such retry.
    m.schedule.guessed_account = true;
    fill("127.0.0.1", peer.port(), "Wrong-Secret-77");
    config.test_pop_settings();
    EXPECT_EQ(config.pop_test_status(), "failed");
    ASSERT_EQ(view.messages.size(), 1U);
    EXPECT_EQ(view.messages[0], failure_box("Login failed: [AUTH] Authentication failed."));
    // Trace of the 30-character cut: "Login failed: " is 14 characters and "[AUTH] Authentic" 16
    // more, so the frame shows those 30 followed by "...".
    EXPECT_EQ(view.pop_frame.caption, "POP Server (Incoming Mail) - Login failed: [AUTH] Authentic...");
    EXPECT_EQ(config.pop_server_words(), "[AUTH] Authentication failed.");
    EXPECT_TRUE(view.pop_frame.error);
    EXPECT_EQ(peer.log().find("user=<alice@example.test>"), std::string::npos) << "retried with the address";
    EXPECT_EQ(view.text(AccountField::pop_logon), "alice");
    EXPECT_EQ(everything_shown().find("Wrong-Secret-77"), std::string::npos);
}

// In set-up, OK saves the account even when the quiet test fails. The dialog stays open until a
// save whose test connects, and that save closes it once.
TEST_F(AccountDovecotTest, SetUpSavesTestsQuietlyAndClosesOnceTheAccountWorks) {
    Pop3Peer peer;
    m.schedule.setting_up = true;
    // Outcome 2 means no SMTP test runs, as the refusal cases below also state.
    m.schedule.account_detected = 2;
    fill("127.0.0.1", peer.port(), "Wrong-Secret-77");
    config.save_account();
    EXPECT_EQ(m.schedule.account_good, kAccountPopFailed) << "Dovecot's refusal names no log-on word";
    EXPECT_EQ(view.closes, 0);
    // The profile was written although the log-on was refused.
    EXPECT_EQ(store.get_setting("Profile1", "mail_profile"), "Home");

    EXPECT_FALSE(view.failures.empty()) << "the refused log-on is a failure";
    view.texts[AccountField::pop_password] = "alicepw";
    view.messages.clear();
    view.failures.clear();
    config.save_account();
    EXPECT_EQ(view.closes, 1);
    EXPECT_EQ(m.schedule.account_good, kAccountSavedConnected);
    EXPECT_EQ(view.messages, std::vector<std::string>{kMsgSettingsCorrect});
    EXPECT_TRUE(view.failures.empty()) << "a passed test is no failure";
    const AccountProfile saved = read_account_profile(store, &secrets, 1);
    EXPECT_EQ(saved.pop_password, "alicepw");
    EXPECT_EQ(saved.pop_port, std::to_string(peer.port()));
    // Both OKs wrote the same profile section rather than adding a second one.
    EXPECT_EQ(store.snapshot().sections().size(), 1U) << "every OK saved to the same slot";
}

// The port is first 110, then replaced through the advanced dialog by the peer's POP3S port. The
// connected result shows that the advanced answer is the port used.
TEST_F(AccountDovecotTest, TlsWithATrustedCertificateThroughTheAdvancedPort) {
    Pop3Options options;
    options.tls = true;
    Pop3Peer peer(options);
    ca_path = peer.ca_cert_path();
    fill("127.0.0.1", 110);
    view.ticks[AccountTick::POP_SSL] = true;
    config.pop_ssl_clicked();
    view.input_answers = {std::to_string(peer.pop3s_port())};
    config.pop_advanced();
    config.test_pop_settings();
    EXPECT_EQ(config.pop_test_status(), "connected") << config.pop_error_text();
}

TEST_F(AccountDovecotTest, ACertificateThatCannotBeTrustedFailsBeforeTheLogOn) {
    Pop3Options options;
    options.tls = true;
    // A self-signed certificate, so the peer's CA file does not vouch for it.
    options.cert = test::CertKind::SelfSigned;
    Pop3Peer peer(options);
    ca_path = peer.ca_cert_path();
    fill("127.0.0.1", peer.pop3s_port());
    view.ticks[AccountTick::POP_SSL] = true;
    config.test_pop_settings();
    EXPECT_EQ(config.pop_test_status(), "failed");
    ASSERT_EQ(view.messages.size(), 1U);
    EXPECT_NE(view.messages[0].find("Error: TLS error: the server's certificate is not from an authority"),
              std::string::npos)
        << view.messages[0];
    EXPECT_EQ(view.failures, view.messages) << "a failed test is shown as a failure";
    EXPECT_TRUE(view.pop_frame.error);
    // The refusal comes before USER is sent, so the peer never saw the log-on name.
    EXPECT_EQ(peer.log().find("user=<alice>"), std::string::npos)
        << "credentials went to an untrusted server";
}

TEST_F(AccountDovecotTest, UnknownHostAndClosedPortAreNamedInTheBox) {
    // The DNS knows only pop.known.test. The unknown name and a closed port each give their own
    // error line in the box.
    test::DnsPeer dns({.zones = {"test"}, .hosts = {{"pop.known.test", "127.0.0.1"}}});
    Resolver r(dns.server(), 1000, 1);
    resolver = &r;

    fill("pop.unknown.test", 110);
    config.test_pop_settings();
    fill("127.0.0.1", test::closed_tcp_port());
    config.test_pop_settings();
    EXPECT_EQ(view.messages, (std::vector<std::string>{failure_box(kPop3HostNotFound),
                                                       failure_box(kPop3ConnectionRefused)}));

    Pop3Peer peer;
    view.messages.clear();
    // The known name resolves through the test DNS to the local Dovecot peer, which shows that the
    // client uses the dialog's resolver.
    fill("pop.known.test", peer.port());
    config.test_pop_settings();
    EXPECT_EQ(config.pop_test_status(), "connected") << config.pop_error_text();
}

// Scripted servers run under LiveMain, whose clock records the time slept while waiting.
struct AccountScriptedServerTest : ::testing::Test, AccountPeerTest<test::LiveMain> {};

TEST_F(AccountScriptedServerTest, AServerThatNeverAnswersEndsInTheTimeOutAndTheWindowKeepsWorking) {
    // The server accepts the connection and never writes a byte.
    test::ScriptedTcpServer silent({test::ScriptedTcpServer::hang()});
    fill("127.0.0.1", silent.port());
    int seen_while_busy = 0;
    QTimer ticker;
    // A zero-interval timer counts event-loop turns while the view is busy, which shows the wait
    // keeps delivering window events.
    QObject::connect(&ticker, &QTimer::timeout, [&] { seen_while_busy += view.busy ? 1 : 0; });
    ticker.start(0);
    config.test_pop_settings();
    ticker.stop();
    EXPECT_GT(seen_while_busy, 0) << "no window event was delivered during the wait";
    // After the time-out the status remains "waiting" instead of "failed", and the box carries the
    // time-out and server-name lines.
    EXPECT_EQ(config.pop_test_status(), "waiting");
    EXPECT_EQ(view.messages, std::vector<std::string>{join_paragraphs(
                                 {kPopTestFailed, kPopTestTimedOut, kPopTestServerName, kPopTestCheck})});
    EXPECT_EQ(view.pop_frame.caption, kPopFrameTimedOut);
    EXPECT_GE(live.clock.inner.slept_ms, 19010);
    // A single connection, so no retry followed the time-out.
    EXPECT_EQ(silent.connections(), 1);
}

// Only the server's own words of a refusal count for the log-on words, never the "Login failed: "
// the client shows before them: a guessed account name is tried again as the whole address when
// they name a log-on word in any letter case, and the set-up's outcome is 2 only when they name
// one with its exact case within the 30 characters the frame shows.
TEST_F(AccountScriptedServerTest, RefusalsAreJudgedByTheServersOwnWords) {
    using S = test::ScriptedTcpServer;
    struct Case {
        std::string user_reply;  // the answer to USER
        std::string pass_reply;  // the answer to PASS (not reached after a refused USER)
        std::string words;       // the server's words as the dialog keeps them
        int connections;         // 2: tried again with the whole address
        int16_t account_good;
    };
    // Trace of "PASSWORD WRONG": the server's words name "password" in another case, so the
    // guessed name is retried with the whole address (two connections). The exact-case word is
    // missing, so the outcome is kAccountPopFailed rather than kAccountLogonWordError.
    const std::vector<Case> cases = {
        {"+OK\r\n", "-ERR [AUTH] Authentication failed.\r\n", "[AUTH] Authentication failed.", 1,
         kAccountPopFailed},
        {"+OK\r\n", "-ERR [IN-USE] Mailbox is locked\r\n", "[IN-USE] Mailbox is locked", 1,
         kAccountPopFailed},
        {"+OK\r\n", "-ERR invalid password\r\n", "invalid password", 2, kAccountLogonWordError},
        {"+OK\r\n", "-ERR Password incorrect\r\n", "Password incorrect", 2, kAccountLogonWordError},
        {"+OK\r\n", "-ERR PASSWORD WRONG\r\n", "PASSWORD WRONG", 2, kAccountPopFailed},
        {"+OK\r\n", "-ERR Login incorrect\r\n", "Login incorrect", 2, kAccountLogonWordError},
        {"-ERR unknown user\r\n", "", "unknown user", 2, kAccountLogonWordError},
        {"-ERR No such Account\r\n", "", "No such Account", 2, kAccountLogonWordError},
        // The word in the server's whole text (the retry), but past the 30 characters OK looks at.
        {"+OK\r\n", "-ERR temporary failure, please try again, user alice\r\n",
         "temporary failure, please try ...", 2, kAccountPopFailed},
    };
    m.schedule.setting_up = true;
    m.schedule.account_detected = 2;  // no SMTP test
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pass_reply.empty() ? c.user_reply : c.pass_reply);
        // Script: the greeting, then the reply to USER, then the reply to PASS.
        S server({S::send("+OK ready\r\n"), S::reply(c.user_reply), S::reply(c.pass_reply)});
        // A new config per case. `view` is reset in place after construction, so the config still
        // refers to the same, now empty, view.
        AccountConfig fresh(m, view, platform());
        view = test::FakeAccountView{};
        fill("127.0.0.1", server.port());
        // fill() sets the port on the fixture's `config`, so it is set again on this case's
        // config.
        fresh.set_pop_port(std::to_string(server.port()));
        // Each case starts as a guessed account with no outcome, so the retry and the outcome come
        // from this case's reply alone.
        m.schedule.guessed_account = true;
        m.schedule.account_good = 0;
        fresh.save_account();
        EXPECT_EQ(fresh.pop_test_status(), "failed");
        EXPECT_EQ(server.connections(), c.connections);
        EXPECT_EQ(fresh.pop_server_words(), c.words);
        EXPECT_EQ(m.schedule.account_good, c.account_good);
        ASSERT_FALSE(view.messages.empty());
        // substr(5, size-7) drops "-ERR " (5 characters) and the closing "\r\n" (2). For example,
        // "-ERR unknown user\r\n" becomes "unknown user".
        const std::string shown = c.pass_reply.empty() ? c.user_reply : c.pass_reply;
        EXPECT_EQ(view.messages[0], failure_box("Login failed: " + shown.substr(5, shown.size() - 7)))
            << "the box shows the server's whole text behind the client's words";
        EXPECT_EQ(view.text(AccountField::pop_logon), "alice") << "the guessed name is shown again";
        // Removes the saved profile so the next case saves into the same empty slot; this fails if
        // the save wrote nothing there.
        ASSERT_TRUE(store.delete_setting("Profile1"));
    }
}

TEST_F(AccountScriptedServerTest, AServerRepeatingThePasswordInItsRefusalDoesNotShowIt) {
    using S = test::ScriptedTcpServer;
    // The refusal repeats the password twice.
    S echo({S::send("+OK ready\r\n"), S::reply("+OK\r\n"),
            S::reply("-ERR password Echo-Secret-55 is wrong, Echo-Secret-55!\r\n")});
    fill("127.0.0.1", echo.port(), "Echo-Secret-55");
    config.test_pop_settings();
    ASSERT_EQ(view.messages.size(), 1U);
    // Each occurrence is replaced by eight asterisks, whatever the password's own length (fourteen
    // characters here).
    EXPECT_EQ(view.messages[0], failure_box("Login failed: password ******** is wrong, ********!"));
    EXPECT_EQ(everything_shown().find("Echo-Secret-55"), std::string::npos);
    // The password did go out, so the masking happens only in what is shown.
    EXPECT_EQ(echo.lines_received().back(), "PASS Echo-Secret-55") << "the server did get the password";
}

}  // namespace
}  // namespace qf
