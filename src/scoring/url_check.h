// The URL check: the first web address of the message's body (or the sender's domain when the
// body has none). While URL look-up is on and the user's language is English, its host is looked
// up, the address found goes through the country tables and the class-C list, the host's domain
// through the whois step, and the address text through 10 structural rules and the 81 rows of the
// URL rule table. Points go partly straight into the score and partly into the URL points, which
// count at most 525.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "scoring/whois_lookup.h"

namespace qf {

struct Main;

inline constexpr int32_t kUrlPointsCap = 525;
inline constexpr int32_t kNoAddressPoints = -70;
inline constexpr int32_t kUnresolvedHostPoints = 250;
// The web standards body's site: its address is removed from the text before addresses are
// looked for; an address that names its host scores only as found.
inline constexpr std::string_view kStandardsSite = "http://www.w3.org";
inline constexpr std::string_view kStandardsHost = "www.w3.org";

// The rule of the scoring chain. `stop` ends the waits of its look-ups early (the check was
// cancelled).
void check_urls(Main& m, const StopWaiting& stop = {});

// Its steps, for the tests.

// The body text as addresses are looked for in it: line ends become blanks, pairs of blanks one
// blank (twice), the standards site goes, every "www." gets " http://" in front, and the spelled
// out ".com" forms become ".com".
void normalise_url_text(std::string& text);

// The first address of a normalised text: what follows its first "http://" up to the first blank,
// double quote or ">" from the eighth character on, without a last "<". False when there is none.
bool first_url_address(std::string_view text, std::string& address);

// The host of an address text: up to its first "/", without a last "<".
std::string url_host(std::string_view url_text);

// One row of the URL rule table.
struct UrlRule {
    enum class Match {
        contains_any_case,
        contains_exact,
        ends_with,             // exact case
        contains_own_address,  // the account's own address, any case
        ends_with_hvx,         // longer than 4 and ending in ",hvx", any case
        holds_all_three,       // "?e=", "&m=" and "&l=0", any case
    };
    std::string_view text;
    Match match;
    int32_t spam_points;
    int32_t url_points;
    std::string_view label;
    std::string_view points_text;
};

// The 81 rows in their order.
std::span<const UrlRule> url_rules();

// The structural rules and the table rows on an address text; adds to the score and to
// `url_points` (the cap is the caller's).
void score_url_text(Main& m, const std::string& url_text, int32_t& url_points);

}  // namespace qf
