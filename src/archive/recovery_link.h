// The recovery link of a spam report's row: "quillfen://" and the message's id. Given as the
// program's command line it makes a short-lived process recover that archived message.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qf {

inline constexpr std::string_view kRecoveryScheme = "quillfen://";

std::string recovery_link(std::string_view message_id);

// The message id of a recovery link: one trailing "/" is dropped, then the leading "quillfen://".
// Nothing when the text is no recovery link or the id is not one the spam folder can hold (an id
// that could name a file outside the folder, with "/", "\", ".." or a NUL, never gets through).
std::optional<std::string> recovery_link_id(std::string_view text);

}  // namespace qf
