// What the preview pane and the message window show of an archived message: the readable text
// taken out of the message, tidied, or, for a message without readable text, its source after the
// header; for an encoded archive a warning and the decoded start of the message.
//
// The archive file is read by the caller (at most kArchiveDisplayReadCap bytes) and given here;
// every text goes to a parser of its own, never to the one the check is working with.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "archive/archive_views.h"

namespace qf {

struct Main;

inline constexpr std::string_view kAttachmentWarning =
    "Warning: This message includes one or more attachments that may contain viruses.\r\n"
    "If you are unsure of this message's content - do not recover it to your inbox.\r\n\r\n";
inline constexpr std::string_view kSourceHeading = "The full message source is shown below.\r\n\r\n";
inline constexpr std::string_view kNoTextContent = "This message does not contain any text content.";
inline constexpr std::string_view kEmptyOrHtmlNotice = "Message body is either empty or all HTML.\r\n\r\n";

// How much of an encoded archive is decoded for the pane and for the message window.
inline constexpr size_t kPaneDecodeLimit = 8000;
inline constexpr size_t kWindowDecodeLimit = 20000;

// How much of an archive file is read for showing it (the check archives no message of 200,000
// bytes or more, so a whole message always fits), and how much text a window is given at most:
// a huge file, or one that is no message at all, is shown from its start and never holds the
// window up.
inline constexpr size_t kArchiveDisplayReadCap = 1024 * 1024;
inline constexpr size_t kDisplayTextCap = 200 * 1024;

// Every occurrence of `from` replaced by `to`, left to right, the replaced text not looked at again.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);
// Blanks (only blanks) cut from both ends.
std::string trim_blanks(std::string_view text);

// `times` rounds of: every CR LF CR LF becomes CR LF, then blanks are trimmed from both ends.
std::string reduce_blank_lines(std::string text, int times);
// `times` rounds of: every CR LF, blank, CR LF becomes CR LF, then blanks are trimmed.
std::string reduce_blank_only_lines(std::string text, int times);

// The readable text of a message's body text (its HTML body, else its plain one): markup removed,
// leading blanks and control characters dropped (the last character always stays), tabs made
// blanks, runs of blanks shrunk, empty lines reduced. With `log_to`, the steps write their lines
// to the log.
std::string extract_body_text(std::string_view body_text, Main* log_to = nullptr);

// The raw source from its first "Subject:" on, from its "<html>" (any case) on when that comes
// after the start, and then from the line after.
std::string raw_source_after_header(std::string_view raw);

// True when the text, without CR and without blanks at its ends, is longer than five characters.
bool text_present(std::string_view text);

// The pane's text for an archive file's bytes.
std::string pane_text(Main& m, std::string_view file_bytes);

// The message window's fields for an archive file's bytes; `row_subject` is the list row's
// subject, shown for an encoded archive. Writes the window's progress lines to the log.
PreviewFields preview_fields(Main& m, std::string_view file_bytes, const std::string& row_subject);

// A text box lays a line out in time that grows with the square of its length when the line has
// no place to wrap; a run longer than this without a blank or line break gets a line break.
inline constexpr size_t kDisplayRunCap = 1000;
// The sender, recipient and subject fields show at most this much.
inline constexpr size_t kDisplayFieldCap = 4096;

// At most `cap` bytes, cut before a UTF-8 sequence that would not fit whole.
std::string cap_text(std::string text, size_t cap = kDisplayTextCap);

// The text as a window is given it: capped, and with a line break in every run of more than
// kDisplayRunCap bytes without a blank or line break (never inside a UTF-8 sequence).
std::string displayable_text(std::string text);

// Reads at most kArchiveDisplayReadCap bytes of a file; false (with the reason) when the file
// cannot be opened or read, or is empty.
bool read_archive_for_display(const std::string& path, std::string& bytes, std::string& error);

}  // namespace qf
