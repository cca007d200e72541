// The rules on the Received lines of the header.
// Scores nothing yet: the rules of this step are still to be written.
#pragma once

namespace qf {

struct Main;

void check_received_headers(Main& m);

}  // namespace qf
