#include "scoring/text_search.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace qf {

void fold_into(std::string_view text, std::string& out) {
    out.resize(text.size());
    const char* in = text.data();
    char* o = out.data();
    const size_t n = text.size();
    size_t i = 0;
#if defined(__SSE2__)
    // Sixteen bytes at a time: a byte in 'A'..'Z' (compared as signed, bytes from 0x80 up lie
    // below 'A') gets 0x20 added.
    for (; i + 16 <= n; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const __m128i capital = _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8('A' - 1)),
                                              _mm_cmpgt_epi8(_mm_set1_epi8('Z' + 1), x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + i),
                         _mm_add_epi8(x, _mm_and_si128(capital, _mm_set1_epi8('a' - 'A'))));
    }
#endif
    // Eight bytes at a time: a byte is a capital when its low seven bits lie in 'A'..'Z' and its
    // high bit is clear; adding 0x20 to exactly those bytes folds them.
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    constexpr uint64_t kHigh = 0x8080808080808080ull;
    for (; i + 8 <= n; i += 8) {
        uint64_t x;
        std::memcpy(&x, in + i, 8);
        const uint64_t low7 = x & ~kHigh;
        const uint64_t from_a = low7 + (0x80 - 'A') * kOnes;      // high bit: low7 >= 'A'
        const uint64_t past_z = low7 + (0x80 - 'Z' - 1) * kOnes;  // high bit: low7 > 'Z'
        const uint64_t capital = from_a & ~past_z & ~x & kHigh;
        x += capital >> 2;  // 0x80 >> 2 == 0x20
        std::memcpy(o + i, &x, 8);
    }
    for (; i < n; ++i) o[i] = fold_byte(in[i]);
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

namespace {

// How often a byte turns up in mail as the rules see it (headers, HTML, text and encoded
// parts), folded letters counted with their capitals; roughly per ten thousand bytes. Only the
// order matters: a search waits on the needle's rarest byte, not on its first.
constexpr std::array<uint16_t, 256> byte_commonness() {
    std::array<uint16_t, 256> f{};
    for (auto& v : f) v = 5;  // other punctuation, control and non-ASCII bytes
    const auto set = [&](std::string_view bytes, uint16_t v) {
        for (const char c : bytes) f[static_cast<unsigned char>(c)] = v;
    };
    set(" ", 1500);
    set("e", 800);
    set("t", 650);
    set("aoin", 560);
    set("sr", 470);
    set("hl", 330);
    set("dc", 280);
    set("um", 220);
    set("pf", 180);
    set("gwy", 140);
    set("b", 110);
    set("=<>.\r\n", 120);
    set("\"/0", 90);
    set("v:-1", 70);
    set("2,k3456789", 50);
    set(";_#()'\t&", 25);
    set("x", 30);
    set("jq!?%@+*z[]{}$|~", 10);
    // Capitals are counted with their small letters: the search folds them together.
    for (int c = 'A'; c <= 'Z'; ++c) f[static_cast<size_t>(c)] = f[static_cast<size_t>(c - 'A' + 'a')];
    return f;
}

constexpr std::array<uint16_t, 256> kByteCommonness = byte_commonness();

// The place in the needle of its rarest byte (the first of equally rare ones).
size_t rarest_place(std::string_view needle) {
    size_t best = 0;
    uint16_t best_f = UINT16_MAX;
    for (size_t k = 0; k < needle.size(); ++k) {
        const uint16_t f = kByteCommonness[static_cast<unsigned char>(needle[k])];
        if (f < best_f) {
            best_f = f;
            best = k;
        }
    }
    return best;
}

}  // namespace

size_t find_exact(std::string_view text, std::string_view needle, size_t from) {
    if (from > text.size()) return kNotFound;
    if (needle.empty()) return from;
    if (needle.size() > text.size() - from) return kNotFound;
    // As find_ci, with one form of the anchor byte: the candidates are the places of the
    // needle's rarest byte, and each is confirmed with a compare.
    const size_t k = rarest_place(needle);
    const char anchor = needle[k];
    const char* base = text.data();
    const size_t limit = text.size() - needle.size() + k + 1;  // the anchor of a match lies before this
    for (size_t at = from + k; at < limit;) {
        const void* p = std::memchr(base + at, anchor, limit - at);
        if (!p) return kNotFound;
        const size_t a = static_cast<size_t>(static_cast<const char*>(p) - base);
        const size_t i = a - k;
        if (std::memcmp(base + i, needle.data(), needle.size()) == 0) return i;
        at = a + 1;
    }
    return kNotFound;
}

size_t find_ci(std::string_view text, std::string_view needle, size_t from) {
    if (from > text.size()) return kNotFound;
    if (needle.empty()) return from;
    if (needle.size() > text.size() - from) return kNotFound;
    // Each place where the needle's rarest byte (in either case) stands is a candidate: the
    // needle would start `k` bytes before it. The candidates come in order of place, so the first
    // that matches is the first occurrence.
    const size_t k = rarest_place(needle);
    const char lo = fold_byte(needle[k]);
    const char up = upper_byte(lo);
    const size_t last_start = text.size() - needle.size();  // a match starts at or before this
    const char* base = text.data();
    const size_t limit = last_start + k + 1;  // the anchor of a match lies before this
    // Next place of each form of the anchor byte; each is looked for again only once passed, so
    // the whole search reads the text once per form.
    auto next = [&](char c, size_t at) -> size_t {
        if (at >= limit) return kNotFound;
        const void* p = std::memchr(base + at, c, limit - at);
        return p ? static_cast<size_t>(static_cast<const char*>(p) - base) : kNotFound;
    };
    size_t next_lo = next(lo, from + k);
    size_t next_up = lo == up ? kNotFound : next(up, from + k);
    for (;;) {
        const size_t a = std::min(next_lo, next_up);
        if (a == kNotFound) return kNotFound;
        const size_t i = a - k;
        size_t j = 0;
        while (j < needle.size() && fold_byte(base[i + j]) == fold_byte(needle[j])) ++j;
        if (j == needle.size()) return i;
        if (next_lo == a) next_lo = next(lo, a + 1);
        if (next_up == a) next_up = next(up, a + 1);
    }
}

bool holds_past_start(std::string_view text, std::string_view token, bool exact_case) {
    const size_t p = exact_case ? find_exact(text, token) : find_ci(text, token);
    return p != kNotFound && p > 0;
}

std::string collapse_blank_pairs(std::string_view text, int passes) {
    std::string out;
    BlankRunWriter writer(out, text.size(), passes);
    size_t i = 0;
#if defined(__SSE2__)
    // Sixteen characters at a time where no run of blanks shortens in them.
    for (; i + 16 <= text.size(); i += 16) {
        if (writer.put_block(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i)))) continue;
        for (size_t k = 0; k < 16; ++k) writer.put(text[i + k]);
    }
#endif
    for (; i < text.size(); ++i) writer.put(text[i]);
    writer.finish();
    return out;
}

}  // namespace qf
