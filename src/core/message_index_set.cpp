/*
 * Keeps the cut line beginnings in a sorted set and answers each id lookup with at most two prefix
 * searches.
 */
#include "core/message_index_set.h"

namespace qf {

void MessageIndexSet::add_line(std::string_view line) {
    const std::string_view kept = line.substr(0, kKeptLineBytes);
    const auto at = lines_.lower_bound(kept);
    if (at != lines_.end() && *at == kept) return;
    lines_.emplace_hint(at, kept);
}

bool MessageIndexSet::has_line_starting_with(std::string_view prefix) const {
    const auto at = lines_.lower_bound(prefix);
    // lower_bound gives the first kept line not less than `prefix`; any line that begins with
    // `prefix` sorts there first, so one comparison decides.
    return at != lines_.end() && std::string_view(*at).starts_with(prefix);
}

bool MessageIndexSet::contains(std::string_view id) const {
    if (id.size() > kLongestId) return false;
    std::string key(id);
    key += '\r';
    if (has_line_starting_with(key)) return true;
    key.pop_back();
    key += kUniqMarker;
    return has_line_starting_with(key);
}

}  // namespace qf
