// The figures of a built-in phrase table, computed from its rows: what a table is described by
// (row count, point range and spread, counts at and above given values, phrase lengths, blanks,
// quotes, letters outside ASCII, repeated phrases), so that a test can hold the data to them; and
// the checks the tables' tests share: a table's point spread, its most frequent values, the shape of
// its phrases and the points of its themes.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "rules/phrases/phrase_rows.h"

namespace qf::test {

struct TableFigures {
    size_t rows = 0;
    int32_t min_points = 0;
    int32_t max_points = 0;
    // The middle value of the sorted points (the mean of the two middle ones for an even count);
    // the quartiles are the medians of the lower and the upper half (the middle value, for an odd
    // count, in neither half).
    double median = 0;
    double lower_quartile = 0;
    double upper_quartile = 0;
    std::map<int32_t, size_t> rows_at;  // rows per point value
    std::vector<int32_t> sorted_points;

    // Lengths in characters (a UTF-8 sequence counts once).
    size_t min_length = 0;
    size_t max_length = 0;
    size_t total_length = 0;
    size_t begin_with_blank = 0;
    size_t end_with_blank = 0;
    size_t blank_at_both_ends = 0;
    size_t with_double_quote = 0;
    std::vector<int> non_ascii_rows;
    // Rows whose phrases are byte for byte equal (groups of two or more), and groups whose phrases
    // are equal only without regard to (ASCII) case; each group lists its row numbers.
    std::vector<std::vector<int>> repeats;
    std::vector<std::vector<int>> case_only_groups;

    size_t at(int32_t points) const {
        const auto it = rows_at.find(points);
        return it == rows_at.end() ? 0 : it->second;
    }
    size_t at_least(int32_t points) const {
        return static_cast<size_t>(sorted_points.end() -
                                   std::lower_bound(sorted_points.begin(), sorted_points.end(), points));
    }
    size_t above(int32_t points) const {
        return static_cast<size_t>(sorted_points.end() -
                                   std::upper_bound(sorted_points.begin(), sorted_points.end(), points));
    }
    size_t between(int32_t low, int32_t high) const { return at_least(low) - above(high); }
    // Repeated rows: the rows beyond the first of each group of equal phrases.
    size_t repeated_rows() const {
        size_t n = 0;
        for (const auto& g : repeats) n += g.size() - 1;
        return n;
    }
};

inline double median_of(std::span<const int32_t> sorted) {
    if (sorted.empty()) return 0;
    const size_t n = sorted.size();
    return n % 2 ? sorted[n / 2] : (static_cast<double>(sorted[n / 2 - 1]) + sorted[n / 2]) / 2;
}

inline size_t characters(std::string_view s) {
    size_t n = 0;
    for (const char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

inline TableFigures figures_of(std::span<const TableRow> rows) {
    TableFigures f;
    f.rows = rows.size();
    if (rows.empty()) return f;
    for (const TableRow& r : rows) {
        f.sorted_points.push_back(r.points);
        ++f.rows_at[r.points];
    }
    std::sort(f.sorted_points.begin(), f.sorted_points.end());
    const std::span<const int32_t> all(f.sorted_points);
    const size_t half = all.size() / 2;
    f.min_points = all.front();
    f.max_points = all.back();
    f.median = median_of(all);
    f.lower_quartile = median_of(all.first(half));
    f.upper_quartile = median_of(all.last(half));

    f.min_length = SIZE_MAX;
    std::map<std::string, std::vector<int>> exact, folded;
    std::map<int, std::string_view> phrase_of;
    for (const TableRow& r : rows) {
        phrase_of[r.row] = r.phrase;
        const std::string_view p = r.phrase;
        const size_t len = characters(p);
        f.min_length = std::min(f.min_length, len);
        f.max_length = std::max(f.max_length, len);
        f.total_length += len;
        const bool begins = !p.empty() && p.front() == ' ';
        const bool ends = !p.empty() && p.back() == ' ';
        f.begin_with_blank += begins;
        f.end_with_blank += ends;
        f.blank_at_both_ends += begins && ends;
        f.with_double_quote += p.find('"') != std::string_view::npos;
        if (std::any_of(p.begin(), p.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
            f.non_ascii_rows.push_back(r.row);
        exact[std::string(p)].push_back(r.row);
        std::string low(p);
        for (char& c : low)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        folded[low].push_back(r.row);
    }
    for (auto& [phrase, group] : exact)
        if (group.size() > 1) f.repeats.push_back(group);
    for (auto& [low, group] : folded) {
        if (group.size() < 2) continue;
        // Equal without regard to case, but not all the same bytes.
        const bool mixed = std::any_of(group.begin(), group.end(),
                                       [&](int row) { return phrase_of[row] != phrase_of[group.front()]; });
        if (mixed) f.case_only_groups.push_back(group);
    }
    std::sort(f.repeats.begin(), f.repeats.end());
    std::sort(f.case_only_groups.begin(), f.case_only_groups.end());
    return f;
}

// The rows of one kind, in table order.
inline std::vector<TableRow> rows_of_kind(std::span<const TableRow> rows, RowKind kind) {
    std::vector<TableRow> out;
    for (const TableRow& r : rows)
        if (r.kind == kind) out.push_back(r);
    return out;
}

// Rows `first` to `last` of a table, by row number, both included.
inline std::span<const TableRow> row_stretch(std::span<const TableRow> rows, int first, int last) {
    return rows.subspan(static_cast<size_t>(first - 1), static_cast<size_t>(last - first + 1));
}

struct PointSpread {
    int32_t min, max;
    double median, lower_quartile, upper_quartile;
};

inline void expect_point_spread(const TableFigures& f, const PointSpread& want) {
    EXPECT_EQ(f.min_points, want.min);
    EXPECT_EQ(f.max_points, want.max);
    EXPECT_EQ(f.median, want.median);
    EXPECT_EQ(f.lower_quartile, want.lower_quartile);
    EXPECT_EQ(f.upper_quartile, want.upper_quartile);
}

// The most frequent point values with their row counts, and no other value on as many rows as the
// least of them.
inline void expect_most_frequent(const TableFigures& f, const std::map<int32_t, size_t>& most) {
    size_t least = SIZE_MAX;
    for (const auto& [points, rows] : most) {
        EXPECT_EQ(f.at(points), rows) << points << " points";
        least = std::min(least, rows);
    }
    for (const auto& [points, rows] : f.rows_at)
        if (!most.count(points)) {
            EXPECT_LT(rows, least) << points << " points";
        }
}

// The lengths (the total within 0.5%), blanks, quotes and letters outside ASCII of the phrases.
struct PhraseShape {
    size_t min_length, max_length, total_length;
    size_t begin_with_blank, end_with_blank, blank_at_both_ends;
    size_t with_double_quote;
    std::vector<int> non_ascii_rows;
};

inline void expect_phrase_shape(const TableFigures& f, const PhraseShape& want) {
    EXPECT_EQ(f.min_length, want.min_length);
    EXPECT_EQ(f.max_length, want.max_length);
    const auto total = static_cast<double>(want.total_length);
    EXPECT_NEAR(static_cast<double>(f.total_length), total, total * 0.005);
    EXPECT_EQ(f.begin_with_blank, want.begin_with_blank);
    EXPECT_EQ(f.end_with_blank, want.end_with_blank);
    EXPECT_EQ(f.blank_at_both_ends, want.blank_at_both_ends);
    EXPECT_EQ(f.with_double_quote, want.with_double_quote);
    EXPECT_EQ(f.non_ascii_rows, want.non_ascii_rows);
}

// A stretch of rows with its point range (both ends reached) and median.
struct Theme {
    int first, last;
    int32_t min, max;
    double median;  // 0: none stated exactly
};

inline void expect_theme(std::span<const TableRow> rows, const Theme& t) {
    SCOPED_TRACE("rows " + std::to_string(t.first) + "-" + std::to_string(t.last));
    const TableFigures f = figures_of(row_stretch(rows, t.first, t.last));
    EXPECT_EQ(f.min_points, t.min);
    EXPECT_EQ(f.max_points, t.max);
    if (t.median) {
        EXPECT_EQ(f.median, t.median);
    }
}

// Themes that follow each other without a gap from row `first` to row `last`, each keeping its points.
inline void expect_themes(std::span<const TableRow> rows, int first, int last,
                          std::span<const Theme> themes) {
    int next = first;
    for (const Theme& t : themes) {
        EXPECT_EQ(t.first, next) << "a theme begins at row " << t.first;
        next = t.last + 1;
        expect_theme(rows, t);
    }
    EXPECT_EQ(next, last + 1);
}

}  // namespace qf::test
