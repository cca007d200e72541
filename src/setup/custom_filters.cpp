/*
 * Drives the custom phrase dialog through its view. Show loads both phrase lists from the store
 * into working copies and displays them. Adding and removing change only those copies and refresh
 * the view at once. OK writes both lists in one store update before closing, and Cancel closes
 * without writing, so nothing reaches the store until OK succeeds.
 */
#include "setup/custom_filters.h"

#include "core/log_writer.h"
#include "core/numbered_lists.h"
#include "core/program_state.h"
#include "platform/settings_store.h"
#include "setup/account_config.h"

namespace qf {

void CustomFilters::show() {
    load();
    view_.show_modal();
}

// Without a store both lists start empty. Each list is then shown with no row selected, so its
// Remove button starts disabled.
void CustomFilters::load() {
    if (m_.store != nullptr) {
        good_.load(read_list_for_editor(*m_.store, NumberedList::known_good_phrases));
        bad_.load(read_list_for_editor(*m_.store, NumberedList::known_bad_phrases));
    } else {
        good_.load({});
        bad_.load({});
    }
    show_list(ListKind::good);
    show_list(ListKind::bad);
}

void CustomFilters::show_list(ListKind list) {
    view_.set_items(list, list_of(list).entries());
    view_.set_selected(list, -1);
    sync_remove(list);
}

void CustomFilters::sync_remove(ListKind list) { view_.set_remove_enabled(list, view_.selected(list) >= 0); }

void CustomFilters::list_clicked(ListKind list) { sync_remove(list); }

// The loop keeps asking for as long as phrase_add_step says to ask again. Its messages are shown
// first, and an accepted phrase goes to the top of the list, with the view refreshed before the
// next question.
void CustomFilters::add_phrase(ListKind list) {
    for (;;) {
        const std::string answer = view_.input_box(phrase_add_prompt(list), phrase_add_title(list));
        const AddStep step = phrase_add_step(list, answer);
        for (const std::string& message : step.messages) view_.show_message(message);
        if (step.next == AddStep::Next::insert) {
            list_of(list).add_at_top(step.entry);
            view_.set_items(list, list_of(list).entries());
            sync_remove(list);
        }
        if (step.next != AddStep::Next::ask_again) return;
    }
}

void CustomFilters::remove_phrase(ListKind list) {
    const int row = view_.selected(list);
    EditableList& phrases = list_of(list);
    // With no row selected (a negative row), or when the removal fails, the view is left as it
    // was.
    if (row < 0 || !phrases.remove_at(static_cast<size_t>(row))) return;
    view_.set_items(list, phrases.entries());
    // After a removal the first row is selected, so Remove stays enabled while phrases remain.
    if (!phrases.empty()) view_.set_selected(list, 0);
    // An empty list has nothing to remove.
    sync_remove(list);
}

void CustomFilters::ok() {
    SettingsStore* store = m_.store;
    if (store != nullptr) {
        const bool saved = store->update([this](SettingsData& d) {
            write_numbered_list(d, NumberedList::known_good_phrases, good_.entries());
            write_numbered_list(d, NumberedList::known_bad_phrases, bad_.entries());
        });
        // When the save fails, the store's error is both logged and shown. The dialog stays open
        // with its edits, so the user can press OK again or cancel.
        if (!saved) {
            write_log(m_, "Custom Filters: the phrases could not be saved: " + store->last_error());
            view_.show_message(join_paragraphs({kMsgPhrasesNotSaved, store->last_error()}));
            return;
        }
    }
    view_.close_dialog();
}

void CustomFilters::cancel() { view_.close_dialog(); }

}  // namespace qf
