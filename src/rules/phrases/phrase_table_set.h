// Phrase tables whose body rows share one search of the message: all their phrases are found in a
// single pass over search_text, when the first body row of any of them runs, and each table then
// applies its rows in its own order: each body row exactly as test_phrase, each header row as
// test_header_phrase and each counted row as test_phrase_counted.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "rules/phrases/phrase_rows.h"
#include "scoring/phrase_table.h"

namespace qf {

struct Main;

class PhraseTableSet {
  public:
    // Each table's rows in row order (row n at index n - 1); the rows must outlive the set.
    explicit PhraseTableSet(std::vector<std::span<const TableRow>> tables);

    // Runs rows first_row..last_row (1-based, both included) of a table, in order. An error of a
    // row's test (a score overflow) leaves at once: later rows do not run.
    void run_rows(Main& m, size_t table, int first_row, int last_row) const;
    void run(Main& m, size_t table) const;

    // The body rows of all the tables, as the parts of one phrase table. A check's phrase table
    // that holds them as its first parts (KnownLists::read) is used in place of the set's own: one
    // scan of a message then serves both.
    const PhraseParts& body_parts() const { return parts_; }

  private:
    // A stretch of one table's rows of one kind; a stretch of body rows is a part of `body_`.
    struct Stretch {
        size_t begin = 0;  // index of its first row in the table
        size_t end = 0;
        RowKind kind = RowKind::body;
        size_t part = 0;
    };

    PhraseParts make_body_parts();
    // Marks the header rows' phrases that the message's header holds: one scan for all of them.
    void scan_header(const Main& m) const;

    std::vector<std::span<const TableRow>> tables_;
    std::vector<std::vector<Stretch>> stretches_;
    PhraseParts parts_;
    PhraseTable body_;
    // The header rows: one pattern per distinct folded phrase, by table and row.
    std::vector<std::vector<int32_t>> header_pattern_;
    std::optional<MultiMatcher> header_matcher_;
    mutable std::vector<uint64_t> in_header_;  // stamp of the scan that found the pattern
    mutable uint64_t header_stamp_ = 0;
    mutable std::string folded_header_;
    mutable std::weak_ptr<const PreparedSearch> header_scanned_for_;
    mutable const char* header_data_ = nullptr;
    mutable size_t header_size_ = 0;
};

}  // namespace qf
