// Dotted IPv4 texts as the relay-address check and the URL check read them.
//
// A text is cut at its first three dots into parts a, b, c and d; d keeps any further dots
// ("1.2.3.4.5" gives d = "4.5"). The value of a part is the number it begins with, read as a
// decimal number with an optional fraction; a part that does not begin with a number reads 0.
#pragma once

#include <string>
#include <string_view>

namespace qf {

struct DottedParts {
    std::string a, b, c, d;
};

DottedParts split_dotted(std::string_view text);

// The number a part begins with ("7\r\n\tby" reads 7, "4.5" reads 4.5, "x1" reads 0).
double part_value(std::string_view part);

// a*2^24 + b*2^16 + c*2^8 + d; 0 for the empty text or when a value is above 255.
double ip_to_number(std::string_view text);

// "d.c.b.a" from the part texts as they stand; "" for the empty text or when a value is above 255.
std::string reverse_ip(std::string_view text);

// Four decimal octets 0..255 without leading zeros, and nothing else: the only texts from which a
// DNS blacklist query name is built.
bool is_plain_ipv4(std::string_view text);

}  // namespace qf
