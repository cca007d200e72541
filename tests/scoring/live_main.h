// A Main whose waits deliver real events (so real sockets move), with the fake clock and chance of
// the other tests. The pump counts its wait turns and deliveries.
#pragma once

#include <functional>

#include "core/program_state.h"
#include "platform/services.h"
#include "support/fakes.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace qf::test {

class CountingQtPump final : public EventPump {
  public:
    void deliver_pending() override {
        ++deliveries;
        real_.deliver_pending();
    }
    void wait_turn(Clock& clock, int ms, const std::function<bool()>& answered) override {
        ++turns;
        real_.wait_turn(clock, ms, answered);
    }
    int turns = 0;
    int deliveries = 0;

  private:
    QtEventPump real_{true};
};

struct LiveMain {
    LiveMain() {
        m.info.program_folder = folder.path();  // no data.bin: an empty class-C list
        m.message.check_start_time = 36000;
        clock.set_timer(36001);
    }
    FakeClock clock;
    CountingQtPump pump;
    ScriptedRandom random{{0.5}};
    Services services{clock, pump, random};
    TempDir folder;
    Main m{services};
    LogCapture log{m};
};

}  // namespace qf::test
