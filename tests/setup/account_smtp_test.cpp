// "SMTP Test" and "Detect SMTP Server" against real servers on loopback: the aiosmtpd sink (plain,
// AUTH, implicit TLS, a refused sender), dnsmasq for the MX look-up, and servers that refuse or
// never answer; and the set-up's quiet SMTP test that falls back on the detection.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/program_state.h"
#include "platform/resolver.h"
#include "platform/secrets.h"
#include "platform/settings_store.h"
#include "platform/smtp_mailer.h"
#include "setup/account_config.h"
#include "core/account_profile.h"
#include "support/fake_account_view.h"
#include "support/fake_keyring.h"
#include "support/fake_pop3_client.h"
#include "support/fakes.h"
#include "support/log_capture.h"
#include "support/peers.h"
#include "support/sample_mail.h"
#include "support/scripted_tcp_server.h"

namespace qf {
namespace {

using test::SmtpPeer;

// The SMTP password the AUTH sink accepts for alice. The last check of
// AuthenticationIsSentOnlyWhenTicked searches the log file for it and expects not to find it.
constexpr const char* kSmtpSecret = "Smtp-Secret-42";

// Each test gets a fresh Main, a settings file in a temporary folder, a keyring fake, a fake
// dialog view and an AccountConfig bound to that view. The POP3 fake and the SMTP peers are real
// objects the config talks to.
class AccountSmtpTest : public ::testing::Test {
  protected:
    AccountSmtpTest() {
        m.store = &store;
        m.secrets = &secrets;
        log.attach(m);
        // Each delivery of pending events is counted, noted if the dialog was busy at that moment,
        // and passes queued POP3 answers to their callers. The silent-server test replaces this
        // hook with its own.
        tm.pump.on_deliver = [this] {
            ++deliveries;
            if (view.busy) ++deliveries_while_busy;
            pop->deliver_pending();
        };
        // Only "connect" gets a scripted answer, a connected event. Other POP3 calls are left
        // unanswered by this handler.
        pop->on_request = [](test::FakePop3Client& c, const test::FakePop3Client::Call& call) {
            if (call.what == "connect") c.answer(call, 1, [](Pop3Events& e) { e.onconnected(); });
        };
    }

    AccountDialogPlatform platform() {
        AccountDialogPlatform p;
        // The same shared POP3 fake is handed out on every request, so the handler set in the
        // constructor applies to each client the config makes.
        p.make_pop3_client = [this] { return pop; };
        // Builds a new SmtpMailer for each call and reads ca_path and resolver through this at
        // that moment. A test that sets either after the fixture is built still reaches the mailer
        // that runs.
        p.make_mailer = [this] {
            auto mailer = std::make_unique<SmtpMailer>();
            mailer->set_ca_file(ca_path);
            mailer->set_limits(test::test_limits(3));
            mailer->set_resolver(resolver.get());
            return mailer;
        };
        return p;
    }

    // Fills the dialog with alice's POP account and sets the SMTP server text. The port goes
    // through the fixture's config, not the view, so a second AccountConfig needs its own
    // set_smtp_port call.
    void fill(const std::string& smtp_server, uint16_t port) {
        view.fill("Home", "alice@example.test", "pop.example.test", "alice", "alicepw");
        view.texts[AccountField::smtp_server] = smtp_server;
        config.set_smtp_port(std::to_string(port));
    }
    // Sets the box in the fake view. For smtp_auth and SMTP_SSL it also calls the config's click
    // handler, as a real click would; any other tick only changes the view.
    void tick(AccountTick t, bool on = true) {
        view.ticks[t] = on;
        if (t == AccountTick::smtp_auth) config.smtp_auth_clicked();
        if (t == AccountTick::SMTP_SSL) config.smtp_ssl_clicked();
    }
    // A DNS server that knows the mail server of example.test.
    void with_mx() {
        // Only example.test has an MX record, so an address at another domain, such as
        // nomail.test, finds no mail server through this resolver.
        dns = std::make_unique<test::DnsPeer>(
            test::DnsConfig{.zones = {"test"}, .mx = {{"example.test", "mx.example.test", 10}}});
        resolver = std::make_unique<Resolver>(dns->server(), 1000, 1);
    }
    // Builds the full text of a failed test around one error. With an empty error its length is
    // the floor that real failures must exceed.
    std::string failure(const std::string& error) const {
        return join_paragraphs({kSmtpTestFailed, kSmtpTestError, error, kSmtpTestDetectHint});
    }

    test::TestMain tm;
    Main& m = tm.m;
    test::TempDir dir;
    SettingsStore store{dir.file("settings.ini")};
    Secrets secrets{std::make_unique<test::FakeKeyring>(), {}};
    test::LogCapture log;
    test::FakeAccountView view;
    std::shared_ptr<test::FakePop3Client> pop = std::make_shared<test::FakePop3Client>();
    std::string ca_path;
    std::unique_ptr<test::DnsPeer> dns;
    std::unique_ptr<Resolver> resolver;
    int deliveries = 0;
    int deliveries_while_busy = 0;
    // Declared last so that m, view and the members the mailer factory reads are already built
    // when config is constructed.
    AccountConfig config{m, view, platform()};
};

TEST_F(AccountSmtpTest, TheTestMessageArrivesAtTheUsersAddress) {
    SmtpPeer peer;
    fill("127.0.0.1", peer.port());
    // A plain sink with no AUTH takes one message, sent from and to the account's address.
    config.test_smtp_settings();
    EXPECT_TRUE(config.smtp_test_ok());
    // Success is a single box of two paragraphs, and the SMTP frame keeps its normal caption.
    EXPECT_EQ(view.messages, std::vector<std::string>{join_paragraphs({kSmtpTestSent, kSmtpTestInbox})});
    EXPECT_EQ(view.smtp_frame.caption, kSmtpFrameCaption);
    const auto received = peer.received();
    ASSERT_EQ(received.size(), 1U);
    EXPECT_EQ(received[0].mail_from, "alice@example.test") << "from the account's own address";
    EXPECT_EQ(received[0].rcpt_to, std::vector<std::string>{"alice@example.test"});
    // The peer records no log-on because smtp_auth was never ticked.
    EXPECT_EQ(received[0].auth_user, "") << "no log-on without Requires Authentication";
    const std::string& data = received[0].data;
    EXPECT_NE(data.find("Subject: Quillfen Configuration Test Message\r\n"), std::string::npos) << data;
    EXPECT_NE(data.find("From: Quillfen Configuration Test <alice@example.test>"), std::string::npos) << data;
    EXPECT_NE(data.find("This is a test message sent by Quillfen to verify your SMTP (Outgoing Mail) server "
                        "settings are"),
              std::string::npos);
    EXPECT_NE(data.find("Please do not reply to this email."), std::string::npos);

    // As if sent from the user's own address: name and address are both the address.
    tick(AccountTick::changesender);
    // A second test on the same config, now with changesender ticked through the view only; the
    // peer keeps both messages.
    config.test_smtp_settings();
    ASSERT_EQ(peer.received().size(), 2U);
    EXPECT_EQ(peer.received()[1].mail_from, "alice@example.test");
    EXPECT_NE(peer.received()[1].data.find("From: \"alice@example.test\" <alice@example.test>"),
              std::string::npos)
        << peer.received()[1].data;
}

TEST_F(AccountSmtpTest, AuthenticationIsSentOnlyWhenTicked) {
    // The sink takes mail only after a log-on, and auth_without_tls lets AUTH run over the plain
    // connection.
    SmtpPeer peer({.users = {{"alice", kSmtpSecret}}, .auth_without_tls = true});
    fill("127.0.0.1", peer.port());
    config.test_smtp_settings();
    EXPECT_FALSE(config.smtp_test_ok()) << "the sink takes no mail without a log-on";
    ASSERT_EQ(view.messages.size(), 1U);
    // rfind at position 0 returning 0 means the message starts with the failed and error
    // paragraphs.
    EXPECT_EQ(view.messages[0].rfind(join_paragraphs({kSmtpTestFailed, kSmtpTestError}), 0), 0U)
        << view.messages[0];

    tick(AccountTick::smtp_auth);
    view.texts[AccountField::smtp_password] = "wrong-one-99";
    view.messages.clear();
    config.test_smtp_settings();
    ASSERT_EQ(view.messages.size(), 1U);
    // The server's 535 line is shown to the user, but the typed password never appears in it.
    EXPECT_NE(view.messages[0].find(" 535 "), std::string::npos)
        << "the server's reply is shown: " << view.messages[0];
    EXPECT_EQ(view.messages[0].find("wrong-one-99"), std::string::npos);

    view.texts[AccountField::smtp_password] = kSmtpSecret;
    view.messages.clear();
    config.test_smtp_settings();
    EXPECT_TRUE(config.smtp_test_ok()) << (view.messages.empty() ? "" : view.messages[0]);
    ASSERT_EQ(peer.received().size(), 1U);
    EXPECT_EQ(peer.received()[0].auth_user, "alice");
    // After a successful log-on, the whole log file still holds no copy of the secret.
    EXPECT_EQ(test::read_file(log.path()).find(kSmtpSecret), std::string::npos);
}

TEST_F(AccountSmtpTest, ImplicitTlsTrustedAndUntrusted) {
    test::TestCa ca;
    // Both peers are signed by the same test CA; the second has a certificate for the wrong host.
    SmtpPeer good({.ca = &ca, .implicit_tls = true});
    SmtpPeer bad({.cert = test::CertKind::WrongHost, .ca = &ca, .implicit_tls = true});
    ca_path = ca.cert_path();
    // The 0 port is only a placeholder: ticking SSL sets the port to 465, checked next, before
    // each peer's real port is set.
    fill("127.0.0.1", 0);
    tick(AccountTick::SMTP_SSL);
    EXPECT_EQ(config.smtp_port(), "465");
    config.set_smtp_port(std::to_string(good.port()));
    // Passes because the mailer verifies the good peer against ca_path, which was set before the
    // mailer was built.
    config.test_smtp_settings();
    EXPECT_TRUE(config.smtp_test_ok()) << (view.messages.empty() ? "" : view.messages[0]);
    EXPECT_EQ(good.received().size(), 1U);

    view.messages.clear();
    config.set_smtp_port(std::to_string(bad.port()));
    config.test_smtp_settings();
    // The wrong-host certificate fails the test before any mail is sent, so bad.received() stays
    // empty.
    EXPECT_FALSE(config.smtp_test_ok());
    ASSERT_EQ(view.messages.size(), 1U);
    EXPECT_EQ(view.messages[0].rfind(join_paragraphs({kSmtpTestFailed, kSmtpTestError}), 0), 0U);
    EXPECT_TRUE(bad.received().empty());
}

TEST_F(AccountSmtpTest, A553ReplyTicksTheOwnAddressAndAsksForASecondTest) {
    // The peer refuses alice's address as a sender with a 553 reply.
    SmtpPeer peer({.refused_senders = {"alice@example.test"}});
    fill("127.0.0.1", peer.port());
    config.test_smtp_settings();
    EXPECT_FALSE(config.smtp_test_ok());
    // The first 553 ticks changesender and asks for a second test instead of showing the server's
    // error.
    EXPECT_TRUE(view.checked(AccountTick::changesender));
    EXPECT_EQ(view.messages, std::vector<std::string>{join_paragraphs({kSmtpTest553, kSmtpTestAgain})});
    EXPECT_EQ(kSmtpTest553,
              std::string("Quillfen has detected your server may require the 'Recover messages as if "
                          "sent from my own email address' setting, and has enabled the option."));

    // With the box ticked already, the whole failure with the server's line.
    view.messages.clear();
    // With the box already ticked, a second 553 is reported as a full failure that includes the
    // server's line.
    config.test_smtp_settings();
    ASSERT_EQ(view.messages.size(), 1U);
    EXPECT_NE(view.messages[0].find(" 553 5.7.1 <alice@example.test>: Sender address rejected"),
              std::string::npos)
        << view.messages[0];
    // Both attempts use alice's address as MAIL FROM, ticked or not.
    EXPECT_EQ(peer.mail_from_attempts(),
              (std::vector<std::string>{"alice@example.test", "alice@example.test"}));
    // No section at all is written by a test; the tick reaches the store only through OK.
    EXPECT_TRUE(store.snapshot().sections().empty()) << "the tick is stored only by OK";
}

TEST_F(AccountSmtpTest, RefusedUnknownAndSilentServers) {
    uint16_t closed = 0;
    {
        // The server goes out of scope at the block's end, so the later connection finds nothing
        // listening on its port.
        test::ScriptedTcpServer gone({test::ScriptedTcpServer::close()});
        closed = gone.port();
    }
    fill("127.0.0.1", closed);
    config.test_smtp_settings();
    // Names under the reserved .invalid domain never resolve, giving the look-up failure case.
    fill("smtp.nowhere.invalid", 25);
    config.test_smtp_settings();
    ASSERT_EQ(view.messages.size(), 2U);
    for (const std::string& shown : view.messages) {
        EXPECT_EQ(shown.rfind(join_paragraphs({kSmtpTestFailed, kSmtpTestError}), 0), 0U) << shown;
        // Each message must carry more than five characters of reason beyond the fixed paragraphs.
        EXPECT_GT(shown.size(), failure("").size() + 5) << "the reason is missing: " << shown;
    }

    // A server that never answers: bounded by the mailer's limits, events delivered meanwhile.
    test::ScriptedTcpServer silent({test::ScriptedTcpServer::hang()});
    fill("127.0.0.1", silent.port());
    view.messages.clear();
    deliveries_while_busy = 0;
    // Each event delivered during the wait presses Test and OK again. The connection count and the
    // empty store below show that those presses start no second test and save nothing.
    tm.pump.on_deliver = [this] {
        if (view.busy) ++deliveries_while_busy;
        config.test_smtp_settings();  // a second press meanwhile starts nothing
        config.save_account();
    };
    config.test_smtp_settings();
    // More than ten deliveries while busy show the mailer's wait kept the event loop running.
    EXPECT_GT(deliveries_while_busy, 10) << "the window got no events while the mailer waited";
    ASSERT_EQ(view.messages.size(), 1U);
    EXPECT_FALSE(config.smtp_test_ok());
    // Exactly one connection, despite every repeated press of Test.
    EXPECT_EQ(silent.connections(), 1);
    EXPECT_TRUE(store.snapshot().sections().empty());
}

TEST_F(AccountSmtpTest, DetectSmtpServerFromTheAddressesDomain) {
    with_mx();
    view.fill("Home", "", "", "", "");
    // With no address there is no domain to look up, so only the needs-email message is shown.
    config.detect_smtp_server();
    EXPECT_EQ(view.messages, std::vector<std::string>{kMsgDetectNeedsEmail});

    view.messages.clear();
    view.texts[AccountField::email] = "alice@example.test";
    view.texts[AccountField::pop_logon] = "alice";
    // Ticking smtp_auth turns the log-on fields on; the detection below turns both the tick and
    // the fields off again.
    tick(AccountTick::smtp_auth);
    EXPECT_TRUE(view.smtp_logon_on);
    config.detect_smtp_server();
    EXPECT_EQ(view.messages, std::vector<std::string>{"Your SMTP server was detected as mx.example.test."});
    // The MX host of example.test replaces the empty server field.
    EXPECT_EQ(view.text(AccountField::smtp_server), "mx.example.test");
    EXPECT_FALSE(view.checked(AccountTick::smtp_auth));
    EXPECT_FALSE(view.smtp_logon_on);

    view.messages.clear();
    view.texts[AccountField::email] = "alice@nomail.test";
    // nomail.test has no MX, so the field keeps the server found before.
    config.detect_smtp_server();
    EXPECT_EQ(view.messages, std::vector<std::string>{kMsgUnableToDetect});
    EXPECT_EQ(view.text(AccountField::smtp_server), "mx.example.test");
}

TEST_F(AccountSmtpTest, DetectSmtpServerSaysWhenTheDnsGaveNoAnswer) {
    // A scripted DNS server that gives no usable answer; the resolver replaces the fixture's one
    // before any mailer is built.
    test::ScriptedDns servfail(2);
    resolver = std::make_unique<Resolver>(servfail.server(), 200, 1);
    view.fill("Home", "alice@example.test", "", "", "");
    view.texts[AccountField::smtp_server] = "smtp.example.test";
    config.detect_smtp_server();
    const std::string why = "The DNS server gave no answer for the mail server of example.test.";
    // The reason becomes a second paragraph after the unable-to-detect text, the typed server is
    // kept, and the same reason is logged with its own prefix.
    EXPECT_EQ(view.messages, std::vector<std::string>{join_paragraphs({kMsgUnableToDetect, why})});
    EXPECT_EQ(view.text(AccountField::smtp_server), "smtp.example.test");
    const std::vector<std::string> lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "SMTP server not detected: " + why), lines.end());
}

TEST_F(AccountSmtpTest, OkWithNoSmtpServerFillsItQuietly) {
    with_mx();
    fill("", 25);
    // OK with an empty SMTP server runs the detection without any message.
    config.save_account();
    EXPECT_TRUE(view.messages.empty());
    // The first save goes to Profile1 and the second to Profile2.
    EXPECT_EQ(store.get_setting("Profile1", "smtp_server"), "mx.example.test");

    // No mail server found: still saved, with the server left empty.
    fill("", 25);
    view.texts[AccountField::account_name] = "Other";
    view.texts[AccountField::email] = "bob@nomail.test";
    config.save_account();
    EXPECT_TRUE(view.messages.empty());
    // The "<missing>" default tells an empty stored value apart from an absent key: the key is
    // written, just empty.
    EXPECT_EQ(store.get_setting("Profile2", "smtp_server", "<missing>"), "");
}

TEST_F(AccountSmtpTest, DuringSetUpAFailedSmtpTestIsReplacedByTheDetection) {
    with_mx();
    // During the set-up a failed SMTP test is not shown; the detection is tried in its place.
    m.schedule.setting_up = true;
    uint16_t closed = 0;
    {
        test::ScriptedTcpServer gone({test::ScriptedTcpServer::close()});
        closed = gone.port();
    }
    fill("127.0.0.1", closed);
    config.save_account();
    // The test counts as passed, the dialog closes once and only the settings-correct message is
    // shown.
    EXPECT_TRUE(config.smtp_test_ok());
    EXPECT_EQ(view.closes, 1);
    EXPECT_EQ(m.schedule.account_good, kAccountSavedConnected);
    EXPECT_EQ(view.messages, std::vector<std::string>{kMsgSettingsCorrect}) << "nothing else is said";
    EXPECT_EQ(store.get_setting("Profile1", "smtp_server"), "mx.example.test");

    // With nothing to detect, the old text is stored and the test still counts as passed.
    AccountConfig second(m, view, platform());
    fill("127.0.0.1", closed);
    view.texts[AccountField::account_name] = "Other";
    view.texts[AccountField::email] = "bob@nomail.test";
    // fill() sets the port on the fixture's config, not this one, so it is set here again.
    second.set_smtp_port(std::to_string(closed));
    second.save_account();
    EXPECT_TRUE(second.smtp_test_ok());
    // Nothing is detected for nomail.test, so the typed server text is stored.
    EXPECT_EQ(store.get_setting("Profile2", "smtp_server"), "127.0.0.1");
}

// Most servers take mail only from the addresses of their own domains. The test comes from the
// account's own address, so right settings pass on such a server, and during the set-up the
// server the user gave stays: the domain's mail exchanger does not replace it.
TEST_F(AccountSmtpTest, AServerTakingOnlyItsOwnDomainsPassesTheTestAndKeepsItsPlace) {
    with_mx();
    // Only other senders are refused, so mail from alice's own address is accepted.
    SmtpPeer peer({.refused_senders = {"configuration-test@quillfen.invalid", "someone@elsewhere.test"}});
    fill("127.0.0.1", peer.port());
    config.test_smtp_settings();
    EXPECT_TRUE(config.smtp_test_ok()) << (view.messages.empty() ? "" : view.messages[0]);
    // Only one MAIL FROM, with the account's own address; no other sender is tried.
    EXPECT_EQ(peer.mail_from_attempts(), std::vector<std::string>{"alice@example.test"});

    m.schedule.setting_up = true;
    AccountConfig setting_up(m, view, platform());
    fill("127.0.0.1", peer.port());
    // The set-up config needs its own port, since fill() set it on the fixture's config.
    setting_up.set_smtp_port(std::to_string(peer.port()));
    view.messages.clear();
    setting_up.save_account();
    EXPECT_EQ(view.messages, std::vector<std::string>{kMsgSettingsCorrect});
    // A passing test keeps the server the user typed, even though an MX record exists for the
    // domain.
    EXPECT_EQ(store.get_setting("Profile1", "smtp_server"), "127.0.0.1") << "not the domain's mail exchanger";
    // Two messages arrive, one from each test, so the set-up ran its own test.
    EXPECT_EQ(peer.received().size(), 2U);
}

TEST_F(AccountSmtpTest, DuringSetUpTheSmtpTestOfADetectedAccountIsSkipped) {
    SmtpPeer peer;
    m.schedule.setting_up = true;
    // With this account_detected value the save closes the dialog without contacting the peer.
    m.schedule.account_detected = 3;
    fill("127.0.0.1", peer.port());
    config.save_account();
    EXPECT_EQ(view.closes, 1);
    EXPECT_TRUE(peer.received().empty());

    // An imported account is tested over SMTP too, quietly.
    m.schedule.account_detected = 1;
    AccountConfig second(m, view, platform());
    fill("127.0.0.1", peer.port());
    view.texts[AccountField::account_name] = "Imported";
    // The port is set on this config, since fill() set it only on the fixture's one.
    second.set_smtp_port(std::to_string(peer.port()));
    second.save_account();
    EXPECT_EQ(peer.received().size(), 1U);
    // The quiet test shows nothing but the settings-correct message as its last box.
    EXPECT_EQ(view.messages.back(), kMsgSettingsCorrect);
}

}  // namespace
}  // namespace qf
