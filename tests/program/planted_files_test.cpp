// Files planted where the started program keeps its own: a pipe in place of the settings file, and
// files of another user in the spam folder. The program neither hangs on them nor uses them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <filesystem>
#include <functional>

#include "core/account_profile.h"
#include "platform/secrets.h"
#include "platform/settings_store.h"
#include "support/installed_settings.h"
#include "support/private_home.h"
#include "support/temp_dir.h"

namespace qf {
namespace {

// Waits while the program runs until `done` holds (a minute at most); whether it holds.
bool wait_for(QProcess& program, const std::function<bool()>& done) {
    const QDeadlineTimer deadline(60000);
    while (!done() && program.state() == QProcess::Running && !deadline.hasExpired())
        program.waitForReadyRead(50);
    return done();
}

// Ends the program as a desktop session does; it must end by itself.
void end_program(QProcess& program) {
    program.terminate();
    if (!program.waitForFinished(60000)) {
        program.kill();
        program.waitForFinished(10000);
        ADD_FAILURE() << "the program did not end on SIGTERM";
    }
}

// A pipe in place of the settings file held every start in its open for good. Now the start goes
// on: its first setting saved moves the pipe aside as a damaged file is, and writes a file.
TEST(PlantedFiles, APipeInPlaceOfTheSettingsFileHoldsNoStartUp) {
    test::TempDir home;
    const std::string settings_path = test::make_private_home(home);
    ASSERT_EQ(::mkfifo(settings_path.c_str(), 0600), 0);
    const auto started = test::start_program(test::offscreen_program_environment(home));
    QProcess& program = *started;
    ASSERT_TRUE(program.waitForStarted(10000));
    const std::string aside = settings_path + ".damaged";
    EXPECT_TRUE(wait_for(program, [&] {
        return std::filesystem::is_fifo(aside) && std::filesystem::is_regular_file(settings_path);
    })) << program.readAll().toStdString();
    end_program(program);
}

// Another user's files, planted in the spam folder before it became owner-only (hard links to
// files of theirs, say), are moved aside unopened: what the program logs and records goes to
// files of the user's, and the log says what was moved.
TEST(PlantedFiles, AnotherUsersFilesInTheSpamFolderAreMovedAsideUnread) {
    if (::geteuid() != 0) GTEST_SKIP() << "files of another user need root to be made";
    test::TempDir home;
    const std::string settings_path = test::make_private_home(home);
    const std::string folder = home.file(".local/share/quillfen");
    std::filesystem::create_directories(folder);
    {
        SettingsStore store(settings_path);
        Secrets secrets(nullptr, [](const std::string&) {});
        // No check while the test runs.
        ASSERT_EQ(test::save_installed_filter(store, folder, {{"check_frequency", "600"}, {"debug", "yes"}}), "");
        AccountProfile account;
        account.mail_profile = "Home";
        account.users_email = "alice@home.test";
        account.pop_server = "127.0.0.1";
        account.pop_account = "alice";
        account.pop_password = "pw";
        ASSERT_TRUE(write_account_profile(store, secrets, 1, account));
    }
    const std::string theirs =
        "qfstartmsg\r\ntheirqf_uniq1\r\nHome\r\nx@y.test\r\nplanted\r\nMon 6/1 3:05 PM \r\n";
    for (const char* name : {"log.txt", "index2.txt"}) {
        test::write_file(folder + "/" + name, theirs);
        ASSERT_EQ(::chown((folder + "/" + name).c_str(), 65534, 65534), 0);
    }
    const auto started = test::start_program(test::offscreen_program_environment(home));
    QProcess& program = *started;
    ASSERT_TRUE(program.waitForStarted(10000));
    const auto logged = [&] {
        return test::read_file(folder + "/log.txt")
                   .find(folder + "/index2.txt belongs to another user (uid 65534)") != std::string::npos;
    };
    EXPECT_TRUE(wait_for(program, logged)) << test::read_file(folder + "/log.txt");
    end_program(program);
    for (const char* name : {"log.txt", "index2.txt"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(test::read_file(folder + "/" + name + ".other-owner"), theirs);
    }
    struct stat st {};
    ASSERT_EQ(::lstat((folder + "/log.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, ::geteuid());
}

// A file under one of the program's names that has a second name (a hard link made while the
// folder was open to others, whose other name anyone may read) is treated as another user's: moved
// aside unopened, logged, and the program writes a file of its own in its place. Nothing reaches
// the other name.
TEST(PlantedFiles, FilesWithASecondNameAreMovedAsideUnused) {
    test::TempDir home;
    const std::string settings_path = test::make_private_home(home);
    const std::string folder = home.file(".local/share/quillfen");
    std::filesystem::create_directories(folder);
    std::filesystem::create_directories(home.file("open"));
    {
        SettingsStore store(settings_path);
        ASSERT_EQ(test::save_installed_filter(store, folder, {{"check_frequency", "600"}, {"debug", "yes"}}), "");
        ASSERT_TRUE(store.save_setting("Profile1", "mail_profile", "Home"));
    }
    const std::string planted = "planted\r\n";
    const std::pair<std::string, std::string> names[] = {
        {folder, "log.txt"},        {folder, "index2.txt"}, {folder, "report.txt"},
        {folder, "qf.tmp"},         {home.file(".config/quillfen"), "settings.ini.damaged"},
    };
    for (const auto& [where, name] : names) {
        test::write_file(where + "/" + name, planted);
        ASSERT_EQ(::link((where + "/" + name).c_str(), home.file("open/" + name).c_str()), 0);
    }
    const auto started = test::start_program(test::offscreen_program_environment(home));
    QProcess& program = *started;
    ASSERT_TRUE(program.waitForStarted(10000));
    const auto logged = [&](const std::string& path) {
        return test::read_file(folder + "/log.txt")
                   .find(path + " has more than one name (a hard link), so it is not Quillfen's alone; it was "
                                "moved aside as ") != std::string::npos;
    };
    EXPECT_TRUE(wait_for(program, [&] { return logged(folder + "/index2.txt"); }))
        << test::read_file(folder + "/log.txt");
    end_program(program);
    for (const auto& [where, name] : names) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(logged(where + "/" + name));
        EXPECT_EQ(test::read_file(home.file("open/" + name)), planted) << "nothing was written to it";
        EXPECT_EQ(test::read_file(where + "/" + name + ".other-owner"), planted);
    }
    EXPECT_NE(test::read_file(folder + "/log.txt"), planted) << "the program's own log";
}

}  // namespace
}  // namespace qf
