#include "scoring/recipient_rules.h"

#include "app/main_window.h"

namespace qf {

void check_recovered_marker(Main& /*m*/) {}

void check_attachments(Main& /*m*/) {}

void check_recipient_counts(Main& /*m*/) {}

void check_addressed_to_me(Main& /*m*/) {}

}  // namespace qf
