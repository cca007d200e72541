// The mark of the message being examined, as the next run finds it after this one ended in every
// way a run ends: a crash of the examination (its stack overflowed, an abort), a kill, a crash
// elsewhere or between two examinations. Each run is a child process of the test.
#include "platform/examination_mark.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <atomic>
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
