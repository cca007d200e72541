// The rows of the built-in phrase tables as their data files write them, and the check that every
// table passes when it is compiled.
//
// A data file holds one row per line, in row order:
//
//     {row, G, points, "phrase"},                 a body row (searched in search_text)
//     {row, O, points, "phrase", H},              a header row (searched in the message header)
//     {row, G, points each, "term", C, cap},      a counted row
//
// G marks a row whose place, phrase and points are fixed by what the table is meant to hold; O a
// row written for the table (the file's header comment says what they stand for). A phrase is a
// C++ string literal, so that every byte of it shows: blanks at the ends, quotes (\"), a CR (\r)
// or TAB (\t) at the end, letters outside ASCII written as UTF-8.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace qf {

enum class RowSource : uint8_t { given, ours };
enum class RowKind : uint8_t { body, header, counted };

struct TableRow {
    int row = 0;
    RowSource source = RowSource::ours;
    int32_t points = 0;
    std::string_view phrase;
    RowKind kind = RowKind::body;
    int32_t cap = 0;  // counted rows only
};

// The faults a table is refused for.
enum class RowFault : uint8_t {
    none,
    empty_phrase,       // would be found in every message
    control_character,  // other than a CR or TAB that ends one of the table's line-end rows
    row_out_of_order,   // rows must run 1, 2, 3, ... without a gap
    duplicate_row,      // the same row number twice
};

struct RowCheck {
    RowFault fault = RowFault::none;
    size_t index = 0;  // of the first faulty row in the table
    int row = 0;       // its row number

    constexpr bool ok() const { return fault == RowFault::none; }
};

constexpr std::string_view describe(RowFault f) {
    switch (f) {
        case RowFault::none:
            return "no fault";
        case RowFault::empty_phrase:
            return "empty phrase";
        case RowFault::control_character:
            return "control character";
        case RowFault::row_out_of_order:
            return "row number out of order";
        case RowFault::duplicate_row:
            return "duplicate row number";
    }
    return "unknown fault";
}

// Checks a table. `line_end_rows` are the row numbers whose phrase may end in one CR or TAB (a
// phrase meant to match only at the end of a raw line, or before a TAB); every other control
// character, anywhere, is a fault. Usable at compile time: each table's file asserts it.
constexpr RowCheck check_rows(std::span<const TableRow> rows, std::span<const int> line_end_rows = {}) {
    for (size_t i = 0; i < rows.size(); ++i) {
        const TableRow& r = rows[i];
        if (i > 0 && r.row == rows[i - 1].row) return {RowFault::duplicate_row, i, r.row};
        if (r.row != static_cast<int>(i) + 1) return {RowFault::row_out_of_order, i, r.row};
        if (r.phrase.empty()) return {RowFault::empty_phrase, i, r.row};
        bool may_end_in_cr_or_tab = false;
        for (const int e : line_end_rows) may_end_in_cr_or_tab = may_end_in_cr_or_tab || e == r.row;
        for (size_t k = 0; k < r.phrase.size(); ++k) {
            const auto c = static_cast<unsigned char>(r.phrase[k]);
            if (c >= 0x20 && c != 0x7F) continue;
            const bool allowed = may_end_in_cr_or_tab && k + 1 == r.phrase.size() && (c == '\r' || c == '\t');
            if (!allowed) return {RowFault::control_character, i, r.row};
        }
    }
    return {};
}

}  // namespace qf
