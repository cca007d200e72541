/*
 * Turns an archived message into text for the preview pane and the preview window. pane_text and
 * preview_fields parse the file's bytes and try the alternative body first, then the body stripped
 * of markup. If neither holds text, they fall back to a notice plus the raw source, or for an
 * encoded archive to the decoded message. All shown text passes through displayable_text, which
 * caps its size and breaks long runs. read_archive_for_display supplies the bytes, up to a fixed
 * cap.
 */
#include "archive/message_display.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/log_writer.h"
#include "core/program_state.h"
#include "mailcheck/archive_file.h"
#include "platform/ascii_case.h"
#include "platform/bounded_read.h"
#include "platform/message_parser.h"
#include "scoring/text_search.h"

namespace qf {

namespace {

// ascii_lower lowers both sides, so only ASCII letters match without regard to case.
bool contains_ignoring_case(std::string_view text, std::string_view what) {
    return ascii_lower(text).find(ascii_lower(what)) != std::string::npos;
}

// The tidy steps after the markup is gone: tabs, runs of blanks, empty lines.
std::string tidy_text(std::string text) {
    text = replace_all(text, "\t", " ");
    // Longer runs go first. Four blanks hold one run of three and become two; nine become one
    // (seven first, then three).
    for (const std::string_view run : {"       ", "      ", "     ", "   "})
        text = replace_all(text, run, " ");
    text = collapse_blank_pairs(text, 3);
    text = reduce_blank_lines(std::move(text), 3);
    return reduce_blank_only_lines(std::move(text), 3);
}

void log_if(Main* m, std::string_view line) {
    if (m != nullptr) write_log(*m, line);
}

}  // namespace

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    // An empty `from` would match at every position, so the text comes back unchanged.
    if (from.empty()) return std::string(text);
    std::string out;
    out.reserve(text.size());
    size_t start = 0;
    // Matches are replaced left to right without overlap, and the result is not scanned again:
    // three CRLFs, with two CRLFs replaced by one, give two.
    for (size_t pos; (pos = text.find(from, start)) != std::string_view::npos; start = pos + from.size()) {
        out.append(text.substr(start, pos - start));
        out.append(to);
    }
    out.append(text.substr(start));
    return out;
}

std::string trim_blanks(std::string_view text) {
    // Only the space character is trimmed; an all-blank text becomes empty.
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    const size_t last = text.find_last_not_of(' ');
    return std::string(text.substr(first, last - first + 1));
}

std::string reduce_blank_lines(std::string text, int times) {
    // One pass turns three CRLFs into only two, so `times` bounds how far runs of empty lines
    // shrink.
    for (int i = 0; i < times; ++i) text = trim_blanks(replace_all(text, "\r\n\r\n", "\r\n"));
    return text;
}

std::string reduce_blank_only_lines(std::string text, int times) {
    for (int i = 0; i < times; ++i) text = trim_blanks(replace_all(text, "\r\n \r\n", "\r\n"));
    return text;
}

std::string extract_body_text(std::string_view body_text, Main* log_to) {
    std::string text = MessageParser::HtmlToText(body_text);
    if (!text.empty()) {
        log_if(log_to, "trimming message text");
        size_t first = 0;
        while (first + 1 < text.size() && static_cast<unsigned char>(text[first]) < 33) ++first;
        text.erase(0, first);
    }
    log_if(log_to, "cleaning html extracted text");
    return tidy_text(std::move(text));
}

std::string raw_source_after_header(std::string_view raw) {
    std::string_view rest = raw;
    // The source is taken from "Subject:", or from a later "<html>" in any case. The line it
    // starts on is then dropped: the lines "X: 1", "Subject: hi" and "body" give "body".
    if (const size_t subject = rest.find("Subject:"); subject != std::string_view::npos)
        rest.remove_prefix(subject);
    if (const size_t html = ascii_lower(rest).find("<html>"); html != std::string::npos && html > 0)
        rest.remove_prefix(html);
    if (const size_t lf = rest.find('\n'); lf != std::string_view::npos) rest.remove_prefix(lf + 1);
    return std::string(rest);
}

// After carriage returns and outer spaces are removed, at least six characters must remain.
bool text_present(std::string_view text) { return trim_blanks(replace_all(text, "\r", "")).size() > 5; }

std::string pane_text(Main& m, std::string_view file_bytes) {
    // The parser cannot read the encoded form: such a file gives it nothing, and the decoded
    // message is shown below instead.
    const bool encoded = is_encoded_archive(file_bytes);
    MessageParser parser;
    if (!encoded) parser.RawContent(std::string(file_bytes));

    std::string text = reduce_blank_lines(MessageParser::HtmlToText(parser.GetAltBody()), 2);
    if (text.empty()) text = extract_body_text(parser.GetBodyText());
    if (text_present(text)) return displayable_text(std::move(text));

    if (!encoded)
        return displayable_text(std::string(kEmptyOrHtmlNotice) +
                                raw_source_after_header(parser.RawContent()));

    std::string shown(kAttachmentWarning);
    std::string decoded = decode_archive(file_bytes, kPaneDecodeLimit);
    write_log(m, "about to POPMSG.RawContent = unencoded_message for messages preview");
    // has_html is taken before `decoded` moves into the parser. The raw content is converted only
    // when the body gives no text.
    const bool has_html = contains_ignoring_case(decoded, "<html");
    parser.RawContent(std::move(decoded));
    write_log(m, "about to do popmsg.htmltotext");
    text = MessageParser::HtmlToText(parser.GetBodyText());
    if (text.empty() && has_html) {
        write_log(m, "about to do popmsg.htmltotext on rawcontent");
        text = MessageParser::HtmlToText(parser.RawContent());
    }
    write_log(m, "done with popmsg.htmltotext");
    text = reduce_blank_only_lines(reduce_blank_lines(std::move(text), 3), 3);
    // Fewer than five characters count as no text here, a lower bar than text_present's.
    if (text.size() < 5) text = kNoTextContent;
    return displayable_text(shown + text);
}

PreviewFields preview_fields(Main& m, std::string_view file_bytes, const std::string& row_subject) {
    PreviewFields f;
    f.spambin = m.settings.spam_bin;
    const bool encoded = is_encoded_archive(file_bytes);
    MessageParser parser;
    if (!encoded) parser.RawContent(std::string(file_bytes));

    write_log(m, "setting from and to text");
    // For an encoded archive the parser was given nothing, so the sender is read again from the
    // decoded message below.
    f.from = cap_text(parser.GetFromAddress(), kDisplayFieldCap);
    write_log(m, "setting recipients");
    const int16_t recipients = parser.GetRecipientCount();
    // Recipients are numbered from 1. Adding stops once the list reaches the cap, and the whole is
    // cut afterwards.
    for (int16_t i = 1; i <= recipients && f.to.size() < kDisplayFieldCap; ++i)
        f.to += parser.GetRecipientAddr(i) + " ";
    f.to = cap_text(std::move(f.to), kDisplayFieldCap);
    write_log(m, "setting subject");
    f.subject = cap_text(parser.GetSubject(), kDisplayFieldCap);

    write_log(m, "assigning message text to variable");
    std::string text = MessageParser::HtmlToText(parser.GetAltBody());
    if (text.empty()) {
        write_log(m, "assigning message text from HTML");
        text = extract_body_text(parser.GetBodyText(), &m);
    }
    if (text_present(text)) {
        write_log(m, "setting preview text");
        f.body = displayable_text(std::move(text));
        return f;
    }
    write_log(m, "setting preview text to 'empty / html' message");
    if (encoded) {
        std::string decoded = decode_archive(file_bytes, kWindowDecodeLimit);
        f.body = displayable_text(std::string(kAttachmentWarning) + std::string(kSourceHeading) + decoded);
        parser.RawContent(std::move(decoded));
        f.from = cap_text(parser.GetFromAddress(), kDisplayFieldCap);
        // The subject comes from the list's row, and the recipients stay as read above.
        f.subject = row_subject;
    } else {
        f.body =
            displayable_text(std::string(kEmptyOrHtmlNotice) + raw_source_after_header(parser.RawContent()));
    }
    return f;
}

std::string cap_text(std::string text, size_t cap) {
    if (text.size() <= cap) return text;
    // With cap 4 on the five bytes of "abcé", byte 4 continues é, so the cut moves to 3 and gives
    // "abc".
    size_t cut = cap;
    // Step back over continuation bytes to the start of the sequence that does not fit.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
    return text;
}

std::string displayable_text(std::string text) {
    text = cap_text(std::move(text));
    std::string out;
    out.reserve(text.size() + text.size() / kDisplayRunCap * 2);
    size_t run = 0;
    for (const char c : text) {
        const bool continuation = (static_cast<unsigned char>(c) & 0xC0) == 0x80;
        // A break waits for the next lead byte so it never splits a character. Whitespace resets
        // the count, so only unbroken runs get broken.
        if (run >= kDisplayRunCap && !continuation) {
            out += "\r\n";
            run = 0;
        }
        out.push_back(c);
        run = (c == ' ' || c == '\t' || c == '\r' || c == '\n') ? 0 : run + 1;
    }
    // The inserted breaks can push the text past the cap, so it is cut again.
    return cap_text(std::move(out));
}

bool read_archive_for_display(const std::string& path, std::string& bytes, std::string& error) {
    bytes.clear();
    // A pipe or device under an archive's name cannot hold the window up, and a link or another
    // user's file there is not shown.
    const int fd = open_regular_file(path, error, FilePlace::own_folder);
    if (fd < 0) return false;
    // Bytes past kArchiveDisplayReadCap are silently left unread.
    bytes.resize(kArchiveDisplayReadCap);
    size_t got = 0;
    bool ok = true;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        // An interrupted read is retried. Any other error drops what was read and reports the
        // system's message.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = std::strerror(errno);
            ok = false;
            break;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    bytes.resize(ok ? got : 0);
    // An empty file fails with its own reason.
    if (ok && bytes.empty()) {
        error = "the file is empty";
        return false;
    }
    return ok;
}

}  // namespace qf
