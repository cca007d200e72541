// A settings file that never went through the first-run set-up (an account added by hand, an older
// version's file): the started program fills in what the set-up writes, so that it checks on its
// own and archives what it catches, and says so in its log.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <filesystem>

#include <unistd.h>

#include "core/account_profile.h"
#include "platform/secrets.h"
#include "platform/settings_store.h"
#include "support/private_home.h"
#include "support/temp_dir.h"

namespace qf {
namespace {

TEST(MissingSettings, AStartedProgramGivesThemTheSetUpsDefaults) {
    test::TempDir home;
    const std::string settings_path = test::make_private_home(home);
    {
        SettingsStore store(settings_path);
        Secrets secrets(nullptr, [](const std::string&) {});
        ASSERT_TRUE(store.save_setting("Global", "installstatus", "installed___"));
        ASSERT_TRUE(store.save_setting("Global", "check_frequency", "600"));  // no check while the test runs
        ASSERT_TRUE(store.save_setting("Global", "debug", "yes"));
        AccountProfile account;
        account.mail_profile = "Home";
        account.users_email = "alice@home.test";
        account.pop_server = "127.0.0.1";
        account.pop_account = "alice";
        account.pop_password = "pw";
        ASSERT_TRUE(write_account_profile(store, secrets, 1, account));
    }

    const auto started = test::start_program(test::offscreen_program_environment(home));
    QProcess& program = *started;
    ASSERT_TRUE(program.waitForStarted(10000));

    // The set-up's folder: the program's own in the data folder.
    const std::string folder = home.file(".local/share/quillfen");
    SettingsStore store(settings_path);
    QDeadlineTimer deadline(60000);
    while (store.get_setting("Global", "spam_bin", "0") == "0" && program.state() == QProcess::Running &&
           !deadline.hasExpired()) {
        program.waitForReadyRead(50);
    }
    EXPECT_EQ(store.get_setting("Global", "spam_bin", "0"), folder) << program.readAll().toStdString();
    EXPECT_EQ(store.get_setting("Global", "dial_up", "0"), "no");
    EXPECT_EQ(store.get_setting("Global", "keep_spam_for", "0"), "12");
    EXPECT_EQ(store.get_setting("Global", "check_frequency", "0"), "600");
    EXPECT_EQ(store.get_setting("Profile1", "mail_profile", "0"), "Home");
    // The folder is the program's: made, and the log of the start is in it.
    const auto logged = [&] {
        return test::read_file(folder + "/log.txt")
                   .find(
                       "Settings the set-up writes were missing and got their "
                       "defaults:") != std::string::npos;
    };
    const QDeadlineTimer log_deadline(20000);
    while (!logged() && !log_deadline.hasExpired()) program.waitForReadyRead(50);
    EXPECT_TRUE(logged()) << test::read_file(folder + "/log.txt");

    program.terminate();
    ASSERT_TRUE(program.waitForFinished(60000));
}

// Settings kept with the user's other settings and linked in (a dotfiles set-up): the start reads
// them through the user's link, so it is no first run, and what it saves goes to the file the link
// leads to, which stays linked.
TEST(MissingSettings, TheUsersOwnLinkedSettingsAreRead) {
    test::TempDir home;
    const std::string settings_path = test::make_private_home(home);
    std::filesystem::create_directories(home.file("dotfiles"));
    const std::string kept = home.file("dotfiles/quillfen.ini");
    const std::string spam = home.file("my-spam");
    {
        SettingsStore store(kept);
        ASSERT_TRUE(store.save_setting("Global", "installstatus", "installed___"));
        ASSERT_TRUE(store.save_setting("Global", "check_frequency", "600"));
        ASSERT_TRUE(store.save_setting("Global", "debug", "yes"));
        ASSERT_TRUE(store.save_setting("Global", "spam_bin", spam));
        ASSERT_TRUE(store.save_setting("Profile1", "mail_profile", "Home"));
        ASSERT_TRUE(store.save_setting("Profile1", "pop_server", "127.0.0.1"));
    }
    std::filesystem::remove(settings_path);
    ASSERT_EQ(::symlink("../../dotfiles/quillfen.ini", settings_path.c_str()), 0);

    const auto started = test::start_program(test::offscreen_program_environment(home));
    QProcess& program = *started;
    ASSERT_TRUE(program.waitForStarted(10000));

    // The start stores the marks of the installation's own mail: in the linked file.
    SettingsStore store(kept);
    QDeadlineTimer deadline(60000);
    while (store.get_setting("Global", "recovered_marker", "0") == "0" && program.state() == QProcess::Running &&
           !deadline.hasExpired()) {
        program.waitForReadyRead(50);
    }
    EXPECT_NE(store.get_setting("Global", "recovered_marker", "0"), "0") << program.readAll().toStdString();
    EXPECT_EQ(store.get_setting("Global", "session", "0"), "0") << "no first run";
    EXPECT_EQ(store.get_setting("Global", "spam_bin", "0"), spam) << "no first run";
    EXPECT_EQ(store.get_setting("Profile1", "mail_profile", "0"), "Home");
    EXPECT_TRUE(std::filesystem::is_symlink(settings_path));
    const auto logged = [&] {
        return test::read_file(spam + "/log.txt").find(settings_path + " is a symbolic link of yours to " + kept) !=
               std::string::npos;
    };
    const QDeadlineTimer log_deadline(20000);
    while (!logged() && !log_deadline.hasExpired()) program.waitForReadyRead(50);
    EXPECT_TRUE(logged()) << test::read_file(spam + "/log.txt");

    program.terminate();
    ASSERT_TRUE(program.waitForFinished(60000));
    EXPECT_TRUE(std::filesystem::is_symlink(settings_path));
    EXPECT_FALSE(std::filesystem::exists(settings_path + ".damaged"));
}

}  // namespace
}  // namespace qf
