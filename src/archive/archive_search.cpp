#include "archive/archive_search.h"

#include "archive/archive_browser.h"
#include "archive/archive_services.h"
#include "archive/list_window_guard.h"
#include "core/log_writer.h"
#include "core/message_id.h"
#include "core/program_state.h"
#include "core/spam_list_view.h"
#include "mailcheck/archive_file.h"
#include "platform/bounded_read.h"
#include "scoring/text_search.h"

namespace qf {

bool archive_holds(std::string_view file_bytes, std::string_view term) {
    if (term.empty()) return false;
    if (!is_encoded_archive(file_bytes)) return contains_ci(file_bytes, term);
    // The encoded form's first bytes, the notice line among them: what stays of them once the
    // notice is skipped is decoded and searched.
    const size_t notice = file_bytes.find('\n') + 1;
    const size_t limit = kSearchedEncodedBytes > notice ? kSearchedEncodedBytes - notice : 0;
    return contains_ci(decode_archive(file_bytes, limit), term);
}

ArchiveSearch::ArchiveSearch(Main& m, SpamListControl& list, SearchWindowView& view, ArchiveServices& pane)
    : m_(m), list_(list), view_(view), pane_(pane) {}

void ArchiveSearch::window_closed() { m_.search.kill_search = true; }

void ArchiveSearch::window_lost_focus() { m_.search.search_lostfocus = true; }

bool ArchiveSearch::row_matches(int row) {
    const std::string id = list_.row_text(row);
    // A row whose file is missing or cannot be read does not match.
    if (!is_archive_id(id) || !has_spam_folder(m_.settings.spam_bin)) return false;
    std::string bytes;
    std::string error;
    if (!read_regular_file(archive_path(m_.settings.spam_bin, id), kSearchReadCap, bytes, error, nullptr,
                           FilePlace::own_folder))
        return false;
    return archive_holds(bytes, m_.search.search_term);
}

void ArchiveSearch::search_messages() {
    SearchState& s = m_.search;
    // The search lets events through, so its own key or button can come again while it runs
    // (F3 pressed twice): one search at a time, the running one keeps its window and its place.
    if (running_) {
        write_log(m_, "Search request ignored - a search is already running");
        view_.take_focus();
        return;
    }
    running_ = true;
    struct Running {
        bool& flag;
        ~Running() { flag = false; }
    } const running{running_};
    const ListWindowOpen open(m_);
    list_.set_multi_select(false);
    const std::string previous = s.search_term;
    s.search_term = view_.ask_search_term(kSearchPrompt, kSearchTitle, previous);
    if (s.search_term.empty()) {
        list_.set_multi_select(true);
        return;
    }
    s.search_lostfocus = false;
    // Cleared before the window shows: a close while the first events are let through stops the
    // search as any later close does.
    s.kill_search = false;
    view_.show_window();
    m_.services.events.deliver_pending();
    m_.services.events.deliver_pending();
    if (s.search_term != previous) s.search_position = 0;
    bool found = false;
    // Rows may go (or the list be sorted again) while events are let through; the position is
    // checked against the rows there are before each read.
    while (s.search_position >= 0 && s.search_position < list_.row_count() && !found && !s.kill_search) {
        ++s.search_position;
        if (s.search_position % 40 == 0) {
            view_.set_label(kSearchingLabel);
            m_.services.events.deliver_pending();
        }
        if (s.search_position % 46 == 0) {
            view_.set_label(kSearchingLabelPlain);
            m_.services.events.deliver_pending();
        }
        if (s.search_position % 60 == 0) m_.services.clock.sleep_ms(1);
        if (s.search_lostfocus) {
            view_.take_focus();
            s.search_lostfocus = false;
        }
        const int row = s.search_position - 1;
        if (row >= list_.row_count()) break;
        if (row_matches(row)) {
            list_.select_row(row);
            list_.scroll_to_row(row);
            found = true;
        }
    }
    view_.hide_window();
    if (found || s.kill_search) {
        view_.focus_list();
        if (m_.schedule.check_countdown < kListPostponeCountdown)
            m_.schedule.check_countdown = kListPostponeCountdown;
        if (m_.settings.show_preview) pane_.show_message_in_pane();
    } else {
        view_.show_search_message(kNoMatchesFound);
        s.search_term.clear();
    }
    list_.set_multi_select(true);
}

}  // namespace qf
