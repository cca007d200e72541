// The program-wide settings: every key of the "Global" section, the form of its value, what a
// missing key means and what the first-run set-up writes. The settings loader, the options dialog
// and the first-run set-up all take key names, defaults and the reading of values from here.
//
// Rules for the whole section: every value is text; readers ask with the default "0", so a
// missing key and a stored "0" mean the same; on/off keys hold "yes" or "no" and values compare
// exactly ("Yes" is not "yes"); names compare without regard to case.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace qf {

class SettingsData;

namespace global_key {
inline constexpr std::string_view section = "Global";
inline constexpr std::string_view missing = "0";  // what every reader gets for a missing key

inline constexpr std::string_view check_frequency = "check_frequency";
inline constexpr std::string_view keep_spam_for = "keep_spam_for";
inline constexpr std::string_view delete_prompt = "delete_prompt";
inline constexpr std::string_view show_preview = "show_preview";
inline constexpr std::string_view dial_up = "dial_up";
inline constexpr std::string_view check_when_connect = "check_when_connect";
inline constexpr std::string_view report_if_no_new_spam = "report_if_no_new_spam";
inline constexpr std::string_view startup = "startup";
inline constexpr std::string_view play_mail_sound = "play_mail_sound";
inline constexpr std::string_view mail_sound = "mail_sound";
inline constexpr std::string_view report_monday = "report_monday";
inline constexpr std::string_view report_tuesday = "report_tuesday";
inline constexpr std::string_view report_wednesday = "report_wednesday";
inline constexpr std::string_view report_thursday = "report_thursday";
inline constexpr std::string_view report_friday = "report_friday";
inline constexpr std::string_view report_saturday = "report_saturday";
inline constexpr std::string_view report_sunday = "report_sunday";
inline constexpr std::string_view report_time = "report_time";
inline constexpr std::string_view report_account = "report_account";
inline constexpr std::string_view block_attach = "block_attach";
inline constexpr std::string_view senders_override = "senders_override";
inline constexpr std::string_view lookup_urls = "lookup_urls";
inline constexpr std::string_view whois = "whois";
inline constexpr std::string_view purge = "Purge";
inline constexpr std::string_view backscatter = "backscatter";
inline constexpr std::string_view use_blacklist = "use_blacklist";
inline constexpr std::string_view blacklist_server = "blacklist_server";
inline constexpr std::string_view filter_setting = "filter_setting";
inline constexpr std::string_view spam_bin = "spam_bin";
inline constexpr std::string_view installstatus = "installstatus";
inline constexpr std::string_view session = "session";
inline constexpr std::string_view showsenderstip = "showsenderstip";
inline constexpr std::string_view recovered_marker = "recovered_marker";
inline constexpr std::string_view recovered_by_value = "recovered_by_value";
inline constexpr std::string_view report_title = "report_title";
inline constexpr std::string_view debug = "debug";
inline constexpr std::string_view maxed = "maxed";
inline constexpr std::string_view width = "width";
inline constexpr std::string_view height = "height";
}  // namespace global_key

// Values with a meaning of their own.
inline constexpr std::string_view kYes = "yes";
inline constexpr std::string_view kNo = "no";
inline constexpr std::string_view kReportNever = "never";
inline constexpr std::string_view kInstalled = "installed___";
inline constexpr std::string_view kFirstRunByInstaller = "first___run";
inline constexpr std::string_view kDebugPlain = "yes";
inline constexpr std::string_view kDebugScrambled = "clean";
inline constexpr std::string_view kFilterConservative = "conservative";
inline constexpr std::string_view kFilterNormal = "normal";
inline constexpr std::string_view kFilterAggressive = "aggressive";

// What the first-run set-up writes for a key.
enum class FirstRun {
    nothing,       // the set-up leaves the key alone
    when_missing,  // `first_run_value` when the key reads as missing
    always,        // `first_run_value` at every first run, stored or not
    own_step,      // written by a step of its own (spam folder, install status, session, report account)
};

struct GlobalKey {
    std::string_view name;
    std::string_view value_form;     // what the value holds
    std::string_view missing_means;  // how the readers take a missing key
    FirstRun first_run;
    std::string_view first_run_value;
};

// Every Global key, in the order the options dialog writes them, then the others.
std::span<const GlobalKey> global_keys();
const GlobalKey* find_global_key(std::string_view name);  // names compare without case

// Writes the first-run defaults (FirstRun::when_missing and FirstRun::always) into `data`.
void apply_first_run_defaults(SettingsData& data);

// On/off readers: "yes" alone is on / only "no" is off.
inline bool is_yes(std::string_view value) { return value == kYes; }
inline bool on_unless_no(std::string_view value) { return value != kNo; }

// check_frequency: seconds between automatic checks, 30 to 600 in steps of 30 from the dialog;
// 600 means manual checking only. A missing key, a text that is not a number, or a number below
// 30 reads as 30, the first-run default (a shorter pause would make checks follow each other
// without a rest); so does a number so large that the countdown in hundredths of a second would
// not fit a Long.
inline constexpr int32_t kDefaultCheckInterval = 30;
inline constexpr int32_t kMaxCheckInterval = 21'474'836;
inline constexpr int32_t kManualCheckInterval = 600;
int32_t read_check_interval(std::string_view stored);

// keep_spam_for: days an archive file stays in the spam folder (1 to 20 from the dialog). A
// missing key, a text that is not a number, or a number below 1 means "never prune": a limit of
// 0 days would delete the whole archive. Numbers above the Integer range also mean "never".
inline constexpr int16_t kNeverPrune = 0;
int16_t read_keep_spam_for(std::string_view stored);

// True when a stored numeric value is there but could not be taken as it stands (the readers
// above then used their fall-back).
bool check_frequency_is_malformed(std::string_view stored);
bool keep_spam_for_is_malformed(std::string_view stored);

// filter_setting: the threshold of a filter level; nothing for any other text (the threshold in
// force then stays as it is).
inline constexpr int32_t kThresholdConservative = 2700;
inline constexpr int32_t kThresholdNormal = 1450;
inline constexpr int32_t kThresholdAggressive = 1100;
std::optional<int32_t> threshold_for(std::string_view filter_setting);

// The seven report-day keys. Each selects the weekday it names; the report-day list in memory
// holds the English day names of the selected days, run together, so that the schedule does not
// depend on the user's language.
struct ReportDay {
    std::string_view key;
    std::string_view day_name;
    int weekday;  // 1 = Sunday .. 7 = Saturday
};
inline constexpr std::array<ReportDay, 7> kReportDays{{
    {global_key::report_monday, "Monday", 2},
    {global_key::report_tuesday, "Tuesday", 3},
    {global_key::report_wednesday, "Wednesday", 4},
    {global_key::report_thursday, "Thursday", 5},
    {global_key::report_friday, "Friday", 6},
    {global_key::report_saturday, "Saturday", 7},
    {global_key::report_sunday, "Sunday", 1},
}};

// The English name of a weekday numbered from 1 = Sunday to 7 = Saturday ("" outside).
std::string_view weekday_name(int weekday);

}  // namespace qf
