// The tray's balloon as a desktop notification: each test starts a private session bus
// (dbus-daemon) and, where it says so, the test notification service on it
// (tests/tools/notification_service), which writes down what it is asked to show and to close.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDeadlineTimer>
#include <string>
#include <vector>

#include "platform/gui/desktop_notifications.h"
#include "platform/gui/tray.h"
#include "support/session_bus.h"

namespace qf {
namespace {

const char* const kTitle = "Quillfen is scanning a large number of new messages...";
const char* const kText = "To avoid spam, wait for Quillfen to finish before checking your mail.";

void pump() { QCoreApplication::processEvents(); }

class TrayBalloonTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(bus.running()) << "dbus-daemon could not be started (scripts/install-deps installs it)";
        connection = QDBusConnection::connectToBus(QString::fromStdString(bus.address()), "balloon-test");
        ASSERT_TRUE(connection.isConnected());
    }
    void TearDown() override { QDBusConnection::disconnectFromBus("balloon-test"); }

    test::PrivateSessionBus bus;
    QDBusConnection connection{QString()};
};

TEST_F(TrayBalloonTest, ABalloonIsShownByTheServiceAndTakenBack) {
    test::NotificationRecorder service(bus.address());
    ASSERT_TRUE(service.ready());
    QtTrayIcon tray(connection);

    tray.show_balloon(kTitle, kText, 10000);
    ASSERT_TRUE(service.wait_for([&] { return tray.notifications().shown_id() != 0; }, pump));
    EXPECT_EQ(service.calls(),
              std::vector<std::string>{std::string("notify 1 0 10000 ") + kTitle + "|" + kText});

    tray.clear_balloon();
    ASSERT_TRUE(service.wait_for([&] { return service.calls().size() == 2; }, pump));
    EXPECT_EQ(service.calls()[1], "close 1");

    // Shown twice in a row, the second replaces the first instead of standing beside it.
    tray.show_balloon(kTitle, kText, 10000);
    ASSERT_TRUE(service.wait_for([&] { return tray.notifications().shown_id() == 2; }, pump));
    tray.show_balloon(kTitle, kText, 10000);
    ASSERT_TRUE(service.wait_for([&] { return service.calls().size() == 4; }, pump));
    EXPECT_EQ(service.calls()[3].rfind("notify 2 2 10000 ", 0), 0u) << service.calls()[3];
    tray.clear_balloon();
    ASSERT_TRUE(service.wait_for([&] { return service.calls().size() == 5; }, pump));
    EXPECT_EQ(service.calls()[4], "close 2");

    // Taking back when nothing is shown asks the service nothing: the next call it sees is the
    // next balloon.
    tray.clear_balloon();
    tray.show_balloon(kTitle, kText, 10000);
    ASSERT_TRUE(service.wait_for([&] { return service.calls().size() >= 6; }, pump));
    EXPECT_EQ(service.calls().size(), 6u) << ::testing::PrintToString(service.calls());
    EXPECT_EQ(service.calls()[5].rfind("notify 3 0 ", 0), 0u) << service.calls()[5];
}

TEST_F(TrayBalloonTest, ABalloonTakenBackBeforeTheServiceAnsweredStillGoes) {
    test::NotificationRecorder service(bus.address());
    ASSERT_TRUE(service.ready());
    QtTrayIcon tray(connection);

    // A pass over a quick mailbox: shown and taken back with no event delivered in between, so the
    // service's id is not in yet when the balloon is taken back.
    tray.show_balloon(kTitle, kText, 10000);
    tray.clear_balloon();
    ASSERT_TRUE(service.wait_for([&] { return service.calls().size() >= 2; }, pump)) << "the balloon stayed";
    EXPECT_EQ(service.calls()[0].rfind("notify 1 0 ", 0), 0u);
    EXPECT_EQ(service.calls()[1], "close 1");
    EXPECT_EQ(tray.notifications().shown_id(), 0u);
}

TEST_F(TrayBalloonTest, WithoutAServiceTheBalloonGoesTheOtherWay) {
    std::vector<std::string> fallback;
    const auto record = [&](const QString& title, const QString& text, int ms) {
        fallback.push_back(title.toStdString() + "|" + text.toStdString() + "|" + std::to_string(ms));
    };
    {
        // A bus where no notification service runs: the call fails, and the balloon is shown
        // the other way.
        DesktopNotifications notes(connection, record);
        notes.show(kTitle, kText, 10000);
        QDeadlineTimer deadline(20000);
        while (fallback.empty() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        EXPECT_EQ(fallback, std::vector<std::string>{std::string(kTitle) + "|" + kText + "|10000"});
        EXPECT_EQ(notes.shown_id(), 0u);
    }
    fallback.clear();
    {
        // No bus at all: at once.
        DesktopNotifications notes(QDBusConnection(QStringLiteral("no-such-connection")), record);
        notes.show(kTitle, kText, 5000);
        EXPECT_EQ(fallback, std::vector<std::string>{std::string(kTitle) + "|" + kText + "|5000"});
    }
    fallback.clear();
    {
        // Taken back before the failure came: that one is never shown. (The answers come in
        // order, so once the next balloon's failure is in, the first one's has been seen.)
        DesktopNotifications notes(connection, record);
        notes.show(kTitle, kText, 10000);
        notes.close();
        notes.show(kTitle, "next", 10000);
        QDeadlineTimer deadline(20000);
        while (fallback.empty() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        EXPECT_EQ(fallback, std::vector<std::string>{std::string(kTitle) + "|next|10000"});
    }
}

}  // namespace
}  // namespace qf
