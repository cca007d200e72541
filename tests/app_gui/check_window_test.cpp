// The main window as the check sees it: the progress window goes over it only while it is shown
// and in front, and the wait loop's hide reaches the real progress window.
#include "app/gui/check_window.h"

#include <gtest/gtest.h>

#include <QTest>

#include "app/gui/main_window_frame.h"
#include "mailcheck/gui/progress_window.h"

namespace qf {
namespace {

TEST(CheckWindowTest, ThePlaceOfTheMainWindowOnlyWhileItIsShownAndInFront) {
    MainWindowFrame window;
    int restored = 0;
    CheckWindow check(window, [&] {
        ++restored;
        window.show_normal();
    });
    EXPECT_FALSE(check.front_main_window().has_value());

    check.show_main_window();
    EXPECT_EQ(restored, 1);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    const auto place = check.front_main_window();
    ASSERT_TRUE(place.has_value());
    const QRect r = window.frameGeometry();
    EXPECT_EQ(place->width, static_cast<int32_t>(r.width() * window.twips_per_pixel_x() + 0.5));
    EXPECT_EQ(place->left, static_cast<int32_t>(r.left() * window.twips_per_pixel_x() + 0.5));

    window.hide_window();
    EXPECT_FALSE(check.front_main_window().has_value());
}

TEST(CheckWindowTest, TheMainWindowShowsAndHidesItsProgressWindow) {
    MainWindowFrame window;
    ProgressWindow progress;
    window.set_progress_window(&progress);
    window.show_progress_window();
    EXPECT_TRUE(progress.is_shown());
    window.hide_progress_window();
    EXPECT_FALSE(progress.is_shown());
    EXPECT_NE(progress.cancel_state(), "yes") << "hiding is not closing: the check goes on";
}

}  // namespace
}  // namespace qf
