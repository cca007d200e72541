// Files of the user's that the program adds to (the log, the crash trace, the index and the report
// rows, which share append_durably) with a second name, as a snapshot (cp -al), a backup link or a
// dedupe tool gives them: they are used, and before anything is added the other name is cut off,
// so it keeps what it held and nothing added later reaches it. Nothing is lost or left behind.
#include <gtest/gtest.h>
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

}  // namespace
}  // namespace qf
