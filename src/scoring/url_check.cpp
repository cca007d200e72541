#include "scoring/url_check.h"

#include "core/program_state.h"

namespace qf {

void check_urls(Main& /*m*/) {}

}  // namespace qf
