/*
 * Builds the refusal text: the command line cut to 200 characters with "..." after a longer one,
 * control characters turned to blanks, put where the form has %1.
 */
#include "core/command_line.h"

#include <algorithm>
#include <string_view>

namespace qf {

std::string refused_command_line_message(const std::string& text) {
    std::string shown(text, 0, std::min<size_t>(text.size(), 200));
    if (text.size() > 200) shown.append("...");
    for (char& c : shown) {
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    }
    const std::string_view form = kRefusedCommandLineMessage;
    const size_t at = form.find("%1");
    std::string message(form.substr(0, at));
    message += shown;
    message += form.substr(at + 2);
    return message;
}

}  // namespace qf
