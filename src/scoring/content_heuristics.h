// Content heuristics: obfuscated stock-promotion tokens, German words in the mail of an English
// user, and the sender's domain.
#pragma once

namespace qf {

struct Main;

// For a body of 201 to 4999 bytes: message_text without "_", "+", "-", "*", "'", ".", "," and
// blanks is searched (without case) for two token pairs of stock-spam campaigns, each token past
// the text's start; each pair found gives 3500. An overflow of the score is passed over.
void heavy_obfuscation_check(Main& m);

// 1100 points when message_raw holds three or more of 15 common German words (each with a blank
// on both sides, without case, past the text's start). An overflow passes to the caller.
void check_german_words(Main& m);

// Points for sender domains ending in ".de" (800), ".ru" or ".hk" (3800 each; the endings in
// exact case) and for one holding "france" past its first character (400). An overflow passes
// to the caller.
void lame_domain_check(Main& m);

}  // namespace qf
