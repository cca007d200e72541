// The program's own small windows carry its pictures in their title bars, not a generic icon: the
// progress window the tray's mail-waiting picture, the detecting window the program's icon. (The
// message boxes take the program's icon from the process, which every start sets; the real
// program's tests see it on the desktop.)
#include <gtest/gtest.h>

#include <QIcon>
#include <QImage>
#include <QWidget>

#include "mailcheck/gui/progress_window.h"
#include "platform/gui/tray.h"
#include "setup/gui/first_run_windows.h"

namespace qf {
namespace {

bool same_picture(const QIcon& shown, TrayPicture picture) {
    const QIcon expected = tray_picture_icon(picture);
    for (const int size : {16, 32}) {
        if (shown.pixmap(size, size).toImage() != expected.pixmap(size, size).toImage()) return false;
    }
    return true;
}

TEST(WindowIconTest, TheProgressAndDetectingWindowsCarryTheProgramsPictures) {
    // This test process gives its windows no icon: what they show is their own.
    ASSERT_TRUE(QWidget().windowIcon().isNull());

    ProgressWindow progress;
    EXPECT_TRUE(same_picture(progress.windowIcon(), TrayPicture::mail_waiting));
    EXPECT_FALSE(same_picture(progress.windowIcon(), TrayPicture::idle)) << "the pictures are told apart";

    DetectingWindow detecting;
    EXPECT_TRUE(same_picture(detecting.windowIcon(), TrayPicture::idle));
}

}  // namespace
}  // namespace qf
