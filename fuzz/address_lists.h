// A way into address lists and header parameters for the targets that read mail: an input form in
// which a short input stands for a long header, and a mutator that writes address headers of the
// tokens of the address grammar, and Content-Type or Content-Disposition headers of the tokens of
// parameters, repeated to the size the check still examines.
//
// Input form: an input that starts with the two bytes NUL 'R' is expanded before it is read. In the
// rest, NUL, a count byte c, a length byte L and L bytes stand for those L bytes repeated over
// (c + 1) * 800 bytes; NUL with L 0 stands for a NUL. Every other byte stands for itself. The
// expansion stops at 200,000 bytes, the size of the largest message the check examines. Any other
// input is read as it stands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <string_view>

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

namespace qf::fuzz {

inline constexpr std::string_view kRepeatForm("\0R", 2);
inline constexpr size_t kMaxExpanded = 200000;

// The text an input stands for (see above), at most `limit` bytes of it.
inline std::string expanded(std::string_view in, size_t limit = kMaxExpanded) {
    if (in.substr(0, 2) != kRepeatForm) return std::string(in);
    std::string out;
    size_t p = 2;
    while (p < in.size() && out.size() < limit) {
        if (in[p] != '\0') {
            out.push_back(in[p++]);
            continue;
        }
        const size_t count = p + 1 < in.size() ? static_cast<uint8_t>(in[p + 1]) : 0;
        const size_t len = p + 2 < in.size() ? static_cast<uint8_t>(in[p + 2]) : 0;
        p += 3;
        const std::string_view unit = in.substr(std::min(p, in.size()), len);
        p += len;
        if (unit.empty()) {
            out.push_back('\0');
            continue;
        }
        const size_t goal = std::min(limit, out.size() + (count + 1) * 800);
        while (out.size() + unit.size() <= goal) out.append(unit);
    }
    if (out.size() > limit) out.resize(limit);
    return out;
}

// The tokens of address lists, and of encoded words and their starts, that the units are made of.
inline constexpr const char* kAddressTokens[] = {
    // the address grammar
    "a", "@", ".", ":", ";", ",", "<", ">", "(", ")", "\"", "\\", "[", "]", " ", "bob", "x.test", "\r\n ",
    "xn--a", "\xc3\xa9", "\xe9",
    // encoded words, and starts of words with no end or no set, or with a language ("*")
    "=?utf-8?q?a?=", "=?x?q?", "?=", "=?", "?", "=", "?q?", " ?q?a?=", "*", "'"};
inline constexpr const char* kAddressHeaders[] = {"From", "To", "Cc", "Reply-To", "Sender", "Bcc"};

// The tokens of the parameters of a Content-Type or Content-Disposition: names, encoded parameters
// ("name*=set'lang'%41", "name*0*=..."), quoted values, comments, encoded words.
inline constexpr const char* kParameterTokens[] = {
    // names and values
    "a", "name", "*", "*0*", "=", "'", "utf-8''", "%41", ";", "a*=b", "\"", "\\", "(", ")", " ", "\r\n ",
    "\xe9",
    // encoded words
    "=?", "?q?", "?=", "=?utf-8?q?a?="};
inline constexpr const char* kParameterHeaders[] = {"Content-Type: text/plain; ",
                                                    "Content-Disposition: attachment; "};

// A repetition (in the input form) of a unit of one to four `tokens`: mostly over a few kilobytes
// (inputs the fuzzer runs quickly), one in eight over most of a message's room.
template <size_t N>
inline std::string repeat_of_tokens(std::mt19937& random, const char* const (&tokens)[N]) {
    std::string unit;
    const size_t count = 1 + random() % 4;
    for (size_t i = 0; i < count; ++i) unit += tokens[random() % N];
    std::string out(1, '\0');
    out.push_back(static_cast<char>(random() % 8 == 0 ? 200 + random() % 56 : random() % 16));
    out.push_back(static_cast<char>(unit.size()));
    return out + unit;
}

// Puts `text` into the input at a line start (after the form's two bytes), in the input form.
inline size_t insert_into(uint8_t* data, size_t size, size_t max_size, const std::string& text, std::mt19937& random) {
    std::string in(reinterpret_cast<const char*>(data), size);
    if (in.substr(0, 2) != kRepeatForm) {
        // A NUL of the input stands for itself in the form.
        std::string escaped(kRepeatForm);
        for (const char c : in) {
            if (c == '\0') escaped += std::string("\0\0\0", 3);
            else escaped.push_back(c);
        }
        in = escaped;
    }
    size_t at = 2;
    if (random() % 2 == 0) {
        const size_t nl = in.find('\n', 2 + random() % std::max<size_t>(1, in.size() - 1));
        if (nl != std::string::npos) at = nl + 1;
    }
    in.insert(std::min(at, in.size()), text);
    if (in.size() > max_size) return 0;
    std::memcpy(data, in.data(), in.size());
    return in.size();
}

// The mutator of the targets that read whole messages: one time in sixteen an address header of
// repeated tokens, one in sixteen a Content-Type or Content-Disposition of repeated parameter tokens
// (before a token that ends what the repetition opens, now and then), otherwise libFuzzer's own
// mutations.
inline size_t mutate_message(uint8_t* data, size_t size, size_t max_size, unsigned int seed) {
    std::mt19937 random(seed);
    const unsigned int choice = random() % 16;
    std::string header;
    if (choice == 0) {
        header = std::string(kAddressHeaders[random() % std::size(kAddressHeaders)]) + ": ";
        if (random() % 2 == 0) header += kAddressTokens[random() % std::size(kAddressTokens)];
        header += repeat_of_tokens(random, kAddressTokens);
        if (random() % 4 == 0) header += kAddressTokens[random() % std::size(kAddressTokens)];
    } else if (choice == 1) {
        header = kParameterHeaders[random() % std::size(kParameterHeaders)];
        if (random() % 2 == 0) header += kParameterTokens[random() % std::size(kParameterTokens)];
        header += repeat_of_tokens(random, kParameterTokens);
        if (random() % 2 == 0) header += kParameterTokens[random() % std::size(kParameterTokens)];
    }
    if (!header.empty()) {
        header += "\r\n";
        if (const size_t n = insert_into(data, size, max_size, header, random); n > 0) return n;
    }
    return LLVMFuzzerMutate(data, size, max_size);
}

}  // namespace qf::fuzz
