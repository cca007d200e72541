// The built-in mitigating phrases: negative points for kinds of legitimate mail that the phrase
// tables would otherwise punish (mailing lists, shop, auction, order and payment notices, mail
// from common mail clients and office programs, security bulletins, the program's own report).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "scoring/phrase_table.h"

namespace qf {

struct Main;

// Points of the row that finds the program's own report by its title.
inline constexpr int32_t kReportTitlePoints = -200000;

// The body rows as parts of a phrase table, each part a stretch of body rows between header
// rows, in order; the report-title row holds `report_title` (and is left out when it is empty,
// since an empty phrase would be found everywhere).
std::vector<std::vector<PhraseRow>> mitigating_body_parts(std::string_view report_title);

// Every row, in its order, through its phrase test (header rows through the header test, the
// others through the body test with all its extras); no log line of its own.
void check_mitigating_phrases(Main& m);

}  // namespace qf
