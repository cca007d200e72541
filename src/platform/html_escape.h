// Escaping of outside text for HTML that the program writes.
#pragma once

#include <string>
#include <string_view>

namespace qf {

// Makes `text` safe inside element content and inside a quoted attribute value of either quote
// kind: & < > ' " become character references and NUL becomes the replacement character. Every
// other byte is kept as it is, so a browser reading the page hands back the same bytes (a form
// posts exactly the text that went in).
std::string html_escape(std::string_view text);

}  // namespace qf
