/*
 * Replaces each address header's value in a message with a short token and later puts the values
 * back into any text that holds those tokens. The constructor first picks a token prefix that
 * occurs in neither the message nor the texts to be added, then scans the message line by line,
 * copying it while swapping each value for a token. The values are kept in order, and restored
 * maps each token's number back to its value.
 */
#include "platform/hidden_address_headers.h"

#include <algorithm>
#include <set>

namespace qf {

namespace {

// The headers GMime's message parser reads as address lists.
constexpr std::string_view kAddressHeaders[] = {"sender", "from", "reply-to", "to", "cc", "bcc"};

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Where the colon of an address header stands when the line at `p` is one ("To:", "cc :", ...).
size_t address_header_colon(std::string_view s, size_t p) {
    for (const std::string_view name : kAddressHeaders) {
        // The caller only passes p < s.size(), so this subtraction cannot wrap.
        if (s.size() - p < name.size()) continue;
        bool same = true;
        for (size_t i = 0; i < name.size() && same; ++i) same = lower(s[p + i]) == name[i];
        if (!same) continue;
        size_t q = p + name.size();
        while (q < s.size() && (s[q] == ' ' || s[q] == '\t')) ++q;
        // Spaces and tabs may stand between the name and the colon; any other character means the
        // line is not that header.
        if (q < s.size() && s[q] == ':') return q;
    }
    return std::string_view::npos;
}

// Tokens start with a character GMime never writes into what it adds to a message.
constexpr std::string_view kTokenStart = "~qf";
constexpr char kTokenEnd = '~';

// The numbers n of every "~qf<n>" in `s`, added to `used`.
void note_prefixes(std::string_view s, std::set<unsigned long>& used) {
    for (size_t p = s.find(kTokenStart); p != std::string_view::npos; p = s.find(kTokenStart, p + 1)) {
        size_t q = p + kTokenStart.size();
        unsigned long n = 0;
        size_t digits = 0;
        // At most 9 digits are read, so n never exceeds 999999999 and cannot overflow.
        while (q < s.size() && s[q] >= '0' && s[q] <= '9' && digits < 9) {
            n = n * 10 + static_cast<unsigned long>(s[q] - '0');
            ++q;
            ++digits;
        }
        if (digits > 0) used.insert(n);
    }
}

}  // namespace

HiddenAddressHeaders::HiddenAddressHeaders(std::string_view source, const std::vector<std::string_view>& added) {
    // A prefix that occurs nowhere in the message or in what is added to it.
    std::set<unsigned long> used;
    note_prefixes(source, used);
    for (const std::string_view a : added) note_prefixes(a, used);
    unsigned long k = 0;
    while (used.count(k) != 0) ++k;
    prefix_ = std::string(kTokenStart) + std::to_string(k) + "-";

    // Where the line's content ends: before a CR LF or a lone LF, or at the end of the source when
    // there is no newline.
    const auto content_end = [&source](size_t newline) {
        if (newline == std::string_view::npos) return source.size();
        return newline > 0 && source[newline - 1] == '\r' ? newline - 1 : newline;
    };
    text_.reserve(source.size());
    size_t copied = 0;
    size_t p = 0;
    while (p < source.size()) {
        size_t newline = source.find('\n', p);
        size_t next = newline == std::string_view::npos ? source.size() : newline + 1;
        const size_t colon = address_header_colon(source, p);
        if (colon == std::string_view::npos || colon > content_end(newline)) {
            p = next;
            continue;
        }
        // The value runs over every line folded onto this one.
        size_t end = content_end(newline);
        // Lines that start with a space or tab are folded onto the header, so the value's end
        // moves to the content end of the last of them.
        while (next < source.size() && (source[next] == ' ' || source[next] == '\t')) {
            newline = source.find('\n', next);
            end = content_end(newline);
            next = newline == std::string_view::npos ? source.size() : newline + 1;
        }
        const size_t begin = colon + 1;
        const size_t nul = source.substr(begin, end > begin ? end - begin : 0).find('\0');
        if (nul != std::string_view::npos) end = begin + nul;
        // An empty value, such as "To:\r\n", keeps its header as it is and gets no token.
        if (end > begin) {
            text_.append(source, copied, begin - copied);
            // With prefix "~qf0-", the first value becomes "~qf0-0~". Bytes after a NUL and the
            // line ending stay in the copied text.
            text_ += prefix_ + std::to_string(values_.size()) + kTokenEnd;
            values_.emplace_back(source.substr(begin, end - begin));
            copied = end;
        }
        p = next;
    }
    text_.append(source, copied);
}

std::string HiddenAddressHeaders::restored(std::string_view text) const {
    if (values_.empty()) return std::string(text);
    std::string out;
    out.reserve(text.size());
    size_t from = 0;
    for (size_t p = text.find(prefix_); p != std::string_view::npos; p = text.find(prefix_, from)) {
        size_t q = p + prefix_.size();
        size_t index = 0;
        size_t digits = 0;
        while (q < text.size() && text[q] >= '0' && text[q] <= '9' && digits < 9) {
            index = index * 10 + static_cast<size_t>(text[q] - '0');
            ++q;
            ++digits;
        }
        out.append(text, from, p - from);
        // A prefix with no digits, or with a number beyond the values, is copied through
        // unchanged.
        if (digits == 0 || index >= values_.size()) {
            out.append(text, p, q - p);
        } else if (q < text.size() && text[q] == kTokenEnd) {
            out += values_[index];
            ++q;
        } else {
            // A token missing its closing '~' stands for its value without the last character. For
            // example, "~qf0-0" for the value " a@b" gives " a@".
            out.append(values_[index], 0, values_[index].size() - 1);
        }
        from = q;
    }
    out.append(text, from);
    return out;
}

}  // namespace qf
