#include "scoring/subject_sender_rules.h"

#include "app/main_window.h"

namespace qf {

void check_subject_and_sender(Main& /*m*/) {}

}  // namespace qf
