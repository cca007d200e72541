// The program's one log writer: the debug log `log.txt` (plain or scrambled) and the crash trace
// `qf.tmp`, both in the spam folder. Writing a line never fails for the caller.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qf {

struct Main;
class RandomSource;

// The scrambled form's fixed values. Shifting by 11 keeps every byte of valid UTF-8 text (bytes
// 0xF5..0xFF, which would leave the 8-bit range, never occur in it) and maps no printable
// character onto a quote.
inline constexpr std::string_view kScramblePrefix = "~qf~";
inline constexpr int kScrambleShift = 11;
inline constexpr std::string_view kScrambleFillers = "BDFHKMPRTVXZ";

// Builds the scrambled form of a line: the prefix, then per byte the shifted byte (left out when
// it would leave 0..255) and a random filler letter; apostrophes and double quotes become "_".
std::string scramble_log_line(std::string_view text, RandomSource& random);
// The same, made in `out` (its buffer kept).
void scramble_log_line_into(std::string& out, std::string_view text, RandomSource& random);

// What a log line holds in place of a mark of the program's own mail (core/own_marks.h).
inline constexpr std::string_view kHiddenRecoveredMarker = "[recovered marker]";
inline constexpr std::string_view kHiddenRecoveredByValue = "[recovered-by value]";
inline constexpr std::string_view kHiddenReportTitle = "[report title]";

// Writes one line to the debug log and the crash trace, as the settings and the trace's state say.
// Line breaks and NULs in the text become blanks, and the marks of the program's own mail are
// named, never written.
void write_log(Main& m, std::string_view text) noexcept;

// True when a log line would be kept: the debug log (plain or scrambled) is on, or the crash trace
// takes lines. A line whose text costs something to build (numbers, clock reads, joined pieces)
// is built only then; `write_log_lazily` does that.
bool log_lines_kept(const Main& m) noexcept;

template <typename MakeText>
void write_log_lazily(Main& m, MakeText&& make_text) noexcept {
    if (!log_lines_kept(m)) return;
    try {
        write_log(m, make_text());
    } catch (...) {
        // A log line is never worth failing the caller for.
    }
}

// A line logged while the debug log's file is not known yet (`debug_log_path` empty) is kept, up
// to this many, and goes to the log once it is (write_held_log_lines), as the debug log settings
// then say.
inline constexpr size_t kHeldLogLinesCap = 200;

// Writes the lines kept while the debug log's file was not known; called once `debug_log_path`
// has been set. (Any later line does it too.)
void write_held_log_lines(Main& m) noexcept;

// Deletes the crash trace; called by the orderly exits.
void delete_crash_trace(Main& m);

// The entries of the crash trace at `path`, at most the last `max_bytes` of them (the file's unused
// part is left out).
std::string read_crash_trace(const std::string& path, size_t max_bytes);

// The debug log is moved aside as its one older copy when a line would take it past this size,
// so a run of long lines (a mail's whole Subject, say) cannot fill the disk.
inline constexpr uint64_t kDebugLogCap = 16u * 1024 * 1024;

// Where the debug log's older copy goes: "log.txt" -> "log.old.txt".
std::string older_debug_log_path(const std::string& debug_log_path);

// Full path of the crash trace for the given spam folder.
std::string crash_trace_path(const std::string& spam_bin);

}  // namespace qf
