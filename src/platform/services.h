// The seams between the program and the machine it runs on: time, sleeping, chance and the
// delivery of pending window events. The program uses the real ones; tests hand in their own so
// that waits take no time and every run is the same.
#pragma once

#include <chrono>
#include <ctime>
#include <cstdint>
#include <functional>
#include <string>

namespace qf {

class Clock {
public:
    virtual ~Clock() = default;
    // Seconds since local midnight, with fractions (the elapsed-time log lines use differences).
    virtual double timer() = 0;
    // Wall-clock time, for time stamps and the report schedule.
    virtual std::chrono::system_clock::time_point now() = 0;
    // Blocks the calling thread; the fake advances its own time instead.
    virtual void sleep_ms(int ms) = 0;
};

class EventPump {
public:
    virtual ~EventPump() = default;
    // Lets the window system deliver what is pending, so the window stays responsive.
    virtual void deliver_pending() = 0;
    // One turn of a wait for an answer: `ms` of sleep on `clock`, then delivery of what is
    // pending. A pump that can sleep until events arrive delivers them as they come instead and
    // ends the turn early once `answered()` holds, so an answer that is in never waits out the
    // rest of its turn.
    virtual void wait_turn(Clock& clock, int ms, const std::function<bool()>& answered);
    // For loops that call often while they work: delivers what is pending when the last delivery
    // is long enough ago that the window would otherwise answer late; between, it costs a look at
    // the clock. A pump without such a clock delivers every time.
    virtual void deliver_if_due() { deliver_pending(); }
};

class RandomSource {
public:
    virtual ~RandomSource() = default;
    // A number in [0, 1).
    virtual double next() = 0;
};

class SystemClock final : public Clock {
public:
    double timer() override;
    std::chrono::system_clock::time_point now() override;
    void sleep_ms(int ms) override;

private:
    // The local time of day of the last whole second read: the time-zone conversion is made once
    // per second, not on every read.
    std::time_t last_second_ = -1;
    double last_second_of_day_ = 0;
};

// Delivers pending Qt events when an application object exists; otherwise does nothing. With
// `wake_on_events` its wait turns sleep in the event loop and end as soon as the awaited answer
// was delivered (the program's pump); without, a turn sleeps on the clock as a whole. A turn whose
// answer is among the posted events ends after delivering those, with a whole delivery only when
// one is due (below).
// `deliver_if_due` delivers only when the last delivery is `kDeliveryIntervalMs` or more ago on
// the monotonic clock (the window's input arrives on the display connection, which only a
// delivery reads, so this bounds how late the window answers); the clock can be replaced.
// Every delivery is the window's, not a message's examination's (WindowEventDelivery): a crash in
// a handler it runs does not set aside the message being examined.
class QtEventPump final : public EventPump {
public:
    using Monotonic = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr int kDeliveryIntervalMs = 10;

    explicit QtEventPump(bool wake_on_events = false, Monotonic monotonic = {})
        : wake_on_events_(wake_on_events), monotonic_(std::move(monotonic)) {}
    void deliver_pending() override;
    void wait_turn(Clock& clock, int ms, const std::function<bool()>& answered) override;
    void deliver_if_due() override;

private:
    std::chrono::steady_clock::time_point monotonic_now() const;

    bool wake_on_events_;
    Monotonic monotonic_;
    // Time of the last delivery, if any; the first call is always due.
    bool delivered_ = false;
    std::chrono::steady_clock::time_point last_delivery_;
};

class SystemRandom final : public RandomSource {
public:
    SystemRandom();
    double next() override;

private:
    uint64_t state_;
};

struct Services {
    Clock& clock;
    EventPump& events;
    RandomSource& random;
};

}  // namespace qf
