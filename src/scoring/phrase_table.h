// A table of body-test rows (phrase, points) run in order through the body phrase test.
// Several tables that run on the same message can be given as parts of one PhraseTable: the
// search text is then scanned once for all of them.
//
// Running a table gives exactly what calling test_phrase once per row gives (the same points,
// flags, event deliveries and log lines), but the search text is scanned once for all rows: the
// scan records, per distinct phrase, what the test needs (found, first position, "!" and "!!"
// after some occurrence, occurrence in the subject, the HTML-free text and the body text), and
// then the rows are applied in table order against the live score.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "scoring/multi_matcher.h"
#include "scoring/phrase_tests.h"

namespace qf {

struct Main;
struct PreparedSearch;

struct PhraseRow {
    std::string phrase;
    int32_t points = 0;
};
using PhraseParts = std::vector<std::vector<PhraseRow>>;

class PhraseTable {
  public:
    explicit PhraseTable(std::vector<PhraseRow> rows);
    explicit PhraseTable(std::vector<std::vector<PhraseRow>> parts);

    // Runs every row of the part, in order, as test_phrase(m, row.phrase, row.points) would.
    void run(Main& m, size_t part = 0) const;
    // The same for the rows [begin, end) of the part: a table whose body rows are broken by rows
    // of other tests, or by steps of its own, runs each stretch in its turn.
    void run(Main& m, size_t part, size_t begin, size_t end) const;
    // The same, with `after_row(row)` called right after each row's body test (also when that
    // test stopped or found nothing): for rules that test each phrase in a second text too, in
    // the order phrase by phrase.
    void run(Main& m, size_t part, const std::function<void(size_t row)>& after_row) const;

    size_t parts() const { return parts_.size(); }
    const std::vector<PhraseRow>& rows(size_t part = 0) const { return parts_[part]; }

  private:
    struct Slot {
        uint64_t stamp = 0;  // scan that filled it; older means "not found"
        PhraseFacts facts;
    };

    void scan(const Main& m, const PreparedSearch& p) const;
    template <class AfterRow>
    void run_rows(Main& m, size_t part, size_t begin, size_t end, AfterRow&& after_row) const;

    std::vector<std::vector<PhraseRow>> parts_;
    std::vector<std::vector<uint32_t>> pattern_of_row_;  // per part
    MultiMatcher matcher_;
    // Per-message scratch, reused: no allocation per message that grows with the table.
    mutable std::vector<Slot> slots_;
    mutable uint64_t stamp_ = 0;
    // The prepared search text the slots were filled from; while it lives, later parts reuse them.
    mutable std::weak_ptr<const PreparedSearch> scanned_;
};

}  // namespace qf
