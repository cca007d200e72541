#include "platform/isolated_text.h"

#include <vector>

#include "platform/utf8.h"

namespace qf {

namespace {

constexpr char32_t kFirstStrongIsolate = 0x2068;
constexpr char32_t kPopIsolate = 0x2069;
constexpr char32_t kPopFormatting = 0x202C;

bool opens_isolate(char32_t c) { return c >= 0x2066 && c <= 0x2068; }  // LRI, RLI, FSI
bool opens_embedding(char32_t c) {
    return c == 0x202A || c == 0x202B || c == 0x202D || c == 0x202E;  // LRE, RLE, LRO, RLO
}
bool ends_paragraph(char32_t c) {
    return c == '\n' || c == '\r' || (c >= 0x1C && c <= 0x1E) || c == 0x85 || c == 0x2029;
}

}  // namespace

std::string isolated_text(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    append_utf8(out, kFirstStrongIsolate);
    // What the text has opened and not closed, innermost last: true for an isolate, false for an
    // embedding or override. A pop is matched by count, as the algorithm matches it, so the
    // depth limit of 125 levels changes nothing here.
    std::vector<bool> open;
    size_t isolates_open = 0;
    for (size_t pos = 0; pos < text.size();) {
        const size_t start = pos;
        const auto c = next_utf8(text, pos);
        if (!c) {
            out += text[pos++];  // not UTF-8: left to the reader, as it was
            continue;
        }
        if (ends_paragraph(*c)) {
            out += ' ';
            continue;
        }
        if (opens_isolate(*c)) {
            open.push_back(true);
            ++isolates_open;
        } else if (opens_embedding(*c)) {
            open.push_back(false);
        } else if (*c == kPopFormatting) {
            // Closes an embedding opened in this text, never one round it.
            if (open.empty() || open.back()) continue;
            open.pop_back();
        } else if (*c == kPopIsolate) {
            // Closes an isolate of this text (and the embeddings opened inside it); one without
            // an opener here would close this piece's own isolate.
            if (isolates_open == 0) continue;
            while (!open.back()) {
                append_utf8(out, kPopFormatting);
                open.pop_back();
            }
            open.pop_back();
            --isolates_open;
        }
        out.append(text, start, pos - start);
    }
    for (auto it = open.rbegin(); it != open.rend(); ++it) append_utf8(out, *it ? kPopIsolate : kPopFormatting);
    append_utf8(out, kPopIsolate);
    return out;
}

}  // namespace qf
