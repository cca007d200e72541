#include "rules/phrases/remove_phrases.h"

#include "app/main_window.h"

namespace qf {

void check_remove_phrases(Main& /*m*/) {}

}  // namespace qf
