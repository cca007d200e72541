#include "scoring/point_model.h"

#include <cfenv>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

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

bool below_counted_gate(int32_t spam_index, int32_t spam_threshold) {
    return static_cast<int64_t>(spam_index) < 2 * static_cast<int64_t>(spam_threshold);
}

std::string format_points(int64_t points) { return std::to_string(points); }

std::string format_number(double value) {
    if (value == 0) return "0";  // also for -0
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
    // As printf's "%.15g" writes it, without its locale and format-string work.
    char buf[64];
    const auto [end, error] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 15);
    std::string s(buf, error == std::errc() ? end : buf);
    for (char& c : s)
        if (c == 'e') c = 'E';
    return s;
}

}  // namespace qf
