// The start-up crash check: a crash trace (qf.tmp) left by the previous run means that run did
// not end through one of its orderly exits. Under the conditions below the check takes the trace,
// adds the recent lines of the user's journal that mention the program, writes the local page
// errorreport.html that holds both in hidden form fields, and opens it in the browser, from where
// the user may send it to the maker's problem-report page.
#pragma once

#include <QDate>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qf {

struct Main;
class DesktopLauncher;
class ProcessRunner;

// What the check needs from outside the program's state.
struct CrashCheckPlatform {
    ProcessRunner& runner;                   // runs the journal tool
    DesktopLauncher& launcher;               // opens the page
    std::optional<QDate> program_file_date;  // last change of the running program file
    std::string web_base;                    // the maker's web site (see platform/web_base.h)
};

// Limits on what the check reads: a corrupt or hostile file costs no more than this.
inline constexpr size_t kCrashTraceMaxBytes = 256 * 1024;  // the trace's tail is kept
inline constexpr size_t kEventLinesExamined = 100;
inline constexpr size_t kEventLineMaxBytes = 4096;           // longer lines are cut
inline constexpr size_t kEventOutputMaxBytes = 1024 * 1024;  // no more is read from out.txt
inline constexpr int kEventToolTimeoutMs = 3500;

// The journal tool and its arguments: the user's journal of the last two days, newest first,
// one line per entry, no pager. Its output goes to out.txt in the spam folder.
inline constexpr std::string_view kEventToolName = "journalctl";
std::vector<std::string> event_tool_arguments();

// The last change of the running program's file, in local time; empty when it cannot be read.
std::optional<QDate> running_program_file_date();

// The fourteen lines of errorreport.html, each ended by CR LF. `trace` and `event_lines` are
// placed into the hidden fields escaped, so no byte of them can end the attribute or start markup.
std::string crash_report_page(std::string_view trace, std::string_view event_lines, std::string_view build,
                              std::string_view web_base);

// The check itself, start-up's step before the crash trace of the new run is switched on.
// `first_run` is true when this start ran the first-run set-up.
void run_crash_check(Main& m, bool first_run, const CrashCheckPlatform& platform);

}  // namespace qf
