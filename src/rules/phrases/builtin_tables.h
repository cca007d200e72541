// The built-in phrase tables. They run as one set (see PhraseTableSet): the phrases of all of them
// are found in one pass over the message's search text.
#pragma once

#include <span>

#include "rules/phrases/phrase_rows.h"
#include "scoring/phrase_table.h"

namespace qf {

struct Main;

enum class BuiltinTable { remove_phrases, common_phrases_1, common_phrases_2 };

// The rows of a table, in row order (row n at index n - 1).
std::span<const TableRow> builtin_rows(BuiltinTable table);
// The rows of a table whose phrase may end in a CR or TAB (see check_rows).
std::span<const int> builtin_line_end_rows(BuiltinTable table);

// Runs the table's rows first_row..last_row (1-based, both included) in order. An error of a row's
// test (a score overflow) leaves at once: later rows do not run.
void run_builtin_rows(Main& m, BuiltinTable table, int first_row, int last_row);

// Runs every row of the table.
void run_builtin_table(Main& m, BuiltinTable table);

// The body rows of all the built-in tables, for a check's phrase table to hold (KnownLists::read).
const PhraseParts& builtin_body_parts();

}  // namespace qf
