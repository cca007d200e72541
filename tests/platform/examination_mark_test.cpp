// The mark of the message being examined, as the next run finds it after this one ended in every
// way a run ends: a crash of the examination (its stack overflowed, an abort), a kill, a crash
// elsewhere or between two examinations. Each run is a child process of the test.
#include "platform/examination_mark.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/durable_file.h"
#include "platform/services.h"
#include "support/stack_overflow.h"
#include "support/temp_dir.h"

namespace qf {
namespace {

const MarkedMessage kMessage{"alice@pop.example.test:110", "UID-0042"};
const MarkedMessage kCarried{"bob@pop.example.test:995", "0000abcd"};

// A real fault of integer division (the processor's, not a signal raised).
__attribute__((noipa)) int divide_by(int divisor) {
    volatile int dividend = 1;
    volatile int by = divisor;
    return dividend / by;
}

class ExaminationMarkTest : public ::testing::Test {
  protected:
    // Runs `run` with the mark opened in a child process; answers how the child ended (its wait
    // status).
    int run_child(const std::function<void(ExaminationMark&)>& run) {
        const pid_t child = ::fork();
        if (child == 0) {
            ExaminationMark mark;
            std::string error;
            if (!mark.open(path, error)) ::_exit(3);
            run(mark);
            ::_exit(0);
        }
        int status = 0;
        EXPECT_EQ(::waitpid(child, &status, 0), child);
        return status;
    }

    MarkLeft left_now() {
        ExaminationMark mark;
        std::string error;
        EXPECT_TRUE(mark.open(path, error)) << error;
        return mark.left();
    }

    test::TempDir dir;
    std::string path = dir.file(std::string(kExaminationMarkFileName));
};

// Only a crash signal on the thread that examines, while it examines, marks the message as the
// one that ended the run; what the next run reads after each way of ending.
TEST_F(ExaminationMarkTest, TheNextRunKnowsWhetherTheExaminationCrashed) {
    struct Case {
        const char* name;
        std::function<void(ExaminationMark&)> run;
        int signal;  // how the child ends
        MarkLeft::State state;
    };
    const Case cases[] = {
        {"its stack overflows while it examines",
         [](ExaminationMark& m) {
             m.begin(kMessage);
             test::overflow_stack();
         },
         SIGSEGV, MarkLeft::State::crashed},
        {"it aborts while it examines",
         [](ExaminationMark& m) {
             m.begin(kMessage);
             std::abort();
         },
         SIGABRT, MarkLeft::State::crashed},
        {"it divides an integer by zero while it examines",
         [](ExaminationMark& m) {
             m.begin(kMessage);
             [[maybe_unused]] volatile int quotient = divide_by(0);
         },
         SIGFPE, MarkLeft::State::crashed},
        {"SIGFPE is raised while it examines",
         [](ExaminationMark& m) {
             m.begin(kMessage);
             ::raise(SIGFPE);
         },
         SIGFPE, MarkLeft::State::crashed},
        {"it is killed while it examines",
         [](ExaminationMark& m) {
             m.begin(kMessage);
             ::raise(SIGKILL);
         },
         SIGKILL, MarkLeft::State::examining},
        {"it ends on SIGTERM while it examines",
         [](ExaminationMark& m) {
             m.begin(kMessage);
             ::raise(SIGTERM);
         },
         SIGTERM, MarkLeft::State::examining},
        {"another thread crashes while it examines",
         [](ExaminationMark& m) {
             m.begin(kMessage);
             std::thread([] { ::raise(SIGSEGV); }).join();
         },
         SIGSEGV, MarkLeft::State::examining},
        {"a window handler crashes in a delivery while it examines",
         [](ExaminationMark& m) {
             m.begin(kMessage);
             const WindowEventDelivery delivery;
             test::overflow_stack();
         },
         SIGSEGV, MarkLeft::State::idle},
        {"it crashes after a delivery, while it examines",
         [](ExaminationMark& m) {
             m.begin(kMessage);
             { const WindowEventDelivery delivery; }
             test::overflow_stack();
         },
         SIGSEGV, MarkLeft::State::crashed},
        {"it crashes while it examines inside a delivery (a check asked for from the window)",
         [](ExaminationMark& m) {
             const WindowEventDelivery asked;
             m.begin(kMessage);
             std::abort();
         },
         SIGABRT, MarkLeft::State::crashed},
        {"a window handler crashes in a delivery while it examines inside one",
         [](ExaminationMark& m) {
             const WindowEventDelivery asked;
             m.begin(kMessage);
             const WindowEventDelivery delivery;
             std::abort();
         },
         SIGABRT, MarkLeft::State::idle},
        {"another thread is in a delivery while it examines and crashes",
         [](ExaminationMark& m) {
             m.begin(kMessage);
             static std::atomic<bool> delivering{false};
             std::thread([] {
                 const WindowEventDelivery elsewhere;
                 delivering = true;
                 ::pause();
             }).detach();
             while (!delivering) std::this_thread::yield();
             test::overflow_stack();
         },
         SIGSEGV, MarkLeft::State::crashed},
        {"it crashes after the examination",
         [](ExaminationMark& m) {
             m.begin(kMessage);
             m.end();
             test::overflow_stack();
         },
         SIGSEGV, MarkLeft::State::idle},
        {"it crashes before any examination",
         [](ExaminationMark& m) {
             m.carry({});
             std::abort();
         },
         SIGABRT, MarkLeft::State::idle},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(path.c_str());
        const int status = run_child(c.run);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended with status " << status;
        EXPECT_EQ(WTERMSIG(status), c.signal) << "the crash ended the process as it would have";
        const MarkLeft left = left_now();
        EXPECT_EQ(left.state, c.state);
        if (c.state != MarkLeft::State::idle) {
            EXPECT_EQ(left.message, kMessage);
        }
        EXPECT_EQ(left.signal, c.state == MarkLeft::State::crashed ? c.signal : 0);
    }
}

// The program's event pump delivers the window's events while a message is examined: a window
// handler that crashes in one of its deliveries (the preview of an archived message, say) leaves
// the message to be examined again, whichever way the pump delivers.
TEST_F(ExaminationMarkTest, ACrashInAWindowHandlerThePumpRunsIsNotTheExaminedMessages) {
    SystemClock clock;
    const struct {
        const char* name;
        std::function<void()> deliver;
    } ways[] = {
        {"all that is pending", [] { QtEventPump().deliver_pending(); }},
        {"when a delivery is due", [] { QtEventPump().deliver_if_due(); }},
        {"in a turn of a wait for an answer",
         [&clock] { QtEventPump(true).wait_turn(clock, 50, [] { return false; }); }},
        {"in a turn of a wait that sleeps",
         [&clock] { QtEventPump().wait_turn(clock, 1, [] { return false; }); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        ::unlink(path.c_str());
        const int status = run_child([&way](ExaminationMark& m) {
            m.begin(kMessage);
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [] { test::overflow_stack(); }, Qt::QueuedConnection);
            way.deliver();
        });
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended with status " << status;
        EXPECT_EQ(WTERMSIG(status), SIGSEGV);
        EXPECT_EQ(left_now().state, MarkLeft::State::idle);
    }
}

// What the mark carries reaches the next run, whatever the run then examined; a record shorter
// than the one before leaves nothing of it behind.
TEST_F(ExaminationMarkTest, CarriedMessagesReachTheNextRun) {
    const MarkedMessage long_one{std::string(400, 'Q'), std::string(70, 'W')};
    const int status = run_child([&](ExaminationMark& m) {
        m.carry({kCarried, long_one});
        m.begin(long_one);
        m.end();
        m.carry({kCarried});
        m.begin(kMessage);
        test::overflow_stack();
    });
    ASSERT_TRUE(WIFSIGNALED(status));
    const MarkLeft left = left_now();
    EXPECT_EQ(left.state, MarkLeft::State::crashed);
    EXPECT_EQ(left.message, kMessage);
    EXPECT_EQ(left.carried, std::vector<MarkedMessage>{kCarried});
    const std::string text = test::read_file(path);
    EXPECT_EQ(text.find_first_of("QW"), std::string::npos) << "the longer record before shows through";
}

// A run that opens the mark and ends in order leaves it as it found it, but for what it carries.
TEST_F(ExaminationMarkTest, AnOrderlyEndLeavesTheMarkIdle) {
    {
        ExaminationMark mark;
        std::string error;
        ASSERT_TRUE(mark.open(path, error)) << error;
        EXPECT_EQ(mark.left().state, MarkLeft::State::none) << "a new file holds no mark";
        mark.carry({kCarried});
        mark.begin(kMessage);
    }  // closed while examining: the examination ended with it
    const MarkLeft left = left_now();
    EXPECT_EQ(left.state, MarkLeft::State::idle);
    EXPECT_EQ(left.carried, std::vector<MarkedMessage>{kCarried});
}

// The record as the file holds it: names are kept in a form that reads back the same, and a file
// that holds anything but a whole record says nothing.
TEST(ExaminationMarkText, RecordsReadBackAndDamagedOnesSayNothing) {
    const MarkedMessage odd{"a\tb\nc@host:110", std::string(ExaminationMark::kMaxNameBytes + 9, 'x')};
    const std::string text = mark_record_text('C', 11, odd, {kCarried, kMessage});
    const MarkLeft left = read_mark_text(text + std::string(30, '\0'));
    EXPECT_EQ(left.state, MarkLeft::State::crashed);
    EXPECT_EQ(left.signal, 11);
    EXPECT_EQ(left.message, kept_form(odd));
    EXPECT_EQ(left.message.mailbox, "a b c@host:110");
    EXPECT_EQ(left.message.server_id.size(), ExaminationMark::kMaxNameBytes);
    EXPECT_EQ(left.carried, (std::vector<MarkedMessage>{kCarried, kMessage}));

    const std::string whole = mark_record_text('E', 0, kMessage, {});
    const std::string damaged[] = {
        "",
        whole.substr(0, whole.size() - 1),  // no end line
        "X 000" + whole.substr(5),          // an unknown state
        "E 0a0" + whole.substr(5),          // a signal that is no number
        "E 000\nexamining\tonly-one-field\nend\n",
        "E 000\nexamining\ta\tb\nsomething\ta\tb\nend\n",
    };
    for (const std::string& d : damaged) EXPECT_EQ(read_mark_text(d).state, MarkLeft::State::none) << d;
}

// A second name of the mark's file (a snapshot, a backup link) is cut off before the mark writes:
// the other name keeps what the file held, the mark reads it as before, and the log is told.
TEST_F(ExaminationMarkTest, ASecondNameOfTheMarksFileIsCutOffBeforeItIsWritten) {
    const std::string before = mark_record_text('-', 0, {}, {kCarried});
    test::write_file(path, before);
    const std::string backup = dir.file("examining-backup.tmp");
    ASSERT_EQ(::link(path.c_str(), backup.c_str()), 0);
    ExaminationMark mark;
    std::string error;
    FileNote note;
    ASSERT_TRUE(mark.open(path, error, &note)) << error;
    EXPECT_EQ(note.kind, FileNote::Kind::cut);
    EXPECT_NE(note.text.find(path), std::string::npos) << note.text;
    EXPECT_EQ(mark.left().state, MarkLeft::State::idle);
    EXPECT_EQ(mark.left().carried, std::vector<MarkedMessage>{kCarried});
    mark.begin(kMessage);
    EXPECT_EQ(test::read_file(backup), before);
    EXPECT_EQ(read_mark_text(test::read_file(path)).state, MarkLeft::State::examining);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 1U);
}

// A second name given to the mark's file while the run holds it open (`ln`, a `cp -al` snapshot
// between two checks, or in the middle of an examination) is cut off before the mark's next write,
// whichever change that is: the other name keeps the mark as it was, names no message examined later,
// and the log is told once.
TEST_F(ExaminationMarkTest, ASecondNameGivenWhileTheMarkIsOpenIsCutOffBeforeItsNextWrite) {
    const MarkedMessage later{"alice@pop.example.test:110", "UID-0043"};
    const struct {
        const char* name;
        bool examining;  // the name is given while a message is examined
        std::function<void(ExaminationMark&)> write;
        MarkLeft::State state;  // what the program's file says then
    } cases[] = {
        {"the next examination", false, [&](ExaminationMark& m) { m.begin(later); },
         MarkLeft::State::examining},
        {"the end of the examination", true, [](ExaminationMark& m) { m.end(); }, MarkLeft::State::idle},
        {"the next messages carried", false, [](ExaminationMark& m) { m.carry({}); }, MarkLeft::State::idle},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(path.c_str());
        const std::string backup = dir.file("examining-backup.tmp");
        ::unlink(backup.c_str());
        ExaminationMark mark;
        std::string error;
        ASSERT_TRUE(mark.open(path, error)) << error;
        mark.carry({kCarried});
        mark.begin(kMessage);
        if (!c.examining) mark.end();
        ASSERT_EQ(::link(path.c_str(), backup.c_str()), 0);
        const std::string held = test::read_file(backup);

        c.write(mark);
        const FileNote note = mark.take_note();
        EXPECT_EQ(note.kind, FileNote::Kind::cut);
        EXPECT_NE(note.text.find(path + " had another name besides this one"), std::string::npos)
            << note.text;
        EXPECT_EQ(test::read_file(backup), held) << "the other name keeps what it held";
        struct stat st {};
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_nlink, 1U);
        EXPECT_EQ(st.st_mode & 07777, 0600U);
        EXPECT_EQ(read_mark_text(test::read_file(path)).state, c.state);

        // Written on, the mark reaches its own file only, and the log hears of no other cut.
        mark.begin(later);
        mark.end();
        mark.begin(later);
        EXPECT_EQ(mark.take_note().kind, FileNote::Kind::none);
        EXPECT_EQ(test::read_file(backup), held);
        const MarkLeft left = read_mark_text(test::read_file(path));
        EXPECT_EQ(left.state, MarkLeft::State::examining);
        EXPECT_EQ(left.message, later);
        EXPECT_EQ(mark.take_loss(), "");
    }
}

// A crash after the cut is marked in the program's file, not in the other name's.
TEST_F(ExaminationMarkTest, ACrashAfterTheCutIsMarkedUnderTheProgramsNameOnly) {
    const std::string backup = dir.file("examining-backup.tmp");
    const int status = run_child([&](ExaminationMark& m) {
        m.begin(kCarried);
        m.end();
        if (::link(path.c_str(), backup.c_str()) != 0) ::_exit(4);
        m.begin(kMessage);
        test::overflow_stack();
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended with status " << status;
    const MarkLeft left = left_now();
    EXPECT_EQ(left.state, MarkLeft::State::crashed);
    EXPECT_EQ(left.message, kMessage);
    const MarkLeft other = read_mark_text(test::read_file(backup));
    EXPECT_EQ(other.state, MarkLeft::State::idle);
    EXPECT_EQ(other.message, kCarried);
}

// A name deleted (or replaced) while the mark is open is opened afresh at the next write, which
// writes the whole record: a crash then still reaches the next run.
TEST_F(ExaminationMarkTest, AMarkWhoseNameWasDeletedIsWrittenUnderItAgain) {
    ExaminationMark mark;
    std::string error;
    ASSERT_TRUE(mark.open(path, error)) << error;
    mark.carry({kCarried});
    ASSERT_EQ(::unlink(path.c_str()), 0);
    mark.begin(kMessage);
    MarkLeft left = read_mark_text(test::read_file(path));
    EXPECT_EQ(left.state, MarkLeft::State::examining);
    EXPECT_EQ(left.carried, std::vector<MarkedMessage>{kCarried});

    // Replaced while a message is examined: the end writes the whole record, the other file's text
    // blanked behind it.
    const std::string other = dir.file("other.tmp");
    test::write_file(other, std::string(300, 'Z'));
    ASSERT_EQ(::rename(other.c_str(), path.c_str()), 0);
    mark.end();
    const std::string text = test::read_file(path);
    left = read_mark_text(text);
    EXPECT_EQ(left.state, MarkLeft::State::idle);
    EXPECT_EQ(left.message, kMessage);
    EXPECT_EQ(left.carried, std::vector<MarkedMessage>{kCarried});
    EXPECT_EQ(text.find('Z'), std::string::npos);
    EXPECT_EQ(mark.take_note().kind, FileNote::Kind::none);
}

// Where the other name is left, the mark goes on in the file as it is, as the program's other files
// do: while another process holds the file open (the log is told once, and the name is cut off
// once that process has let go), and after a cut that failed (told to the user, and not tried again
// at every write, only after a while). Each run is a child: what the opener found is kept per process.
TEST_F(ExaminationMarkTest, AnOtherNameThatIsLeftKeepsTheMarkGoingInTheFileAsItIs) {
    const std::string backup = dir.file("examining-backup.tmp");
    const auto run = [&](const std::function<int(ExaminationMark&)>& steps) {
        ::unlink(path.c_str());
        ::unlink(backup.c_str());
        const pid_t child = ::fork();
        if (child == 0) {
            // The mark's descriptor is the highest one open: the one a limit below leaves.
            const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            ::close(probe);
            ExaminationMark mark;
            std::string error;
            if (!mark.open(path, error)) ::_exit(127);
            mark.carry({});
            ::_exit(steps(mark));
        }
        int status = 0;
        EXPECT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status));
        return WEXITSTATUS(status);
    };
    const auto says = [](const std::string& file, const MarkedMessage& examining) {
        const MarkLeft left = read_mark_text(test::read_file(file));
        return left.state == MarkLeft::State::examining && left.message == examining;
    };

    // Once what left the other name is gone, the next change cuts it off: the other name keeps the
    // record it last got (kCarried examined), the program's file goes on alone. Bits 8 and 16.
    const auto cut_at_next_change = [&](ExaminationMark& mark) {
        int bits = 0;
        mark.end();
        if (mark.take_note().kind != FileNote::Kind::cut) bits |= 8;
        mark.begin(kMessage);
        if (!says(path, kMessage) || !says(backup, kCarried)) bits |= 16;
        return bits;
    };

    // Held by another process (here a descriptor of the opener's own, which counts the same).
    int wrong = run([&](ExaminationMark& mark) {
        int bits = 0;
        std::string error;
        const int holder = open_own_file_to_append(path, O_RDWR, error);
        if (holder < 0) return 64;
        if (::link(path.c_str(), backup.c_str()) != 0) return 64;
        mark.begin(kMessage);
        const FileNote shared = mark.take_note();
        if (shared.kind != FileNote::Kind::shared || shared.for_user()) bits |= 1;
        if (!says(backup, kMessage)) bits |= 2;
        mark.end();
        mark.begin(kCarried);
        if (mark.take_note().kind != FileNote::Kind::none) bits |= 4;
        ::close(holder);
        return bits | cut_at_next_change(mark);
    });
    EXPECT_EQ(wrong, 0) << "bits: 1 told the log, 2 written as it is, 4 told once, 8 cut once let go, "
                           "16 cut off";

    // A cut that fails: no descriptor is left for the copy (the other name is read through one
    // opened before).
    wrong = run([&](ExaminationMark& mark) {
        int bits = 0;
        if (::link(path.c_str(), backup.c_str()) != 0) return 64;
        const int other = ::open(backup.c_str(), O_RDONLY | O_CLOEXEC);
        const auto other_says = [other](const MarkedMessage& examining) {
            std::string text(4096, '\0');
            const ssize_t n = ::pread(other, text.data(), text.size(), 0);
            text.resize(n > 0 ? static_cast<size_t>(n) : 0);
            const MarkLeft left = read_mark_text(text);
            return left.state == MarkLeft::State::examining && left.message == examining;
        };
        const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ::close(probe);
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        const rlim_t before = limit.rlim_cur;
        limit.rlim_cur = static_cast<rlim_t>(probe);
        ::setrlimit(RLIMIT_NOFILE, &limit);
        mark.begin(kMessage);
        const FileNote failed = mark.take_note();
        if (failed.kind != FileNote::Kind::not_cut || !failed.for_user() ||
            failed.text.find(path + " has another name besides this one (a hard link), which could not be "
                                    "cut off (cannot make a file to copy it to: ") != 0)
            bits |= 1;
        if (!other_says(kMessage) || mark.take_loss() != "") bits |= 2;
        mark.end();
        mark.begin(kCarried);
        if (mark.take_note().kind != FileNote::Kind::none || !other_says(kCarried)) bits |= 4;
        limit.rlim_cur = before;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        set_cut_retry_interval_for_test(std::chrono::steady_clock::duration::zero());
        return bits | cut_at_next_change(mark);
    });
    EXPECT_EQ(wrong, 0) << "bits: 1 told the user, 2 written as it is, 4 not tried nor told again, "
                           "8 tried again later, 16 cut off";
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 1U);
}

// A link in the mark's place is not written through.
TEST_F(ExaminationMarkTest, ALinkInTheMarksPlaceIsNotUsed) {
    const std::string outside = dir.file("outside.txt");
    test::write_file(outside, "mine");
    ASSERT_EQ(::symlink(outside.c_str(), path.c_str()), 0);
    ExaminationMark mark;
    std::string error;
    EXPECT_FALSE(mark.open(path, error));
    EXPECT_FALSE(error.empty());
    mark.begin(kMessage);
    EXPECT_EQ(test::read_file(outside), "mine");
}

}  // namespace
}  // namespace qf
