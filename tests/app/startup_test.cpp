#include "app/startup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <tuple>

#include "app/startup_index.h"
#include "archive/recovery.h"
#include "archive/recovery_view.h"
#include "core/account_profile.h"
#include "core/log_writer.h"
#include "core/message_id.h"
#include "core/settings_names.h"
#include "core/spam_list_view.h"
#include "core/user_notices.h"
#include "mailcheck/message_index.h"
#include "mailcheck/progress_view.h"
#include "mailcheck/report_row.h"
#include "platform/durable_file.h"
#include "platform/files.h"
#include "platform/locale_language.h"
#include "platform/secrets.h"
#include "platform/smtp_mailer.h"
#include "platform/utf8.h"
#include "support/answering_recovery_view.h"
#include "support/peers.h"
#include "support/permission_bits.h"
#include "support/sample_mail.h"
#include "support/shell_fakes.h"

namespace qf {
namespace {

using test::ShellRig;

TEST(CommandLineTest, EachTextGoesItsWay) {
    test::TempDir dir;
    test::write_file(dir.file("request.txt"), "Address=friend@example.org\r\n");
    test::write_file(dir.file("empty.txt"), "");
    const auto exists = [](const std::string& p) { return FileExists(p); };
    struct Case {
        std::string text;
        CommandKind kind;
    };
    const Case cases[] = {
        {"", CommandKind::start},
        {"/normal", CommandKind::start},
        {dir.file("request.txt"), CommandKind::sender_request},
        {dir.file("empty.txt"), CommandKind::refused},
        {dir.path(), CommandKind::refused},  // a folder is no request file
        {"quillfen://0000abcdqf_uniq4711", CommandKind::recovery_link},
        {"quillfen://0000abcdqf_uniq4711/", CommandKind::recovery_link},
        {"quillfen://a.b_cqf_uniq0", CommandKind::recovery_link},
        {"quillfen://../../etc/passwdqf_uniq1", CommandKind::refused},
        {"quillfen://a/bqf_uniq1", CommandKind::refused},
        {"quillfen://a\\bqf_uniq1", CommandKind::refused},
        {"quillfen://a..bqf_uniq1", CommandKind::recovery_link},
        {std::string("quillfen://a\0bqf_uniq1", 22), CommandKind::refused},
        {"quillfen://", CommandKind::refused},
        {"quillfen://noqfnumber", CommandKind::refused},
        {"0000abcdqf_uniq4711", CommandKind::refused},
        {"/Normal", CommandKind::refused},
        {"--help", CommandKind::refused},
    };
    for (const Case& c : cases) EXPECT_EQ(classify_command_line(c.text, exists), c.kind) << c.text;
    EXPECT_EQ(join_arguments({"a b", "c"}), "a b c");
    const std::string message = refused_command_line_message(std::string("bad\narg"));
    EXPECT_NE(message.find("bad arg"), std::string::npos);
}

// Every id the spam folder accepts for an archive file (and so lists) has a report link that the
// command line accepts and that names the same id; every other id has none.
TEST(CommandLineTest, ArchiveIdsAndTheirLinksAgree) {
    const auto no_file = [](const std::string&) { return false; };
    const struct {
        std::string id;
        bool archived;
    } cases[] = {
        {complete_message_id(clean_server_id("../../x"), 5), true},  // ".._.._xqf_uniq5"
        {complete_message_id(clean_server_id(".."), 0), true},
        {"a..bqf_uniq1", true},
        {"..qf_uniq1", true},
        {"...qf_uniq100000", true},
        {"0000abcdqf_uniq4711", true},
        {"a.b-c_d~e!#$%&'()+,;=@[]^`{}qf_uniq0", true},
        {"../xqf_uniq1", false},
        {"..\\xqf_uniq1", false},
        {"a bqf_uniq1", false},
        {"a:bqf_uniq1", false},
        {"\xc3\xa9qf_uniq1", false},
        {"abcqf_uniq", false},
        {"abcqf_uniq1234567", false},
        {"abc", false},
        {std::string(95, 'a') + "qf_uniq1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(is_archive_id(c.id), c.archived);
        const std::string link = recovery_link(c.id);
        EXPECT_EQ(classify_command_line(link, no_file),
                  c.archived ? CommandKind::recovery_link : CommandKind::refused);
        EXPECT_EQ(classify_command_line(link + "/", no_file),
                  c.archived ? CommandKind::recovery_link : CommandKind::refused);
        if (c.archived) {
            EXPECT_EQ(message_id_from_recovery_link(link), c.id);
        } else {
            EXPECT_FALSE(message_id_from_recovery_link(link).has_value());
        }
    }
}

// A start-up on the shell rig, with its own settings and spam folder.
struct StartupRig : ShellRig {
    StartupRig() {
        m.settings = SettingsInForce{};  // start-up loads them
        store.save_setting("Global", "spam_bin", dir.path());
        store.save_setting("Global", "debug", "yes");
        store.save_setting("Global", "check_frequency", "60");
        store.save_setting("Global", "dial_up", "no");
        store.save_setting("Global", "installstatus", "installed___");
        store.save_setting("Profile1", "mail_profile", "Home");
        platform.command_line = "/normal";
        platform.program_path = "/opt/quillfen/bin/quillfen";
        platform.file_exists = [](const std::string& p) { return FileExists(p); };
        platform.locale_language_name = [] { return std::string("English"); };
        platform.create_pop3_objects = [this] { calls.push_back("pop3"); };
        platform.create_startup_entry = [this](const std::string& p) { calls.push_back("autostart:" + p); };
        platform.register_link_handler = [this](const std::string& p) { link_handlers.push_back(p); };
        platform.web_address = [](const std::string& path) { return "https://maker.test" + path; };
        platform.open_install_notice = [this](const std::string& url) { calls.push_back("notice:" + url); };
        platform.crash_check = [this](bool first) {
            calls.push_back(std::string("crash:") + (first ? "first" : "later") +
                            (m.schedule.trace_enabled ? " traced" : ""));
        };
        platform.trim_index = [this] { calls.push_back(m.schedule.trace_enabled ? "trim traced" : "trim"); };
        platform.start_failed = [this](const std::string& reason, int status) {
            failures.push_back({reason, status, window.messages.size()});
        };
        // As in the program: the log's file is known once start-up has found the spam folder.
        m.info.debug_log_path.clear();
        store.set_problem_sink([this](const std::string& line) { write_log(m, line); });
        store.set_notice_sink([this](const std::string& line) { tell_user(m, line); });
    }
    StartupOutcome start() {
        m.notices.to_stderr = [this](const std::string& text) { stderr_lines.push_back(text); };
        Startup s(m, window, *frame, instance, store, archive, setup, platform);
        const StartupOutcome outcome = s.run();
        first_run = s.first_run();
        return outcome;
    }
    void add_spam(const std::string& id, const std::string& from, bool with_archive = true) {
        index += "qfstartmsg\r\n" + id + "\r\nHome\r\n" + from + "\r\nSubject of " + id + "\r\nMon 6/1 3:05 PM \r\n";
        if (with_archive) test::write_file(dir.file(id + ".eml"), "Subject: x\r\n\r\nbody\r\n");
    }
    void add_clean(const std::string& id) { index += id + "\r\n!not spam\r\n\r\n\r\n\r\n"; }

    test::FakeInstance instance;
    StartupPlatform platform;
    std::vector<std::string> calls;
    std::vector<std::string> link_handlers;  // registrations of the program as the links' opener
    std::string index;
    bool first_run = false;
    std::vector<std::string> stderr_lines;  // what the user was told on standard error
    // Whether the user was told `text` (a part of a notice) without the log: in a notice and on
    // standard error.
    bool told(const std::string& text) const {
        const auto holds = [&text](const std::vector<std::string>& texts) {
            return std::any_of(texts.begin(), texts.end(),
                               [&text](const std::string& t) { return t.find(text) != std::string::npos; });
        };
        return holds(window.notices) && holds(stderr_lines);
    }
    bool logged_part(const std::string& text) const {
        const auto lines = log_lines();
        return std::any_of(lines.begin(), lines.end(),
                           [&text](const std::string& line) { return line.find(text) != std::string::npos; });
    }
    // What a failed start told before its box: the reason, the exit status and how many boxes had
    // been shown by then.
    struct Failure {
        std::string reason;
        int status;
        size_t boxes_before;
    };
    std::vector<Failure> failures;
};

TEST(StartupTest, ANormalStartLoadsTheSpamListAndArmsTheFirstCheck) {
    StartupRig r;
    r.add_spam("aaaqf_uniq1", "one@example.org");
    r.add_clean("cleanqf_uniq2");
    r.add_spam("bbbqf_uniq3", "two@example.org", false);  // its archive file is gone
    r.add_clean("clean2qf_uniq4");
    r.add_spam("cccqf_uniq5", "three@example.org");
    r.index += "qfstartmsg\r\nddd/../xqf_uniq6\r\nHome\r\nf\r\ns\r\nr\r\n";  // never looked up
    r.add_clean("tailqf_uniq7");
    test::write_file(r.dir.file("index2.txt"), r.index);

    EXPECT_EQ(r.start(), StartupOutcome::started);
    EXPECT_TRUE(r.m.schedule.started_normal);
    EXPECT_EQ(r.m.us_or_aus, 1);
    EXPECT_EQ(r.window.caption, "Quillfen 2.1o");
    EXPECT_EQ(r.instance.listening, "Quillfen 2.1o");
    EXPECT_TRUE(r.tray.shown);
    EXPECT_EQ(r.tray.tip, "Quillfen");
    EXPECT_EQ(r.m.schedule.account_count, 1);
    EXPECT_TRUE(r.m.schedule.profiles_exist);
    EXPECT_EQ(r.m.settings.check_interval, 60);
    EXPECT_EQ(r.calls, (std::vector<std::string>{"pop3", "crash:later", "trim traced"}));
    EXPECT_TRUE(r.m.schedule.trace_enabled);
    EXPECT_EQ(r.m.schedule.check_countdown, 1200);
    EXPECT_TRUE(r.m.schedule.startup_done);
    EXPECT_EQ(r.m.window_size_table.records.size(), 1u);
    EXPECT_EQ(r.link_handlers, std::vector<std::string>{"/opt/quillfen/bin/quillfen"})
        << "every start of the filter makes the program at its path the opener of recovery links";

    // Newest on top; the hidden Index column counts every turn, so it has gaps.
    const auto& rows = r.window.list.rows;
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].text, "cccqf_uniq5");
    EXPECT_EQ(rows[0].sub, (std::vector<std::string>{"three@example.org", "Subject of cccqf_uniq5",
                                                     "Mon 6/1 3:05 PM ", "Home", "0000000003"}));
    EXPECT_EQ(rows[1].text, "aaaqf_uniq1");
    EXPECT_EQ(rows[1].sub[4], "0000000001");
    EXPECT_EQ(r.m.components.spam_list_serial, 5);
    EXPECT_EQ(r.window.list.selected, 0);
    EXPECT_TRUE(r.window.list.multi_select);
    EXPECT_TRUE(r.window.list.visible);
    EXPECT_EQ(r.archive.panes, 1);
    EXPECT_EQ(r.window.frame1_history,
              (std::vector<std::string>{"Loading.", "Loading..", "Loading...", "Intercepted Spam"}));
    EXPECT_EQ(test::read_file(r.dir.file("index2.txt")), r.index) << "loading never changes the index";
}

TEST(StartupTest, LoadingCaptionsFollowTheRunningSerial) {
    StartupRig r;
    for (int i = 0; i < 901; ++i) r.add_spam("m" + std::to_string(i) + "qf_uniq1", "x", false);
    test::write_file(r.dir.file("index2.txt"), r.index);
    ASSERT_EQ(r.start(), StartupOutcome::started);
    EXPECT_EQ(r.m.components.spam_list_serial, 901);
    EXPECT_EQ(r.window.frame1_history,
              (std::vector<std::string>{"Loading.", "Loading..", "Loading...", "Loading.", "Loading.", "Loading..",
                                        "Loading.", "Loading...", "Intercepted Spam"}));
    EXPECT_TRUE(r.window.list.rows.empty());
    EXPECT_EQ(r.archive.panes, 0);
}

TEST(StartupTest, ADamagedIndexLoadsWhatItCanAndStaysAsItWas) {
    StartupRig r;
    r.add_spam("goodqf_uniq1", "ok@example.org");
    r.index += std::string("\x00\xff\x1a binary\r", 11) + "\r\n";
    r.add_spam("lateqf_uniq2", "late@example.org");
    r.index += "qfstartmsg\r\nlateqf_uniq2\r\nHo";  // a record cut short
    test::write_file(r.dir.file("index2.txt"), r.index);
    ASSERT_EQ(r.start(), StartupOutcome::started);
    ASSERT_EQ(r.window.list.rows.size(), 3u);
    EXPECT_EQ(r.window.list.rows[0].text, "lateqf_uniq2");
    EXPECT_EQ(r.window.list.rows[0].sub[3], "Ho");
    EXPECT_EQ(r.window.list.rows[0].sub[0], "");
    EXPECT_EQ(r.window.list.rows[2].text, "goodqf_uniq1");
    EXPECT_EQ(test::read_file(r.dir.file("index2.txt")), r.index);
}

TEST(StartupTest, OlderIndexIsPutInFrontOfTheCurrentOneAndThenDeleted) {
    StartupRig r;
    test::write_file(r.dir.file("index.txt"), "oldqf_uniq1\r\nHome\r\nold@example.org\r\nOld\r\nSun 5/3 1:00 AM \r\n");
    test::write_file(r.dir.file("oldqf_uniq1.eml"), "x");
    r.add_spam("newqf_uniq2", "new@example.org");
    test::write_file(r.dir.file("index2.txt"), r.index);
    ASSERT_EQ(r.start(), StartupOutcome::started);
    EXPECT_FALSE(std::filesystem::exists(r.dir.file("index.txt")));
    EXPECT_EQ(test::read_file(r.dir.file("index2.txt")),
              "qfstartmsg\r\noldqf_uniq1\r\nHome\r\nold@example.org\r\nOld\r\nSun 5/3 1:00 AM \r\n" + r.index);
    ASSERT_EQ(r.window.list.rows.size(), 2u);
    EXPECT_EQ(r.window.list.rows[0].text, "newqf_uniq2");
    EXPECT_EQ(r.window.list.rows[1].text, "oldqf_uniq1");
}

// An index2.txt over the total cap (a hole here, so the test costs no disk) is damage: the spam
// list is filled from its newest records, the older index is not put in front of it (the part not
// read would be lost) and both files stay as they were.
TEST(StartupTest, AnIndexOverItsCapIsKeptAndTheOlderIndexWithIt) {
    StartupRig r;
    const std::string old_index = "oldqf_uniq1\r\nHome\r\nold@example.org\r\nOld\r\nSun 5/3 1:00 AM \r\n";
    test::write_file(r.dir.file("index.txt"), old_index);
    test::write_file(r.dir.file("oldqf_uniq1.eml"), "x");
    r.add_spam("firstqf_uniq2", "first@example.org");
    const std::string head = r.index;
    r.index = "\r\n";
    r.add_spam("newqf_uniq3", "new@example.org");
    const std::string path = r.dir.file("index2.txt");
    const uint64_t size = kIndexFileCap + (4u << 20);
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
        ASSERT_EQ(::pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
        ASSERT_EQ(::pwrite(fd, r.index.data(), r.index.size(), static_cast<off_t>(size - r.index.size())),
                  static_cast<ssize_t>(r.index.size()));
        ::close(fd);
    }
    ASSERT_EQ(r.start(), StartupOutcome::started);
    ASSERT_EQ(r.window.list.rows.size(), 1u);
    EXPECT_EQ(r.window.list.rows[0].text, "newqf_uniq3");
    EXPECT_EQ(test::read_file(r.dir.file("index.txt")), old_index);
    EXPECT_EQ(std::filesystem::file_size(path), size);
    std::string start(head.size(), '\0');
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_EQ(::pread(fd, start.data(), start.size(), 0), static_cast<ssize_t>(start.size()));
    ::close(fd);
    EXPECT_EQ(start, head);
    EXPECT_TRUE(r.told(r.dir.file("index.txt") + " (the older message index) was not converted"));
}

// An older index too large to be read whole (a hole here, so the test costs no disk) is not
// converted: it stays as it is, and the user is told that the spam list starts without its rows.
TEST(StartupTest, AnOlderIndexTooLargeToReadWholeIsKeptAndTold) {
    StartupRig r;
    const std::string record = "oldqf_uniq1\r\nHome\r\nold@example.org\r\nOld\r\nSun 5/3 1:00 AM \r\n";
    const std::string old_path = r.dir.file("index.txt");
    const uint64_t size = kIndexRewriteCap + 1;
    {
        const int fd = ::open(old_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
        ASSERT_EQ(::pwrite(fd, record.data(), record.size(), 0), static_cast<ssize_t>(record.size()));
        ::close(fd);
    }
    r.add_spam("newqf_uniq2", "new@example.org");
    test::write_file(r.dir.file("index2.txt"), r.index);
    ASSERT_EQ(r.start(), StartupOutcome::started);
    EXPECT_EQ(std::filesystem::file_size(old_path), size);
    EXPECT_EQ(test::read_file(r.dir.file("index2.txt")), r.index);
    ASSERT_EQ(r.window.list.rows.size(), 1u);
    EXPECT_TRUE(r.told(old_path + " (the older message index) was not converted, as it is larger"));
}

TEST(StartupTest, ShortLivedProcessesHandleTheirTextAndStartNothing) {
    {
        StartupRig r;
        r.platform.command_line = "quillfen://abcqf_uniq12/";
        EXPECT_EQ(r.start(), StartupOutcome::short_lived);
        EXPECT_EQ(r.archive.restored, (std::vector<std::string>{"quillfen://abcqf_uniq12/"}));
        EXPECT_EQ(r.m.settings.spam_bin, r.dir.path()) << "the settings are loaded for the recovery";
        EXPECT_FALSE(r.tray.shown);
        EXPECT_TRUE(r.instance.listening.empty());
        EXPECT_TRUE(r.m.window_size_table.records.empty());
        EXPECT_TRUE(r.calls.empty());
        EXPECT_TRUE(r.link_handlers.empty());
    }
    {
        StartupRig r;
        test::write_file(r.dir.file("sender.txt"), "Address=a@b.c\r\n");
        r.platform.command_line = r.dir.file("sender.txt");
        EXPECT_EQ(r.start(), StartupOutcome::short_lived);
        EXPECT_EQ(r.setup.calls, (std::vector<std::string>{"sender:" + r.dir.file("sender.txt")}));
        EXPECT_TRUE(r.archive.restored.empty());
        EXPECT_FALSE(r.tray.shown);
    }
    for (const std::string bad : {"quillfen://../../.ssh/id_rsaqf_uniq1", "nonsense", "/normal extra"}) {
        StartupRig r;
        r.platform.command_line = bad;
        EXPECT_EQ(r.start(), StartupOutcome::refused);
        ASSERT_EQ(r.window.messages.size(), 1u);
        EXPECT_NE(r.window.messages[0].find("Quillfen cannot use what it was started with"), std::string::npos);
        EXPECT_TRUE(r.archive.restored.empty());
        EXPECT_TRUE(r.setup.calls.empty());
        EXPECT_FALSE(r.tray.shown);
        EXPECT_TRUE(r.m.window_size_table.records.empty());
    }
}

TEST(StartupTest, ASecondStartBringsTheRunningOneUpAndEnds) {
    StartupRig r;
    r.instance.other_running = true;
    r.platform.command_line = "";
    EXPECT_EQ(r.start(), StartupOutcome::second_instance);
    EXPECT_EQ(r.instance.raised, (std::vector<std::string>{"Quillfen 2.1o"}));
    EXPECT_FALSE(r.tray.shown);
    EXPECT_TRUE(r.calls.empty());
    EXPECT_TRUE(r.link_handlers.empty());
    EXPECT_TRUE(r.m.window_size_table.records.empty());
    EXPECT_FALSE(r.m.schedule.started_normal);
}

TEST(StartupTest, ALockThatCannotBeTakenIsToldAndLoggedAndStartsNothing) {
    StartupRig r;
    r.platform.command_line = "";
    r.instance.claim = {InstanceClaim::Outcome::failed, "/run/user/1000/quillfen is not a folder"};
    EXPECT_EQ(r.start(), StartupOutcome::failed);
    ASSERT_EQ(r.window.messages.size(), 1u);
    EXPECT_EQ(r.window.messages[0], instance_lock_failed_message("/run/user/1000/quillfen is not a folder"));
    EXPECT_NE(r.window.messages[0].find("Quillfen could not start"), std::string::npos);
    EXPECT_TRUE(r.logged("Start-up ended: /run/user/1000/quillfen is not a folder"));
    EXPECT_TRUE(r.instance.raised.empty()) << "no other instance is known of";
    EXPECT_TRUE(r.instance.listening.empty());
    EXPECT_FALSE(r.tray.shown);
    EXPECT_TRUE(r.calls.empty());
    EXPECT_TRUE(r.setup.calls.empty());
    EXPECT_TRUE(r.m.window_size_table.records.empty());
    EXPECT_FALSE(r.m.schedule.startup_done);
}

// Whatever ends a failed start while its box is open, its reason is out and its status fixed
// before the box shows; a start that did what it was for tells nothing of the kind.
TEST(StartupTest, EveryFailedStartToldItsReasonAndStatusBeforeItsBox) {
    // Made another user's where the test may give folders away; else the root folder stands in.
    const auto foreign_spam_folder = [](StartupRig& r) {
        std::string spam = "/";
        if (::geteuid() == 0) {
            spam = r.dir.file("theirs");
            std::filesystem::create_directory(spam);
            ASSERT_EQ(::chown(spam.c_str(), 54321, 54321), 0);
        }
        r.store.save_setting("Global", "spam_bin", spam);
    };
    const struct {
        const char* name;
        std::function<void(StartupRig&)> prepare;
        StartupOutcome outcome;
        int status;
    } cases[] = {
        {"refused command line", [](StartupRig& r) { r.platform.command_line = "--bogus"; }, StartupOutcome::refused,
         2},
        {"lock", [](StartupRig& r) { r.instance.claim = {InstanceClaim::Outcome::failed, "no lock"}; },
         StartupOutcome::failed, 1},
        {"settings folder", [](StartupRig& r) { r.platform.user_id = ::geteuid() + 1; }, StartupOutcome::refused, 2},
        {"settings unreadable",
         [](StartupRig& r) {
             // Written again, so that the store reads it anew, then made unreadable.
             test::write_file(r.store.path(), test::read_file(r.store.path()));
             ASSERT_EQ(::chmod(r.store.path().c_str(), 0), 0);
         },
         StartupOutcome::failed, 1},
        {"spam folder", foreign_spam_folder, StartupOutcome::refused, 2},
        {"recovery link, spam folder",
         [&foreign_spam_folder](StartupRig& r) {
             foreign_spam_folder(r);
             r.platform.command_line = "quillfen://abcqf_uniq12/";
         },
         StartupOutcome::refused, 2},
        {"started", [](StartupRig&) {}, StartupOutcome::started, 0},
        {"second start", [](StartupRig& r) { r.instance.other_running = true; }, StartupOutcome::second_instance, 0},
        {"recovery link", [](StartupRig& r) { r.platform.command_line = "quillfen://abcqf_uniq12/"; },
         StartupOutcome::short_lived, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartupRig r;
        c.prepare(r);
        const test::ObeyPermissionBits bits;  // an unreadable file is one for root too
        ASSERT_EQ(r.start(), c.outcome);
        EXPECT_EQ(start_exit_status(c.outcome), c.status);
        if (c.status == 0) {
            EXPECT_TRUE(r.failures.empty());
            continue;
        }
        ASSERT_EQ(r.failures.size(), 1u);
        ASSERT_EQ(r.window.messages.size(), 1u);
        EXPECT_EQ(r.failures[0].reason, r.window.messages[0]);
        EXPECT_EQ(r.failures[0].status, c.status);
        EXPECT_EQ(r.failures[0].boxes_before, 0u);
        EXPECT_TRUE(r.m.window_size_table.records.empty()) << "the window's limits went";
    }
}

TEST(StartupTest, FirstRunOfANewInstallation) {
    struct Case {
        std::string install_status;
        double random;
        bool autostart;
        bool notice;
    };
    for (const Case& c : {Case{"", 0.5, true, true}, Case{"first___run", 0.5, false, true}, Case{"", 0.2, true, false}}) {
        StartupRig r;
        r.store.delete_setting("Global", "installstatus");
        if (!c.install_status.empty()) r.store.save_setting("Global", "installstatus", c.install_status);
        r.t.random = test::ScriptedRandom({c.random});
        bool setting_up_in_wizard = false;
        r.setup.on_setup = [&] { setting_up_in_wizard = r.m.schedule.setting_up; };
        ASSERT_EQ(r.start(), StartupOutcome::started);
        EXPECT_TRUE(r.first_run);
        EXPECT_TRUE(setting_up_in_wizard);
        EXPECT_FALSE(r.m.schedule.setting_up);
        EXPECT_TRUE(r.m.info.new_install);
        EXPECT_EQ(r.m.info.send_install_stats, !c.notice);
        const std::string session = r.store.get_setting("Global", "session", "0");
        EXPECT_GT(session.size(), 10u);
        EXPECT_EQ(r.m.info.stats_url, "https://maker.test/newinst.php?id=" + session + "&ver=120208");
        std::vector<std::string> expected{"pop3"};
        if (c.autostart) expected.push_back("autostart:/opt/quillfen/bin/quillfen");
        if (c.notice) expected.push_back("notice:" + r.m.info.stats_url);
        expected.push_back("trim traced");  // no crash check on a first run
        EXPECT_EQ(r.calls, expected) << c.install_status << " " << c.random;
        EXPECT_EQ(r.setup.calls, (std::vector<std::string>{"setup"}));
    }
}

TEST(StartupTest, AReinstallationOpensTheReinstallPageAndKeepsItsSession) {
    StartupRig r;
    r.store.delete_setting("Global", "installstatus");
    r.store.save_setting("Global", "session", "123");
    r.t.random = test::ScriptedRandom({0.0});
    ASSERT_EQ(r.start(), StartupOutcome::started);
    EXPECT_FALSE(r.m.info.new_install);
    EXPECT_FALSE(r.m.info.send_install_stats);
    EXPECT_EQ(r.m.info.stats_url, "https://maker.test/reinstalled.php?ver=120208");
    EXPECT_EQ(r.store.get_setting("Global", "session", "0"), "123");
    EXPECT_NE(std::find(r.calls.begin(), r.calls.end(), "notice:https://maker.test/reinstalled.php?ver=120208"),
              r.calls.end());
}

TEST(StartupTest, WithoutAnAccountTheUserIsAskedToAddOneBeforeTheSettingsLoad) {
    StartupRig r;
    r.store.delete_setting("Profile1");
    std::string spam_bin_at_message = "unset";
    r.window.on_message = [&] { spam_bin_at_message = r.m.settings.spam_bin; };
    ASSERT_EQ(r.start(), StartupOutcome::started);
    EXPECT_EQ(r.window.messages,
              (std::vector<std::string>{"Quillfen is currently not setup to monitor any of your e-mail accounts.\r\r"
                                        "The account configuration dialog will now be displayed so you may add one."}));
    EXPECT_EQ(spam_bin_at_message, "");
    EXPECT_EQ(r.setup.calls, (std::vector<std::string>{"add"}));
    EXPECT_TRUE(r.window.visible);
}

TEST(StartupTest, WithoutATrayTheWindowIsShownAndOnlyTheLogOnStartKeepsItMinimised) {
    for (const char* command_line : {"", "/normal"}) {
        SCOPED_TRACE(command_line);
        StartupRig r;
        r.tray.has_tray = false;
        r.platform.command_line = command_line;
        EXPECT_EQ(r.start(), StartupOutcome::started);
        EXPECT_FALSE(r.tray.shown);
        EXPECT_TRUE(r.window.visible) << "nothing else would lead to the program";
        EXPECT_EQ(r.window.is_minimized(), std::string(command_line) == "/normal");
    }
    StartupRig with_tray;
    with_tray.platform.command_line = "";
    EXPECT_EQ(with_tray.start(), StartupOutcome::started);
    EXPECT_TRUE(with_tray.tray.shown);
    EXPECT_FALSE(with_tray.window.visible) << "the program starts in the tray";
}

TEST(StartupTest, TheCLocaleCountsAsEnglish) {
    // Under LANG=C the program's language source answers as for an English locale.
    StartupRig c_locale;
    c_locale.platform.locale_language_name = [] { return locale_language_name(QLocale::c()); };
    EXPECT_EQ(c_locale.start(), StartupOutcome::started);
    EXPECT_EQ(c_locale.m.us_or_aus, 1);
}

TEST(StartupTest, StoredWindowSizeIsUsedAndNothingIsStoredBeforeTheCountdown) {
    StartupRig r;
    r.store.save_setting("Global", "width", "9990");
    r.store.save_setting("Global", "height", "abc");
    r.store.save_setting("Global", "maxed", "true");
    r.window.on_message = [] {};
    ASSERT_EQ(r.start(), StartupOutcome::started);
    EXPECT_EQ(r.window.width, 9990);
    EXPECT_EQ(r.window.height, 6630);
    EXPECT_TRUE(r.m.schedule.was_maximized);
    EXPECT_FALSE(r.window.is_maximized()) << "maximised only when restored from the tray";
    EXPECT_EQ(r.store.get_setting("Global", "maxed", "0"), "true");
}

TEST(StartupTest, TheFilterRemovesStaleStagedArchivesAndOtherStartsLeaveThemAlone) {
    // A kill between staging an archive file and renaming it leaves its temporary copy behind.
    const auto prepare = [](StartupRig& r) {
        test::write_file(r.dir.file(".qf-a1B2c3.tmp"), "Subject: staged\r\n\r\nbody\r\n");
        test::write_file(r.dir.file("elsewhere.txt"), "not ours");
        std::filesystem::create_symlink(r.dir.file("elsewhere.txt"), r.dir.file(".qf-Link00.tmp"));
    };
    {
        StartupRig r;
        prepare(r);
        ASSERT_EQ(r.start(), StartupOutcome::started);
        EXPECT_FALSE(std::filesystem::exists(r.dir.file(".qf-a1B2c3.tmp")));
        EXPECT_TRUE(r.logged("Removed a temporary file left by an interrupted write: .qf-a1B2c3.tmp"));
        EXPECT_TRUE(std::filesystem::is_symlink(r.dir.file(".qf-Link00.tmp"))) << "a link is never removed";
        EXPECT_EQ(test::read_file(r.dir.file("elsewhere.txt")), "not ours");
    }
    // A second start or a short-lived process may run beside a filter that is writing one now.
    for (const std::string command_line : {"", "quillfen://abcqf_uniq12"}) {
        StartupRig r;
        prepare(r);
        r.instance.other_running = true;
        r.platform.command_line = command_line;
        EXPECT_NE(r.start(), StartupOutcome::started);
        EXPECT_TRUE(std::filesystem::exists(r.dir.file(".qf-a1B2c3.tmp"))) << command_line;
    }
}

// Folders others may write in are made owner-only at start, and a settings file others may read
// (it may hold passwords) becomes 0600; each change is logged.
TEST(StartupTest, FoldersAndTheSettingsFileBecomeOwnerOnlyAndTheLogSaysSo) {
    StartupRig r;
    const std::string spam = r.dir.file("spam");
    std::filesystem::create_directory(spam);
    r.store.save_setting("Global", "spam_bin", spam);
    r.store.save_setting("Profile1", "pop_password", "shifted-secret");
    ASSERT_EQ(::chmod(spam.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(r.dir.path().c_str(), 0777), 0);
    ASSERT_EQ(::chmod(r.store.path().c_str(), 0644), 0);

    ASSERT_EQ(r.start(), StartupOutcome::started);
    const auto mode = [](const std::string& path) {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0);
        return st.st_mode & 07777;
    };
    EXPECT_EQ(mode(spam), 0700u);
    EXPECT_EQ(mode(r.dir.path()), 0700u);
    EXPECT_EQ(mode(r.store.path()), 0600u);
    const std::string log = test::read_file(spam + "/log.txt");
    EXPECT_NE(log.find("The spam folder " + spam +
                       " could be written by other users (mode 0777); it was made "
                       "owner-only (0700)"),
              std::string::npos)
        << log;
    EXPECT_NE(
        log.find("The settings folder " + r.dir.path() + " could be written by other users (mode 0777)"),
        std::string::npos)
        << log;
    EXPECT_NE(
        log.find(r.store.path() + " could be read by other users (mode 0644); it was made owner-only (0600)"),
        std::string::npos)
        << log;

    // A second start finds nothing to change and says nothing about it.
    StartupRig again;
    again.store.save_setting("Global", "spam_bin", spam);
    std::filesystem::remove(spam + "/log.txt");
    ASSERT_EQ(again.start(), StartupOutcome::started);
    EXPECT_EQ(test::read_file(spam + "/log.txt").find("owner-only"), std::string::npos);
}

// A folder that belongs to another user is not used: the user is told in words and the program
// ends before it writes anything there.
TEST(StartupTest, AFolderOfAnotherUserIsNotUsed) {
    {
        StartupRig r;
        r.platform.user_id = ::geteuid() + 1;  // the settings folder is then someone else's
        const auto before = std::filesystem::last_write_time(r.store.path());
        EXPECT_EQ(r.start(), StartupOutcome::refused);
        ASSERT_EQ(r.window.messages.size(), 1u);
        EXPECT_EQ(r.window.messages[0], foreign_folder_message("settings folder", r.dir.path()));
        EXPECT_NE(r.window.messages[0].find("belongs to another user"), std::string::npos);
        EXPECT_FALSE(r.tray.shown);
        EXPECT_EQ(std::filesystem::last_write_time(r.store.path()), before);
        EXPECT_FALSE(std::filesystem::exists(r.dir.file("log.txt")));
    }
    {
        // A spam folder of another owner: made so where the test may give files away, else the
        // root folder stands in for it.
        StartupRig r;
        std::string spam = "/";
        if (::geteuid() == 0) {
            spam = r.dir.file("theirs");
            std::filesystem::create_directory(spam);
            ASSERT_EQ(::chown(spam.c_str(), 54321, 54321), 0);
            ASSERT_EQ(::chmod(spam.c_str(), 0777), 0);
        }
        r.store.save_setting("Global", "spam_bin", spam);
        EXPECT_EQ(r.start(), StartupOutcome::refused);
        ASSERT_EQ(r.window.messages.size(), 1u);
        EXPECT_EQ(r.window.messages[0], foreign_folder_message("spam folder", spam));
        EXPECT_TRUE(r.calls.empty() || r.calls == std::vector<std::string>{"pop3"});
        EXPECT_NE(r.m.info.debug_log_path, spam + "/log.txt");
        if (spam != "/") {
            EXPECT_TRUE(std::filesystem::is_empty(spam));
            struct stat st {};
            ASSERT_EQ(::stat(spam.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0777u) << "another user's folder is never changed";
        }
    }
}

// Links planted where the program writes in its folders are found at start, logged and told;
// none is written through.
TEST(StartupTest, LinksWhereTheProgramWritesAreToldAndNotWrittenThrough) {
    StartupRig r;
    const std::string outside = r.dir.file("outside/keep.txt");
    std::filesystem::create_directory(r.dir.file("outside"));
    const std::string original(1 << 20, 'k');
    test::write_file(outside, original);
    for (const char* name : {"qf.tmp", "index2.txt", "report.txt", "settings.ini.lock"}) {
        std::filesystem::remove(r.dir.file(name));
        std::filesystem::create_symlink(outside, r.dir.file(name));
    }
    ASSERT_EQ(r.start(), StartupOutcome::started);
    for (const char* name : {"qf.tmp", "index2.txt", "report.txt", "settings.ini.lock"}) {
        const std::string told = r.dir.file(name) +
                                 " is a symbolic link, which Quillfen leaves as it is and neither reads nor "
                                 "writes through: it counts as missing, so Quillfen does not keep ";
        EXPECT_TRUE(r.logged_part(told)) << name;
        EXPECT_TRUE(r.told(told)) << name;
    }
    ASSERT_EQ(r.window.notices.size(), 1u) << "what the start found is told in one notice";
    EXPECT_TRUE(r.window.messages.empty()) << "no box holds the start up";
    r.m.message.message_id = "spamqf_uniq1";
    for (int i = 0; i < 30; ++i) write_log(r.m, "a traced line");
    r.store.save_setting("Global", "whois", "yes");
    EXPECT_EQ(test::read_file(outside), original);
}

// A damaged settings file is found when the settings are first read, before the log's file is
// known; what is said about it reaches the log all the same, once.
TEST(StartupTest, TheDamagedSettingsLineReachesTheLog) {
    StartupRig r;
    std::string text = test::read_file(r.store.path());
    text.insert(text.find("[Profile1]"), "this line is no setting\n");
    test::write_file(r.store.path(), text);
    ASSERT_EQ(r.start(), StartupOutcome::started);
    const auto lines = r.log_lines();
    const auto damaged = std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.starts_with("The settings file " + r.store.path() + " is damaged (1 unreadable line(s))");
    });
    EXPECT_EQ(damaged, 1) << test::read_file(r.dir.file("log.txt"));
}

// Settings behind more names than the file's cap, none of which the program reads: the start
// finds them all the same (it is no first run, the account is there), says the file is damaged
// and keeps it whole in the copy; the next save leaves the live file with the settings alone.
TEST(StartupTest, SettingsBehindNamesTheProgramDoesNotReadAreRead) {
    StartupRig r;
    keep_read_settings_after_cut(r.store);
    std::string junk = "[Junk]\n";
    for (int i = 0; i < 300000; ++i) junk += "k" + std::to_string(i) + "=v\n";
    std::string text = test::read_file(r.store.path());
    text.insert(text.find("[Global]"), junk);
    test::write_file(r.store.path(), text);

    ASSERT_EQ(r.start(), StartupOutcome::started);
    EXPECT_FALSE(r.first_run);
    EXPECT_EQ(r.m.schedule.account_count, 1);
    EXPECT_EQ(r.m.settings.spam_bin, r.dir.path());
    const std::string damaged = r.store.path() + ".damaged";
    EXPECT_TRUE(test::read_file(damaged) == text);
    const auto lines = r.log_lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.starts_with("The settings file " + r.store.path() + " is damaged (more than " +
                                std::to_string(kSettingsNameCap) + " sections and keys");
    })) << test::read_file(r.dir.file("log.txt"));

    ASSERT_TRUE(r.store.save_setting("Global", "whois", "no")) << r.store.last_error();
    SettingsStore again(r.store.path());
    EXPECT_EQ(again.read_problem(), "");
    EXPECT_EQ(again.get_setting("Profile1", "mail_profile"), "Home");
    EXPECT_EQ(again.get_setting("Global", "installstatus"), "installed___");
    EXPECT_FALSE(again.view().has_section("Junk"));
}

// The program's files given a second name by the user (a cp -al snapshot, an ln backup, a dedupe
// tool), before a start and again while the program runs: the start uses them as they are (nothing
// moved aside, nothing told, the list keeps its rows), and what the program adds afterwards goes
// on under its own names while the other names keep what they held.
TEST(StartupTest, FilesOfTheUsersWithASecondNameAreUsedAsTheyAre) {
    struct File {
        const char* name;
        std::function<void(StartupRig&, int round)> add;  // adds to the file as the program does
        std::string added;                                // what the file then holds that it did not
    };
    const File files[] = {
        {"log.txt",
         [](StartupRig& r, int round) { write_log(r.m, "line of round " + std::to_string(round)); },
         "line of round "},
        {"qf.tmp",
         [](StartupRig& r, int round) { write_log(r.m, "traced in round " + std::to_string(round)); },
         std::string(kScramblePrefix)},
        {"index2.txt",
         [](StartupRig& r, int round) {
             r.m.message.message_id = "cleanqf_uniq" + std::to_string(10 + round);
             EXPECT_TRUE(append_clean_record(r.m));
         },
         "cleanqf_uniq1"},
        {"report.txt",
         [](StartupRig& r, int round) {
             EXPECT_TRUE(append_report_row(r.m, "a@b.test", "newqf_uniq" + std::to_string(round), "s", "Mon",
                                           "Home"));
         },
         "newqf_uniq"},
        {"settings.ini",
         [](StartupRig& r, int round) {
             EXPECT_TRUE(r.store.save_setting("Global", "round", std::to_string(round)))
                 << r.store.last_error();
         },
         "round="},
    };
    StartupRig r;
    r.add_spam("aaaqf_uniq1", "one@example.org");
    test::write_file(r.dir.file("index2.txt"), r.index);
    test::write_file(r.dir.file("report.txt"),
                     report_row("one@example.org", "aaaqf_uniq1", "s", "Mon", "Home") + "\r\n");
    test::write_file(r.dir.file("log.txt"), "a line of the run before\r\n");
    test::write_file(r.dir.file("qf.tmp"), "an entry of the run before\x0e\r\n");
    r.m.log.debug_log_file.set_check_interval({});
    r.m.log.trace_file.set_check_interval({});
    r.platform.trim_index = [&r] { trim_message_index(r.m); };
    std::filesystem::create_directory(r.dir.file("backup"));

    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round == 1 ? "second names given before the start" : "second names given while it runs");
        std::map<std::string, std::string> held;
        for (const File& f : files) {
            const std::string backup =
                r.dir.file("backup/" + std::string(f.name) + "." + std::to_string(round));
            ASSERT_EQ(::link(r.dir.file(f.name).c_str(), backup.c_str()), 0) << f.name;
            held[f.name] = test::read_file(backup);
        }
        if (round == 1) {
            ASSERT_EQ(r.start(), StartupOutcome::started);
            ASSERT_EQ(r.window.list.rows.size(), 1u) << "the list keeps its rows";
            EXPECT_EQ(r.window.list.rows[0].text, "aaaqf_uniq1");
            EXPECT_TRUE(r.window.notices.empty()) << r.window.notices.front();
            EXPECT_TRUE(r.window.messages.empty()) << r.window.messages.front();
        }
        for (const File& f : files) {
            SCOPED_TRACE(f.name);
            f.add(r, round);
            const std::string backup =
                r.dir.file("backup/" + std::string(f.name) + "." + std::to_string(round));
            const std::string now = test::read_file(r.dir.file(f.name));
            EXPECT_EQ(test::read_file(backup), held[f.name]) << "the other name keeps what it held";
            EXPECT_NE(now.find(f.added), std::string::npos);
            if (std::string(f.name) != "settings.ini") {
                EXPECT_TRUE(now.starts_with(held[f.name].substr(0, held[f.name].find('\0'))))
                    << "nothing is lost";
            }
            struct stat st {};
            ASSERT_EQ(::lstat(r.dir.file(f.name).c_str(), &st), 0);
            EXPECT_EQ(st.st_nlink, 1u);
            EXPECT_EQ(st.st_mode & 07777, 0600u);
        }
        for (const auto& entry : std::filesystem::directory_iterator(r.dir.path())) {
            const std::string name = entry.path().filename().string();
            EXPECT_FALSE(name.ends_with(".other-owner")) << name;
            EXPECT_FALSE(is_staged_file_name(name)) << name;
        }
    }
    for (const char* name : {"log.txt", "qf.tmp", "index2.txt", "report.txt"})
        EXPECT_TRUE(r.logged_part(r.dir.file(name) + " had another name besides this one")) << name;
    EXPECT_EQ(r.store.get_setting("Global", "round"), "2");
}

// A pipe where the program keeps one of its files holds nothing up: start-up says so and goes on,
// nothing is read from it, and each write to it fails at once with a log line.
TEST(StartupTest, PipesWhereTheProgramKeepsItsFilesHoldNothingUp) {
    struct Case {
        const char* name;
        std::function<bool(StartupRig&)> write;  // writes to the file as the program does; false: failed
        const char* failure;                     // logged for the write ("" when nothing can be logged)
    };
    const Case cases[] = {
        {"log.txt",
         [](StartupRig& r) {
             write_log(r.m, "a line");
             return true;
         },
         ""},
        {"qf.tmp",
         [](StartupRig& r) {
             write_log(r.m, "a traced line");
             return true;
         },
         ""},
        {"index2.txt",
         [](StartupRig& r) {
             r.m.message.message_id = "cleanqf_uniq2";
             return append_clean_record(r.m);
         },
         "Error - could not write to index2.txt: not a regular file"},
        {"index.txt", [](StartupRig&) { return true; }, ""},
        {"examining.tmp", [](StartupRig&) { return true; }, ""},
        {"report.txt",
         [](StartupRig& r) { return append_report_row(r.m, "a@b.test", "spamqf_uniq1", "s", "Mon", "Home"); },
         "Error - could not write to report.txt: not a regular file"},
        {"settings.ini.lock", [](StartupRig& r) { return r.store.save_setting("Global", "whois", "yes"); },
         "Settings could not be saved: cannot open the lock file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartupRig r;
        r.add_spam("spamqf_uniq1", "a@b.test");
        test::write_file(r.dir.file("index2.txt"), r.index);
        r.platform.trim_index = [&r] { trim_message_index(r.m); };
        const std::string path = r.dir.file(c.name);
        std::filesystem::remove(path);
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        ASSERT_EQ(r.start(), StartupOutcome::started);
        const std::string told =
            path + " is not a regular file (a pipe, say), which Quillfen leaves as it is";
        if (std::string(c.name) != "log.txt") {
            EXPECT_TRUE(r.logged_part(told)) << test::read_file(r.dir.file("log.txt"));
        }
        // Told also where the log itself is what cannot be written.
        EXPECT_TRUE(r.told(told));
        if (std::string(c.name) == "examining.tmp") {
            EXPECT_TRUE(r.told(told + " and neither reads nor writes through: it counts as missing, so Quillfen "
                                      "does not keep the mark of the message being examined"));
        }
        const bool written = c.write(r);
        if (*c.failure != '\0') {
            EXPECT_FALSE(written);
            const auto lines = r.log_lines();
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
                return line.find(c.failure) != std::string::npos;
            })) << test::read_file(r.dir.file("log.txt"));
        }
        EXPECT_TRUE(std::filesystem::is_fifo(path));
    }
}

// Files another user put in the folders before they became owner-only (hard links to files of
// theirs, say) are moved aside unopened, with what they hold, and logged; the program writes
// files of its own in their place, so nothing it logs or records reaches the other user.
TEST(StartupTest, AnotherUsersFilesInTheFoldersAreMovedAsideAndNotUsed) {
    if (::geteuid() != 0) GTEST_SKIP() << "files of another user need root to be made";
    StartupRig r;
    const std::vector<std::string> theirs = {"log.txt", "index2.txt",        "report.txt",
                                             "qf.tmp",  "settings.ini.lock", "spamqf_uniq7.eml"};
    for (const std::string& name : theirs) {
        test::write_file(r.dir.file(name), "theirs: " + name);
        ASSERT_EQ(::chown(r.dir.file(name).c_str(), 65534, 65534), 0);
    }
    test::write_file(r.dir.file("notes.txt"), "not one of the program's names");
    ASSERT_EQ(::chown(r.dir.file("notes.txt").c_str(), 65534, 65534), 0);
    ASSERT_EQ(r.start(), StartupOutcome::started);
    for (const std::string& name : theirs) {
        SCOPED_TRACE(name);
        EXPECT_EQ(test::read_file(r.dir.file(name + ".other-owner")), "theirs: " + name);
        const std::string told =
            r.dir.file(name) +
            " belongs to another user (uid 65534), so Quillfen did not open it: it was moved "
            "aside as " +
            r.dir.file(name + ".other-owner") + ", with whatever it holds. ";
        EXPECT_TRUE(r.logged_part(told));
        EXPECT_TRUE(r.told(told));
    }
    EXPECT_TRUE(r.told("The spam list starts without the messages recorded in it"));
    EXPECT_TRUE(r.told("The message it holds is not in the spam list."));
    EXPECT_EQ(test::read_file(r.dir.file("notes.txt")), "not one of the program's names");
    // What the program writes now goes to files of the user's.
    r.m.message.message_id = "cleanqf_uniq3";
    EXPECT_TRUE(append_clean_record(r.m));
    EXPECT_TRUE(append_report_row(r.m, "a@b.test", "spamqf_uniq1", "s", "Mon", "Home"));
    EXPECT_TRUE(r.store.save_setting("Global", "whois", "yes")) << r.store.last_error();
    for (int i = 0; i < 3; ++i) write_log(r.m, "a line of the user's");
    for (const char* name : {"log.txt", "index2.txt", "report.txt", "qf.tmp", "settings.ini.lock"}) {
        struct stat st {};
        ASSERT_EQ(::lstat(r.dir.file(name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_uid, 0u) << name;
        EXPECT_EQ(test::read_file(r.dir.file(std::string(name) + ".other-owner")),
                  std::string("theirs: ") + name);
    }

    // Another user's settings file (left by a run with sudo) is not taken for a first run: the
    // start stops with a message that names it, and it stays where it is, as it was.
    StartupRig again;
    const std::string path = again.store.path();
    const std::string settings = test::read_file(path);
    // Written again, so that the store reads it anew.
    test::write_file(path, settings);
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    EXPECT_EQ(again.start(), StartupOutcome::failed);
    EXPECT_FALSE(again.first_run);
    ASSERT_EQ(again.window.messages.size(), 1u);
    EXPECT_EQ(again.window.messages[0],
              settings_unreadable_message("cannot read " + path + ": " + std::string(kFileOfAnotherUser)));
    EXPECT_EQ(test::read_file(path), settings);
    EXPECT_FALSE(std::filesystem::exists(path + ".other-owner"));
}

// A damaged settings file's copy is made when the file is read, in steps (a second name or a
// whole copy under a temporary name, then the copy's name), and again before the file is written
// whole. A process killed at any of these steps, the first time or the second, leaves nothing that
// stops a start: every later start goes on with the settings, and takes away the temporary names
// the kill left.
TEST(StartupTest, AKillAtAnyStepOfADamagedSettingsCopyStopsNoLaterStart) {
    struct Case {
        const char* damage;  // "over the cap": read in part, copied under a second name; "a bad line"
        const char* step;
        int time;  // the first time the settings are read, or the second (the write's own read)
    };
    const Case cases[] = {
        {"over the cap", "damaged copy linked", 1}, {"over the cap", "damaged copy linked", 2},
        {"over the cap", "damaged copy named", 1},  {"over the cap", "damaged copy named", 2},
        {"over the cap", "damaged copy kept", 1},   {"over the cap", "damaged copy kept", 2},
        {"over the cap", "settings written", 1},    {"a bad line", "damaged copy written", 1},
        {"a bad line", "damaged copy kept", 1},     {"a bad line", "settings written", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.damage) + ", " + c.step + " #" + std::to_string(c.time));
        StartupRig r;
        // An installed filter's start writes no settings (the marks of its own mail are stored by
        // its first start), so only the start's own clean-up can take away what a kill left.
        ASSERT_EQ(r.start(), StartupOutcome::started);
        const std::string path = r.store.path();
        std::string text = test::read_file(path);
        const size_t end = text.rfind("; end");
        ASSERT_NE(end, std::string::npos);
        if (std::string(c.damage) == "over the cap") {
            std::string senders = "[KnownSenders]\n";
            for (int i = 0; senders.size() <= kSettingsFileCap; ++i)
                senders += std::to_string(i) + "=" + std::string(1000, 's') + "@example.org\n";
            text.insert(end, senders);
        } else {
            text.insert(end, "this line is no setting\n");
        }
        test::write_file(path, text);

        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            SettingsStore dying(path);
            int seen = 0;
            dying.set_step_hook_for_test([&](std::string_view step) {
                if (step == c.step && ++seen == c.time) ::raise(SIGKILL);
            });
            dying.get_setting("Global", "whois");
            dying.save_setting("Global", "whois", "yes");
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the step was never reached";

        for (int start = 1; start <= 2; ++start) {
            SCOPED_TRACE("start " + std::to_string(start));
            ASSERT_EQ(r.start(), StartupOutcome::started) << test::read_file(r.dir.file("log.txt"));
            EXPECT_TRUE(r.window.messages.empty()) << r.window.messages.front();
            EXPECT_EQ(r.m.settings.spam_bin, r.dir.path());
            EXPECT_EQ(r.m.schedule.account_count, 1);
            EXPECT_EQ(r.m.settings.check_interval, 60);
            for (const auto& entry : std::filesystem::directory_iterator(r.dir.path())) {
                const std::string name = entry.path().filename().string();
                EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
                EXPECT_FALSE(is_staged_file_name(name)) << name;
            }
            EXPECT_TRUE(std::filesystem::is_regular_file(path + ".damaged"));
        }
        EXPECT_TRUE(r.told(path + " is damaged")) << "a file read in part is told, not only logged";
    }
}

// An index whose records were written before their fields were bounded, or converted from
// index.txt without cutting them, can pass the index's read cap with no more lines than the start
// leaves. The start makes every record count: the spam list holds them all, and the oldest
// record's recovery goes to its own account (a real SMTP server, aiosmtpd on loopback, receives it).
// 12,500 spam records, 75,000 lines of index2.txt: a From of 200 bytes and a Subject of 1,100
// (two-byte letters among them, so the cut falls inside one), 17.2 MB. The oldest record is the
// account "Home"'s (slot 1), every other one the account "Other account"'s (slot 2, the last one).
constexpr size_t kRecords = kIndexTrimAbove / kIndexLinesPerSpamRecord;
const std::string kHome = "Home";
const std::string kOther = "Other account";

std::string id_of(size_t i) { return "s" + std::to_string(i) + "qf_uniq" + std::to_string(i % 100000); }
std::string account_of(size_t i) { return i == 0 ? kHome : kOther; }
std::string from_of(size_t i) {
    const std::string start = "sender" + std::to_string(i) + "@";
    return start + std::string(200 - start.size() - 5, 'f') + ".test";
}
std::string subject_of(size_t i) {
    std::string subject = "Offer " + std::to_string(i) + " ";
    while (subject.size() < 1100) subject += "\xc3\x84pfel ";
    return subject.substr(0, 1100);
}
const std::string kReceived = "Mon 6/1 3:05 PM ";

// The five lines of record i, as index.txt holds them.
std::string old_record(size_t i) {
    return id_of(i) + "\r\n" + account_of(i) + "\r\n" + from_of(i) + "\r\n" + subject_of(i) + "\r\n" +
           kReceived + "\r\n";
}

TEST(LongFieldIndexTest, EveryRecordCountsAndTheOldestIsRecoveredThroughItsOwnAccount) {
    struct Case {
        const char* name;
        const char* file;    // what the spam folder holds
        std::string marker;  // before each record's five lines
    };
    const Case cases[] = {
        {"an index2.txt of long fields", "index2.txt", std::string(kSpamRecordMarker) + "\r\n"},
        {"an index.txt of long fields, converted", "index.txt", ""},
    };
    test::SmtpPeer peer;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartupRig r;
        r.platform.trim_index = [&r] { trim_message_index(r.m); };
        r.m.store = &r.store;
        for (const auto& [slot, name, email] :
             {std::tuple{1, kHome, "me@home.test"}, std::tuple{2, kOther, "me@other.test"}}) {
            AccountProfile account;
            account.mail_profile = name;
            account.users_email = email;
            account.smtp_server = "127.0.0.1";
            account.smtp_port = std::to_string(peer.port());
            account.smtp_auth = "no";
            Secrets secrets(nullptr, [](const std::string&) {});
            ASSERT_TRUE(write_account_profile(r.store, secrets, slot, account));
        }
        std::string file;
        file.reserve(kRecords * 1400);
        for (size_t i = 0; i < kRecords; ++i) {
            file += c.marker + old_record(i);
            test::write_file(r.dir.file(id_of(i) + ".eml"), test::spam_message());
        }
        ASSERT_GT(file.size(), kIndexFileCap);
        test::write_file(r.dir.file(c.file), file);

        ASSERT_EQ(r.start(), StartupOutcome::started);
        // Every record is in the list, the oldest at the bottom.
        EXPECT_EQ(r.window.list.rows.size(), kRecords);
        ASSERT_FALSE(r.window.list.rows.empty());
        EXPECT_EQ(r.window.list.rows.back().text, id_of(0));
        EXPECT_EQ(r.window.list.rows.back().sub[kSubAccount - 1], kHome);
        EXPECT_EQ(r.window.list.rows.front().text, id_of(kRecords - 1));
        // The index now fits its read cap, every record in it with its long field cut.
        EXPECT_FALSE(std::filesystem::exists(r.dir.file("index.txt")));
        const std::string index = test::read_file(r.dir.file("index2.txt"));
        EXPECT_LE(index.size(), kIndexFileCap);
        EXPECT_EQ(count_index_lines(index), kIndexTrimAbove);
        size_t records = 0;
        std::vector<size_t> other;  // records that are not as they were, but for the Subject cut
        for_each_spam_record(index, [&](SpamRecord&& record) {
            if (record.message_id != id_of(records) || record.mail_profile != account_of(records) ||
                record.from != from_of(records) ||
                record.subject != utf8_prefix(subject_of(records), kIndexSubjectBytes) ||
                record.received != kReceived)
                other.push_back(records);
            ++records;
        });
        EXPECT_EQ(records, kRecords);
        EXPECT_TRUE(other.empty()) << other.size() << " records differ, the first is record "
                                   << other.front();
        EXPECT_FALSE(r.logged("index2.txt is larger than " + std::to_string(kIndexFileCap) +
                              " bytes - damaged; only its newest records, in its last " +
                              std::to_string(kIndexFileCap) + " bytes, are read"));

        // The oldest record's link goes out through its own account, the first.
        const size_t before = peer.received().size();
        test::AnsweringView view;
        Recovery recovery(r.m, view, [] { return std::make_unique<SmtpMailer>(); });
        recovery.restore_mail(id_of(0));
        ASSERT_EQ(peer.received().size(), before + 1) << (view.messages.empty() ? "" : view.messages[0]);
        EXPECT_EQ(peer.received().back().rcpt_to, std::vector<std::string>{"me@home.test"});
        ASSERT_EQ(view.questions.size(), 1u);
        EXPECT_TRUE(view.questions[0].starts_with("The message has been restored to your 'Home' inbox."))
            << view.questions[0];
        EXPECT_TRUE(r.logged("mail profile set to:Home"));
    }
}

// The older index's records as its conversion has always read them (CR LF, CR or LF ends a line; a
// line past the end reads empty), their account, From and Subject then cut as the check cuts them.
std::string converted_as_always(std::string_view old) {
    std::string out;
    LineCursor lines(old);
    const size_t bounds[] = {0, kIndexAccountBytes, kIndexFromBytes, kIndexSubjectBytes, 0};
    while (!lines.at_end()) {
        out += "qfstartmsg\r\n";
        for (const size_t bound : bounds) {
            const std::string_view line = lines.next();
            out += bound > 0 && line.size() > bound ? utf8_prefix(line, bound) : line;
            out += "\r\n";
        }
    }
    return out;
}

// The older index is read a piece at a time, its records never held whole: whatever its line ends,
// and wherever they fall between two pieces, its records come out as they always did, their long
// fields cut.
TEST(OldIndexConversionTest, RecordsReadAsEverAndLongFieldsCut) {
    std::string wide;
    while (wide.size() < 1500) wide += "\xc3\xa9";
    std::mt19937 random(7);
    std::string mixed;  // line ends of every kind anywhere, letters cut anywhere
    const char kinds[] = {'a', 'b', ' ', '\r', '\n', '\xc3', '\xa9', '\0', '\x1a'};
    while (mixed.size() < 300000) {
        const size_t run = random() % 2000;
        for (size_t i = 0; i < run; ++i) mixed += (i % 7 == 0) ? kinds[random() % std::size(kinds)] : 'x';
        mixed += kinds[3 + random() % 2];
    }
    const struct {
        const char* name;
        std::string old;
    } cases[] = {
        {"CR LF, CR and LF each end a line", "aqf_uniq1\rHome\nfrom\r\nsubject\rMon 6/2 10:00 AM \r\n"},
        {"an empty line between a CR and a CR LF", "aqf_uniq1\r\r\nHome\r\nf\r\ns\r\nMon 6/2 10:00 AM \r\n"},
        {"a last record cut short", "aqf_uniq1\r\nHome\r\nf\r\ns\r\nt \r\nbqf_uniq2\r\nWork"},
        {"a CR at the very end", "aqf_uniq1\r"},
        {"long fields", "aqf_uniq1\r\n" + wide + "\r\n" + wide + "\r\n" + wide + "\r\n" + wide + "\r\n"},
        {"a CR LF split between two pieces", std::string(65535, 'x') + "\r\n" + wide + "\r" + wide + "\n"},
        {"line ends of every kind anywhere", mixed},
    };
    test::TempDir dir;
    const std::string path = dir.file("index.txt");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::write_file(path, c.old);
        std::string converted, error;
        size_t long_lines = 1;
        ASSERT_EQ(read_old_index_converted(path, converted, error, long_lines), FieldsCut::fits) << error;
        EXPECT_EQ(long_lines, 0u);
        EXPECT_TRUE(converted == converted_as_always(c.old));
    }
}

TEST(LineCursorTest, AnyLineEndEndsALineAndTheLastLineCounts) {
    LineCursor c(std::string_view("a\r\nb\rc\nd", 8));
    std::vector<std::string> lines;
    while (!c.at_end()) lines.emplace_back(c.next());
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(c.next(), "");
}

}  // namespace
}  // namespace qf
