// The account dialog as the user meets it, offscreen: its controls, the ways it is opened, every
// validation message in a real message box, the port boxes, the password prompt, the keys, and the
// POP3 test's red frame against Dovecot. What OK stored is read back through the store.
#include "setup/gui/account_config_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

#include "core/account_profile.h"
#include "core/program_state.h"
#include "platform/gui/message_boxes.h"
#include "platform/resolver.h"
#include "platform/secrets.h"
#include "platform/settings_store.h"
#include "setup/account_config.h"
#include "setup/setup_dialogs.h"
#include "support/account_samples.h"
#include "support/fake_keyring.h"
#include "support/modal_answerer.h"
#include "support/peers.h"
#include "support/pop3_harness.h"
#include "support/scripted_pop3_server.h"

namespace qf {
namespace {

// Fixture for one account dialog bound to its own settings file and fake keyring. Members
// initialise in declaration order: `store` needs `live.dir`, and `config` needs `window`, plus
// `pages` through `platform()`, so these declarations must keep their order.
class AccountWindowTest : public ::testing::Test {
  protected:
    AccountWindowTest() {
        // Points the shared program state at this fixture's store and secrets, so anything reading
        // through `m` sees the same profiles that the tests read back.
        m.store = &store;
        m.secrets = &secrets;
        window.attach(&config);
        // The answerer is handed the account window through `leave_alone`. Closing the dialog is
        // left to `while_open`'s timer, and the answerer only deals with the message, input and
        // question boxes recorded in `seen`.
        boxes.leave_alone(&window);
    }
    // Detaches the window in the destructor body, before any member is destroyed, so the window no
    // longer holds a pointer to `config` while members are torn down.
    ~AccountWindowTest() override { window.attach(nullptr); }

    // Replaces page opening with a recorder. Tests compare `pages` with the exact paths requested,
    // such as "/password.html" or "/account_help.html". It captures `this`, so it is only valid
    // while the fixture lives.
    AccountDialogPlatform platform() {
        AccountDialogPlatform p;
        p.open_web_page = [this](const std::string& path) { pages.push_back(path); };
        return p;
    }

    // Runs `inside` once the dialog opened by `open` is up; a dialog still open afterwards is
    // dismissed so that `open` returns.
    void while_open(const std::function<void()>& open, const std::function<void()>& inside) {
        // A zero-delay single-shot timer only fires once an event loop runs. `open()` is expected
        // to run the dialog modally, so `inside` executes while the dialog is up. If `open` never
        // spins a loop, `ran` stays false and the assertion reports it.
        bool ran = false;
        QTimer::singleShot(0, &window, [&] {
            ran = true;
            inside();
            // Rejecting a still-visible dialog ends the modal loop. Without this, a test whose
            // `inside` leaves the dialog open would never return from `open()`.
            if (window.isVisible()) window.done(QDialog::Rejected);
        });
        open();
        ASSERT_TRUE(ran) << "the dialog was not shown";
    }

    QLineEdit* edit(AccountField f) const { return window.field(f); }
    // Looks buttons up by object name, so the names checked in ControlsCaptionsAndNames are the
    // ones every other test depends on. It returns null for an unknown name.
    QPushButton* button(const char* name) const { return window.findChild<QPushButton*>(name); }
    // Clears first, so the typed text replaces what was there. `keyClicks` sends real key events,
    // so handlers react as they would for a user typing.
    void type(AccountField f, const std::string& text) {
        edit(f)->clear();
        QTest::keyClicks(edit(f), QString::fromStdString(text));
    }
    void click(const char* name) { QTest::mouseClick(button(name), Qt::LeftButton); }
    // Clicks near the left edge at mid-height, where the check indicator sits, rather than the
    // default centre of a checkbox whose long caption stretches it.
    void click(AccountTick t) {
        QCheckBox* box = window.tick(t);
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(4, box->height() / 2));
    }
    // Fills a complete, acceptable account except for the SMTP log-on fields. The validation cases
    // rely on this baseline being accepted, so each case breaks exactly one rule.
    void type_account(const std::string& description = "Home") {
        type(AccountField::account_name, description);
        type(AccountField::email, "alice@example.test");
        type(AccountField::pop_server, "pop.example.test");
        type(AccountField::pop_logon, "alice");
        type(AccountField::pop_password, "alicepw");
        type(AccountField::smtp_server, "smtp.example.test");
    }
    // Stores a profile with POP SSL on port 995 in the given slot. A failed ASSERT here only
    // returns from this helper, and the calling test carries on.
    void put_account(int slot, const std::string& description) {
        AccountProfile p = test::stored_account(description);
        p.pop_ssl = "yes";
        p.pop_port = "995";
        ASSERT_TRUE(write_account_profile(store, secrets, slot, p));
    }

    test::RealTimeMain live;
    Main& m = live.m;
    SettingsStore store{live.dir.file("settings.ini")};
    Secrets secrets{std::make_unique<test::FakeKeyring>(), {}};
    std::vector<std::string> pages;
    AccountConfigWindow window;
    // Built from `platform()`, so page requests made by the dialog land in `pages`.
    AccountConfig config{m, window, platform()};
    test::ModalAnswerer boxes;
};

TEST_F(AccountWindowTest, ControlsCaptionsAndNames) {
    EXPECT_EQ(window.windowTitle(), "Account Configuration");
    // The dialog offers no title-bar close button and no minimise or maximise buttons, so only its
    // own buttons and keys close it.
    EXPECT_FALSE(window.windowFlags().testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(window.windowFlags().testFlag(Qt::WindowMinMaxButtonsHint));
    EXPECT_EQ(window.findChild<QGroupBox*>("fraSample1")->title(), "Identity");
    EXPECT_EQ(window.findChild<QGroupBox*>("Frame2")->title(), "POP Server (Incoming Mail)");
    EXPECT_EQ(window.findChild<QGroupBox*>("Frame1")->title(), "SMTP Server (Outgoing Mail) - Optional");
    const std::vector<std::pair<const char*, const char*>> buttons = {
        {"Command1", "Why is my password needed?"},
        {"pop_advanced", "Advanced"},
        {"test_pop", "POP3 Test"},
        {"autosmtp", "Detect SMTP Server"},
        {"smtp_advanced", "Advanced"},
        {"Test_Smtp", "SMTP Test"},
        {"Help", "Account Settings Help"},
        {"cmdOK", "OK"},
        {"cmdCancel", "Cancel"}};
    for (const auto& [name, caption] : buttons) {
        ASSERT_NE(button(name), nullptr) << name;
        EXPECT_EQ(button(name)->text(), caption);
        // No button may become the default on focus. KeysEnterF1AndEscape checks that Enter only
        // acts from the password box.
        EXPECT_FALSE(button(name)->autoDefault()) << name;
    }
    const std::vector<std::pair<const char*, const char*>> ticks = {
        {"POP_SSL", "Requires SSL"},
        {"pop_secure", "Secure Authentication"},
        {"SMTP_SSL", "Requires SSL"},
        {"smtp_auth", "Requires Authentication"},
        {"smtp_secure", "Requires Secure Authentication"},
        {"changesender", "Recover messages as if sent from my own email address"}};
    for (const auto& [name, caption] : ticks) {
        ASSERT_NE(window.findChild<QCheckBox*>(name), nullptr) << name;
        EXPECT_EQ(window.findChild<QCheckBox*>(name)->text(), caption);
    }
    // Checked before any dialog is opened: the secure SMTP tick is hidden, and the SMTP log-on
    // with its label starts disabled.
    EXPECT_TRUE(window.tick(AccountTick::smtp_secure)->isHidden());
    EXPECT_EQ(edit(AccountField::pop_password)->echoMode(), QLineEdit::Password);
    EXPECT_EQ(edit(AccountField::smtp_password)->echoMode(), QLineEdit::Password);
    EXPECT_EQ(edit(AccountField::account_name)->objectName(), "account_name");
    EXPECT_FALSE(edit(AccountField::smtp_logon)->isEnabled());
    EXPECT_FALSE(window.findChild<QLabel*>("Label9")->isEnabled());

    while_open([this] { config.add(); },
               [this] {
                   type(AccountField::pop_logon, "alice");
                   type(AccountField::pop_password, "alicepw");
                   // Ticking "Requires Authentication" enables the SMTP log-on and Label7, and
                   // copies the POP log-on and password just typed into the SMTP fields.
                   click(AccountTick::smtp_auth);
                   EXPECT_TRUE(window.tick(AccountTick::smtp_auth)->isChecked());
                   EXPECT_TRUE(edit(AccountField::smtp_logon)->isEnabled());
                   EXPECT_TRUE(window.findChild<QLabel*>("Label7")->isEnabled());
                   EXPECT_EQ(edit(AccountField::smtp_logon)->text(), "alice");
                   EXPECT_EQ(edit(AccountField::smtp_password)->text(), "alicepw");
               });
}

// Opens the dialog through the set-up shell rather than `config` directly, then checks what OK
// wrote to profile slot 1.
TEST_F(AccountWindowTest, AddFromTheShellStoresWhatWasTyped) {
    SetupDialogs setup(m, config);
    while_open([&] { setup.add(); },
               [this] {
                   // The description is stored with its spaces (" Home "), while the POP server
                   // below is trimmed to "pop.example.test".
                   type_account(" Home ");
                   type(AccountField::pop_server, "  pop.example.test ");
                   // Only SMTP SSL is ticked, so the stored ports come out as 110 for POP and 465
                   // for SMTP, with `smtp_ssl` set to "yes".
                   click(AccountTick::SMTP_SSL);
                   click("cmdOK");
                   EXPECT_FALSE(window.isVisible());
               });
    // gtest evaluates the streamed text only when the check fails, which is exactly when `seen`
    // has an element 0.
    EXPECT_TRUE(boxes.seen.empty()) << boxes.seen[0].text;
    const AccountProfile p = read_account_profile(store, &secrets, 1);
    EXPECT_EQ(p.mail_profile, " Home ");
    EXPECT_EQ(p.pop_server, "pop.example.test");
    EXPECT_EQ(p.pop_password, "alicepw");
    EXPECT_EQ(p.pop_port, "110");
    EXPECT_EQ(p.smtp_port, "465");
    EXPECT_EQ(p.smtp_ssl, "yes");
    EXPECT_EQ(m.schedule.account_good, kAccountOkPressed);
    // After a successful OK, the fields and ticks are reset, so the next opening starts empty.
    EXPECT_EQ(edit(AccountField::email)->text(), "") << "a saved dialog starts empty next time";
    EXPECT_FALSE(window.tick(AccountTick::SMTP_SSL)->isChecked());
}

// Each case starts from a complete account, breaks one rule and presses OK. It expects the dialog
// to stay open, one plain-text message titled "Quillfen" to appear, and the settings file to stay
// byte for byte unchanged.
TEST_F(AccountWindowTest, EveryValidationMessageInAPlainTextBox) {
    // Slot 2 holds "Work" so that the "description taken" case has an existing description to
    // collide with.
    put_account(2, "Work");
    const std::string before = test::read_file(store.path());
    struct Case {
        const char* name;
        std::function<void()> edit;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"blank field", [this] { type(AccountField::email, "   "); }, kMsgMissingFields},
        {"SMTP log-on",
         [this] {
             // Ticking authentication copies the POP log-on into the SMTP log-on, so the field has
             // to be emptied afterwards to leave authentication on with no log-on.
             click(AccountTick::smtp_auth);
             type(AccountField::smtp_logon, "");
             edit(AccountField::smtp_logon)->clear();
         },
         kMsgSmtpAuthNeedsBoth},
        {"description 0", [this] { type(AccountField::account_name, "0"); },
         "'0' is not a valid Account Description."},
        {"scheme", [this] { type(AccountField::pop_server, "pop3://pop.example.test"); },
         invalid_server_message("pop3://pop.example.test", true)},
        {"port glued on", [this] { type(AccountField::smtp_server, "smtp.example.test:587"); },
         invalid_server_message("smtp.example.test:587", false)},
        {"description taken", [this] { type(AccountField::account_name, "Work"); },
         "You already have an account called 'Work' - Please choose a different Account Description."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared per case, so `seen[0]` is this case's message and the size check counts only
        // this case's boxes.
        boxes.seen.clear();
        while_open([this] { config.add(); },
                   [&] {
                       type_account();
                       c.edit();
                       click("cmdOK");
                       EXPECT_TRUE(window.isVisible()) << "a refused OK keeps the dialog open";
                   });
        ASSERT_EQ(boxes.seen.size(), 1U);
        EXPECT_EQ(boxes.seen[0].kind, "message");
        EXPECT_EQ(boxes.seen[0].title, "Quillfen");
        EXPECT_TRUE(boxes.seen[0].plain_text);
        EXPECT_EQ(boxes.seen[0].text, c.message);
    }
    // All six refusals together left the file exactly as it was before the loop.
    EXPECT_EQ(test::read_file(store.path()), before);

    // The eleventh account.
    for (int slot = 1; slot <= 10; ++slot) {
        // With "Work" already in slot 2, this fills all ten slots. A unique eleventh description
        // is then refused with the too-many-accounts message, and nothing is written.
        if (slot != 2) put_account(slot, "A" + std::to_string(slot));
    }
    const std::string full = test::read_file(store.path());
    boxes.seen.clear();
    while_open([this] { config.add(); },
               [this] {
                   type_account("Eleventh");
                   click("cmdOK");
               });
    EXPECT_EQ(boxes.texts("message"), std::vector<std::string>{kMsgTooManyAccounts});
    EXPECT_EQ(test::read_file(store.path()), full);
}

// `change` loads the stored profile by description. The log-on "x" and password "xpw" come from
// `test::stored_account`, and the SSL tick comes from `put_account`.
TEST_F(AccountWindowTest, ChangeShowsTheAccountWithItsDescriptionLocked) {
    put_account(3, "Home");
    while_open([this] { config.change("Home"); },
               [this] {
                   EXPECT_EQ(edit(AccountField::account_name)->text(), "Home");
                   EXPECT_FALSE(edit(AccountField::account_name)->isEnabled());
                   EXPECT_EQ(edit(AccountField::pop_logon)->text(), "x");
                   EXPECT_EQ(edit(AccountField::pop_password)->text(), "xpw");
                   EXPECT_TRUE(window.tick(AccountTick::POP_SSL)->isChecked());
                   type(AccountField::pop_server, "pop2.example.test");
                   type(AccountField::smtp_server, "smtp.example.test");
                   click("cmdOK");
               });
    EXPECT_TRUE(boxes.seen.empty());
    EXPECT_EQ(store.get_setting("Profile3", "pop_server"), "pop2.example.test");
    // Only the server was edited, so the stored port 995 survives. The single used slot shows the
    // change rewrote slot 3 instead of adding an account.
    EXPECT_EQ(store.get_setting("Profile3", "pop_port"), "995");
    EXPECT_EQ(count_used_slots(store), 1);
}

TEST_F(AccountWindowTest, PortBoxesTakeOnly1To65535) {
    // Answers are consumed in order. The first POP box gets 70000, which is refused, then "OK"
    // dismisses the message. The second gets 0, also refused, then "OK". The third is cancelled,
    // and the fourth gives 1100. The SMTP box gets 2525. That makes five input boxes and two
    // bad-port messages.
    boxes.answers = {"70000", "OK", "0", "OK", "<cancel>", "1100", "2525"};
    while_open([this] { config.add(); },
               [this] {
                   type_account();
                   // With POP SSL ticked, the port offered in the first box is 995 rather than
                   // 110.
                   click(AccountTick::POP_SSL);
                   click("pop_advanced");
                   click("pop_advanced");
                   click("pop_advanced");
                   click("pop_advanced");
                   click("smtp_advanced");
                   click("cmdOK");
               });
    const std::vector<std::string> inputs = boxes.texts("input");
    ASSERT_EQ(inputs.size(), 5U);
    EXPECT_EQ(inputs[0], kPopPortPrompt);
    EXPECT_EQ(inputs[4], kSmtpPortPrompt);
    EXPECT_EQ(boxes.seen[0].title, kPopPortTitle);
    // `seen[0]` is the first POP port box, the first modal the answerer met.
    EXPECT_EQ(boxes.seen[0].value, "995") << "the SSL tick's port is offered";
    EXPECT_EQ(boxes.texts("message"), (std::vector<std::string>{kMsgBadPort, kMsgBadPort}));
    EXPECT_EQ(store.get_setting("Profile1", "pop_port"), "1100");
    EXPECT_EQ(store.get_setting("Profile1", "smtp_port"), "2525");
}

// An empty POP password makes OK bring up the password prompt instead of saving. After it is
// answered, the dialog stays open with focus in the password box, "/password.html" has been
// requested, and slot 1 has not been written.
TEST_F(AccountWindowTest, AMissingPasswordBringsUpThePrompt) {
    boxes.answers = {"PW"};
    while_open([this] { config.add(); },
               [this] {
                   type_account();
                   edit(AccountField::pop_password)->clear();
                   click("cmdOK");
                   EXPECT_TRUE(window.isVisible());
                   EXPECT_EQ(window.focusWidget(), edit(AccountField::pop_password));
               });
    ASSERT_EQ(boxes.seen.size(), 1U);
    EXPECT_EQ(boxes.seen[0].kind, "Password");
    EXPECT_EQ(boxes.seen[0].title, kPasswordPromptCaption);
    EXPECT_NE(boxes.seen[0].text.find(kPasswordPromptLine1), std::string::npos);
    EXPECT_NE(boxes.seen[0].text.find(kPasswordPromptLine2), std::string::npos);
    EXPECT_EQ(pages, std::vector<std::string>{"/password.html"});
    EXPECT_FALSE(store.snapshot().has_section("Profile1"));
}

TEST_F(AccountWindowTest, KeysEnterF1AndEscape) {
    while_open([this] { config.add(); },
               [this] {
                   type_account();
                   // F1 from any field requests the help page without closing the dialog.
                   QTest::keyClick(edit(AccountField::email), Qt::Key_F1);
                   EXPECT_EQ(pages, std::vector<std::string>{"/account_help.html"});
                   edit(AccountField::email)->setFocus();
                   QTest::keyClick(edit(AccountField::email), Qt::Key_Return);
                   EXPECT_TRUE(window.isVisible()) << "Enter outside the password box does nothing";
                   edit(AccountField::pop_password)->setFocus();
                   // Return in the POP password box acts as OK: the dialog closes and the account
                   // is stored.
                   QTest::keyClick(edit(AccountField::pop_password), Qt::Key_Return);
                   EXPECT_FALSE(window.isVisible());
               });
    EXPECT_EQ(store.get_setting("Profile1", "mail_profile"), "Home");

    // Escape is Cancel: the dialog hides and keeps what was typed.
    while_open([this] { config.add(); },
               [this] {
                   type(AccountField::account_name, "Draft");
                   // Unlike OK, Escape does not reset the fields, so "Draft" is still there after
                   // the dialog closes.
                   QTest::keyClick(edit(AccountField::account_name), Qt::Key_Escape);
                   EXPECT_FALSE(window.isVisible());
               });
    EXPECT_EQ(edit(AccountField::account_name)->text(), "Draft");
    // Cancel leaves `account_good` at the value the earlier OK set.
    EXPECT_EQ(m.schedule.account_good, kAccountOkPressed) << "Cancel after an OK keeps the code";
}

TEST_F(AccountWindowTest, FirstRunShowsTheFilledDialogAndCancelAsksFirst) {
    // In first-run mode, fields preset through `config.view()` show up when `show()` opens the
    // dialog. Focus lands on the POP log-on.
    m.schedule.setting_up = true;
    config.view().set_text(AccountField::account_name, "My Account");
    config.view().set_text(AccountField::pop_server, "pop.example.test");
    boxes.answers = {"No"};
    while_open([this] { config.show(); },
               [this] {
                   EXPECT_EQ(window.focusWidget(), edit(AccountField::pop_logon));
                   // During set-up, Cancel first asks a question. Answering "No" still closes the
                   // dialog and records `kAccountCancelled`.
                   click("cmdCancel");
                   EXPECT_FALSE(window.isVisible());
               });
    EXPECT_EQ(boxes.texts("question"), std::vector<std::string>{kMsgSeeInstructionsFirst});
    EXPECT_EQ(m.schedule.account_good, kAccountCancelled);
}

TEST_F(AccountWindowTest, Pop3TestColoursTheFrameWithDovecotsAnswer) {
    test::Pop3Peer peer;
    // The port is set again inside, after `add()` has opened the dialog, so the peer's port is the
    // one in use when the test button is pressed.
    config.set_pop_port(std::to_string(peer.port()));
    while_open([this] { config.add(); },
               [&] {
                   config.set_pop_port(std::to_string(peer.port()));
                   type_account();
                   type(AccountField::pop_server, "127.0.0.1");
                   type(AccountField::pop_password, "wrong");
                   click("test_pop");
                   // A failed log-on writes the start of the server's reason into the frame
                   // caption, cut with "...", and marks the frame as in error. The full reason
                   // goes to a message box.
                   EXPECT_EQ(window.frame(AccountFrame::pop)->title(),
                             "POP Server (Incoming Mail) - Login failed: [AUTH] Authentic...");
                   EXPECT_TRUE(window.frame_in_error(AccountFrame::pop));
                   // The buttons are re-enabled once the test finishes, even after a failure.
                   EXPECT_TRUE(button("cmdOK")->isEnabled()) << "the buttons come back after the test";
                   type(AccountField::pop_password, "alicepw");
                   click("test_pop");
                   // A passing retry restores the plain caption and clears the error mark.
                   EXPECT_EQ(window.frame(AccountFrame::pop)->title(), "POP Server (Incoming Mail)");
                   EXPECT_FALSE(window.frame_in_error(AccountFrame::pop));
               });
    const std::vector<std::string> shown = boxes.texts("message");
    ASSERT_EQ(shown.size(), 2U);
    EXPECT_EQ(shown[0],
              "POP3 Server (Incoming Mail) Server Test Failed.\n\nError: Login failed: [AUTH] "
              "Authentication failed.\n\nCheck your POP3 Server settings and try again.");
    EXPECT_EQ(shown[1],
              "Quillfen was able to succesfully connect to your POP server.\n\nYour POP server settings "
              "are most likely correct.");
}

// A secure log-on to a server that answers in plain text: the frame's caption keeps the start of
// the reason and its tip the whole of it, to its closing bracket, as the characters it holds.
TEST_F(AccountWindowTest, ShortenedFrameCaptionKeepsTheWholeReasonInItsTip) {
    // A scripted server speaking plain text on a port the dialog reaches with SSL ticked.
    test::ScriptedPop3Server plain;
    while_open(
        [this] { config.add(); },
        [&] {
            type_account();
            type(AccountField::pop_server, "127.0.0.1");
            click(AccountTick::POP_SSL);
            // The port is set after ticking SSL, because ticking SSL changes the POP port, as
            // PortBoxesTakeOnly1To65535 shows with 995.
            config.set_pop_port(std::to_string(plain.port()));
            click("test_pop");
            QGroupBox* frame = window.frame(AccountFrame::pop);
            EXPECT_EQ(frame->title(), "POP Server (Incoming Mail) - TLS error: the server did not ...");
            QTextDocument tip;
            // The tip is HTML. Converting it to plain text and dropping zero-width spaces (U+200B)
            // leaves just the characters of the caption and reason.
            tip.setHtml(frame->toolTip());
            EXPECT_EQ(tip.toPlainText().remove(QChar(0x200B)).toStdString(),
                      "POP Server (Incoming Mail) - TLS error: the server did not answer with TLS on port " +
                          std::to_string(plain.port()) + " (it may expect an unencrypted connection there)");
        });
    ASSERT_EQ(boxes.texts("message").size(), 1U);
    // The message box carries the same reason, with its closing bracket followed by a newline.
    EXPECT_NE(boxes.texts("message")[0].find("unencrypted connection there)\n"), std::string::npos);
}

TEST_F(AccountWindowTest, SmtpTestAndDetectButtons) {
    // A server that takes mail only from the addresses of its own domain.
    test::SmtpPeer sink({.refused_senders = {"configuration-test@quillfen.invalid"}});
    // The DNS peer answers for the "test" zone with one MX record, mx.example.test at preference
    // 10, which is what detection should report.
    test::DnsPeer dns({.zones = {"test"}, .mx = {{"example.test", "mx.example.test", 10}}});
    Resolver resolver(dns.server(), 1000, 1);
    // Detection resolves through `m.resolver`, so it must point at this resolver for the button to
    // reach the peer.
    m.resolver = &resolver;
    while_open([this] { config.add(); },
               [&] {
                   type_account();
                   type(AccountField::smtp_server, "127.0.0.1");
                   config.set_smtp_port(std::to_string(sink.port()));
                   click("Test_Smtp");
                   EXPECT_FALSE(window.tick(AccountTick::changesender)->isChecked());
                   click(AccountTick::smtp_auth);
                   // Detection fills in the MX host, and it unticks authentication even though it
                   // was just ticked, which disables the SMTP log-on again.
                   click("autosmtp");
                   EXPECT_EQ(edit(AccountField::smtp_server)->text(), "mx.example.test");
                   EXPECT_FALSE(window.tick(AccountTick::smtp_auth)->isChecked());
                   EXPECT_FALSE(edit(AccountField::smtp_logon)->isEnabled());
               });
    // Two messages in order: the test-mail report, built with the same helpers the dialog uses,
    // then the detection result.
    EXPECT_EQ(boxes.texts("message"),
              (std::vector<std::string>{
                  message_box_text(join_paragraphs({kSmtpTestSent, kSmtpTestInbox})).toStdString(),
                  "Your SMTP server was detected as mx.example.test."}));
    ASSERT_EQ(sink.received().size(), 1U);
    EXPECT_EQ(sink.received()[0].mail_from, "alice@example.test");
}

// Where the cursor stands once the field has scrolled to the text's start and to its end. A text
// that fits is not scrolled, so the two are the text's own width apart, and the end lies inside.
std::pair<int, int> cursor_at_home_and_end(QLineEdit* field) {
    // Measures the centre of the input-method cursor rectangle, the x of the current cursor
    // position.
    const auto x = [field] {
        field->grab();  // the field places its text when it paints
        return field->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x();
    };
    // `false` moves the cursor without selecting text.
    field->home(false);
    const int home = x();
    field->end(false);
    return {home, x()};
}

// The set-up shows the account dialog with the address the user typed: an ordinary address shows
// whole in it, with the normal font and a larger one, and the dialog still fits a 1024 x 768
// screen.
TEST(AccountWindowFit, AnOrdinaryAddressShowsWholeAtNormalAndLargerFonts) {
    const QFont normal = QApplication::font();
    for (const double scale : {1.0, 1.5}) {
        SCOPED_TRACE(scale);
        QFont font = normal;
        // Scale 1.5 turns a 9-point font into 13.5 points, a larger font for the same dialog.
        font.setPointSizeF(normal.pointSizeF() * scale);
        QApplication::setFont(font);
        AccountConfigWindow window;
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        QLineEdit* field = window.field(AccountField::email);
        for (const char* address :
             {"alice@example.org", "john.smith@example.com", "m.mueller@t-online.de", kAddressRoomFor}) {
            SCOPED_TRACE(address);
            field->setText(QString::fromLatin1(address));
            const auto [home, end] = cursor_at_home_and_end(field);
            // If the cursor travel from start to end equals the text's measured width, the field
            // never scrolled, so the whole address is visible.
            EXPECT_EQ(end - home, field->fontMetrics().horizontalAdvance(field->text()))
                << "the text scrolled: its start or end is hidden";
            // The end cursor must also lie inside the field's contents, not on or past its right
            // edge.
            EXPECT_LT(end, field->contentsRect().right());
        }
        // The whole frame, title bar included, must fit a 1024 x 768 screen at both font sizes.
        EXPECT_LE(window.frameGeometry().width(), 1024);
        EXPECT_LE(window.frameGeometry().height(), 768);
        window.hide();
    }
    // Restores the original font so tests that run later see the normal size.
    QApplication::setFont(normal);
}

}  // namespace
}  // namespace qf
