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
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/account_profile.h"
#include "platform/atomic_file.h"
#include "platform/gui/tray.h"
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

// Each wait is for one step that takes well under a second here (the whole round trip of a link,
// its question answered, about half a second); the rest is room for a loaded machine.
constexpr int kWaitMs = 60000;
const char* const kLink = "quillfen://abcdqf_uniq77/";

// The X server, window manager, X tools and the desktop's two openers.
const char* const kDesktopTools[] = {"Xvfb",     "openbox",  "xdotool", "wmctrl",
                                     "xdg-open", "xdg-mime", "gio",     "xprop"};

// The pixels of `picture` at `size` x `size`, as a window's icon property holds them (ARGB, not
// premultiplied, row by row).
std::vector<uint32_t> icon_pixels(const QIcon& picture, int size) {
    const QImage image = picture.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
    std::vector<uint32_t> pixels;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) pixels.push_back(image.pixel(x, y));
    return pixels;
}

// The `size` x `size` picture among those of an icon property as xprop prints it
// ("_NET_WM_ICON = 16, 16, argb, argb, ..., 32, 32, ..."); empty when it has none of that size.
std::vector<uint32_t> icon_of_size(const std::string& xprop_line, int size) {
    std::vector<uint32_t> values;
    std::istringstream in(xprop_line.substr(xprop_line.find('=') + 1));
    for (std::string item; std::getline(in, item, ',');) {
        try {
            values.push_back(static_cast<uint32_t>(std::stoul(item)));
        } catch (...) {
            return {};
        }
    }
    for (size_t at = 0; at + 2 <= values.size();) {
        const size_t w = values[at], h = values[at + 1], n = w * h;
        if (at + 2 + n > values.size()) break;
        if (w == static_cast<size_t>(size) && h == static_cast<size_t>(size))
            return std::vector<uint32_t>(values.begin() + static_cast<long>(at) + 2,
                                         values.begin() + static_cast<long>(at + 2 + n));
        at += 2 + n;
    }
    return {};
}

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

    // The questions on the desktop: shown dialogs titled "Quillfen". The short-lived process's
    // progress window (a tool window) has that title too, and goes by itself once the message is
    // sent; a leader window, never shown, would keep xdotool waiting for its activation until it
    // gives up, many seconds later.
    std::vector<QString> questions() const {
        std::vector<QString> ids;
        for (const std::string& id : desktop.shown_dialogs("^Quillfen$")) ids.push_back(QString::fromStdString(id));
        return ids;
    }

    // Answers every question the short-lived process shows with Escape: No to adding the sender to
    // the known senders.
    void answer_boxes() {
        for (const QString& id : questions())
            desktop.run_tool("xdotool",
                             {"windowactivate", "--sync", id, "key", "--clearmodifiers", "Escape"});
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

// Started by a link with nothing else running, the short-lived process's question carries the
// program's icon, not the window manager's stand-in for a window without one.
TEST_F(RecoveryLinkDesktopTest, TheLinksQuestionCarriesTheProgramsIcon) {
    const auto link = test::start_program(env, {kLink});
    ASSERT_TRUE(link->waitForStarted(10000));
    // Once the message is sent, the progress window (a tool window) goes and the question (a
    // dialog) stands; both are titled "Quillfen".
    QString question;
    const auto dialog_shown = [&] {
        if (sink.received().empty()) return false;
        const std::vector<QString> shown = questions();
        if (shown.empty()) return false;
        question = shown.front();
        return true;
    };
    ASSERT_TRUE(eventually(dialog_shown)) << "no question\n" << link->readAll().toStdString();
    const auto icon = desktop.run_tool(
        "xprop", {"-id", question, "-f", "_NET_WM_ICON", "32c", " = $0+", "-notype", "_NET_WM_ICON"});
    ASSERT_TRUE(icon);
    const std::vector<uint32_t> shown = icon_of_size(*icon, 16);
    EXPECT_EQ(shown, icon_pixels(tray_picture_icon(TrayPicture::idle), 16)) << *icon;
    // The comparison tells the program's pictures apart.
    EXPECT_NE(shown, icon_pixels(tray_picture_icon(TrayPicture::mail_waiting), 16));

    answer_boxes();
    ASSERT_TRUE(link->waitForFinished(kWaitMs));
    EXPECT_EQ(link->exitCode(), 0);
}

}  // namespace
}  // namespace qf
