/*
 * Carries out the first-run set-up in a fixed order. The settings defaults, the spam folder and
 * the installed mark are written before any account work. Only when no profile exists is the
 * account imported from the mail client or detected from the address, then confirmed in the
 * account dialog and followed by the offers about checking, the dial-up setting and the daily
 * report. The choices made along the way are kept in members and go into the install notice query
 * at the end. complete_missing_settings does the default-writing part for settings files that
 * never went through the set-up.
 */
#include "setup/first_run_setup.h"

#include <cstdio>
#include <cstdlib>

#include "core/account_profile.h"
#include "core/global_keys.h"
#include "core/log_writer.h"
#include "core/program_state.h"
#include "platform/atomic_file.h"
#include "platform/files.h"
#include "platform/help_pages.h"
#include "platform/settings_store.h"
#include "platform/web_base.h"
#include "setup/account_config.h"

namespace qf {

namespace {

namespace k = global_key;

// A stored spam folder is kept when it is a full path of at least ten characters.
bool usable_spam_folder(const std::string& folder) { return folder.size() >= 10 && folder.front() == '/'; }

// A folder that cannot be created is only logged. The set-up carries on with the folder already
// saved.
void create_spam_folder(Main& m, const std::string& folder) {
    std::string error;
    if (!make_private_dirs(folder, &error))
        write_log(m, "The spam folder " + folder + " could not be created: " + error);
}

}  // namespace

// Only an absolute XDG_DATA_HOME is taken. A relative or unset one falls back to HOME plus
// /.local/share, and with HOME unset as well the result is /.local/share/quillfen.
std::string default_spam_folder() {
    const char* data = std::getenv("XDG_DATA_HOME");
    std::string base;
    if (data != nullptr && data[0] == '/') {
        base = data;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home != nullptr ? home : "") + "/.local/share";
    }
    return base + "/quillfen";
}

std::string install_notice_query(const InstallNoticeFacts& f) {
    std::string q = "gud=" + std::to_string(f.account_good);
    q += "&det=" + std::to_string(f.account_detected);
    if (f.manual_check_choice == "no") q += "&man=0";
    if (f.manual_check_choice == "yes") q += "&man=1";
    if (f.manual_check_choice == "instructions") q += "&man=2";
    q += std::string("&rep=") + (f.daily_report_chosen ? "1" : "0");
    if (f.imported_from_profile) q += "&px=1";
    if (f.new_install && f.profiles_existed) q += "&prev=1";
    q += "&bld=" + f.build;
    char id[40];
    // %.0f prints the session id rounded to a whole number, with no exponent.
    std::snprintf(id, sizeof id, "%.0f", f.session_id);
    q += std::string("&id=") + id;
    q += std::string("&wi=") + (f.whois_on ? "1" : "0");
    return q;
}

FirstRunSetup::FirstRunSetup(Main& m, SettingsStore& store, AccountConfig& dialog, FirstRunView& view,
                             DetectionView& detection_view, FirstRunPlatform platform)
    : m_(m),
      store_(store),
      dialog_(dialog),
      view_(view),
      detection_view_(detection_view),
      platform_(std::move(platform)) {}

// Runs the given number of rounds of pending-event delivery, between window steps.
void FirstRunSetup::let_events_run(int times) {
    for (int i = 0; i < times; ++i) m_.services.events.deliver_pending();
}

std::string FirstRunSetup::page(const std::string& path) const {
    return help_page_address(platform_.web_base, platform_.help_folder, path);
}

void FirstRunSetup::run_first_time_setup() {
    // 1.
    view_.bring_main_window_to_front();
    // 2.
    imported_from_profile_ = false;
    // 3.-5.
    write_defaults();
    choose_spam_folder();
    store_.save_setting(k::section, k::installstatus, kInstalled);
    write_log(m_, "First-run set-up: defaults and spam folder written");
    // 6.
    if (!m_.schedule.profiles_exist) set_up_first_account();
    // 7.
    view_.show_main_window();
    // One round of events is delivered after showing the main window and before the modal ready
    // notice.
    let_events_run(1);
    view_.show_ready_notice();
    // 8.
    if (m_.info.send_install_stats) send_install_notice();
}

// All the defaults are applied inside a single store update.
void FirstRunSetup::write_defaults() {
    store_.update([](SettingsData& data) { apply_first_run_defaults(data); });
}

void FirstRunSetup::choose_spam_folder() {
    // A stored folder that is missing, or not a full path of ten or more characters, is replaced
    // by the platform default. The chosen folder is saved back in either case and then created on
    // disk.
    std::string folder = store_.get_setting(k::section, k::spam_bin, k::missing);
    if (!usable_spam_folder(folder)) folder = platform_.default_spam_folder;
    store_.save_setting(k::section, k::spam_bin, folder);
    create_spam_folder(m_, folder);
}

void FirstRunSetup::set_up_first_account() {
    // 6.1 The mail client's own settings, else 6.2 the address.
    const ImportOutcome imported = import_mail_client_account(dialog_, platform_.import_places);
    // The import's notes are logged whether or not it found an account. A found account counts as
    // imported and skips detection. Otherwise the main window is shown and raised, with event
    // rounds in between, before the address detection opens its own windows.
    for (const std::string& note : imported.notes) write_log(m_, "Mail-client import: " + note);
    if (imported.found) {
        write_log(m_, "Mail-client import: the account came from " + imported.source);
        imported_from_profile_ = imported.imported_from_profile;
        view_.show_message(join_paragraphs({kImportedLine1, kImportedLine2}), "Quillfen");
        m_.schedule.account_detected = kDetectedImported;
    } else {
        view_.show_main_window();
        let_events_run(2);
        view_.bring_main_window_to_front();
        let_events_run(1);
        detect_account_from_address(m_, dialog_.view(), detection_view_, platform_.detection);
    }
    // 6.3 The account dialog, as filled.
    dialog_.show();
    // 6.4
    offer_manual_checking(imported.found);
    // 6.5
    const int32_t dial_up = platform_.count_dial_up ? platform_.count_dial_up() : 0;
    // Without a count_dial_up function the count is 0, so dial_up is saved as no.
    store_.save_setting(k::section, k::dial_up, dial_up > 0 ? kYes : kNo);
    // 6.6
    offer_daily_report();
    // 6.7
    view_.close_options_dialog();
}

void FirstRunSetup::offer_manual_checking(bool imported) {
    // The choice ends as no, yes or instructions and feeds the install notice. For an imported
    // account, OK means yes, which switches the client's checking off; after a refused OK,
    // instructions are offered only when a page exists. For a detected account only instructions
    // are offered, again only when there is a page.
    manual_check_choice_ = "no";
    if (imported) {
        if (view_.ask_ok_cancel(join_paragraphs({kCatchMoreLine1, kDisableCheckingLine, kCatchMoreLine3}),
                                kCatchMoreTitle)) {
            manual_check_choice_ = "yes";
        } else if (!page(kManualCheckPageImported).empty() &&
                   view_.ask_yes_no(join_paragraphs({kPerformanceLine1, kPerformanceLine2}),
                                    kCatchMoreTitle)) {
            // (Instructions are offered only where there is a page to show.)
            manual_check_choice_ = "instructions";
        }
        if (manual_check_choice_ == "instructions") {
            if (const std::string url = page(kManualCheckPageImported); !url.empty()) view_.open_url(url);
            let_events_run(10);
        } else if (manual_check_choice_ == "yes") {
            switch_off_mail_client_checking();
        }
        return;
    }
    if (page(kManualCheckPageDetected).empty()) return;  // no instructions to offer
    if (view_.ask_yes_no(join_paragraphs({kImportantNote, kDisableCheckingLine, kSeeInstructionsLine}),
                         kDisableTitle)) {
        manual_check_choice_ = "instructions";
        if (const std::string url = page(kManualCheckPageDetected); !url.empty()) view_.open_url(url);
        let_events_run(10);
    }
}

std::optional<RunningWineServer> FirstRunSetup::running_wine_server() const {
    // A supplied find_wine_server replaces the look-up in the process table.
    return platform_.find_wine_server ? platform_.find_wine_server() : find_wine_server();
}

void FirstRunSetup::switch_off_mail_client_checking() {
    // user.reg is written only while Wine does not run: a running Wine would write its own copy of
    // the registry back over the change.
    std::optional<RunningWineServer> server = running_wine_server();
    // Each round asks the user to close the client. After OK, it polls every 250 ms for up to
    // kWineServerLingerMs (40 polls) until the server is gone, and asks again if the server is
    // still there. Cancel returns with user.reg untouched.
    while (server) {
        const std::string which = server->name + ", process " + std::to_string(server->pid);
        write_log(m_, "Mail-client automatic checking: Wine is running (" + which +
                          "); asking the user to close the e-mail client");
        if (!view_.ask_ok_cancel(join_paragraphs({kWineRunningLine1, kWineRunningLine2}), kCatchMoreTitle)) {
            write_log(m_, "Mail-client automatic checking not switched off: Wine was still running (" +
                              which + ") and the user cancelled; user.reg was left unchanged");
            return;
        }
        // The server stays a few seconds after the last program of its prefix closed.
        for (int waited = 0; server && waited < kWineServerLingerMs; waited += 250) {
            m_.services.clock.sleep_ms(250);
            let_events_run(1);
            server = running_wine_server();
        }
    }
    std::string problem;
    // A problem text can come back alongside a successful write, so the two are logged
    // independently.
    const bool written = disable_mail_client_checking(platform_.import_places.wine_prefix, problem);
    if (!problem.empty()) write_log(m_, "Mail-client automatic checking: " + problem);
    if (written) write_log(m_, "Mail-client automatic checking switched off in user.reg");
}

void FirstRunSetup::offer_daily_report() {
    // Declining saves the never report time. Accepting sets the report time and the report account
    // together in one update.
    if (!view_.ask_yes_no(kDailyReportQuestion, "Quillfen")) {
        store_.save_setting(k::section, k::report_time, kReportNever);
        return;
    }
    daily_report_chosen_ = true;
    store_.update([](SettingsData& data) {
        data.set(k::section, k::report_time, kReportTimeChosen);
        // The account of the lowest used slot receives the reports.
        for (int slot = 1; slot <= 10; ++slot) {
            const std::string name = data.get(profile_section(slot), "mail_profile", "0");
            if (name != "0") {
                data.set(k::section, k::report_account, name);
                break;
            }
        }
    });
}

void FirstRunSetup::send_install_notice() {
    // Nothing is sent while the web base counts as offline. The notice is sent by opening its
    // address in the browser, and that address is also kept in stats_url. After a one-second pause
    // the main window is shown and raised again.
    if (web_base_is_offline(platform_.web_base)) return;
    InstallNoticeFacts facts;
    facts.account_good = m_.schedule.account_good;
    facts.account_detected = m_.schedule.account_detected;
    facts.manual_check_choice = manual_check_choice_;
    facts.daily_report_chosen = daily_report_chosen_;
    facts.imported_from_profile = imported_from_profile_;
    facts.new_install = m_.info.new_install;
    facts.profiles_existed = m_.schedule.profiles_exist;
    facts.build = m_.info.qf_build;
    facts.session_id = m_.info.session_id;
    facts.whois_on = store_.get_setting(k::section, k::whois, k::missing) == kYes;
    m_.info.stats_url = web_address(platform_.web_base, "/newinst.php?" + install_notice_query(facts));
    view_.open_url(m_.info.stats_url);
    let_events_run(1);
    m_.services.clock.sleep_ms(1000);
    view_.show_main_window();
    let_events_run(1);
    view_.bring_main_window_to_front();
}

std::vector<std::string> complete_missing_settings(Main& m, SettingsStore& store,
                                                   const std::string& spam_folder, int32_t dial_up_count) {
    std::vector<std::string> written;
    std::string folder_written;
    // Only keys marked when_missing or always are considered, and only the absent ones are
    // written. dial_up takes its value from dial_up_count instead of the table. The spam folder is
    // replaced when it is missing or is not a full path.
    store.update([&](SettingsData& data) {
        // Clearing at the start keeps both results matching only the last run of the callback.
        written.clear();
        folder_written.clear();
        const auto missing = [&data](std::string_view key) {
            return data.get(k::section, key, k::missing) == k::missing;
        };
        for (const GlobalKey& key : global_keys()) {
            if (key.first_run != FirstRun::when_missing && key.first_run != FirstRun::always) continue;
            if (!missing(key.name)) continue;
            std::string_view value = key.first_run_value;
            if (key.name == k::dial_up) value = dial_up_count > 0 ? kYes : kNo;
            data.set(k::section, key.name, value);
            written.push_back(std::string(key.name) + "=" + std::string(value));
        }
        if (!usable_spam_folder(data.get(k::section, k::spam_bin, k::missing))) {
            data.set(k::section, k::spam_bin, spam_folder);
            folder_written = spam_folder;
            written.push_back(std::string(k::spam_bin) + "=" + spam_folder);
        }
    });
    // The folder is created after the update, and only when this call wrote it.
    if (!folder_written.empty()) create_spam_folder(m, folder_written);
    return written;
}

std::string completed_settings_line(const std::vector<std::string>& written) {
    // Example: {"a=1", "b=2"} gives the fixed sentence followed by " a=1 b=2".
    if (written.empty()) return {};
    std::string line = "Settings the set-up writes were missing and got their defaults:";
    for (const std::string& w : written) line += " " + w;
    return line;
}

}  // namespace qf
