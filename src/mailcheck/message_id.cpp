/*
 * Accepts an id as an archive file name only when it has 1 to 100 printable, non-blank ASCII bytes
 * without the listed path characters, and ends in its last marker followed by 1 to 6 digits.
 */
#include "mailcheck/message_id.h"

namespace qf {

bool is_archive_id(std::string_view id) {
    constexpr std::string_view forbidden = "<>*|/\\?:\"";
    if (id.empty() || id.size() > 100) return false;
    for (const char c : id) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x21 || u > 0x7E || forbidden.find(c) != std::string_view::npos) return false;
    }
    // The last marker counts: for "aqf_uniq1qf_uniq22" only "22" is checked as the digits.
    const size_t pos = id.rfind(kUniqMarker);
    if (pos == std::string_view::npos) return false;
    const std::string_view digits = id.substr(pos + kUniqMarker.size());
    if (digits.empty() || digits.size() > 6) return false;
    for (const char c : digits) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

}  // namespace qf
