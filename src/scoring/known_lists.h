// Known senders, known bad senders (with the bounce rules) and the user's good and bad phrases.
// Scores nothing yet: the rules of this step are still to be written.
#pragma once

#include <string>

namespace qf {

struct Main;

// True when the sender (or recipient text) is on the known-senders list.
bool search_known_senders(Main& m, const std::string& sender, bool even_if_in_own_address);
void search_knowngood_phrases(Main& m);
void search_knownbad_phrases(Main& m);
void check_knownbad_senders(Main& m, const std::string& sender);

}  // namespace qf
