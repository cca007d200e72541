/*
 * Moves an older message index into the current one, and fills the spam list from the current
 * index. LineCursor splits text into lines. convert_old_index puts the records of index.txt ahead
 * of those of index2.txt, rewrites that file in one step, and only then removes index.txt.
 * load_spam_list reads only index2.txt, so records still in index.txt are not listed.
 */
#include "platform/atomic_file.h"
#include "app/startup_index.h"

#include <cstdio>

#include "core/log_writer.h"
#include "core/program_state.h"
#include "core/user_notices.h"
#include "core/main_window_view.h"
#include "archive/archive_services.h"
#include "core/spam_list_view.h"
#include "mailcheck/archive_file.h"
#include "core/message_id.h"
#include "mailcheck/message_index.h"
#include "platform/durable_file.h"
#include "platform/files.h"

namespace qf {

// The view points into text_, which must outlive it. It advances past a single CR, LF or CR LF, so
// "a\n\rb" gives "a", then "", then "b". At the end it returns an empty view.
std::string_view LineCursor::next() {
    if (at_end()) return {};
    const size_t start = pos_;
    size_t end = start;
    while (end < text_.size() && text_[end] != '\r' && text_[end] != '\n') ++end;
    pos_ = end;
    if (pos_ < text_.size() && text_[pos_] == '\r') ++pos_;
    if (pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
    return text_.substr(start, end - start);
}

namespace {

std::string folder_file(const Main& m, const char* name) { return m.settings.spam_bin + "/" + name; }

// The older index left as it is: the spam list starts without its rows, and the user is told where
// they are.
std::string old_index_kept_notice(const std::string& path, const std::string& why) {
    return path + " (the older message index) was not converted, as " + why +
           ": the spam list starts without its records, which stay in that file, and messages they "
           "recorded as looked at may be looked at again.";
}

}  // namespace

void convert_old_index(Main& m) {
    if (!has_spam_folder(m.settings.spam_bin)) return;
    const std::string old_path = folder_file(m, "index.txt");
    if (!FileExists(old_path)) return;
    // Its records are cut as the check cuts the records it writes, so that the index they go to is
    // read whole.
    std::string converted;
    std::string error;
    size_t long_lines = 0;
    // long_lines counts lines that had to be cut, and is logged only when the read fits.
    switch (read_old_index_converted(old_path, converted, error, long_lines)) {
        case FieldsCut::failed:
            write_log(m, "index.txt could not be read: " + error);
            return;
        case FieldsCut::does_not_fit:
            // What was not read would be lost with the file: a file read only in part is kept as it is.
            tell_user(m, old_index_kept_notice(old_path, "it is larger than Quillfen can read whole"));
            write_log(m, "index.txt is not converted, as it could be read only in part; it is kept");
            return;
        case FieldsCut::fits:
            break;
    }
    if (long_lines > 0) {
        write_log(m, "index.txt holds " + std::to_string(long_lines) + " damaged line(s) longer than " +
                         std::to_string(kIndexLineCap) + " bytes - read cut to that length");
    }
    const std::string index_path = folder_file(m, "index2.txt");
    std::string current;
    bool partial = false;
    bool fields_cut = false;
    if (FileExists(index_path) &&
        !read_index_for_rewrite(m, index_path, current, error, partial, fields_cut)) {
        write_log(m, "index2.txt could not be read, index.txt is kept: " + error);
        return;
    }
    if (partial) {
        tell_user(m, old_index_kept_notice(old_path, "the current index could be read only in part"));
        write_log(m, "index2.txt could be read only in part, index.txt is kept");
        return;
    }
    // A current index whose last line has no break gets CR LF, so the rewritten file ends on a
    // line break. An empty index adds nothing.
    if (!current.empty() && current.back() != '\n' && current.back() != '\r') current += "\r\n";
    // The file is written owner-only (0600), and index.txt is removed only after this succeeds. A
    // failed write leaves both files as they were.
    if (!replace_file_atomically(index_path, converted + current, 0600, &error)) {
        write_log(m, "index.txt could not be converted: " + error);
        return;
    }
    if (std::remove(old_path.c_str()) != 0) write_log(m, "index.txt converted but could not be deleted");
}

void load_spam_list(Main& m, MainWindowView& window, ArchiveServices& archive) {
    SpamListView& list = window.spam_list();
    list.set_list_visible(false);
    const std::string index_path = folder_file(m, "index2.txt");
    std::string text;
    std::string error;
    // A missing folder, a missing file or a failed read leaves text empty, so the loop does not
    // run and the list is shown empty.
    if (has_spam_folder(m.settings.spam_bin) && FileExists(index_path) &&
        !read_index_file(m, index_path, text, error)) {
        write_log(m, "index2.txt could not be read: " + error);
    }
    LineCursor lines(text);
    while (!lines.at_end()) {
        // The serial grows once per marker searched for, not per row added.
        m.components.spam_list_serial += 1;
        const int32_t serial = m.components.spam_list_serial;

        // Clean records have no marker and are passed over here.
        std::string_view line = lines.next();
        while (line != kSpamRecordMarker && !lines.at_end()) line = lines.next();

        if (!lines.at_end()) {
            SpamListRow record;
            // After the marker, the lines are the id, the account, the sender, the subject and the
            // received time. The account is read second but stored last.
            record.text = std::string(lines.next());
            std::string account(lines.next());
            record.sub_items[kSubFrom - 1] = lines.next();
            record.sub_items[kSubSubject - 1] = lines.next();
            record.sub_items[kSubReceived - 1] = lines.next();
            record.sub_items[kSubAccount - 1] = account;
            record.sub_items[kSubIndex - 1] = spam_list_index_text(serial);
            // An id that could name a file outside the spam folder is never looked up.
            if (account != kCleanRecordMark && is_archive_id(record.text) &&
                own_file_exists(m.settings.spam_bin + "/" + record.text + ".eml")) {
                // Each row goes on top, so the last record in the file is shown first.
                // current_list_item ends as the last row added.
                record.row = add_row_at_top(list, record);
                m.components.current_list_item = std::make_shared<SpamListRow>(record);
            }
        }

        // Events run on passes 1, 21, 41 and so on. On pass 601 both "Loading." and "Loading.."
        // are set, and the later one stays. On pass 1 all three are set, which leaves
        // "Loading...".
        if (serial % 20 == 1) m.services.events.deliver_pending();
        if (serial % 300 == 1) window.set_list_frame_caption("Loading.");
        if (serial % 600 == 1) window.set_list_frame_caption("Loading..");
        if (serial % 900 == 1) window.set_list_frame_caption("Loading...");
    }
    list.set_list_visible(true);
    if (list.row_count() > 0) {
        // Multi-select is off while the first row is selected and its message shown, so exactly
        // that row is chosen.
        list.set_multi_select(false);
        list.select_row(0);
        archive.show_message_in_pane();
        list.set_multi_select(true);
    }
}

}  // namespace qf
