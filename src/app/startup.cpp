#include "app/startup.h"

#include <sys/stat.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <optional>

#include "app/main_frame.h"
#include "app/main_loop.h"
#include "app/settings_loader.h"
#include "app/startup_index.h"
#include "archive/archive_services.h"
#include "core/account_profile.h"
#include "core/log_writer.h"
#include "core/main_window_view.h"
#include "core/message_id.h"
#include "core/program_state.h"
#include "core/setup_services.h"
#include "core/user_notices.h"
#include "mailcheck/report_row.h"
#include "platform/durable_file.h"
#include "platform/examination_mark.h"
#include "platform/files.h"
#include "platform/private_folder.h"
#include "platform/settings_store.h"

namespace qf {

std::string join_arguments(const std::vector<std::string>& arguments) {
    std::string text;
    for (const std::string& a : arguments) {
        if (!text.empty()) text += ' ';
        text += a;
    }
    return text;
}

CommandKind classify_command_line(const std::string& text, const std::function<bool(const std::string&)>& file_exists) {
    if (text.empty() || text == kCommandLineNormal) return CommandKind::start;
    if (text.find('\0') == std::string::npos && file_exists && file_exists(text)) return CommandKind::sender_request;
    // Only a link to an id the spam folder can hold: the same ids the check archives and the list
    // shows. Such an id holds no "/", so even one with ".." in it names a file inside the folder.
    if (message_id_from_recovery_link(text)) return CommandKind::recovery_link;
    return CommandKind::refused;
}

std::string instance_lock_failed_message(const std::string& problem) {
    return "Quillfen could not start: it cannot tell whether it is already running, because " + problem +
           ".\r\rQuillfen keeps this lock in your runtime folder ($XDG_RUNTIME_DIR). Make sure that it "
           "belongs to you and can be written (a lock file that no running Quillfen holds may be removed), "
           "then start Quillfen again.";
}

std::string settings_unreadable_message(const std::string& problem) {
    return "Quillfen could not start: its settings cannot be read (" + problem +
           ").\r\rQuillfen does not start without them, as it would take itself for a new "
           "installation. Make sure that the settings file belongs to you and can be read, then start "
           "Quillfen again. A file left by Quillfen run as another user (with sudo, say) becomes yours again "
           "with chown.";
}

namespace {

void fill_os_version(OsVersionInfo& info) {
    info.size = 148;
    struct utsname u {};
    if (::uname(&u) != 0) return;
    int major = 0;
    int minor = 0;
    if (std::sscanf(u.release, "%d.%d", &major, &minor) >= 1) {
        info.major_version = major;
        info.minor_version = minor;
    }
    info.build_number = 0;  // never the one build whose tray tips needed a prefix
    info.platform_id = 2;
    info.service_pack = std::string(u.release).substr(0, 128);
}

// Seconds from 2000-01-01 00:00:00 to `now`, both in local time.
double seconds_since_2000(std::chrono::system_clock::time_point now) {
    std::tm base{};
    base.tm_year = 100;
    base.tm_mon = 0;
    base.tm_mday = 1;
    base.tm_isdst = -1;
    const std::time_t base_t = std::mktime(&base);
    const std::time_t now_t = std::chrono::system_clock::to_time_t(now);
    return std::floor(std::difftime(now_t, base_t));
}

}  // namespace

Startup::Startup(Main& m, MainWindowView& window, MainFrame& frame, InstanceGuard& instance, SettingsStore& settings,
                 ArchiveServices& archive, SetupServices& setup, StartupPlatform platform)
    : m_(m),
      window_(window),
      frame_(frame),
      instance_(instance),
      settings_(settings),
      archive_(archive),
      setup_(setup),
      platform_(std::move(platform)) {}

StartupOutcome Startup::run() {
    // Nothing stores the window's size until the first countdown is armed at the end.
    m_.schedule.check_countdown = 0;

    // 1. Language flag.
    const std::string language = platform_.locale_language_name ? platform_.locale_language_name() : std::string();
    m_.us_or_aus = language.find("English") != std::string::npos ? 1 : 0;
    // 2. No crash trace until the previous run's trace has been looked at.
    m_.schedule.trace_enabled = false;
    // The settings folder must be the user's alone before anything is read from it.
    if (!check_settings_folder()) return StartupOutcome::refused;
    // Settings that are there but cannot be read would read as none: this start would take itself
    // for a first run (or a short-lived process would work without its accounts).
    if (const std::string problem = settings_.read_problem(); !problem.empty())
        return fail(StartupOutcome::failed, settings_unreadable_message(problem));
    // 3. Window-size limits.
    set_window_size_limits(m_.window_size_table, window_, kMainMinWidth, kMainMinHeight, kMainMaxWidth, kMainMaxHeight);
    // 4. Operating-system version.
    fill_os_version(m_.schedule.os_version_info);
    m_.schedule.tray_tip_prefix = m_.schedule.os_version_info.build_number == 2600 ? "Quillfen\r\n" : "";
    // 5. Constants.
    m_.settings.spam_threshold = 1450;
    m_.info.qf_version = "2.1o";
    m_.info.qf_build = "120208";
    // 6. Window size from the store; maximising waits until the window is restored from the tray.
    frame_.restore_window_size();
    // 7. Preview pane and account count.
    window_.set_preview_text("");
    m_.schedule.account_count = static_cast<int16_t>(count_used_slots(settings_));

    // 8. Command line: a recovery link or a sender-request file is handled by this short-lived
    //    process, whether or not the filter already runs.
    switch (classify_command_line(platform_.command_line, platform_.file_exists)) {
    case CommandKind::start:
        m_.schedule.started_normal = platform_.command_line == kCommandLineNormal;
        break;
    case CommandKind::sender_request:
        setup_.anticipated_sender_request(platform_.command_line);
        tell_waiting_notices_before_end();
        frame_.unhook_main_window();
        return StartupOutcome::short_lived;
    case CommandKind::recovery_link:
        get_registry_settings(m_, settings_);
        if (!spam_folder_usable(false)) return StartupOutcome::refused;
        archive_.restore_mail(platform_.command_line);
        tell_waiting_notices_before_end();
        frame_.unhook_main_window();
        return StartupOutcome::short_lived;
    case CommandKind::refused:
        return fail(StartupOutcome::refused, refused_command_line_message(platform_.command_line));
    }

    // 9. Single instance.
    const std::string caption = "Quillfen " + m_.info.qf_version;
    const InstanceClaim claim = instance_.claim_instance();
    if (claim.outcome == InstanceClaim::Outcome::another_running) {
        instance_.bring_running_to_front(caption);
        tell_waiting_notices_before_end();
        frame_.unhook_main_window();
        return StartupOutcome::second_instance;
    }
    if (claim.outcome == InstanceClaim::Outcome::failed) {
        // Not knowing whether another instance runs, this one does not start: two filters would
        // check the same mailboxes at once. The user is told why; the settings are loaded so that
        // the line reaches the log when it is on.
        get_registry_settings(m_, settings_);
        const std::string& folder = m_.settings.spam_bin;
        if (!folder.empty() && folder.front() == '/' && PathExists(folder)) {
            m_.info.debug_log_path = folder + "/log.txt";
            write_held_log_lines(m_);
        }
        write_log(m_, "Start-up ended: " + claim.problem);
        return fail(StartupOutcome::failed, instance_lock_failed_message(claim.problem));
    }
    instance_.start_listening(caption);

    // 10. Caption. 11. Tray icon, window centred and hidden (minimised where there is no tray).
    window_.set_caption(caption);
    frame_.add_tray_icon();
    window_.center_on_screen();
    frame_.show_in_taskbar_without_tray();
    // 12. Accounts. 13. POP3 objects.
    m_.schedule.profiles_exist = m_.schedule.account_count > 0;
    if (platform_.create_pop3_objects) platform_.create_pop3_objects();

    // 14. First run, or the prompt for an account.
    m_.schedule.setting_up = true;
    if (settings_.get_setting("Global", "installstatus", "0") != "installed___") {
        first_run_branch();
    } else if (!m_.schedule.profiles_exist) {
        window_.show_normal();
        window_.show_message(kNoAccountMessage);
        setup_.add();
    }
    // A settings file that never went through the set-up gets what the set-up writes.
    const std::string completed = setup_.complete_missing_settings();
    // 15. Settings.
    m_.schedule.setting_up = false;
    get_registry_settings(m_, settings_);

    // 16.-20. Spam folder (and the temporary files an interrupted run left in it), older index,
    //         crash check, crash trace on, index trimming. A failing step is logged and start-up
    //         goes on.
    if (!prepare_spam_folder()) return StartupOutcome::refused;
    if (!completed.empty()) write_log(m_, completed);
    // Recovery links in report mails open this program, wherever it has been moved to since.
    if (platform_.register_link_handler) platform_.register_link_handler(platform_.program_path);
    try {
        convert_old_index(m_);
    } catch (const std::exception& e) {
        write_log(m_, std::string("index.txt conversion failed: ") + e.what());
    }
    if (!first_run_ && platform_.crash_check) {
        try {
            platform_.crash_check(first_run_);
        } catch (const std::exception& e) {
            write_log(m_, std::string("crash check failed: ") + e.what());
        }
    }
    m_.schedule.trace_enabled = true;
    if (platform_.trim_index) {
        try {
            platform_.trim_index();
        } catch (const std::exception& e) {
            write_log(m_, std::string("index trimming failed: ") + e.what());
        }
    }
    // 21. Spam list.
    try {
        load_spam_list(m_, window_, archive_);
    } catch (const std::exception& e) {
        write_log(m_, std::string("loading the spam list failed: ") + e.what());
    }

    // 22. Layout and the first countdown: the first check comes 12 seconds from now.
    frame_.Form_Resize();
    m_.schedule.check_countdown = 1200;
    m_.schedule.report_queued = false;
    m_.schedule.zbl_loaded = false;
    m_.schedule.startup_done = true;
    window_.set_list_frame_caption("Intercepted Spam");
    // What the start set aside or read only in part is shown now, in one notice, and what is found
    // later as it comes; neither holds up the checks.
    show_user_notices(m_, [&window = window_](const std::string& text) { window.show_notice(text); });
    return StartupOutcome::started;
}

void Startup::tell_waiting_notices_before_end() {
    // This process ends at once, and its notices with it: they are shown in a box it waits for.
    if (const std::string waiting = take_waiting_notices(m_); !waiting.empty()) window_.show_message(waiting);
}

int start_exit_status(StartupOutcome outcome) {
    switch (outcome) {
    case StartupOutcome::refused:
        return 2;
    case StartupOutcome::failed:
        return 1;
    case StartupOutcome::started:
    case StartupOutcome::short_lived:
    case StartupOutcome::second_instance:
        break;
    }
    return 0;
}

StartupOutcome Startup::fail(StartupOutcome outcome, std::string text) {
    failure_text_ = std::move(text);
    // Told before the box: whatever ends the process while the box is open, the reason is out.
    if (platform_.start_failed) platform_.start_failed(failure_text_, start_exit_status(outcome));
    window_.show_failure(failure_text_);
    tell_waiting_notices_before_end();
    frame_.unhook_main_window();
    return outcome;
}

void Startup::first_run_branch() {
    const std::string install_status = settings_.get_setting("Global", "installstatus", "0");
    // An installer that marked the first run has made the logon entry itself.
    if (install_status != "first___run" && platform_.create_startup_entry) {
        platform_.create_startup_entry(platform_.program_path);
    }
    const auto address = [&](const std::string& path) {
        return platform_.web_address ? platform_.web_address(path) : std::string();
    };
    if (settings_.get_setting("Global", "session", "0") == "0") {
        m_.info.new_install = true;
        m_.info.send_install_stats = static_cast<int>(m_.services.random.next() * 3) == 0;
        double session = seconds_since_2000(m_.services.clock.now());
        session = session * 100 + m_.services.clock.timer();
        m_.info.session_id = std::floor(session * 100);
        char text[32];
        std::snprintf(text, sizeof text, "%.0f", m_.info.session_id);
        settings_.save_setting("Global", "session", text);
        m_.info.stats_url = address(std::string("/newinst.php?id=") + text + "&ver=" + m_.info.qf_build);
    } else {
        m_.info.stats_url = address("/reinstalled.php?ver=" + m_.info.qf_build);
    }
    m_.info.setup_done_message = "Quillfen is now ready for use.";
    // The detailed notice of one new installation in three is the set-up wizard's to send.
    if (!m_.info.send_install_stats && !m_.info.stats_url.empty() && platform_.open_install_notice) {
        platform_.open_install_notice(m_.info.stats_url);
    }
    setup_.run_first_time_setup();
    first_run_ = true;
}

std::string foreign_folder_message(const std::string& what, const std::string& folder) {
    return "The " + what + " " + folder +
           " belongs to another user of this computer. Quillfen does not use a folder that someone "
           "else owns, because its owner could read what Quillfen keeps there or put files in its "
           "place.\r\rQuillfen will now close. Give the folder to your own user, or remove it, and "
           "start Quillfen again.";
}

const std::vector<std::string>& spam_folder_written_names() {
    static const std::vector<std::string> names(kSpamFolderFileNames.begin(), kSpamFolderFileNames.end());
    return names;
}

std::vector<std::string> settings_folder_written_names(const std::string& settings_path) {
    const size_t slash = settings_path.rfind('/');
    const std::string name = slash == std::string::npos ? settings_path : settings_path.substr(slash + 1);
    std::vector<std::string> names{name};
    for (const std::string_view suffix : kSettingsSideSuffixes) names.push_back(name + std::string(suffix));
    return names;
}

namespace {

// What the file of that name in the program's folders is for, as the user is told it.
std::string file_role(std::string_view name) {
    if (name == "log.txt" || name == "log.old.txt") return "the debug log";
    if (name == "qf.tmp") return "the crash trace";
    if (name == kExaminationMarkFileName)
        return "the mark of the message being examined (which tells the next run the message a crash came on)";
    if (name == "index2.txt")
        return "the index of the messages looked at (the spam list is made from it, and caught spam leaves "
               "the server only once it is recorded there)";
    if (name == "index.txt") return "the older index";
    if (name == "report.txt") return "the rows of the next spam report";
    if (name == "out.txt" || name == "errorreport.html") return "the crash report";
    if (name.ends_with(".lock")) return "the lock that keeps two saves of the settings apart";
    if (name.ends_with(".damaged")) return "the copy of a damaged settings file";
    if (name.ends_with(".eml")) return "an archived message";
    return "a file of Quillfen's";
}

// Links, pipes and the like where the program keeps its files: each is said once a start, and
// counts as no file (nothing is read or written through it). The user is told, except of the
// names in `only_logged` (the settings store tells of its own file).
void tell_unusable_entries(Main& m, const std::string& folder, const std::vector<std::string>& names,
                           const std::vector<std::string>& only_logged = {}) {
    for (const UnusableEntry& entry : unusable_entries(folder, names)) {
        const std::string path = folder + "/" + entry.name;
        if (std::find(only_logged.begin(), only_logged.end(), entry.name) != only_logged.end()) {
            write_log(m, path +
                             (entry.link ? " is a symbolic link; Quillfen does not read or write through it"
                                         : " is not a regular file; Quillfen does not read or write it") +
                             ", and it counts as missing");
            continue;
        }
        tell_user(m,
                  path + (entry.link ? " is a symbolic link" : " is not a regular file (a pipe, say)") +
                      ", which Quillfen leaves as it is and neither reads nor writes through: it counts as "
                      "missing, so Quillfen does not keep " +
                      file_role(entry.name) +
                      " there. Remove it, and Quillfen makes a file of its own in its place.");
    }
}

// Files another user put in one of the program's folders (before it was made owner-only) are moved
// aside unopened, and the program makes its own in their place. The user is told where they went.
void set_aside_foreign_files(Main& m, const std::string& folder, uid_t user,
                             const std::function<bool(std::string_view)>& wanted) {
    for (const SetAside& entry : set_aside_foreign_entries(folder, user, wanted)) {
        const std::string path = folder + "/" + entry.name;
        const std::string what = path + " belongs to another user (uid " + std::to_string(entry.owner) + ")";
        if (entry.new_name.empty()) {
            tell_user(m, what + ", so Quillfen does not use it as " + file_role(entry.name) +
                             "; it could not be moved aside (" + entry.error +
                             "). Give it to your own user, or remove it.");
            continue;
        }
        const std::string aside = folder + "/" + entry.new_name;
        const std::string meaning =
            entry.name == "index2.txt"
                ? "The spam list starts without the messages recorded in it, and messages it recorded as "
                  "looked at may be looked at again."
            : entry.name.ends_with(".eml")
                ? "The message it holds is not in the spam list."
                : "Quillfen keeps " + file_role(entry.name) + " in a new file of its own.";
        tell_user(m, what + ", so Quillfen did not open it: it was moved aside as " + aside +
                         ", with whatever it holds. " + meaning);
    }
}

bool is_listed(const std::vector<std::string>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The names the program keeps in its spam folder: the fixed ones, the archive files and the files
// an archive is staged in.
bool is_spam_folder_name(std::string_view name) {
    if (is_listed(spam_folder_written_names(), name) || is_staged_file_name(name)) return true;
    constexpr std::string_view kArchive = ".eml";
    return name.size() > kArchive.size() && name.ends_with(kArchive) &&
           is_archive_id(name.substr(0, name.size() - kArchive.size()));
}

std::string folder_problem_line(const std::string& what, const std::string& folder,
                                const FolderCheck& check) {
    if (check.outcome == FolderCheck::Outcome::made_private) {
        return "The " + what + " " + folder + " could be written by other users (mode " +
               mode_text(check.old_mode) + "); it was made owner-only (0700)";
    }
    if (check.outcome == FolderCheck::Outcome::failed) {
        return "The " + what + " " + folder + " could not be checked: " + check.error;
    }
    return {};
}

}  // namespace

bool Startup::check_settings_folder() {
    const std::string& path = settings_.path();
    if (path.empty()) return true;
    const size_t slash = path.rfind('/');
    const std::string folder =
        slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
    const FolderCheck check = make_folder_private(folder, platform_.user_id);
    if (check.outcome == FolderCheck::Outcome::other_owner) {
        fail(StartupOutcome::refused, foreign_folder_message("settings folder", folder));
        return false;
    }
    if (const std::string line = folder_problem_line("settings folder", folder, check); !line.empty())
        write_log(m_, line);
    if (check.outcome == FolderCheck::Outcome::missing) return true;
    std::vector<std::string> names = settings_folder_written_names(path);
    // The settings file itself is never moved aside: another user's (left by a run as that user)
    // stops the start with a message, as a file that cannot be read does, instead of making this
    // start a first run. Its lock and damaged copy are the program's alone.
    const std::string& settings_name = names.front();
    set_aside_foreign_files(m_, folder, platform_.user_id, [&names, &settings_name](std::string_view name) {
        return name != settings_name && is_listed(names, name);
    });
    // Temporary files of settings writes a kill ended (a damaged file's copy is made as the file is
    // read, so no write need follow at all) would stay for good.
    settings_.remove_leftovers();
    // The settings file may hold passwords (where no keyring answers): it is never left readable
    // by others, whoever made it so; behind the user's own link, the file it leads to.
    const std::string settings_file = settings_.file_path();
    for (const std::string& name : names) {
        const std::string file = name == settings_name ? settings_file : folder + "/" + name;
        const FileModeCheck file_check = make_file_private(file, platform_.user_id);
        if (file_check.outcome == FileModeCheck::Outcome::made_private) {
            write_log(m_, file + " could be read by other users (mode " + mode_text(file_check.old_mode) +
                              "); it was made owner-only (0600)");
        }
    }
    if (settings_file != path) {
        write_log(m_, path + " is a symbolic link of yours to " + settings_file +
                          "; the settings are read from and written to that file");
        std::erase(names, settings_name);
    }
    tell_unusable_entries(m_, folder, names, {settings_name});
    return true;
}

bool Startup::spam_folder_usable(bool tighten) {
    const std::string& folder = m_.settings.spam_bin;
    if (folder.empty() || folder.front() != '/') return true;
    FolderCheck check;
    if (tighten) {
        check = make_folder_private(folder, platform_.user_id);
    } else {
        struct stat st {};
        if (::stat(folder.c_str(), &st) != 0) return true;
        check.outcome = !S_ISDIR(st.st_mode)             ? FolderCheck::Outcome::not_a_folder
                        : st.st_uid != platform_.user_id ? FolderCheck::Outcome::other_owner
                                                         : FolderCheck::Outcome::owner_only;
    }
    if (check.outcome == FolderCheck::Outcome::other_owner) {
        fail(StartupOutcome::refused, foreign_folder_message("spam folder", folder));
        return false;
    }
    if (const std::string line = folder_problem_line("spam folder", folder, check); !line.empty())
        write_log(m_, line);
    return true;
}

bool Startup::prepare_spam_folder() {
    const std::string& folder = m_.settings.spam_bin;
    // A missing setting reads "0"; a relative folder would land wherever the program was started.
    if (folder.empty() || folder.front() != '/') {
        write_log(m_, "No spam folder is set up");
        return true;
    }
    if (!PathExists(folder) && ::mkdir(folder.c_str(), 0700) != 0) {
        write_log(m_, "The spam folder could not be created: " + std::string(std::strerror(errno)));
    }
    if (!spam_folder_usable(true)) return false;
    set_aside_foreign_files(m_, folder, platform_.user_id, is_spam_folder_name);
    m_.info.debug_log_path = folder + "/log.txt";
    // What was logged before the log's file was known goes to it now.
    write_held_log_lines(m_);
    tell_unusable_entries(m_, folder, spam_folder_written_names());
    // An archive file the previous run was killed in the middle of writing stays behind under its
    // temporary name. No check runs yet and a second start never gets here, so none of them is
    // being written now.
    remove_stale_staged_files(folder, [this](const std::string& line) { write_log(m_, line); });
    return true;
}

}  // namespace qf
