// The list of intercepted spam in the main window, as the rest of the program uses it. Row 0 is
// the top row; the row text is the message's id (column "ID", not shown) and sub-items 1 to 5 are
// "From", "Subject", "Received", "Account" and "Index" (ten digits, not shown).
#pragma once

#include <array>
#include <string>

namespace qf {

inline constexpr int kSpamListSubItems = 5;
enum SpamListSubItem : int { kSubFrom = 1, kSubSubject = 2, kSubReceived = 3, kSubAccount = 4, kSubIndex = 5 };

// The texts of one row, as last added.
struct SpamListRow {
    int row = -1;
    std::string text;
    std::array<std::string, kSpamListSubItems> sub_items;
};

class SpamListView {
public:
    virtual ~SpamListView() = default;
    // Adds a row with the given text at `position` (1 is the top) and returns its row number.
    virtual int add_row(int position, const std::string& text) = 0;
    // Sets sub-item `k` (1 to 5) of a row.
    virtual void set_sub_item(int row, int k, const std::string& text) = 0;
    virtual std::string row_text(int row) const = 0;
    // The first row whose text begins with `prefix`; -1 when none does.
    virtual int find_prefix(const std::string& prefix) const = 0;
    virtual void remove_row(int row) = 0;
    virtual int row_count() const = 0;
    // The selected row; -1 when none is.
    virtual int selected_row() const = 0;
    // How many rows are selected.
    virtual int selected_count() const { return selected_row() >= 0 ? 1 : 0; }
    virtual void select_row(int row) = 0;
    virtual void set_list_visible(bool visible) = 0;
    virtual void set_multi_select(bool on) = 0;
};

}  // namespace qf
