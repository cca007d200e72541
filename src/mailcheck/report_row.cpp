/*
 * Builds the HTML rows of report.txt, appends them, and encodes and decodes the recovery links
 * they carry. report_row escapes the outside fields and shortens From and Subject by UTF-8
 * characters. It wraps the subject in a percent-encoded link, which message_id_from_recovery_link
 * reverses, accepting only archive ids. The append functions build one row, add CR LF and pass it
 * to append_report_rows. That function writes through append_durably and hands on its file note
 * whether or not the write succeeded.
 */
#include "mailcheck/report_row.h"

#include "core/log_writer.h"
#include "core/message_id.h"
#include "core/program_state.h"
#include "core/user_notices.h"
#include "mailcheck/message_index.h"
#include "platform/durable_file.h"
#include "platform/html_escape.h"

namespace qf {

namespace {

// The bytes recovery_link copies unchanged; every other byte becomes %XX.
bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// -1 for a non-hex character; both letter cases are accepted.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Outside text as a table cell: on one line, shortened, then escaped.
std::string cell_text(std::string_view text, size_t max_chars) {
    return html_escape(shorten_text(record_field(text), max_chars));
}

}  // namespace

std::string shorten_text(std::string_view text, size_t max_chars) {
    size_t chars = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // A character starts at every byte that does not continue a UTF-8 sequence.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (chars == max_chars) return std::string(text.substr(0, i)) + "...";
            ++chars;
        }
    }
    return std::string(text);
}

std::string recovery_link(std::string_view message_id) {
    // Upper-case digits: '@' (0x40) becomes "%40", and a byte above ASCII such as 0xC3 becomes
    // "%C3".
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string link(kRecoveryScheme);
    for (const char c : message_id) {
        const auto u = static_cast<unsigned char>(c);
        if (is_unreserved(u)) {
            link += c;
        } else {
            link += '%';
            link += kHex[u >> 4];
            link += kHex[u & 0xF];
        }
    }
    return link;
}

std::optional<std::string> message_id_from_recovery_link(std::string_view link) {
    // Only one slash is dropped, and the scheme must match byte for byte.
    if (!link.empty() && link.back() == '/') link.remove_suffix(1);
    if (link.substr(0, kRecoveryScheme.size()) != kRecoveryScheme) return std::nullopt;
    link.remove_prefix(kRecoveryScheme.size());
    std::string id;
    for (size_t i = 0; i < link.size(); ++i) {
        if (link[i] != '%') {
            id += link[i];
            continue;
        }
        // A '%' needs two more characters: "%4" at the end fails, while "%41" gives 'A'.
        if (i + 2 >= link.size()) return std::nullopt;
        const int hi = hex_value(link[i + 1]), lo = hex_value(link[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        id += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    // Decoding can yield any byte, "/" included; this check is what turns such ids away.
    if (!is_archive_id(id)) return std::nullopt;
    return id;
}

std::string report_row(std::string_view from, std::string_view message_id, std::string_view subject,
                       std::string_view received, std::string_view mail_profile) {
    std::string row = "<TR><TD>";
    row += cell_text(from, kReportFromChars);
    row += "</TD><TD><a href=\"";
    row += recovery_link(record_field(message_id));
    row += "\"> ";
    // An empty subject shows as "(No Subject)". Received time and account are escaped but not
    // shortened.
    row += cell_text(subject.empty() ? kNoSubject : subject, kReportSubjectChars);
    row += "</a></TD><TD>";
    row += html_escape(record_field(received));
    row += "</TD><TD>";
    row += html_escape(record_field(mail_profile));
    row += "</TD></TR>";
    return row;
}

bool append_report_row(Main& m) {
    if (m.message.message_subject.empty()) {
        // The generation is bumped only when the subject text actually changes.
        m.message.message_subject = kNoSubject;
        ++m.message.texts_generation;
    }
    return append_report_row(m, m.message.message_from, m.message.message_id, m.message.message_subject,
                             received_time_text(m.services.clock.now()), m.account.mail_profile);
}

bool append_report_row(Main& m, std::string_view from, std::string_view message_id, std::string_view subject,
                       std::string_view received, std::string_view mail_profile) {
    return append_report_rows(m, report_row(from, message_id, subject, received, mail_profile) + "\r\n");
}

bool append_report_rows(Main& m, std::string_view rows) {
    std::string error;
    FileNote note;
    const bool written = append_durably(m.settings.spam_bin + "/report.txt", rows, error, &note);
    // The note is passed on before the result is looked at, so it reaches the program on failure
    // too.
    pass_on_file_note(m, note);
    if (written) return true;
    write_log(m, "Error - could not write to report.txt: " + error);
    return false;
}

}  // namespace qf
