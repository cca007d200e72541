// Start-up: what this process is (a short-lived helper for a recovery link or a sender-request
// file, a second start of a running program, or the filter itself), the first-run set-up, loading
// the settings, preparing the spam folder and its index, filling the spam list and arming the
// first countdown. `run_program` (app/gui/program.h) then enters the main wait loop.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "core/command_line.h"
#include "platform/single_instance.h"

namespace qf {

struct Main;
class MainWindowView;
class MainFrame;
class SettingsStore;
class ArchiveServices;
class SetupServices;

inline constexpr const char* kNoAccountMessage =
    "Quillfen is currently not setup to monitor any of your e-mail accounts.\r\r"
    "The account configuration dialog will now be displayed so you may add one.";
inline constexpr const char* kCommandLineNormal = "/normal";

// The arguments after the program's name, as one text (joined by blanks).
std::string join_arguments(const std::vector<std::string>& arguments);

enum class CommandKind {
    start,           // empty or "/normal": start the filter
    sender_request,  // an existing, non-empty file
    recovery_link,   // "quillfen://" and an id the spam folder can hold
    refused,         // anything else
};

CommandKind classify_command_line(const std::string& text, const std::function<bool(const std::string&)>& file_exists);


struct StartupPlatform {
    std::string command_line;
    std::string program_path;                                 // the running program file
    std::function<bool(const std::string&)> file_exists;      // FileExists
    std::function<std::string()> locale_language_name;       // "English", "German", ...
    std::function<void()> create_pop3_objects;
    std::function<void(const std::string& program_path)> create_startup_entry;
    // Makes this program the desktop's opener of recovery links (at every start of the filter).
    std::function<void(const std::string& program_path)> register_link_handler;
    // The address of a page of the maker's web site; "" while the program has no web site.
    std::function<std::string(const std::string& path)> web_address;
    std::function<void(const std::string& url)> open_install_notice;
    std::function<void(bool first_run)> crash_check;
    std::function<void()> trim_index;
    // A start that fails says why here before its box is shown, with the exit status the process
    // is to end with however it ends from then on (the box closed, a signal, the display gone).
    std::function<void(const std::string& reason, int exit_status)> start_failed;
    // The user the program's folders must belong to.
    uid_t user_id = ::geteuid();
};

// What start-up says when a folder it would use belongs to another user; the program then ends.
std::string foreign_folder_message(const std::string& what, const std::string& folder);

// The files start-up looks for in the spam folder and in the settings folder, as links (the program
// never reads or writes through one) and as another user's files (moved aside).
const std::vector<std::string>& spam_folder_written_names();
std::vector<std::string> settings_folder_written_names(const std::string& settings_path);

// The box of a start whose instance lock could not be taken or read; `problem` says why.
std::string instance_lock_failed_message(const std::string& problem);
// The box of a start whose settings file is there but cannot be read; `problem` says why.
std::string settings_unreadable_message(const std::string& problem);

enum class StartupOutcome {
    started,
    short_lived,
    second_instance,
    refused,  // the command line, or a folder of another user, was refused: see failure_text()
    failed,   // the instance lock could not be taken, or the settings read: see failure_text()
};

// The exit status of a start that ended with `outcome`: 0 for a start that did what it was for,
// 2 for a refused one, 1 for one that failed.
int start_exit_status(StartupOutcome outcome);

class Startup {
public:
    Startup(Main& m, MainWindowView& window, MainFrame& frame, InstanceGuard& instance, SettingsStore& settings,
            ArchiveServices& archive, SetupServices& setup, StartupPlatform platform);

    // Runs the start-up steps; `started` means the main wait loop is to follow.
    StartupOutcome run();

    bool first_run() const { return first_run_; }
    // Why start-up ended with `refused` or `failed`, as the box showed it.
    const std::string& failure_text() const { return failure_text_; }

private:
    void first_run_branch();
    // Ends a start that cannot go on: says why (start_failed, then the box) and gives `outcome`.
    StartupOutcome fail(StartupOutcome outcome, std::string text);
    // Shows the notices that wait (user_notices.h) in a box, before a process that is not the
    // running filter ends.
    void tell_waiting_notices_before_end();
    // False when the spam folder is not to be used (the failure was shown).
    bool prepare_spam_folder();
    // False when the settings folder is not to be used (the failure was shown).
    bool check_settings_folder();
    // False (with the failure shown) for a spam folder of another user; a folder of the user's that
    // others may write in is made owner-only when `tighten`.
    bool spam_folder_usable(bool tighten);

    Main& m_;
    MainWindowView& window_;
    MainFrame& frame_;
    InstanceGuard& instance_;
    SettingsStore& settings_;
    ArchiveServices& archive_;
    SetupServices& setup_;
    StartupPlatform platform_;
    bool first_run_ = false;
    std::string failure_text_;
};

}  // namespace qf
