// The subject and sender phrase table and the subject-character rule.
// Scores nothing yet: the rules of this step are still to be written.
#pragma once

namespace qf {

struct Main;

void check_subject_and_sender(Main& m);

}  // namespace qf
