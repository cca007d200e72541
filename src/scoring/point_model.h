// The message's point total and the one way every rule changes it.
//
// `spam_index` is a signed 32-bit total. Every addition is checked: a result outside the 32-bit
// range raises ScoreOverflow and leaves the total as it was (it never wraps and is never clamped).
// Fractional amounts (the bonuses of the body phrase test) are added to the total in floating
// point and the sum is rounded to the nearest whole number, halves to the even neighbour.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace qf {

struct Main;

// Raised by an addition whose result leaves the signed 32-bit range.
class ScoreOverflow : public std::overflow_error {
  public:
    ScoreOverflow() : std::overflow_error("Overflow") {}
};

// spam_index + points, checked. Throws ScoreOverflow (and changes nothing) when out of range.
void add_points(Main& m, int64_t points);

// spam_index := round_half_even(spam_index + amount), checked the same way.
void add_rounded(Main& m, double amount);

// The checked sums themselves, for callers that keep their own totals.
int32_t checked_sum(int32_t total, int64_t points);
int32_t rounded_sum(int32_t total, double amount);

// The body phrase test stops once the total is at or above 2.5 x threshold (in floating point).
inline bool at_stop_level(int32_t spam_index, int32_t spam_threshold) {
    return static_cast<double>(spam_index) >= 2.5 * static_cast<double>(spam_threshold);
}

// The counted test counts only while the total is below 2 x threshold (whole numbers).
bool below_counted_gate(int32_t spam_index, int32_t spam_threshold);

// Numbers in log lines: whole numbers in plain decimal with a leading "-"; floating-point values
// in their shortest form of up to 15 significant digits ("13.2", "-40000", "0.5"), with "." as
// decimal separator and an upper-case "E" where an exponent is needed.
std::string format_points(int64_t points);
std::string format_number(double value);

}  // namespace qf
