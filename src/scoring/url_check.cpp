#include "scoring/url_check.h"

#include "app/main_window.h"

namespace qf {

void check_urls(Main& /*m*/) {}

}  // namespace qf
