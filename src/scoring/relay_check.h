// The relay-address check: the addresses of the systems that handed the message on, taken from
// its header, each scored against the class-C list, the country tables (while us_or_aus is 1), the
// extra problem network and, when switched on, a DNS blacklist zone.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "scoring/check_lookup.h"

namespace qf {

struct Main;

inline constexpr size_t kMaxRelayCandidates = 8;
inline constexpr std::string_view kIgnoredCandidate = "ignore";

// The last rule of the scoring chain. `stop` ends the waits of its blacklist queries early (the
// check was cancelled).
void dns_blacklist_check(Main& m, const StopWaiting& stop = {});

// Its steps, for the tests.

// "Received: from [" becomes "Received: from " and every "(may be forged)" goes.
void rewrite_received_lines(std::string& header);

// At most 8 candidates: first the text right after each "Received: from " (logged), then every
// "(" or "[" followed by a digit anywhere in the header.
std::vector<std::string> find_relay_candidates(Main& m, const std::string& header);

// Local, malformed and repeated candidates become "ignore".
void drop_relay_candidates(std::vector<std::string>& candidates);

// Whether a DNS blacklist answer lists the address: only an answer that begins with "127.0.0"
// does; every other answer ("", "0.0.0.0", 1.2.3.4, 10.20.30.40, ...) does not.
bool blacklist_answer_lists(std::string_view answer);

// Asks the blacklist zone about one candidate and scores 1425 when it is listed. Once a look-up of
// the check got no answer in time, nothing more is asked (the log says why) and nothing is scored.
void query_dns_blacklist(Main& m, const std::string& candidate, const StopWaiting& stop = {});

}  // namespace qf
