// Files of the user's that the program adds to (the log, the crash trace, the index and the report
// rows, which share append_durably) with a second name, as a snapshot (cp -al), a backup link or a
// dedupe tool gives them: they are used, and before anything is added the other name is cut off,
// so it keeps what it held and nothing added later reaches it. Nothing is lost or left behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/durable_file.h"
#include "platform/log_file.h"
#include "platform/trace_file.h"
#include "support/temp_dir.h"

namespace qf {
namespace {

std::vector<std::string> hidden_entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const QString& n : QDir(QString::fromStdString(folder)).entryList(QDir::Hidden | QDir::Files))
        if (n.startsWith('.')) names.push_back(n.toStdString());
    return names;
}

struct stat stat_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

std::string older_log(const std::string& path) { return path + ".old"; }

// One of the program's appenders: it adds `text` to the file at `path`; `content` reads what the
// file holds as the appender's reader sees it; `note` gives the appender's line about the file.
struct Appender {
    const char* name;
    std::function<bool(const std::string& path, const std::string& text)> add;
    std::function<std::string(const std::string& path)> content;
    std::function<std::string()> note;
    bool held_open;  // keeps the file open between additions (and looks at it every time here)
};

class SecondNamesTest : public ::testing::Test {
  protected:
    SecondNamesTest() {
        log.set_check_interval(std::chrono::steady_clock::duration::zero());
        trace.set_check_interval(std::chrono::steady_clock::duration::zero());
    }
    std::vector<Appender> appenders() {
        return {
            {"log",
             [this](const std::string& p, const std::string& t) {
                 return log.append(p, t, 1u << 20, older_log);
             },
             [](const std::string& p) { return test::read_file(p); }, [this] { return log.take_note().text; },
             true},
            {"trace",
             [this](const std::string& p, const std::string& t) { return trace.append(p, t, false); },
             [](const std::string& p) { return read_mapped_entries(p, TraceFile::kMaxSize); },
             [this] { return trace.take_note().text; }, true},
            {"index or report rows",
             [this](const std::string& p, const std::string& t) {
                 std::string error;
                 FileNote found;
                 const bool ok = append_durably(p, t, error, &found);
                 note = found.text;
                 EXPECT_TRUE(ok) << error;
                 return ok;
             },
             [](const std::string& p) { return test::read_file(p); }, [this] { return note; }, false},
        };
    }
    test::TempDir dir;
    LogFile log;
    TraceFile trace;
    std::string note;
};

// A second name given before the program opens the file, and one given while it holds it open:
// every line added goes on under the program's name, none of them reaches the other name, which
// keeps what the file held, and the log is told once per cut.
TEST_F(SecondNamesTest, TheOtherNameIsCutOffBeforeAnythingIsAdded) {
    for (const Appender& a : appenders()) {
        SCOPED_TRACE(a.name);
        const std::string path = dir.file(std::string(a.name) + ".txt");
        const std::string snapshot = dir.file(std::string(a.name) + ".snapshot");
        const std::string later = dir.file(std::string(a.name) + ".later");

        ASSERT_TRUE(a.add(path, "one\r\n"));
        EXPECT_EQ(a.note(), "");
        // Before the file is opened again (a program started after a snapshot was taken).
        log.close();
        trace.close();
        ASSERT_EQ(::link(path.c_str(), snapshot.c_str()), 0);
        ASSERT_TRUE(a.add(path, "two\r\n"));
        EXPECT_NE(a.note().find(path + " had another name besides this one"), std::string::npos);
        EXPECT_EQ(a.content(snapshot), "one\r\n");
        EXPECT_EQ(a.content(path), "one\r\ntwo\r\n");

        // While the file is held open (a backup made while the program runs).
        ASSERT_EQ(::link(path.c_str(), later.c_str()), 0);
        ASSERT_TRUE(a.add(path, "three\r\n"));
        EXPECT_NE(a.note().find(path + " had another name"), std::string::npos);
        ASSERT_TRUE(a.add(path, "four\r\n"));
        EXPECT_EQ(a.note(), "") << "a file cut off once is not cut again";
        EXPECT_EQ(a.content(later), "one\r\ntwo\r\n");
        EXPECT_EQ(a.content(snapshot), "one\r\n");
        EXPECT_EQ(a.content(path), "one\r\ntwo\r\nthree\r\nfour\r\n");

        const struct stat st = stat_of(path);
        EXPECT_EQ(st.st_nlink, 1u);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_TRUE(hidden_entries(dir.path()).empty()) << "no copy is left under a temporary name";
    }
}

// Two processes that find the same file with a second name cut it off once between them: the
// second finds the name standing for the copy, and the lines of both are under the name.
TEST_F(SecondNamesTest, TwoProcessesCutTheNameOffOnce) {
    const std::string path = dir.file("index2.txt");
    std::string error;
    ASSERT_TRUE(append_durably(path, "first\r\n", error)) << error;
    ASSERT_EQ(::link(path.c_str(), dir.file("backup").c_str()), 0);
    std::vector<pid_t> children;
    for (int c = 0; c < 2; ++c) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::string e;
            bool ok = true;
            for (int i = 0; i < 50; ++i)
                ok = append_durably(path, "child " + std::to_string(c) + " line\r\n", e) && ok;
            ::_exit(ok ? 0 : 1);
        }
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::string text = test::read_file(path);
    EXPECT_TRUE(text.starts_with("first\r\n"));
    for (const char* line : {"child 0 line\r\n", "child 1 line\r\n"}) {
        size_t count = 0;
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
        EXPECT_EQ(count, 50u) << line;
    }
    EXPECT_EQ(test::read_file(dir.file("backup")), "first\r\n");
    EXPECT_TRUE(hidden_entries(dir.path()).empty());
}

// A log held open by one process (a running filter, which looks at the name only now and then)
// while another (a check, a second start) adds to it after a backup gave it a second name: the name
// is not cut off under the holder, whose lines would then go on into the file that only the other
// name has. Every line of both stays under the log's name; once the holder has let go, the next
// opener cuts the name off.
TEST_F(SecondNamesTest, NoNameIsCutOffUnderAProcessThatHoldsTheFile) {
    const std::string path = dir.file("log.txt");
    const std::string backup = dir.file("log.backup");
    const auto add = [&](LogFile& to, const char* line) {
        return to.append(path, line, 1u << 20, older_log);
    };
    LogFile holder;
    holder.set_check_interval(std::chrono::hours(1));
    ASSERT_TRUE(add(holder, "a1\r\n"));
    ASSERT_EQ(::link(path.c_str(), backup.c_str()), 0);

    ASSERT_TRUE(add(log, "b1\r\n"));
    const FileNote shared = log.take_note();
    EXPECT_EQ(shared.kind, FileNote::Kind::shared);
    EXPECT_FALSE(shared.for_user()) << "the name is cut off later: a line for the log";
    EXPECT_NE(shared.text.find("another Quillfen process holds the file open"), std::string::npos)
        << shared.text;
    ASSERT_TRUE(add(holder, "a2\r\n"));
    EXPECT_EQ(test::read_file(path), "a1\r\nb1\r\na2\r\n");

    holder.close();
    ASSERT_TRUE(add(log, "b2\r\n"));
    EXPECT_EQ(log.take_note().kind, FileNote::Kind::cut);
    ASSERT_TRUE(add(holder, "a3\r\n"));
    EXPECT_EQ(test::read_file(path), "a1\r\nb1\r\na2\r\nb2\r\na3\r\n");
    EXPECT_EQ(test::read_file(backup), "a1\r\nb1\r\na2\r\n");
    EXPECT_EQ(stat_of(path).st_nlink, 1u);
}

// A cut that fails (here: no file can be made for the copy) is told to the user, and the file is
// added to as it is; it is not tried again, nor told again, for every record, until a while has
// passed. The crash trace is not written at all meanwhile: emptied, cut back or grown, the file
// would change under the other name too.
TEST_F(SecondNamesTest, ACutThatFailsIsToldAndTriedAgainOnlyLater) {
    const std::string index = dir.file("index2.txt");
    const std::string index_backup = dir.file("index2.backup");
    const std::string qf_tmp = dir.file("qf.tmp");
    const std::string trace_backup = dir.file("qf.backup");
    std::string error;
    ASSERT_TRUE(append_durably(index, "one\r\n", error)) << error;
    ASSERT_TRUE(trace.append(qf_tmp, "entry\r\n", false));
    trace.close();
    const std::string traced = test::read_file(qf_tmp);
    ASSERT_EQ(::link(index.c_str(), index_backup.c_str()), 0);
    ASSERT_EQ(::link(qf_tmp.c_str(), trace_backup.c_str()), 0);

    // Each step that goes wrong sets its bit in the child's exit code.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int wrong = 0;
        // One descriptor more may be opened: the file's own, and none for a copy.
        const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ::close(probe);
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        const rlim_t before = limit.rlim_cur;
        limit.rlim_cur = static_cast<rlim_t>(probe) + 1;
        ::setrlimit(RLIMIT_NOFILE, &limit);

        std::string e;
        FileNote found;
        if (!append_durably(index, "two\r\n", e, &found)) wrong |= 1;
        if (found.kind != FileNote::Kind::not_cut || !found.for_user() ||
            found.text.find(index +
                            " has another name besides this one (a hard link), which could not be cut "
                            "off (cannot make a file to copy it to: ") != 0)
            wrong |= 2;
        if (!append_durably(index, "three\r\n", e, &found) || found.kind != FileNote::Kind::none) wrong |= 4;

        TraceFile t;
        if (t.append(qf_tmp, "more\r\n", false) || t.last_error() != EMLINK) wrong |= 8;
        const FileNote trace_note = t.take_note();
        if (!trace_note.for_user() ||
            trace_note.text.find("Quillfen keeps no crash trace in it meanwhile") == std::string::npos)
            wrong |= 16;

        limit.rlim_cur = before;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        set_cut_retry_interval_for_test(std::chrono::steady_clock::duration::zero());
        if (!append_durably(index, "four\r\n", e, &found) || found.kind != FileNote::Kind::cut) wrong |= 32;
        ::_exit(wrong);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "bits: 1 appended, 2 told, 4 not tried again, 8 trace off, "
                                         "16 trace told, 32 tried again later";
    EXPECT_EQ(test::read_file(index), "one\r\ntwo\r\nthree\r\nfour\r\n");
    EXPECT_EQ(test::read_file(index_backup), "one\r\ntwo\r\nthree\r\n");
    EXPECT_TRUE(test::read_file(qf_tmp) == traced);
    EXPECT_TRUE(test::read_file(trace_backup) == traced);
    EXPECT_TRUE(hidden_entries(dir.path()).empty());
}

}  // namespace
}  // namespace qf
