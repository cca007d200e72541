// Opening a file with the desktop's program for it: the desktop's opener (xdg-open) is run on the
// file as its one argument and its exit status waited for, so that a desktop with no program for
// the file, or one whose program cannot be started, is said in words.
#include "platform/gui/qt_desktop_launcher.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>
#include <filesystem>
#include <string>
#include <vector>

#include "support/fake_opener.h"
#include "support/temp_dir.h"

namespace qf::test {
namespace {

TEST(QtDesktopLauncher, AFileCountsAsOpenedOnlyWhenTheOpenerSaysSo) {
    TempDir dir;
    const std::string file = dir.file("it's a \"copy\"; $(x).txt");
    write_file(file, "text");
    const struct {
        std::string then;
        bool opened;
        std::string error;
    } cases[] = {
        {"exit 0", true, ""},
        {"exit 3", false, "the desktop has no program for text files (xdg-open ended with status 3)"},
        {"exit 4", false,
         "the desktop's program for text files could not be started (a program that runs only in a "
         "terminal cannot be started from here) (xdg-open ended with status 4)"},
        {"exit 2", false,
         "the file was gone before the desktop's opener could open it (xdg-open ended with status 2)"},
        {"exit 1", false, "the desktop's opener did not take the request (xdg-open ended with status 1)"},
        {"kill -KILL $$", false, "the desktop's opener xdg-open stopped abnormally"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.then);
        FakeOpener opener(c.then);
        QtDesktopLauncher launcher;
        std::string error;
        EXPECT_EQ(launcher.open_file(file, "text files", error), c.opened);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(opener.arguments(), std::vector<std::string>{file}) << "the path as one argument";
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("x")));
}

TEST(QtDesktopLauncher, TheWindowKeepsAnsweringWhileTheOpenerIsWaitedFor) {
    TempDir dir;
    const std::string file = dir.file("copy.txt");
    write_file(file, "text");

    // The opener ends with its failure only once an event of the window has been delivered.
    {
        FakeOpener opener("while [ ! -e '" + dir.file("answered") + "' ]; do sleep 0.02; done\nexit 3");
        QTimer::singleShot(0, [&] { write_file(dir.file("answered"), ""); });
        QtDesktopLauncher launcher;
        std::string error;
        EXPECT_FALSE(launcher.open_file(file, "text files", error));
        EXPECT_EQ(error, "the desktop has no program for text files (xdg-open ended with status 3)");
    }

    // An opener still running when the wait is over has handed the file to a program that runs in
    // it: that counts as opened, and it runs on.
    FakeOpener opener("while [ ! -e '" + dir.file("close") + "' ]; do sleep 0.02; done\n: > '" +
                      dir.file("ended") + "'\nexit 3");
    QtDesktopLauncher launcher(50);
    std::string error;
    EXPECT_TRUE(launcher.open_file(file, "text files", error)) << error;
    EXPECT_EQ(error, "");
    EXPECT_FALSE(std::filesystem::exists(dir.file("ended"))) << "the opener was not left running";
    write_file(dir.file("close"), "");
    QDeadlineTimer deadline(30000);
    while (!std::filesystem::exists(dir.file("ended")) && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(std::filesystem::exists(dir.file("ended")));
}

}  // namespace
}  // namespace qf::test
