#include "scoring/text_search.h"

#include <algorithm>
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
    const size_t end = text.size() - needle.size() + 1;  // a match starts before this
    const char* base = text.data();
    // Next place of each form of the first byte; each is looked for again only once passed, so
    // the whole search reads the text once per form.
    auto next = [&](char c, size_t at) -> size_t {
        if (at >= end) return kNotFound;
        const void* p = std::memchr(base + at, c, end - at);
        return p ? static_cast<size_t>(static_cast<const char*>(p) - base) : kNotFound;
    };
    size_t next_lo = next(lo, from);
    size_t next_up = lo == up ? kNotFound : next(up, from);
    for (;;) {
        const size_t i = std::min(next_lo, next_up);
        if (i == kNotFound) return kNotFound;
        size_t k = 1;
        while (k < needle.size() && fold_byte(base[i + k]) == fold_byte(needle[k])) ++k;
        if (k == needle.size()) return i;
        if (next_lo == i) next_lo = next(lo, i + 1);
        if (next_up == i) next_up = next(up, i + 1);
    }
}

bool holds_past_start(std::string_view text, std::string_view token, bool exact_case) {
    const size_t p = exact_case ? find_exact(text, token) : find_ci(text, token);
    return p != kNotFound && p > 0;
}

std::string collapse_blank_pairs(std::string_view text, int passes) {
    std::string out;
    BlankRunWriter writer(out, text.size(), passes);
    for (const char c : text) writer.put(c);
    writer.finish();
    return out;
}

}  // namespace qf
