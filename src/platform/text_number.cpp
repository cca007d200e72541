/*
 * Parses the signed decimal number at the start of a text, holding it at the 64-bit maximum, and
 * clamps it to a narrower range for the two fixed-width readers.
 */
#include "platform/text_number.h"

#include <algorithm>
#include <limits>

namespace qf {

std::optional<int64_t> leading_number(std::string_view text) noexcept {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const int digit = text[i] - '0';
        // The test comes before the multiply, so the value never overflows; once it reaches kMax
        // it stays there, so "99999999999999999999" gives 9223372036854775807.
        value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
    }
    // Negating is defined because the value never exceeds kMax, so a huge negative text gives
    // -kMax, not the 64-bit minimum.
    return negative ? -value : value;
}

int32_t val_long(std::string_view text) noexcept {
    const int64_t v = leading_number(text).value_or(0);
    return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

int16_t val_int(std::string_view text) noexcept {
    const int64_t v = leading_number(text).value_or(0);
    // With "70000" leading_number gives 70000, but val_int gives 32767.
    return static_cast<int16_t>(std::clamp<int64_t>(v, std::numeric_limits<int16_t>::min(),
                                                    std::numeric_limits<int16_t>::max()));
}

}  // namespace qf
