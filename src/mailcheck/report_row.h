// Rows of `report.txt` in the spam folder: one HTML table row per spam message that was archived
// and deleted on the server, collected until the next spam report sends them. From, Subject and
// account come from outside (the message and the user), so they are escaped; the recovery link is
// percent-encoded. Every line ends with CR LF.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/html_escape.h"

namespace qf {

struct Main;

inline constexpr std::string_view kRecoveryScheme = "quillfen://";
inline constexpr std::string_view kNoSubject = "(No Subject)";
inline constexpr size_t kReportFromChars = 30;
inline constexpr size_t kReportSubjectChars = 50;

// Its first `max_chars` characters (UTF-8 sequences, never cut in half) and "..." when it is longer.
std::string shorten_text(std::string_view text, size_t max_chars);

// "quillfen://" & the id, every byte but letters, digits and - . _ ~ percent-encoded.
std::string recovery_link(std::string_view message_id);

// The id a recovery link names: one trailing "/" dropped, then "quillfen://", then the
// percent-encoding undone. Nothing when the rest is not an id of an archive file (so no link can
// name a file outside the spam folder).
std::optional<std::string> message_id_from_recovery_link(std::string_view link);

// No more of report.txt is read than this. A row takes at most a few kB (From and Subject are
// shortened) and a report sends up to 8 MB of rows, the rest waiting for the next one: the rows of
// months of spam without a report sent fit. A larger file was not written by the program alone;
// it is left as it is, and the report says it could not read it.
inline constexpr size_t kReportFileCap = size_t{64} * 1024 * 1024;

// One row, without its line break.
std::string report_row(std::string_view from, std::string_view message_id, std::string_view subject,
                       std::string_view received, std::string_view mail_profile);

// Appends the current message's row to report.txt and flushes it. An empty `message_subject` is
// first set to "(No Subject)". False (and a log line) when the row could not be written.
bool append_report_row(Main& m);
// Appends the row of a message given by its fields, as above.
bool append_report_row(Main& m, std::string_view from, std::string_view message_id, std::string_view subject,
                       std::string_view received, std::string_view mail_profile);
// Appends whole rows, each ending with CR LF, in one write and one flush.
bool append_report_rows(Main& m, std::string_view rows);

}  // namespace qf
