/*
 * Carries out the spam list's commands and events for the main window. The list, main window and
 * modal windows are reached through `views_`, program state and settings through `m_`, and the
 * report and recovery through `mail_`. Each command looks up the row it works on and builds the
 * archive path from that row's id, but only after the id passes `is_archive_id` and the spam
 * folder exists. Delete asks for confirmation unless the stored setting says not to, then removes
 * files and rows together. Sorting keeps the last column and direction so that a second click on
 * the same header reverses it.
 */
#include "archive/archive_browser.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/log_writer.h"
#include "core/program_state.h"
#include "core/main_window_view.h"
#include "archive/message_display.h"
#include "core/spam_list_view.h"
#include "mailcheck/archive_file.h"
#include "core/message_id.h"
#include "mailcheck/report_row.h"
#include "platform/settings_store.h"
#include "core/global_keys.h"

namespace qf {

namespace {

// Header positions (1 to 6) and the columns they sort on; "ID" and "Index" sort on nothing, and
// "Received" sorts on the hidden serial, which keeps the order of arrival.
int sorted_column_for_header(int position) {
    // Header positions 1 and 6, and any value outside 2 to 5 such as 0 or 7, give -1, which
    // `sort_spam_list` takes as "leave the order alone".
    switch (position) {
        case 2:
            return kSubFrom;
        case 3:
            return kSubSubject;
        case 4:
            return kSubIndex;
        case 5:
            return kSubAccount;
        default:
            return -1;
    }
}

}  // namespace

// `views_` takes its own copy of the views. `m` and `mail` are held by reference, so they must
// outlive the browser.
ArchiveBrowser::ArchiveBrowser(Main& m, ArchiveBrowserViews views, ArchiveServices& mail)
    : m_(m), views_(std::move(views)), mail_(mail) {}

void ArchiveBrowser::report_mail() { mail_.report_mail(); }

int16_t ArchiveBrowser::restore_mail(const std::string& command_line) {
    return mail_.restore_mail(command_line);
}

void ArchiveBrowser::show_message_in_pane() {
    SpamListControl& list = views_.list;
    const int row = list.current_row();
    // With no current row the pane is left as it is.
    if (row < 0) return;
    const std::string id = list.row_text(row);
    if (!is_archive_id(id) || !has_spam_folder(m_.settings.spam_bin)) {
        write_log(m_, "Preview: no archive file can be named by the id: " + id);
        views_.window.set_preview_text("");
        return;
    }
    // The path is built only from an id that passed both checks above.
    const std::string path = archive_path(m_.settings.spam_bin, id);
    std::string bytes;
    std::string error;
    if (!read_archive_for_display(path, bytes, error)) {
        write_log(m_, "Preview: could not read " + path + ": " + error);
        views_.window.set_preview_text("");
        return;
    }
    views_.window.set_preview_text(pane_text(m_, bytes));
}

bool ArchiveBrowser::remove_row(const std::string& message_id) {
    const int row = find_row(views_.list, message_id);
    // False when no row carries this id, so the caller can tell that nothing was removed.
    if (row < 0) return false;
    views_.list.remove_row(row);
    return true;
}

void ArchiveBrowser::postpone_next_check() {
    // The countdown is only raised, never lowered: 500 becomes 2000, while 3000 stays 3000.
    if (m_.schedule.check_countdown < kListPostponeCountdown)
        m_.schedule.check_countdown = kListPostponeCountdown;
}

void ArchiveBrowser::list_clicked() {
    postpone_next_check();
    if (m_.settings.show_preview) show_message_in_pane();
}

void ArchiveBrowser::list_key_down() { postpone_next_check(); }

// The pane is refreshed on release, once the key has moved the current row.
void ArchiveBrowser::list_key_up() {
    if (m_.settings.show_preview) show_message_in_pane();
}

void ArchiveBrowser::list_double_clicked() {
    if (views_.list.row_count() < 1) return;
    if (views_.progress_window_shown && views_.progress_window_shown()) return;
    view_selected_message();
}

// A running search sees this flag and gives the focus back to its own window.
void ArchiveBrowser::list_got_focus() { m_.search.search_lostfocus = true; }

void ArchiveBrowser::sort_spam_list(int column) {
    const int sorted = sorted_column_for_header(column);
    if (sorted < 0) return;
    // A second click on the same header reverses the order; a new header starts ascending.
    // Clicking header 3 twice gives Subject ascending, then Subject descending.
    if (sort_column_ == sorted) {
        sort_descending_ = !sort_descending_;
    } else {
        sort_column_ = sorted;
        sort_descending_ = false;
    }
    // `column - 1` is the header's zero-based index.
    views_.list.sort_rows(sort_column_, sort_descending_, column - 1);
}

void ArchiveBrowser::view_selected_message() {
    write_log(m_, "");
    write_log(m_, "Previewing message");
    SpamListControl& list = views_.list;
    const int row = list.current_row();
    if (row < 0) {
        views_.window.show_message(kSelectToView);
        return;
    }
    list.select_row(row);
    list.scroll_to_row(row);
    const std::string id = list.row_text(row);
    const std::string row_subject = list.sub_item(row, kSubSubject);

    write_log(m_, "Creating POP object");
    write_log(m_, "Importing message");
    std::string bytes;
    std::string error;
    if (!is_archive_id(id) || !has_spam_folder(m_.settings.spam_bin)) {
        error = "no archive file can be named by this id";
    } else if (read_archive_for_display(archive_path(m_.settings.spam_bin, id), bytes, error)) {
        error.clear();
    }
    if (!error.empty()) {
        write_log(m_, "View: could not read the archive file of " + id + ": " + error);
        views_.window.show_failure(kArchiveNotFound);
        return;
    }
    PreviewFields fields = preview_fields(m_, bytes, row_subject);
    fields.message_id = id;

    write_log(m_, "showing preview pane");
    const std::string answer = views_.preview.showpreview(fields);
    if (answer == kPreviewRestore) {
        recover(id);
    } else if (answer == kPreviewDelete) {
        // Exactly the viewed row goes, wherever it stands now.
        const int viewed = find_row(list, id);
        // If the viewed row is gone by the time the window closes, nothing is deleted.
        if (viewed >= 0) {
            list.select_row(viewed);
            delete_selected_messages();
        }
    }
}

void ArchiveBrowser::recover_selected_message() {
    SpamListControl& list = views_.list;
    const int row = list.current_row();
    if (row < 0) {
        views_.window.show_message(kSelectToRecover);
        return;
    }
    int selected = 0;
    for (int i = 0; i < list.row_count(); ++i) {
        if (list.row_selected(i)) ++selected;
    }
    // Only the current row is recovered, even when several rows are selected.
    if (selected > 1) views_.window.show_message(kOnlyLastRecovered);
    list.select_row(row);
    const std::string id = list.row_text(row);
    if (!id.empty()) recover(id);
}

void ArchiveBrowser::recover(const std::string& message_id) {
    // A `recover_message` callback, when one is given, takes priority over sending a recovery link
    // to `mail_`.
    if (views_.recover_message) {
        views_.recover_message(message_id);
    } else {
        mail_.restore_mail(recovery_link(message_id));
    }
}

void ArchiveBrowser::delete_archive_file(const std::string& message_id) {
    if (!is_archive_id(message_id) || !has_spam_folder(m_.settings.spam_bin)) {
        write_log(m_, "Delete: no archive file can be named by the id: " + message_id);
        return;
    }
    const std::string path = archive_path(m_.settings.spam_bin, message_id);
    // A file that is already missing counts as deleted and is not logged.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        write_log(m_, "Delete: could not delete " + path + ": " + std::strerror(errno));
    }
}

void ArchiveBrowser::delete_selected_messages() {
    SpamListControl& list = views_.list;
    if (list.current_row() < 0) {
        views_.window.show_message(kSelectToDelete);
        return;
    }
    // The question is skipped only when the store exists and holds "no" for the prompt setting.
    // Without a store the user is always asked.
    bool go_ahead =
        m_.store != nullptr &&
        m_.store->get_setting(global_key::section, global_key::delete_prompt, global_key::missing) == kNo;
    if (!go_ahead) {
        const DeletePromptAnswer asked = views_.delete_prompt.delete_ok();
        // A ticked box switches the question off for later deletions, whatever the answer.
        if (asked.dont_ask && m_.store != nullptr)
            m_.store->save_setting("global", global_key::delete_prompt, kNo);
        go_ahead = asked.answer == kDeleteYes;
    }
    if (go_ahead) {
        // The current row is followed through the walk: when it goes, the row that takes its
        // place (or the last one) becomes current.
        int current = list.current_row();
        int position = 0;
        // `position` advances only past unselected rows, because removing a row moves the next one
        // into its place. With rows 0 to 4, rows 1 and 3 selected and current 3: removing row 1
        // makes current 2, removing old row 3 (now at 2) leaves current at 2, and old row 4 ends
        // up current.
        while (position < list.row_count()) {
            if (list.row_selected(position)) {
                delete_archive_file(list.row_text(position));
                list.remove_row(position);
                if (position < current) --current;
            } else {
                ++position;
            }
        }
        views_.window.set_preview_text("");
        // If the last rows were removed, the new last row becomes current. An emptied list gives
        // -1, and nothing is selected.
        current = std::min(current, list.row_count() - 1);
        if (current >= 0) list.select_row(current);
    }
    if (m_.settings.show_preview) show_message_in_pane();
}

}  // namespace qf
