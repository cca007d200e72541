// The built-in table of remove-link phrases.
// Scores nothing yet: the rules of this step are still to be written.
#pragma once

namespace qf {

struct Main;

void check_remove_phrases(Main& m);

}  // namespace qf
