// The options dialog `config`: the window in which the user sees and changes the program's
// settings (accounts, checking, reports, sound, interface, the two sender lists, the filter). Its
// load copies the stored settings into the controls; its OK writes them all back in one write of
// the settings file. Some actions act at once and Cancel does not undo them: adding, changing and
// removing an account, the picked sound and a report sent with Report Now.
//
// The logic lives here and reaches the window through OptionsDialogView, so that what the load
// shows, what OK stores and every handler run without a display; the Qt window is
// setup/gui/options_window.h. One OptionsDialog lasts for the whole run: the account dialog
// refreshes its account lists, and the Aggressive choice is remembered between openings.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/report_mail.h"
#include "platform/autostart.h"
#include "setup/account_config.h"
#include "setup/list_editing.h"

namespace qf {

struct Main;

// ---- fixed texts ------------------------------------------------------------------------------

inline constexpr const char* kOptionsCaptionPrefix = "Quillfen ";
inline constexpr const char* kOptionsCaptionSuffix = " - Configuration";

inline constexpr const char* kMsgRemoveAccount = "Are you sure you want to remove this account?";
inline constexpr const char* kMsgReportSent = "A report has been sent to your inbox.";
inline constexpr const char* kMsgReportNoAccount =
    "No report was sent: there is no account to send it to. Please add an account first.";
inline constexpr const char* kMsgReportAccountGone = "No report was sent: there is no account called '";
inline constexpr const char* kMsgReportNothingNew = "There is no new spam to report, so no report was sent.";
inline constexpr const char* kMsgReportNothingNewHint =
    "Tick 'Send reports even when there's no new spam' and press OK to get a report anyway.";
inline constexpr const char* kMsgReportNothingNewTurnOn =
    "To get a report anyway, tick 'Send me spam reports via e-mail at:' and then 'Send reports even when "
    "there's no new spam', and press OK.";
inline constexpr const char* kMsgReportTickNotSaved =
    "'Send reports even when there's no new spam' is ticked here, but counts only once it is saved: press "
    "OK, then open the options again and press Report Now.";
inline constexpr const char* kMsgReportHeldBefore =
    "A report lists the spam caught since the last report while 'Send me spam reports via e-mail at:' was "
    "ticked and saved; ";
inline constexpr const char* kMsgReportsOff =
    "Reports are switched off, so the spam caught now is not kept for a report.";
inline constexpr const char* kMsgReportAccountMoved = "Spam reports will now be sent to the account '";
inline constexpr const char* kMsgReportsOffNoAccount =
    "There is no account left to send spam reports to: no reports will be sent until you add an account.";
inline constexpr const char* kMsgReportFailed = "The report could not be sent:";
inline constexpr const char* kMsgReportFailedNoText =
    "The report could not be sent. The log in the spam folder says why.";
inline constexpr const char* kMsgReportSomeFailed =
    "A report to another account of the same name could not be sent:";

inline constexpr const char* kWarningHeading = "Warning:";
inline constexpr const char* kPurgeWarning1 =
    "This will cause Quillfen to fully delete some messages highly likely to be spam.";
inline constexpr const char* kPurgeWarning2 =
    "These messages will not appear in the intercepted spam list or spam reports.";
inline constexpr const char* kBackscatterWarning1 =
    "This will cause Quillfen to filter most bounce messages.  This may be useful if you are experiencing "
    "excessive bounce messages due to spam \"backscatter.\"";
inline constexpr const char* kBackscatterWarning2 =
    "This will also cause Quillfen to block legitimate delivery failure reports and server error "
    "messages.  It may also cause problems for some challenge-response anti-spam systems.";
inline constexpr const char* kWarningQuestion = "Are you sure you want to enable this option?";

inline constexpr const char* kSoundFilter = "Sound Files (*.wav)";
inline constexpr const char* kMsgSoundNotWave =
    "' is not a wave sound file (.wav). Please pick another file.";
inline constexpr const char* kMsgSoundMissing = "' cannot be read. Please pick another file.";
inline constexpr const char* kMsgNotSaved = "Your settings could not be saved:";
inline constexpr const char* kMsgSoundNotSaved = "The sound could not be saved:";
inline constexpr const char* kMsgAccountNotRemoved = "The account could not be removed:";
inline constexpr const char* kMsgStartAtLogonFailed =
    "Quillfen could not change whether it starts when you log on:";

// The pages of the maker's web site for the four tabs.
inline constexpr const char* kHelpAccountsPage = "/qf17/accounts.html";
inline constexpr const char* kHelpOptionsPage = "/qf17/options.html";
inline constexpr const char* kHelpKnownPage = "/qf17/known.html";
inline constexpr const char* kHelpFilterPage = "/qf17/filter.html";

// The DNS blacklist zone the dialog offers until another is stored: a public one.
inline constexpr const char* kBuiltInBlacklistZone = "bl.spamcop.net";

// The start-at-logon entry's title.
inline constexpr const char* kStartupTitle = "Quillfen";

// ---- pure rules -------------------------------------------------------------------------------

inline constexpr int kSliderFirst = 1;
inline constexpr int kSliderLast = 20;

// The interval label of a check slider position: "30 seconds", "2 minutes", "2 minutes\r 30 seconds"
// ... "Manual Checking Only".
std::string check_interval_label(int position);
// The check slider's position for a stored check_frequency (seconds ÷ 30, within 1..20; anything
// that is not a number of at least 30 seconds shows as 30 seconds).
int check_slider_position(std::string_view stored);
// The purge slider's position for a stored keep_spam_for (1..20; anything else - a missing value,
// which means "never prune", included - shows as 20, the longest).
int purge_slider_position(std::string_view stored);
std::string purge_label(int position);

// "12:00 AM", "1:00 AM" ... "11:00 AM", "12:00 PM" ... "11:00 PM".
const std::vector<std::string>& report_time_entries();

// What Report Now knows besides the report's outcome, to say why nothing was sent.
struct ReportNowFacts {
    int held = 0;                        // messages in the spam list
    bool reports_on = true;              // reports in force (a report time, not "never")
    bool no_spam_report_on = false;      // "report even when there's no new spam" in force
    bool reports_ticked = true;          // the dialog's reporting tick, saved or not
    bool no_spam_report_ticked = false;  // the dialog's no-new-spam tick, saved or not
};

// What Report Now tells the user after the report mail ran for `account`.
std::string report_now_message(const ReportOutcome& outcome, const std::string& account,
                               const ReportNowFacts& facts = {});

// Why a picked file cannot be the new-mail sound, or nothing when it can: it must be a readable
// file holding wave sound.
std::optional<std::string> sound_file_problem(const std::string& path);

std::string purge_warning_text();
std::string backscatter_warning_text();

// ---- the window -------------------------------------------------------------------------------

enum class OptionsTab : int { accounts = 0, options = 1, known_senders = 2, filter_settings = 3 };

enum class OptionsTick {
    play_sound,
    auto_start_check,
    uses_dial_up,
    check_when_connect,
    send_spam_reports,
    Monday,
    Tuesday,
    Wednesday,
    Thursday,
    Friday,
    Saturday,
    Sunday,
    send_if_no_spam,
    show_preview,
    delete_prompt,
    block_attach,
    senders_override,
    Purge,
    backscatter,
    lookup_urls,
    whois,
    dnsbl,
};

enum class OptionsButton {
    Add_account,
    change_account,
    remove_account,
    Export,
    Updates,
    picksound,
    reportnow,
    Add_Sender,
    Remove_Sender,
    import_good,
    addbad_sender,
    removebad_sender,
    Custom_button,
    dnsbl_server,
    Help,
    cmdOK,
    cmdCancel,
};

// List boxes and drop-down lists.
enum class OptionsList {
    accounts_list,
    known_senders_list,
    knownbad_senders_list,
    account_report_list,
    report_times
};

enum class OptionsSlider { check_slider, purge_slider };

enum class FilterLevel { none, conservative, normal, aggressive };

class OptionsDialogView {
  public:
    virtual ~OptionsDialogView() = default;

    virtual void set_caption(const std::string& caption) = 0;
    virtual OptionsTab current_tab() const = 0;
    virtual void set_current_tab(OptionsTab tab) = 0;

    // Setting a control from here raises no handler; the logic runs the click behaviour itself.
    virtual bool checked(OptionsTick tick) const = 0;
    virtual void set_checked(OptionsTick tick, bool on) = 0;
    virtual FilterLevel filter_level() const = 0;
    virtual void set_filter_level(FilterLevel level) = 0;
    virtual int slider(OptionsSlider slider) const = 0;
    virtual void set_slider(OptionsSlider slider, int position) = 0;
    // The label beside a slider; a carriage return starts a second line.
    virtual void set_slider_label(OptionsSlider slider, const std::string& text) = 0;

    virtual void set_items(OptionsList list, const std::vector<std::string>& items) = 0;
    virtual int selected(OptionsList list) const = 0;  // -1 when none is
    virtual void set_selected(OptionsList list, int row) = 0;

    virtual bool enabled(OptionsButton button) const = 0;
    virtual void set_enabled(OptionsButton button, bool on) = 0;
    virtual void set_enabled(OptionsTick tick, bool on) = 0;
    virtual void set_enabled(OptionsList list, bool on) = 0;

    // Shows the dialog modally; returns once it is closed.
    virtual void show_modal() = 0;
    virtual void close_dialog() = 0;
    // Wait cursor on or off.
    virtual void set_busy(bool busy) = 0;

    // Boxes titled "Quillfen", plain text.
    virtual void show_message(const std::string& text) = 0;
    virtual bool ask_yes_no(const std::string& text) = 0;
    // An input box showing `default_text` at first; "" when cancelled.
    virtual std::string input_box(const std::string& prompt, const std::string& title,
                                  const std::string& default_text = {}) = 0;
    // The file dialog for a wave file, starting in `folder`; "" when cancelled.
    virtual std::string pick_sound_file(const std::string& folder) = 0;
};

class OptionsDialog;

struct OptionsPlatform {
    // Opens a page of the maker's web site.
    std::function<void(const std::string& path)> open_web_page;
    // Whether there is a page at `path` to open (unset: every page is there).
    std::function<bool(const std::string& path)> page_available;
    // Exports the stored settings; returns what to tell the user.
    std::function<std::string()> export_settings;
    // The spam report to the main window's report account.
    std::function<ReportOutcome()> report_mail;
    // The number of messages held in the spam list.
    std::function<int()> spam_held;
    // The custom phrase dialog, shown modally over this one.
    std::function<void()> show_custom_filters;
    // The import into the known good senders, the version look-up, Set Blacklist Server and the
    // offer made when the blacklist box is ticked (with the Aggressive note when `aggressive`).
    std::function<void(OptionsDialog&)> import_good_senders;
    std::function<void(OptionsDialog&)> check_for_updates;
    std::function<void(OptionsDialog&)> set_blacklist_server;
    std::function<void(OptionsDialog&, bool aggressive)> blacklist_ticked;
    // Where the logon entries live (unset: as the environment says), and the program they start.
    std::function<AutostartDirs()> autostart_dirs;
    std::string program_path;
};

// ---- the logic --------------------------------------------------------------------------------

class OptionsDialog final : public AccountListsOwner {
  public:
    // `accounts` is the account dialog, which Add and Change open (may be null in tests that do
    // not reach it).
    OptionsDialog(Main& m, OptionsDialogView& view, AccountConfig* accounts, OptionsPlatform platform);
    OptionsDialog(const OptionsDialog&) = delete;
    OptionsDialog& operator=(const OptionsDialog&) = delete;

    // Loads and shows the dialog modally; returns `launch_homepage_for_updates`.
    int32_t show();

    void load_options();  // the load
    void save_options();  // OK: stores everything, then closes (stays open when it cannot store)
    void cancel();        // Cancel, Escape, the close box: closes, stores nothing

    // AccountListsOwner: the account dialog's save rebuilds the two account lists.
    void add_profiles_to_list() override;
    int account_list_count() const override { return static_cast<int>(accounts_.size()); }
    void set_add_account_enabled(bool on) override;

    // Handlers.
    void tab_changed();
    void help();  // the Help button and F1
    void accounts_list_clicked();
    void accounts_list_double_clicked();
    void add_account();
    void change_account();
    void remove_account();
    void export_settings();
    void check_for_updates();
    void check_slider_moved();
    void purge_slider_moved();
    void play_sound_clicked();
    void pick_sound();
    void uses_dial_up_clicked();
    void send_spam_reports_clicked();
    void report_now();
    void aggressive_clicked();
    void purge_clicked();
    void backscatter_clicked();
    void custom_filters();
    void dnsbl_clicked();
    void dnsbl_server_clicked();
    void sender_list_clicked(ListKind kind);
    void add_sender(ListKind kind);
    void remove_sender(ListKind kind);
    void import_good();

    // The working copies of the sender lists. After changing one from outside, call
    // show_sender_list() so that the window shows it.
    EditableList& sender_list(ListKind kind) { return kind == ListKind::good ? good_senders_ : bad_senders_; }
    void show_sender_list(ListKind kind);

    // The DNS blacklist zone that OK stores (the hidden box).
    const std::string& blacklist_server() const { return blacklist_server_; }
    void set_blacklist_server(std::string zone) { blacklist_server_ = std::move(zone); }
    bool aggressive_selected() const { return aggressive_selected_; }
    void set_aggressive_selected(bool on) { aggressive_selected_ = on; }
    bool blacklist_fetched() const { return blacklist_fetched_; }
    void set_blacklist_fetched(bool on) { blacklist_fetched_ = on; }
    int32_t launch_homepage_for_updates() const { return launch_homepage_for_updates_; }
    void set_launch_homepage_for_updates(int32_t v) { launch_homepage_for_updates_ = v; }

    bool loading_settings() const { return loading_settings_; }
    const std::string& startup_at_load() const { return startup_at_load_; }
    const std::string& report_account_at_load() const { return report_account_at_load_; }
    OptionsDialogView& view() { return view_; }

  private:
    struct Busy;

    void reset_controls();
    void set_reporting_enabled(bool on);
    void set_tick(OptionsTick tick, bool on);
    void select_first_report_account_if_none();
    void sync_account_buttons();
    void sync_remove_sender(ListKind kind);
    std::optional<std::string> apply_start_at_logon(bool wanted);
    AutostartDirs autostart_dirs() const;

    Main& m_;
    OptionsDialogView& view_;
    AccountConfig* account_dialog_;
    OptionsPlatform platform_;

    std::vector<std::string> accounts_;         // accounts_list
    std::vector<std::string> report_accounts_;  // account_report_list
    EditableList good_senders_;
    EditableList bad_senders_;
    std::string blacklist_server_ = kBuiltInBlacklistZone;

    std::string startup_at_load_ = "0";
    std::string report_account_at_load_ = "0";
    bool loading_settings_ = false;
    bool aggressive_selected_ = false;
    bool blacklist_fetched_ = false;
    int32_t launch_homepage_for_updates_ = 0;
};

}  // namespace qf
