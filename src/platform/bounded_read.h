// The one opener of local files, and reading a file without ever being held up by it: only a
// regular file is used (a pipe or a device under the name is refused at once, never waited on),
// in the program's own folders never through a link and never another user's file, and never more
// is read than the caller's cap.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace qf {

// Where a file stands decides what may stand under its name.
enum class FilePlace {
    // Anywhere else: a file the user picks (an import, a sender request, a sound) or one of the
    // desktop's. A link there is the user's own choice and is followed.
    anywhere,
    // In the program's own folders (the spam folder, the settings folder): never opened through a
    // link, and only when it is the user's own file. Another user may have put a file of theirs
    // there before the folder became owner-only.
    own_folder,
};

// Why open_file gave no descriptor.
enum class FileRefusal {
    none,
    missing,      // nothing under the name
    link,         // a symbolic link in one of the program's folders
    not_regular,  // a pipe, a device, a socket or a folder
    other_owner,  // another user's file in one of the program's folders
    failed,       // any other error
};

// Opens `path` with `flags` (an access mode, with O_CREAT or O_APPEND where wanted; O_TRUNC is done
// only once the file has passed) and, for a file it creates, `create_mode`. Never waits: a pipe
// or device under the name is refused at once, as is what `place` does not allow. The descriptor
// is close-on-exec and blocking; -1 with the reason in `error` (and `refusal`, errno set) when the
// file is not to be used.
int open_file(const std::string& path, int flags, FilePlace place, std::string& error,
              FileRefusal* refusal = nullptr, mode_t create_mode = 0600);

// Opens a regular file for reading, without waiting: a pipe or device under the name cannot hold
// the caller up and is refused. The descriptor (close-on-exec), or -1 with the reason in `error`.
int open_regular_file(const std::string& path, std::string& error, FilePlace place = FilePlace::anywhere);

// Reads the first `cap` bytes of the open descriptor from where it stands (all of them when there
// are fewer); room for no more than the cap is ever taken, whatever size the file claims. `cut`
// (when given) tells whether it held more. False, with the reason in `error`, when a read fails.
bool read_open_file(int fd, size_t cap, std::string& data, std::string& error, bool* cut = nullptr);

// Reads the first `cap` bytes of a regular file (all of it when it is smaller). `cut` (when given)
// tells whether the file held more. False, with the reason in `error`, when the file cannot be
// opened or read or is not a regular file (or, in the program's folders, is a link or another
// user's).
bool read_regular_file(const std::string& path, size_t cap, std::string& data, std::string& error,
                       bool* cut = nullptr, FilePlace place = FilePlace::anywhere);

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

// Reads the open descriptor from where it stands in pieces and hands `take` each line with its LF
// (a last line without one as it is), a line over `line_cap` cut to it (and `cut` set): no more
// than a line and a piece is ever held. True at the end of the file, or when `take` stops the read
// (answers false); false, with the reason in `error`, when a read fails.
bool for_each_line_capped(int fd, size_t line_cap,
                          const std::function<bool(std::string_view line, bool cut)>& take, std::string& error);

// Reads the text of the open descriptor from where it stands, line by line (a line ends at LF,
// which is kept, as is a CR before it), within `caps`. False, with the reason in `error`, when a
// read fails.
bool read_lines_capped(int fd, const LineCaps& caps, std::string& data, CappedRead& report,
                       std::string& error);

// The same for a regular file by name (a pipe or device under the name is refused; in the
// program's folders a link or another user's file too).
bool read_lines_capped(const std::string& path, const LineCaps& caps, std::string& data, CappedRead& report,
                       std::string& error, FilePlace place = FilePlace::anywhere);

}  // namespace qf
