// The real program on an X display with a window manager and no notification area, as on a
// desktop without a tray: its window is shown at the start, a close minimises it instead of hiding
// it, a second start brings it back, and the size it stores is the size it came up with. Spam
// caught while the window is minimised marks it for attention, and Ctrl+Q ends the program, from
// whichever of its windows has the focus.
// Each test starts its own Xvfb and openbox, and no session bus.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/account_profile.h"
#include "core/numbered_lists.h"
#include "platform/secrets.h"
#include "platform/settings_store.h"
#include "support/account_samples.h"
#include "support/installed_settings.h"
#include "support/peers.h"
#include "support/private_home.h"
#include "support/scripted_pop3_server.h"
#include "support/temp_dir.h"
#include "support/test_desktop.h"

namespace qf {
namespace {

constexpr int kWaitMs = 60000;

// The X server, window manager and X tools the test drives the desktop with.
const char* const kDesktopTools[] = {"Xvfb", "openbox", "xdotool", "xprop", "wmctrl"};

// Spam by its sender alone, once add_known_bad_sender has made the sender a known bad one.
const char* const kKnownBadSendersSpam =
    "From: Deals <deals@spam.test>\r\nTo: alice@home.test\r\nSubject: Cheap pills\r\n"
    "Message-ID: <1@spam.test>\r\n\r\nBuy now\r\n";

class DesktopWithoutTrayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string missing = test::TestDesktop::missing_tool(kDesktopTools);
        if (!missing.empty())
            GTEST_SKIP() << missing << " is not installed (scripts/install-deps installs it)";
        settings = test::make_private_home(home);
        env = test::private_home_environment(home);
        // No session bus: no status-notifier host can stand in for the missing tray.
        env.remove("DBUS_SESSION_BUS_ADDRESS");
        env.remove("WAYLAND_DISPLAY");
        env.insert("QT_QPA_PLATFORM", "xcb");
        const std::string failed = desktop.start(env);
        ASSERT_TRUE(failed.empty()) << failed;

        SettingsStore store(settings);
        ASSERT_EQ(test::save_installed_filter(store, home.file("spam"),
                                              {{"check_frequency", "60"},
                                               // Checks wait for a dial-up connection, which this
                                               // machine has none of: no check runs.
                                               {"dial_up", "yes"},
                                               {"width", "8400"},
                                               {"height", "6300"}}),
                  "");
        // An account, so that no set-up opens.
        ASSERT_TRUE(store.save_setting("Profile1", "mail_profile", "Home"));
    }

    std::unique_ptr<QProcess> start_program() {
        auto p = test::start_program(env);
        EXPECT_TRUE(p->waitForStarted(10000)) << p->errorString().toStdString();
        return p;
    }

    // Waits for `condition`, delivering the test's own events meanwhile (a POP3 server of the
    // test answers on them).
    static bool eventually(const std::function<bool()>& condition) {
        QDeadlineTimer deadline(kWaitMs);
        while (!condition()) {
            if (deadline.hasExpired()) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            QThread::msleep(20);
        }
        return true;
    }

    // The main window's X id ("" while there is none), found by its caption.
    std::string main_window() {
        const auto out = desktop.run_tool("xdotool", {"search", "--name", "^Quillfen 2\\.1o$"});
        if (!out) return {};
        return out->substr(0, out->find('\n'));
    }

    // "Normal", "Iconic" or "Withdrawn" (never mapped, or hidden): what the window manager knows of it.
    std::string window_state(const std::string& id) {
        const auto out = desktop.run_tool("xprop", {"-id", QString::fromStdString(id), "WM_STATE"});
        if (!out) return "Withdrawn";
        for (const char* state : {"Normal", "Iconic"}) {
            if (out->find(std::string("window state: ") + state) != std::string::npos) return state;
        }
        return "Withdrawn";
    }

    // Checks run (no dial-up to wait for), with the debug log on for the test to read, on alice's
    // account at the test's POP3 server on `port`.
    void let_checks_run(int port) {
        SettingsStore store(settings);
        Secrets secrets(nullptr, [](const std::string&) {});
        ASSERT_TRUE(store.save_setting("Global", "dial_up", "no"));
        ASSERT_TRUE(store.save_setting("Global", "debug", "yes"));
        ASSERT_TRUE(write_account_profile(store, secrets, 1, test::loopback_account(port, "secret")));
    }

    // The main window's X id once the window manager shows it ("" if it does not in time).
    std::string shown_main_window() {
        std::string id;
        return eventually([&] {
                   id = main_window();
                   return !id.empty() && window_state(id) == "Normal";
               })
                   ? id
                   : std::string();
    }

    // The window that has the focus, as the window manager says ("" when none has).
    std::string active_window() {
        const auto out = desktop.run_tool("xdotool", {"getactivewindow"});
        if (!out) return {};
        return out->substr(0, out->find('\n'));
    }

    // The program's shown boxes: dialogs titled "Quillfen".
    std::vector<std::string> shown_boxes() const { return desktop.shown_dialogs("^Quillfen$"); }

    // Whether the program's log holds `text` yet.
    bool logged(const std::string& text) {
        return test::read_file(home.file("spam/log.txt")).find(text) != std::string::npos;
    }

    // Ctrl+Q, given to whichever of the program's windows has the focus (`where`) during a check
    // that waits on `pop`: the program takes the close as one from its menu, lets the check end its
    // server session, and then ends normally.
    void ctrl_q_ends_the_program_after_its_check(QProcess& program, const test::ScriptedPop3Server& pop,
                                                 const std::string& where) {
        ASSERT_TRUE(desktop.run_tool("xdotool", {"key", "--clearmodifiers", "ctrl+q"}));
        ASSERT_TRUE(eventually([&] { return program.state() == QProcess::NotRunning; }))
            << "Ctrl+Q in the " << where << " did not end the program";
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0);
        EXPECT_TRUE(logged("Close asked for during a check - exiting when the check has ended"));
        EXPECT_TRUE(logged("Normal Exit"));
        EXPECT_NE(std::find(pop.commands.begin(), pop.commands.end(), "QUIT"), pop.commands.end())
            << "the session was not ended";
    }

    // The sender of kKnownBadSendersSpam on the user's known bad senders.
    void add_known_bad_sender() {
        SettingsStore store(settings);
        ASSERT_TRUE(add_to_numbered_list(store, NumberedList::known_bad_senders, "deals@spam.test"));
    }

    std::string stored(const std::string& key) {
        SettingsStore store(settings);
        return store.get_setting("Global", key, "0");
    }

    test::TempDir home;
    std::string settings;
    QProcessEnvironment env;
    test::TestDesktop desktop;
};

TEST_F(DesktopWithoutTrayTest, TheWindowStaysWithinReachAndKeepsItsSize) {
    auto program = start_program();
    const std::string id = shown_main_window();
    ASSERT_FALSE(id.empty()) << "the first start showed no window\n" << program->readAll().toStdString();

    // The close box minimises: with no tray to hide in, the window stays where the user finds it.
    ASSERT_TRUE(desktop.run_tool("wmctrl", {"-i", "-c", QString::fromStdString(id)}));
    ASSERT_TRUE(eventually([&] { return window_state(id) == "Iconic"; }))
        << "after a close the window is " << window_state(id);
    EXPECT_EQ(program->state(), QProcess::Running);

    // A second start brings it back and ends.
    auto second = start_program();
    ASSERT_TRUE(second->waitForFinished(20000)) << "the second start did not end";
    EXPECT_EQ(second->exitCode(), 0);
    ASSERT_TRUE(eventually([&] { return window_state(id) == "Normal"; }))
        << "the second start left the window " << window_state(id);

    // Coming back stored the window's size: the size it was started with, frame or no frame.
    ASSERT_TRUE(eventually([&] { return stored("maxed") == "false"; })) << "the size was never stored";
    EXPECT_EQ(stored("width"), "8400");
    EXPECT_EQ(stored("height"), "6300");

    program->terminate();
    ASSERT_TRUE(program->waitForFinished(20000));
    EXPECT_EQ(program->exitCode(), 0);
}

TEST_F(DesktopWithoutTrayTest, NewSpamMarksTheMinimisedWindowAndCtrlQEndsTheProgram) {
    test::ScriptedPop3Server pop;
    pop.messages = {kKnownBadSendersSpam};
    let_checks_run(pop.port());
    add_known_bad_sender();

    auto program = start_program();
    const std::string id = shown_main_window();
    ASSERT_FALSE(id.empty()) << program->readAll().toStdString();
    ASSERT_TRUE(desktop.run_tool("xdotool", {"windowminimize", QString::fromStdString(id)}));
    ASSERT_TRUE(eventually([&] { return window_state(id) == "Iconic"; }));
    const auto attention = [&] {
        const auto state =
            desktop.run_tool("xprop", {"-id", QString::fromStdString(id), "_NET_WM_STATE", "WM_HINTS"});
        return state && (state->find("_NET_WM_STATE_DEMANDS_ATTENTION") != std::string::npos ||
                         state->find("urgent") != std::string::npos);
    };
    EXPECT_FALSE(attention());

    // The first check (a few seconds after the start) catches the spam while the window is
    // minimised: its task bar entry asks for the user.
    ASSERT_TRUE(eventually([&] { return logged("Item Added to list"); })) << "no spam was caught\n"
                                                                          << program->readAll().toStdString();
    EXPECT_TRUE(eventually(attention)) << "the minimised window was not marked";
    EXPECT_EQ(window_state(id), "Iconic") << "the mark does not pull the window up";

    // Ctrl+Q in the window ends the program through its orderly exit.
    ASSERT_TRUE(desktop.run_tool("xdotool", {"windowactivate", "--sync", QString::fromStdString(id)}));
    ASSERT_TRUE(eventually([&] { return window_state(id) == "Normal"; }));
    ASSERT_TRUE(desktop.run_tool("xdotool", {"key", "--clearmodifiers", "ctrl+q"}));
    ASSERT_TRUE(eventually([&] { return program->state() == QProcess::NotRunning; }))
        << "Ctrl+Q did not end the program";
    EXPECT_EQ(program->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program->exitCode(), 0);
    EXPECT_TRUE(logged("Normal Exit"));
    EXPECT_FALSE(std::filesystem::exists(home.file("spam/qf.tmp")));
    EXPECT_EQ(pop.deleted, (std::set<int>{1})) << "the spam left the server";
}

// Ctrl+Q while a check waits on its server and its progress window, in front of the main window,
// holds the focus (it takes the focus back while a check runs): the close key still reaches the
// program, which ends the check's session and then itself.
TEST_F(DesktopWithoutTrayTest, CtrlQEndsTheProgramWhileTheProgressWindowHasTheFocus) {
    test::ScriptedPop3Server pop;
    pop.messages = {
        "From: Friend <friend@home.test>\r\nTo: alice@home.test\r\nSubject: Minutes\r\n"
        "Message-ID: <1@home.test>\r\n\r\nSee you\r\n"};
    // The message never comes: the check waits for it until the program closes.
    pop.handler = [&pop](const std::string& command) -> std::optional<test::ScriptedPop3Server::Reply> {
        if (command.starts_with("RETR")) return std::nullopt;
        return pop.standard(command);
    };
    let_checks_run(pop.port());

    auto program = start_program();
    const std::string id = shown_main_window();
    ASSERT_FALSE(id.empty()) << program->readAll().toStdString();
    ASSERT_TRUE(desktop.run_tool("xdotool", {"windowactivate", "--sync", QString::fromStdString(id)}));

    // The first check (a few seconds after the start) waits for the message; its progress window
    // stands over the main window and has the focus.
    ASSERT_TRUE(eventually([&] { return logged("About to get raw content"); }))
        << "the check never asked for the message\n"
        << program->readAll().toStdString();
    std::string progress;
    ASSERT_TRUE(eventually([&] {
        const auto found = desktop.run_tool("xdotool", {"search", "--onlyvisible", "--name", "^Quillfen$"});
        const auto active = desktop.run_tool("xdotool", {"getactivewindow"});
        if (!found || !active) return false;
        progress = found->substr(0, found->find('\n'));
        return *active == progress + "\n";
    })) << "the progress window never had the focus";

    ctrl_q_ends_the_program_after_its_check(*program, pop, "progress window");
}

// A notice of the program's own that comes up during a check (here: the DNS gave no answer in
// time) stands in front and has the focus while the check goes on; Ctrl+Q there ends the program
// as it does in the main and progress windows: the check ends its session first, nothing lost.
TEST_F(DesktopWithoutTrayTest, CtrlQEndsTheProgramWhileANoticeOfTheCheckHasTheFocus) {
    // The DNS drops every query: the look-up of the second message's link waits out its time, and
    // the user is told so in a notice.
    test::BlackHoleDns dns;
    env.insert("QUILLFEN_DNS_SERVER", QString::fromStdString(dns.server()));
    test::ScriptedPop3Server pop;
    pop.messages = {
        kKnownBadSendersSpam,
        "From: Friend <friend@home.test>\r\nTo: alice@home.test\r\nSubject: Minutes\r\n"
        "Message-ID: <2@home.test>\r\n\r\nThe minutes are at http://www.example.test/minutes\r\n",
        "From: Friend <friend@home.test>\r\nTo: alice@home.test\r\nSubject: Agenda\r\n"
        "Message-ID: <3@home.test>\r\n\r\nSee you\r\n"};
    // The third message never comes: the check waits for it, the notice up, until the program
    // closes.
    pop.handler = [&pop](const std::string& command) -> std::optional<test::ScriptedPop3Server::Reply> {
        if (command == "RETR 3") return std::nullopt;
        return pop.standard(command);
    };
    let_checks_run(pop.port());
    add_known_bad_sender();
    ASSERT_TRUE(SettingsStore(settings).save_setting("Global", "lookup_urls", "yes"));

    // The window minimised, as a close leaves it here: the check runs without a progress window
    // over it, and nothing of the program's takes the focus back from the notice.
    auto program = start_program();
    const std::string id = shown_main_window();
    ASSERT_FALSE(id.empty()) << program->readAll().toStdString();
    ASSERT_TRUE(desktop.run_tool("xdotool", {"windowminimize", QString::fromStdString(id)}));
    ASSERT_TRUE(eventually([&] { return window_state(id) == "Iconic"; }));

    // The first check (a few seconds after the start) catches the spam, tells of the DNS in a
    // notice, which takes the focus, and goes on to wait for the third message.
    ASSERT_TRUE(eventually([&] { return logged("The DNS gave no answer in time - no more DNS look-ups"); }))
        << "the check never waited for the DNS\n"
        << program->readAll().toStdString();
    ASSERT_TRUE(eventually([&] {
        const std::vector<std::string> boxes = shown_boxes();
        return boxes.size() == 1 && active_window() == boxes.front();
    })) << "no notice had the focus";

    ctrl_q_ends_the_program_after_its_check(*program, pop, "notice");
    // The spam left the server archived and in the index; the rest is still on the server.
    EXPECT_EQ(pop.deleted, (std::set<int>{1}));
    EXPECT_TRUE(logged("Item Added to list"));
    EXPECT_NE(test::read_file(home.file("spam/index2.txt")).find("Cheap pills"), std::string::npos);
    bool archived = false;
    for (const auto& entry : std::filesystem::directory_iterator(home.file("spam")))
        archived = archived || entry.path().filename().string().starts_with("uid1qf_uniq");
    EXPECT_TRUE(archived) << "the spam was not archived";
}

}  // namespace
}  // namespace qf
