// Mail text written in a test with "\n" line ends, as it comes over the wire.
#pragma once

#include <string>

namespace qf::test {

// `lf_text` with every "\n" made "\r\n".
inline std::string crlf(const std::string& lf_text) {
    std::string out;
    for (const char c : lf_text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

}  // namespace qf::test
