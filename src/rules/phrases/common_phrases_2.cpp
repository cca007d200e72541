/*
 * Runs the second common-phrases table in three spans: the rows before the far-future date rows,
 * then each date row on its own but only while its year is still ahead in local time, then the
 * rest. future_date_row_counts reads the year from the last four characters of a row's phrase.
 */
#include "rules/phrases/common_phrases_2.h"

#include <charconv>
#include <ctime>

#include "core/program_state.h"
#include "rules/phrases/builtin_tables.h"

namespace qf {

bool future_date_row_counts(std::string_view phrase, std::chrono::system_clock::time_point now) {
    int year = 0;
    // A phrase that does not end in four digits counts, and so do phrases shorter than four
    // characters.
    if (phrase.size() < 4) return true;
    const char* end = phrase.data() + phrase.size();
    const auto [ptr, ec] = std::from_chars(end - 4, end, year);
    if (ec != std::errc() || ptr != end) return true;
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    // tm_year counts years since 1900, so the sum is the current local year.
    return year > local.tm_year + 1900;
}

void check_common_phrases_2(Main& m) {
    constexpr BuiltinTable table = BuiltinTable::common_phrases_2;
    const auto rows = builtin_rows(table);
    run_builtin_rows(m, table, 1, kFutureDateFirstRow - 1);
    // Read once, so every date row is judged at the same instant.
    const auto now = m.services.clock.now();
    for (int row = kFutureDateFirstRow; row <= kFutureDateLastRow; ++row)
        if (future_date_row_counts(rows[static_cast<size_t>(row - 1)].phrase, now))
            run_builtin_rows(m, table, row, row);
    run_builtin_rows(m, table, kFutureDateLastRow + 1, static_cast<int>(rows.size()));
}

}  // namespace qf
