// The main window keeps the keyboard: the real program on a test desktop (Xvfb with openbox),
// where the focus moves between its windows as a user sees it, typed at with xdotool. Searches
// that find a row at once, searches one after the other and a preview closed with Esc are each
// followed by keys for the list, and every key has to arrive: the arrow moves the selection and
// the Delete key (asked nothing: the question is switched off) deletes the row it reached, which
// the test sees by its archive file going.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/settings_store.h"
#include "support/installed_settings.h"
#include "support/private_home.h"
#include "support/temp_dir.h"
#include "support/test_desktop.h"

namespace qf {
namespace {

constexpr int kWaitMs = 20000;
// Rows in the list, every one holding the searched word; a round deletes every third.
constexpr int kRows = 30;
constexpr int kSearchRounds = 8;
constexpr int kPreviewRounds = 5;
// How long the test lets the program be once a window it opened has gone, before the next key:
// what the window system still has to say about that window arrives meanwhile, as it does while
// a user moves a hand to the next key.
constexpr unsigned long kSettleMs = 400;

// The X server, window manager and X tools the test drives the desktop with.
const char* const kDesktopTools[] = {"Xvfb", "openbox", "xdotool", "wmctrl"};

// The archive file of the row that is `position`th from the top when the program starts.
std::string row_id(int position) {
    return "row" + std::to_string(position) + "qf_uniq" + std::to_string(position);
}

class MainWindowKeysDesktopTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string missing = test::TestDesktop::missing_tool(kDesktopTools);
        ASSERT_TRUE(missing.empty()) << missing << " is not installed (scripts/install-deps installs it)";
        const std::string settings = test::make_private_home(home);
        env = test::private_home_environment(home);
        // No session bus: no tray, so the window shows at the start.
        env.remove("DBUS_SESSION_BUS_ADDRESS");
        env.remove("WAYLAND_DISPLAY");
        env.insert("QT_QPA_PLATFORM", "xcb");
        const std::string failed = desktop.start(env);
        ASSERT_TRUE(failed.empty()) << failed;

        SettingsStore store(settings);
        ASSERT_EQ(test::save_installed_filter(store, spam(),
                                              {{"check_frequency", "60"},
                                               // Checks wait for a dial-up connection, which this
                                               // machine has none of: no check runs.
                                               {"dial_up", "yes"},
                                               {"show_preview", "yes"},
                                               {"delete_prompt", "no"}}),
                  "");
        ASSERT_TRUE(store.save_setting("Profile1", "mail_profile", "Home"));
        std::filesystem::create_directories(spam());
        std::filesystem::permissions(spam(), std::filesystem::perms::owner_all);
        // The index's last record is the newest message, the list's first row.
        std::string index;
        for (int position = kRows; position >= 1; --position) {
            const std::string id = row_id(position);
            test::write_file(spam() + "/" + id + ".eml",
                             "From: sender" + std::to_string(position) + "@spam.test\r\nSubject: offer " +
                                 std::to_string(position) + "\r\n\r\nthe message of row " +
                                 std::to_string(position) + "\r\n");
            index += "qfstartmsg\r\n" + id + "\r\nHome\r\nsender" + std::to_string(position) +
                     "@spam.test\r\noffer " + std::to_string(position) + "\r\nMon 6/2 9:15 AM \r\n";
        }
        test::write_file(spam() + "/index2.txt", index);
    }

    std::string spam() const { return home.file("spam"); }
    bool archived(int position) const {
        return std::filesystem::exists(spam() + "/" + row_id(position) + ".eml");
    }
    // The rows deleted so far, by their first positions.
    std::string deleted() const {
        std::string rows;
        for (int position = 1; position <= kRows; ++position) {
            if (!archived(position)) rows += " " + std::to_string(position);
        }
        return rows.empty() ? " none" : rows;
    }

    static bool eventually(const std::function<bool()>& condition, int ms = kWaitMs) {
        QDeadlineTimer deadline(ms);
        while (!condition()) {
            if (deadline.hasExpired()) return false;
            QThread::msleep(30);
        }
        return true;
    }

    std::string xdotool(const QStringList& args) const {
        const auto out = desktop.run_tool("xdotool", args);
        if (!out) return {};
        return out->substr(0, out->find('\n'));
    }
    // The window that has the keyboard, as the X server says.
    std::string focused() const { return xdotool({"getwindowfocus"}); }
    // A shown window whose caption matches `caption` ("" when none is).
    std::string shown(const QString& caption) const {
        return xdotool({"search", "--onlyvisible", "--name", caption});
    }
    // Keys tapped quickly, as a user taps them.
    void keys(const QStringList& names) const {
        desktop.run_tool("xdotool", QStringList{"key", "--delay", "0"} + names);
    }
    void type(const QString& text) const { desktop.run_tool("xdotool", {"type", "--delay", "30", text}); }

    // Waits for a window titled `caption` that has the keyboard; its id, "" when none came.
    std::string window_with_keyboard(const QString& caption) const {
        std::string id;
        eventually([&] {
            id = shown(caption);
            return !id.empty() && focused() == id;
        });
        return !id.empty() && focused() == id ? id : std::string();
    }
    // Waits until every window titled `caption` has gone and the main window has the keyboard.
    bool back_in_main_window(const QString& caption) const {
        const bool back = eventually([&] { return shown(caption).empty() && focused() == main_window; });
        QThread::msleep(kSettleMs);
        return back;
    }

    // One search for the word in the box, or for the text the box offers when `word` is "".
    ::testing::AssertionResult search(const QString& word) const {
        keys({"F3"});
        if (window_with_keyboard("^Search$").empty())
            return ::testing::AssertionFailure() << "F3 opened no search box with the keyboard";
        if (!word.isEmpty()) type(word);
        keys({"Return"});
        if (!back_in_main_window("^Search$"))
            return ::testing::AssertionFailure() << "the main window did not get the keyboard back";
        return ::testing::AssertionSuccess();
    }

    // Starts the program and waits for its window with the keyboard; a click in the list gives
    // the list the focus, and Esc makes the first row the current one.
    ::testing::AssertionResult start_in_list() {
        program = test::start_program(env);
        if (!program->waitForStarted(10000))
            return ::testing::AssertionFailure() << program->errorString().toStdString();
        if (!eventually([&] {
                main_window = shown("^Quillfen [0-9]");
                return !main_window.empty() && focused() == main_window;
            }))
            return ::testing::AssertionFailure() << "the main window did not come up with the keyboard\n"
                                                 << program->readAll().toStdString();
        // The window has just come up: what the window system still has to say about it (its
        // place, its activation) arrives before the click, as before a user's first click.
        QThread::msleep(kSettleMs);
        const QString window = QString::fromStdString(main_window);
        const auto geometry = desktop.run_tool("xdotool", {"getwindowgeometry", "--shell", window});
        if (!geometry) return ::testing::AssertionFailure() << "the window has no geometry";
        const auto value = [&](const std::string& name) {
            const size_t at = geometry->find(name + "=");
            return at == std::string::npos ? 0 : std::stoi(geometry->substr(at + name.size() + 1));
        };
        desktop.run_tool("xdotool", {"mousemove", "--window", window, QString::number(value("WIDTH") / 2),
                                     QString::number(value("HEIGHT") * 2 / 5), "click", "1"});
        QThread::msleep(kSettleMs);
        keys({"Escape"});
        return ::testing::AssertionSuccess();
    }

    void TearDown() override {
        if (program != nullptr && program->state() != QProcess::NotRunning) {
            program->kill();
            program->waitForFinished(kWaitMs);
        }
    }

    // Ends the program, which is still running as it should.
    void stop() {
        ASSERT_EQ(program->state(), QProcess::Running);
        program->terminate();
        ASSERT_TRUE(program->waitForFinished(kWaitMs));
        EXPECT_EQ(program->exitCode(), 0);
    }

    test::TempDir home;
    QProcessEnvironment env;
    test::TestDesktop desktop;
    std::unique_ptr<QProcess> program;
    std::string main_window;
};

TEST_F(MainWindowKeysDesktopTest, TheListHasTheKeyboardAfterEverySearch) {
    ASSERT_TRUE(start_in_list());
    // Each round: a search for "the" that finds the next row at once, F3 again with the word the
    // box offers (the row after it), then Down and Delete. Round r deletes the row that stood
    // 3r-th.
    for (int round = 1; round <= kSearchRounds; ++round) {
        SCOPED_TRACE("search round " + std::to_string(round));
        ASSERT_TRUE(search("the"));
        ASSERT_TRUE(search(""));
        keys({"Down", "Delete"});
        ASSERT_TRUE(eventually([&] { return !archived(3 * round); }))
            << "Down and Delete after the searches did not reach the list; rows deleted:" << deleted();
        for (int position = 1; position <= kRows; ++position) {
            if (position % 3 != 0 || position > 3 * round) {
                ASSERT_TRUE(archived(position)) << "rows deleted:" << deleted();
            }
        }
    }
    stop();
}

TEST_F(MainWindowKeysDesktopTest, TheListHasTheKeyboardAfterEveryPreview) {
    ASSERT_TRUE(start_in_list());
    // Enter previews the current row; Esc closes the preview; the next Enter previews again.
    for (int round = 1; round <= kPreviewRounds; ++round) {
        SCOPED_TRACE("preview round " + std::to_string(round));
        keys({"Return"});
        ASSERT_FALSE(window_with_keyboard("Message Preview$").empty()) << "Enter opened no preview";
        keys({"Escape"});
        ASSERT_TRUE(back_in_main_window("Message Preview$"))
            << "the main window did not get the keyboard back from the preview";
    }
    // And the list has it: Down and Delete take the second row.
    keys({"Down", "Delete"});
    ASSERT_TRUE(eventually([&] { return !archived(2); }))
        << "the keys after the previews did not reach the list; rows deleted:" << deleted();
    EXPECT_EQ(deleted(), " 2");
    stop();
}

}  // namespace
}  // namespace qf
