/*
 * Helpers over the SpamListView interface: the zero-padded index text, adding a row with all five
 * sub-items at the top, and finding a row by its exact id.
 */
#include "core/spam_list_view.h"

#include <cstdio>

namespace qf {

std::string spam_list_index_text(int32_t serial) {
    char text[16];
    // Pads to ten places with zeros, so a serial of 42 gives 0000000042.
    std::snprintf(text, sizeof text, "%010d", static_cast<int>(serial));
    return text;
}

int add_row_at_top(SpamListView& list, const SpamListRow& row) {
    const int added = list.add_row(1, row.text);
    for (int k = 1; k <= kSpamListSubItems; ++k) list.set_sub_item(added, k, row.sub_items[k - 1]);
    return added;
}

int find_row(const SpamListView& list, const std::string& message_id) {
    const int count = list.row_count();
    for (int row = 0; row < count; ++row) {
        if (list.row_text(row) == message_id) return row;
    }
    return -1;
}

}  // namespace qf
