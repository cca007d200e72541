#include "scoring/image_rules.h"

#include "core/program_state.h"

namespace qf {

void score_inline_images(Main& /*m*/) {}

void check_attached_images(Main& /*m*/) {}

}  // namespace qf
