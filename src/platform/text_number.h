// Numbers kept as text (settings, ports, typed values) are read one way throughout the program:
// blanks before the number are skipped, then an optional sign and the leading digits count;
// whatever follows them is ignored. Reading never fails and never throws.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace qf {

// The leading whole number of the text, or nothing when the text does not start (after blanks)
// with a digit or a sign followed by a digit. Values too large for 64 bits are held at the limit.
std::optional<int64_t> leading_number(std::string_view text) noexcept;

// The leading whole number as a Long, 0 when there is none; held within the 32-bit range.
int32_t val_long(std::string_view text) noexcept;

// The leading whole number as an Integer, 0 when there is none; held within the 16-bit range.
int16_t val_int(std::string_view text) noexcept;

}  // namespace qf
