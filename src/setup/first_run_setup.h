// The first-run set-up: the settings a working filter needs, the spam folder, and, when no mail
// account exists yet, the account itself (taken over from the mail client under Wine, or worked
// out from the e-mail address), confirmed in the account dialog; then the offers about the mail
// client's own checking and the daily report, and the ready notice.
//
// Also what start-up does for a settings file that never went through the set-up (made by hand,
// by an older version, or an account added before any set-up): the keys the set-up writes get
// their defaults, so that the filter never sits idle without a word.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/wine_server.h"
#include "setup/account_detection.h"
#include "setup/mail_client_import.h"

namespace qf {

struct Main;
class AccountConfig;
class SettingsStore;

inline constexpr const char* kImportedLine1 =
    "Quillfen was able to import the account settings from your e-mail client.";
inline constexpr const char* kImportedLine2 =
    "Please fill in your password and confirm your server settings on the next screen.";
inline constexpr const char* kCatchMoreTitle = "Catch More Spam - Disable Automatic Checking";
inline constexpr const char* kCatchMoreLine1 = "Important Note on Catching the Most Spam:";
inline constexpr const char* kDisableCheckingLine =
    "Disabling automatic checking for new messages in your email client can -double- the amount of spam "
    "Quillfen catches.";
inline constexpr const char* kCatchMoreLine3 =
    "Click 'OK' to have Quillfen make this change for you.  Outlook will need to be restarted for this to "
    "take effect.";
inline constexpr const char* kPerformanceLine1 =
    "Quillfen's performance is greatly improved by having automatic checking for new messages disabled.";
inline constexpr const char* kPerformanceLine2 =
    "Would you like to see instructions on how to make this configuration change yourself?";
inline constexpr const char* kDisableTitle = "Disable Automatic Checking for New Messages";
inline constexpr const char* kImportantNote = "Important Note:";
inline constexpr const char* kSeeInstructionsLine =
    "Would you like to see instructions on how to make this configuration change?";
inline constexpr const char* kDailyReportQuestion =
    "Would you like Quillfen to send you daily e-mail summaries of the spam it's intercepted?";
inline constexpr const char* kReadyCaption = "Quillfen is now ready for use.";
inline constexpr const char* kReadyWithoutTray =
    "Your desktop has no system tray, so Quillfen stays in the task bar instead: closing or "
    "minimising its window leaves it running there. Its File menu holds Check Now and Close "
    "(Ctrl+Q), which ends Quillfen.";
inline constexpr const char* kManualCheckPageImported = "/mancheck.html?cf";
inline constexpr const char* kManualCheckPageDetected = "/mancheck.html?nd";
inline constexpr const char* kReportTimeChosen = "10:00 AM";
inline constexpr const char* kWineRunningLine1 =
    "Your e-mail client, or another Windows program under Wine, is still running. Quillfen can change the "
    "e-mail client's settings only while it is closed: Wine would write its own settings back over the "
    "change.";
inline constexpr const char* kWineRunningLine2 =
    "Please close your e-mail client and click 'OK' to try again, or click 'Cancel' to leave its automatic "
    "checking as it is.";
// How long a wine server may stay after the user closed the last Windows program, in ms.
inline constexpr int kWineServerLingerMs = 10000;

// The windows the set-up uses besides the account dialog.
class FirstRunView {
  public:
    virtual ~FirstRunView() = default;
    // The main window in its normal state, shown and brought to the front.
    virtual void bring_main_window_to_front() = 0;
    virtual void show_main_window() = 0;
    // Boxes with the given title, plain text.
    virtual void show_message(const std::string& text, const std::string& title) = 0;
    virtual bool ask_ok_cancel(const std::string& text, const std::string& title) = 0;
    virtual bool ask_yes_no(const std::string& text, const std::string& title) = 0;
    // The ready notice, modal.
    virtual void show_ready_notice() = 0;
    virtual void open_url(const std::string& url) = 0;
    // The options dialog, when the account dialog's OK loaded it hidden, is closed unsaved.
    virtual void close_options_dialog() = 0;
};

struct FirstRunPlatform {
    // The spam folder for a fresh installation.
    std::string default_spam_folder;
    // Where the mail client's settings are looked for.
    ImportPlaces import_places;
    // Active dial-up connections now.
    std::function<int32_t()> count_dial_up;
    // The maker's web site; "" or the ".invalid" default while the program has none (no install
    // notice, and the instruction pages are the shipped ones).
    std::string web_base;
    // The help pages shipped with the program (see platform/help_pages.h); they stand in for the
    // site's instruction pages while there is no site.
    std::string help_folder;
    DetectionPlatform detection;
    // The wine server of the user that runs now (unset: looked for in the system's process table).
    std::function<std::optional<RunningWineServer>()> find_wine_server;
};

// $XDG_DATA_HOME/quillfen (XDG_DATA_HOME defaults to ~/.local/share).
std::string default_spam_folder();

// The address of the detailed install notice for the set-up's outcome.
struct InstallNoticeFacts {
    int16_t account_good = 0;
    int16_t account_detected = 0;
    std::string manual_check_choice;
    bool daily_report_chosen = false;
    bool imported_from_profile = false;
    bool new_install = false;
    bool profiles_existed = false;
    std::string build;
    double session_id = 0;
    bool whois_on = false;
};
std::string install_notice_query(const InstallNoticeFacts& facts);

class FirstRunSetup {
  public:
    FirstRunSetup(Main& m, SettingsStore& store, AccountConfig& dialog, FirstRunView& view,
                  DetectionView& detection_view, FirstRunPlatform platform);

    void run_first_time_setup();

    // The outcome, for the install notice and tests.
    bool imported_from_profile() const { return imported_from_profile_; }
    const std::string& manual_check_choice() const { return manual_check_choice_; }
    bool daily_report_chosen() const { return daily_report_chosen_; }

  private:
    void write_defaults();
    void choose_spam_folder();
    void set_up_first_account();
    void offer_manual_checking(bool imported);
    void switch_off_mail_client_checking();
    std::optional<RunningWineServer> running_wine_server() const;
    void offer_daily_report();
    void send_install_notice();
    void let_events_run(int times);
    std::string page(const std::string& path) const;

    Main& m_;
    SettingsStore& store_;
    AccountConfig& dialog_;
    FirstRunView& view_;
    DetectionView& detection_view_;
    FirstRunPlatform platform_;
    bool imported_from_profile_ = false;
    std::string manual_check_choice_;
    bool daily_report_chosen_ = false;
};

// Gives the keys the set-up writes their defaults where they are missing (the spam folder also
// where it is not a full path); returns them as "key=value".
std::vector<std::string> complete_missing_settings(Main& m, SettingsStore& store,
                                                   const std::string& spam_folder, int32_t dial_up_count);
// The log line naming them; "" for none.
std::string completed_settings_line(const std::vector<std::string>& written);

}  // namespace qf
