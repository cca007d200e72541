// What the message index answers "was this message looked at before?" from: the lines of
// index2.txt that hold ids, kept sorted, each cut to the bytes that can decide an answer.
//
// A cleaned server id is found when a kept line begins with it followed by CR (a record holding
// the bare cleaned id) or by "qf_uniq" (a completed id). Server ids are at most 70 characters, so
// the first 77 bytes of a line decide every answer and nothing beyond them is kept: however long a
// line is, it costs the set at most that much, and equal beginnings are kept once.
#pragma once

#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "core/message_id.h"

namespace qf {

class MessageIndexSet {
  public:
    // The longest id the set answers for; the check never asks with a longer one.
    static constexpr size_t kLongestId = 70;
    // Bytes kept of a line: the longest id and "qf_uniq" after it.
    static constexpr size_t kKeptLineBytes = kLongestId + kUniqMarker.size();

    // Adds one line (without its LF; a CR before the LF is part of it) that holds an id.
    void add_line(std::string_view line);

    // True when an added line begins with `id` followed by CR or by "qf_uniq". An id longer than
    // kLongestId is never found.
    bool contains(std::string_view id) const;
    size_t count(std::string_view id) const { return contains(id) ? 1 : 0; }

    // Distinct line beginnings kept.
    size_t size() const { return lines_.size(); }
    bool empty() const { return lines_.empty(); }
    void clear() { lines_.clear(); }

  private:
    bool has_line_starting_with(std::string_view prefix) const;

    std::set<std::string, std::less<>> lines_;
};

}  // namespace qf
