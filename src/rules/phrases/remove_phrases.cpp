#include "rules/phrases/remove_phrases.h"

#include "core/program_state.h"

namespace qf {

void check_remove_phrases(Main& /*m*/) {}

}  // namespace qf
