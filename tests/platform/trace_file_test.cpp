#include "platform/trace_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>

#include "core/log_writer.h"
#include "support/fakes.h"
#include "support/temp_dir.h"

namespace qf {
namespace {

constexpr size_t kWhole = size_t{1} << 30;

// A disk with no room left, and a count of how often it was asked.
int g_reserve_calls = 0;
bool g_disk_full = false;
int reserve_on_test_disk(int fd, off_t length) {
    ++g_reserve_calls;
    if (g_disk_full) return ENOSPC;
    return ::posix_fallocate(fd, 0, length);
}

class TraceFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_reserve_calls = 0;
        g_disk_full = false;
        trace.set_reserve(reserve_on_test_disk);
    }
    test::TempDir dir;
    std::string path = dir.file("qf.tmp");
    TraceFile trace;
};

// A full disk: the trace is not mapped (no write can fault), the entry is dropped, and for a while
// nothing is tried again; once there is room, entries are kept again.
TEST_F(TraceFileTest, AFullDiskDropsEntriesUntilThereIsRoomAgain) {
    g_disk_full = true;
    EXPECT_FALSE(trace.append(path, "one\n", false));
    EXPECT_EQ(trace.last_error(), ENOSPC);
    EXPECT_FALSE(trace.is_open());
    EXPECT_EQ(g_reserve_calls, 1);
    // Within the pause, entries are dropped without touching the disk.
    EXPECT_FALSE(trace.append(path, "two\n", false));
    EXPECT_EQ(g_reserve_calls, 1);
    // A file made on the full disk is left with nothing in it.
    EXPECT_EQ(std::filesystem::file_size(path), 0u);

    g_disk_full = false;
    trace.set_retry_interval({});
    EXPECT_TRUE(trace.append(path, "three\n", false));
    EXPECT_EQ(read_mapped_entries(path, kWhole), "three\n");
}

// The disk fills while the trace is open: a long entry that needs the file to grow is dropped, and
// what the file holds stays readable.
TEST_F(TraceFileTest, AFullDiskWhenTheTraceMustGrowKeepsWhatItHolds) {
    trace.set_retry_interval({});
    ASSERT_TRUE(trace.append(path, "kept\n", false));
    g_disk_full = true;
    EXPECT_FALSE(trace.append(path, std::string(TraceFile::kStep * 2, 'x'), false));
    EXPECT_EQ(trace.last_error(), ENOSPC);
    EXPECT_EQ(read_mapped_entries(path, kWhole), "kept\n");
    g_disk_full = false;
    EXPECT_TRUE(trace.append(path, "next\n", false));
    EXPECT_EQ(read_mapped_entries(path, kWhole), "kept\nnext\n");
}

// Another process cuts the file short between two of the writer's looks: the write into the part
// that is gone does not kill the program; the trace is opened afresh, as it now is, and takes the
// entry.
TEST_F(TraceFileTest, AFileCutShortUnderTheMappingTakesTheNextEntry) {
    trace.set_check_interval(std::chrono::hours(1));  // no look at the file between entries
    const std::string filled(40000, 'x');             // the next entry goes well past the first page
    struct Case {
        const char* name;
        off_t cut_to;
        bool empty_first;
        std::string expected;
    };
    const Case cases[] = {
        {"cut to nothing", 0, false, "after\n"},
        {"cut to nothing, then emptied", 0, true, "after\n"},
        {"cut to its first page", 4096, false, "before\n" + filled.substr(0, 4096 - 7) + "after\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(path.c_str());
        trace.close();
        ASSERT_TRUE(trace.append(path, "before\n", false));
        ASSERT_TRUE(trace.append(path, filled, false));
        ASSERT_EQ(::truncate(path.c_str(), c.cut_to), 0);
        EXPECT_TRUE(trace.append(path, "after\n", c.empty_first));
        EXPECT_EQ(read_mapped_entries(path, kWhole), c.expected);
    }
}

// Only faults in the trace's own mapping are caught: any other SIGBUS still ends the process.
TEST_F(TraceFileTest, ASigbusElsewhereStillEndsTheProcess) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        trace.append(path, "entry\n", false);
        ::raise(SIGBUS);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGBUS);
}

// A link planted in the trace's place is neither written through nor read.
TEST_F(TraceFileTest, ALinkInTheTracesPlaceIsNotFollowed) {
    const std::string outside = dir.file("outside.txt");
    const std::string original(1000, 'o');
    test::write_file(outside, original);
    ASSERT_EQ(::symlink(outside.c_str(), path.c_str()), 0);
    EXPECT_FALSE(trace.append(path, "entry\n", true));
    EXPECT_EQ(trace.last_error(), ELOOP);
    EXPECT_EQ(test::read_file(outside), original);
    EXPECT_EQ(read_mapped_entries(path, kWhole), "");
}

// A file of `size` bytes that holds `start` at its start and nothing (a hole, no disk) after it.
void write_sparse(const std::string& path, uint64_t size, const std::string& start) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ASSERT_EQ(::pwrite(fd, start.data(), start.size(), 0), static_cast<ssize_t>(start.size()));
    ::close(fd);
}

uint64_t disk_bytes(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return static_cast<uint64_t>(st.st_blocks) * 512;
}

// A file in the trace's place larger than any trace (left by something else, or damaged) is
// emptied by the first entry, never reserved: afterwards it is as small as a new trace. A file
// within the cap keeps its entries and loses only the unused room behind them.
TEST_F(TraceFileTest, AFileLargerThanATraceIsEmptiedNotReserved) {
    const struct {
        const char* name;
        uint64_t size;
        std::string start;
        std::string expected;
    } cases[] = {
        {"a hole of 1 GiB", uint64_t{1} << 30, "", "new\n"},
        {"1 GiB with entries at its start", uint64_t{1} << 30, "old\n", "new\n"},
        {"one byte over the cap", TraceFile::kMaxSize + 1, "old\n", "new\n"},
        {"at the cap: entries, then NULs", TraceFile::kMaxSize, "old\n", "old\nnew\n"},
        {"entries, then 10 MiB of NULs", 10u << 20, "old\n", "old\nnew\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        trace.close();
        write_sparse(path, c.size, c.start);
        ASSERT_TRUE(trace.append(path, "new\n", false));
        EXPECT_EQ(read_mapped_entries(path, kWhole), c.expected);
        EXPECT_EQ(std::filesystem::file_size(path), TraceFile::kStep);
        EXPECT_LE(disk_bytes(path), 2 * TraceFile::kStep);
    }
}

// An entry that would take the trace past its cap starts it anew; one larger than the cap is not
// written, and what the trace holds stays.
TEST_F(TraceFileTest, EntriesNeverTakeTheFilePastItsCap) {
    ASSERT_TRUE(trace.append(path, "first\n", false));
    const std::string big(TraceFile::kMaxSize - 3, 'x');
    ASSERT_TRUE(trace.append(path, big, false));
    EXPECT_TRUE(read_mapped_entries(path, kWhole) == big);
    EXPECT_LE(std::filesystem::file_size(path), TraceFile::kMaxSize);
    EXPECT_FALSE(trace.append(path, std::string(TraceFile::kMaxSize + 1, 'y'), false));
    EXPECT_EQ(trace.last_error(), EMSGSIZE);
    EXPECT_TRUE(read_mapped_entries(path, kWhole) == big);
    EXPECT_TRUE(trace.append(path, "next\n", true));
    EXPECT_EQ(read_mapped_entries(path, kWhole), "next\n");
    EXPECT_EQ(std::filesystem::file_size(path), TraceFile::kStep);
}

// The crash report's read looks at no more of a file than a trace can hold.
TEST(TraceReadTest, LooksAtNoMoreOfAFileThanATraceHolds) {
    test::TempDir dir;
    const std::string path = dir.file("qf.tmp");
    write_sparse(path, uint64_t{1} << 30, "first\n");
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "last\n", 5, (off_t{1} << 30) - 5), 5);
    ::close(fd);
    EXPECT_EQ(read_mapped_entries(path, kWhole), "first\n");
    EXPECT_EQ(std::filesystem::file_size(path), uint64_t{1} << 30) << "reading changes nothing";
}

// The real thing: a spam folder on a small filesystem that is full. Mounting one needs a mount
// namespace; where the system gives none, the seam above stands in for it.
TEST(TraceOnAFullFilesystem, LogLinesGoOnAndTheTraceComesBackWithRoom) {
    test::TempDir dir;
    const std::string mount_point = dir.file("small");
    std::filesystem::create_directory(mount_point);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // 77: no filesystem could be made; 1..: what went wrong; a signal: the program died.
        const int flags = ::geteuid() == 0 ? CLONE_NEWNS : (CLONE_NEWUSER | CLONE_NEWNS);
        if (::unshare(flags) != 0) ::_exit(77);
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(77);
        if (::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=256k") != 0) ::_exit(77);
        const std::string filler = mount_point + "/filler";
        {
            const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT, 0600);
            const std::string block(4096, 'f');
            while (::write(fd, block.data(), block.size()) > 0) {
            }
            ::close(fd);
        }
        test::TestMain t;
        Main& m = t.m;
        m.settings.spam_bin = mount_point;
        m.info.debug_log_path = mount_point + "/log.txt";
        m.settings.debug_log = 1;
        m.schedule.trace_enabled = true;
        m.log.trace_file.set_retry_interval({});
        for (int i = 0; i < 30; ++i) write_log(m, "a line on a full disk " + std::to_string(i));
        if (m.log.trace_file.is_open()) ::_exit(1);
        if (m.log.trace_file.last_error() != ENOSPC) ::_exit(2);
        ::unlink(filler.c_str());
        write_log(m, "room again");
        if (!m.log.trace_file.is_open()) ::_exit(3);
        if (read_crash_trace(crash_trace_path(mount_point), kWhole).empty()) ::_exit(4);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_FALSE(WIFSIGNALED(status)) << "the writer died of signal " << WTERMSIG(status);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no small filesystem can be mounted here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace qf
