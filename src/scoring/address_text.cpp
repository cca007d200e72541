/*
 * Cuts dotted IPv4 texts into four parts and reads the decimal number each part begins with. From
 * those it builds a 32-bit value or a reversed dotted text. split_dotted feeds part_value for
 * ip_to_number and reverse_ip. is_plain_ipv4 parses on its own with integers, to a stricter rule.
 */
#include "scoring/address_text.h"

#include <charconv>
#include <limits>

namespace qf {

namespace {

// The text before the first dot ("" when there is none) and the text after it.
std::string_view before_dot(std::string_view t) {
    const size_t dot = t.find('.');
    return dot == std::string_view::npos ? std::string_view{} : t.substr(0, dot);
}

// When n reaches past the end the result is empty, so once the dots run out the later parts are
// empty.
std::string_view without_first(std::string_view t, size_t n) {
    return n >= t.size() ? std::string_view{} : t.substr(n);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

DottedParts split_dotted(std::string_view text) {
    const std::string_view a = before_dot(text);
    const std::string_view r1 = without_first(text, a.size() + 1);
    const std::string_view b = before_dot(r1);
    const std::string_view r2 = without_first(r1, b.size() + 1);
    const std::string_view c = before_dot(r2);
    const std::string_view d = without_first(r2, c.size() + 1);
    return {std::string(a), std::string(b), std::string(c), std::string(d)};
}

double part_value(std::string_view part) {
    size_t end = 0;
    while (end < part.size() && is_digit(part[end])) ++end;
    size_t digits = end;
    if (end < part.size() && part[end] == '.') {
        size_t frac = end + 1;
        while (frac < part.size() && is_digit(part[frac])) ++frac;
        digits += frac - end - 1;
        // A dot with no digits after it is left out, so "7." reads as 7, while "4.5x" reads as
        // 4.5.
        if (frac > end + 1) end = frac;
    }
    if (digits == 0) return 0;
    // A whole part of more than 15 digits (leading zeros aside) is far above any octet.
    size_t first = 0;
    while (first < part.size() && part[first] == '0') ++first;
    size_t whole = first;
    while (whole < part.size() && is_digit(part[whole])) ++whole;
    // Infinity fails every caller's test of "above 255", and the text is never handed to
    // from_chars.
    if (whole - first > 15) return std::numeric_limits<double>::infinity();
    double value = 0;
    // from_chars reads "." whatever the user's locale says.
    const auto result = std::from_chars(part.data(), part.data() + end, value, std::chars_format::fixed);
    return result.ec == std::errc() ? value : 0;
}

double ip_to_number(std::string_view text) {
    if (text.empty()) return 0;
    const DottedParts p = split_dotted(text);
    const double a = part_value(p.a), b = part_value(p.b), c = part_value(p.c), d = part_value(p.d);
    if (a > 255 || b > 255 || c > 255 || d > 255) return 0;
    return a * 256 * 256 * 256 + 256 * 256 * b + c * 256 + d;
}

std::string reverse_ip(std::string_view text) {
    if (text.empty()) return {};
    const DottedParts p = split_dotted(text);
    if (part_value(p.a) > 255 || part_value(p.b) > 255 || part_value(p.c) > 255 || part_value(p.d) > 255)
        return {};
    // The part texts are joined as they stand, so any extra dots kept in d stay in the result.
    return p.d + "." + p.c + "." + p.b + "." + p.a;
}

bool is_plain_ipv4(std::string_view text) {
    int parts = 0;
    size_t pos = 0;
    while (true) {
        size_t end = pos;
        while (end < text.size() && is_digit(text[end])) ++end;
        const size_t len = end - pos;
        // This rejects an empty part, a part of four or more digits, and a leading zero such as
        // "01" (a lone "0" passes).
        if (len == 0 || len > 3 || (len > 1 && text[pos] == '0')) return false;
        int value = 0;
        for (size_t i = pos; i < end; ++i) value = value * 10 + (text[i] - '0');
        if (value > 255) return false;
        ++parts;
        // The text must end right after the fourth part. A fifth dot, or any other character after
        // a part, fails.
        if (end == text.size()) return parts == 4;
        if (text[end] != '.' || parts == 4) return false;
        pos = end + 1;
    }
}

}  // namespace qf
