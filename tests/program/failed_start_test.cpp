// A start that fails (its instance lock cannot be taken, a folder of another user, a command line
// it refuses) never ends as a success: its reason is on standard error by the time its box shows,
// and the process ends with the failure status however it ends: the box closed, a signal while the
// box is open (a log-out, a session manager, Ctrl+C, a closed terminal) or the display gone. And
// a process that is not the filter is never ended through the filter's exit.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/command_line.h"
#include "platform/settings_store.h"
#include "support/installed_settings.h"
#include "support/private_home.h"
#include "support/temp_dir.h"
#include "support/test_desktop.h"

namespace qf {
namespace {

constexpr int kWaitMs = 60000;
// A user id that is not the test's.
constexpr uid_t kOtherUser = 54321;

struct FailedStart {
    std::string name;
    int status;
    // Lays out the private home (its settings file at `settings`); false when it could not.
    std::function<bool(const test::TempDir& home, const std::string& settings)> prepare;
    QStringList arguments;
    std::function<std::string(const test::TempDir& home)> reason;  // a part of what stderr says
    bool needs_root = false;                                       // gives a folder away
};

// An installed filter with an account (no set-up opens) and a crash trace in its spam folder.
bool installed_filter(const test::TempDir& home, const std::string& settings) {
    std::filesystem::create_directories(home.file("spam"));
    test::write_file(home.file("spam/qf.tmp"), "a running filter's trace");
    SettingsStore store(settings);
    return test::save_installed_filter(store, home.file("spam"),
                                       {{"debug", "yes"}, {"check_frequency", "600"}}) == "" &&
           store.save_setting("Profile1", "mail_profile", "Home");
}

std::vector<FailedStart> failed_starts() {
    std::vector<FailedStart> starts = {
        {"lock",
         1,
         [](const test::TempDir& home, const std::string& settings) {
             // Where the lock's folder goes, something else is.
             test::write_file(home.file("run/quillfen"), "not a folder");
             return installed_filter(home, settings);
         },
         {},
         [](const test::TempDir& home) { return home.file("run/quillfen") + " is not a folder"; }},
        {"settings unreadable",
         1,
         [](const test::TempDir& home, const std::string& settings) {
             // The settings file is there, but may not be read (the program runs without root's
             // override of permission bits).
             return installed_filter(home, settings) && ::chmod(settings.c_str(), 0) == 0;
         },
         {},
         [](const test::TempDir& home) {
             return "its settings cannot be read (cannot read " + home.file(".config/quillfen/settings.ini");
         }},
        {"settings of another user",
         1,
         [](const test::TempDir& home, const std::string& settings) {
             // Left by a run as root (with sudo): never taken for a first run, never moved aside.
             return installed_filter(home, settings) && ::chown(settings.c_str(), kOtherUser, kOtherUser) == 0;
         },
         {},
         [](const test::TempDir& home) {
             return "its settings cannot be read (cannot read " + home.file(".config/quillfen/settings.ini") +
                    ": it belongs to another user)";
         },
         true},
        {"command line",
         2,
         installed_filter,
         {"--bogus"},
         [](const test::TempDir&) { return refused_command_line_message("--bogus").substr(0, 40); }},
        {"settings folder",
         2,
         [](const test::TempDir& home, const std::string& settings) {
             return installed_filter(home, settings) &&
                    ::chown(home.file(".config/quillfen").c_str(), kOtherUser, kOtherUser) == 0;
         },
         {},
         [](const test::TempDir& home) {
             return "The settings folder " + home.file(".config/quillfen") + " belongs to another user";
         },
         true},
        {"spam folder",
         2,
         [](const test::TempDir& home, const std::string& settings) {
             return installed_filter(home, settings) &&
                    ::chown(home.file("spam").c_str(), kOtherUser, kOtherUser) == 0;
         },
         {},
         [](const test::TempDir& home) {
             return "The spam folder " + home.file("spam") + " belongs to another user";
         },
         true},
    };
    return starts;
}

// The program's output (stdout and stderr together) read while it runs until `condition` holds
// of it; false when the program ended first or the time ran out.
bool read_until(QProcess& p, std::string& output, const std::function<bool(const std::string&)>& condition) {
    QDeadlineTimer deadline(kWaitMs);
    while (!condition(output)) {
        if (p.state() != QProcess::Running || deadline.hasExpired()) return false;
        p.waitForReadyRead(20);
        output += p.readAll().toStdString();
    }
    return true;
}

bool says(const std::string& output, const std::string& reason) {
    return output.find("quillfen: ") != std::string::npos && output.find(reason) != std::string::npos;
}

TEST(FailedStart, ASignalWhileItsBoxIsOpenEndsItWithTheFailureStatus) {
    for (const FailedStart& start : failed_starts()) {
        if (start.needs_root && ::geteuid() != 0) continue;  // no folder can be given away
        for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
            SCOPED_TRACE(start.name + ", signal " + std::to_string(signal_number));
            test::TempDir home;
            const std::string settings = test::make_private_home(home);
            ASSERT_TRUE(start.prepare(home, settings));
            QProcessEnvironment env = test::private_home_environment(home);
            env.insert("QT_QPA_PLATFORM", "offscreen");
            env.remove("DBUS_SESSION_BUS_ADDRESS");
            struct stat before {};
            ASSERT_EQ(::lstat(settings.c_str(), &before), 0);
            const std::string settings_text = test::read_file(settings);
            const auto program = test::start_program(env, start.arguments, test::PermissionBits::obeyed);
            ASSERT_TRUE(program->waitForStarted(10000));
            const std::string reason = start.reason(home);
            std::string output;
            ASSERT_TRUE(read_until(*program, output, [&](const std::string& o) { return says(o, reason); }))
                << "the reason never came out\n"
                << output;

            ASSERT_EQ(::kill(static_cast<pid_t>(program->processId()), signal_number), 0);
            ASSERT_TRUE(program->waitForFinished(kWaitMs)) << "the program did not end";
            EXPECT_EQ(program->exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(program->exitCode(), start.status) << output;
            // The filter's exit is not the failed start's: the trace and the log are left alone.
            EXPECT_EQ(test::read_file(home.file("spam/qf.tmp")), "a running filter's trace");
            EXPECT_EQ(test::read_file(home.file("spam/log.txt")).find("Exiting"), std::string::npos);
            // Settings that stop the start stay where they are, as they were.
            if (start.name.starts_with("settings ")) {
                struct stat after {};
                ASSERT_EQ(::lstat(settings.c_str(), &after), 0);
                EXPECT_EQ(after.st_ino, before.st_ino);
                EXPECT_EQ(after.st_uid, before.st_uid);
                EXPECT_EQ(test::read_file(settings), settings_text);
            }
        }
    }
}

// The X server, window manager and X tools the test drives the desktop with.
const char* const kDesktopTools[] = {"Xvfb", "openbox", "wmctrl"};

TEST(FailedStart, ClosingItsBoxOrLosingTheDisplayEndsItWithAFailureStatus) {
    const std::string missing = test::TestDesktop::missing_tool(kDesktopTools);
    if (!missing.empty()) GTEST_SKIP() << missing << " is not installed (scripts/install-deps installs it)";
    for (const FailedStart& start : failed_starts()) {
        if (start.needs_root) continue;  // the same box as the others'
        for (const bool display_lost : {false, true}) {
            SCOPED_TRACE(start.name + (display_lost ? ", display lost" : ", box closed"));
            test::TempDir home;
            const std::string settings = test::make_private_home(home);
            ASSERT_TRUE(start.prepare(home, settings));
            QProcessEnvironment env = test::private_home_environment(home);
            env.remove("DBUS_SESSION_BUS_ADDRESS");
            env.remove("WAYLAND_DISPLAY");
            env.insert("QT_QPA_PLATFORM", "xcb");
            test::TestDesktop desktop;
            const std::string failed = desktop.start(env);
            ASSERT_TRUE(failed.empty()) << failed;
            const auto program = test::start_program(env, start.arguments, test::PermissionBits::obeyed);
            ASSERT_TRUE(program->waitForStarted(10000));

            // The box, titled as the program's boxes are, is the start's only window; the reason
            // was out before it.
            const std::string reason = start.reason(home);
            std::string output;
            const auto box_shown = [&](const std::string& o) {
                if (!says(o, reason)) return false;
                const auto windows = desktop.run_tool("wmctrl", {"-l"});
                return windows && windows->find(" Quillfen\n") != std::string::npos;
            };
            ASSERT_TRUE(read_until(*program, output, box_shown)) << "no box came up, or no reason\n"
                                                                 << output;

            if (display_lost) {
                desktop.stop();
            } else {
                ASSERT_TRUE(desktop.run_tool("wmctrl", {"-F", "-c", "Quillfen"}));
            }
            ASSERT_TRUE(program->waitForFinished(kWaitMs)) << "the program did not end";
            output += program->readAll().toStdString();
            EXPECT_EQ(program->exitStatus(), QProcess::NormalExit) << output;
            if (display_lost) {
                EXPECT_NE(program->exitCode(), 0) << output;
            } else {
                EXPECT_EQ(program->exitCode(), start.status) << output;
            }
        }
    }
}

// A recovery link is handled by a process of its own beside the running filter: a log-out while
// it shows a box ends it by the signal, without the filter's exit, whose crash trace and log line
// are the running filter's, and not as a success.
TEST(FailedStart, ALogOutEndsARecoveryLinkProcessWithoutTheFiltersExit) {
    const std::string missing = test::TestDesktop::missing_tool(kDesktopTools);
    if (!missing.empty()) GTEST_SKIP() << missing << " is not installed (scripts/install-deps installs it)";
    test::TempDir home;
    const std::string settings = test::make_private_home(home);
    ASSERT_TRUE(installed_filter(home, settings));
    QProcessEnvironment env = test::private_home_environment(home);
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    env.remove("WAYLAND_DISPLAY");
    env.insert("QT_QPA_PLATFORM", "xcb");
    test::TestDesktop desktop;
    const std::string failed = desktop.start(env);
    ASSERT_TRUE(failed.empty()) << failed;
    // No such message is archived: the process says so in a box and waits for it.
    const auto link = test::start_program(env, {"quillfen://goneqf_uniq1"});
    ASSERT_TRUE(link->waitForStarted(10000));
    std::string output;
    ASSERT_TRUE(read_until(*link, output,
                           [&](const std::string&) {
                               const auto windows = desktop.run_tool("wmctrl", {"-l"});
                               return windows && windows->find(" Quillfen\n") != std::string::npos;
                           }))
        << "no box came up\n"
        << output;

    link->terminate();
    ASSERT_TRUE(link->waitForFinished(kWaitMs)) << "the process did not end";
    EXPECT_EQ(link->exitStatus(), QProcess::CrashExit) << "ended by the signal";
    EXPECT_EQ(test::read_file(home.file("spam/qf.tmp")), "a running filter's trace");
    EXPECT_EQ(test::read_file(home.file("spam/log.txt")).find("Exiting"), std::string::npos);
}

}  // namespace
}  // namespace qf
