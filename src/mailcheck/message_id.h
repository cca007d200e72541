// The id under which a message is kept (interim: only the check the shell needs).
#pragma once

#include <string_view>

namespace qf {

inline constexpr std::string_view kUniqMarker = "qf_uniq";

// True for an id the spam folder accepts as the name of an archive file: printable ASCII without
// blanks and without < > * | / \ ? : ", ending in "qf_uniq" and 1 to 6 digits.
bool is_archive_id(std::string_view message_id);

}  // namespace qf
