#include "platform/single_instance.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QLocalSocket>
#include <QProcess>
#include <QSysInfo>
#include <QTest>
#include <filesystem>

#include "support/temp_dir.h"

namespace qf {
namespace {

TEST(SingleInstanceTest, SecondStartRaisesTheRunningInstanceOfTheSameVersionOnly) {
    test::TempDir dir;
    const QString folder = QString::fromStdString(dir.file("run"));
    SingleInstance first(folder);
    ASSERT_EQ(first.claim_instance().outcome, InstanceClaim::Outcome::ours);
    ASSERT_TRUE(first.start_listening("Quillfen 2.1o"));
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("run").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    int raised = 0;
    QObject::connect(&first, &SingleInstance::raise_requested, [&] { ++raised; });

    SingleInstance second(folder);
    EXPECT_EQ(second.claim_instance().outcome, InstanceClaim::Outcome::another_running);
    EXPECT_FALSE(second.bring_running_to_front("Quillfen 2.0a")) << "another version brings nothing up";
    EXPECT_TRUE(second.bring_running_to_front("Quillfen 2.1o"));
    QTRY_COMPARE_WITH_TIMEOUT(raised, 1, 5000);

    // Anything but the one request is dropped. The instance hangs up once it has read a line, so
    // by the time the stranger sees the hang-up its line has been handled.
    QLocalSocket stranger;
    stranger.connectToServer(folder + "/Quillfen 2.1o");
    ASSERT_TRUE(stranger.waitForConnected(2000));
    stranger.write("quit\n");
    QTRY_COMPARE_WITH_TIMEOUT(stranger.state(), QLocalSocket::UnconnectedState, 5000);
    EXPECT_EQ(raised, 1);

    // Once the first has ended, a new start runs.
    first.release();
    SingleInstance third(folder);
    EXPECT_EQ(third.claim_instance().outcome, InstanceClaim::Outcome::ours);
    EXPECT_TRUE(third.start_listening("Quillfen 2.1o"));
}

// A lock that cannot be taken or read says nothing about another instance: the start is told it
// failed, with the reason, and the folder is left as it was. (Tests run as root, so a folder
// without write permission would not stop them; places that are not folders stop everyone.)
TEST(SingleInstanceTest, ALockThatCannotBeTakenIsAFailureNotAnotherInstance) {
    test::TempDir dir;
    test::write_file(dir.file("plain-file"), "x");
    std::filesystem::create_directories(dir.file("lock-is-a-folder/instance.lock"));
    std::filesystem::create_directories(dir.file("empty-lock"));
    test::write_file(dir.file("empty-lock/instance.lock"), "");
    struct Case {
        std::string folder;
        std::string problem;  // a part of the reason given
    };
    const Case cases[] = {
        {dir.file("plain-file"), " is not a folder"},
        {dir.file("plain-file/quillfen"), "could not be created: Not a directory"},
        {dir.file("lock-is-a-folder"), "instance.lock"},
        {dir.file("empty-lock"), "instance.lock is there but cannot be read"},
    };
    for (const Case& c : cases) {
        SingleInstance instance(QString::fromStdString(c.folder));
        const InstanceClaim claim = instance.claim_instance();
        EXPECT_EQ(claim.outcome, InstanceClaim::Outcome::failed) << c.folder;
        EXPECT_NE(claim.problem.find(c.problem), std::string::npos) << c.folder << ": " << claim.problem;
        EXPECT_FALSE(instance.start_listening("Quillfen 2.1o")) << "nothing is answered without the lock";
    }
    EXPECT_EQ(test::read_file(dir.file("plain-file")), "x");
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("lock-is-a-folder/instance.lock")));
}

// A lock left by a run that died is taken over: that run is no other instance.
TEST(SingleInstanceTest, ALockLeftByAnEndedRunIsTakenOver) {
    test::TempDir dir;
    std::filesystem::create_directories(dir.file("run"));
    // The lock file of a process that has ended: its number, program name and host, as a lock
    // holds them.
    QProcess ended;
    ended.start("/bin/sleep", {"0"});
    ASSERT_TRUE(ended.waitForStarted(10000));
    const qint64 pid = ended.processId();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(ended.waitForFinished(10000));
    test::write_file(dir.file("run/instance.lock"),
                     std::to_string(pid) + "\n" + QCoreApplication::applicationName().toStdString() + "\n" +
                         QSysInfo::machineHostName().toStdString() + "\n");
    SingleInstance instance(QString::fromStdString(dir.file("run")));
    EXPECT_EQ(instance.claim_instance().outcome, InstanceClaim::Outcome::ours);
}

}  // namespace
}  // namespace qf
