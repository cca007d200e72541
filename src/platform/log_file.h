// A text log kept open between lines: a line costs one write(2), which hands it to the system at
// once, so a line written before the process is killed is in the file. The file is opened through
// the one opener (a regular file of the user's, never through a link in the program's folders)
// and opened again when its name comes to stand for another file (deleted, replaced, moved aside
// by another process) or gains a second name (a snapshot, a backup), which the opener then cuts
// off (open_own_file_to_append). While it is open no other process cuts its name off, so no line
// goes to another name's file that way: the name is cut off by the first opener that holds it
// alone. A line that would take the file past its cap moves it aside as its one older copy, and the
// log starts again.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "platform/durable_file.h"

namespace qf {

class LogFile {
  public:
    // How often a line looks whether the file under the name is still the one held open, and has
    // no other name: a look is a system call, which would cost as much as the write itself. Lines
    // written in between go with the file held: into a file deleted, replaced or moved aside under
    // the name meanwhile (the log's older copy, when another process moved it aside), and into a
    // second name given to it meanwhile, until the look finds it.
    static constexpr std::chrono::milliseconds kDefaultCheckInterval{50};

    // Where a full log goes: the older copy's name for the log's name.
    using OlderPath = std::string (*)(const std::string& path);

    LogFile() = default;
    ~LogFile();
    // A copy starts without a file and opens its own at its first line, so no two holders ever
    // close the same descriptor.
    LogFile(const LogFile&) noexcept {}
    LogFile& operator=(const LogFile& other) noexcept;
    LogFile(LogFile&& other) noexcept;
    LogFile& operator=(LogFile&& other) noexcept;

    void set_check_interval(std::chrono::steady_clock::duration interval) noexcept {
        check_interval_ = interval;
    }

    // Appends `data` (whole lines) to the file at `path` in one write, created when missing.
    // When the file holds something and `data` would take it past `cap` bytes, it is moved to
    // `older(path)` first (replacing what was there) and a new file started. False when the lines
    // could not be written (no such folder, a link or another user's file in the log's place, a
    // full disk, ...).
    bool append(const std::string& path, std::string_view data, uint64_t cap, OlderPath older) noexcept;

    // Closes the file; the next line opens it again.
    void close() noexcept;

    // What opening the file found about a second name, once (a name cut off, or one that could not
    // be); none when there is nothing to say.
    FileNote take_note() noexcept { return std::exchange(note_, FileNote{}); }

    bool is_open() const noexcept { return fd_ >= 0; }
    int fd() const noexcept { return fd_; }

  private:
    bool open(const std::string& path) noexcept;
    bool still_named() noexcept;
    bool move_aside_when_full(size_t adding, uint64_t cap, OlderPath older) noexcept;

    int fd_ = -1;
    std::string path_;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    uint64_t size_ = 0;  // the file's size as last seen, with the lines written since
    FileNote note_;
    std::chrono::steady_clock::duration check_interval_ = kDefaultCheckInterval;
    std::chrono::steady_clock::time_point next_check_{};
};

}  // namespace qf
