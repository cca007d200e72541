// Obfuscated stock-spam tokens, German words in English mail, the sender's domain.
// Scores nothing yet: the rules of this step are still to be written.
#pragma once

namespace qf {

struct Main;

void heavy_obfuscation_check(Main& m);
void check_german_words(Main& m);
void lame_domain_check(Main& m);

}  // namespace qf
