/*
 * Turns a key pressed in the main window into one action. handle_main_window_keys checks the
 * modifiers and the focus, then runs the action through run_action, so an exception from the
 * browser, the search, the list or a command is logged instead of leaving the handler. The debug
 * keys flip flags in the shared Main settings and store the new value. F8 takes the current row's
 * ID and asks the text viewer to open that archive file.
 */
#include "archive/main_window_keys.h"

#include <exception>

#include "archive/archive_browser.h"
#include "archive/archive_search.h"
#include "archive/preview_window.h"
#include "core/global_keys.h"
#include "core/log_writer.h"
#include "core/main_window_view.h"
#include "core/message_id.h"
#include "core/program_state.h"
#include "core/spam_list_view.h"
#include "mailcheck/archive_file.h"
#include "platform/settings_store.h"
#include "platform/text_copy_viewer.h"

namespace qf {

namespace {

// Runs one action of the key table; whatever it throws is logged and the handler goes on.
template <typename Action>
void run_action(Main& m, const char* name, Action&& action) {
    try {
        action();
    } catch (const std::exception& e) {
        // The exception's message ends the log line; a throw not derived from std::exception is
        // logged without a reason.
        write_log(m, std::string("key action ") + name + " failed: " + e.what());
    } catch (...) {
        write_log(m, std::string("key action ") + name + " failed");
    }
}

// An action left empty in MainWindowKeyActions is skipped, so its key does nothing instead of
// throwing std::bad_function_call.
void call(const std::function<void()>& f) {
    if (f) f();
}

}  // namespace

MainWindowKeys::MainWindowKeys(Main& m, MainWindowView& window, SpamListControl& list,
                               MainWindowKeysView& view, ArchiveBrowser& browser, ArchiveSearch& search,
                               TextCopyViewer* viewer, MainWindowKeyActions actions)
    : m_(m),
      window_(window),
      list_(list),
      view_(view),
      browser_(browser),
      search_(search),
      viewer_(viewer),
      actions_(std::move(actions)) {}

void MainWindowKeys::handle_main_window_keys(MainKey key, int modifiers) {
    write_log(m_, "keydown triggered");
    // Only Shift, Ctrl and Alt count. For ctrl_only, Ctrl+A gives 2 and passes, but Ctrl+Shift+A
    // gives 3 and does nothing.
    const bool any_modifier = (modifiers & (kKeyShift | kKeyCtrl | kKeyAlt)) != 0;
    const bool ctrl_only = (modifiers & (kKeyShift | kKeyCtrl | kKeyAlt)) == kKeyCtrl;
    switch (key) {
        case MainKey::a:
            if (!ctrl_only) break;
            // With the preview pane focused, Ctrl+A selects the pane's text; with the list or any
            // other control focused, it selects every row.
            if (view_.focus() == MainFocus::pane) {
                run_action(m_, "select pane text", [&] { view_.select_all_pane_text(); });
            } else {
                run_action(m_, "select all rows", [&] { list_.select_all_rows(); });
            }
            break;
        case MainKey::escape:
            run_action(m_, "first row", [&] { first_row_only(); });
            break;
        case MainKey::n:
            run_action(m_, "check now", [&] { call(actions_.check_now); });
            break;
        case MainKey::r:
            run_action(m_, "recover", [&] { browser_.recover_selected_message(); });
            break;
        case MainKey::del:
            run_action(m_, "delete", [&] { browser_.delete_selected_messages(); });
            break;
        case MainKey::f1:
            run_action(m_, "help", [&] { call(actions_.open_help_page); });
            break;
        case MainKey::f3:
        case MainKey::f:
            run_action(m_, "search", [&] { search_.search_messages(); });
            break;
        case MainKey::control:
            run_action(m_, "focus search", [&] { view_.focus_search_button(); });
            break;
        // F11, F12 and F7 act only with Shift, Ctrl or Alt held; the other keys act whatever the
        // modifiers.
        case MainKey::f11:
            if (any_modifier) run_action(m_, "balloon", [&] { call(actions_.show_scanning_balloon); });
            break;
        case MainKey::f12:
            if (any_modifier) run_action(m_, "clear balloon", [&] { call(actions_.clear_balloon); });
            break;
        case MainKey::f7:
            if (any_modifier) run_action(m_, "debug log", [&] { toggle_debug_log(); });
            break;
        case MainKey::f2:
            run_action(m_, "scrambled log", [&] { toggle_scrambled_log(); });
            break;
        case MainKey::f8:
            run_action(m_, "show archive", [&] { show_current_archive(); });
            break;
        case MainKey::enter:
            run_action(m_, "view", [&] { browser_.view_selected_message(); });
            break;
        // Space opens the message only from the list, so a space typed in another control stays
        // there; Enter opens it from anywhere.
        case MainKey::space:
            if (view_.focus() == MainFocus::list)
                run_action(m_, "view", [&] { browser_.view_selected_message(); });
            break;
        case MainKey::other:
            break;
    }
}

void MainWindowKeys::first_row_only() {
    write_log(m_, "Escape key pressed");
    // Multi-select is off while row 0 is selected and is always back on at the end, however the
    // list began.
    list_.set_multi_select(false);
    if (list_.row_count() > 0) list_.select_row(0);
    // The current row is read after the selection; on an empty list it may be -1, and then nothing
    // scrolls.
    const int current = list_.current_row();
    if (current >= 0) list_.scroll_to_row(current);
    list_.set_multi_select(true);
}

void MainWindowKeys::store_debug(const std::string& value) {
    // Without a store the setting lasts only for this run; a failed save is logged and the toggle
    // still stands.
    if (m_.store != nullptr && !m_.store->save_setting(global_key::section, global_key::debug, value))
        write_log(m_, "The debug setting could not be stored: " + m_.store->last_error());
}

void MainWindowKeys::toggle_debug_log() {
    if (m_.settings.debug_log != 0) {
        m_.settings.debug_log = 0;
        window_.show_message(kDebugModeDisabled);
        store_debug(std::string(kNo));
    } else {
        m_.settings.debug_log = 1;
        window_.show_message(kDebugModeEnabled);
        store_debug(std::string(kDebugPlain));
    }
}

void MainWindowKeys::toggle_scrambled_log() {
    // F2 clears the plain debug flag either way, while F7 leaves the scrambled flag untouched.
    m_.settings.debug_log = 0;
    if (m_.settings.debug_log_scrambled != 0) {
        m_.settings.debug_log_scrambled = 0;
        window_.show_message(kLogDisabled);
        store_debug(std::string(kNo));
    } else {
        m_.settings.debug_log_scrambled = 1;
        window_.show_message(kLogEnabled);
        store_debug(std::string(kDebugScrambled));
    }
}

void MainWindowKeys::show_current_archive() {
    // The current row, not the selection, names the file.
    const int row = list_.current_row();
    if (row < 0 || viewer_ == nullptr) return;
    const std::string id = list_.row_text(row);
    std::string error;
    // A bad ID or a missing spam folder is refused before any path is built; a failed open leaves
    // its reason in `error`.
    if (!is_archive_id(id) || !has_spam_folder(m_.settings.spam_bin)) {
        error = "no archive file can be named by the id " + id;
    } else if (viewer_->open_copy(archive_path(m_.settings.spam_bin, id), id, error)) {
        return;
    }
    write_log(m_, "F8: could not show the archive file of " + id + ": " + error);
    window_.show_failure(kSourceNotShown + error + ".");
}

}  // namespace qf
