#include "scoring/mitigating_phrases.h"

#include "app/main_window.h"

namespace qf {

void check_mitigating_phrases(Main& /*m*/) {}

}  // namespace qf
