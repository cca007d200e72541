// The program's state over the real clock, the Qt event pump and the system's random source, as
// the check runs it: what benchmarks and fuzz targets drive the program's rules with, and what
// tests run a real check with (their pump woken by socket events, as the program's is).
#pragma once

#include "core/program_state.h"
#include "platform/services.h"

namespace qf::test {

struct RealProgram {
    explicit RealProgram(bool wake_on_events = false) : pump(wake_on_events) {}

    SystemClock clock;
    QtEventPump pump;
    SystemRandom random;
    Services services{clock, pump, random};
    Main m{services};
};

}  // namespace qf::test
