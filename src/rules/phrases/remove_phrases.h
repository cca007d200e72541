// The built-in table of removal and spam phrases that runs first of the three built-in phrase
// tables: link targets and wording of "removal" and "unsubscribe" offers, then a broad mix of spam
// wording, mail-program identifications, country suffixes, image references and text banners.
// Its rows are in rules/phrases/tables/remove_phrases.inc.
#pragma once

namespace qf {

struct Main;

// Runs the table's 1,363 rows, in order, each as test_phrase.
void check_remove_phrases(Main& m);

}  // namespace qf
