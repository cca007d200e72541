// The program's shared state: what more than one part of the program reads or writes while it
// runs (the settings in force, the schedule, the account being checked, the message being
// judged, the POP3 statuses, the log and index state), grouped into records. Everything here is
// declared once; the other modules take `Main` (or the record they need) by reference.
//
// The widths of the numbers are those of the stored files and the scoring: counters, flags kept
// as numbers and window sizes are 16-bit, message counts, sizes and points 32-bit, timings are
// doubles. `us_or_aus` and `whack_url` are 16-bit flags holding 1 or 0; other flags are bools.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/log_writer.h"
#include "core/message_index_set.h"
#include "core/user_notices.h"
#include "core/window_limits.h"
#include "platform/dialup.h"
#include "platform/log_file.h"
#include "platform/services.h"
#include "platform/trace_file.h"

namespace qf {

class Pop3Client;       // the one POP3 client of the main window
class MessageParser;    // parser of the current message
class SmtpMailer;       // mailer of reports, recoveries and tests
class Resolver;         // host-name look-ups
class SettingsStore;    // the settings file
class Secrets;          // account passwords (keyring or settings file)
struct SpamListRow;     // a row of the spam list
struct PreparedSearch;  // the folded search text of the current message (scoring)
class ClassCList;       // the class-C list of data.bin (scoring)
struct WhoisSession;    // the whois look-up's connection and state (scoring)
class KnownLists;       // the user's sender and phrase lists, prepared (scoring)

// Settings in force, loaded from the "Global" section by the settings loader.
struct SettingsInForce {
    int32_t check_interval = 0;         // seconds between automatic checks; 600 = manual only
    std::string dial_up;                // "yes": count dial-up connections
    std::string check_when_connect;     // "yes": check after a new dial-up connection
    std::string report_time;            // "h:mm AM/PM" or "never"
    std::string report_days;            // weekday names of the report days, run together
    std::string report_account;         // public: account whose address receives the reports
    std::string report_if_no_new_spam;  // "yes": report also when nothing was caught
    std::string spam_bin;               // the spam folder
    int16_t keep_spam_for = 0;          // days an archive file is kept
    std::string mail_sound;             // path of the new-mail sound ("0" when none)
    std::string play_mail_sound;        // "yes": play it
    std::string filter_setting;         // "conservative", "normal" or "aggressive"
    int32_t spam_threshold = 1450;      // points at or above which a message is spam
    bool show_preview = false;
    bool lookup_urls = false;
    bool use_whois = false;
    bool use_blacklist = false;
    std::string blacklist_server;  // DNS blacklist zone
    bool purge_option = false;
    bool kill_backscatter = false;
    bool block_attach = false;
    bool senders_override = false;
    int32_t debug_log = 0;            // plain debug log on
    int32_t debug_log_scrambled = 0;  // scrambled debug log on
};

// The operating system's version record.
struct OsVersionInfo {
    int32_t size = 148;
    int32_t major_version = 0;
    int32_t minor_version = 0;
    int32_t build_number = 0;
    int32_t platform_id = 0;
    std::string service_pack;  // at most 128 characters
};

// Scheduling, start-up and window state.
// An account whose last check failed: its description and why, in words.
struct FailedCheck {
    std::string mail_profile;
    std::string reason;
    bool operator==(const FailedCheck&) const = default;
};

struct ScheduleState {
    bool startup_done = false;
    bool setting_up = false;  // public
    // The account set-up's public outcome: the account dialog's code (0 nothing yet, 1 saved and
    // connected, 2 log-on refused naming the log-on data, 3 POP3 test failed, 4 SMTP test not
    // passed, 5 OK pressed, 6 cancelled), how the set-up found the account (0 not at all,
    // 1 imported, 2 ISP table, 3 probing, 4 ISP help page) and whether the POP3 account name was
    // guessed from the address.
    int16_t account_good = 0;        // public
    int16_t account_detected = 0;    // public
    bool guessed_account = false;    // public
    int32_t check_countdown = 1200;  // hundredths of a second to the next automatic check
    bool report_queued = false;
    bool manual_check = false;
    bool started_normal = false;
    bool trace_enabled = false;  // log lines also go to the crash trace
    bool was_maximized = false;
    std::string tray_tip_prefix;
    int16_t account_count = 0;  // public
    bool profiles_exist = false;
    OsVersionInfo os_version_info;
    std::vector<RasConnectionRecord> ras_connections;
    bool zbl_loaded = false;
    std::shared_ptr<const ClassCList> zbl_table;  // read at most once per run
    int16_t phrase_test_counter = 0;
    // The user's lists as the running check read them; null between checks. Read again at a
    // message when the settings store changed since (its generation then).
    std::shared_ptr<KnownLists> known_lists;
    uint64_t known_lists_generation = 0;
    // One check at a time: set while a check runs; a close asked for meanwhile waits for its end
    // with the exit text it asked for.
    bool check_running = false;
    std::string exit_after_check;
    // The check's own: whether a pass of this run has ended, messages left on all servers after
    // the last pass (32 bits, so a huge mailbox cannot wrap it), and whether mail waits there.
    bool first_check_done = false;
    int32_t messages_on_server = 0;
    bool new_mail_waiting = false;
    // A DNS look-up of the running check got no answer in time, and the DNS answered nothing else
    // either: the rest of the check asks it no more (scoring/check_lookup.h). Cleared when the next
    // check starts.
    bool dns_unanswered = false;
    // Windows of the spam list open now (the message preview, the search): no check starts while
    // one is, not even from the tray or a key that reaches the program while it runs.
    int16_t list_windows_open = 0;
    // Accounts whose last check failed (could not log on, lost its connection, ...), by slot. An
    // account's entry stays until its next check succeeds: the tray's tip and the status bar say
    // it all that time, so a filter that stopped working is never taken for one with no mail.
    std::map<int16_t, FailedCheck> failed_checks;
};

// Paths, versions and first-run data.
struct ProgramInfo {
    std::string debug_log_path;       // spam_bin + "/log.txt"
    std::string program_folder;       // folder of the program's own files (data.bin); "": the program file's
    std::string qf_version = "2.1o";  // public
    std::string qf_build = "120208";  // public
    bool new_install = false;
    bool send_install_stats = false;
    double session_id = 0;
    std::string stats_url;
    std::string setup_done_message = "Quillfen is now ready for use.";
    // Title of the spam report; carries the per-installation value, so that no outside mail can
    // carry it by chance. A message whose body text holds it is the program's own report.
    std::string report_title;
    // The marks of recovered messages: the marker text at the end of their body and the value of
    // their "Quillfen" header. Per installation, like the title (core/own_marks.h).
    std::string recovered_marker;
    std::string recovered_by_value;
};

// Outside-component objects and the spam list.
struct Components {
    std::shared_ptr<Pop3Client> popmain;
    std::shared_ptr<MessageParser> popmsg;
    std::shared_ptr<SmtpMailer> smtp_mailer;
    std::shared_ptr<SpamListRow> current_list_item;
    int32_t spam_list_serial = 0;
    // The whois relay connection and the look-up's variables, made on the first look-up; they
    // last for the run (the failure count is not saved).
    std::shared_ptr<WhoisSession> whois;
};

// The account being checked.
struct CurrentAccount {
    int16_t profile_index = 0;
    std::string mail_profile;
    std::string users_email;
    std::string user_domain;
    std::string pop_server;
    std::string pop_account;
    std::string pop_password;  // clear text; never logged
    std::string pop_port;
    std::string pop_secure;
    std::string pop_ssl;
    std::string detected_pop_server;
};

// The message being examined.
struct CurrentMessage {
    std::string message_id;
    int32_t message_count = 0;  // 32 bits: a mailbox of more than 32767 messages must not wrap
    int32_t message_size = 0;
    std::string message_from;
    std::string senderdomain;
    std::string message_header;
    std::string message_subject;
    std::string message_body;
    std::string raw_text;
    std::string message_text;
    std::string message_raw;
    std::string message_altbody;
    std::string message_nohtml;
    std::string search_text;
    // Tells one state of the texts above from every other: whatever changes them bumps it
    // (fill_search_text, which every filling of the texts ends with, does). What is made from the
    // texts, such as the prepared search text, is only used while the number is still the same.
    uint64_t texts_generation = 0;
    int16_t attachment_count = 0;
    double check_start_time = 0;
    int32_t spam_index = 0;
    bool purge_flag = false;
    bool stopped_filtering = false;
    // A look-up of the chain (DNS, whois) was ended by a cancel or a close before its answer came:
    // the score lacks what that answer would have added, so the message must not be given a
    // verdict from it. The check records nothing for it and examines it again next time.
    bool lookup_stopped = false;
    bool addressed_to_me = false;
    int16_t whack_url = 0;
    int16_t last_term_count = 0;
    bool network_hit = false;
    bool any_network_hit = false;
    bool always_test_networks = false;
    // Folded form of search_text, present while the scoring chain runs (scoring/prepared_search.h).
    std::shared_ptr<PreparedSearch> prepared_search;
};

// Statuses of the POP3 requests the check cycle reads itself.
struct Pop3Statuses {
    std::string connect_status;
    std::string delete_status;
    // The answers to deletions asked for together, in the order asked ("success" or "failed").
    std::vector<std::string> delete_answers;
    std::string close_status;
    // Those of the request layer alone, its last error text, and whether a log-on of this run
    // has already been made (the connection-error box shows once for automatic checks).
    std::string msgcount_status;
    std::string msgid_status;
    std::string msgsize_status;
    std::string retrieve_status;
    std::string header_status;
    std::string pop_error_text;
    bool connect_error_shown = false;
    // A request of the current session went unanswered (the server stalled, or the program is
    // closing): the session counts as lost even though the connection is still open.
    bool session_stalled = false;
    // The server refused the session's end, or it ended without the server's answer: deletions
    // asked for in it were not made.
    bool close_refused = false;
    // The server answered a unique-id request without an id.
    bool msgid_missing = false;
};

// State of the log writer.
struct LogState {
    int16_t trace_line_count = 0;  // entries written to the crash trace since it was last emptied
    // The crash trace, kept open and mapped between lines while its spam folder stays the same and
    // the file is not deleted; what was written survives a crash of the program.
    TraceFile trace_file;
    std::string trace_path;         // the trace's path in
    std::string trace_path_folder;  // this spam folder
    // The debug log, kept open between lines while its path stays the same and the file stays
    // under its name.
    LogFile debug_log_file;
    // The debug log's size cap (kDebugLogCap; tests make it small).
    uint64_t debug_log_cap = kDebugLogCap;
    // Buffers a line is made in, kept between lines.
    std::string line_buffer;
    std::string scrambled_buffer;
    std::string debug_line_buffer;  // the debug log's line with its CR LF
    // Lines logged before the debug log's file was known (the settings are read before the spam
    // folder is), kept for it, and how many more there were than kHeldLogLinesCap.
    std::vector<std::string> held_lines;
    size_t held_lines_dropped = 0;
};

// The message index in memory and the pruning guard.
// One spam record of the index: the message's id and what its list row shows.
struct SpamRecord {
    std::string message_id;
    std::string mail_profile;
    std::string from;
    std::string subject;
    std::string received;
};

struct IndexState {
    // `message_index`: the lines that hold ids in index2.txt as last loaded and in the records
    // appended since.
    MessageIndexSet message_index;
    // The spam records of the index, by the cleaned server id their message had.
    std::unordered_map<std::string, SpamRecord> spam_records;
    bool prune_running = false;
};

// The archive search's state.
struct SearchState {
    std::string search_term;  // the text searched for last; "" after a search that found nothing
    // Position (from 1, in the list's shown order) of the last row examined; 0: start at the top.
    int32_t search_position = 0;
    bool kill_search = false;       // set when the user closes the search window
    bool search_lostfocus = false;  // set when the spam list gets the focus
};

struct Main {
    explicit Main(Services& s) : services(s) {}

    Services& services;
    Resolver* resolver = nullptr;    // set by the program; tests point it at their own DNS server
    SettingsStore* store = nullptr;  // the settings store, set by the program at start-up
    Secrets* secrets = nullptr;      // the account passwords, set with the store

    SettingsInForce settings;
    ScheduleState schedule;
    ProgramInfo info;
    Components components;
    CurrentAccount account;
    CurrentMessage message;
    Pop3Statuses pop3;
    LogState log;
    WindowSizeTable window_size_table;  // windows kept between their smallest and largest size
    IndexState index;
    SearchState search;
    UserNotices notices;    // what the user is told besides the log (core/user_notices.h)
    int16_t us_or_aus = 0;  // 1 when the user's locale language is English
};

}  // namespace qf
