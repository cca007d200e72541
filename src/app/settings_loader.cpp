#include "app/settings_loader.h"

#include <QStandardPaths>
#include <cstdlib>

#include "core/account_profile.h"
#include "core/global_keys.h"
#include "core/log_writer.h"
#include "core/own_marks.h"
#include "core/program_state.h"
#include "platform/atomic_file.h"
#include "platform/settings_store.h"
#include "setup/online_lookups.h"

namespace qf {

namespace {

namespace k = global_key;

// A stored value as it may appear in a log line: one line, not too long.
std::string loggable(std::string_view value) {
    std::string out;
    for (const char c : value.substr(0, 40)) out += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
    if (value.size() > 40) out += "...";
    return out;
}

std::string home_relative(const std::string& path) {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0') return path;
    const std::string prefix = std::string(home) + "/";
    return path.rfind(prefix, 0) == 0 ? "~/" + path.substr(prefix.size()) : path;
}

}  // namespace

void get_registry_settings(Main& m, SettingsStore& store) {
    // One reading of the file, so that a second process writing meanwhile cannot mix two states;
    // it is read where the store holds it (nothing below uses the store until the marks), since a
    // copy of a file with long lists would cost as much as the file itself.
    const SettingsData& data = store.view();
    const auto get = [&data](std::string_view key) { return data.get(k::section, key, k::missing); };
    SettingsInForce& s = m.settings;

    s.mail_sound = get(k::mail_sound);
    const std::string frequency = get(k::check_frequency);
    s.check_interval = read_check_interval(frequency);
    if (check_frequency_is_malformed(frequency)) {
        write_log(m, "Setting check_frequency \"" + loggable(frequency) +
                         "\" is not a number of seconds from " + std::to_string(kDefaultCheckInterval) +
                         " up; " + std::to_string(s.check_interval) + " is used");
    }
    s.report_account = get(k::report_account);
    s.report_time = get(k::report_time);
    s.report_if_no_new_spam = get(k::report_if_no_new_spam);
    s.spam_bin = get(k::spam_bin);
    const std::string keep = get(k::keep_spam_for);
    s.keep_spam_for = read_keep_spam_for(keep);
    if (keep_spam_for_is_malformed(keep)) {
        write_log(m,
                  "Setting keep_spam_for \"" + loggable(keep) + "\" is not a number of days from 1 up; " +
                      (s.keep_spam_for == kNeverPrune ? std::string("old spam is not pruned")
                                                      : std::to_string(s.keep_spam_for) + " days are used"));
    }
    s.play_mail_sound = get(k::play_mail_sound);
    s.dial_up = get(k::dial_up);
    s.check_when_connect = get(k::check_when_connect);

    // The debug key only ever switches a log on; "no" (or nothing) leaves both as they are.
    const std::string debug = get(k::debug);
    if (debug == kDebugPlain) s.debug_log = 1;
    if (debug == kDebugScrambled) {
        s.debug_log_scrambled = 1;
        s.debug_log = 0;
    }

    s.filter_setting = get(k::filter_setting);
    s.show_preview = on_unless_no(get(k::show_preview));
    s.lookup_urls = is_yes(get(k::lookup_urls));
    s.use_whois = is_yes(get(k::whois));
    s.use_blacklist = is_yes(get(k::use_blacklist));
    // Blanks around a zone (a pasted one, stored before the options took it trimmed) are no part
    // of it; the check would refuse the whole zone for them.
    if (const std::string zone = get(k::blacklist_server); zone != k::missing)
        s.blacklist_server = trimmed_zone(zone);
    s.purge_option = is_yes(get(k::purge));
    s.kill_backscatter = is_yes(get(k::backscatter));

    if (s.filter_setting == k::missing) s.filter_setting = std::string(kFilterNormal);
    if (const std::optional<int32_t> threshold = threshold_for(s.filter_setting))
        s.spam_threshold = *threshold;

    s.block_attach = on_unless_no(get(k::block_attach));
    s.senders_override = is_yes(get(k::senders_override));

    // Each day box selects the weekday it names.
    s.report_days.clear();
    for (const ReportDay& day : kReportDays) {
        if (is_yes(get(day.key))) s.report_days += day.day_name;
    }

    // The marks of the program's own mail, made at the first load of an installation.
    load_own_marks(m, store);
}

std::string desktop_folder() {
    if (const char* env = std::getenv("XDG_DESKTOP_DIR"); env != nullptr && env[0] == '/') return env;
    const QString located = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (!located.isEmpty()) return located.toStdString();
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : "") + "/Desktop";
}

ExportResult export_settings(Main& m, const SettingsStore& store, const std::string& desktop_dir) {
    ExportResult result;
    const std::string folder = desktop_dir.empty() ? desktop_folder() : desktop_dir;
    result.path = folder + "/" + kExportFileName;

    SettingsData data = store.snapshot();
    data.remove(k::section, k::spam_bin);
    // The marks of the program's own mail belong to this installation: whoever holds the file could
    // otherwise write mail that passes every filter. A copy that imports the file makes its own.
    for (const std::string_view mark : {k::recovered_marker, k::recovered_by_value, k::report_title})
        data.remove(k::section, mark);
    std::vector<std::string> sections;
    for (const auto& section : data.sections()) sections.push_back(section.name);
    for (const std::string& section : sections) {
        data.remove(section, profile_key::pop_password);
        data.remove(section, profile_key::smtp_password);
    }

    std::string error;
    if (!make_private_dirs(folder, &error) ||
        !replace_file_atomically(result.path, data.serialize(), 0600, &error)) {
        write_log(m, "Settings export failed: " + error);
        result.message = "Your Quillfen configuration could not be exported to the file " +
                         std::string(kExportFileName) + " on your desktop: " + error;
        return result;
    }
    result.ok = true;
    result.message =
        "Your complete Quillfen configuration has been exported to the file " + std::string(kExportFileName) +
        " located on your desktop.\r" +
        "The settings can be imported into another copy of Quillfen by closing Quillfen, putting the "
        "file in place of its settings file " +
        home_relative(store.path()) + ", then restarting Quillfen.";
    return result;
}

}  // namespace qf
