// The fifteen country tables and the extra problem network.
//
// `country_checks` runs the tables in their fixed order for one address number: country_check_1,
// _2, _3, _4, _4a, _5, _6, _7, _8, _denmark_malaysia, _ukraine, _9, _9a, _9b, _10; 72 blocks in
// all. Both the relay-address check and the URL check call it, each only while us_or_aus is 1.
// An overflow of the score ends the table it arose in; the next table still runs.
#pragma once

#include <span>

#include "rules/countries/country_block.h"

namespace qf {

struct Main;

// The fifteen tables in the order of `country_checks`.
std::span<const CountryTable> country_tables();

// Runs the fifteen tables for `address` (an address number; 0 matches nothing).
void country_checks(Main& m, double address);

// The one table of the extra problem network 71.6.213.0/24 (2500 points), which the relay-address
// check runs for every relay address whatever us_or_aus is.
const CountryTable& other_problem_network_table();

// Runs that table. Throws ScoreOverflow when the 2500 points do not fit.
void check_other_problem_networks(Main& m, double address);

}  // namespace qf
