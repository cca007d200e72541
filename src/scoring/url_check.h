// The first URL of the body (or the sender's domain): look-up, country tables, whois, URL rules.
// Scores nothing yet: the rules of this step are still to be written.
#pragma once

namespace qf {

struct Main;

void check_urls(Main& m);

}  // namespace qf
