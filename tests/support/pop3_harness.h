// A Main for tests that talk to a real socket: its waits really deliver Qt events, its log goes
// to a file the test can read, and its sleeps either pass for real (a real server in another
// process needs time) or only nearly so (a scripted server in the test process needs only event
// delivery, and a hang then costs no real time).
#pragma once

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/program_state.h"
#include "platform/services.h"
#include "support/fakes.h"
#include "support/temp_dir.h"

namespace qf::test {

// A clock whose sleeps advance fake time and wait a tiny real moment, so that bytes on loopback
// arrive between turns.
class NearlyInstantClock final : public Clock {
public:
    double timer() override { return inner.timer(); }
    std::chrono::system_clock::time_point now() override { return inner.now(); }
    void sleep_ms(int ms) override {
        inner.sleep_ms(ms);
        std::this_thread::sleep_for(real_sleep);
    }
    FakeClock inner;
    // What a sleep takes for real: longer where a short grace in turns must still outlast a round
    // trip on a busy machine.
    std::chrono::microseconds real_sleep{50};
};

inline std::vector<std::string> split_log(const std::string& text) {
    std::vector<std::string> lines;
    size_t p = 0;
    while (p < text.size()) {
        size_t e = text.find("\r\n", p);
        if (e == std::string::npos) e = text.size();
        lines.push_back(text.substr(p, e - p));
        p = e + 2;
    }
    return lines;
}

template <typename ClockT>
struct LiveMainT {
    ClockT clock;
    QtEventPump pump;
    ScriptedRandom random{{0.5}};
    Services services{clock, pump, random};
    Main m{services};
    TempDir dir;

    LiveMainT() {
        m.settings.debug_log = 1;
        m.info.debug_log_path = dir.file("log.txt");
    }
    std::vector<std::string> log_lines() const { return split_log(read_file(dir.file("log.txt"))); }
    std::string log_text() const { return read_file(dir.file("log.txt")); }
};

using LiveMain = LiveMainT<NearlyInstantClock>;  // for the scripted server
using RealTimeMain = LiveMainT<SystemClock>;     // for Dovecot

}  // namespace qf::test
