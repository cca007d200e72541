#include "scoring/text_search.h"

#include <cstring>

namespace qf {

void fold_into(std::string_view text, std::string& out) {
    out.resize(text.size());
    for (size_t i = 0; i < text.size(); ++i) out[i] = fold_byte(text[i]);
}

std::string fold_ascii(std::string_view text) {
    std::string out;
    fold_into(text, out);
    return out;
}

std::string upper_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = upper_byte(c);
    return out;
}

size_t find_exact(std::string_view text, std::string_view needle, size_t from) {
    if (from > text.size()) return kNotFound;
    if (needle.empty()) return from;
    if (needle.size() > text.size() - from) return kNotFound;
    const void* hit = ::memmem(text.data() + from, text.size() - from, needle.data(), needle.size());
    return hit ? static_cast<size_t>(static_cast<const char*>(hit) - text.data()) : kNotFound;
}

size_t find_ci(std::string_view text, std::string_view needle, size_t from) {
    if (from > text.size()) return kNotFound;
    if (needle.empty()) return from;
    if (needle.size() > text.size() - from) return kNotFound;
    const char lo = fold_byte(needle[0]);
    const char up = upper_byte(lo);
    const size_t last = text.size() - needle.size();
    const char* base = text.data();
    size_t i = from;
    while (i <= last) {
        // Jump to the next byte that can start a match.
        const char* p;
        if (lo == up) {
            p = static_cast<const char*>(std::memchr(base + i, lo, last - i + 1));
        } else {
            const char* a = static_cast<const char*>(std::memchr(base + i, lo, last - i + 1));
            const size_t end = a ? static_cast<size_t>(a - base) : last + 1;
            const char* b = static_cast<const char*>(std::memchr(base + i, up, end - i));
            p = b ? b : a;
        }
        if (!p) return kNotFound;
        i = static_cast<size_t>(p - base);
        size_t k = 1;
        while (k < needle.size() && fold_byte(base[i + k]) == fold_byte(needle[k])) ++k;
        if (k == needle.size()) return i;
        ++i;
    }
    return kNotFound;
}

bool holds_past_start(std::string_view text, std::string_view token, bool exact_case) {
    const size_t p = exact_case ? find_exact(text, token) : find_ci(text, token);
    return p != kNotFound && p > 0;
}

std::string collapse_blank_pairs(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        out.push_back(text[i]);
        if (text[i] == ' ' && i + 1 < text.size() && text[i + 1] == ' ') ++i;
    }
    return out;
}

}  // namespace qf
