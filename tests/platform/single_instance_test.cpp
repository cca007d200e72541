#include "platform/single_instance.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QLocalSocket>
#include <QTest>

#include "support/temp_dir.h"

namespace qf {
namespace {

TEST(SingleInstanceTest, SecondStartRaisesTheRunningInstanceOfTheSameVersionOnly) {
    test::TempDir dir;
    const QString folder = QString::fromStdString(dir.file("run"));
    SingleInstance first(folder);
    ASSERT_FALSE(first.another_instance_running());
    ASSERT_TRUE(first.start_listening("Quillfen 2.1o"));
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("run").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    int raised = 0;
    QObject::connect(&first, &SingleInstance::raise_requested, [&] { ++raised; });

    SingleInstance second(folder);
    EXPECT_TRUE(second.another_instance_running());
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
    EXPECT_FALSE(third.another_instance_running());
    EXPECT_TRUE(third.start_listening("Quillfen 2.1o"));
}

}  // namespace
}  // namespace qf
