// The id under which a message is kept: the server's unique id with the characters that cannot
// stand in a file name replaced by "_", then "qf_uniq" and a number drawn when the message is first
// looked at. It names the archive file, the index record, the spam-list row and the recovery link.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qf {

class RandomSource;

inline constexpr std::string_view kUniqMarker = "qf_uniq";
inline constexpr int32_t kMaxUniqNumber = 100000;

// Replaces each of < > * | / \ ? : and the double quote by "_".
std::string clean_server_id(std::string_view server_id);

// A number from 0 to 100000: a uniform draw times 100000, rounded to the nearest whole number.
int32_t draw_uniq_number(RandomSource& random);

// `cleaned_id` & "qf_uniq" & number.
std::string complete_message_id(std::string_view cleaned_id, int32_t number);

// The same id with the number after its last "qf_uniq" replaced (for a name that is taken).
std::string with_uniq_number(std::string_view message_id, int32_t number);

// The cleaned server id a message id was made from: all before its last "qf_uniq" (the whole id
// when it holds none).
std::string_view server_id_of(std::string_view message_id);

// True for an id the spam folder accepts as the name of an archive file: printable ASCII without
// blanks and without the replaced characters, ending in "qf_uniq" and 1 to 6 digits. Such an id
// can never name a file outside the spam folder.
bool is_archive_id(std::string_view message_id);

}  // namespace qf
