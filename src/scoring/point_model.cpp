#include "scoring/point_model.h"

#include <cfenv>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>

#include "core/program_state.h"

namespace qf {

namespace {

constexpr int64_t kMin = std::numeric_limits<int32_t>::min();
constexpr int64_t kMax = std::numeric_limits<int32_t>::max();

}  // namespace

int32_t checked_sum(int32_t total, int64_t points) {
    // Points beyond the 32-bit range cannot come from a rule, but a sum computed in 64 bits
    // would still be exact for them, so the check below covers every input.
    if (points > kMax - kMin || points < kMin - kMax) throw ScoreOverflow();
    const int64_t sum = static_cast<int64_t>(total) + points;
    if (sum < kMin || sum > kMax) throw ScoreOverflow();
    return static_cast<int32_t>(sum);
}

int32_t rounded_sum(int32_t total, double amount) {
    const double sum = static_cast<double>(total) + amount;
    if (!std::isfinite(sum)) throw ScoreOverflow();
    // nearbyint rounds in the current mode, which the program never changes from "to nearest,
    // halves to even"; set it here anyway so that a library that changed it cannot skew scores.
    const int saved = std::fegetround();
    if (saved != FE_TONEAREST) std::fesetround(FE_TONEAREST);
    const double r = std::nearbyint(sum);
    if (saved != FE_TONEAREST) std::fesetround(saved);
    if (r < static_cast<double>(kMin) || r > static_cast<double>(kMax)) throw ScoreOverflow();
    return static_cast<int32_t>(r);
}

void add_points(Main& m, int64_t points) { m.message.spam_index = checked_sum(m.message.spam_index, points); }

void add_rounded(Main& m, double amount) { m.message.spam_index = rounded_sum(m.message.spam_index, amount); }

int32_t threshold_for_filter_level(const std::string& filter_setting) {
    if (filter_setting == "conservative") return 2700;
    if (filter_setting == "aggressive") return 1100;
    return 1450;
}

bool below_counted_gate(int32_t spam_index, int32_t spam_threshold) {
    return static_cast<int64_t>(spam_index) < 2 * static_cast<int64_t>(spam_threshold);
}

std::string format_points(int64_t points) { return std::to_string(points); }

std::string format_number(double value) {
    if (value == 0) return "0";  // also for -0
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
    // As printf's "%.15g" writes it, without its locale and format-string work. Where the shortest
    // digits that read back as a normal value are 15 or fewer, they are the value rounded to 15
    // digits (they lie less than half a unit of the last place from it, which is less than half the
    // spacing of 15-digit numbers), and are laid out as "%g" lays them out; only other values need
    // the slower rounding.
    char buf[64];
    if (std::isnormal(value)) {
        const auto [end, error] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
        if (error == std::errc()) {
            const std::string_view shortest(buf, static_cast<size_t>(end - buf));
            const size_t e = shortest.find('e');
            const bool negative = shortest[0] == '-';
            std::string digits;
            for (size_t i = negative ? 1 : 0; i < e; ++i)
                if (shortest[i] != '.') digits += shortest[i];
            int exponent = 0;
            std::from_chars(shortest.data() + e + (shortest[e + 1] == '+' ? 2 : 1), end, exponent);
            if (digits.size() <= 15) {
                std::string s = negative ? "-" : "";
                if (exponent < -4 || exponent >= 15) {
                    s.assign(shortest.substr(0, e));
                    s += 'E';
                    s.append(shortest.substr(e + 1));
                } else if (exponent < 0) {
                    s += "0.";
                    s.append(static_cast<size_t>(-exponent - 1), '0');
                    s += digits;
                } else {
                    const size_t whole = static_cast<size_t>(exponent) + 1;
                    if (digits.size() <= whole) {
                        s += digits;
                        s.append(whole - digits.size(), '0');
                    } else {
                        s.append(digits, 0, whole);
                        s += '.';
                        s.append(digits, whole);
                    }
                }
                return s;
            }
        }
    }
    const auto [end, error] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 15);
    std::string s(buf, error == std::errc() ? end : buf);
    for (char& c : s)
        if (c == 'e') c = 'E';
    return s;
}

}  // namespace qf
