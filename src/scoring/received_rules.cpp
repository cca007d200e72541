#include "scoring/received_rules.h"

#include "core/program_state.h"

namespace qf {

void check_received_headers(Main& /*m*/) {}

}  // namespace qf
