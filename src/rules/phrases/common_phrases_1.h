// The built-in table of common spam phrases, part 1.
// Scores nothing yet: the rules of this step are still to be written.
#pragma once

namespace qf {

struct Main;

void check_common_phrases_1(Main& m);

}  // namespace qf
