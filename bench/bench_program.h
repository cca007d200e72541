// The program's shared state as a benchmark runs it: the real clock, the Qt event pump and the
// system's random source.
#pragma once

#include "core/program_state.h"
#include "platform/services.h"

namespace qf::bench {

struct ProgramState {
    SystemClock clock;
    QtEventPump pump;
    SystemRandom random;
    Services services{clock, pump, random};
    Main m{services};
};

}  // namespace qf::bench
