#include "core/log_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <utility>

#include "support/fakes.h"
#include "support/temp_dir.h"

namespace qf {
namespace {

// Reverses the scrambled form (the program never needs to; the tests prove it round-trips).
std::string unscramble(std::string_view s) {
    if (s.substr(0, kScramblePrefix.size()) != kScramblePrefix) return "<no prefix>";
    s.remove_prefix(kScramblePrefix.size());
    std::string out;
    for (size_t i = 0; i < s.size(); i += 2) {
        out.push_back(static_cast<char>(static_cast<unsigned char>(s[i]) - kScrambleShift));
    }
    return out;
}

constexpr size_t kWhole = size_t{1} << 30;

std::vector<std::string> split_crlf(const std::string& s) {
    bool complete = false;
    auto lines = test::split_crlf(s, &complete);
    EXPECT_TRUE(complete) << "text does not end with CR LF";
    return lines;
}

class LogWriterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m.settings.spam_bin = dir.path();
        m.info.debug_log_path = dir.file("log.txt");
        // The tests delete and replace the trace and the log between lines: the writer looks at
        // the files before every line (the program looks every few milliseconds).
        m.log.trace_file.set_check_interval({});
        m.log.debug_log_file.set_check_interval({});
    }
    test::TempDir dir;
    test::TestMain t;
    Main& m = t.m;
};

// The log and the crash trace given a second name while the program runs (a backup made meanwhile)
// go on under their own names: the other name keeps the lines it had, the next line cuts it off,
// and the log says so.
TEST_F(LogWriterTest, ASecondNameGivenWhileTheProgramRunsIsCutOffAndLogged) {
    m.settings.debug_log = 1;
    m.schedule.trace_enabled = true;
    write_log(m, "before the backup");
    ASSERT_EQ(::link(dir.file("log.txt").c_str(), dir.file("log.backup").c_str()), 0);
    ASSERT_EQ(::link(dir.file("qf.tmp").c_str(), dir.file("qf.backup").c_str()), 0);
    write_log(m, "after the backup");
    EXPECT_EQ(test::read_file(dir.file("log.backup")), "before the backup\r\n");
    const std::vector<std::string> lines = split_crlf(test::read_file(dir.file("log.txt")));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "before the backup");
    EXPECT_EQ(lines[1], "after the backup");
    for (const char* name : {"log.txt", "qf.tmp"}) {
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.starts_with(dir.file(name) + " had another name besides this one");
        })) << name;
        struct stat st {};
        ASSERT_EQ(::stat(dir.file(name).c_str(), &st), 0);
        EXPECT_EQ(st.st_nlink, 1u) << name;
    }
    const std::string kept = read_crash_trace(dir.file("qf.backup"), kWhole);
    const std::string trace = read_crash_trace(dir.file("qf.tmp"), kWhole);
    EXPECT_EQ(std::count(kept.begin(), kept.end(), '\x0e'), 1) << "the backup keeps the trace as it was";
    EXPECT_GE(std::count(trace.begin(), trace.end(), '\x0e'), 2);
    EXPECT_TRUE(trace.starts_with(kept));
}

TEST(ScrambleTest, RoundTripsTextAndNeverHoldsQuotes) {
    test::ScriptedRandom random({0.0, 0.99, 0.5});
    const std::string line = "Found: \"free\" money's / 350 — übergroß {}~";
    const std::string scrambled = scramble_log_line(line, random);
    EXPECT_EQ(scrambled.find('\''), std::string::npos);
    EXPECT_EQ(scrambled.find('"'), std::string::npos);
    EXPECT_EQ(unscramble(scrambled), line);
    EXPECT_EQ(scrambled.size(), kScramblePrefix.size() + 2 * line.size());
    for (size_t i = kScramblePrefix.size() + 1; i < scrambled.size(); i += 2)
        EXPECT_NE(kScrambleFillers.find(scrambled[i]), std::string_view::npos);
}

// Lines are scrambled sixteen bytes at a time where they can be: every byte value, at every place
// of such a block and in the bytes left over, comes out as it does on its own, and so do plain
// runs of every length behind them.
TEST(ScrambleTest, EveryByteValueAtEveryPlaceIsShiftedDroppedOrMadeAnUnderscore) {
    test::ScriptedRandom random;
    for (size_t shift = 0; shift < 17; ++shift) {
        std::string line(shift, 'a');
        for (int c = 0; c < 256; ++c) line += static_cast<char>(c);
        for (int c = 255; c >= 0; --c) line += static_cast<char>(c);
        for (size_t k = 0; k < 33 + shift; ++k) line += static_cast<char>('0' + k % 40);
        const std::string out = scramble_log_line(line, random);
        ASSERT_EQ(out.substr(0, kScramblePrefix.size()), kScramblePrefix);
        size_t at = kScramblePrefix.size();
        for (const char c : line) {
            const unsigned shifted = static_cast<unsigned char>(c) + static_cast<unsigned>(kScrambleShift);
            if (shifted <= 255) {
                const char expected = (shifted == '\'' || shifted == '"') ? '_' : static_cast<char>(shifted);
                ASSERT_LT(at, out.size());
                ASSERT_EQ(out[at++], expected) << "byte " << static_cast<int>(static_cast<unsigned char>(c));
            }
            ASSERT_LT(at, out.size());
            ASSERT_NE(kScrambleFillers.find(out[at++]), std::string_view::npos);
        }
        EXPECT_EQ(at, out.size());
    }
}

TEST(ScrambleTest, BytesLeavingTheRangeAreLeftOutButKeepTheirFiller) {
    test::ScriptedRandom random;
    const std::string line(
        "\xff"
        "a",
        2);
    const std::string scrambled = scramble_log_line(line, random);
    // prefix, filler of 0xFF, shifted 'a', its filler
    EXPECT_EQ(scrambled.size(), kScramblePrefix.size() + 3);
    EXPECT_EQ(scrambled[kScramblePrefix.size() + 1], static_cast<char>('a' + kScrambleShift));
}

TEST(ScrambleTest, ShiftedCodesOfQuotesBecomeUnderscores) {
    test::ScriptedRandom random;
    const std::string line{static_cast<char>('\'' - kScrambleShift), static_cast<char>('"' - kScrambleShift)};
    const std::string scrambled = scramble_log_line(line, random);
    EXPECT_EQ(scrambled[kScramblePrefix.size()], '_');
    EXPECT_EQ(scrambled[kScramblePrefix.size() + 2], '_');
}

TEST_F(LogWriterTest, PlainDebugLogKeepsTheLineAsItIs) {
    m.settings.debug_log = 1;
    m.settings.debug_log_scrambled = 1;  // plain wins when both are on
    write_log(m, "It's \"quoted\"");
    write_log(m, "");
    EXPECT_EQ(test::read_file(dir.file("log.txt")), "It's \"quoted\"\r\n\r\n");
}

TEST_F(LogWriterTest, TextFromMailCannotStartALineOfItsOwn) {
    m.settings.debug_log = 1;
    m.schedule.trace_enabled = true;
    write_log(m, std::string("Found: offer\r\nNormal Exit\0x", 27));
    EXPECT_EQ(test::read_file(dir.file("log.txt")), std::string("Found: offer  Normal Exit x\r\n"));
    const auto entries = split_crlf(read_crash_trace(dir.file("qf.tmp"), kWhole));
    ASSERT_EQ(entries.size(), 1u);
    std::string entry = entries[0];
    entry.pop_back();
    EXPECT_EQ(unscramble(entry), "Found: offer  Normal Exit x");
}

// The marks of the program's own mail, in whatever letter case a line holds them, reach neither the
// log (plain or scrambled) nor the crash trace; the line says which mark it was.
TEST_F(LogWriterTest, OwnMarksAreNamedNeverWritten) {
    m.info.recovered_marker = "k3j9x0q7w2m5z8p1";
    m.info.recovered_by_value = "recovered.abcdef0123456789abcdef01";
    m.info.report_title = "Quillfen Spam Report 7Kq2xZ";
    struct Case {
        std::string line;
        std::string logged;
    };
    std::vector<Case> cases = {
        {"Found: k3j9x0q7w2m5z8p1 / -200000", "Found: [recovered marker] / -200000"},
        {"Found in header: RECOVERED.ABCDEF0123456789ABCDEF01 / -200000",
         "Found in header: [recovered-by value] / -200000"},
        {"quillfen spam report 7kq2xz - skipping filters", "[report title] - skipping filters"},
        {"Subject: Quillfen Spam Report 7Kq2xZ and Quillfen Spam Report 7Kq2xZ k3j9x0q7w2m5z8p1!",
         "Subject: [report title] and [report title] [recovered marker]!"},
        {"Found: k3j9x0q7w2m5z8p / 10", "Found: k3j9x0q7w2m5z8p / 10"},  // not the whole marker
    };
    // Lines are looked through sixteen bytes at a time: a mark is found at every place of a block,
    // its first letters on either side of a block's end among them.
    for (const size_t at : {14u, 15u, 16u, 31u, 32u, 33u}) {
        cases.push_back(
            {std::string(at, '.') + "K3J9X0Q7W2M5Z8P1", std::string(at, '.') + "[recovered marker]"});
    }
    for (const bool scrambled : {false, true}) {
        SCOPED_TRACE(scrambled ? "scrambled log" : "plain log");
        std::filesystem::remove(dir.file("log.txt"));
        std::filesystem::remove(dir.file("qf.tmp"));
        m.log.trace_line_count = 0;
        m.settings.debug_log = scrambled ? 0 : 1;
        m.settings.debug_log_scrambled = scrambled ? 1 : 0;
        m.schedule.trace_enabled = true;
        for (const Case& c : cases) write_log(m, c.line);
        const auto logged = split_crlf(test::read_file(dir.file("log.txt")));
        const auto traced = split_crlf(read_crash_trace(dir.file("qf.tmp"), kWhole));
        ASSERT_EQ(logged.size(), cases.size());
        ASSERT_EQ(traced.size(), cases.size());
        for (size_t i = 0; i < cases.size(); ++i) {
            EXPECT_EQ(scrambled ? unscramble(logged[i]) : logged[i], cases[i].logged);
            std::string entry = traced[i];
            entry.pop_back();
            EXPECT_EQ(unscramble(entry), cases[i].logged);
        }
    }
}

TEST_F(LogWriterTest, ScrambledDebugLogWritesTheScrambledForm) {
    m.settings.debug_log_scrambled = 1;
    write_log(m, "Checking account");
    write_log(m, "");
    const auto lines = split_crlf(test::read_file(dir.file("log.txt")));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(unscramble(lines[0]), "Checking account");
    EXPECT_EQ(lines[1], kScramblePrefix);
}

TEST_F(LogWriterTest, NothingIsWrittenWhileEveryOutputIsOff) {
    write_log(m, "quiet");
    EXPECT_FALSE(std::filesystem::exists(dir.file("log.txt")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("qf.tmp")));
}

TEST_F(LogWriterTest, CrashTraceHoldsAtMostTwentyOneEntries) {
    m.schedule.trace_enabled = true;
    struct Case {
        int lines;
        size_t entries;
        std::string last;
    };
    for (const Case& c :
         {Case{21, 21, "line 21"}, Case{22, 1, "line 22"}, Case{43, 1, "line 43"}, Case{30, 9, "line 30"}}) {
        std::filesystem::remove(dir.file("qf.tmp"));
        m.log.trace_line_count = 0;
        for (int i = 1; i <= c.lines; ++i) write_log(m, "line " + std::to_string(i));
        write_log(m, "");  // an empty line is never traced
        const auto entries = split_crlf(read_crash_trace(dir.file("qf.tmp"), kWhole));
        ASSERT_EQ(entries.size(), c.entries) << c.lines << " lines";
        ASSERT_FALSE(entries.back().empty());
        EXPECT_EQ(entries.back().back(), '\x0e');
        std::string last = entries.back();
        last.pop_back();
        EXPECT_EQ(unscramble(last), c.last);
    }
}

TEST_F(LogWriterTest, TraceAppendsBehindWhatAnEarlierRunLeft) {
    test::write_file(dir.file("qf.tmp"), "old\x0e\r\n");
    m.schedule.trace_enabled = true;
    write_log(m, "new");
    EXPECT_EQ(split_crlf(read_crash_trace(dir.file("qf.tmp"), kWhole)).size(), 2u);
    delete_crash_trace(m);
    EXPECT_FALSE(std::filesystem::exists(dir.file("qf.tmp")));
}

// The bytes one trace entry holds for a line, with the random source the test program uses.
std::string trace_entry(std::string_view line) {
    test::ScriptedRandom random{{0.5}};
    return scramble_log_line(line, random) + "\x0e\r\n";
}

size_t open_descriptors() {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                             std::filesystem::directory_iterator()));
}

// What was written before the program was killed is in the trace, emptied as it was when full.
TEST_F(LogWriterTest, TraceHoldsTheLastEntriesAfterTheProgramIsKilled) {
    m.schedule.trace_enabled = true;
    const pid_t child = fork();
    if (child == 0) {
        for (int i = 1; i <= 25; ++i) write_log(m, "line " + std::to_string(i));
        ::raise(SIGKILL);
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    std::string expected;
    for (int i = 22; i <= 25; ++i) expected += trace_entry("line " + std::to_string(i));
    EXPECT_EQ(read_crash_trace(dir.file("qf.tmp"), kWhole), expected);
}

TEST_F(LogWriterTest, EmptyingTheTraceLeavesOnlyTheNewEntries) {
    m.schedule.trace_enabled = true;
    for (int i = 1; i <= 23; ++i) write_log(m, "line " + std::to_string(i));
    EXPECT_EQ(read_crash_trace(dir.file("qf.tmp"), kWhole), trace_entry("line 22") + trace_entry("line 23"));
}

TEST_F(LogWriterTest, TraceDeletedByAnotherProcessStartsAgain) {
    m.schedule.trace_enabled = true;
    for (int i = 1; i <= 3; ++i) write_log(m, "line " + std::to_string(i));
    const pid_t child = fork();
    if (child == 0) _exit(::unlink(dir.file("qf.tmp").c_str()) == 0 ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    write_log(m, "after 1");
    write_log(m, "after 2");
    EXPECT_EQ(read_crash_trace(dir.file("qf.tmp"), kWhole), trace_entry("after 1") + trace_entry("after 2"));
}

TEST_F(LogWriterTest, TraceReplacedByAnotherProcessTakesTheNextEntries) {
    m.schedule.trace_enabled = true;
    write_log(m, "before");
    test::write_file(dir.file("qf.tmp.new"), "old\x0e\r\n");
    std::filesystem::rename(dir.file("qf.tmp.new"), dir.file("qf.tmp"));
    write_log(m, "next");
    EXPECT_EQ(read_crash_trace(dir.file("qf.tmp"), kWhole), "old\x0e\r\n" + trace_entry("next"));
}

// The trace file keeps its size between entries; a long entry grows it, and emptying brings it
// back. Cut short by another process, it is mapped again instead of written past its end.
TEST_F(LogWriterTest, TraceFileGrowsForLongEntriesAndSurvivesBeingCutShort) {
    m.schedule.trace_enabled = true;
    const std::string path = dir.file("qf.tmp");
    write_log(m, "short");
    EXPECT_EQ(std::filesystem::file_size(path), TraceFile::kStep);
    const std::string long_line(TraceFile::kStep, 'x');
    write_log(m, long_line);
    EXPECT_GT(std::filesystem::file_size(path), TraceFile::kStep);
    EXPECT_EQ(read_crash_trace(path, kWhole), trace_entry("short") + trace_entry(long_line));

    ASSERT_EQ(::truncate(path.c_str(), 0), 0);
    write_log(m, "after cut");
    EXPECT_EQ(read_crash_trace(path, kWhole), trace_entry("after cut"));

    for (int i = 4; i <= 21; ++i) write_log(m, long_line);
    write_log(m, "emptied");  // the 22nd entry empties the trace first
    EXPECT_EQ(std::filesystem::file_size(path), TraceFile::kStep);
    EXPECT_EQ(read_crash_trace(path, kWhole), trace_entry("emptied"));
}

// A crash trace far larger than a trace (a hole of 1 GiB left in the spam folder) costs the run
// nothing: its first line empties it, and the trace is as small as a new one.
TEST_F(LogWriterTest, AHugeTraceLeftBehindIsStartedAnewNotReserved) {
    const std::string path = dir.file("qf.tmp");
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, off_t{1} << 30), 0);
        ::close(fd);
    }
    m.schedule.trace_enabled = true;
    write_log(m, "first of this run");
    EXPECT_EQ(read_crash_trace(path, kWhole), trace_entry("first of this run"));
    EXPECT_EQ(std::filesystem::file_size(path), TraceFile::kStep);
}

// Reading gives the entries' last bytes, without the file's unused part; a trace written whole by
// an earlier run (no unused part) reads as it is.
TEST(CrashTraceReadTest, GivesTheTailOfTheEntries) {
    test::TempDir dir;
    const std::string path = dir.file("qf.tmp");
    EXPECT_EQ(read_crash_trace(path, kWhole), "");
    test::write_file(path, "one\x0e\r\ntwo\x0e\r\n" + std::string(100, '\0'));
    EXPECT_EQ(read_crash_trace(path, kWhole), "one\x0e\r\ntwo\x0e\r\n");
    EXPECT_EQ(read_crash_trace(path, 6), "two\x0e\r\n");
    test::write_file(path, std::string("a\0b\x0e\r\n", 6));
    EXPECT_EQ(read_crash_trace(path, kWhole), std::string("a\0b\x0e\r\n", 6));
}

TEST_F(LogWriterTest, TraceDeletedByTheProgramStartsAgain) {
    m.schedule.trace_enabled = true;
    write_log(m, "line 1");
    write_log(m, "line 2");
    delete_crash_trace(m);
    EXPECT_FALSE(std::filesystem::exists(dir.file("qf.tmp")));
    write_log(m, "line 3");
    EXPECT_EQ(read_crash_trace(dir.file("qf.tmp"), kWhole), trace_entry("line 3"));
}

TEST_F(LogWriterTest, TraceFollowsTheSpamFolder) {
    m.schedule.trace_enabled = true;
    std::filesystem::create_directory(dir.file("other"));
    write_log(m, "a");
    m.settings.spam_bin = dir.file("other");
    write_log(m, "b");
    m.settings.spam_bin = dir.path();
    write_log(m, "c");
    EXPECT_EQ(read_crash_trace(dir.file("qf.tmp"), kWhole), trace_entry("a") + trace_entry("c"));
    EXPECT_EQ(read_crash_trace(dir.file("other/qf.tmp"), kWhole), trace_entry("b"));
}

// The kept trace is never handed to programs the process starts, is closed with its program state,
// and no two copies of the state close the same descriptor.
TEST_F(LogWriterTest, TraceDescriptorIsClosedWithItsStateAndOnExec) {
    const size_t before = open_descriptors();
    for (int i = 0; i < 50; ++i) {
        test::TestMain other;
        other.m.settings.spam_bin = dir.path();
        other.m.schedule.trace_enabled = true;
        write_log(other.m, "line");
        ASSERT_TRUE(other.m.log.trace_file.is_open());
        EXPECT_NE(::fcntl(other.m.log.trace_file.fd(), F_GETFD) & FD_CLOEXEC, 0);
    }
    EXPECT_EQ(open_descriptors(), before);

    m.schedule.trace_enabled = true;
    write_log(m, "kept");
    const int fd = m.log.trace_file.fd();
    {
        LogState copy = m.log;
        EXPECT_FALSE(copy.trace_file.is_open());
        copy = m.log;
        EXPECT_FALSE(copy.trace_file.is_open());
        LogState moved = std::move(copy);
        EXPECT_FALSE(moved.trace_file.is_open());
        LogState taken = std::move(m.log);
        EXPECT_EQ(taken.trace_file.fd(), fd);
        EXPECT_FALSE(m.log.trace_file.is_open());
        m.log = std::move(taken);
    }
    EXPECT_EQ(m.log.trace_file.fd(), fd);
    EXPECT_EQ(open_descriptors(), before + 1);
    write_log(m, "still kept");
    EXPECT_EQ(split_crlf(read_crash_trace(dir.file("qf.tmp"), kWhole)).size(), 52u);
}

// A line whose text costs something is built only when the debug log or the trace keeps it.
TEST_F(LogWriterTest, LazyLineIsBuiltOnlyWhenSomethingKeepsIt) {
    struct Case {
        int debug_log;
        int scrambled;
        bool trace;
        bool folder;
        bool built;
    };
    const Case cases[] = {
        {0, 0, false, true, false}, {0, 0, true, false, false}, {0, 0, true, true, true},
        {1, 0, false, true, true},  {0, 1, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.debug_log << c.scrambled << c.trace << c.folder);
        m.settings.debug_log = c.debug_log;
        m.settings.debug_log_scrambled = c.scrambled;
        m.schedule.trace_enabled = c.trace;
        m.settings.spam_bin = c.folder ? dir.path() : "";
        int built = 0;
        write_log_lazily(m, [&] {
            ++built;
            return std::string("Elapsed Time: 1.5");
        });
        EXPECT_EQ(built, c.built ? 1 : 0);
    }
    m.schedule.trace_enabled = true;
    m.settings.spam_bin = dir.path();
    write_log_lazily(m, []() -> std::string { throw std::runtime_error("no text"); });  // passed over
}

TEST_F(LogWriterTest, MissingFolderIsPassedOverAndLeavesNoFile) {
    m.settings.spam_bin = dir.file("missing");
    m.info.debug_log_path = dir.file("missing/log.txt");
    m.settings.debug_log = 1;
    m.schedule.trace_enabled = true;
    write_log(m, "nowhere to go");
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
    EXPECT_EQ(m.log.trace_line_count, 1);  // counts even when the write failed
}

// The debug log has a size cap: at the cap it becomes its one older copy and starts again, so
// long lines cannot grow it without bound, and the newest lines are always in log.txt.
TEST_F(LogWriterTest, DebugLogAtItsCapBecomesTheOlderCopy) {
    m.settings.debug_log = 1;
    m.log.debug_log_cap = 4000;
    const std::string older = dir.file("log.old.txt");
    EXPECT_EQ(older_debug_log_path(dir.file("log.txt")), older);
    std::vector<std::string> written;
    for (int i = 0; i < 40; ++i) {
        written.push_back(std::to_string(i) + std::string(280, 'x'));
        write_log(m, written.back());
        ASSERT_LE(std::filesystem::file_size(dir.file("log.txt")), m.log.debug_log_cap);
    }
    ASSERT_TRUE(std::filesystem::exists(older));
    EXPECT_LE(std::filesystem::file_size(older), m.log.debug_log_cap);
    // The two files hold the newest lines, in order, without a gap.
    auto kept = split_crlf(test::read_file(older));
    const auto current = split_crlf(test::read_file(dir.file("log.txt")));
    kept.insert(kept.end(), current.begin(), current.end());
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(kept.back(), written.back());
    EXPECT_TRUE(std::equal(kept.begin(), kept.end(), written.end() - static_cast<long>(kept.size())));
    EXPECT_GE(kept.size(), 20u);

    // A single line longer than the cap still gets written (into a fresh log).
    const std::string huge(6000, 'h');
    write_log(m, huge);
    EXPECT_EQ(split_crlf(test::read_file(dir.file("log.txt"))), std::vector<std::string>{huge});
}

// The debug log stays open between lines, and each line is handed to the system as it is logged:
// a program killed right after a line leaves it in the file, with every line before it, across a
// move to the older copy.
TEST_F(LogWriterTest, DebugLogHoldsEveryLineWrittenBeforeTheProgramIsKilled) {
    m.settings.debug_log = 1;
    m.log.debug_log_cap = 4000;
    std::vector<std::string> written;
    for (int i = 1; i <= 60; ++i) written.push_back("line " + std::to_string(i) + std::string(90, '.'));
    const pid_t child = fork();
    if (child == 0) {
        for (const std::string& line : written) write_log(m, line);
        ::raise(SIGKILL);
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    auto kept = split_crlf(test::read_file(dir.file("log.old.txt")));
    const auto current = split_crlf(test::read_file(dir.file("log.txt")));
    kept.insert(kept.end(), current.begin(), current.end());
    ASSERT_GE(kept.size(), 30u);
    EXPECT_TRUE(std::equal(kept.begin(), kept.end(), written.end() - static_cast<long>(kept.size())))
        << "the newest lines, the last one included, without a gap";
}

// The file under the log's name may change behind the program's back: deleted, moved aside by a
// second process that found it full, replaced by another file, or by a link. The next line goes
// where a line opened afresh would go, and none of the lines before is lost or written twice.
TEST_F(LogWriterTest, DebugLogFollowsItsNameWhenTheFileIsMovedDeletedOrReplaced) {
    const std::string log = dir.file("log.txt");
    const std::string outside = dir.file("elsewhere.txt");
    struct Case {
        const char* what;
        std::function<void()> change;
        std::vector<std::string> in_log;    // log.txt after the next line
        std::vector<std::string> in_older;  // log.old.txt
    };
    const std::vector<Case> cases = {
        {"deleted", [&] { std::filesystem::remove(log); }, {"after"}, {}},
        {"moved aside by another process",
         [&] { std::filesystem::rename(log, dir.file("log.old.txt")); }, {"after"}, {"before"}},
        {"replaced by another file",
         [&] {
             test::write_file(dir.file("new.txt"), "new\r\n");
             std::filesystem::rename(dir.file("new.txt"), log);
         },
         {"new", "after"}, {}},
        {"replaced by a link",
         [&] {
             std::filesystem::remove(log);
             ASSERT_EQ(::symlink(outside.c_str(), log.c_str()), 0);
         },
         {}, {}},
    };
    m.settings.debug_log = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* name : {"log.txt", "log.old.txt"}) std::filesystem::remove(dir.file(name));
        test::write_file(outside, "theirs");
        write_log(m, "before");
        c.change();
        write_log(m, "after");
        if (std::filesystem::is_symlink(log)) {
            EXPECT_EQ(test::read_file(outside), "theirs") << "not written through";
        } else {
            EXPECT_EQ(split_crlf(test::read_file(log)), c.in_log);
        }
        EXPECT_EQ(std::filesystem::exists(dir.file("log.old.txt")) ? split_crlf(test::read_file(dir.file("log.old.txt")))
                                                                    : std::vector<std::string>{},
                  c.in_older);
    }
    // A new spam folder takes the next line, the old one keeps what it had.
    std::filesystem::remove(log);
    std::filesystem::create_directory(dir.file("other"));
    write_log(m, "one");
    m.info.debug_log_path = dir.file("other/log.txt");
    write_log(m, "two");
    EXPECT_EQ(split_crlf(test::read_file(log)), std::vector<std::string>{"one"});
    EXPECT_EQ(split_crlf(test::read_file(dir.file("other/log.txt"))), std::vector<std::string>{"two"});
}

// The kept debug log is never handed to programs the process starts, is closed with its program
// state, and no copy of the state closes it.
TEST_F(LogWriterTest, DebugLogDescriptorIsClosedWithItsStateAndOnExec) {
    const size_t before = open_descriptors();
    for (int i = 0; i < 50; ++i) {
        test::TestMain other;
        other.m.info.debug_log_path = dir.file("log.txt");
        other.m.settings.debug_log = 1;
        write_log(other.m, "line");
        ASSERT_TRUE(other.m.log.debug_log_file.is_open());
        EXPECT_NE(::fcntl(other.m.log.debug_log_file.fd(), F_GETFD) & FD_CLOEXEC, 0);
        LogState copy = other.m.log;
        EXPECT_FALSE(copy.debug_log_file.is_open());
    }
    EXPECT_EQ(open_descriptors(), before);
    EXPECT_EQ(split_crlf(test::read_file(dir.file("log.txt"))).size(), 50u);
}

// A link planted in place of the debug log, its older copy or the crash trace is never written
// through: the file it points to stays as it was.
TEST_F(LogWriterTest, LinksInPlaceOfTheLogsAreNotWrittenThrough) {
    const std::string outside = dir.file("elsewhere/keep.txt");
    std::filesystem::create_directory(dir.file("elsewhere"));
    const std::string original(1 << 20, 'k');
    for (const char* name : {"log.txt", "qf.tmp"}) {
        SCOPED_TRACE(name);
        test::write_file(outside, original);
        const std::string link = dir.file(name);
        std::filesystem::remove(link);
        ASSERT_EQ(::symlink(outside.c_str(), link.c_str()), 0);
        m.settings.debug_log = 1;
        m.schedule.trace_enabled = true;
        m.log.trace_line_count = 21;  // the next entry empties the trace first
        for (int i = 0; i < 3; ++i) write_log(m, "a line");
        EXPECT_EQ(test::read_file(outside), original);
        EXPECT_TRUE(std::filesystem::is_symlink(link));
        std::filesystem::remove(link);
        m.log.trace_file.close();
    }
    // The debug log moved aside onto a link named like the older copy replaces the link, not its
    // target.
    test::write_file(outside, original);
    ASSERT_EQ(::symlink(outside.c_str(), dir.file("log.old.txt").c_str()), 0);
    m.log.debug_log_cap = 100;
    for (int i = 0; i < 5; ++i) write_log(m, std::string(60, 'z'));
    EXPECT_EQ(test::read_file(outside), original);
}

// A pipe, or another user's file, in place of the debug log or the crash trace is never written
// to and never holds the writer up; the line is dropped as for any file that cannot be written.
TEST_F(LogWriterTest, PipesAndOtherUsersFilesInPlaceOfTheLogsAreNotWritten) {
    struct Case {
        const char* name;
        bool pipe;  // else another user's file
    };
    const Case cases[] = {{"log.txt", true}, {"qf.tmp", true}, {"log.txt", false}, {"qf.tmp", false}};
    bool skipped = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << (c.pipe ? " as a pipe" : " of another user"));
        const std::string path = dir.file(c.name);
        std::filesystem::remove(path);  // made by the lines of the case before
        if (c.pipe) {
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        } else {
            if (::geteuid() != 0) {
                skipped = true;
                continue;
            }
            test::write_file(path, "theirs");
            ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
        }
        m.settings.debug_log = 1;
        m.schedule.trace_enabled = true;
        m.log.trace_line_count = 0;
        for (int i = 0; i < 3; ++i) write_log(m, "a line");
        EXPECT_EQ(m.log.trace_line_count, 3);
        if (c.pipe) {
            EXPECT_TRUE(std::filesystem::is_fifo(path));
        } else {
            EXPECT_EQ(test::read_file(path), "theirs");
        }
        std::filesystem::remove(path);
        m.log.trace_file.close();
    }
    if (skipped) GTEST_SKIP() << "a file of another user needs root to be made; those cases were left out";
}

// Lines logged before the log's file is known (a damaged settings file is found when the settings
// are first read, before the spam folder is) are kept and reach the log once it is known, first,
// and only when the debug log is on then; they are not traced twice. Beyond the cap their number
// is said.
TEST_F(LogWriterTest, LinesLoggedBeforeTheLogFileIsKnownReachItOnceItIs) {
    m.info.debug_log_path.clear();
    const std::string damaged =
        "The settings file /home/u/.config/quillfen/settings.ini is damaged (cut short)";
    write_log(m, damaged);
    write_log(m, "a second early line");
    EXPECT_FALSE(std::filesystem::exists(dir.file("log.txt")));
    // The settings are loaded (debug log on), then the spam folder's log is known.
    m.settings.debug_log = 1;
    m.schedule.trace_enabled = true;
    m.info.debug_log_path = dir.file("log.txt");
    write_held_log_lines(m);
    EXPECT_EQ(split_crlf(test::read_file(dir.file("log.txt"))),
              (std::vector<std::string>{damaged, "a second early line"}));
    EXPECT_EQ(m.log.trace_line_count, 0);
    write_log(m, "a later line");
    EXPECT_EQ(split_crlf(test::read_file(dir.file("log.txt"))).size(), 3u);

    // With the debug log off they go like any line; over the cap only their number is written.
    std::filesystem::remove(dir.file("log.txt"));
    m.info.debug_log_path.clear();
    write_log(m, "dropped");
    m.settings.debug_log = 0;
    m.info.debug_log_path = dir.file("log.txt");
    write_held_log_lines(m);
    EXPECT_TRUE(m.log.held_lines.empty());
    m.info.debug_log_path.clear();
    for (size_t i = 0; i < kHeldLogLinesCap + 7; ++i) write_log(m, "early " + std::to_string(i));
    m.settings.debug_log = 1;
    m.info.debug_log_path = dir.file("log.txt");
    write_log(m, "the first line with the log known");  // writes the kept ones first
    const auto lines = split_crlf(test::read_file(dir.file("log.txt")));
    ASSERT_EQ(lines.size(), kHeldLogLinesCap + 2);
    EXPECT_EQ(lines[0], "early 0");
    EXPECT_EQ(lines[kHeldLogLinesCap], "7 more line(s) logged before the log file was known were left out");
    EXPECT_EQ(lines.back(), "the first line with the log known");
}

TEST_F(LogWriterTest, TwoProcessesAppendingAtOnceNeverSplitALine) {
    m.settings.debug_log = 1;
    const std::string a(300, 'a'), b(300, 'b');
    const pid_t child = fork();
    if (child == 0) {
        for (int i = 0; i < 500; ++i) write_log(m, b);
        _exit(0);
    }
    for (int i = 0; i < 500; ++i) write_log(m, a);
    int status = 0;
    waitpid(child, &status, 0);
    const auto lines = split_crlf(test::read_file(dir.file("log.txt")));
    ASSERT_EQ(lines.size(), 1000u);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), a), 500);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), b), 500);
}

}  // namespace
}  // namespace qf
