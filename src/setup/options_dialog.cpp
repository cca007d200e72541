/*
 * The options dialog's logic, kept apart from its window: OptionsDialog drives an
 * OptionsDialogView through its set, checked and selected calls and reads and writes settings
 * through the store held by Main. show() runs load_options, which resets every control and fills
 * it from the store with loading_settings_ raised so that handlers fired by set_tick ask nothing.
 * The view then runs modally, and the click handlers change controls, the in-memory sender lists
 * and the account lists. save_options writes ticks, sliders, lists and the zone in one store
 * update and closes; cancel only closes. Each platform_ hook (web pages, reports, look-ups,
 * import, export) is optional and is checked before use.
 */
#include "setup/options_dialog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "core/account_profile.h"
#include "core/global_keys.h"
#include "core/log_writer.h"
#include "core/numbered_lists.h"
#include "core/program_state.h"
#include "platform/bounded_read.h"
#include "platform/resolver.h"
#include "platform/secrets.h"
#include "platform/settings_store.h"
#include "setup/online_lookups.h"

namespace qf {

namespace k = global_key;

namespace {

// The ticks that OK stores as "yes" or "no", in the order it writes them, with their keys.
struct TickKey {
    // The tick whose checked state is written under key.
    OptionsTick tick;
    std::string_view key;
};
// send_spam_reports is the one tick of kAllTicks missing here: its state is stored through the
// report time, kReportNever meaning off. The auto_start_check entry is written from the outcome of
// the logon change, not straight from the tick.
constexpr std::array<TickKey, 21> kTickKeys{{
    {OptionsTick::delete_prompt, k::delete_prompt},
    {OptionsTick::show_preview, k::show_preview},
    {OptionsTick::uses_dial_up, k::dial_up},
    {OptionsTick::check_when_connect, k::check_when_connect},
    {OptionsTick::send_if_no_spam, k::report_if_no_new_spam},
    {OptionsTick::auto_start_check, k::startup},
    {OptionsTick::play_sound, k::play_mail_sound},
    {OptionsTick::Monday, k::report_monday},
    {OptionsTick::Tuesday, k::report_tuesday},
    {OptionsTick::Wednesday, k::report_wednesday},
    {OptionsTick::Thursday, k::report_thursday},
    {OptionsTick::Friday, k::report_friday},
    {OptionsTick::Saturday, k::report_saturday},
    {OptionsTick::Sunday, k::report_sunday},
    {OptionsTick::block_attach, k::block_attach},
    {OptionsTick::senders_override, k::senders_override},
    {OptionsTick::lookup_urls, k::lookup_urls},
    {OptionsTick::whois, k::whois},
    {OptionsTick::Purge, k::purge},
    {OptionsTick::backscatter, k::backscatter},
    {OptionsTick::dnsbl, k::use_blacklist},
}};

// load_options pairs kDayTicks[i] with kReportDays[i].key by index, so both must list the days in
// the same order.
constexpr std::array<OptionsTick, 7> kDayTicks{
    OptionsTick::Monday, OptionsTick::Tuesday,  OptionsTick::Wednesday, OptionsTick::Thursday,
    OptionsTick::Friday, OptionsTick::Saturday, OptionsTick::Sunday};

// reset_controls unticks and enables each tick listed here; a tick left out would keep its state
// from an earlier showing of the dialog.
constexpr std::array<OptionsTick, 22> kAllTicks{OptionsTick::play_sound,
                                                OptionsTick::auto_start_check,
                                                OptionsTick::uses_dial_up,
                                                OptionsTick::check_when_connect,
                                                OptionsTick::send_spam_reports,
                                                OptionsTick::Monday,
                                                OptionsTick::Tuesday,
                                                OptionsTick::Wednesday,
                                                OptionsTick::Thursday,
                                                OptionsTick::Friday,
                                                OptionsTick::Saturday,
                                                OptionsTick::Sunday,
                                                OptionsTick::send_if_no_spam,
                                                OptionsTick::show_preview,
                                                OptionsTick::delete_prompt,
                                                OptionsTick::block_attach,
                                                OptionsTick::senders_override,
                                                OptionsTick::Purge,
                                                OptionsTick::backscatter,
                                                OptionsTick::lookup_urls,
                                                OptionsTick::whois,
                                                OptionsTick::dnsbl};

// Each button here is enabled by reset_controls before the ones that need a selection or a state
// are disabled again.
constexpr std::array<OptionsButton, 17> kAllButtons{
    OptionsButton::Add_account,   OptionsButton::change_account, OptionsButton::remove_account,
    OptionsButton::Export,        OptionsButton::Updates,        OptionsButton::picksound,
    OptionsButton::reportnow,     OptionsButton::Add_Sender,     OptionsButton::Remove_Sender,
    OptionsButton::import_good,   OptionsButton::addbad_sender,  OptionsButton::removebad_sender,
    OptionsButton::Custom_button, OptionsButton::dnsbl_server,   OptionsButton::Help,
    OptionsButton::cmdOK,         OptionsButton::cmdCancel};

// Each list here is emptied and enabled by reset_controls.
constexpr std::array<OptionsList, 5> kAllLists{OptionsList::accounts_list, OptionsList::known_senders_list,
                                               OptionsList::knownbad_senders_list,
                                               OptionsList::account_report_list, OptionsList::report_times};

// A whole number of at most nine digits, blanks around allowed; nothing otherwise.
std::optional<int64_t> plain_number(std::string_view text) {
    // Only spaces are trimmed, so a tab makes the text no number. "  120 " gives 120, "1e3" and
    // "1234567890" (ten digits) give nothing; nine digits at most keep n below 10^9.
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return std::nullopt;
    const size_t last = text.find_last_not_of(' ');
    text = text.substr(first, last - first + 1);
    if (text.empty() || text.size() > 9) return std::nullopt;
    int64_t n = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + (c - '0');
    }
    return n;
}

// Maps the current tab to its help page; the value after the switch covers a tab outside the four.
const char* help_page(OptionsTab tab) {
    switch (tab) {
        case OptionsTab::accounts:
            return kHelpAccountsPage;
        case OptionsTab::options:
            return kHelpOptionsPage;
        case OptionsTab::known_senders:
            return kHelpKnownPage;
        case OptionsTab::filter_settings:
            return kHelpFilterPage;
    }
    return kHelpAccountsPage;
}

// none gives an empty view, which save_options takes as a reason not to write the filter setting
// at all, so the stored value stays.
std::string_view filter_value(FilterLevel level) {
    switch (level) {
        case FilterLevel::conservative:
            return kFilterConservative;
        case FilterLevel::normal:
            return kFilterNormal;
        case FilterLevel::aggressive:
            return kFilterAggressive;
        case FilterLevel::none:
            break;
    }
    return {};
}

// The starting folder for the sound picker: only an absolute path gives one. "/a/b.wav" gives
// "/a", "/b.wav" gives "/", and "b.wav" or "" gives "".
std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (path.empty() || path.front() != '/' || slash == std::string::npos) return {};
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The good kind maps to the known senders list, every other kind to the known bad senders list.
OptionsList list_of(ListKind kind) {
    return kind == ListKind::good ? OptionsList::known_senders_list : OptionsList::knownbad_senders_list;
}

OptionsButton remove_button_of(ListKind kind) {
    return kind == ListKind::good ? OptionsButton::Remove_Sender : OptionsButton::removebad_sender;
}

}  // namespace

// ---- pure rules -------------------------------------------------------------------------------

std::string check_interval_label(int p) {
    // Each slider step is 30 seconds, and the last step means manual checking. For example 3 gives
    // "90 seconds", 4 gives "2 minutes" and 5 gives "2 minutes\r 30 seconds".
    p = std::clamp(p, kSliderFirst, kSliderLast);
    if (p == kSliderLast) return "Manual Checking Only";
    if (p <= 3) return std::to_string(p * 30) + " seconds";
    if (p % 2 == 0) return std::to_string(p / 2) + " minutes";
    return std::to_string(p / 2) + " minutes\r 30 seconds";
}

// Turns stored seconds back into a step, the inverse of the check * 30 in save_options: "150"
// gives 5, "100" gives 3 (the remainder is dropped), and a missing or bad value or anything under
// 30 gives kSliderFirst. Anything past the last step is capped to manual checking.
int check_slider_position(std::string_view stored) {
    const std::optional<int64_t> n = plain_number(stored);
    if (!n || *n < 30) return kSliderFirst;
    return static_cast<int>(std::min<int64_t>(*n / 30, kSliderLast));
}

// The stored value is in days, with one day per step: "7" gives 7. A missing or bad value, or one
// below kSliderFirst, gives kSliderLast, the longest keep.
int purge_slider_position(std::string_view stored) {
    const std::optional<int64_t> n = plain_number(stored);
    if (!n || *n < kSliderFirst) return kSliderLast;
    return static_cast<int>(std::min<int64_t>(*n, kSliderLast));
}

std::string purge_label(int position) { return std::to_string(position) + " days"; }

// Built once: 24 rows, "12:00 AM", "1:00 AM" to "11:00 AM", then the same with " PM". save_options
// stores the row's text, and load_options finds the row again by comparing texts.
const std::vector<std::string>& report_time_entries() {
    static const std::vector<std::string> entries = [] {
        std::vector<std::string> out;
        for (const char* half : {" AM", " PM"}) {
            out.push_back(std::string("12:00") + half);
            for (int h = 1; h <= 11; ++h) out.push_back(std::to_string(h) + ":00" + half);
        }
        return out;
    }();
    return entries;
}

// The cases are taken in order. Any message sent means success, with a failure paragraph and the
// last error added when some failed (2 sent and 1 failed gives three paragraphs). Otherwise
// failures are reported, then a missing account, and last the nothing-new explanation built below.
std::string report_now_message(const ReportOutcome& outcome, const std::string& account,
                               const ReportNowFacts& facts) {
    if (outcome.sent > 0) {
        if (outcome.failed == 0) return kMsgReportSent;
        return join_paragraphs({kMsgReportSent, kMsgReportSomeFailed, outcome.last_error});
    }
    if (outcome.failed > 0) {
        if (outcome.last_error.empty()) return kMsgReportFailedNoText;
        return join_paragraphs({kMsgReportFailed, outcome.last_error});
    }
    if (!outcome.account_found) {
        if (account.empty()) return kMsgReportNoAccount;
        return std::string(kMsgReportAccountGone) + account + "'.";
    }
    // Nothing new and no report asked for in that case. The report sends the rows the check kept
    // for it, and the check keeps them only while reports are on: messages held in the list may
    // well be none of them. Report Now works with the settings in force, so a tick not yet saved
    // counts for nothing yet.
    std::vector<std::string> parts{kMsgReportNothingNew};
    // The held count comes from the spam list and is worded apart for one message and for several.
    if (facts.held > 0) {
        const std::string held = facts.held == 1 ? "the message held in the spam list is not one of them."
                                                 : "the " + std::to_string(facts.held) +
                                                       " messages held in the spam list are not among them.";
        parts.push_back(kMsgReportHeldBefore + held);
    }
    if (!facts.reports_on) parts.emplace_back(kMsgReportsOff);
    // A "report if no spam" tick that is not yet saved is explained first; when that setting is
    // simply off, the hint depends on whether reports are ticked. When it is on, nothing is added
    // here.
    if (facts.no_spam_report_ticked && !facts.no_spam_report_on) {
        parts.emplace_back(kMsgReportTickNotSaved);
    } else if (!facts.no_spam_report_on) {
        parts.emplace_back(facts.reports_ticked ? kMsgReportNothingNewHint : kMsgReportNothingNewTurnOn);
    }
    std::string out;
    // The first part starts the text, and each later part is joined on as a new paragraph.
    for (const std::string& p : parts) out = out.empty() ? p : join_paragraphs({out, p});
    return out;
}

// Returns the message to show, or nothing when the file opens as a regular file and starts like a
// wave file.
std::optional<std::string> sound_file_problem(const std::string& path) {
    const std::string cannot_read = "'" + path + kMsgSoundMissing;
    // The user's pick, wherever it is; only a regular file (a pipe would never answer).
    std::string error;
    const int fd = open_regular_file(path, error);
    if (fd < 0) return cannot_read;
    std::array<char, 12> head{};
    // One read of 12 bytes: a shorter file, or a short read, counts as not a wave file; only a
    // failed read counts as unreadable.
    const ssize_t got = ::read(fd, head.data(), head.size());
    ::close(fd);
    if (got < 0) return cannot_read;
    // A wave file is a RIFF file of the form "WAVE".
    const bool wave =
        got == 12 && (std::memcmp(head.data(), "RIFF", 4) == 0 || std::memcmp(head.data(), "RIFX", 4) == 0) &&
        std::memcmp(head.data() + 8, "WAVE", 4) == 0;
    if (!wave) return "'" + path + kMsgSoundNotWave;
    return std::nullopt;
}

std::string purge_warning_text() {
    return join_paragraphs({kWarningHeading, kPurgeWarning1, kPurgeWarning2, kWarningQuestion});
}

std::string backscatter_warning_text() {
    return join_paragraphs({kWarningHeading, kBackscatterWarning1, kBackscatterWarning2, kWarningQuestion});
}

// ---- the logic --------------------------------------------------------------------------------

struct OptionsDialog::Busy {
    // Marks the view busy for as long as the object is in scope, so that the busy state is cleared
    // on every way out of the scope. Copies are deleted so that set_busy(false) runs once.
    explicit Busy(OptionsDialogView& v) : view(v) { view.set_busy(true); }
    ~Busy() { view.set_busy(false); }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;
    OptionsDialogView& view;
};

OptionsDialog::OptionsDialog(Main& m, OptionsDialogView& view, AccountConfig* accounts,
                             OptionsPlatform platform)
    : m_(m), view_(view), account_dialog_(accounts), platform_(std::move(platform)) {
    // Gives the account dialog a pointer back to this dialog.
    if (account_dialog_ != nullptr) account_dialog_->set_account_lists(this);
}

// The value is reset to 0 on each showing; check_for_updates in online_lookups.cpp sets it to 1
// when the site names a different version.
int32_t OptionsDialog::show() {
    launch_homepage_for_updates_ = 0;
    load_options();
    view_.show_modal();
    return launch_homepage_for_updates_;
}

// After the general pass, the buttons that need a selected row, the server button and Cancel start
// disabled; tab_changed and the load enable them again as their state requires. The zone falls
// back to the built-in one until load_options reads a stored one.
void OptionsDialog::reset_controls() {
    for (const OptionsTick t : kAllTicks) {
        view_.set_checked(t, false);
        view_.set_enabled(t, true);
    }
    for (const OptionsButton b : kAllButtons) view_.set_enabled(b, true);
    for (const OptionsList l : kAllLists) {
        view_.set_items(l, {});
        view_.set_enabled(l, true);
    }
    view_.set_filter_level(FilterLevel::none);
    for (const OptionsButton b :
         {OptionsButton::change_account, OptionsButton::remove_account, OptionsButton::Remove_Sender,
          OptionsButton::removebad_sender, OptionsButton::dnsbl_server, OptionsButton::cmdCancel})
        view_.set_enabled(b, false);
    accounts_.clear();
    report_accounts_.clear();
    blacklist_server_ = kBuiltInBlacklistZone;
}

// During the load, the handlers reached from here still adjust the controls that depend on them,
// and dnsbl_clicked returns before its offer while loading_settings_ is set.
void OptionsDialog::set_tick(OptionsTick tick, bool on) {
    view_.set_checked(tick, on);
    // As a click of the user would, the boxes that steer other controls steer them.
    switch (tick) {
        case OptionsTick::play_sound:
            play_sound_clicked();
            break;
        case OptionsTick::uses_dial_up:
            uses_dial_up_clicked();
            break;
        case OptionsTick::send_spam_reports:
            send_spam_reports_clicked();
            break;
        case OptionsTick::dnsbl:
            dnsbl_clicked();
            break;
        default:
            break;
    }
}

void OptionsDialog::load_options() {
    SettingsStore* store = m_.store;
    const auto get = [store](std::string_view key) {
        // Each read gives k::missing when there is no store or no such key, so every default below
        // is chosen by comparing with k::missing.
        return store != nullptr ? store->get_setting(k::section, key, k::missing) : std::string(k::missing);
    };

    blacklist_fetched_ = false;
    view_.set_caption(kOptionsCaptionPrefix + m_.info.qf_version + kOptionsCaptionSuffix);
    // Must be raised before any set_tick below, or the blacklist handler would put questions to
    // the user while the dialog is still filling.
    loading_settings_ = true;
    reset_controls();
    view_.set_current_tab(OptionsTab::accounts);
    tab_changed();

    view_.set_items(OptionsList::report_times, report_time_entries());

    // Read before add_profiles_to_list, which selects this account while loading.
    report_account_at_load_ = get(k::report_account);
    add_profiles_to_list();

    view_.set_slider(OptionsSlider::check_slider, check_slider_position(get(k::check_frequency)));
    // Each slider's handler runs right after its position is set, so the label matches the stored
    // value.
    check_slider_moved();
    view_.set_slider(OptionsSlider::purge_slider, purge_slider_position(get(k::keep_spam_for)));
    purge_slider_moved();

    // check_when_connect is disabled unless dial-up is on; when it is on, set_tick reaches
    // uses_dial_up_clicked, which enables it.
    if (is_yes(get(k::dial_up))) {
        set_tick(OptionsTick::uses_dial_up, true);
    } else {
        view_.set_enabled(OptionsTick::check_when_connect, false);
    }
    if (is_yes(get(k::check_when_connect))) set_tick(OptionsTick::check_when_connect, true);
    set_tick(OptionsTick::delete_prompt, on_unless_no(get(k::delete_prompt)));
    set_tick(OptionsTick::show_preview, on_unless_no(get(k::show_preview)));

    const std::string report_time = get(k::report_time);
    // Any stored report time other than kReportNever ticks reporting; otherwise the reporting
    // controls are disabled.
    if (report_time != kReportNever) {
        set_tick(OptionsTick::send_spam_reports, true);
    } else {
        set_reporting_enabled(false);
    }
    if (is_yes(get(k::report_if_no_new_spam))) set_tick(OptionsTick::send_if_no_spam, true);
    for (size_t i = 0; i < kDayTicks.size(); ++i) {
        if (is_yes(get(kReportDays[i].key))) set_tick(kDayTicks[i], true);
    }

    if (is_yes(get(k::play_mail_sound))) {
        set_tick(OptionsTick::play_sound, true);
    } else {
        view_.set_enabled(OptionsButton::picksound, false);
    }

    const std::string filter = get(k::filter_setting);
    // A missing value means normal. A stored value that is none of the three leaves the level at
    // none, which save_options then does not overwrite.
    if (filter == kFilterConservative) {
        view_.set_filter_level(FilterLevel::conservative);
    } else if (filter == kFilterNormal || filter == k::missing) {
        view_.set_filter_level(FilterLevel::normal);
    } else if (filter == kFilterAggressive) {
        view_.set_filter_level(FilterLevel::aggressive);
        aggressive_clicked();  // does nothing while loading
    }

    const std::string block = get(k::block_attach);
    // Blocking attachments is on both when stored as yes and when never stored.
    if (block == kYes || block == k::missing) set_tick(OptionsTick::block_attach, true);
    if (is_yes(get(k::senders_override))) set_tick(OptionsTick::senders_override, true);
    for (const auto& [tick, key] :
         {std::pair{OptionsTick::lookup_urls, k::lookup_urls}, std::pair{OptionsTick::whois, k::whois},
          std::pair{OptionsTick::Purge, k::purge}, std::pair{OptionsTick::backscatter, k::backscatter},
          std::pair{OptionsTick::dnsbl, k::use_blacklist}}) {
        if (is_yes(get(key))) set_tick(tick, true);
    }

    if (const std::string zone = get(k::blacklist_server); zone != k::missing) {
        // The stored zone is the user's choice and stays so: OK stores it back as it was read
        // (blanks around it aside, which no zone holds). One that is no DNS name (the file edited
        // by hand) keeps the blacklist test off until the user sets another; the log says so.
        const std::string trimmed = trimmed_zone(zone);
        // A valid zone is kept trimmed, so " bl.example.org\n" becomes "bl.example.org"; an
        // invalid one such as "foo" (a single label) is kept as it was read.
        blacklist_server_ = valid_zone_name(trimmed) ? trimmed : zone;
        if (!valid_zone_name(trimmed)) {
            write_log(m_, "Options: the stored DNS blacklist server '" + zone +
                              "' is not a DNS name; it is kept, and the DNS blacklist test stays off until "
                              "another is set");
        }
    }

    const std::vector<std::string>& times = report_time_entries();
    const auto time_at = std::find(times.begin(), times.end(), report_time);
    // A stored time not among the rows, kReportNever included, selects the first row.
    view_.set_selected(OptionsList::report_times,
                       time_at == times.end() ? 0 : static_cast<int>(time_at - times.begin()));

    if (is_yes(get(k::startup))) set_tick(OptionsTick::auto_start_check, true);
    // Kept as "1" or "0" so that save_options calls apply_start_at_logon only when the tick
    // changed.
    startup_at_load_ = view_.checked(OptionsTick::auto_start_check) ? "1" : "0";

    if (store != nullptr) {
        // The sender lists are edited as in-memory copies; changes reach the store only when
        // save_options writes them.
        good_senders_.load(read_list_for_editor(*store, NumberedList::known_senders));
        bad_senders_.load(read_list_for_editor(*store, NumberedList::known_bad_senders));
    } else {
        good_senders_.load({});
        bad_senders_.load({});
    }
    show_sender_list(ListKind::good);
    show_sender_list(ListKind::bad);

    // Add is disabled once account_list_count() reaches kLastSlot.
    set_add_account_enabled(account_list_count() < kLastSlot);
    // Lowered last, so later clicks behave as the user's own.
    loading_settings_ = false;
}

void OptionsDialog::add_profiles_to_list() {
    // At the load the stored report account is selected. Rebuilt later (an account added, changed
    // or removed), the list keeps the account chosen in the dialog, saved or not; and while
    // reporting is ticked it never leaves none chosen when there is one, so that OK does not store
    // an empty report account with reports on.
    std::string chosen = report_account_at_load_;
    // While loading, the view's selection is the one left by reset_controls, so only the stored
    // account counts.
    if (!loading_settings_) {
        const int row = view_.selected(OptionsList::account_report_list);
        if (row >= 0 && static_cast<size_t>(row) < report_accounts_.size())
            chosen = report_accounts_[static_cast<size_t>(row)];
    }
    accounts_.clear();
    report_accounts_.clear();
    int selected = -1;
    SettingsStore* store = m_.store;
    // Slots run from kFirstSlot to kLastSlot and empty ones are skipped; both lists get the same
    // descriptions in slot order. The first slot matching the chosen text is selected, and with no
    // match none is.
    for (int slot = kFirstSlot; store != nullptr && slot <= kLastSlot; ++slot) {
        const std::string description =
            store->get_setting(profile_section(slot), profile_key::mail_profile, k::missing);
        if (description == k::missing) continue;
        report_accounts_.push_back(description);
        accounts_.push_back(description);
        if (selected < 0 && description == chosen) selected = static_cast<int>(report_accounts_.size()) - 1;
    }
    view_.set_items(OptionsList::account_report_list, report_accounts_);
    view_.set_selected(OptionsList::account_report_list, selected);
    // Not done during the load, so a stored report account that no longer exists leaves none
    // chosen there.
    if (!loading_settings_ && view_.checked(OptionsTick::send_spam_reports))
        select_first_report_account_if_none();
    view_.set_items(OptionsList::accounts_list, accounts_);
    view_.set_selected(OptionsList::accounts_list, -1);
    sync_account_buttons();
}

void OptionsDialog::set_add_account_enabled(bool on) { view_.set_enabled(OptionsButton::Add_account, on); }

void OptionsDialog::save_options() {
    SettingsStore* store = m_.store;
    // Without a store nothing is saved, and the dialog just closes.
    if (store == nullptr) {
        view_.close_dialog();
        return;
    }

    // The logon entry first, so that what is stored says whether the program really starts at
    // logon.
    const bool start = view_.checked(OptionsTick::auto_start_check);
    std::string startup_value(start ? kYes : kNo);
    // On a failed change the old value is stored, so that the stored setting matches the logon
    // entry as it really is. For example, a user who ticks the box when it was "0" at load and
    // whose entry cannot be written keeps No stored.
    if ((start ? "1" : "0") != startup_at_load_) {
        if (const std::optional<std::string> problem = apply_start_at_logon(start)) {
            view_.show_message(join_paragraphs({kMsgStartAtLogonFailed, *problem}));
            startup_value = startup_at_load_ == "1" ? kYes : kNo;
        } else {
            startup_at_load_ = start ? "1" : "0";
        }
    }

    // Clamped so that a view reporting a value out of range still stores one; position 5 is stored
    // as "150" seconds.
    const int check = std::clamp(view_.slider(OptionsSlider::check_slider), kSliderFirst, kSliderLast);
    const int keep = std::clamp(view_.slider(OptionsSlider::purge_slider), kSliderFirst, kSliderLast);
    const std::vector<std::string>& times = report_time_entries();
    const int time_row = view_.selected(OptionsList::report_times);
    // A row out of range falls back to "12:00 AM"; with reporting unticked, kReportNever is stored
    // whatever the row.
    std::string report_time = time_row >= 0 && static_cast<size_t>(time_row) < times.size()
                                  ? times[static_cast<size_t>(time_row)]
                                  : times.front();
    if (!view_.checked(OptionsTick::send_spam_reports)) report_time = kReportNever;
    const int account_row = view_.selected(OptionsList::account_report_list);
    // With no account row selected, an empty report account is stored.
    const std::string report_account =
        account_row >= 0 && static_cast<size_t>(account_row) < report_accounts_.size()
            ? report_accounts_[static_cast<size_t>(account_row)]
            : std::string();
    const std::string_view filter = filter_value(view_.filter_level());

    // Everything in one write: the file holds either all of it or none.
    const bool saved = store->update([&](SettingsData& d) {
        write_numbered_list(d, NumberedList::known_senders, good_senders_.entries());
        write_numbered_list(d, NumberedList::known_bad_senders, bad_senders_.entries());
        const auto put = [&d](std::string_view key, std::string_view value) {
            d.set(k::section, key, value);
        };
        put(k::check_frequency, std::to_string(check * 30));
        put(k::keep_spam_for, std::to_string(keep));
        // The ticks are written in kTickKeys order; the logon tick stores startup_value so a
        // failed logon change is not saved as done.
        for (const TickKey& t : kTickKeys) {
            if (t.tick == OptionsTick::auto_start_check) {
                put(t.key, startup_value);
            } else {
                put(t.key, view_.checked(t.tick) ? kYes : kNo);
            }
        }
        put(k::blacklist_server, blacklist_server_);
        put(k::report_time, report_time);
        put(k::report_account, report_account);
        if (!filter.empty()) put(k::filter_setting, filter);
    });
    if (!saved) {
        write_log(m_, "Options: the settings could not be saved: " + store->last_error());
        view_.show_message(join_paragraphs({kMsgNotSaved, store->last_error()}));
        return;
    }

    // Reached only after a successful write. accounts_ was rebuilt from the store, so its size is
    // the count of stored accounts.
    m_.schedule.account_count = static_cast<int16_t>(accounts_.size());
    view_.close_dialog();
}

void OptionsDialog::cancel() { view_.close_dialog(); }

AutostartDirs OptionsDialog::autostart_dirs() const {
    return platform_.autostart_dirs ? platform_.autostart_dirs() : AutostartDirs::from_environment();
}

// Returns nothing on success, and otherwise the error text, which is also logged. The autostart
// folder is made first; a tick on with no known program path fails before any entry is written.
std::optional<std::string> OptionsDialog::apply_start_at_logon(bool wanted) {
    const AutostartDirs dirs = autostart_dirs();
    std::string error;
    bool ok = ensure_autostart_dir(dirs, &error);
    if (ok && wanted) {
        if (platform_.program_path.empty()) {
            ok = false;
            error = "the program's own path is not known";
        } else {
            ok = write_autostart_entry(dirs, kStartupTitle, platform_.program_path, &error);
        }
    } else if (ok) {
        ok = remove_autostart_entry(dirs, kStartupTitle, &error);
    }
    if (ok) return std::nullopt;
    write_log(m_, std::string(wanted ? "Startup item not created: " : "Startup item not removed: ") + error);
    return error;
}

// ---- handlers ---------------------------------------------------------------------------------

void OptionsDialog::tab_changed() {
    view_.set_enabled(OptionsButton::cmdCancel, view_.current_tab() != OptionsTab::accounts);
    // Help is offered for a tab only when there is a page about it.
    const std::string page = help_page(view_.current_tab());
    // Without a page_available hook, Help stays enabled on every tab.
    view_.set_enabled(OptionsButton::Help, !platform_.page_available || platform_.page_available(page));
}

void OptionsDialog::help() {
    // Opens the page of the tab shown now, only when the hook exists.
    if (platform_.open_web_page) platform_.open_web_page(help_page(view_.current_tab()));
}

void OptionsDialog::sync_account_buttons() {
    // Change and Remove act on the selected row, so both follow whether there is one.
    const bool on = view_.selected(OptionsList::accounts_list) >= 0;
    view_.set_enabled(OptionsButton::change_account, on);
    view_.set_enabled(OptionsButton::remove_account, on);
}

void OptionsDialog::accounts_list_clicked() { sync_account_buttons(); }

void OptionsDialog::accounts_list_double_clicked() {
    // Buttons are refreshed first, so change_account only runs with a row selected.
    accounts_list_clicked();
    if (view_.enabled(OptionsButton::change_account)) change_account();
}

void OptionsDialog::add_account() {
    if (account_dialog_ != nullptr) account_dialog_->add();
}

void OptionsDialog::change_account() {
    const int row = view_.selected(OptionsList::accounts_list);
    // The row is checked against accounts_ because the view's selection may point past a list that
    // was rebuilt.
    if (row < 0 || static_cast<size_t>(row) >= accounts_.size()) return;
    if (account_dialog_ != nullptr) account_dialog_->change(accounts_[static_cast<size_t>(row)]);
}

void OptionsDialog::remove_account() {
    const int row = view_.selected(OptionsList::accounts_list);
    if (row < 0 || static_cast<size_t>(row) >= accounts_.size()) return;
    if (!view_.ask_yes_no(kMsgRemoveAccount)) return;
    const std::string description = accounts_[static_cast<size_t>(row)];
    SettingsStore* store = m_.store;
    if (store != nullptr) {
        // The profile is removed at once, not on OK. With secrets, remove_account_profile is used;
        // without them, the whole profile section is deleted. A failure leaves both lists as they
        // were.
        if (const std::optional<int> slot = find_slot_by_description(*store, description)) {
            const bool removed = m_.secrets != nullptr ? remove_account_profile(*store, *m_.secrets, *slot)
                                                       : store->delete_setting(profile_section(*slot));
            if (!removed) {
                view_.show_message(join_paragraphs({kMsgAccountNotRemoved, store->last_error()}));
                return;
            }
        }
    }
    // Both lists show the accounts as they are now stored: a removed account can no longer be
    // chosen to receive the reports. The report account chosen stays chosen while it is listed;
    // when it was the one removed, another takes its place, and the user hears where the reports
    // go now, or that none can go.
    const int report_row = view_.selected(OptionsList::account_report_list);
    // Taken before add_profiles_to_list replaces report_accounts_, so the earlier choice can be
    // looked for afterwards.
    const std::string chosen = report_row >= 0 && static_cast<size_t>(report_row) < report_accounts_.size()
                                   ? report_accounts_[static_cast<size_t>(report_row)]
                                   : std::string();
    add_profiles_to_list();
    if (!accounts_.empty()) view_.set_selected(OptionsList::accounts_list, 0);
    sync_account_buttons();
    set_add_account_enabled(account_list_count() < kLastSlot);
    // Nothing more to do when no account was chosen or the chosen one is still listed.
    if (chosen.empty() ||
        std::find(report_accounts_.begin(), report_accounts_.end(), chosen) != report_accounts_.end())
        return;
    // The message is given only while reporting is ticked, since only then do reports go anywhere.
    select_first_report_account_if_none();
    if (!view_.checked(OptionsTick::send_spam_reports)) return;
    if (report_accounts_.empty()) {
        view_.show_message(kMsgReportsOffNoAccount);
    } else {
        const int row = view_.selected(OptionsList::account_report_list);
        // row is at least 0 here, since the list is not empty and
        // select_first_report_account_if_none chose a row; max keeps the index from going negative
        // all the same.
        view_.show_message(kMsgReportAccountMoved + report_accounts_[static_cast<size_t>(std::max(row, 0))] +
                           "'.");
    }
}

void OptionsDialog::export_settings() {
    if (!platform_.export_settings) return;
    // The hook returns the text to show; an empty one means there is nothing to say.
    const std::string message = platform_.export_settings();
    if (!message.empty()) view_.show_message(message);
}

void OptionsDialog::check_for_updates() {
    if (platform_.check_for_updates) {
        platform_.check_for_updates(*this);
    } else {
        write_log(m_, "Check for Updates: not available in this build");
    }
}

void OptionsDialog::check_slider_moved() {
    view_.set_slider_label(OptionsSlider::check_slider,
                           check_interval_label(view_.slider(OptionsSlider::check_slider)));
}

void OptionsDialog::purge_slider_moved() {
    view_.set_slider_label(OptionsSlider::purge_slider,
                           purge_label(view_.slider(OptionsSlider::purge_slider)));
}

void OptionsDialog::play_sound_clicked() {
    view_.set_enabled(OptionsButton::picksound, view_.checked(OptionsTick::play_sound));
}

void OptionsDialog::pick_sound() {
    SettingsStore* store = m_.store;
    // The picker starts in the folder of the stored sound; a missing or relative value gives no
    // starting folder.
    const std::string current =
        store != nullptr ? store->get_setting(k::section, k::mail_sound, k::missing) : "";
    const std::string path = view_.pick_sound_file(folder_of(current));
    if (path.empty()) return;
    // The file is checked before it is stored, so an unreadable file or one that is not a wave
    // file is never saved.
    if (const std::optional<std::string> problem = sound_file_problem(path)) {
        view_.show_message(*problem);
        return;
    }
    // The sound is kept at once, whatever the dialog's end.
    if (store != nullptr && !store->save_setting(k::section, k::mail_sound, path))
        view_.show_message(join_paragraphs({kMsgSoundNotSaved, store->last_error()}));
}

void OptionsDialog::uses_dial_up_clicked() {
    view_.set_enabled(OptionsTick::check_when_connect, view_.checked(OptionsTick::uses_dial_up));
}

void OptionsDialog::set_reporting_enabled(bool on) {
    // The day ticks, the no-spam tick and both report lists follow the reporting tick together.
    for (const OptionsTick t : kDayTicks) view_.set_enabled(t, on);
    view_.set_enabled(OptionsTick::send_if_no_spam, on);
    view_.set_enabled(OptionsList::account_report_list, on);
    view_.set_enabled(OptionsList::report_times, on);
}

void OptionsDialog::select_first_report_account_if_none() {
    if (!report_accounts_.empty() && view_.selected(OptionsList::account_report_list) < 0)
        view_.set_selected(OptionsList::account_report_list, 0);
}

void OptionsDialog::send_spam_reports_clicked() {
    const bool on = view_.checked(OptionsTick::send_spam_reports);
    set_reporting_enabled(on);
    if (on) select_first_report_account_if_none();
}

void OptionsDialog::report_now() {
    // A row is chosen first when there is none, so the report has an account whenever one is
    // listed.
    select_first_report_account_if_none();
    const int row = view_.selected(OptionsList::account_report_list);
    const std::string account = row >= 0 && static_cast<size_t>(row) < report_accounts_.size()
                                    ? report_accounts_[static_cast<size_t>(row)]
                                    : std::string();
    // The report goes to the account chosen here; the other settings are those in force, and the
    // stored report account comes back when the settings are loaded after the dialog.
    m_.settings.report_account = account;
    ReportOutcome outcome;
    {
        Busy busy(view_);
        if (platform_.report_mail) outcome = platform_.report_mail();
    }
    ReportNowFacts facts;
    facts.held = platform_.spam_held ? platform_.spam_held() : 0;
    // These facts come from the settings in force, while the ticks come from the view, so
    // report_now_message can tell a saved choice from one only ticked.
    facts.reports_on = m_.settings.report_time != kReportNever;
    facts.no_spam_report_on = is_yes(m_.settings.report_if_no_new_spam);
    facts.reports_ticked = view_.checked(OptionsTick::send_spam_reports);
    facts.no_spam_report_ticked = view_.checked(OptionsTick::send_if_no_spam);
    view_.show_message(report_now_message(outcome, account, facts));
}

void OptionsDialog::aggressive_clicked() {
    if (loading_settings_) return;
    // Read and cleared by dnsbl_clicked, so the offer it leads to mentions the aggressive mode.
    aggressive_selected_ = true;
    if (!view_.checked(OptionsTick::dnsbl)) {
        view_.set_checked(OptionsTick::dnsbl, true);
        dnsbl_clicked();
    }
}

void OptionsDialog::purge_clicked() {
    // Unticked again when the user declines the warning.
    if (view_.checked(OptionsTick::Purge) && !view_.ask_yes_no(purge_warning_text()))
        view_.set_checked(OptionsTick::Purge, false);
}

void OptionsDialog::backscatter_clicked() {
    // Unticked again when the user declines the warning.
    if (view_.checked(OptionsTick::backscatter) && !view_.ask_yes_no(backscatter_warning_text()))
        view_.set_checked(OptionsTick::backscatter, false);
}

void OptionsDialog::custom_filters() {
    if (platform_.show_custom_filters) platform_.show_custom_filters();
}

void OptionsDialog::dnsbl_clicked() {
    const bool on = view_.checked(OptionsTick::dnsbl);
    view_.set_enabled(OptionsButton::dnsbl_server, on);
    // The server button follows the tick always, but the offer is made only when the user ticks
    // the box on, never during the load or on unticking.
    if (loading_settings_ || !on) return;
    const bool aggressive = aggressive_selected_;
    aggressive_selected_ = false;
    if (platform_.blacklist_ticked) platform_.blacklist_ticked(*this, aggressive);
}

void OptionsDialog::dnsbl_server_clicked() {
    if (platform_.set_blacklist_server) {
        platform_.set_blacklist_server(*this);
    } else {
        write_log(m_, "Set Blacklist Server: not available in this build");
    }
}

void OptionsDialog::show_sender_list(ListKind kind) {
    // Shown with no selection, so the matching Remove button starts disabled.
    view_.set_items(list_of(kind), sender_list(kind).entries());
    view_.set_selected(list_of(kind), -1);
    sync_remove_sender(kind);
}

void OptionsDialog::sync_remove_sender(ListKind kind) {
    view_.set_enabled(remove_button_of(kind), view_.selected(list_of(kind)) >= 0);
}

void OptionsDialog::sender_list_clicked(ListKind kind) { sync_remove_sender(kind); }

void OptionsDialog::add_sender(ListKind kind) {
    SettingsStore* store = m_.store;
    // The tip is shown once, before the first good sender is added. Failing to mark it as shown is
    // only logged, so it may come again next time.
    if (kind == ListKind::good && store != nullptr &&
        store->get_setting(k::section, k::showsenderstip, "") != "done") {
        view_.show_message(sender_tip_text());
        if (!store->save_setting(k::section, k::showsenderstip, "done"))
            write_log(m_, "The senders tip could not be marked as shown: " + store->last_error());
    }
    for (;;) {
        const std::string answer = view_.input_box(sender_add_prompt(kind), sender_add_title(kind));
        // sender_add_step decides each turn: its messages are shown, the entry goes to the top of
        // the list when it says insert, and the box comes again only when it says ask again.
        const AddStep step = sender_add_step(kind, answer, good_senders_, bad_senders_);
        for (const std::string& message : step.messages) view_.show_message(message);
        if (step.next == AddStep::Next::insert) {
            sender_list(kind).add_at_top(step.entry);
            view_.set_items(list_of(kind), sender_list(kind).entries());
            sync_remove_sender(kind);
        }
        if (step.next != AddStep::Next::ask_again) return;
    }
}

void OptionsDialog::remove_sender(ListKind kind) {
    const int row = view_.selected(list_of(kind));
    EditableList& list = sender_list(kind);
    // remove_at refuses a row out of range, and nothing changes then.
    if (row < 0 || !list.remove_at(static_cast<size_t>(row))) return;
    view_.set_items(list_of(kind), list.entries());
    if (list.empty()) {
        view_.set_enabled(remove_button_of(kind), false);
    } else {
        // The first row is selected after a removal, so Remove can be pressed again straight away.
        view_.set_selected(list_of(kind), 0);
        sync_remove_sender(kind);
    }
}

void OptionsDialog::import_good() {
    // Without the hook the click is only logged.
    if (platform_.import_good_senders) {
        platform_.import_good_senders(*this);
    } else {
        write_log(m_, "Import: not available in this build");
    }
}

}  // namespace qf
