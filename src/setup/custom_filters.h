// The custom phrase dialog "Custom Filters", opened from the options dialog: the user's known good
// and known bad phrases. It edits working copies; its own OK stores both lists (whatever the
// options dialog does afterwards), its Cancel stores nothing. The Qt window is
// setup/gui/custom_filters_window.h.
#pragma once

#include <string>
#include <vector>

#include "setup/list_editing.h"

namespace qf {

struct Main;

inline constexpr const char* kCustomFiltersCaption = "Custom Filters";
inline constexpr const char* kCustomFiltersIntro =
    "Filters defined below act in addition to Quillfen's internal filtering.";
inline constexpr const char* kCustomFiltersCaution =
    "Be careful with broad filters such as \"finance\" or \"free\": they may intercept mail you want. "
    "Longer phrases, such as \"Weekly Widget Bulletin\" or \"The Gadget Gazette\", are safer.";
inline constexpr const char* kGoodPhrasesFrame = "Known Good Phrases";
inline constexpr const char* kGoodPhrasesLabel =
    "Quillfen will not filter mail containing the following phrases in their header, body or subject.";
inline constexpr const char* kBadPhrasesFrame = "Known Bad Phrases";
inline constexpr const char* kBadPhrasesLabel =
    "Quillfen will attempt to intercept all messages containing the following phrases in their header, "
    "body or subject.";
inline constexpr const char* kMsgPhrasesNotSaved = "Your custom filters could not be saved:";

class CustomFiltersView {
  public:
    virtual ~CustomFiltersView() = default;
    virtual void set_items(ListKind list, const std::vector<std::string>& items) = 0;
    virtual int selected(ListKind list) const = 0;  // -1 when none is
    virtual void set_selected(ListKind list, int row) = 0;
    virtual void set_remove_enabled(ListKind list, bool on) = 0;
    // Shows the dialog modally; returns once it is closed.
    virtual void show_modal() = 0;
    virtual void close_dialog() = 0;
    virtual void show_message(const std::string& text) = 0;
    // An input box; "" when cancelled.
    virtual std::string input_box(const std::string& prompt, const std::string& title) = 0;
};

class CustomFilters {
  public:
    CustomFilters(Main& m, CustomFiltersView& view) : m_(m), view_(view) {}
    CustomFilters(const CustomFilters&) = delete;
    CustomFilters& operator=(const CustomFilters&) = delete;

    // Loads both lists and shows the dialog modally.
    void show();
    void load();

    void list_clicked(ListKind list);
    void add_phrase(ListKind list);
    void remove_phrase(ListKind list);
    void ok();      // stores both lists and closes (stays open when they cannot be stored)
    void cancel();  // Cancel and Escape: closes, stores nothing

    const EditableList& phrases(ListKind list) const { return list == ListKind::good ? good_ : bad_; }

  private:
    EditableList& list_of(ListKind list) { return list == ListKind::good ? good_ : bad_; }
    void show_list(ListKind list);
    void sync_remove(ListKind list);

    Main& m_;
    CustomFiltersView& view_;
    EditableList good_;
    EditableList bad_;
};

}  // namespace qf
