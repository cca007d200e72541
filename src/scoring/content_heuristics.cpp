#include "scoring/content_heuristics.h"

#include "core/program_state.h"

namespace qf {

void heavy_obfuscation_check(Main& /*m*/) {}

void check_german_words(Main& /*m*/) {}

void lame_domain_check(Main& /*m*/) {}

}  // namespace qf
