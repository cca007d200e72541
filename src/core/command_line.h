// What the program says about a command line it cannot use; the start-up and a recovery-link
// process both show it.
#pragma once

#include <string>

namespace qf {

inline constexpr const char* kRefusedCommandLineMessage =
    "Quillfen cannot use what it was started with:\r\r%1\r\r"
    "Start it without arguments, with /normal, with the path of a sender-request file, or with a "
    "recovery link from a spam report (quillfen://...).";

// The refusal's message for a command line (cut to a readable length).
std::string refused_command_line_message(const std::string& text);

}  // namespace qf
