/*
 * Holds the table of every Global key and the functions that read the key names, write first-run
 * defaults and turn stored texts into values. Lookups by name and the first-run pass both walk the
 * one static table, so a key added there is found by name and gets its default with no other
 * change. The numeric readers fall back to fixed values for texts they cannot take, and the
 * malformed checks use the same bounds to tell when that fall-back applied to a value that was
 * actually stored. The filter-level and weekday helpers map fixed texts and numbers to their
 * values.
 */
#include "core/global_keys.h"

#include <limits>

#include "platform/ascii_case.h"
#include "platform/settings_store.h"
#include "platform/text_number.h"

namespace qf {

namespace {

namespace k = global_key;

// Shared value_form text for the on/off keys, all of which compare exactly against "yes" or "no".
constexpr std::string_view kYesNo = "\"yes\" or \"no\"";

// Only name, first_run and first_run_value are used in this file; value_form and missing_means are
// descriptive texts that no code here reads. The purge key is spelled "Purge", which still matches
// "purge" because names compare without case.
const std::array kGlobalKeys{
    GlobalKey{k::check_frequency,
              "seconds between automatic checks, 30 to 600 in steps of 30; 600 = manual checking only",
              "30 seconds (also for a text that is not a number or a number below 30)",
              FirstRun::when_missing, "30"},
    GlobalKey{k::keep_spam_for, "days an archive file stays in the spam folder, 1 to 20",
              "never prune (also for a text that is not a number or a number below 1)",
              FirstRun::when_missing, "12"},
    GlobalKey{k::delete_prompt, kYesNo, "ask before deleting; only \"no\" deletes without asking",
              FirstRun::nothing, ""},
    GlobalKey{k::show_preview, kYesNo, "the preview pane is shown; only \"no\" hides it", FirstRun::nothing,
              ""},
    GlobalKey{
        k::dial_up, kYesNo,
        "the countdown stands still (\"Not Connected\"): no automatic checks; it runs only on \"no\" or "
        "while a dial-up connection is up",
        FirstRun::when_missing, "no"},
    GlobalKey{k::check_when_connect, kYesNo, "off; only \"yes\" brings the check forward on a new connection",
              FirstRun::when_missing, "yes"},
    GlobalKey{k::report_if_no_new_spam, kYesNo, "off", FirstRun::when_missing, "no"},
    GlobalKey{k::startup, kYesNo, "not ticked in the options dialog", FirstRun::when_missing, "yes"},
    GlobalKey{k::play_mail_sound, kYesNo, "silent; only \"yes\" plays", FirstRun::when_missing, "yes"},
    GlobalKey{k::mail_sound, "full path of a wave file", "the program's own cut.wav (also for \"\")",
              FirstRun::nothing, ""},
    GlobalKey{k::report_monday, kYesNo, "Monday is no report day", FirstRun::when_missing, "yes"},
    GlobalKey{k::report_tuesday, kYesNo, "Tuesday is no report day", FirstRun::when_missing, "yes"},
    GlobalKey{k::report_wednesday, kYesNo, "Wednesday is no report day", FirstRun::when_missing, "yes"},
    GlobalKey{k::report_thursday, kYesNo, "Thursday is no report day", FirstRun::when_missing, "yes"},
    GlobalKey{k::report_friday, kYesNo, "Friday is no report day", FirstRun::when_missing, "yes"},
    GlobalKey{k::report_saturday, kYesNo, "Saturday is no report day", FirstRun::when_missing, "yes"},
    GlobalKey{k::report_sunday, kYesNo, "Sunday is no report day", FirstRun::when_missing, "yes"},
    GlobalKey{k::report_time, "\"12:00 AM\" .. \"11:00 PM\" (no leading zero) or \"never\"",
              "no report is queued, but report rows are still written; the dialog shows 12:00 AM",
              FirstRun::when_missing, "never"},
    GlobalKey{k::report_account, "the description (mail_profile) of the account that receives reports",
              "matches no account", FirstRun::own_step, ""},
    GlobalKey{k::block_attach, kYesNo, "on; only \"no\" turns attachment blocking off", FirstRun::nothing,
              ""},
    GlobalKey{k::senders_override, kYesNo, "off", FirstRun::nothing, ""},
    GlobalKey{k::lookup_urls, kYesNo, "off", FirstRun::when_missing, "yes"},
    GlobalKey{k::whois, kYesNo, "off", FirstRun::always, "yes"},
    GlobalKey{k::purge, kYesNo, "off", FirstRun::nothing, ""},
    GlobalKey{k::backscatter, kYesNo, "off", FirstRun::nothing, ""},
    GlobalKey{k::use_blacklist, kYesNo, "off", FirstRun::nothing, ""},
    GlobalKey{
        k::blacklist_server, "a DNS blacklist zone",
        "the loader keeps the zone it had (none before the first load); the dialog shows its built-in zone",
        FirstRun::nothing, ""},
    GlobalKey{k::filter_setting, "\"conservative\", \"normal\" or \"aggressive\"",
              "\"normal\"; any other text keeps the threshold in force", FirstRun::nothing, ""},
    GlobalKey{k::spam_bin, "full path of the spam folder", "the first-run set-up writes the default folder",
              FirstRun::own_step, ""},
    GlobalKey{k::installstatus, "\"installed___\" or \"first___run\"", "first run", FirstRun::own_step, ""},
    GlobalKey{k::session, "installation id, a whole number as text", "new installation", FirstRun::own_step,
              ""},
    GlobalKey{k::showsenderstip, "\"done\"",
              "the known-senders tip was not shown yet (read with default \"\")", FirstRun::nothing, ""},
    GlobalKey{k::recovered_marker, "16 letters and digits at the end of recovered messages and reports",
              "made at first use (core/own_marks.h)", FirstRun::own_step, ""},
    GlobalKey{k::recovered_by_value, "value of the \"Quillfen\" header of recovered messages",
              "made at first use (core/own_marks.h)", FirstRun::own_step, ""},
    GlobalKey{k::report_title, "title of the spam report, one line without hyphen or double blank",
              "made at first use (core/own_marks.h)", FirstRun::own_step, ""},
    GlobalKey{k::debug, "\"yes\", \"clean\" or \"no\"", "both debug-log flags stay as they are",
              FirstRun::nothing, ""},
    GlobalKey{k::maxed, "\"true\" or \"false\"", "not maximised", FirstRun::nothing, ""},
    GlobalKey{k::width, "main window width in twips", "the designed size", FirstRun::nothing, ""},
    GlobalKey{k::height, "main window height in twips", "the designed size", FirstRun::nothing, ""},
};

}  // namespace

// The span views the static table, so it and the pointers taken from it stay valid for the whole
// run.
std::span<const GlobalKey> global_keys() { return kGlobalKeys; }

// Linear scan that returns the first entry whose name matches without case, so "PURGE" finds the
// "Purge" entry; null for a name that is not in the table.
const GlobalKey* find_global_key(std::string_view name) {
    for (const GlobalKey& key : kGlobalKeys) {
        if (equal_ignoring_case(key.name, name)) return &key;
    }
    return nullptr;
}

// A key counts as missing when it reads as "0", so a stored "0" is overwritten too:
// check_frequency "0" becomes "30". FirstRun::always entries are written even over a stored value
// (whois "no" becomes "yes"), while nothing and own_step entries are left untouched.
void apply_first_run_defaults(SettingsData& data) {
    for (const GlobalKey& key : kGlobalKeys) {
        const bool missing = data.get(k::section, key.name, k::missing) == k::missing;
        if (key.first_run == FirstRun::always || (key.first_run == FirstRun::when_missing && missing)) {
            data.set(k::section, key.name, key.first_run_value);
        }
    }
}

// The lower bound is the default itself, so every number below it reads as 30. Examples: "600"
// gives 600, "15" gives 30, "21474837" (one above the maximum) gives 30, and a text where
// leading_number finds no number gives 30.
int32_t read_check_interval(std::string_view stored) {
    const std::optional<int64_t> n = leading_number(stored);
    if (!n || *n < kDefaultCheckInterval || *n > kMaxCheckInterval) return kDefaultCheckInterval;
    return static_cast<int32_t>(*n);
}

// Any result outside 1..32767 reads as kNeverPrune (0), so the narrowing cast only ever sees
// numbers in range. Examples: "12" gives 12, "0" or "-3" gives 0, "40000" gives 0.
int16_t read_keep_spam_for(std::string_view stored) {
    const std::optional<int64_t> n = leading_number(stored);
    if (!n || *n < 1 || *n > std::numeric_limits<int16_t>::max()) return kNeverPrune;
    return static_cast<int16_t>(*n);
}

namespace {

// A stored value that is there ("0" is missing) and is not a plain whole number in range.
bool malformed(std::string_view stored, int64_t low, int64_t high) {
    // A missing key also falls back in the readers, but it is not counted as malformed.
    if (stored == global_key::missing) return false;
    const std::optional<int64_t> n = leading_number(stored);
    if (!n || *n < low || *n > high) return true;
    // Counts the leading ASCII digits; the value is well formed only when they cover the whole
    // text, so "60s" is malformed even when its number is in range, and so is any sign or blank.
    size_t digits = 0;
    while (digits < stored.size() && stored[digits] >= '0' && stored[digits] <= '9') ++digits;
    return digits != stored.size();
}

}  // namespace

// Uses the same bounds as read_check_interval, so a value is flagged exactly when it is stored and
// that reader did not take it as it stands: "15" is flagged, "0" is not.
bool check_frequency_is_malformed(std::string_view stored) {
    return malformed(stored, kDefaultCheckInterval, kMaxCheckInterval);
}

// Uses the same bounds as read_keep_spam_for: "0" is not flagged because it reads as missing,
// while "40000" or "5 days" is flagged.
bool keep_spam_for_is_malformed(std::string_view stored) {
    return malformed(stored, 1, std::numeric_limits<int16_t>::max());
}

// The comparison is exact, so "Normal" or " normal" gives nothing.
std::optional<int32_t> threshold_for(std::string_view filter_setting) {
    if (filter_setting == kFilterConservative) return kThresholdConservative;
    if (filter_setting == kFilterNormal) return kThresholdNormal;
    if (filter_setting == kFilterAggressive) return kThresholdAggressive;
    return std::nullopt;
}

std::string_view weekday_name(int weekday) {
    static constexpr std::array<std::string_view, 7> kNames{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                            "Thursday", "Friday", "Saturday"};
    // Weekday 1 indexes kNames[0], so the numbering matches kReportDays (Sunday = 1, Saturday =
    // 7); 0 or 8 gives an empty view.
    return weekday >= 1 && weekday <= 7 ? kNames[static_cast<size_t>(weekday - 1)] : std::string_view{};
}

}  // namespace qf
