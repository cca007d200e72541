// Files planted where the started program keeps its own: a pipe in place of the settings file, and
// files of another user in the spam folder. The program neither hangs on them nor uses them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>
#include <algorithm>
#include <filesystem>
#include <functional>

#include "core/account_profile.h"
#include "platform/examination_mark.h"
#include "platform/secrets.h"
#include "platform/settings_store.h"
#include "support/account_samples.h"
#include "support/installed_settings.h"
#include "support/peers.h"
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

// What the start sets aside, finds in the place of the program's files or reads only in part, the
// user is told with the debug log off (as it is unless switched on): on standard error (and in the
// program's notice), each naming the file, where it was put and what it means.
TEST(PlantedFiles, WhatTheStartSetsAsideOrReadsInPartIsToldWithoutTheLog) {
    struct Case {
        const char* name;
        bool needs_root;
        std::function<void(const std::string& folder, const std::string& settings)> plant;
        std::function<std::string(const std::string& folder, const std::string& settings)> told;
    };
    const Case cases[] = {
        {"a link in place of report.txt", false,
         [](const std::string& folder, const std::string&) {
             ASSERT_EQ(::symlink("/etc/hostname", (folder + "/report.txt").c_str()), 0);
         },
         [](const std::string& folder, const std::string&) {
             return "quillfen: " + folder +
                    "/report.txt is a symbolic link, which Quillfen leaves as it is and neither reads nor "
                    "writes "
                    "through: it counts as missing, so Quillfen does not keep the rows of the next spam "
                    "report "
                    "there.";
         }},
        {"a pipe in place of index2.txt", false,
         [](const std::string& folder, const std::string&) {
             ASSERT_EQ(::mkfifo((folder + "/index2.txt").c_str(), 0600), 0);
         },
         [](const std::string& folder, const std::string&) {
             return "quillfen: " + folder + "/index2.txt is not a regular file (a pipe, say)";
         }},
        {"settings read in part", false,
         [](const std::string&, const std::string& settings) {
             std::string text = test::read_file(settings);
             text.insert(text.find("[Global]"), "this line is no setting\n");
             test::write_file(settings, text);
         },
         [](const std::string&, const std::string& settings) {
             return "quillfen: The settings file " + settings +
                    " is damaged (1 unreadable line(s)); what could be "
                    "read was loaded and the damaged file was kept as " +
                    settings + ".damaged";
         }},
        {"another user's index2.txt", true,
         [](const std::string& folder, const std::string&) {
             test::write_file(folder + "/index2.txt", "qfstartmsg\r\ntheirsqf_uniq1\r\n");
             ASSERT_EQ(::chown((folder + "/index2.txt").c_str(), 65534, 65534), 0);
         },
         [](const std::string& folder, const std::string&) {
             return "quillfen: " + folder +
                    "/index2.txt belongs to another user (uid 65534), so Quillfen did not "
                    "open it: it was moved aside as " +
                    folder +
                    "/index2.txt.other-owner, with whatever it holds. "
                    "The spam list starts without the messages recorded in it";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_root && ::geteuid() != 0) continue;  // files of another user need root to be made
        test::TempDir home;
        const std::string settings_path = test::make_private_home(home);
        const std::string folder = home.file(".local/share/quillfen");
        std::filesystem::create_directories(folder);
        {
            SettingsStore store(settings_path);
            // No check while the test runs; the debug log as it is by default.
            ASSERT_EQ(test::save_installed_filter(store, folder, {{"check_frequency", "600"}}), "");
            ASSERT_TRUE(store.save_setting("Profile1", "mail_profile", "Home"));
        }
        c.plant(folder, settings_path);
        const auto started = test::start_program(test::offscreen_program_environment(home));
        QProcess& program = *started;
        ASSERT_TRUE(program.waitForStarted(10000));
        std::string output;
        const std::string told = c.told(folder, settings_path);
        EXPECT_TRUE(wait_for(program, [&] {
            output += program.readAll().toStdString();
            return output.find(told) != std::string::npos;
        })) << output;
        end_program(program);
        EXPECT_FALSE(std::filesystem::exists(folder + "/log.txt")) << "the debug log stayed off";
    }
}

// The program's output (its standard output and error together), read as it comes.
struct Output {
    explicit Output(QProcess& p) : program(p) {}
    const std::string& text() {
        got += program.readAll().toStdString();
        return got;
    }
    QProcess& program;
    std::string got;
};

size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The lines of a crash trace, unscrambled (each entry: the prefix, then every byte shifted and
// followed by a filler letter).
std::string trace_text(const std::string& path) {
    std::string out;
    const std::string raw = test::read_file(path);
    for (size_t at = raw.find("~qf~"); at != std::string::npos; at = raw.find("~qf~", at)) {
        at += 4;
        for (; at + 1 < raw.size() && raw[at] != '\x0e'; at += 2) out += static_cast<char>(raw[at] - 11);
        out += '\n';
    }
    return out;
}

std::string spam_message(const std::string& from, const std::string& subject) {
    return "From: " + from + "\r\nTo: alice@home.test\r\nSubject: " + subject +
           "\r\n\r\nBest zqx meds for you.\r\n";
}

// The program's files given second names by the user, as snapshots and backups give them (ln,
// cp -al, a dedupe tool): before a start and again while the program runs. Every start goes on,
// nothing is moved aside, the index keeps what it recorded (a message looked at before is not
// looked at again), new spam is archived and taken off the server, and the other names keep what
// they held: nothing the program writes later reaches them.
TEST(PlantedFiles, FilesWithASecondNameAreUsedAndTheOtherNamesKeepWhatTheyHeld) {
    test::Pop3Peer peer;
    peer.drop_message("alice",
                      "From: Friend <friend@example.test>\r\nTo: alice@home.test\r\nSubject: Lunch\r\n\r\n"
                      "See you at noon.\r\n");
    peer.drop_message("alice", spam_message("first@spam.test", "First offer"));
    test::TempDir home;
    const std::string settings_path = test::make_private_home(home);
    const std::string folder = home.file(".local/share/quillfen");
    std::filesystem::create_directories(folder);
    {
        SettingsStore store(settings_path);
        Secrets secrets(nullptr, [](const std::string&) {});
        ASSERT_EQ(
            test::save_installed_filter(
                store, folder,
                {{"check_frequency", "30"}, {"dial_up", "no"}, {"debug", "yes"}, {"report_time", "6:00 AM"}}),
            "");
        ASSERT_TRUE(store.save_setting("KnownBadPhrases", "0", "zqx meds"));
        ASSERT_TRUE(write_account_profile(store, secrets, 1, test::loopback_account(peer.port())));
    }
    const auto log = [&] { return test::read_file(folder + "/log.txt"); };
    const auto checks_done = [&] { return count_of(log(), "done with profile loop"); };
    const auto archives = [&] {
        size_t n = 0;
        for (const auto& e : std::filesystem::directory_iterator(folder)) n += e.path().extension() == ".eml";
        return n;
    };
    const auto nothing_moved_aside = [&] {
        for (const std::string& where : {folder, home.file(".config/quillfen")}) {
            for (const auto& e : std::filesystem::directory_iterator(where))
                EXPECT_EQ(e.path().filename().string().find(".other-owner"), std::string::npos) << e.path();
        }
    };

    // A first run records the clean message and catches the first spam.
    {
        const auto started = test::start_program(test::offscreen_program_environment(home));
        QProcess& program = *started;
        ASSERT_TRUE(program.waitForStarted(10000));
        ASSERT_TRUE(wait_for(program, [&] { return checks_done() == 1; }))
            << program.readAll().toStdString() << log();
        end_program(program);
        ASSERT_EQ(peer.mailbox("alice").size(), 1u) << "the spam was taken off the server";
    }

    const std::string backup = home.file("backup");
    std::filesystem::create_directories(backup);
    struct Named {
        std::string path;
        std::string copy;  // its second name
        std::string held;  // what it held when the name was given
    };
    const auto give_second_names = [&](int round, const std::vector<std::string>& paths) {
        std::vector<Named> named;
        for (const std::string& path : paths) {
            const std::string copy =
                backup + "/" + std::filesystem::path(path).filename().string() + "." + std::to_string(round);
            EXPECT_EQ(::link(path.c_str(), copy.c_str()), 0) << path;
            named.push_back({path, copy, test::read_file(copy)});
        }
        return named;
    };
    const std::string mark = folder + "/" + std::string(kExaminationMarkFileName);
    const std::vector<std::string> record_files = {folder + "/index2.txt", folder + "/report.txt", mark,
                                                   settings_path};

    // Before the second start (the crash trace went with the first run's orderly end).
    std::vector<Named> before = give_second_names(
        1, {folder + "/log.txt", folder + "/index2.txt", folder + "/report.txt", mark, settings_path});
    peer.drop_message("alice", spam_message("second@spam.test", "Second offer"));
    const auto started = test::start_program(test::offscreen_program_environment(home));
    QProcess& program = *started;
    ASSERT_TRUE(program.waitForStarted(10000));
    Output output(program);
    ASSERT_TRUE(wait_for(program, [&] { return checks_done() == 2; })) << output.text() << log();
    EXPECT_EQ(program.state(), QProcess::Running) << output.text();
    EXPECT_NE(log().find("Already Looked at / Not Filtering: "), std::string::npos) << "the index was read";
    EXPECT_EQ(peer.mailbox("alice").size(), 1u) << "the second spam was taken off the server";
    EXPECT_EQ(archives(), 2u);
    nothing_moved_aside();

    // While it runs, between two checks (the crash trace too, now; the mark, opened once a run, is
    // looked at by name before each examination).
    QThread::msleep(500);
    std::vector<Named> during =
        give_second_names(2, {folder + "/log.txt", folder + "/qf.tmp", folder + "/index2.txt",
                              folder + "/report.txt", mark, settings_path});
    peer.drop_message("alice", spam_message("third@spam.test", "Third offer"));
    ASSERT_TRUE(wait_for(program, [&] { return checks_done() == 3; })) << output.text() << log();
    EXPECT_EQ(peer.mailbox("alice").size(), 1u) << "the third spam was taken off the server";
    EXPECT_EQ(archives(), 3u);
    end_program(program);
    EXPECT_EQ(program.exitCode(), 0) << output.text();
    nothing_moved_aside();

    for (const std::vector<Named>* round : {&before, &during}) {
        for (const Named& n : *round) {
            SCOPED_TRACE(n.copy);
            const bool record =
                std::find(record_files.begin(), record_files.end(), n.path) != record_files.end();
            if (record) {
                EXPECT_EQ(test::read_file(n.copy), n.held) << "the other name keeps what it held";
            }
            // The files the program adds to have names of their own; the settings file, only read
            // (a save replaces it whole), keeps its names until a setting is saved.
            struct stat st {};
            if (n.path != settings_path && ::lstat(n.path.c_str(), &st) == 0) {
                EXPECT_EQ(st.st_nlink, 1u);
                EXPECT_EQ(st.st_mode & 07777, 0600u);
            }
        }
    }
    // The log and the trace: every line of the checks after the names were given went on under
    // the program's names only.
    EXPECT_EQ(count_of(test::read_file(before[0].copy), "done with profile loop"), 1u);
    EXPECT_EQ(count_of(test::read_file(during[0].copy), "done with profile loop"), 2u);
    EXPECT_EQ(count_of(log(), "done with profile loop"), 3u) << "the log keeps its lines";
    EXPECT_EQ(trace_text(during[1].copy).find("third@spam.test"), std::string::npos);
    EXPECT_NE(log().find("third@spam.test"), std::string::npos);
    const std::string index = test::read_file(folder + "/index2.txt");
    EXPECT_EQ(count_of(index, "qfstartmsg"), 3u);
    EXPECT_EQ(count_of(test::read_file(folder + "/report.txt"), "<TR>"), 3u);
    for (const char* name : {"log.txt", "index2.txt", "report.txt", "qf.tmp", "examining.tmp"}) {
        EXPECT_NE(log().find(folder + "/" + name + " had another name besides this one"), std::string::npos)
            << name;
    }
    // The mark given a second name while the program ran: that name still names the message the
    // second check examined last, the program's own the third spam, examined after it.
    const MarkLeft backed_up = read_mark_text(test::read_file(during[4].copy));
    const MarkLeft marked = read_mark_text(test::read_file(mark));
    EXPECT_EQ(backed_up.state, MarkLeft::State::idle);
    EXPECT_EQ(marked.state, MarkLeft::State::idle);
    EXPECT_FALSE(backed_up.message.server_id.empty());
    EXPECT_NE(marked.message, backed_up.message);
}

}  // namespace
}  // namespace qf
