#include "scoring/mitigating_phrases.h"

#include "core/program_state.h"

namespace qf {

void check_mitigating_phrases(Main& /*m*/) {}

}  // namespace qf
