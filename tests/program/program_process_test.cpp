// The real program binary, started as a user starts it: one instance, a second start that hands
// over and ends, and a log-out signal that ends it through its orderly exit, also while a check
// waits for a box nobody will answer.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/account_profile.h"
#include "platform/secrets.h"
#include "platform/settings_store.h"
#include "support/account_samples.h"
#include "support/installed_settings.h"
#include "support/private_home.h"
#include "support/scripted_tcp_server.h"
#include "support/temp_dir.h"

namespace qf {
namespace {

// Long enough for a start on a loaded machine; only a program that never gets there waits it out.
constexpr int kReadyTimeoutMs = 60000;

class ProgramProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings = test::make_private_home(home);
        env = test::private_home_environment(home);
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.remove("DBUS_SESSION_BUS_ADDRESS");
    }

    std::unique_ptr<QProcess> start(const QStringList& args = {}) {
        auto p = test::start_program(env, args);
        EXPECT_TRUE(p->waitForStarted(10000)) << p->errorString().toStdString();
        return p;
    }

    // Polls `condition` while `p` runs, reading its output meanwhile so that it never blocks on a
    // full pipe; false when the program ended first or the time ran out.
    static bool wait_while_running(QProcess& p, const std::function<bool()>& condition) {
        QDeadlineTimer deadline(kReadyTimeoutMs);
        while (!condition()) {
            if (p.state() != QProcess::Running || deadline.hasExpired()) return false;
            p.waitForReadyRead(20);
        }
        return true;
    }

    // The instance answers a second start once its socket is up; the lock it takes first.
    bool wait_until_running(QProcess& p) {
        const QString socket = QString::fromStdString(home.file("run/quillfen/Quillfen 2.1o"));
        return wait_while_running(p, [&] { return QFileInfo::exists(socket); });
    }

    // An installed program with one account, its debug log on, in the private home.
    void set_up_account(uint16_t pop_port) {
        SettingsStore store(settings);
        Secrets secrets(nullptr, [](const std::string&) {});
        ASSERT_EQ(test::save_installed_filter(
                      store, spam(), {{"debug", "yes"}, {"check_frequency", "60"}, {"dial_up", "no"}}),
                  "");
        ASSERT_TRUE(write_account_profile(store, secrets, 1, test::loopback_account(pop_port, "secret")));
    }

    std::string spam() const { return home.file("spam"); }
    std::vector<std::string> log_lines() const {
        return test::split_crlf(test::read_file(home.file("spam/log.txt")));
    }
    bool logged(const std::function<bool(const std::string&)>& match) const {
        const auto lines = log_lines();
        return std::any_of(lines.begin(), lines.end(), match);
    }

    test::TempDir home;
    std::string settings;
    QProcessEnvironment env;
};

TEST_F(ProgramProcessTest, SecondStartHandsOverAndEndsWhileTheFirstRunsOn) {
    auto first = start();
    ASSERT_TRUE(wait_until_running(*first)) << first->readAll().toStdString();

    auto second = start();
    ASSERT_TRUE(second->waitForFinished(20000)) << "the second instance did not end";
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_EQ(first->state(), QProcess::Running);

    // A log-out ends the first one through its orderly exit.
    first->terminate();
    ASSERT_TRUE(first->waitForFinished(20000));
    EXPECT_EQ(first->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first->exitCode(), 0);
}

TEST_F(ProgramProcessTest, ALogOutWhileTheConnectionErrorBoxIsOpenEndsTheCheckAndTheProgram) {
    // The first check's log-on is refused, so the check shows its connection-error box and waits.
    using S = test::ScriptedTcpServer;
    S server({S::send("+OK ready\r\n"), S::reply("+OK\r\n"),
              S::reply("-ERR [AUTH] Authentication failed.\r\n"), S::read_line()});
    set_up_account(server.port());
    auto program = start();
    const auto refused = [&] {
        return logged(
            [](const std::string& l) { return l.find("Authentication failed") != std::string::npos; });
    };
    ASSERT_TRUE(wait_while_running(*program, refused)) << "the log-on was never refused\n"
                                                       << program->readAll().toStdString();

    program->terminate();
    // A box that stayed open would keep the program running for good.
    ASSERT_TRUE(program->waitForFinished(kReadyTimeoutMs)) << "the program did not end after the log-out";
    EXPECT_EQ(program->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program->exitCode(), 0);

    const auto lines = log_lines();
    const auto at = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) - lines.begin();
    };
    const auto size = static_cast<long>(lines.size());
    const long close_asked = at("Close asked for during a check - exiting when the check has ended");
    const long answering = at("Session ending during a check - open boxes are answered with their defaults");
    const long answered = at("Session ending - message box \"Quillfen\" answered OK");
    const long check_done = at("done with profile loop");
    ASSERT_LT(close_asked, size);
    ASSERT_LT(answering, size);
    ASSERT_LT(answered, size) << "no box was open";
    ASSERT_LT(check_done, size) << "the check did not reach its end";
    EXPECT_LT(close_asked, answering);
    EXPECT_LT(answering, answered);
    EXPECT_LT(answered, check_done);
    EXPECT_EQ(lines.back(), "Exiting - Windows is Shutting Down");
    EXPECT_FALSE(std::filesystem::exists(spam() + "/qf.tmp"));
    const auto seen = server.lines_received();
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0], "USER alice");
}

// A log-out while a message read ahead stalls on the server: every wait of the check, the one
// behind the download included, gets only the closing grace, QUIT goes out, and the program ends
// within seconds, not after the download's whole limit.
TEST_F(ProgramProcessTest, ALogOutWhileAReadAheadStallsSendsQuitAndEndsSoon) {
    using S = test::ScriptedTcpServer;
    const std::string first = "Subject: hello\r\n\r\nHi.\r\n";
    S server({S::send("+OK ready\r\n"), S::reply("+OK\r\n"), S::reply("+OK Logged in.\r\n"),
              S::reply("+OK 3 60\r\n"),                                                            // STAT
              S::reply("+OK\r\n1 a1\r\n2 a2\r\n3 a3\r\n.\r\n"),                                    // UIDL
              S::reply("+OK\r\n1 " + std::to_string(first.size()) + "\r\n2 20\r\n3 20\r\n.\r\n"),  // LIST
              S::reply("+OK\r\n" + first + ".\r\n"),                                               // RETR 1
              S::reply("+OK\r\nTOP\r\nUIDL\r\n.\r\n"),  // CAPA: one at a time
              S::reply("+OK\r\nSubject: two\r\n"),      // RETR 2, read ahead: stalls
              S::read_line(), S::hang()});
    set_up_account(server.port());
    auto program = start();
    // The check waits for message 2, whose download stalls.
    const auto stalled = [&] {
        const auto lines = log_lines();
        const auto second = std::find(lines.begin(), lines.end(), "Analyzing Message 2 of 3");
        return std::find(second, lines.end(), "waiting for popmain.retrieve") != lines.end();
    };
    ASSERT_TRUE(wait_while_running(*program, stalled)) << "the read-ahead never stalled\n"
                                                       << program->readAll().toStdString();

    QElapsedTimer since_log_out;
    since_log_out.start();
    program->terminate();
    // Held for the download's limit and the wait behind it, the program would take 25 s and more.
    ASSERT_TRUE(program->waitForFinished(15000)) << "the program did not end soon after the log-out";
    EXPECT_LT(since_log_out.elapsed(), 15000);
    EXPECT_EQ(program->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program->exitCode(), 0);
    const auto seen = server.lines_received();
    EXPECT_NE(std::find(seen.begin(), seen.end(), "QUIT"), seen.end())
        << "the session was not ended with QUIT";
    EXPECT_TRUE(logged(
        [](const std::string& l) { return l == "Stopped waiting for the server - Quillfen is closing"; }));
    EXPECT_EQ(log_lines().back(), "Exiting - Windows is Shutting Down");
}

}  // namespace
}  // namespace qf
