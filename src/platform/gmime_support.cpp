#include "platform/gmime_support.h"

#include <gmime/gmime.h>

#include <mutex>

namespace qf {

void ensure_gmime() {
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

std::string with_trailing_comment_closed(const std::string& text) {
    // Walks the text as the reader does: quoted strings, bracketed domains and nested comments,
    // each with backslash escapes. Remembers where the outermost comment still open began.
    size_t depth = 0;
    size_t opened_at = 0;
    char in = 0;  // '"' inside a quoted string, '[' inside a bracketed domain, 0 outside
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\') {
            ++i;
        } else if (in != 0 && depth == 0) {
            if ((in == '"' && c == '"') || (in == '[' && c == ']')) in = 0;
        } else if (c == '(') {
            if (depth++ == 0) opened_at = i;
        } else if (c == ')' && depth > 0) {
            --depth;
        } else if (depth == 0 && (c == '"' || c == '[')) {
            in = c;
        }
    }
    if (depth == 0) return text;
    size_t before = opened_at;
    while (before > 0 && (text[before - 1] == ' ' || text[before - 1] == '\t' || text[before - 1] == '\r' ||
                          text[before - 1] == '\n'))
        --before;
    if (before == 0 || text[before - 1] != ']') return text;
    return text + std::string(depth, ')');
}

InternetAddressList* parse_address_list(GMimeParserOptions* options, const std::string& text) {
    ensure_gmime();
    return internet_address_list_parse(options, with_trailing_comment_closed(text).c_str());
}

}  // namespace qf
