/*
 * These tests cover the spam-check progress window. They check its object names, fixed captions,
 * tool-window flags and fixed size, and that captions are shown as plain text. They also check
 * where it is placed: a spot computed in twips from a parent rectangle of left, top, width and
 * height, then converted to pixels by the screen's DPI. A close is turned into a cancel plus a
 * hide, so the window can be shown again. A small event filter counts focus losses, which lets the
 * last test check that the window takes the focus back only while its predicate reports a running
 * check.
 */
#include "mailcheck/gui/progress_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QScreen>
#include <QTest>

namespace qf {
namespace {

class ProgressWindowTest : public ::testing::Test {
  protected:
    // Children are looked up by object name. A missing child gives null, which is why the first
    // test asserts each lookup.
    QGroupBox* frame() { return window.findChild<QGroupBox*>("Frame1"); }
    QLabel* label() { return window.findChild<QLabel*>("Label1"); }
    QLabel* cancel() { return window.findChild<QLabel*>("cancelcheck"); }
    // Converts twips to pixels at 1440 twips per inch, rounding halves up. At 96 DPI, for example,
    // 1440 twips is 96 px.
    int px(int twips) {
        return static_cast<int>(twips * window.screen()->logicalDotsPerInch() / 1440.0 + 0.5);
    }

    ProgressWindow window;
};

TEST_F(ProgressWindowTest, StartsWithItsCaptionsAndAHiddenCancelLabel) {
    EXPECT_EQ(window.objectName(), "spamcheck");
    EXPECT_EQ(window.windowTitle(), "Quillfen");
    ASSERT_NE(frame(), nullptr);
    ASSERT_NE(label(), nullptr);
    ASSERT_NE(cancel(), nullptr);
    EXPECT_EQ(frame()->title(), "Checking for Spam");
    EXPECT_EQ(label()->text(), "Checking for Spam");
    EXPECT_EQ(window.cancel_state(), "Label2");
    EXPECT_TRUE(label()->alignment() & Qt::AlignHCenter);
    EXPECT_TRUE(label()->font().bold());
    EXPECT_TRUE(window.windowFlags() & Qt::Tool);  // not in the task bar
    EXPECT_FALSE(window.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_FALSE(window.windowFlags() & Qt::WindowMinimizeButtonHint);
    // A minimum size equal to the maximum size means the user cannot resize the window.
    EXPECT_EQ(window.minimumSize(), window.maximumSize());

    window.show_over({0, 0, 12000, 9000});
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_FALSE(cancel()->isVisible());
}

TEST_F(ProgressWindowTest, CaptionsAreShownAsPlainText) {
    window.set_frame_caption("Checking <b>Work</b>");
    window.set_label_caption("Analyzing Message 3 of 12");
    EXPECT_EQ(frame()->title(), "Checking <b>Work</b>");
    EXPECT_EQ(label()->text(), "Analyzing Message 3 of 12");
    EXPECT_EQ(label()->textFormat(), Qt::PlainText);
}

// For the parent {1500, 3000, 12000, 9000}: left = 8775 / 2 = 4387 (integer division) + 1500 =
// 5887, and top = 8325 / 2 = 4162 + 3000 − 400 = 6762. The window itself is 3225 × 675 twips.
TEST(ProgressPlaceTest, CentredAcrossAndFourHundredTwipsUp) {
    const TwipsRect place = progress_window_place({1500, 3000, 12000, 9000});
    EXPECT_EQ(place.left, (12000 - 3225) / 2 + 1500);
    EXPECT_EQ(place.top, (9000 - 675) / 2 + 3000 - 400);
    EXPECT_EQ(place.width, 3225);
    EXPECT_EQ(place.height, 675);
}

TEST_F(ProgressWindowTest, ShowsWhereThePlaceRuleSays) {
    window.show_over({1500, 3000, 12000, 9000});
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_TRUE(window.is_shown());
    EXPECT_EQ(window.pos(), QPoint(px((12000 - 3225) / 2 + 1500), px((9000 - 675) / 2 + 3000 - 400)));
    window.hide_window();
    EXPECT_FALSE(window.is_shown());
}

TEST_F(ProgressWindowTest, ClosingCancelsTheCheckAndOnlyHidesTheWindow) {
    window.set_cancel_state(kCancelNo);
    window.show_over({0, 0, 12000, 9000});
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // close() returns false because the close was refused. The cancel state moves to "yes" at the
    // same time.
    EXPECT_FALSE(window.close());  // the close is refused ...
    EXPECT_EQ(window.cancel_state(), "yes");
    EXPECT_FALSE(window.isVisible());  // ... and the window hides, still there for the next pass
    // The same window object is reused for the next pass, once the cancel state has been reset.
    window.set_cancel_state(kCancelNo);
    window.set_label_caption("Connecting to server...");
    window.show_over({0, 0, 12000, 9000});
    EXPECT_TRUE(window.is_shown());
    EXPECT_EQ(window.cancel_state(), "no");
}

}  // namespace
}  // namespace qf

namespace qf {
namespace {

// Counts the times a window was told it lost the focus; its own handler of that runs right after.
class FocusLossCounter final : public QObject {
  public:
    // The filter is installed in the constructor and always returns false, so the window's own
    // activation handling still runs after the count.
    explicit FocusLossCounter(QWidget& watched) : watched_(watched) { watched.installEventFilter(this); }
    int losses = 0;

  protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        // Only an activation change that leaves the watched window inactive counts as a loss.
        if (object == &watched_ && event->type() == QEvent::ActivationChange && !watched_.isActiveWindow())
            ++losses;
        return false;
    }

  private:
    QWidget& watched_;
};

TEST(ProgressFocusTest, TakesTheFocusBackOnlyWhileACheckRuns) {
    for (const bool checking : {true, false}) {
        SCOPED_TRACE(checking ? "checking" : "idle");
        ProgressWindow window;
        // Each iteration's predicate returns that iteration's fixed value.
        window.set_keep_focus_while([&] { return checking; });
        QWidget other;
        other.show();
        window.show_over({0, 0, 12000, 9000});
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        // The counter is installed after the window has become active, so the first activation is
        // never seen.
        FocusLossCounter counter(window);
        other.activateWindow();
        QTRY_VERIFY_WITH_TIMEOUT(counter.losses >= 1, 5000);
        if (checking) {
            QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeWindow() == &window, 5000);
        } else {
            // The handler has run; any activation it asked for is delivered by this turn.
            QCoreApplication::processEvents();
            EXPECT_EQ(QApplication::activeWindow(), &other);
        }
    }
}

}  // namespace
}  // namespace qf
