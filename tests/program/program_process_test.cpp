// The real program binary, started as a user starts it: one instance, a second start that hands
// over and ends, and a log-out signal that ends it through its orderly exit.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>
#include <filesystem>

#include "support/temp_dir.h"

namespace qf {
namespace {

class ProgramProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(home.file("run"));
        std::filesystem::permissions(home.file("run"), std::filesystem::perms::owner_all);
        env.insert("HOME", QString::fromStdString(home.path()));
        env.insert("XDG_CONFIG_HOME", QString::fromStdString(home.file(".config")));
        env.insert("XDG_RUNTIME_DIR", QString::fromStdString(home.file("run")));
        env.insert("XDG_DESKTOP_DIR", QString::fromStdString(home.file("Desktop")));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.remove("DBUS_SESSION_BUS_ADDRESS");
    }

    std::unique_ptr<QProcess> start(const QStringList& args = {}) {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(env);
        p->setProcessChannelMode(QProcess::MergedChannels);
        p->start(QF_PROGRAM_PATH, args);
        EXPECT_TRUE(p->waitForStarted(10000)) << p->errorString().toStdString();
        return p;
    }

    // Waits until the first instance has taken the single-instance lock (its settings are written
    // at start-up, before the main wait loop).
    void wait_until_running() {
        for (int i = 0; i < 200 && !std::filesystem::exists(home.file(".config/quillfen/settings.ini")); ++i)
            QThread::msleep(50);
        QThread::msleep(500);
    }

    test::TempDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
};

TEST_F(ProgramProcessTest, SecondStartHandsOverAndEndsWhileTheFirstRunsOn) {
    auto first = start();
    wait_until_running();
    ASSERT_EQ(first->state(), QProcess::Running) << first->readAll().toStdString();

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

}  // namespace
}  // namespace qf
