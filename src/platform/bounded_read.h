// Reading a file the user or the program names, without ever being held up by it: only a regular
// file is read (a pipe or a device under the name is refused at once), and never more than the
// caller's cap.
#pragma once

#include <cstddef>
#include <string>

namespace qf {

// Opens a regular file for reading, without waiting: a pipe or device under the name cannot hold
// the caller up and is refused. The descriptor (close-on-exec), or -1 with the reason in `error`.
int open_regular_file(const std::string& path, std::string& error);

// Reads the first `cap` bytes of a regular file (all of it when it is smaller). `cut` (when given)
// tells whether the file held more. False, with the reason in `error`, when the file cannot be
// opened or read or is not a regular file.
bool read_regular_file(const std::string& path, size_t cap, std::string& data, std::string& error,
                       bool* cut = nullptr);

}  // namespace qf

namespace qf {

// Caps for reading a text file line by line: no line costs more than `line` bytes and the whole
// read no more than `total`, however the file is made.
struct LineCaps {
    size_t line = 0;
    size_t total = static_cast<size_t>(-1);
    // A line over the cap is cut to it (true) or left out whole (false).
    bool cut_long_lines = false;
};

// What a capped read left out.
struct CappedRead {
    size_t long_lines = 0;    // lines over the line cap
    bool over_total = false;  // the file held more than the total cap: only whole lines before it were read
    bool whole() const { return long_lines == 0 && !over_total; }
};

// Reads the text of the open descriptor from where it stands, line by line (a line ends at LF,
// which is kept, as is a CR before it), within `caps`. False, with the reason in `error`, when a
// read fails.
bool read_lines_capped(int fd, const LineCaps& caps, std::string& data, CappedRead& report,
                       std::string& error);

// The same for a regular file by name (a pipe or device under the name is refused).
bool read_lines_capped(const std::string& path, const LineCaps& caps, std::string& data, CappedRead& report,
                       std::string& error);

}  // namespace qf
