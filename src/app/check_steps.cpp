/*
 * Placeholder check steps: check, prune and cancel each only write a line saying they are
 * unavailable, then return.
 */
#include "app/check_steps.h"

#include "app/log_writer.h"

namespace qf {

void PlaceholderCheckSteps::check_mail() { write_log(m_, "check_mail: not available in this build"); }
void PlaceholderCheckSteps::prune_mail() { write_log(m_, "prune_mail: not available in this build"); }
void PlaceholderCheckSteps::cancel_check() { write_log(m_, "cancel_check: not available in this build"); }

}  // namespace qf
