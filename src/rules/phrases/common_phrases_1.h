// The first of the two built-in tables of common spam phrases, and the largest of the three built-in
// phrase tables: spam wording of every kind, and the tricks that hide it (drug names split across
// markup, base64 fragments, letters spaced apart, digits and signs for letters, hidden text colours),
// mail-program identifications in the header, counted runs of table markup, and the character sets
// and suffixes of Asian and Cyrillic mail. Its rows are in rules/phrases/tables/common_phrases_1.inc.
#pragma once

namespace qf {

struct Main;

// The row after which the table logs how long the message's check has taken so far.
inline constexpr int kSearchCountLogRow = 118;

// Runs the table's 2,361 rows, in order: body rows as test_phrase, the header rows 131-136 as
// test_header_phrase and the counted rows 2352-2361 as test_phrase_counted; between rows 118 and 119
// it logs "Elapsed After Search Count: " and the seconds since the message's check began.
void check_common_phrases_1(Main& m);

}  // namespace qf
