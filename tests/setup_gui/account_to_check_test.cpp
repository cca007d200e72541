// From the account dialog to the check: an account typed into the real dialog, tested there and
// saved, is read back by the check cycle as written and checked against Dovecot.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "mailcheck/check_cycle.h"
#include "mailcheck/check_rig.h"
#include "platform/message_parser.h"
#include "platform/secrets.h"
#include "setup/account_config.h"
#include "setup/gui/account_config_window.h"
#include "support/modal_answerer.h"
#include "support/peers.h"

namespace qf {
namespace {

// The password mixes blanks with non-ASCII bytes, so it goes through the paste path of the type
// helper rather than key clicks. It is also what the POP3 peer checks at login, so the check at
// the end passes only if the password comes back from the settings file unchanged.
constexpr const char* kPassword =
    "Alice pw \xC3\xBC"
    "7";  // blanks and a non-ASCII letter

TEST(AccountToCheck, AnAccountSavedByTheDialogIsCheckedAsWritten) {
    test::Pop3Peer peer{test::Pop3Options{{{"alice", kPassword}}}};
    const std::string clean = test::plain_message("hello");
    const std::string spam = test::plain_message("cheap SPAM");
    peer.drop_message("alice", clean);
    peer.drop_message("alice", spam);

    SystemClock clock;
    QtEventPump pump{true};
    SystemRandom random;
    Services services{clock, pump, random};
    Main m{services};
    test::CheckFolder folder;  // its passwords go code-shifted into the settings file
    folder.attach(m);

    AccountConfigWindow window;
    AccountDialogPlatform platform;
    platform.make_pop3_client = [&m] { return create_pop3_client(m); };
    AccountConfig config(m, window, platform);
    window.attach(&config);
    test::ModalAnswerer boxes;
    boxes.leave_alone(&window);
    // The one queued answer is the port, for the prompt that the advanced POP button raises. The
    // dialog itself is left alone so that the timer callback below can drive it.
    boxes.answers = {std::to_string(peer.port())};

    // Typed key by key; text with letters the test keyboard lacks is put in as a paste.
    const auto type = [&](AccountField f, const std::string& text) {
        const QString q = QString::fromStdString(text);
        bool ascii = true;
        // A single code unit at or above 0x80 sends the whole text down the insert path; pure
        // ASCII text is typed key by key.
        for (const QChar c : q) ascii = ascii && c.unicode() < 0x80;
        if (ascii) {
            QTest::keyClicks(window.field(f), q);
        } else {
            window.field(f)->insert(q);
        }
    };
    bool ran = false;
    // With zero delay this runs only once config.add() has opened the modal dialog and its event
    // loop is turning. The flag `ran` shows afterwards that it ran at all.
    QTimer::singleShot(0, &window, [&] {
        ran = true;
        type(AccountField::account_name, " B\xC3\xBCro ");
        type(AccountField::email, "alice@example.test");
        type(AccountField::pop_server, " 127.0.0.1 ");
        type(AccountField::pop_logon, "alice");
        type(AccountField::pop_password, kPassword);
        type(AccountField::smtp_server, "smtp.example.test");
        QTest::mouseClick(window.findChild<QPushButton*>("pop_advanced"), Qt::LeftButton);
        QTest::mouseClick(window.findChild<QPushButton*>("test_pop"), Qt::LeftButton);
        // If OK left the dialog open, done() rejects it, so config.add() returns and the test does
        // not hang in the modal loop.
        QTest::mouseClick(window.findChild<QPushButton*>("cmdOK"), Qt::LeftButton);
        if (window.isVisible()) window.done(QDialog::Rejected);
    });
    config.add();
    ASSERT_TRUE(ran);
    // The success notice from the POP test must be the only message box; any error box would add a
    // second text and fail this.
    ASSERT_EQ(
        boxes.texts("message"),
        std::vector<std::string>{"Quillfen was able to succesfully connect to your POP server.\n\nYour POP "
                                 "server settings are most likely correct."});
    EXPECT_EQ(test::read_file(folder.store.path()).find(kPassword), std::string::npos);

    // The parser and the check components are made only after the dialog has closed, so the cycle
    // works from what the dialog saved.
    m.components.popmsg = std::make_shared<MessageParser>();
    create_popmain(m);
    test::FakeCheckViews views;
    CheckCycle cycle(m, views.views());
    cycle.set_scorer(test::subject_scorer);
    cycle.check_mail();

    // With the subject scorer, only the message with "cheap SPAM" is taken off the server; the
    // other one stays.
    EXPECT_EQ(peer.mailbox("alice"), std::vector<std::string>{clean});
    const std::vector<std::string> ids = folder.spam_ids();
    ASSERT_EQ(ids.size(), 1U);
    EXPECT_EQ(folder.archive(ids[0] + ".eml"), spam);
    const auto lines = folder.index_lines();
    // Each index record starts with a "qfstartmsg" line, and the account description is the second
    // line after it. The ASSERT_LT guards that dereference when the marker is missing or the
    // record is cut short.
    const auto record = std::find(lines.begin(), lines.end(), "qfstartmsg");
    ASSERT_LT(record + 2, lines.end());
    EXPECT_EQ(*(record + 2), " B\xC3\xBCro ") << "the description names the account exactly as typed";
    EXPECT_EQ(folder.checked_before(1), "yes");
    EXPECT_TRUE(views.window.connection_errors.empty());
}

}  // namespace
}  // namespace qf
