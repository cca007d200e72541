#include "rules/phrases/builtin_tables.h"

#include <array>
#include <vector>

#include "rules/phrases/phrase_table_set.h"

namespace qf {

namespace data {

// The markers and kinds as the data files write them.
constexpr RowSource G = RowSource::given;
constexpr RowSource O = RowSource::ours;
[[maybe_unused]] constexpr RowKind H = RowKind::header;
[[maybe_unused]] constexpr RowKind C = RowKind::counted;

// Each table: its rows, the rows among them that may end in a CR or TAB, and the compile-time
// check of both.
constexpr TableRow kRemovePhrases[] = {
#include "rules/phrases/tables/remove_phrases.inc"
};
constexpr std::span<const int> kRemovePhrasesLineEnds = {};
static_assert(std::size(kRemovePhrases) == 1363);
static_assert(check_rows(kRemovePhrases, kRemovePhrasesLineEnds).ok(),
              "the remove-phrase table has a faulty row");

constexpr TableRow kCommonPhrases1[] = {
#include "rules/phrases/tables/common_phrases_1.inc"
};
constexpr std::span<const int> kCommonPhrases1LineEnds = {};
static_assert(std::size(kCommonPhrases1) == 2361);
static_assert(check_rows(kCommonPhrases1, kCommonPhrases1LineEnds).ok(),
              "the first common phrase table has a faulty row");
constexpr TableRow kCommonPhrases2[] = {
#include "rules/phrases/tables/common_phrases_2.inc"
};
// A mail program's version at the very end of a raw line, and a priority header's name before
// its TAB.
constexpr int kCommonPhrases2LineEndRows[] = {426, 753};
constexpr std::span<const int> kCommonPhrases2LineEnds = kCommonPhrases2LineEndRows;
static_assert(std::size(kCommonPhrases2) == 1744);
static_assert(check_rows(kCommonPhrases2, kCommonPhrases2LineEnds).ok(),
              "the second common phrase table has a faulty row");

}  // namespace data

namespace {

// In the order of BuiltinTable.
constexpr std::array<std::span<const TableRow>, 3> kTables = {
    std::span<const TableRow>(data::kRemovePhrases),
    std::span<const TableRow>(data::kCommonPhrases1),
    std::span<const TableRow>(data::kCommonPhrases2),
};
constexpr std::array<std::span<const int>, 3> kLineEndRows = {
    data::kRemovePhrasesLineEnds, data::kCommonPhrases1LineEnds, data::kCommonPhrases2LineEnds};

const PhraseTableSet& tables() {
    static const PhraseTableSet t(std::vector<std::span<const TableRow>>(kTables.begin(), kTables.end()));
    return t;
}

}  // namespace

std::span<const TableRow> builtin_rows(BuiltinTable table) { return kTables[static_cast<size_t>(table)]; }

std::span<const int> builtin_line_end_rows(BuiltinTable table) {
    return kLineEndRows[static_cast<size_t>(table)];
}

void run_builtin_rows(Main& m, BuiltinTable table, int first_row, int last_row) {
    tables().run_rows(m, static_cast<size_t>(table), first_row, last_row);
}

void run_builtin_table(Main& m, BuiltinTable table) { tables().run(m, static_cast<size_t>(table)); }

const PhraseParts& builtin_body_parts() { return tables().body_parts(); }

}  // namespace qf
