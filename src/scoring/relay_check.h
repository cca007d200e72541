// Relay addresses from the Received lines: class-C list, country tables, DNS blacklist.
// Scores nothing yet: the rules of this step are still to be written.
#pragma once

namespace qf {

struct Main;

void dns_blacklist_check(Main& m);

}  // namespace qf
