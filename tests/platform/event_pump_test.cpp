// The program's event pump: a wait turn delivers events as they arrive and ends as soon as the
// awaited answer is in, instead of sleeping out the rest of its turn.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <chrono>

#include "platform/services.h"
#include "support/fakes.h"

namespace qf {
namespace {

TEST(EventPumpTest, AWakingPumpEndsTheTurnOnceTheAnswerIsIn) {
    QtEventPump pump(true);
    test::FakeClock clock;
    bool answered = false;
    QTimer::singleShot(0, [&answered] { answered = true; });
    QElapsedTimer elapsed;
    elapsed.start();
    // A turn of a minute: only an answer that ends it at once lets this return quickly.
    pump.wait_turn(clock, 60000, [&answered] { return answered; });
    EXPECT_TRUE(answered);
    EXPECT_LT(elapsed.elapsed(), 30000);
    EXPECT_EQ(clock.slept_ms, 0) << "it waits in the event loop, not on the clock";
}

TEST(EventPumpTest, AWakingPumpWaitsOutATurnWithoutAnswerDeliveringEventsMeanwhile) {
    QtEventPump pump(true);
    test::FakeClock clock;
    int delivered = 0;
    QTimer::singleShot(0, [&delivered] { ++delivered; });
    QElapsedTimer elapsed;
    elapsed.start();
    pump.wait_turn(clock, 30, [] { return false; });
    EXPECT_GE(elapsed.elapsed(), 25);
    EXPECT_EQ(delivered, 1);
}

// Counts the events delivered to it: what a delivery of the pump reaches.
class EventCounter final : public QObject {
  public:
    bool event(QEvent* e) override {
        if (e->type() != QEvent::User) return QObject::event(e);
        ++delivered;
        return true;
    }
    int delivered = 0;
};

// A monotonic clock the test moves by hand.
struct HandClock {
    std::chrono::steady_clock::time_point now{std::chrono::seconds(1000)};
    QtEventPump::Monotonic source() {
        return [this] { return now; };
    }
};

TEST(EventPumpTest, ADueDeliveryDeliversOnlyOnceTheIntervalHasPassed) {
    HandClock clock;
    QtEventPump pump(false, clock.source());
    EventCounter target;
    const auto post = [&target] { QCoreApplication::postEvent(&target, new QEvent(QEvent::User)); };

    post();
    pump.deliver_if_due();
    EXPECT_EQ(target.delivered, 1) << "the first call delivers";

    post();
    for (int ms = 0; ms < QtEventPump::kDeliveryIntervalMs; ++ms) {
        pump.deliver_if_due();
        EXPECT_EQ(target.delivered, 1)
            << "a call " << ms << " ms after the last delivery only looks at the clock";
        clock.now += std::chrono::milliseconds(1);
    }
    pump.deliver_if_due();
    EXPECT_EQ(target.delivered, 2) << "the call at the interval delivers";

    // A delivery of any kind starts the interval anew.
    clock.now += std::chrono::milliseconds(3);
    pump.deliver_pending();
    post();
    clock.now += std::chrono::milliseconds(QtEventPump::kDeliveryIntervalMs - 1);
    pump.deliver_if_due();
    EXPECT_EQ(target.delivered, 2);
    clock.now += std::chrono::milliseconds(1);
    pump.deliver_if_due();
    EXPECT_EQ(target.delivered, 3);
    QCoreApplication::removePostedEvents(&target);
}

TEST(EventPumpTest, CallsOftenEnoughNeverLeaveAnEventWaitingLongerThanTheInterval) {
    HandClock clock;
    QtEventPump pump(false, clock.source());
    EventCounter target;
    // Calls at uneven steps of 0 to 3 ms, as the rows of a table take; an event is posted before
    // each call and must be delivered within the interval plus one step.
    const auto start = clock.now;
    auto oldest_waiting = clock.now;
    bool waiting = false;
    auto longest_wait = std::chrono::steady_clock::duration::zero();
    int deliveries = 0;
    for (int call = 0; call < 2000; ++call) {
        if (!waiting) {
            QCoreApplication::postEvent(&target, new QEvent(QEvent::User));
            oldest_waiting = clock.now;
            waiting = true;
        }
        const int before = target.delivered;
        pump.deliver_if_due();
        if (target.delivered != before) {
            ++deliveries;
            longest_wait = std::max(longest_wait, clock.now - oldest_waiting);
            waiting = false;
        }
        clock.now += std::chrono::milliseconds(call % 4);
    }
    EXPECT_LE(longest_wait, std::chrono::milliseconds(QtEventPump::kDeliveryIntervalMs + 3));
    // Never more often than the interval allows.
    const auto span = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now - start).count();
    EXPECT_LE(deliveries, span / QtEventPump::kDeliveryIntervalMs + 1);
    EXPECT_GE(deliveries, span / (QtEventPump::kDeliveryIntervalMs + 3));
    QCoreApplication::removePostedEvents(&target);
}

// Turns answered by posted events (answers from lists and read-ahead) end without a whole
// delivery, but the window's input (here bytes on a pipe, which only a whole delivery looks at,
// as it looks at the display connection) still waits no longer than the interval.
TEST(EventPumpTest, TurnsAnsweredByPostedEventsStillDeliverTheWindowsInputWhenDue) {
    HandClock clock;
    QtEventPump pump(true, clock.source());
    test::FakeClock sleep_clock;
    QObject context;
    bool answered = false;
    const auto turn = [&] {
        answered = false;
        QMetaObject::invokeMethod(&context, [&answered] { answered = true; }, Qt::QueuedConnection);
        pump.wait_turn(sleep_clock, 60000, [&answered] { return answered; });
        EXPECT_TRUE(answered);
    };
    turn();  // the first turn's delivery is due
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    bool input = false;
    QSocketNotifier display(pipe_fds[0], QSocketNotifier::Read);
    QObject::connect(&display, &QSocketNotifier::activated, [&] {
        char byte;
        EXPECT_EQ(::read(pipe_fds[0], &byte, 1), 1);
        input = true;
    });
    ASSERT_EQ(::write(pipe_fds[1], "x", 1), 1);
    int turns = 0;
    while (!input && turns < 100) {
        clock.now += std::chrono::milliseconds(1);
        turn();
        ++turns;
    }
    EXPECT_TRUE(input);
    EXPECT_GE(turns, QtEventPump::kDeliveryIntervalMs - 1) << "not a whole delivery per turn";
    EXPECT_LE(turns, QtEventPump::kDeliveryIntervalMs + 1);
    EXPECT_EQ(sleep_clock.slept_ms, 0);
    display.setEnabled(false);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
}

TEST(EventPumpTest, PumpsWithoutAClockDeliverOnEveryDueCall) {
    test::CountingPump counting;
    for (int i = 0; i < 5; ++i) counting.deliver_if_due();
    EXPECT_EQ(counting.count, 5);
}

TEST(EventPumpTest, WaitTurnsStillDeliverEveryEventAtOnce) {
    HandClock clock;
    QtEventPump pump(true, clock.source());
    EventCounter target;
    pump.deliver_if_due();  // a delivery just now: a due call would look only at the clock
    QCoreApplication::postEvent(&target, new QEvent(QEvent::User));
    bool answered = false;
    QTimer::singleShot(0, [&answered] { answered = true; });
    test::FakeClock sleeper;
    pump.wait_turn(sleeper, 60000, [&answered] { return answered; });
    EXPECT_TRUE(answered);
    EXPECT_EQ(target.delivered, 1);
}

TEST(EventPumpTest, OtherPumpsSleepTheWholeTurnOnTheClockThenDeliver) {
    test::FakeClock clock;
    test::CountingPump counting;
    counting.wait_turn(clock, 10, [] { return true; });
    EXPECT_EQ(clock.slept_ms, 10);
    EXPECT_EQ(counting.count, 1);
    QtEventPump plain;
    plain.wait_turn(clock, 10, [] { return true; });
    EXPECT_EQ(clock.slept_ms, 20);
}

}  // namespace
}  // namespace qf
