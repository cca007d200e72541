// A recovery link opened the way a mail reader opens it, on a test desktop: an X server (Xvfb)
// with a window manager (openbox), a private session bus (dbus-daemon) and a private home. The
// running filter registers itself as the opener of "quillfen:" links when it starts; the desktop's
// openers (xdg-open, gio open) then start the short-lived process with the link, which recovers
// the message to the SMTP sink (aiosmtpd), while the running filter goes on undisturbed. The
// recovery's closing question is answered with xdotool.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/account_profile.h"
#include "platform/atomic_file.h"
#include "platform/secrets.h"
#include "platform/settings_store.h"
#include "support/installed_settings.h"
#include "support/peers.h"
#include "support/private_home.h"
#include "support/sample_mail.h"
#include "support/session_bus.h"
#include "support/temp_dir.h"
#include "support/test_desktop.h"

namespace qf {
namespace {

constexpr int kWaitMs = 60000;
const char* const kLink = "quillfen://abcdqf_uniq77/";

// The X server, window manager, X tools and the desktop's two openers.
const char* const kDesktopTools[] = {"Xvfb", "openbox", "xdotool", "wmctrl", "xdg-open", "xdg-mime", "gio"};

class RecoveryLinkDesktopTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string missing = test::TestDesktop::missing_tool(kDesktopTools);
        ASSERT_TRUE(missing.empty()) << missing << " is not installed (scripts/install-deps installs it)";
        ASSERT_TRUE(bus.running()) << "dbus-daemon could not be started";
        settings = test::make_private_home(home);
        env = test::private_home_environment(home);
        env.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromStdString(bus.address()));
        // No desktop environment the openers would hand the link to instead of reading the
        // desktop entries themselves, and no browser to fall back on.
        for (const char* name :
             {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID",
              "XDG_SESSION_DESKTOP", "BROWSER", "WAYLAND_DISPLAY"})
            env.remove(name);
        env.insert("QT_QPA_PLATFORM", "xcb");
        const std::string failed = desktop.start(env);
        ASSERT_TRUE(failed.empty()) << failed;

        // An installed filter with one account whose mail goes to the sink, and one caught message.
        SettingsStore store(settings);
        Secrets secrets(nullptr, [](const std::string&) {});
        ASSERT_EQ(test::save_installed_filter(store, spam(),
                                              {{"debug", "yes"},
                                               {"check_frequency", "60"},
                                               // Checks wait for a dial-up connection, which this
                                               // machine has none of: no check runs.
                                               {"dial_up", "yes"}}),
                  "");
        AccountProfile account;
        account.mail_profile = "Home";
        account.users_email = "me@home.test";
        account.pop_server = "127.0.0.1";
        account.smtp_server = "127.0.0.1";
        account.smtp_port = std::to_string(sink.port());
        ASSERT_TRUE(write_account_profile(store, secrets, 1, account));
        ASSERT_TRUE(make_private_dirs(spam(), nullptr));
        test::write_file(spam() + "/abcdqf_uniq77.eml", test::spam_message());
        test::write_file(
            spam() + "/index2.txt",
            "qfstartmsg\r\nabcdqf_uniq77\r\nHome\r\nx@spam.test\r\nOffer\r\nMon 6/1 3:05 PM \r\n");
    }

    std::string spam() const { return home.file("spam"); }

    static bool eventually(const std::function<bool()>& condition) {
        QDeadlineTimer deadline(kWaitMs);
        while (!condition()) {
            if (deadline.hasExpired()) return false;
            QThread::msleep(50);
        }
        return true;
    }

    // Processes of the program started with the link (the short-lived ones).
    static int link_processes() {
        int found = 0;
        for (const QString& pid :
             QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile f(QStringLiteral("/proc/") + pid + QStringLiteral("/cmdline"));
            if (!f.open(QIODevice::ReadOnly)) continue;
            const QList<QByteArray> args = f.readAll().split('\0');
            if (args.size() >= 2 && QFileInfo(QString::fromLocal8Bit(args[0])).fileName() == "quillfen" &&
                args[1] == kLink)
                ++found;
        }
        return found;
    }

    // Answers every box the short-lived process shows ("Quillfen" is its title) with Escape: No to
    // adding the sender to the known senders.
    void answer_boxes() {
        const auto out = desktop.run_tool("xdotool", {"search", "--name", "^Quillfen$"});
        if (!out) return;
        size_t start = 0;
        for (size_t nl; (nl = out->find('\n', start)) != std::string::npos; start = nl + 1) {
            const QString id = QString::fromStdString(out->substr(start, nl - start));
            desktop.run_tool("xdotool",
                             {"windowactivate", "--sync", id, "key", "--clearmodifiers", "Escape"});
        }
    }

    // Waits until the sink holds `count` messages and the link's process is gone.
    bool recovered(size_t count) {
        return eventually([&] {
            if (sink.received().size() < count) return false;
            // Sent: the progress window (also titled "Quillfen") is gone, the question is up.
            answer_boxes();
            return link_processes() == 0;
        });
    }

    test::TempDir home;
    test::PrivateSessionBus bus;
    test::SmtpPeer sink;
    std::string settings;
    QProcessEnvironment env;
    test::TestDesktop desktop;
};

TEST_F(RecoveryLinkDesktopTest, TheDesktopsOpenersHandTheLinkToAShortLivedProcess) {
    const auto program = test::start_program(env);
    QProcess& filter = *program;
    ASSERT_TRUE(filter.waitForStarted(10000));

    // Its start makes it the opener of the links.
    const std::string entry = home.file(".local/share/applications/quillfen-link.desktop");
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(entry); }))
        << "no link handler was registered\n"
        << filter.readAll().toStdString();
    const auto handler = desktop.run_tool("xdg-mime", {"query", "default", "x-scheme-handler/quillfen"});
    ASSERT_TRUE(handler);
    EXPECT_EQ(*handler, "quillfen-link.desktop\n");
    const std::string socket = home.file("run/quillfen/Quillfen 2.1o");
    ASSERT_TRUE(eventually([&] { return QFileInfo::exists(QString::fromStdString(socket)); }));

    // xdg-open reads the entry itself and waits for the program it starts.
    QProcess xdg_open;
    xdg_open.setProcessEnvironment(env);
    xdg_open.start("xdg-open", {kLink});
    ASSERT_TRUE(xdg_open.waitForStarted(10000));
    ASSERT_TRUE(recovered(1)) << "xdg-open recovered nothing: " << sink.received().size() << " messages\n"
                              << xdg_open.readAllStandardError().toStdString();
    ASSERT_TRUE(xdg_open.waitForFinished(kWaitMs));
    EXPECT_EQ(xdg_open.exitCode(), 0) << xdg_open.readAllStandardError().toStdString();

    // gio open launches through GLib's reading of the same files.
    const auto gio = desktop.run_tool("gio", {"open", kLink});
    ASSERT_TRUE(gio) << "gio open failed";
    ASSERT_TRUE(recovered(2)) << "gio open recovered nothing";

    const auto mails = sink.received();
    ASSERT_EQ(mails.size(), 2u);
    for (const auto& mail : mails) EXPECT_EQ(mail.rcpt_to, std::vector<std::string>{"me@home.test"});

    // The running filter went on as it was: still running, still answering a second start.
    EXPECT_EQ(filter.state(), QProcess::Running);
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(socket)));
    filter.terminate();
    ASSERT_TRUE(filter.waitForFinished(kWaitMs));
    EXPECT_EQ(filter.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(filter.exitCode(), 0);
}

}  // namespace
}  // namespace qf
