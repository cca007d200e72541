// The detecting window's status line, which says why the detection waits: shown with the name it
// waits for as plain text, and gone once the window is put away.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>

#include "platform/desktop_launcher.h"
#include "setup/account_detection.h"
#include "setup/gui/first_run_windows.h"

namespace qf {
namespace {

struct NoLauncher final : DesktopLauncher {
    bool open_url(const QUrl&) override { return false; }
};

QLabel* status_line() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "detecting") return w->findChild<QLabel*>("lblStatus");
    return nullptr;
}

TEST(DetectingWindowTest, TheStatusLineNamesTheWaitAsPlainTextUntilTheWindowGoes) {
    NoLauncher launcher;
    QtFirstRunView view(launcher, FirstRunWindowHooks{});
    view.show_detecting();
    QLabel* status = status_line();
    ASSERT_NE(status, nullptr);
    EXPECT_FALSE(status->isVisible()) << "nothing to say yet";

    // A host name asked for is outside text: it never becomes markup.
    const std::string text = std::string(kDetectingDnsWait) + "<b>pop</b>.example.test...";
    view.set_detecting_status(text);
    EXPECT_TRUE(status->isVisible());
    EXPECT_EQ(status->textFormat(), Qt::PlainText);
    EXPECT_EQ(status->text().toStdString(), text);

    view.hide_detecting();
    view.show_detecting();
    EXPECT_FALSE(status->isVisible()) << "a later showing starts without the old line";
    EXPECT_TRUE(status->text().isEmpty());
    view.hide_detecting();
}

}  // namespace
}  // namespace qf
