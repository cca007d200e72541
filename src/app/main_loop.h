// The main wait loop: the program's scheduler for the rest of its life after start-up. Each pass
// sleeps 50 ms and then lets the window system deliver pending events, so every button, tray
// command and dialog runs inside it. It counts down to the next automatic check, keeps the status
// bar current, notices new dial-up connections, queues the scheduled report and, when the
// countdown ends, sends a queued report, runs the check and prunes old archive files. Only one
// check ever runs at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/program_state.h"

namespace qf {

class MainWindowView;
class CheckSteps;
class ArchiveServices;
class ProgramExits;

inline constexpr const char* kConnectivityTestHost = "example.com";
inline constexpr int kPassSleepMs = 50;
inline constexpr int kCountdownStep = 5;  // hundredths of a second per pass
inline constexpr int32_t kManualCheckingInterval = 600;
inline constexpr int kConnectionWaits = 10;

// The countdown of a full check interval, in hundredths of a second. An interval below the
// shortest the options offer (30 s; a missing or damaged setting) counts as 30 s, so that checks
// never follow each other without a pause.
int32_t full_countdown(const Main& m);

// "h:mm AM" / "h:mm PM" of a local time (the form of the report time setting).
std::string time_of_day_hm_ampm(const std::tm& local);
// "h:mm:ss AM" / "h:mm:ss PM" of a local time.
std::string time_of_day_text(const std::tm& local);
std::tm to_local_tm(std::chrono::system_clock::time_point t);

struct LoopPlatform {
    // Active dial-up connections, filling the array (see platform/dialup.h).
    std::function<int32_t(std::vector<RasConnectionRecord>&)> count_dial_up;
    // A host's first IPv4 address as dotted text, "" when it does not resolve.
    std::function<std::string(const std::string&)> resolve_host;
};

class MainLoop {
public:
    MainLoop(Main& m, MainWindowView& window, CheckSteps& check, ArchiveServices& archive, ProgramExits& exits,
             LoopPlatform platform);

    // Runs outer cycles until stop() (the program's own exits end the process instead).
    void run();
    void stop() { stopped_ = true; }
    bool stopped() const { return stopped_; }

    // One turn of the outer cycle: the passes of one countdown and what follows its end.
    void outer_cycle();
    // One pass: sleep, deliver events, status, housekeeping, connection, report queue, countdown.
    void pass();

    // The Check Now button and the tray menu's Check Now.
    void check_now();
    void tray_menu_check_now();

    int16_t dial_up_count() const { return dial_up_count_; }
    const std::string& last_report_date() const { return last_report_date_; }

private:
    void check_on_connection();
    void queue_report_if_due();
    void count_dial_up();
    // Runs check_mail unless a check is already running; answers false when it did not run. An
    // error that leaves the check is logged and the program goes on. A close asked for during the
    // check exits here, once the check has returned.
    bool run_check(bool manual);
    void run_prune();
    void run_report();

    Main& m_;
    MainWindowView& window_;
    CheckSteps& check_;
    ArchiveServices& archive_;
    ProgramExits& exits_;
    LoopPlatform platform_;
    bool stopped_ = false;
    int16_t dial_up_count_ = 0;
    int16_t previous_dial_up_count_ = 0;
    std::string last_report_date_;
};

}  // namespace qf
