/*
 * Walks the text once, replacing each of & < > ' " and NUL with a character reference and copying
 * every other byte unchanged.
 */
#include "platform/html_escape.h"

namespace qf {

std::string html_escape(std::string_view text) {
    std::string out;
    // Room for an eighth more than the input: a 100-byte text starts with 112, and more escapes
    // just grow the string.
    out.reserve(text.size() + text.size() / 8);
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '\'':
                out += "&#39;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\0':
                out += "&#65533;";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

}  // namespace qf
