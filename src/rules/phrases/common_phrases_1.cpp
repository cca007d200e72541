#include "rules/phrases/common_phrases_1.h"

#include "core/program_state.h"

namespace qf {

void check_common_phrases_1(Main& /*m*/) {}

}  // namespace qf
