// A small file kept open and mapped into memory between appends, for a record of recent entries
// that must survive a crash of the process: an append is a copy into the mapping, with no system
// call for the data. The kernel writes the mapped pages back to the file whether or not the process
// ends in order.
//
// The file keeps a fixed size (grown in steps when an entry needs more); the part behind the
// entries holds NUL bytes, which no entry holds. `read_mapped_entries` gives what was written.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace qf {

class TraceFile {
  public:
    // The size the file is kept at, and the step it grows by for longer entries.
    static constexpr size_t kStep = 64 * 1024;

    TraceFile() = default;
    ~TraceFile();
    // A copy starts without a file and opens its own when it first appends, so no two holders
    // ever unmap or close the same file.
    TraceFile(const TraceFile&) noexcept {}
    TraceFile& operator=(const TraceFile& other) noexcept;
    TraceFile(TraceFile&& other) noexcept;
    TraceFile& operator=(TraceFile&& other) noexcept;

    bool is_open() const noexcept { return fd_ >= 0; }
    int fd() const noexcept { return fd_; }

    // How often an append looks whether the file was deleted, replaced or cut short by someone
    // else: a look is a system call, which would cost more than the copy itself.
    static constexpr std::chrono::milliseconds kDefaultCheckInterval{50};
    void set_check_interval(std::chrono::steady_clock::duration interval) noexcept {
        check_interval_ = interval;
    }

    // Appends `entry` to the file at `path`, emptying the file first when asked. The file is opened
    // (created when missing; its entries kept) on the first append, and opened again when `path`
    // changed, or when a look finds the file deleted, replaced or cut short. False when the entry
    // could not be written.
    bool append(const std::string& path, std::string_view entry, bool empty_first) noexcept;

    // Unmaps and closes the file; the next append opens it again.
    void close() noexcept;

  private:
    bool open(const std::string& path) noexcept;
    bool resize(size_t capacity) noexcept;

    int fd_ = -1;
    std::string path_;
    char* base_ = nullptr;
    size_t capacity_ = 0;  // bytes mapped, the file's size
    size_t used_ = 0;      // bytes of entries at the start of the mapping
    std::chrono::steady_clock::duration check_interval_ = kDefaultCheckInterval;
    std::chrono::steady_clock::time_point next_check_{};
};

// The entries of such a file (the file's bytes up to its unused NUL part), at most the last
// `max_bytes` of them. Empty when the file cannot be read.
std::string read_mapped_entries(const std::string& path, size_t max_bytes);

}  // namespace qf
