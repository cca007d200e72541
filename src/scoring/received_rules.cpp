#include "scoring/received_rules.h"

#include "app/main_window.h"

namespace qf {

void check_received_headers(Main& /*m*/) {}

}  // namespace qf
