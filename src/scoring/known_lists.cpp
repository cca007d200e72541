#include "scoring/known_lists.h"

#include "core/program_state.h"

namespace qf {

bool search_known_senders(Main& /*m*/, const std::string& /*sender*/, bool /*even_if_in_own_address*/) {
    return false;
}

void search_knowngood_phrases(Main& /*m*/) {}

void search_knownbad_phrases(Main& /*m*/) {}

void check_knownbad_senders(Main& /*m*/, const std::string& /*sender*/) {}

}  // namespace qf
