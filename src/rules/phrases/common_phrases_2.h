// The built-in table of common spam phrases, part 2, the last and heaviest of the three built-in
// phrase tables: stock promotion, advance-fee letters, disguised software and drug offers,
// placeholders of bulk-mail tools, hidden-text styles, requests to open an attachment, words with
// one letter doubled, word salad and the identifications of mail programs, with a few rows of
// negative points for marks of legitimate mail. Rows 634-669 are searched in the message header:
// the months of the years 2038, 2036 and 2037, dates no honest mail program writes yet.
// Its rows are in rules/phrases/tables/common_phrases_2.inc.
#pragma once

#include <chrono>
#include <string_view>

namespace qf {

struct Main;

// The first and last of the header rows that score a far-future date.
inline constexpr int kFutureDateFirstRow = 634;
inline constexpr int kFutureDateLastRow = 669;

// Whether a date row ("Jan 2038") counts at `now`: only while its year is still to come, so that
// the rows never mark the ordinary mail of their own year (in local time).
bool future_date_row_counts(std::string_view phrase, std::chrono::system_clock::time_point now);

// Runs the table's 1,744 rows, in order: body rows as test_phrase, the date rows as
// test_header_phrase.
void check_common_phrases_2(Main& m);

}  // namespace qf
