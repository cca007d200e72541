// The list of intercepted spam in the main window, as the rest of the program uses it. Row 0 is
// the top row; the row text is the message's id (column "ID", not shown) and sub-items 1 to 5 are
// "From", "Subject", "Received", "Account" and "Index" (ten digits, not shown).
#pragma once

#include <array>
#include <cstdint>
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
    // The first row whose text begins with `prefix`; -1 when none does. Ids can be prefixes of
    // one another, so nothing that removes or opens a row looks it up this way (see find_row).
    virtual int find_prefix(const std::string& prefix) const = 0;
    virtual void remove_row(int row) = 0;
    virtual int row_count() const = 0;
    // The selected row; -1 when none is.
    virtual int selected_row() const = 0;
    virtual void select_row(int row) = 0;
    virtual void set_list_visible(bool visible) = 0;
    virtual void set_multi_select(bool on) = 0;
};

// What the list's own commands need beyond that: the selection, the current row, sorting and
// scrolling. The list of the main window implements both.
class SpamListControl : public SpamListView {
public:
    // The current row: the row that has the focus, the most recently selected one when several
    // are selected; -1 when the list has none.
    virtual int current_row() const = 0;
    virtual bool row_selected(int row) const = 0;
    virtual std::string sub_item(int row, int k) const = 0;
    // Orders the rows by the text of `column` (0 = ID, 1 to 5 = sub-items), without regard to
    // letter case; rows of equal text keep their order. The header then marks `shown_column`
    // as the sorted one.
    virtual void sort_rows(int column, bool descending, int shown_column) = 0;
    virtual void scroll_to_row(int row) = 0;
    // Selects every row; the current row stays.
    virtual void select_all_rows() = 0;
};

// The ten-digit text of the "Index" column for a serial number.
std::string spam_list_index_text(int32_t serial);

// Adds the row of one archived message at the top of the list (the fields of `row.sub_items`,
// "Index" included) and returns its row number.
int add_row_at_top(SpamListView& list, const SpamListRow& row);

// The row whose id is exactly `message_id`; -1 when there is none.
int find_row(const SpamListView& list, const std::string& message_id);

}  // namespace qf
