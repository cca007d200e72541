/*
 * Runs the program after start-up from the schedule state held in Main. outer_cycle arms the
 * countdown and calls pass until it reaches zero; each pass takes kCountdownStep hundredths off it
 * after a 50 ms sleep. When the countdown ends, a queued report goes out, then run_check and
 * run_prune run unless checking is manual. stopped_ is tested after every event delivery, because
 * a handler may call stop().
 */
#include "app/main_loop.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <exception>

#include "core/check_steps.h"
#include "core/log_writer.h"
#include "app/main_frame.h"
#include "core/main_window_view.h"
#include "archive/archive_services.h"
#include "core/spam_list_view.h"
#include "core/global_keys.h"

namespace qf {

// Example: an interval of 60 s, if not below kDefaultCheckInterval, gives 6000 hundredths.
int32_t full_countdown(const Main& m) {
    const int32_t seconds = std::max(m.settings.check_interval, kDefaultCheckInterval);
    return seconds * 100;
}

// localtime_r fills a tm owned by the caller, so the result shares no static buffer with other
// callers.
std::tm to_local_tm(std::chrono::system_clock::time_point t) {
    const std::time_t tt = std::chrono::system_clock::to_time_t(t);
    std::tm local{};
    localtime_r(&tt, &local);
    return local;
}

namespace {

// Hours 0 and 12 both map to 12, so 00:30 shows "12:30 AM" and 13:05 shows "1:05 PM".
int hour12(const std::tm& t) {
    const int h = t.tm_hour % 12;
    return h == 0 ? 12 : h;
}

const char* am_pm(const std::tm& t) { return t.tm_hour < 12 ? "AM" : "PM"; }

// tm_year counts from 1900 and tm_mon from 0, hence the offsets; the result keys the once-a-day
// report.
std::string date_text(const std::tm& t) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    return buf;
}

// The countdown's whole seconds, rounded down (towards minus infinity), so that a countdown that
// has run past zero shows -1 at once and not only a second later.
int32_t whole_seconds(int32_t hundredths) {
    return static_cast<int32_t>(std::floor(static_cast<double>(hundredths) / 100.0));
}

}  // namespace

std::string time_of_day_hm_ampm(const std::tm& local) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%d:%02d %s", hour12(local), local.tm_min, am_pm(local));
    return buf;
}

std::string time_of_day_text(const std::tm& local) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%d:%02d:%02d %s", hour12(local), local.tm_min, local.tm_sec, am_pm(local));
    return buf;
}

MainLoop::MainLoop(Main& m, MainWindowView& window, CheckSteps& check, ArchiveServices& archive,
                   ProgramExits& exits, LoopPlatform platform)
    : m_(m), window_(window), check_(check), archive_(archive), exits_(exits), platform_(std::move(platform)) {}

void MainLoop::run() {
    while (!stopped_) outer_cycle();
}

void MainLoop::count_dial_up() {
    if (!platform_.count_dial_up) return;
    // The platform's count is narrowed to int16_t; without a counter the previous count stays.
    dial_up_count_ = static_cast<int16_t>(platform_.count_dial_up(m_.schedule.ras_connections));
}

void MainLoop::outer_cycle() {
    if (m_.settings.dial_up == "yes") {
        write_log(m_, "getting ras connection count");
        count_dial_up();
    }
    // Events are delivered before the countdown is armed, so a stop() or check_now from a handler
    // is seen first.
    m_.services.events.deliver_pending();
    if (stopped_) return;
    // Only a countdown at or below zero is re-armed; a positive one, such as 1200 from start-up or
    // 100 from check_on_connection, is kept.
    if (m_.schedule.check_countdown <= 0) m_.schedule.check_countdown = full_countdown(m_);
    write_log(m_, "Entering main wait loop");
    while (m_.schedule.check_countdown > 0 && !stopped_) pass();
    if (stopped_) return;
    // The report is sent even in manual mode, because the manual return comes after it.
    if (m_.schedule.report_queued) run_report();
    if (m_.settings.check_interval == kManualCheckingInterval) return;

    window_.set_status_text(kStatusState, kCheckingStatus);
    write_log(m_, "entering check_mail");
    // false means the check was refused or an exit was asked for; pruning is skipped in both
    // cases.
    if (!run_check(false)) return;
    write_log(m_, "done with check_mail");
    write_log(m_, "entering prune_mail");
    run_prune();
    write_log(m_, "done with prune_mail" + time_of_day_text(to_local_tm(m_.services.clock.now())));
}

void MainLoop::pass() {
    m_.services.clock.sleep_ms(kPassSleepMs);
    m_.services.events.deliver_pending();
    if (stopped_) return;
    window_.set_status_text(kStatusHeld, "Items Held: " + std::to_string(window_.spam_list().row_count()));
    // The snapshot is taken before housekeeping may recount, so a rise in connections within this
    // pass triggers check_on_connection below.
    previous_dial_up_count_ = dial_up_count_;

    // Housekeeping about every three seconds: the test holds for a tenth of a second in three.
    const float t = static_cast<float>(m_.services.clock.timer());
    // With timer in seconds, t = 6.04 gives 60, which divides by 30, so the block runs; t = 6.1
    // gives 61 and is skipped. With 50 ms passes the block can run twice in one slot.
    if (static_cast<int64_t>(std::floor(t * 10.0f)) % 30 == 0) {
        window_.hide_search_window();
        window_.hide_progress_window();
        if (m_.settings.dial_up == "yes") count_dial_up();
    }

    if (m_.settings.check_when_connect == "yes" && previous_dial_up_count_ < dial_up_count_) check_on_connection();

    queue_report_if_due();

    if (m_.settings.check_interval == kManualCheckingInterval) {
        window_.set_status_text(kStatusState, "Manual Checking");
    } else if (m_.settings.dial_up == "no" || dial_up_count_ > 0) {
        // At 5 hundredths a pass, 6000 takes 1200 passes: about 60 s plus the time spent handling
        // events.
        m_.schedule.check_countdown -= kCountdownStep;
        window_.set_status_text(kStatusState,
                                "Next Check: " + std::to_string(whole_seconds(m_.schedule.check_countdown)) + " seconds");
    } else {
        window_.set_status_text(kStatusState, "Not Connected");
    }
}

void MainLoop::check_on_connection() {
    // A new connection may take a while to carry traffic: try the test host, waiting about four
    // seconds between tries, at most ten waits; the check follows a second later either way.
    const auto resolve = [&] { return platform_.resolve_host ? platform_.resolve_host(kConnectivityTestHost) : std::string(); };
    std::string answer = resolve();
    for (int waits = 0; answer.empty() && waits < kConnectionWaits && !stopped_; ++waits) {
        window_.set_status_text(kStatusState, "Waiting for Connection...");
        // 400 sleeps of 10 ms make the four-second wait, with events delivered between them.
        for (int i = 0; i < 400 && !stopped_; ++i) {
            m_.services.clock.sleep_ms(10);
            m_.services.events.deliver_pending();
        }
        answer = resolve();
    }
    m_.schedule.check_countdown = 100;
}

void MainLoop::queue_report_if_due() {
    const std::tm now = to_local_tm(m_.services.clock.now());
    // The times are compared as text, so report_time must match "h:mm AM" exactly. The match holds
    // for a whole minute, which is why the date check below is needed.
    if (time_of_day_hm_ampm(now) != m_.settings.report_time) return;
    // The report days hold the names of the weekdays their boxes name.
    const std::string_view day = weekday_name(now.tm_wday + 1);
    if (day.empty() || m_.settings.report_days.find(day) == std::string::npos) return;
    const std::string today = date_text(now);
    // last_report_date_ limits queuing to once per date, but it is kept only in this object's
    // memory.
    if (today == last_report_date_) return;
    write_log(m_, time_of_day_text(now) + " Queued Report");
    m_.schedule.report_queued = true;
    last_report_date_ = today;
}

bool MainLoop::run_check(bool manual) {
    if (m_.schedule.check_running) {
        write_log(m_, "Check request ignored - a check is already running");
        return false;
    }
    if (m_.schedule.list_windows_open > 0) {
        write_log(m_, "Check request ignored - the message preview or the search is open");
        return false;
    }
    // Because check_running is set before check_mail, a Check Now delivered during the check is
    // refused.
    m_.schedule.check_running = true;
    if (manual) m_.schedule.manual_check = true;
    try {
        check_.check_mail();
    } catch (const std::exception& e) {
        write_log(m_, std::string("check_mail failed: ") + e.what());
        window_.hide_progress_window();
    } catch (...) {
        write_log(m_, "check_mail failed");
        window_.hide_progress_window();
    }
    // Both catch paths reach here, so a throwing check never leaves check_running set.
    if (manual) m_.schedule.manual_check = false;
    m_.schedule.check_running = false;
    if (!m_.schedule.exit_after_check.empty()) {
        const std::string text = m_.schedule.exit_after_check;
        exits_.exit_program(text);
        stopped_ = true;  // only reached when the exit did not end the process (tests)
        return false;
    }
    return true;
}

void MainLoop::run_prune() {
    try {
        check_.prune_mail();
    } catch (const std::exception& e) {
        write_log(m_, std::string("prune_mail failed: ") + e.what());
    } catch (...) {
        write_log(m_, "prune_mail failed");
    }
}

void MainLoop::run_report() {
    try {
        archive_.report_mail();
    } catch (const std::exception& e) {
        write_log(m_, std::string("report_mail failed: ") + e.what());
    } catch (...) {
        write_log(m_, "report_mail failed");
    }
}

void MainLoop::check_now() {
    // Ignored until start-up has finished. The guards repeat run_check's so that a refused request
    // does not reset the countdown.
    if (!m_.schedule.startup_done) return;
    if (m_.schedule.check_running) {
        write_log(m_, "Check Now ignored - a check is already running");
        return;
    }
    if (m_.schedule.list_windows_open > 0) {
        write_log(m_, "Check Now ignored - the message preview or the search is open");
        return;
    }
    // Re-arming first means the next automatic check comes a full interval after this one.
    m_.schedule.check_countdown = full_countdown(m_);
    window_.set_status_text(kStatusState, kCheckingStatus);
    if (!run_check(true)) return;
    run_prune();
}

void MainLoop::tray_menu_check_now() { check_now(); }

}  // namespace qf
