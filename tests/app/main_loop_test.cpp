/*
 * Drives the main wait loop through ShellRig, whose fake clock counts slept milliseconds and calls
 * on_sleep after each sleep. A test ends a run by calling stop() from that hook or from the
 * check's during_check hook. Each test sets schedule and settings fields before run() and then
 * reads counters the fakes keep: checks, prunes, cancels, reports, log lines and status texts.
 * Together the tests pin the timing of the first and later checks, the conditions that hold a
 * check back, report queuing, closing during a check, and the twelve-hour time texts.
 */
#include "app/main_loop.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <stdexcept>

#include "support/shell_fakes.h"

namespace qf {
namespace {

using test::ShellRig;

// A local time as the clock's wall time.
std::chrono::system_clock::time_point local_time(int year, int month, int day, int hour, int minute, int second) {
    // Fills in the calendar fields and lets mktime turn them into a time_t in the local zone, so
    // the returned point reads as the given wall time wherever the tests run.
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // -1 asks mktime to work out whether daylight saving applies on that date rather than assuming
    // either way.
    t.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&t));
}

class MainLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Start-up is marked finished because Check Now does nothing while it is false, as
        // CheckNowDoesNothingBeforeStartUpHasFinished shows; 1200 is the countdown the tests start
        // from.
        r.m.schedule.startup_done = true;
        r.m.schedule.check_countdown = 1200;
    }
    // Runs the loop until `seconds` of fake time have passed.
    void run_for(double seconds) {
        // The stop point is absolute on the fake clock, so a second call in one test adds its span
        // to whatever has already been slept.
        const int64_t until = r.t.clock.slept_ms + static_cast<int64_t>(seconds * 1000);
        // until is captured by value because the hook stays installed after run_for returns; the
        // reference capture covers the fixture itself.
        r.t.clock.on_sleep = [&, until] {
            if (r.t.clock.slept_ms >= until) r.loop->stop();
        };
        r.loop->run();
    }
    ShellRig r;
};

TEST_F(MainLoopTest, FirstCheckComesAfterTwoHundredFortyPassesThenEveryInterval) {
    int64_t slept_at_first_check = -1;
    std::string status_at_first_check;
    r.check.during_check = [&] {
        if (slept_at_first_check < 0) {
            slept_at_first_check = r.t.clock.slept_ms;
            status_at_first_check = r.window.status_text(kStatusState);
        }
    };
    run_for(3600);
    // The first check waits 240 passes of kPassSleepMs each, and while it runs the state line
    // shows the checking text.
    EXPECT_EQ(slept_at_first_check, 240 * kPassSleepMs);
    EXPECT_EQ(status_at_first_check, "Checking - Please Standby...");
    ASSERT_GE(r.window.state_history.size(), 2u);
    EXPECT_EQ(r.window.state_history[0], "Next Check: 11 seconds");
    // Checks at 12 s and then every 30 s within the hour; each is followed by the pruning.
    EXPECT_EQ(r.check.checks, 120);
    // Checks fall at 12 + 30k seconds and k runs from 0 to 119 before 3600 s, giving 120; a prune
    // follows each check, so both counts match.
    EXPECT_EQ(r.check.prunes, 120);
    EXPECT_EQ(r.window.status_text(kStatusHeld), "Items Held: 0");
}

TEST_F(MainLoopTest, OneCycleLogsItsStepsInOrder) {
    // Stopping from inside the first check still lets that cycle finish, so the log holds exactly
    // one check and one prune.
    r.check.during_check = [&] { r.loop->stop(); };
    r.loop->run();
    const auto lines = r.log_lines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "Entering main wait loop");
    EXPECT_EQ(lines[1], "entering check_mail");
    EXPECT_EQ(lines[2], "done with check_mail");
    EXPECT_EQ(lines[3], "entering prune_mail");
    // rfind with position 0 tests that the line begins with the text; the time follows it on the
    // same line.
    EXPECT_EQ(lines[4].rfind("done with prune_mail", 0), 0u);
    EXPECT_NE(lines[4].find(':'), std::string::npos) << "the time follows directly";
    EXPECT_EQ(r.m.schedule.check_countdown, 0) << "the next cycle arms the next countdown";
}

TEST_F(MainLoopTest, CountdownDependsOnCheckingModeAndDialUp) {
    struct Case {
        int32_t interval;
        std::string dial_up;
        int32_t connections;
        std::string status;
        int checks;
    };
    // A 600 s interval means manual checking, and dial_up "yes" with no connection holds checks
    // back; a dial_up of "0" also reads as not connected whatever the connection count; with a 30
    // s interval the 60 s run checks at 12 and 42 s, hence 2.
    const Case cases[] = {
        {600, "no", 0, "Manual Checking", 0},
        {30, "yes", 0, "Not Connected", 0},
        {30, "0", 0, "Not Connected", 0},  // no dial_up setting at all
        {30, "0", 3, "Not Connected", 0},  // its count is never taken
        {30, "yes", 1, "Next Check: 29 seconds", 2},
        {30, "no", 0, "Next Check: 29 seconds", 2},
    };
    for (const Case& c : cases) {
        ShellRig rig;
        rig.m.schedule.startup_done = true;
        rig.m.schedule.check_countdown = 1200;
        rig.m.settings.check_interval = c.interval;
        rig.m.settings.dial_up = c.dial_up;
        rig.dial_up_connections = c.connections;
        // Each case has its own rig, so counters and the clock start fresh, and the run stops
        // after 60 s of fake time.
        rig.t.clock.on_sleep = [&] {
            if (rig.t.clock.slept_ms >= 60'000) rig.loop->stop();
        };
        rig.loop->run();
        EXPECT_EQ(rig.check.checks, c.checks) << c.interval << " " << c.dial_up << " " << c.connections;
        // Only the first 11 characters are compared, enough to tell "Next Check:" from the other
        // texts without pinning the seconds figure.
        EXPECT_EQ(rig.window.status_text(kStatusState).substr(0, 11), c.status.substr(0, 11)) << c.dial_up;
        if (c.checks == 0) {
            // When no check can run, the countdown is not counted down at all.
            EXPECT_EQ(rig.m.schedule.check_countdown, 1200) << "the countdown stands still";
        }
    }
}

TEST_F(MainLoopTest, IntervalBelowThirtySecondsNeverChecksBackToBack) {
    // An interval of 0 still gives checks at 12 + 30k seconds; within 600 s k runs from 0 to 19,
    // so there are 20 checks.
    r.m.settings.check_interval = 0;
    run_for(600);
    // 12 s to the first check, then 30 s apart: no check runs without a pause.
    EXPECT_EQ(r.check.checks, 20);
}

TEST_F(MainLoopTest, NewDialUpConnectionTriggersACheckAfterTheTestHostResolves) {
    struct Case {
        int failing;
        int lookups;
    };
    // failing is how many lookups of the test host fail before one succeeds, and lookups is how
    // many the loop makes; with 50 failing the loop stops at 11 lookups and still checks.
    for (const Case c : {Case{0, 1}, Case{3, 4}, Case{50, 11}}) {
        ShellRig rig;
        rig.m.schedule.startup_done = true;
        rig.m.schedule.check_countdown = 1200;
        rig.m.settings.check_interval = 300;
        rig.m.settings.dial_up = "yes";
        rig.m.settings.check_when_connect = "yes";
        rig.failing_lookups = c.failing;
        int64_t connected_at = -1;
        int64_t checked_at = -1;
        rig.check.during_check = [&] {
            checked_at = rig.t.clock.slept_ms;
            rig.loop->stop();
        };
        rig.t.clock.on_sleep = [&] {
            // The connection comes up 5 s after start; nothing checks before it.
            if (connected_at < 0 && rig.t.clock.slept_ms >= 5000) {
                rig.dial_up_connections = 1;
                connected_at = rig.t.clock.slept_ms;
            }
            // A backstop that stops the run after 600 s of fake time.
            if (rig.t.clock.slept_ms > 600'000) rig.loop->stop();
        };
        rig.loop->run();
        EXPECT_EQ(rig.lookups, c.lookups) << c.failing;
        EXPECT_EQ(rig.looked_up, kConnectivityTestHost);
        ASSERT_GT(checked_at, connected_at);
        // The count is taken every three seconds; then the waits (about four seconds each), then one second.
        const int64_t waits = c.lookups - 1;
        // Up to 3 s for the connection count to notice, 4 s for each failed lookup's wait, then 1
        // s before the check, with 100 ms slack; for {3, 4} the check comes between 13 s and 16.1
        // s after connecting.
        EXPECT_LE(checked_at - connected_at, 3000 + waits * 4000 + 1000 + 100) << c.failing;
        EXPECT_GE(checked_at - connected_at, waits * 4000 + 1000) << c.failing;
        if (waits > 0) {
            // Any wait shows "Waiting for Connection..." in the state history.
            EXPECT_NE(std::find(rig.window.state_history.begin(), rig.window.state_history.end(),
                                "Waiting for Connection..."),
                      rig.window.state_history.end());
        }
    }
}

TEST_F(MainLoopTest, ReportIsQueuedOncePerDateInTheReportMinuteOfASelectedDay) {
    // Monday 2026-06-01, 9:59:30 local time.
    r.t.clock.set_now(local_time(2026, 6, 1, 9, 59, 30));
    r.m.settings.report_time = "10:00 AM";
    r.m.settings.report_days = "MondayWednesday";
    r.m.settings.check_interval = 60;
    run_for(300);
    const auto lines = r.log_lines();
    const auto queued = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
        // Counts the log lines ending in " Queued Report", whatever timestamp comes before it.
        return l.size() > 14 && l.compare(l.size() - 14, 14, " Queued Report") == 0;
    });
    EXPECT_EQ(queued, 1);
    EXPECT_TRUE(r.m.schedule.report_queued) << "report_mail did not clear it";
    // Queued at 10:00; sent at every countdown end from then on (12 s, then every 60 s).
    EXPECT_EQ(r.archive.reports, 4);
    // The date of the queuing is kept, and that date is what limits the report to once per date.
    EXPECT_EQ(r.loop->last_report_date(), "2026-06-01");
}

TEST_F(MainLoopTest, ReportIsNotQueuedOnOtherDaysNorWhenNever) {
    struct Case {
        std::string time, days;
    };
    // The cases are a day not selected, a report time of "never", and a time that the 30 s run
    // starting at 9:59:50 never reaches.
    for (const Case& c : {Case{"10:00 AM", "Tuesday"}, Case{"never", "MondayTuesday"}, Case{"10:01 AM", "Monday"}}) {
        ShellRig rig;
        rig.m.schedule.check_countdown = 1200;
        rig.t.clock.set_now(local_time(2026, 6, 1, 9, 59, 50));
        rig.m.settings.report_time = c.time;
        rig.m.settings.report_days = c.days;
        rig.t.clock.on_sleep = [&] {
            if (rig.t.clock.slept_ms >= 30'000) rig.loop->stop();
        };
        rig.loop->run();
        EXPECT_FALSE(rig.m.schedule.report_queued) << c.time << " " << c.days;
        EXPECT_EQ(rig.archive.reports, 0);
    }
}

TEST_F(MainLoopTest, ManualCheckingNeverSendsAQueuedReportButCheckNowStillChecks) {
    // A 600 s interval puts the loop into manual checking, so no countdown check runs.
    r.m.settings.check_interval = 600;
    r.m.schedule.report_queued = true;
    bool clicked = false;
    r.t.clock.on_sleep = [&] {
        // Check Now is clicked once at 100 s, which gives the single check, while the queued
        // report is still never sent.
        if (!clicked && r.t.clock.slept_ms >= 100'000) {
            clicked = true;
            r.loop->check_now();
        }
        if (r.t.clock.slept_ms >= 200'000) r.loop->stop();
    };
    r.loop->run();
    EXPECT_EQ(r.archive.reports, 0);
    EXPECT_EQ(r.check.checks, 1);
    EXPECT_EQ(r.check.prunes, 1);
    // After the clicked check the state text goes back to "Manual Checking".
    EXPECT_EQ(r.window.status_text(kStatusState), "Manual Checking");
}

TEST_F(MainLoopTest, CheckNowDoesNothingBeforeStartUpHasFinished) {
    // Both Check Now entry points are ignored while start-up is unfinished.
    r.m.schedule.startup_done = false;
    r.loop->check_now();
    r.loop->tray_menu_check_now();
    EXPECT_EQ(r.check.checks, 0);
    r.m.schedule.startup_done = true;
    r.m.settings.check_interval = 90;
    r.m.schedule.check_countdown = 50;
    bool manual_during = false;
    // Records the manual flag as seen inside the check: it is set during the check and cleared
    // after it.
    r.check.during_check = [&] { manual_during = r.m.schedule.manual_check; };
    r.loop->check_now();
    EXPECT_EQ(r.check.checks, 1);
    EXPECT_EQ(r.check.prunes, 1);
    EXPECT_TRUE(manual_during);
    EXPECT_FALSE(r.m.schedule.manual_check);
    // After a Check Now with a 90 s interval the countdown is re-armed to 9000, replacing the 50
    // it held.
    EXPECT_EQ(r.m.schedule.check_countdown, 9000) << "a full interval to the next check";
}

TEST_F(MainLoopTest, ACheckRequestedWhileOneRunsIsIgnoredAndLogged) {
    // The running check delivers events, in which the user clicks Check Now and the tray's Check Now.
    r.check.during_check = [&] {
        r.loop->check_now();
        r.loop->tray_menu_check_now();
        r.loop->stop();
    };
    r.loop->run();
    EXPECT_EQ(r.check.checks, 1);
    // The nested requests return at once and log the ignore line, and check_running is cleared
    // once the outer check ends.
    EXPECT_TRUE(r.logged("Check Now ignored - a check is already running"));
    EXPECT_FALSE(r.m.schedule.check_running);
    // And the other way round: the loop's countdown cannot start a check inside a Check Now.
    ShellRig rig;
    rig.m.schedule.startup_done = true;
    rig.check.during_check = [&] {
        // Only the first check asks for another, so a second count would mean the nested request
        // ran.
        if (rig.check.checks == 1) rig.loop->check_now();
    };
    rig.loop->check_now();
    EXPECT_EQ(rig.check.checks, 1);
}

TEST_F(MainLoopTest, NoCheckStartsWhileTheMessagePreviewOrTheSearchIsOpen) {
    // The user opens the preview (or runs a search) from the loop's events; from its own events
    // come Check Now and the tray's Check Now.
    r.t.pump.on_deliver = [&] {
        // The guard makes the hook act once: it skips while a window is already counted open and
        // after any check has run.
        if (r.m.schedule.list_windows_open > 0 || r.check.checks > 0) return;
        // Raising list_windows_open stands for the preview or the search being open while both
        // Check Now entry points are tried.
        ++r.m.schedule.list_windows_open;
        r.loop->check_now();
        r.loop->tray_menu_check_now();
        --r.m.schedule.list_windows_open;
        // Clearing the hook keeps it from firing on later deliveries.
        r.t.pump.on_deliver = {};
    };
    // One pass delivers events, which runs the hook.
    r.loop->pass();
    EXPECT_EQ(r.check.checks, 0);
    EXPECT_TRUE(r.logged("Check Now ignored - the message preview or the search is open"));
    // Once it has closed, the next check runs as usual.
    r.loop->check_now();
    EXPECT_EQ(r.check.checks, 1);
}

TEST_F(MainLoopTest, CloseDuringACheckCancelsItAndExitsWhenItHasEnded) {
    struct Case {
        const char* name;
        std::function<void(MainFrame&)> close;
        std::string exit_text;
        int boxes_answered;  // a session end leaves nobody to answer a box the check waits for
    };
    const Case cases[] = {
        {"tray close", [](MainFrame& f) { f.tray_menu_close(); }, "Normal Exit", 0},
        {"session end",
         [](MainFrame& f) {
             f.query_close_main_window(UnloadMode::session_end);
             f.query_close_main_window(UnloadMode::session_end);  // a second signal changes nothing
         },
         "Exiting - Windows is Shutting Down", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShellRig rig;  // each close on a program of its own
        rig.m.schedule.startup_done = true;
        rig.m.schedule.check_countdown = 1200;
        rig.frame->add_tray_icon();
        // A leftover temporary file in the program's folder, which the exit must delete.
        test::write_file(rig.dir.file("qf.tmp"), "trace");
        bool exited_during_check = false;
        rig.check.during_check = [&] {
            c.close(*rig.frame);
            // Records whether any exit step happened while the check was still running: an exit
            // code, the tray icon gone, or run files removed.
            exited_during_check = rig.ended_with >= 0 || !rig.tray.shown || rig.run_files_removed > 0;
        };
        rig.loop->run();
        EXPECT_FALSE(exited_during_check);
        // The close cancels the running check once; the program then exits with code 0 after the
        // check ends, and no prune follows the cancelled check.
        EXPECT_EQ(rig.check.cancels, 1);
        EXPECT_EQ(rig.boxes_answered, c.boxes_answered);
        EXPECT_EQ(rig.ended_with, 0);
        EXPECT_EQ(rig.run_files_removed, 1);
        EXPECT_FALSE(rig.tray.shown);
        EXPECT_EQ(rig.check.prunes, 0);
        EXPECT_FALSE(std::filesystem::exists(rig.dir.file("qf.tmp")));
        const auto lines = rig.log_lines();
        ASSERT_FALSE(lines.empty());
        // The last log line is the exit text for that kind of close.
        EXPECT_EQ(lines.back(), c.exit_text);
        EXPECT_TRUE(rig.logged("Close asked for during a check - exiting when the check has ended"));
    }
}

TEST_F(MainLoopTest, ErrorsLeavingTheCheckThePruningOrTheReportAreLoggedAndTheLoopGoesOn) {
    r.check.during_check = [&] {
        // The first two checks throw; the loop logs the error, still prunes, and goes on to the
        // next countdown.
        if (r.check.checks <= 2) throw std::runtime_error("connection lost");
    };
    r.m.schedule.report_queued = true;
    // The report throws each time it is sent, while report_queued stays set.
    r.archive.on_report = [] { throw std::runtime_error("no account"); };
    run_for(130);
    EXPECT_EQ(r.check.checks, 4);  // at 12, 42, 72 and 102 s
    EXPECT_EQ(r.check.prunes, 4);
    EXPECT_TRUE(r.logged("check_mail failed: connection lost"));
    EXPECT_TRUE(r.logged("report_mail failed: no account"));
    // The tray's Check Now clears the manual flag after a failure as well.
    r.check.during_check = [] { throw std::runtime_error("boom"); };
    // The check throws, yet the prune after it still runs, bringing prunes to 5, and the manual
    // and running flags are cleared.
    r.loop->tray_menu_check_now();
    EXPECT_FALSE(r.m.schedule.manual_check);
    EXPECT_FALSE(r.m.schedule.check_running);
    EXPECT_EQ(r.check.prunes, 5);
}

TEST_F(MainLoopTest, HousekeepingHidesTheSideWindowsAboutEveryThreeSeconds) {
    // Manual checking keeps checks out of the 30 s, so only housekeeping acts.
    r.m.settings.check_interval = 600;
    run_for(30);
    // Over 30 s the side windows are hidden between 10 and 20 times, about every 1.5 to 3 s, and
    // both windows are hidden on the same passes.
    EXPECT_GE(r.window.progress_hidden, 10);
    EXPECT_LE(r.window.progress_hidden, 20);
    EXPECT_EQ(r.window.search_hidden, r.window.progress_hidden);
}

TEST(TimeTextTest, TwelveHourClockWithoutLeadingZero) {
    struct Case {
        int hour, minute, second;
        std::string hm, full;
    };
    // Hour 0 shows as 12 AM and hour 12 as 12 PM; hours carry no leading zero, while minutes and
    // seconds keep two digits.
    for (const Case& c : {Case{0, 5, 9, "12:05 AM", "12:05:09 AM"}, Case{9, 0, 0, "9:00 AM", "9:00:00 AM"},
                         Case{12, 30, 1, "12:30 PM", "12:30:01 PM"}, Case{23, 59, 59, "11:59 PM", "11:59:59 PM"}}) {
        // Only hours, minutes and seconds are filled in; the date fields stay zero.
        std::tm t{};
        t.tm_hour = c.hour;
        t.tm_min = c.minute;
        t.tm_sec = c.second;
        EXPECT_EQ(time_of_day_hm_ampm(t), c.hm);
        EXPECT_EQ(time_of_day_text(t), c.full);
    }
}

}  // namespace
}  // namespace qf
