#include "rules/phrases/common_phrases_2.h"

#include "core/program_state.h"

namespace qf {

void check_common_phrases_2(Main& /*m*/) {}

}  // namespace qf
