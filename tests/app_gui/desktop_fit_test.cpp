// The main window on a desktop: its size across runs, the icons of its boxes, and texts that
// need more room than the design gave them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QStatusBar>
#include <QTest>
#include <QTreeWidgetItem>
#include <functional>

#include "app/gui/main_window_frame.h"
#include "app/main_frame.h"
#include "mailcheck/gui/progress_window.h"
#include "platform/gui/message_boxes.h"
#include "platform/gui/plain_text.h"
#include "platform/gui/row_delegate.h"
#include "platform/settings_store.h"
#include "support/modal_answerer.h"
#include "support/shell_fakes.h"
#include "support/temp_dir.h"

namespace qf {
namespace {

// Opens a box with `open`, lets `look` see it once it is up (and has had `settle_ms` of the event
// loop to itself), then closes it.
void with_box(const std::function<void()>& open, const std::function<void(QMessageBox&)>& look,
              int settle_ms = 0) {
    // open() blocks inside the box's own event loop, so this 5 ms timer, which keeps firing inside
    // that nested loop, is what finds the box and closes it again.
    QTimer poll;
    poll.setInterval(5);
    bool seen = false;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // seen lets only the first tick that finds the box act; with a settle_ms of 300 the timer
        // ticks about sixty more times before the single-shot runs, and each of those ticks must
        // not queue a second look and accept.
        if (box == nullptr || !box->isVisible() || seen) return;
        seen = true;
        // Parenting the single-shot to box drops it if the box is already gone; accept() ends the
        // nested loop, so open() returns only after look has run.
        QTimer::singleShot(settle_ms, box, [&look, box] {
            look(*box);
            box->accept();
        });
    });
    poll.start();
    open();
    // seen is still false here only if open() returned without a visible modal QMessageBox ever
    // being active.
    EXPECT_TRUE(seen) << "no box opened";
}

// Each of the ten runs builds a new frame over the same store, so any rounding between twips and
// pixels that shifts the stored 8400 by 6300 would build up from run to run and show at some later
// run.
TEST(MainWindowSizeTest, TheSizeStoredIsTheSizeRestoredRunAfterRun) {
    test::TempDir dir;
    SettingsStore store(dir.file("settings.ini"));
    store.save_setting("Global", "width", "8400");
    store.save_setting("Global", "height", "6300");
    for (int run = 1; run <= 10; ++run) {
        SCOPED_TRACE(run);
        test::TestMain t;
        test::FakeTray tray;
        test::FakeCheck check;
        test::FakeSetup setup;
        MainWindowFrame window;
        MainFrame frame(t.m, window, tray, check, setup, store, FramePlatform{});
        // As start-up does: the stored size before the window is first shown, the store written
        // only once the countdown runs.
        t.m.schedule.check_countdown = 0;
        frame.restore_window_size();
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // With the countdown nonzero, Form_Resize is let write the store, so the two reads below
        // see what this run would have saved.
        t.m.schedule.check_countdown = 1200;
        frame.Form_Resize();
        EXPECT_EQ(store.get_setting("Global", "width", "0"), "8400");
        EXPECT_EQ(store.get_setting("Global", "height", "0"), "6300");
    }
}

// The answerer records and answers each modal box in turn, so the three calls below block only
// until each is answered, and seen holds them in the order they were opened.
TEST(MessageBoxIconTest, FailuresWarnAndQuestionsAsk) {
    MainWindowFrame window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    test::ModalAnswerer answerer;
    window.show_message("Your server settings appear to be correct.");
    window.show_failure("Unable to detect SMTP server.");
    ask_yes_no_box(&window, "Are you sure?");
    // The size is asserted first so that a missing box stops the test before seen is indexed past
    // its end.
    ASSERT_EQ(answerer.seen.size(), 3U);
    EXPECT_EQ(answerer.seen[0].icon, QMessageBox::Information);
    EXPECT_EQ(answerer.seen[1].icon, QMessageBox::Warning);
    EXPECT_EQ(answerer.seen[1].text, "Unable to detect SMTP server.") << "the text stays as it is";
    EXPECT_EQ(answerer.seen[2].icon, QMessageBox::Question);
}

TEST(LongTextTest, ABoxWrapsALongNameInsteadOfRunningOffTheScreen) {
    const std::string name(300, 'n');
    // message_box_text adds zero-width spaces (U+200B) as places to wrap; taking them out must
    // give back the exact input, so nothing else in the text is changed.
    const QString shown = message_box_text("'" + name + "' is not a valid Account Description.");
    QString without_breaks = shown;
    without_breaks.remove(QChar(0x200B));
    EXPECT_EQ(without_breaks.toStdString(), "'" + name + "' is not a valid Account Description.");
    EXPECT_GE(shown.count(QChar(0x200B)), 7) << "places to wrap inside the name";
    // Each "\r" becomes "\n", and words short enough get no added breaks.
    EXPECT_EQ(message_box_text("Short words stay\r\ras they are."), "Short words stay\n\nas they are.");

    MainWindowFrame window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    int box_width = 0;
    with_box([&] { window.show_failure("'" + name + "' is not a valid Account Description."); },
             [&](QMessageBox& box) { box_width = box.width(); });
    ASSERT_GT(box_width, 0);
    EXPECT_LE(box_width, window.screen()->availableGeometry().width());
    // A box narrower than the unbroken 300-character name can only hold the name if it wrapped at
    // the added breaks.
    EXPECT_LT(box_width, window.fontMetrics().horizontalAdvance(QString::fromStdString(name)));
}

TEST(LongTextTest, TheProgressWindowKeepsBothEndsOfALongAccountName) {
    ProgressWindow progress;
    const std::string account = "Home " + std::string(300, 'x') + " end";
    // The caption is cut in the middle: the title keeps "Checking Home" and " end", fits the
    // frame's width, and the whole caption goes to the window's tip.
    progress.set_frame_caption("Checking " + account);
    auto* frame = progress.findChild<QGroupBox*>("Frame1");
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->title().startsWith("Checking Home")) << frame->title().toStdString();
    EXPECT_TRUE(frame->title().endsWith(" end"));
    EXPECT_LE(frame->fontMetrics().horizontalAdvance(frame->title()), frame->width());
    // The whole name is in the tip, as the characters it holds.
    EXPECT_EQ(progress.toolTip(), plain_tip(QString::fromStdString("Checking " + account)));
    // A caption that fits is set as it is and clears the tip left by the long one.
    progress.set_frame_caption("Checking Home");
    EXPECT_EQ(frame->title(), "Checking Home");
    EXPECT_TRUE(progress.toolTip().isEmpty());

    auto* label = progress.findChild<QLabel*>("Label1");
    ASSERT_NE(label, nullptr);
    EXPECT_GE(label->height(), label->fontMetrics().height()) << "accents over capitals keep their room";
}

TEST(ProgressFrontTest, TheProgressWindowComesInFrontOfTheMainWindow) {
    MainWindowFrame window;
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    ProgressWindow progress;
    // Activation goes through the window system and may come late, so the check retries for up to
    // 5000 ms.
    progress.show_over({0, 0, 12000, 9000});
    QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeWindow() == &progress, 5000);
}

TEST(ProgressFrontTest, ABoxOpenedDuringTheCheckKeepsTheFocus) {
    MainWindowFrame window;
    window.show();
    ProgressWindow progress;
    // The predicate answers true the whole time, so the progress window is told to keep the focus;
    // the box opened below must still end up active.
    progress.set_keep_focus_while([] { return true; });
    progress.show_over({0, 0, 12000, 9000});
    QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeWindow() == &progress, 5000);
    QWidget* active_during_box = nullptr;
    // Time enough for the progress window to take the focus back, as it did when it lost it.
    with_box([&] { window.show_failure("Could not connect to the server."); },
             [&](QMessageBox&) { active_during_box = QApplication::activeWindow(); }, 300);
    ASSERT_NE(active_during_box, nullptr);
    EXPECT_NE(active_during_box, &progress) << "the progress window took the focus from the box";
}

TEST(ClippedTextTest, RowsAndTheStatusBarAreAsTallAsTheFontNeeds) {
    MainWindowFrame window;
    QFont big = window.font();
    // Scaling by 1.6, a 9 pt font becomes 14.4 pt; rows and status panels laid out for the smaller
    // font would then cut the text off.
    big.setPointSizeF(big.pointSizeF() * 1.6);
    window.setFont(big);
    window.spamlist()->setFont(big);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const int row = window.spam_list().add_row(1, "idqf_uniq1");
    window.spam_list().set_sub_item(row, 1, "Österreich Ärzte <Ö@example.org>");
    // processEvents below lets the shown list lay out its rows before visualRect is measured.
    window.spamlist()->setVisible(true);  // the list shows once it is loaded
    QTreeWidgetItem* item = window.spamlist()->topLevelItem(row);
    ASSERT_NE(item, nullptr);
    QCoreApplication::processEvents();
    // The sender's cell (the ID column before it has no width).
    const QRect rect = window.spamlist()->visualRect(window.spamlist()->model()->index(row, 1));
    const QFontMetrics fm(window.spamlist()->font());
    // The bounding box of "ÖÅÉ" includes the marks over the capitals, so a row at least this tall
    // leaves them room.
    EXPECT_GE(rect.height(), fm.boundingRect(QStringLiteral(u"ÖÅÉ")).height())
        << "the dots over Ö are cut off";
    EXPECT_GE(rect.height(), FontFittedRowDelegate::row_height(fm));

    QStatusBar* bar = window.statusBar();
    EXPECT_GE(bar->height(), window.status_panel(kStatusState)->sizeHint().height());
    // The bar must fit inside the window, and not only be tall enough for its panels.
    EXPECT_LE(bar->geometry().bottom(), window.rect().bottom())
        << "the status bar runs past the window's edge";
}

}  // namespace
}  // namespace qf
