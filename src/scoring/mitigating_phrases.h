// The built-in mitigating phrases (negative points).
// Scores nothing yet: the rules of this step are still to be written.
#pragma once

namespace qf {

struct Main;

void check_mitigating_phrases(Main& m);

}  // namespace qf
