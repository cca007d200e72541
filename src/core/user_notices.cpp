/*
 * Sends notices to the user. Each distinct text is logged and printed on standard error (or
 * through the to_stderr hook). It is then either shown through the show hook or queued in waiting.
 * The told set turns a repeated text into a no-op for the rest of the run. Once start-up installs
 * show through show_user_notices, the queued texts go out together as one notice, with paragraphs
 * split by two CRs.
 */
#include "core/user_notices.h"

#include <cstdio>
#include <utility>

#include "core/log_writer.h"
#include "core/program_state.h"

namespace qf {

namespace {

// Paragraphs of the program's boxes are joined by two CR characters.
constexpr std::string_view kParagraphBreak = "\r\r";

void print_on_stderr(const std::string& text) {
    std::string line = text;
    for (char& c : line) {
        // CR paragraph breaks become line feeds, so each paragraph of a box gets its own line on
        // standard error.
        if (c == '\r') c = '\n';
    }
    std::fprintf(stderr, "quillfen: %s\n", line.c_str());
    std::fflush(stderr);
}

std::string joined(const std::vector<std::string>& texts) {
    std::string text;
    for (const std::string& t : texts) {
        if (!text.empty()) text += kParagraphBreak;
        text += t;
    }
    return text;
}


}  // namespace

void tell_user(Main& m, const std::string& text) noexcept {
    try {
        UserNotices& notices = m.notices;
        // The insert fails for a text already told, so a duplicate is neither logged nor shown
        // again; the text counts as told even when a later step throws.
        if (!notices.told.insert(text).second) return;
        write_log(m, text);
        if (notices.to_stderr) {
            notices.to_stderr(text);
        } else {
            print_on_stderr(text);
        }
        if (notices.show) {
            notices.show(text);
        } else {
            notices.waiting.push_back(text);
        }
    } catch (...) {
        // Telling is never worth failing the caller for; the log has the line when it could.
    }
}

void pass_on_file_note(Main& m, const FileNote& note) noexcept {
    if (note.text.empty()) return;
    if (note.for_user()) {
        tell_user(m, note.text);
    } else {
        write_log(m, note.text);
    }
}

void show_user_notices(Main& m, std::function<void(const std::string&)> show) {
    m.notices.show = std::move(show);
    const std::string waiting = take_waiting_notices(m);
    if (!waiting.empty() && m.notices.show) m.notices.show(waiting);
}

std::string take_waiting_notices(Main& m) {
    std::vector<std::string> waiting;
    waiting.swap(m.notices.waiting);
    return joined(waiting);
}

std::string index_read_in_part_notice(const std::string& path, size_t cap, bool older_records_kept) {
    // The shift by 20 gives whole megabytes, rounding down: a cap of 5 MiB plus one byte reads "5
    // MB".
    const std::string megabytes = std::to_string(cap >> 20) + " MB";
    return path + " is larger than " + megabytes +
           ", more than Quillfen writes there, so it is damaged. Only its newest records (those in its "
           "last " +
           megabytes +
           ") were read: the spam list starts without the older ones, and messages they recorded as looked "
           "at may be looked at again; " +
           (older_records_kept ? "they are still in that file."
                               : "they were taken away as the index was cut to its newest records.");
}

}  // namespace qf
