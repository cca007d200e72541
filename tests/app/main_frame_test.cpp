/*
 * These tests cover compute_form_layout's twips arithmetic and MainFrame as driven through
 * ShellRig. ShellRig supplies a fake window, tray, settings store, set-up services and log. The
 * MainFrame tests cover storing the window size, following a tray that comes and goes, balloons
 * and notices, tray mouse events, the two orderly exits, and opening the options. Each assertion
 * reads the fakes' recorded calls or state after a MainFrame call.
 */
#include "app/main_frame.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/shell_fakes.h"

namespace qf {
namespace {

using test::ShellRig;

// Heights and widths round to the nearest twip. The list height is (5730 - 1455) * 0.79 = 3377.25,
// which gives 3377. The From column is 6785 * 0.225 = 1526.6, which gives 1527.
TEST(FormLayoutTest, ControlsFollowTheWindowSize) {
    // 8310 x 5730 twips: the size the window is created with.
    const FormLayout first = compute_form_layout(8310, 5730, true, 1, true);
    EXPECT_EQ(first.frame1, (TwipsRect{1260, 720, 6930, 4605}));
    EXPECT_EQ(first.frame2, (TwipsRect{15, 720, 1185, 4605}));
    EXPECT_EQ(first.spamlist, (TwipsRect{1350, 990, 6785, 3377}));  // (5730 - 1455) * 0.79 = 3377.25
    EXPECT_EQ(first.preview_pane, (TwipsRect{1358, 990 + 3377 + 35, 6757, 863}));  // 4275 * 0.21 - 35 = 862.75
    EXPECT_TRUE(first.preview_visible);
    EXPECT_EQ(first.help, (TwipsRect{7330, 5405, 855, 315}));
    EXPECT_EQ(first.search, (TwipsRect{6470, 5405, 855, 315}));
    EXPECT_EQ(first.column_from, 1527);      // 6785 * 0.225
    EXPECT_EQ(first.column_subject, 3121);   // 6785 * 0.46
    EXPECT_EQ(first.column_received, 1764);  // 6785 * 0.26
    EXPECT_EQ(first.column_account, 0);

    // With other flags and a wider window, the column split changes and the account column gets a
    // width. The help button sits 990 twips from the right edge.
    const FormLayout later = compute_form_layout(10000, 8000, false, 2, false);
    EXPECT_EQ(later.help.left, 10000 - 990);
    EXPECT_FALSE(later.preview_visible);
    EXPECT_EQ(later.spamlist.height, 8000 - 1455);
    EXPECT_EQ(later.column_from, 1780);     // 8475 * 0.21 = 1779.75
    EXPECT_EQ(later.column_subject, 2966);  // 8475 * 0.35 = 2966.25
    EXPECT_EQ(later.column_account, 1017);  // 8475 * 0.12
}

class MainFrameTest : public ::testing::Test {
protected:
    // Settings are read with a default of "0", so "0" means the value was never stored.
    std::string stored(const std::string& key) { return r.store.get_setting("Global", key, "0"); }
    ShellRig r;
};

// The size is stored only while the countdown is above zero. Maximising stores only the maxed
// flag, and minimising stores nothing.
TEST_F(MainFrameTest, SizeIsStoredOnlyOnceTheCountdownRunsAndNotWhenMinimised) {
    r.m.schedule.check_countdown = 0;
    r.frame->Form_Resize();
    EXPECT_EQ(stored("width"), "0");
    EXPECT_EQ(r.window.layouts, 1);
    // The first layout places the help button 980 twips from the right edge. Later layouts use
    // 990.
    EXPECT_EQ(r.window.layout.help.left, 8310 - 980) << "first layout of the run";

    r.m.schedule.check_countdown = 900;
    r.window.width = 9000;
    r.window.height = 7000;
    r.frame->Form_Resize();
    EXPECT_EQ(stored("width"), "9000");
    EXPECT_EQ(stored("height"), "7000");
    EXPECT_EQ(stored("maxed"), "false");
    EXPECT_EQ(r.window.layout.help.left, 9000 - 990);

    r.window.show_maximized();
    r.window.width = 20000;
    r.frame->Form_Resize();
    EXPECT_EQ(stored("maxed"), "true");
    EXPECT_EQ(stored("width"), "9000") << "maximising keeps the last normal size";
    EXPECT_TRUE(r.m.schedule.was_maximized);

    r.window.show_minimized();
    r.window.width = 100;
    r.frame->Form_Resize();
    EXPECT_FALSE(r.window.visible) << "a minimised window goes into the tray";
    EXPECT_EQ(stored("maxed"), "true");
    EXPECT_EQ(stored("width"), "9000");
}

// Without a tray, a close request is accepted, but the window stays visible and minimised so it
// can still be reached.
TEST_F(MainFrameTest, WithoutATrayAMinimisedWindowStaysReachable) {
    r.tray.has_tray = false;
    r.window.show_minimized();
    r.frame->Form_Resize();
    EXPECT_TRUE(r.window.visible);
    EXPECT_TRUE(r.frame->query_close_main_window(UnloadMode::control_menu));
    EXPECT_TRUE(r.window.visible);
    EXPECT_TRUE(r.window.is_minimized());
}

TEST_F(MainFrameTest, TheIconAndTheWindowFollowATrayThatComesAndGoes) {
    r.tray.has_tray = false;
    r.frame->add_tray_icon();
    EXPECT_FALSE(r.tray.shown);
    r.frame->icon_on();  // a check runs while there is no tray

    r.tray.has_tray = true;
    r.frame->follow_tray();
    EXPECT_TRUE(r.tray.shown);
    EXPECT_EQ(r.tray.picture, TrayPicture::checking) << "the icon shows what goes on now";
    r.window.show_normal();
    EXPECT_TRUE(r.frame->query_close_main_window(UnloadMode::control_menu));
    EXPECT_FALSE(r.window.visible) << "with a tray the window hides in it";

    r.tray.has_tray = false;
    r.frame->follow_tray();
    EXPECT_FALSE(r.tray.shown);
    EXPECT_TRUE(r.window.visible) << "a window hidden in a tray that went away comes back";
    EXPECT_TRUE(r.window.is_minimized());
    EXPECT_TRUE(r.logged("The notification area has gone - the window minimises instead of hiding"));
    r.frame->set_tray_icon(TrayPicture::idle, "Quillfen");
    // Once the tray has gone, a picture change sends only a removal to it.
    EXPECT_EQ(r.tray.calls.back(), "remove") << "nothing is sent to a tray that is not there";
    r.window.show_normal();
    EXPECT_TRUE(r.frame->query_close_main_window(UnloadMode::control_menu));
    EXPECT_TRUE(r.window.visible);

    r.tray.has_tray = true;
    // Two follow_tray calls with the tray present add the icon only once, and it comes back with
    // the last picture set.
    const size_t calls = r.tray.calls.size();
    r.frame->follow_tray();
    r.frame->follow_tray();
    EXPECT_EQ(r.tray.calls.size(), calls + 1) << "added once";
    EXPECT_EQ(r.tray.picture, TrayPicture::idle);

    // After the program exits, follow_tray brings no icon back.
    r.frame->exit_program(kNormalExitText);
    EXPECT_FALSE(r.tray.shown);
    r.frame->follow_tray();
    EXPECT_FALSE(r.tray.shown) << "an exiting program brings no icon back";
}

TEST_F(MainFrameTest, TrayIconHasItsTipPicturesAndBalloon) {
    r.frame->add_tray_icon();
    EXPECT_TRUE(r.tray.shown);
    EXPECT_EQ(r.tray.tip, "Quillfen");
    EXPECT_EQ(r.tray.picture, TrayPicture::idle);
    const int64_t delivered = r.t.pump.count;
    r.frame->icon_on();
    EXPECT_EQ(r.tray.picture, TrayPicture::checking);
    EXPECT_EQ(r.tray.tip, "Quillfen");
    r.frame->icon_off();
    EXPECT_EQ(r.tray.picture, TrayPicture::idle);
    // The fake pump counts one delivery for each icon change.
    EXPECT_EQ(r.t.pump.count, delivered + 2);
    r.frame->set_tray_icon(TrayPicture::mail_waiting, std::string(200, 'x'));
    // The tip is cut to 127 bytes.
    EXPECT_EQ(r.tray.tip.size(), 127u);
    // The 126 a's plus the 2-byte é come to 128 bytes. Keeping the é would split nothing here, but
    // cutting at 127 would split it, so the cut falls at 126.
    EXPECT_EQ(tray_tip_text(std::string(126, 'a') + "\xc3\xa9"), std::string(126, 'a')) << "never half a character";
    r.frame->show_scanning_balloon();
    EXPECT_EQ(r.tray.balloon_title, "Quillfen is scanning a large number of new messages...");
    EXPECT_EQ(r.tray.balloon_text, "To avoid spam, wait for Quillfen to finish before checking your mail.");
    EXPECT_EQ(r.tray.balloon_ms, 10000);
}

TEST_F(MainFrameTest, TheBalloonIsShownAndTakenBackAlsoWithoutANotificationArea) {
    // A balloon sent before add_tray_icon goes nowhere. After it, a balloon is shown even without
    // a notification area, and clearing it reaches the fake once.
    r.frame->show_scanning_balloon();
    EXPECT_EQ(r.tray.balloon_title, "") << "nothing before start-up has come to the tray icon";
    r.tray.has_tray = false;
    r.frame->add_tray_icon();
    EXPECT_FALSE(r.tray.shown);
    r.frame->show_scanning_balloon();
    EXPECT_EQ(r.tray.balloon_title, "Quillfen is scanning a large number of new messages...");
    r.frame->clear_balloon();
    EXPECT_EQ(std::count(r.tray.calls.begin(), r.tray.calls.end(), "clear_balloon"), 1);
}

// A notice of the check goes where the balloon goes, and stays until the user closes it.
TEST_F(MainFrameTest, ANoticeIsShownLikeTheBalloonAndStays) {
    r.frame->show_notice("Title", "Text");
    EXPECT_EQ(r.tray.balloon_title, "") << "nothing before start-up has come to the tray icon";
    r.tray.has_tray = false;
    r.frame->add_tray_icon();
    r.frame->show_notice("Title", "Text");
    EXPECT_EQ(r.tray.balloon_title, "Title");
    EXPECT_EQ(r.tray.balloon_text, "Text");
    // A duration of 0 means the notice stays until the user closes it.
    EXPECT_EQ(r.tray.balloon_ms, 0);
}

TEST_F(MainFrameTest, TrayMouseEventsRestoreOrOpenTheMenuExceptDuringSetUp) {
    r.frame->add_tray_icon();
    // While set-up runs, every tray event is ignored.
    r.m.schedule.setting_up = true;
    for (const int code : {kTrayLeftButtonUp, kTrayLeftDoubleClick, kTrayRightButtonUp}) r.frame->tray_icon_event(code);
    EXPECT_TRUE(r.window.calls.empty());
    EXPECT_EQ(std::count(r.tray.calls.begin(), r.tray.calls.end(), "menu"), 0);

    r.m.schedule.setting_up = false;
    r.frame->tray_icon_event(kTrayRightButtonUp);
    EXPECT_EQ(r.tray.calls.back(), "menu");
    EXPECT_FALSE(r.window.visible);

    r.m.schedule.was_maximized = true;
    r.window.set_status_text(kStatusState, kCheckingStatus);
    r.frame->tray_icon_event(kTrayLeftButtonUp);
    // The window was maximised and the status shows a check, so restoring brings the window
    // forward maximised and then shows the progress.
    EXPECT_EQ(r.window.calls, (std::vector<std::string>{"front", "maximized", "front", "progress"}));
    r.window.calls.clear();
    r.m.schedule.was_maximized = false;
    r.window.set_status_text(kStatusState, "Next Check: 3 seconds");
    r.frame->tray_menu_restore();
    EXPECT_EQ(r.window.calls, (std::vector<std::string>{"normal", "front"}));
    r.window.calls.clear();
    // A code that is none of the three handled events changes nothing.
    r.frame->tray_icon_event(512);
    EXPECT_TRUE(r.window.calls.empty());
}

TEST_F(MainFrameTest, WithoutATrayTheWindowHasTheTrayCommandsAndAsksForAttention) {
    r.tray.has_tray = false;
    r.frame->add_tray_icon();
    EXPECT_TRUE(r.window.commands_shown);
    // Spam caught while the window is out of the way: the task bar marks it.
    r.window.show_normal();
    // Attention is asked only while the window is minimised, and not while the tray holds the
    // news.
    r.frame->spam_caught();
    EXPECT_EQ(r.window.attention_asked, 0) << "a window in view needs no mark";
    r.window.show_minimized();
    r.frame->spam_caught();
    EXPECT_EQ(r.window.attention_asked, 1);

    // A tray that comes takes the commands and the news over; one that goes gives them back.
    r.tray.has_tray = true;
    r.frame->follow_tray();
    EXPECT_FALSE(r.window.commands_shown);
    r.window.hide_window();
    r.frame->spam_caught();
    EXPECT_EQ(r.window.attention_asked, 1);
    r.tray.has_tray = false;
    r.frame->follow_tray();
    EXPECT_TRUE(r.window.commands_shown);

    // A rig that has a tray from the start never shows the commands in the window.
    ShellRig with_tray;
    with_tray.frame->add_tray_icon();
    EXPECT_FALSE(with_tray.window.commands_shown);
}

TEST_F(MainFrameTest, ClosingTheWindowHidesItAndTheProgramGoesOn) {
    r.window.show_normal();
    EXPECT_TRUE(r.frame->query_close_main_window(UnloadMode::control_menu));
    EXPECT_TRUE(r.frame->query_close_main_window(UnloadMode::task_manager));
    EXPECT_FALSE(r.window.visible);
    // An ended_with of -1 shows that the program went on. The exits below end with 0.
    EXPECT_EQ(r.ended_with, -1);
}

TEST_F(MainFrameTest, ExitsRemoveTheIconAndLimitsLogAndDeleteTheCrashTrace) {
    struct Case {
        std::function<void(MainFrame&)> exit;
        std::string text;
    };
    const Case cases[] = {
        {[](MainFrame& f) { f.tray_menu_close(); }, "Normal Exit"},
        {[](MainFrame& f) { f.query_close_main_window(UnloadMode::session_end); }, "Exiting - Windows is Shutting Down"},
    };
    for (const Case& c : cases) {
        ShellRig rig;
        // Size limits are set first, so the exit can be seen clearing both the table and the
        // window's limits.
        set_window_size_limits(rig.m.window_size_table, rig.window, kMainMinWidth, kMainMinHeight, kMainMaxWidth,
                               kMainMaxHeight);
        rig.frame->add_tray_icon();
        test::write_file(rig.dir.file("qf.tmp"), "trace of this run");
        c.exit(*rig.frame);
        EXPECT_EQ(rig.ended_with, 0);
        EXPECT_EQ(rig.boxes_answered, 0) << "without a check nothing waits for a box";
        EXPECT_FALSE(rig.tray.shown);
        EXPECT_TRUE(rig.m.window_size_table.records.empty());
        EXPECT_TRUE(rig.window.limits.empty());
        EXPECT_FALSE(std::filesystem::exists(rig.dir.file("qf.tmp")));
        // Run files are removed exactly once, and before the program ends.
        EXPECT_EQ(rig.run_files_removed, 1) << "the text copies go with every orderly exit";
        EXPECT_TRUE(rig.run_files_removed_before_end);
        const auto lines = rig.log_lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), c.text);
    }
}

TEST_F(MainFrameTest, OptionsReloadTheSettingsAndPutTheNextCheckAFullIntervalAway) {
    // A stored frequency of 120 reloads as an interval of 120 and sets the countdown to 12000,
    // which is 120 times 100, whatever it was before.
    r.store.save_setting("Global", "check_frequency", "120");
    r.m.schedule.check_countdown = 40;
    r.frame->open_options();
    EXPECT_EQ(r.setup.calls, (std::vector<std::string>{"options"}));
    EXPECT_EQ(r.m.settings.check_interval, 120);
    EXPECT_EQ(r.m.schedule.check_countdown, 12000);
    EXPECT_GE(r.window.layouts, 1);
    EXPECT_TRUE(r.opened_pages.empty());

    // An options result of 1 hides the window and opens the "/" page.
    r.setup.options_result = 1;
    r.window.show_normal();
    r.frame->open_options();
    EXPECT_FALSE(r.window.visible);
    EXPECT_EQ(r.opened_pages, (std::vector<std::string>{"/"}));
    r.frame->open_help_page();
    EXPECT_EQ(r.opened_pages.back(), "/qf17/help.html");
}

}  // namespace
}  // namespace qf
