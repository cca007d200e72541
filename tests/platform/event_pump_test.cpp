// The program's event pump: a wait turn delivers events as they arrive and ends as soon as the
// awaited answer is in, instead of sleeping out the rest of its turn.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>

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
