#include "scoring/relay_check.h"

#include "app/main_window.h"

namespace qf {

void dns_blacklist_check(Main& /*m*/) {}

}  // namespace qf
