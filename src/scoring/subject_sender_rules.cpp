#include "scoring/subject_sender_rules.h"

#include "core/program_state.h"

namespace qf {

void check_subject_and_sender(Main& /*m*/) {}

}  // namespace qf
