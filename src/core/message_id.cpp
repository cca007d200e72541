/*
 * Builds and checks the ids messages are kept under. A server id is cleaned, then completed with
 * kUniqMarker and a number. The last marker is found again to swap the number or to recover the
 * cleaned server id. is_archive_id checks the shape an archive file name must have.
 */
#include "core/message_id.h"

#include <cmath>

#include "platform/services.h"

namespace qf {

namespace {

constexpr std::string_view kFileNameForbidden = "<>*|/\\?:\"";
// Long enough for any id the server layer hands over (at most 70 characters) and its completion.
constexpr size_t kMaxArchiveIdLength = 100;

}  // namespace

std::string clean_server_id(std::string_view server_id) {
    std::string out(server_id);
    for (char& c : out) {
        if (kFileNameForbidden.find(c) != std::string_view::npos) c = '_';
    }
    return out;
}

int32_t draw_uniq_number(RandomSource& random) {
    const double drawn = std::nearbyint(random.next() * kMaxUniqNumber);
    // The negated test is also true for NaN, so a NaN draw gives 0 like a negative one; anything
    // above kMaxUniqNumber is held at it.
    if (!(drawn >= 0)) return 0;
    return drawn > kMaxUniqNumber ? kMaxUniqNumber : static_cast<int32_t>(drawn);
}

std::string complete_message_id(std::string_view cleaned_id, int32_t number) {
    std::string id(cleaned_id);
    id.append(kUniqMarker);
    id.append(std::to_string(number));
    return id;
}

std::string with_uniq_number(std::string_view message_id, int32_t number) {
    // The last marker is used, so a server id that holds the marker itself keeps it:
    // "aqf_uniqbqf_uniq5" with 7 gives "aqf_uniqbqf_uniq7".
    const size_t pos = message_id.rfind(kUniqMarker);
    if (pos == std::string_view::npos) return complete_message_id(message_id, number);
    return complete_message_id(message_id.substr(0, pos), number);
}

std::string_view server_id_of(std::string_view message_id) {
    // With no marker rfind gives npos, and substr(0, npos) is the whole id.
    return message_id.substr(0, message_id.rfind(kUniqMarker));
}

bool is_archive_id(std::string_view id) {
    if (id.empty() || id.size() > kMaxArchiveIdLength) return false;
    for (const char c : id) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x21 || u > 0x7E || kFileNameForbidden.find(c) != std::string_view::npos) return false;
    }
    const size_t pos = id.rfind(kUniqMarker);
    if (pos == std::string_view::npos) return false;
    const std::string_view digits = id.substr(pos + kUniqMarker.size());
    // Only what follows the last marker counts, so "xqf_uniq" with no digits, or with seven of
    // them, is refused.
    if (digits.empty() || digits.size() > 6) return false;
    for (const char c : digits) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

}  // namespace qf
