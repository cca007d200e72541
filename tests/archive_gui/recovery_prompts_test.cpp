// The Qt form of recovery's message boxes and progress placement, offscreen.
#include "archive/gui/recovery_prompts.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include "mailcheck/gui/progress_window.h"

namespace qf {
namespace {

// Answers the next modal message box with `button` once it is open, and keeps what it showed.
struct BoxAnswer {
    // Construct this before the call that opens the box: that call blocks in the box's own event
    // loop, and this zero-delay timer first runs inside that loop.
    explicit BoxAnswer(QMessageBox::StandardButton button) {
        QTimer::singleShot(0, [this, button] { answer(button); });
    }
    void answer(QMessageBox::StandardButton button) {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            // The box may not be up yet on the first run, so this looks again every 10 ms until a
            // modal message box is active.
            QTimer::singleShot(10, [this, button] { answer(button); });
            return;
        }
        title = box->windowTitle();
        text = box->text();
        plain = box->textFormat() == Qt::PlainText;
        buttons = box->standardButtons();
        // Clicking the button closes the box, so the blocked call returns with this answer after
        // the fields above are filled.
        box->button(button)->click();
    }
    QString title, text;
    bool plain = false;
    QMessageBox::StandardButtons buttons;
};

TEST(RecoveryPromptsTest, MessagesAndQuestionsArePlainTextBoxesTitledQuillfen) {
    ProgressWindow progress;
    QtRecoveryView view(nullptr, progress);
    {
        BoxAnswer ok(QMessageBox::Ok);
        view.show_message("First <b>part</b>\r\rsecond part");
        EXPECT_EQ(ok.title, "Quillfen");
        // The expected text shows each lone carriage return becoming a newline, and the tags kept
        // as literal characters because the format is plain text.
        EXPECT_EQ(ok.text, "First <b>part</b>\n\nsecond part");
        EXPECT_TRUE(ok.plain);
        EXPECT_EQ(ok.buttons, QMessageBox::Ok);
    }
    {
        BoxAnswer yes(QMessageBox::Yes);
        EXPECT_TRUE(view.ask_yes_no("Add the sender?"));
        EXPECT_EQ(yes.buttons, QMessageBox::Yes | QMessageBox::No);
    }
    {
        BoxAnswer no(QMessageBox::No);
        EXPECT_FALSE(view.ask_yes_no("Add the sender?"));
    }
}

TEST(RecoveryPromptsTest, PlacesInTwipsOfTheScreenAndTheMainWindow) {
    ProgressWindow progress;
    QWidget main_window;
    main_window.setGeometry(100, 80, 400, 300);
    QtRecoveryView view(&main_window, progress);
    EXPECT_EQ(&view.progress(), &progress);
    const QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    // A twip is 1/1440 inch, so k turns logical pixels into twips. For example, at 96 dpi k is 15
    // and a 400 px wide window is 6000 twips; the casts below truncate just as the expected values
    // do.
    const double k = 1440.0 / screen->logicalDotsPerInch();
    const TwipsRect s = view.screen_rect();
    EXPECT_EQ(s.width, static_cast<int32_t>(screen->availableGeometry().width() * k));
    const TwipsRect w = view.main_window_rect();
    EXPECT_EQ(w.width, static_cast<int32_t>(main_window.frameGeometry().width() * k));
    EXPECT_EQ(w.left, static_cast<int32_t>(main_window.frameGeometry().left() * k));
    // With no main window, the main window rectangle is expected to fall back to the screen
    // rectangle.
    QtRecoveryView without_window(nullptr, progress);
    EXPECT_EQ(without_window.main_window_rect(), s);
}

}  // namespace
}  // namespace qf
