// A scheduled check that cannot log on, seen as the user sees it: the real main window's status bar
// and the tray icon's tip name the account and say why until a check of it succeeds, over
// the program's own POP3 client against Dovecot, a port nobody listens on, and TLS asked of a
// plain server. The connection box still shows once per run.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QTextLayout>
#include <QToolTip>
#include <string>

#include "app/gui/check_window.h"
#include "app/gui/main_window_frame.h"
#include "app/main_frame.h"
#include "app/main_loop.h"
#include "core/account_profile.h"
#include "mailcheck/check_cycle.h"
#include "mailcheck/check_rig.h"
#include "platform/gui/plain_text.h"
#include "platform/gui/tray.h"
#include "support/modal_answerer.h"
#include "support/outside_text.h"
#include "support/peers.h"
#include "support/real_program.h"
#include "support/scripted_pop3_server.h"
#include "support/shell_fakes.h"
#include "support/temp_dir.h"

namespace qf {
namespace {

// True when `word` is found in `row` and, wherever it is found, is laid out left to right, each
// character after the one before it, as the paragraph `row` is laid out on its own (a row of the
// line, or a line of the tray's tip) in `font`.
bool reads_left_to_right(const QString& row, const QString& word, const QFont& font) {
    if (!row.contains(word)) return false;
    QTextLayout layout(row, font);
    QTextOption option;
    option.setTextDirection(Qt::LeftToRight);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(1e6);
    layout.endLayout();
    for (qsizetype at = row.indexOf(word); at >= 0; at = row.indexOf(word, at + 1)) {
        for (qsizetype i = at; i + 1 < at + word.size(); ++i) {
            if (!(line.cursorToX(static_cast<int>(i)) < line.cursorToX(static_cast<int>(i + 1))))
                return false;
        }
    }
    return true;
}

// A port nobody listens on.
class FailedCheckWindowTest : public ::testing::Test {
  protected:
    FailedCheckWindowTest() {
        test::use_real_client(m, folder, cycle);
        m.settings.check_interval = 30;
        m.settings.dial_up = "no";
        m.settings.report_time = "never";
        m.schedule.startup_done = true;
        cycle.set_tray(&frame);
        frame.add_tray_icon();
    }
    void TearDown() override { test::print_log_if_failed(folder); }

    // Account 1, "Home", on `server`, which refuses every log-on with "-ERR " and `words` (read
    // when the log-on comes); the run's one connection-error box was shown before.
    void add_refused_home(test::ScriptedPop3Server& server, const std::string& words) {
        server.handler =
            [&server, &words](const std::string& command) -> std::optional<test::ScriptedPop3Server::Reply> {
            if (command.rfind("PASS ", 0) == 0 || command.rfind("APOP ", 0) == 0)
                return test::ScriptedPop3Server::Reply{"-ERR " + words + "\r\n"};
            return server.standard(command);
        };
        folder.add_account(1, "Home", "127.0.0.1", server.port(), server.user, server.password);
        m.pop3.connect_error_shown = true;
    }

    // The wait loop's countdown ends and its check runs, as every few minutes in the program.
    void scheduled_check() {
        m.schedule.check_countdown = 5;
        loop.outer_cycle();
        ASSERT_FALSE(m.schedule.manual_check);
    }
    // The tip the tray icon carries (the offscreen desktop has no notification area to show it in,
    // so the frame keeps it for the icon, as it does until a notification area appears).
    std::string tip() const { return frame.tray_tip(); }
    std::string status() const { return window.status_text(kStatusFailedChecks); }
    // What the failed checks' line shows, its rows run together (they break at blanks), and the
    // status text, both without their direction controls (a row opens again and closes those of
    // the pieces it breaks).
    std::string shown_status() const {
        return without_direction_controls(
            window.status_panel(kStatusFailedChecks)->text().replace(QLatin1Char('\n'), QLatin1Char(' ')));
    }
    std::string status_words() const { return without_direction_controls(QString::fromStdString(status())); }
    static std::string without_direction_controls(QString text) {
        text.removeIf([](QChar c) {
            return (c.unicode() >= 0x202A && c.unicode() <= 0x202E) ||
                   (c.unicode() >= 0x2066 && c.unicode() <= 0x2069);
        });
        return text.toStdString();
    }

    test::Pop3Peer peer{test::Pop3Options{{{"alice", "alicepw"}, {"bob", "bobpw"}}}};
    test::RealProgram program{true};
    Main& m = program.m;
    test::CheckFolder folder;
    MainWindowFrame window;
    QtTrayIcon tray;
    CheckWindow check_window{window, [this] { window.show_normal(); }};
    CheckCycle cycle{m, CheckViews{nullptr, &check_window, nullptr, &window.spam_list(), nullptr, nullptr}};
    test::FakeSetup setup;
    test::FakeArchive archive;
    MainFrame frame{m, window, tray, cycle, setup, folder.store, FramePlatform{}};
    MainLoop loop{m, window, cycle, archive, frame, LoopPlatform{}};
};

TEST_F(FailedCheckWindowTest, AWrongPasswordIsShownUntilACheckLogsOnAgain) {
    peer.drop_message("alice", test::plain_message("hello"));
    folder.add_account(1, "Home", "127.0.0.1", peer.port(), "alice", "wrong");
    test::ModalAnswerer boxes;

    scheduled_check();
    ASSERT_EQ(boxes.texts("message").size(), 1u) << "the first failed log-on of the run shows the box";
    const std::string failed =
        "Last check of \u2068Home\u2069 failed: \u2068could not log on (Login failed: ";
    EXPECT_EQ(tip().rfind(failed, 0), 0u) << tip();
    EXPECT_EQ(status().rfind(failed, 0), 0u) << status();
    EXPECT_EQ(shown_status(), status_words());
    EXPECT_EQ(frame.tray_picture(), TrayPicture::idle);
    EXPECT_EQ(tip().find("No new messages"), std::string::npos);

    scheduled_check();
    EXPECT_EQ(boxes.texts("message").size(), 1u) << "later scheduled checks show no box";
    EXPECT_EQ(tip().rfind(failed, 0), 0u) << "and still say the check failed: " << tip();
    EXPECT_EQ(status().rfind(failed, 0), 0u);

    // The user mends the password; the next scheduled check logs on.
    folder.add_account(1, "Home", "127.0.0.1", peer.port(), "alice", "alicepw");
    scheduled_check();
    EXPECT_EQ(tip(), "1 message on server");
    EXPECT_EQ(frame.tray_picture(), TrayPicture::mail_waiting);
    EXPECT_EQ(status(), "");
    EXPECT_EQ(window.status_panel(kStatusFailedChecks)->text().toStdString(), "");
    EXPECT_FALSE(window.status_panel(kStatusFailedChecks)->isVisibleTo(&window));
    EXPECT_EQ(boxes.texts("message").size(), 1u);
}

TEST_F(FailedCheckWindowTest, EachWayALogOnFailsIsNamedBesideTheMailThatWaits) {
    peer.drop_message("alice", test::plain_message("one"));
    peer.drop_message("alice", test::plain_message("two"));
    folder.add_account(1, "Home", "127.0.0.1", peer.port(), "alice", "alicepw");
    m.pop3.connect_error_shown = true;  // the run's one box was shown before

    const uint16_t closed_port = test::closed_tcp_port();
    ASSERT_NE(closed_port, 0);
    struct Case {
        std::string what;
        uint16_t port;
        std::string password;
        bool tls;
        std::string reason;  // the start of what is said of the account
    };
    const Case cases[] = {
        {"a wrong password", peer.port(), "wrong", false, "could not log on (Login failed: "},
        {"a server that is down", closed_port, "bobpw", false, "could not log on (Connection refused)"},
        {"TLS asked of a plain server", peer.port(), "bobpw", true, "could not log on (TLS error: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        folder.add_account(2, "Work", "127.0.0.1", c.port, "bob", c.password);
        ASSERT_TRUE(
            folder.store.save_setting(profile_section(2), profile_key::pop_ssl, c.tls ? "yes" : "no"));
        scheduled_check();
        const std::string said = "Last check of \u2068Work\u2069 failed: \u2068" + c.reason;
        EXPECT_EQ(status().rfind(said, 0), 0u) << status();
        EXPECT_EQ(shown_status(), status_words());
        // Home's mail still waits; Work's failure is named below it (by name where the reason is
        // too long for a tip).
        EXPECT_EQ(tip().rfind("2 messages on server\n", 0), 0u) << tip();
        EXPECT_TRUE(
            tip() == "2 messages on server\n" + status() ||
            tip() == "2 messages on server\nLast check failed: \u2068Work\u2069 (the main window says why)")
            << tip();
    }

    folder.add_account(2, "Work", "127.0.0.1", peer.port(), "bob", "bobpw");
    scheduled_check();
    EXPECT_EQ(status(), "");
    EXPECT_EQ(tip(), "2 messages on server");
}

// Whoever answers on the account's port chooses the words of its refusal. Markup in them is shown
// as the characters it is, in the window's line, its tip and the tray's tip: no picture it names is
// read, none is laid out.
TEST_F(FailedCheckWindowTest, AServersMarkupIsShownAsItsWordsAndReadsNoFile) {
    test::TempDir pictures;
    const std::string picture = pictures.file("local.png");
    ASSERT_TRUE(test::save_picture(picture));
    test::FolderWatch watch(pictures.path());
    ASSERT_TRUE(watch.ready());
    test::draw_label_reading_markup(picture);
    ASSERT_GT(watch.events(), 0) << "the folder watch sees no read";

    std::string words = "<img src='" + picture + "'> <b>mailbox locked</b> <img width=20000 height=20000>";
    for (int i = 0; i < 40; ++i) words += " call <a href='x'>support</a>";  // too long for the line
    test::ScriptedPop3Server server;
    add_refused_home(server, words);
    window.show_normal();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    scheduled_check();
    const std::string said =
        "Last check of \u2068Home\u2069 failed: \u2068could not log on (Login failed: " + words;
    ASSERT_EQ(status().rfind(said, 0), 0u) << status();
    QLabel* line = window.status_panel(kStatusFailedChecks);
    ASSERT_TRUE(line->isVisible());
    EXPECT_EQ(line->textFormat(), Qt::PlainText);
    EXPECT_EQ(line->text().left(60), QString::fromStdString(status()).left(60)) << "the words as they are";
    window.grab();
    EXPECT_EQ(watch.events(), 0);

    // The line holds what fits; its tip holds the rest, as it is.
    QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), line->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(line, &help);
    ASSERT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), plain_tip(QString::fromStdString(status())));
    QLabel* shown_tip = test::shown_tip_label();
    ASSERT_NE(shown_tip, nullptr);
    shown_tip->grab();
    EXPECT_EQ(watch.events(), 0);
    QToolTip::hideText();

    // The tray icon's tip names the account alone where the words are too long for it; shorter
    // ones it holds, and a notification area shows them as they are.
    EXPECT_EQ(tip(), "Last check failed: \u2068Home\u2069 (the main window says why)");
    words = "<img src='" + picture + "'>";
    scheduled_check();
    ASSERT_EQ(tip(), "Last check of \u2068Home\u2069 failed: \u2068could not log on (Login failed: " + words +
                         ")\u2069");
    tray.modify(TrayPicture::idle, tip());
    const QString tray_tip = tray.icon().toolTip();
    EXPECT_FALSE(Qt::mightBeRichText(tray_tip));
    EXPECT_EQ(QString(tray_tip).remove(QChar(0x2060)).toStdString(), tip());
    QToolTip::showText(window.mapToGlobal(QPoint(10, 10)), tray_tip, &window);
    shown_tip = test::shown_tip_label();
    ASSERT_NE(shown_tip, nullptr);
    shown_tip->grab();
    EXPECT_EQ(watch.events(), 0);
    QToolTip::hideText();
}

// A server that answers the log-on with direction controls reorders its own words at most: the
// other account's name and failure, beside it on the line above the status bar and in the tray's
// tip, read as they are, also where the line breaks the hostile words across its rows.
TEST_F(FailedCheckWindowTest, AServersDirectionControlsCannotReorderAnotherAccountsFailure) {
    const QString rlo(QChar(0x202E));
    std::string words = rlo.toStdString() + "mailbox locked";
    for (int i = 0; i < 6; ++i) words += " please try again later";
    words += " " + rlo.toStdString() + "moc.elpmaxe";  // far from the line's start, past a row's end
    test::ScriptedPop3Server server;
    add_refused_home(server, words);
    const uint16_t nobody = test::closed_tcp_port();
    ASSERT_NE(nobody, 0);
    folder.add_account(2, "paypal.com", "127.0.0.1", nobody, "bob", "bobpw");
    window.show_normal();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    scheduled_check();
    QLabel* line = window.status_panel(kStatusFailedChecks);
    const QStringList rows = line->text().split(QLatin1Char('\n'));
    ASSERT_GE(rows.size(), 2) << "the hostile words take more than one row";
    // The other account's name and reason, and the program's words round them, wherever the rows
    // break them.
    for (const QString& word : {QStringLiteral("paypal.com"), QStringLiteral("Connection refused"),
                                QStringLiteral("Last check of"), QStringLiteral("failed")}) {
        SCOPED_TRACE(word.toStdString());
        int found = 0;
        for (const QString& row : rows) {
            if (!row.contains(word)) continue;
            ++found;
            EXPECT_TRUE(reads_left_to_right(row, word, line->font())) << row.toStdString();
        }
        EXPECT_GT(found, 0) << line->text().toStdString();
    }

    const QStringList tip_lines = QString::fromStdString(tip()).split(QLatin1Char('\n'));
    ASSERT_TRUE(tip_lines.back().contains(QStringLiteral("paypal.com"))) << tip();
    EXPECT_TRUE(reads_left_to_right(tip_lines.back(), QStringLiteral("Last check failed"), line->font()))
        << tip();
    EXPECT_TRUE(reads_left_to_right(tip_lines.back(), QStringLiteral("paypal.com"), line->font())) << tip();
    EXPECT_TRUE(
        reads_left_to_right(tip_lines.back(), QStringLiteral("the main window says why"), line->font()))
        << tip();
}

// A failure too long for the line's rows at the window's default size is cut with "...", and the
// line's tip then holds the whole of it, as it is; a shorter one is shown whole and has no tip.
TEST_F(FailedCheckWindowTest, AFailureCutOnTheLineIsWholeInItsTip) {
    std::string words = "[SYS/TEMP] Your mailbox is not available while it is moved to a new server.";
    std::string reply;
    test::ScriptedPop3Server server;
    add_refused_home(server, reply);
    window.show_normal();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QLabel* line = window.status_panel(kStatusFailedChecks);
    for (const size_t length : {size_t{120}, size_t{240}, size_t{400}, size_t{1200}}) {
        SCOPED_TRACE(length);
        reply = words;
        while (reply.size() < length) reply += " Please contact support at help@mail.example.com.";
        scheduled_check();
        ASSERT_NE(status().find(reply), std::string::npos) << status();
        const QStringList rows = line->text().split(QLatin1Char('\n'));
        // (The last row closes the isolates open at its end behind the "...".)
        const bool cut =
            QString::fromStdString(without_direction_controls(rows.back())).endsWith(QChar(0x2026));
        if (!cut) {
            EXPECT_EQ(shown_status(), status_words()) << "shown whole";
            EXPECT_TRUE(line->toolTip().isEmpty());
            continue;
        }
        EXPECT_EQ(rows.size(), FailedChecksLine::kMaxRows);
        // Every row fits the line as drawn: what is cut is cut where the "..." says.
        const int padding = line->margin() + line->indent();
        const QRect room = line->contentsRect().adjusted(padding, line->margin(), -padding, -line->margin());
        for (const QString& row : rows)
            EXPECT_LE(line->fontMetrics().horizontalAdvance(row), room.width()) << row.toStdString();
        EXPECT_GE(
            room.height(),
            line->fontMetrics().boundingRect(room, Qt::AlignLeft | Qt::AlignTop, line->text()).height());
        QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), line->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(line, &help);
        ASSERT_TRUE(QToolTip::isVisible());
        EXPECT_EQ(QToolTip::text(), plain_tip(QString::fromStdString(status())));
        QToolTip::hideText();
    }
    EXPECT_TRUE(line->toolTip().size() > 0) << "the longest failure does not fit";
}

}  // namespace
}  // namespace qf
