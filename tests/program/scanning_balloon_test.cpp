// The real program's first check of a full mailbox, with a private session bus (dbus-daemon), the
// test notification service on it (tests/tools/notification_service) and a Dovecot POP3 peer
// holding twenty messages: the scanning balloon is shown while the check runs and taken back when
// it ends.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <algorithm>
#include <string>
#include <vector>

#include "core/account_profile.h"
#include "platform/secrets.h"
#include "platform/settings_store.h"
#include "support/account_samples.h"
#include "support/installed_settings.h"
#include "support/peers.h"
#include "support/private_home.h"
#include "support/session_bus.h"
#include "support/temp_dir.h"

namespace qf {
namespace {

// The whole text, both parts joined by '|', is compared with the end of the first recorded call,
// so any change to the program's wording must also be made here.
const std::string kBalloon =
    "Quillfen is scanning a large number of new messages...|"
    "To avoid spam, wait for Quillfen to finish before checking your mail.";

TEST(ScanningBalloonTest, TheBalloonStandsWhileTheFirstCheckRunsAndGoesWhenItEnds) {
    // The bus comes first because the recorder registers on it through bus.address(), and the
    // program is later pointed at the same address.
    test::PrivateSessionBus bus;
    ASSERT_TRUE(bus.running()) << "dbus-daemon could not be started";
    test::NotificationRecorder service(bus.address());
    ASSERT_TRUE(service.ready()) << "the notification service did not come up";
    test::Pop3Peer peer;
    // The subjects run from 1 to 20, and the log check below looks for "Analyzing Message 20 of
    // 20", so this count and that text must agree.
    for (int i = 1; i <= 20; ++i) {
        peer.drop_message("alice",
                          "From: Friend <friend@example.test>\r\nTo: alice@home.test\r\nSubject: Note " +
                              std::to_string(i) + "\r\n\r\nSee you at lunch.\r\n");
    }

    test::TempDir home;
    {
        // The store and the secrets live only in this scope, so both are gone before the program
        // is started on the same home.
        SettingsStore store(test::make_private_home(home));
        Secrets secrets(nullptr, [](const std::string&) {});
        // An empty string from save_installed_filter means the settings were saved; debug is set
        // because the test reads the program's log below.
        ASSERT_EQ(
            test::save_installed_filter(store, home.file("spam"),
                                        {{"debug", "yes"}, {"check_frequency", "60"}, {"dial_up", "no"}}),
            "");
        ASSERT_TRUE(write_account_profile(store, secrets, 1, test::loopback_account(peer.port())));
    }

    QProcessEnvironment env = test::private_home_environment(home);
    // Without this the program's notifications would not reach the recorder on the private bus.
    env.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromStdString(bus.address()));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    const auto started = test::start_program(env);
    QProcess& program = *started;
    ASSERT_TRUE(program.waitForStarted(10000));

    const auto log = [&] { return test::read_file(home.file("spam/log.txt")); };
    // Reads whatever the program printed, waiting at most 10 ms, between polls of wait_for, so its
    // output pipe keeps being emptied.
    const auto drain = [&] {
        program.waitForReadyRead(10);
        program.readAll();
    };
    // The first check comes twelve seconds after the start.
    ASSERT_TRUE(
        service.wait_for([&] { return log().find("done with profile loop") != std::string::npos; }, drain))
        << "the first check did not end\n"
        << log();
    ASSERT_TRUE(service.wait_for([&] { return service.calls().size() >= 2; }, drain))
        << "the balloon was not taken back: " << service.calls().size() << " calls";
    const std::vector<std::string> calls = service.calls();
    EXPECT_EQ(calls[0], "notify 1 0 10000 " + kBalloon);
    // The close must name the same id, 1, that the notify call carried.
    EXPECT_EQ(calls[1], "close 1");
    // A third call would mean a second balloon or a second close.
    EXPECT_EQ(calls.size(), 2u) << calls.back();
    const std::string text = log();
    const size_t shown = text.find("large number of messages on first scan - showing balloon");
    const size_t looked = text.find("Analyzing Message 20 of 20");
    ASSERT_NE(shown, std::string::npos);
    ASSERT_NE(looked, std::string::npos);
    // The balloon must be logged before the last message is analysed.
    EXPECT_LT(shown, looked) << "the balloon comes before the messages are looked at";

    program.terminate();
    // The program gets up to a minute to shut down after terminate() and must exit with code 0.
    ASSERT_TRUE(program.waitForFinished(60000));
    EXPECT_EQ(program.exitCode(), 0);
}

}  // namespace
}  // namespace qf
