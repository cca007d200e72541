#include "app/main_frame.h"

#include <cfenv>
#include <cmath>
#include <exception>
#include <optional>

#include "core/check_steps.h"
#include "core/log_writer.h"
#include "app/main_loop.h"
#include "core/program_state.h"
#include "app/settings_loader.h"
#include "platform/settings_store.h"
#include "core/setup_services.h"

namespace qf {

namespace {

// A whole number of twips from a stored size; nothing for "0", a missing or a malformed value.
std::optional<int32_t> stored_twips(const std::string& text) {
    if (text.empty() || text == "0" || text.size() > 9) return std::nullopt;
    int32_t v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

int32_t round_twips(double v) {
    const int saved = std::fegetround();
    std::fesetround(FE_TONEAREST);
    const double r = std::nearbyint(v);
    std::fesetround(saved);
    return static_cast<int32_t>(r);
}

}  // namespace

FormLayout compute_form_layout(int32_t width, int32_t scale_height, bool show_preview, int16_t account_count,
                               bool first_layout) {
    FormLayout l;
    l.frame1 = {1260, 720, width - 1380, scale_height - 1125};
    l.frame2 = {15, 720, 1185, scale_height - 1125};
    const int32_t list_width = width - 1525;
    const int32_t list_space = scale_height - 1455;
    if (show_preview) {
        l.spamlist = {1350, 990, list_width, round_twips(list_space * 0.79)};
        l.preview_pane = {1358, l.spamlist.top + l.spamlist.height + 35, width - 1553,
                          round_twips(list_space * 0.21 - 35)};
        l.preview_visible = true;
    } else {
        l.spamlist = {1350, 990, list_width, list_space};
        l.preview_pane = {1358, 3780, 5295, 1635};  // as created; it stays hidden
        l.preview_visible = false;
    }
    // The "ID" and "Index" columns stay out of view; with one account "Account" is hidden too.
    if (account_count < 2) {
        l.column_from = round_twips(list_width * 0.225);
        l.column_subject = round_twips(list_width * 0.46);
        l.column_received = round_twips(list_width * 0.26);
        l.column_account = 0;
    } else {
        l.column_from = round_twips(list_width * 0.21);
        l.column_subject = round_twips(list_width * 0.35);
        l.column_received = round_twips(list_width * 0.26);
        l.column_account = round_twips(list_width * 0.12);
    }
    // The Help button sits 10 twips further right on the first layout of a run than on later ones.
    l.help = {width - (first_layout ? 980 : 990), scale_height - 325, 855, 315};
    l.search = {width - 1840, scale_height - 325, 855, 315};
    return l;
}

MainFrame::MainFrame(Main& m, MainWindowView& window, TrayIconView& tray, CheckSteps& check, SetupServices& setup,
                     SettingsStore& settings, FramePlatform platform)
    : m_(m),
      window_(window),
      tray_(tray),
      check_(check),
      setup_(setup),
      settings_(settings),
      platform_(std::move(platform)) {}

void MainFrame::add_tray_icon() {
    picture_ = TrayPicture::idle;
    tip_ = "Quillfen";
    following_tray_ = true;
    const bool available = tray_.available();
    // Without a tray the window carries the tray menu's commands itself.
    window_.show_window_commands(!available);
    if (!available) return;
    tray_.add(picture_, tip_);
    tray_added_ = true;
}

void MainFrame::show_in_taskbar_without_tray() {
    if (tray_.available()) return;
    // A window that starts minimised is out of sight on desktops without a task bar; only the
    // start at log-on keeps out of the way.
    if (m_.schedule.started_normal) {
        window_.show_minimized();
    } else {
        window_.show_normal();
    }
}

void MainFrame::follow_tray() {
    if (!following_tray_ || exiting_) return;
    const bool available = tray_.available();
    if (available == tray_added_) return;
    window_.show_window_commands(!available);
    if (available) {
        tray_.add(picture_, tip_);
        tray_added_ = true;
        write_log(m_, "The notification area is there - the tray icon is shown");
        return;
    }
    tray_.remove();
    tray_added_ = false;
    write_log(m_, "The notification area has gone - the window minimises instead of hiding");
    // A window hidden in the tray that went away would be out of reach.
    if (!window_.is_visible()) window_.show_minimized();
}

void MainFrame::set_tray_icon(TrayPicture picture, const std::string& tip) {
    picture_ = picture;
    tip_ = tray_tip_text(tip);
    if (tray_added_) tray_.modify(picture_, tip_);
}

void MainFrame::make_sure_tray_icon_present() {
    if (tray_added_) tray_.add(picture_, tip_);
}

void MainFrame::icon_on() {
    set_tray_icon(TrayPicture::checking, tip_);
    m_.services.events.deliver_pending();
}

void MainFrame::icon_off() {
    set_tray_icon(TrayPicture::idle, tip_);
    m_.services.events.deliver_pending();
}

// The balloon is a desktop notification, which needs no notification area: a desktop without a
// tray shows it as well, from the moment the tray icon would have been added.
void MainFrame::show_scanning_balloon() {
    if (following_tray_ && !exiting_)
        tray_.show_balloon(kScanningBalloonTitle, kScanningBalloonText, kScanningBalloonMs);
}

void MainFrame::clear_balloon() {
    if (following_tray_) tray_.clear_balloon();
}

void MainFrame::show_notice(const std::string& title, const std::string& text) {
    if (following_tray_ && !exiting_) tray_.show_balloon(title, text, kNoticeMs);
}

void MainFrame::spam_caught() {
    if (!tray_added_ && window_.is_minimized()) window_.ask_attention();
}

void MainFrame::restore_window() {
    if (m_.schedule.was_maximized) {
        window_.show_maximized();
    } else {
        window_.show_normal();
    }
}

void MainFrame::tray_icon_event(int code) {
    if (m_.schedule.setting_up) return;
    switch (code) {
    case kTrayLeftButtonUp:
    case kTrayLeftDoubleClick:
        restore_window();
        window_.bring_to_front();
        if (window_.status_text(kStatusState) == kCheckingStatus) window_.show_progress_window();
        break;
    case kTrayRightButtonUp:
        window_.bring_to_front();
        tray_.popup_menu();
        break;
    default:
        break;
    }
}

void MainFrame::tray_menu_restore() {
    restore_window();
    window_.bring_to_front();
    if (window_.status_text(kStatusState) == kCheckingStatus) window_.show_progress_window();
}

void MainFrame::tray_menu_close() { request_exit(kNormalExitText, false); }

bool MainFrame::query_close_main_window(UnloadMode mode) {
    if (mode == UnloadMode::session_end) {
        request_exit(kShutdownExitText, true);
        return false;
    }
    // Any other close only puts the window away; the program goes on in the tray.
    put_away();
    return true;
}

void MainFrame::request_exit(const std::string& exit_text, bool session_end) {
    if (m_.schedule.check_running) {
        // Ending now would drop the server session without QUIT, and the server would undo the
        // deletions the index already records. The check is told to stop and the exit follows it.
        if (m_.schedule.exit_after_check.empty()) {
            write_log(m_, "Close asked for during a check - exiting when the check has ended");
            m_.schedule.exit_after_check = exit_text;
            check_.cancel_check();
        }
        // A box open during the check (a failed log-on's, or one of a command run meanwhile) holds
        // the check, and so the exit, until it is answered; once the session ends nobody will.
        if (session_end && !answering_boxes_) {
            answering_boxes_ = true;
            write_log(m_, "Session ending during a check - open boxes are answered with their defaults");
            if (platform_.answer_open_boxes) platform_.answer_open_boxes();
        }
        return;
    }
    exit_program(exit_text);
}

void MainFrame::put_away() {
    if (tray_.available()) {
        window_.hide_window();
    } else {
        window_.show_minimized();
    }
}

void MainFrame::save_if_changed(const std::string& key, const std::string& value) {
    // A file store rewrites itself on every save; resizing sends many events with the same size.
    if (settings_.get_setting("Global", key, std::string(1, '\x01')) == value) return;
    if (!settings_.save_setting("Global", key, value)) write_log(m_, "The window size could not be stored: " + settings_.last_error());
}

void MainFrame::Form_Resize() {
    const bool minimized = window_.is_minimized();
    if (minimized && tray_.available()) window_.hide_window();
    const FormLayout layout =
        compute_form_layout(window_.width_twips(), window_.scale_height_twips(), m_.settings.show_preview,
                            m_.schedule.account_count, !help_button_placed_);
    help_button_placed_ = true;
    window_.apply_layout(layout);
    if (minimized || m_.schedule.check_countdown == 0) return;
    if (window_.is_maximized()) {
        m_.schedule.was_maximized = true;
        save_if_changed("maxed", "true");
    } else {
        m_.schedule.was_maximized = false;
        save_if_changed("width", std::to_string(window_.width_twips()));
        save_if_changed("height", std::to_string(window_.height_twips()));
        save_if_changed("maxed", "false");
    }
}

void MainFrame::restore_window_size() {
    m_.schedule.was_maximized = settings_.get_setting("Global", "maxed", "0") == "true";
    if (const auto w = stored_twips(settings_.get_setting("Global", "width", "0")))
        window_.set_width_twips(*w);
    if (const auto h = stored_twips(settings_.get_setting("Global", "height", "0")))
        window_.set_height_twips(*h);
}

void MainFrame::open_options() {
    int32_t launch_homepage_for_updates = 0;
    try {
        launch_homepage_for_updates = setup_.show_options();
        get_registry_settings(m_, settings_);
    } catch (const std::exception& e) {
        write_log(m_, std::string("Options: ") + e.what());
    }
    m_.schedule.check_countdown = full_countdown(m_);
    Form_Resize();
    if (launch_homepage_for_updates == 1) {
        put_away();
        if (platform_.open_web_page) platform_.open_web_page(kHomePagePath);
    }
}

void MainFrame::open_help_page() {
    if (platform_.open_web_page) platform_.open_web_page(kHelpPagePath);
}

void MainFrame::unhook_main_window() { remove_window_size_limits(m_.window_size_table, window_); }

void MainFrame::exit_program(const std::string& exit_text) {
    if (exiting_) return;
    exiting_ = true;
    if (tray_added_) {
        tray_.remove();
        tray_added_ = false;
    }
    unhook_main_window();
    write_log(m_, exit_text);
    delete_crash_trace(m_);
    if (platform_.remove_run_files) platform_.remove_run_files();
    if (platform_.end_process) platform_.end_process(0);
}

}  // namespace qf
