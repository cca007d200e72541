// Deterministic stand-ins for the platform seams.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/program_state.h"
#include "platform/services.h"

namespace qf::test {

// A clock that moves only when told to (or when someone sleeps on it).
class FakeClock final : public Clock {
public:
    double timer() override { return timer_; }
    std::chrono::system_clock::time_point now() override { return now_; }
    void sleep_ms(int ms) override {
        slept_ms += ms;
        advance_ms(ms);
        if (on_sleep) on_sleep();
    }
    void advance_ms(int ms) {
        timer_ += ms / 1000.0;
        now_ += std::chrono::milliseconds(ms);
    }
    void set_timer(double t) { timer_ = t; }
    void set_now(std::chrono::system_clock::time_point t) { now_ = t; }

    int64_t slept_ms = 0;
    std::function<void()> on_sleep;

private:
    double timer_ = 36000.0;
    std::chrono::system_clock::time_point now_ = std::chrono::system_clock::from_time_t(1'765'000'000);
};

class CountingPump final : public EventPump {
public:
    void deliver_pending() override {
        ++count;
        if (on_deliver) on_deliver();
    }
    int64_t count = 0;
    std::function<void()> on_deliver;
};

// Returns the given values in turn (repeating the last), or a fixed sequence.
class ScriptedRandom final : public RandomSource {
public:
    explicit ScriptedRandom(std::vector<double> values = {0.0}) : values_(std::move(values)) {}
    double next() override {
        const double v = values_[pos_ < values_.size() ? pos_ : values_.size() - 1];
        if (pos_ < values_.size()) ++pos_;
        return v;
    }

private:
    std::vector<double> values_;
    size_t pos_ = 0;
};

// A Main with fake services, ready for a test.
struct TestMain {
    FakeClock clock;
    CountingPump pump;
    ScriptedRandom random{{0.5}};
    Services services{clock, pump, random};
    Main m{services};
};

}  // namespace qf::test
