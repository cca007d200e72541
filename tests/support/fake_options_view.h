// A scripted options dialog window and custom phrase dialog window: controls in memory, every
// message box, question, input box and file dialog recorded, answers taken from queues. `on_show`
// plays the user's part while the dialog is "modal".
#pragma once

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "setup/custom_filters.h"
#include "setup/options_dialog.h"

namespace qf::test {

// Records the boxes and answers them for both scripted dialogs below. Each box is answered from
// its own first-in, first-out queue.
struct ScriptedBoxes {
    struct Input {
        std::string prompt;
        std::string title;
    };
    std::vector<std::string> messages;
    std::vector<std::string> questions;
    std::deque<bool> yes_no_answers;  // none left: No
    std::vector<Input> inputs;
    std::deque<std::string> input_answers;  // none left: cancelled ("")

    // With {true, false} queued, the first question gets Yes, the second No, and every later one
    // No.
    bool next_yes_no(const std::string& text) {
        questions.push_back(text);
        if (yes_no_answers.empty()) return false;
        const bool a = yes_no_answers.front();
        yes_no_answers.pop_front();
        return a;
    }
    // Records only the prompt and title. FakeOptionsView keeps the default text apart, in
    // input_defaults.
    std::string next_input(const std::string& prompt, const std::string& title) {
        inputs.push_back({prompt, title});
        if (input_answers.empty()) return {};
        std::string a = input_answers.front();
        input_answers.pop_front();
        return a;
    }
};

// Holds the state of the options dialog's controls in maps. A control missing from its map reads
// as its default value.
class FakeOptionsView final : public OptionsDialogView, public ScriptedBoxes {
  public:
    std::string caption;
    OptionsTab tab = OptionsTab::accounts;
    std::map<OptionsTick, bool> ticks;
    FilterLevel filter = FilterLevel::none;
    std::map<OptionsSlider, int> sliders;
    std::map<OptionsSlider, std::string> slider_labels;
    std::map<OptionsList, std::vector<std::string>> items;
    std::map<OptionsList, int> selection;
    std::map<OptionsButton, bool> buttons_on;
    std::map<OptionsTick, bool> ticks_on;
    std::map<OptionsList, bool> lists_on;
    int modal_shows = 0;
    int closes = 0;
    bool visible = false;
    std::vector<bool> busy_changes;
    std::deque<std::string> sound_answers;  // none left: cancelled
    std::vector<std::string> sound_folders;
    std::function<void()> on_show;

    void set_caption(const std::string& c) override { caption = c; }
    OptionsTab current_tab() const override { return tab; }
    void set_current_tab(OptionsTab t) override { tab = t; }
    bool checked(OptionsTick t) const override {
        const auto it = ticks.find(t);
        return it != ticks.end() && it->second;
    }
    void set_checked(OptionsTick t, bool on) override { ticks[t] = on; }
    FilterLevel filter_level() const override { return filter; }
    void set_filter_level(FilterLevel level) override { filter = level; }
    // A slider never set reads as being at kSliderFirst.
    int slider(OptionsSlider s) const override {
        const auto it = sliders.find(s);
        return it == sliders.end() ? kSliderFirst : it->second;
    }
    // Keeps the position within range as a real slider would, so a position past kSliderLast is
    // stored as kSliderLast.
    void set_slider(OptionsSlider s, int position) override {
        sliders[s] = std::clamp(position, kSliderFirst, kSliderLast);
    }
    void set_slider_label(OptionsSlider s, const std::string& text) override { slider_labels[s] = text; }
    // Filling a list clears its selection to -1, meaning no row.
    void set_items(OptionsList list, const std::vector<std::string>& v) override {
        items[list] = v;
        selection[list] = -1;
    }
    int selected(OptionsList list) const override {
        const auto it = selection.find(list);
        return it == selection.end() ? -1 : it->second;
    }
    void set_selected(OptionsList list, int row) override { selection[list] = row; }
    // A button never disabled reads as enabled.
    bool enabled(OptionsButton b) const override {
        const auto it = buttons_on.find(b);
        return it == buttons_on.end() || it->second;
    }
    void set_enabled(OptionsButton b, bool on) override { buttons_on[b] = on; }
    void set_enabled(OptionsTick t, bool on) override { ticks_on[t] = on; }
    void set_enabled(OptionsList l, bool on) override { lists_on[l] = on; }
    // These two are not overrides. They let tests read whether a tick or list is enabled, and each
    // defaults to enabled.
    bool enabled(OptionsTick t) const {
        const auto it = ticks_on.find(t);
        return it == ticks_on.end() || it->second;
    }
    bool enabled(OptionsList l) const {
        const auto it = lists_on.find(l);
        return it == lists_on.end() || it->second;
    }
    // Sets visible before on_show runs, and returns once on_show has finished.
    void show_modal() override {
        ++modal_shows;
        visible = true;
        if (on_show) on_show();
    }
    void close_dialog() override {
        visible = false;
        ++closes;
    }
    // Records each change in order and keeps no current busy state.
    void set_busy(bool on) override { busy_changes.push_back(on); }
    void show_message(const std::string& t) override { messages.push_back(t); }
    bool ask_yes_no(const std::string& t) override { return next_yes_no(t); }
    std::string input_box(const std::string& prompt, const std::string& title,
                          const std::string& default_text = {}) override {
        input_defaults.push_back(default_text);
        return next_input(prompt, title);
    }
    std::vector<std::string> input_defaults;
    // Records the folder offered and gives queued file names in order. When none are left, it
    // gives an empty string.
    std::string pick_sound_file(const std::string& folder) override {
        sound_folders.push_back(folder);
        if (sound_answers.empty()) return {};
        std::string a = sound_answers.front();
        sound_answers.pop_front();
        return a;
    }

    // The user's clicks: a tick changed as a click changes it.
    void click(OptionsTick t) { ticks[t] = !checked(t); }
    // Gives an empty string when no row is selected, the list was never filled, or the row is past
    // the end, such as row 3 of two items.
    std::string selected_text(OptionsList list) const {
        const int row = selected(list);
        const auto it = items.find(list);
        if (row < 0 || it == items.end() || static_cast<size_t>(row) >= it->second.size()) return {};
        return it->second[static_cast<size_t>(row)];
    }
};

// Holds the custom phrase lists by kind, with a selection and a Remove-button state for each list.
class FakeCustomFiltersView final : public CustomFiltersView, public ScriptedBoxes {
  public:
    std::map<ListKind, std::vector<std::string>> items;
    std::map<ListKind, int> selection;
    std::map<ListKind, bool> remove_on;
    int modal_shows = 0;
    int closes = 0;
    std::function<void()> on_show;

    // Filling a list clears its selection to -1, as in the options fake.
    void set_items(ListKind list, const std::vector<std::string>& v) override {
        items[list] = v;
        selection[list] = -1;
    }
    int selected(ListKind list) const override {
        const auto it = selection.find(list);
        return it == selection.end() ? -1 : it->second;
    }
    void set_selected(ListKind list, int row) override { selection[list] = row; }
    void set_remove_enabled(ListKind list, bool on) override { remove_on[list] = on; }
    // Unlike the options fake, it keeps no visible flag. It only counts shows and runs on_show.
    void show_modal() override {
        ++modal_shows;
        if (on_show) on_show();
    }
    // Only counts closes.
    void close_dialog() override { ++closes; }
    void show_message(const std::string& t) override { messages.push_back(t); }
    // Has no default text, so it goes straight to the shared input queue.
    std::string input_box(const std::string& prompt, const std::string& title) override {
        return next_input(prompt, title);
    }
};

}  // namespace qf::test
