// Reading a file the user or the program names, without ever being held up by it: only a regular
// file is read (a pipe or a device under the name is refused at once), and never more than the
// caller's cap.
#pragma once

#include <cstddef>
#include <string>

namespace qf {

// Reads the first `cap` bytes of a regular file (all of it when it is smaller). `cut` (when given)
// tells whether the file held more. False, with the reason in `error`, when the file cannot be
// opened or read or is not a regular file.
bool read_regular_file(const std::string& path, size_t cap, std::string& data, std::string& error,
                       bool* cut = nullptr);

}  // namespace qf
