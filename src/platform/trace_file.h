// A small file kept open and mapped into memory between appends, for a record of recent entries
// that must survive a crash of the process: an append is a copy into the mapping, with no system
// call for the data. The kernel writes the mapped pages back to the file whether or not the process
// ends in order.
//
// The file keeps a fixed size (grown in steps when an entry needs more); the part behind the
// entries holds NUL bytes, which no entry holds. `read_mapped_entries` gives what was written.
// The file is never larger than its entries need, and never larger than kMaxSize: a larger file
// found in its place is not one this writer made, and it is emptied rather than reserved.
//
// A write into a mapped file has no error code: a page the filesystem cannot store (a full disk)
// or a page past the end of a file that someone else cut short raises SIGBUS instead. So the
// file's blocks are reserved before it is mapped (no mapping when they cannot be), and every
// access to the mapping runs under a guard that turns SIGBUS into a failed append. A failed
// reservation switches appends off for a while, until there may be room again.
//
// A file of the user's with a second name (a snapshot, a backup) has that name cut off as it is
// opened (open_own_file_to_append). Where that cannot be done, the file is left as it is, neither
// emptied, cut back nor grown (the other name would see each change), and appends stay off for a
// while as on a full disk. Only the running filter writes its trace, so no other process cuts its
// name off while it is open.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "platform/durable_file.h"

namespace qf {

class TraceFile {
  public:
    // The size the file is kept at, and the step it grows by for longer entries.
    static constexpr size_t kStep = 64 * 1024;
    // The most the file may hold. The crash trace holds 21 entries of the current run (plus, until
    // it is first emptied, what an earlier run left); an entry is a log line in scrambled form,
    // twice the line's length, and the longest lines carry a piece of a mail (a Subject, say) of a
    // message under 200000 bytes. So 21 entries take a few KB as a rule and about 8 MB at the very
    // most; twice that leaves room for what an earlier run left. An entry that would take the file
    // past it empties the file first; an entry larger than it is not written.
    static constexpr size_t kMaxSize = 16u * 1024 * 1024;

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
    // else, or was given a second name (a snapshot, a backup), which is then cut off as the file
    // is opened again (open_own_file_to_append): a look is a system call, which would cost more
    // than the copy itself.
    static constexpr std::chrono::milliseconds kDefaultCheckInterval{50};
    void set_check_interval(std::chrono::steady_clock::duration interval) noexcept {
        check_interval_ = interval;
    }

    // After the disk was found full, or the file with a second name that was left, appends are
    // dropped without a look for this long.
    static constexpr std::chrono::seconds kDefaultRetryInterval{5};
    void set_retry_interval(std::chrono::steady_clock::duration interval) noexcept {
        retry_interval_ = interval;
    }

    // Reserves the first `length` bytes of the open file on disk; answers 0 or an errno. Tests put
    // a full disk in its place.
    using Reserve = int (*)(int fd, off_t length);
    void set_reserve(Reserve reserve) noexcept { reserve_ = reserve; }

    // Appends `entry` to the file at `path`, emptying the file first when asked. The file is opened
    // (created when missing; its entries kept) on the first append, and opened again when `path`
    // changed, or when a look finds the file deleted, replaced or cut short. False when the entry
    // could not be written.
    bool append(const std::string& path, std::string_view entry, bool empty_first) noexcept;

    // Unmaps and closes the file; the next append opens it again.
    void close() noexcept;

    // What opening the file found about a second name, once (a name cut off, or one that could not
    // be, and the trace is off meanwhile); none when there is nothing to say.
    FileNote take_note() noexcept { return std::exchange(note_, FileNote{}); }

    // Why the last append failed: 0, or an errno (ENOSPC for a full disk, ELOOP for a symbolic
    // link in the file's place, EFAULT for a mapping cut short under the writer, EMSGSIZE for an
    // entry larger than kMaxSize, EMLINK for a file whose second name was left).
    int last_error() const noexcept { return last_error_; }

  private:
    bool open(const std::string& path) noexcept;
    bool resize(size_t capacity) noexcept;
    bool write_entry(std::string_view entry, bool empty_first) noexcept;
    void reservation_failed(int err) noexcept;
    void pause(int err) noexcept;

    int fd_ = -1;
    std::string path_;
    char* base_ = nullptr;
    size_t capacity_ = 0;  // bytes mapped, the file's size
    size_t used_ = 0;      // bytes of entries at the start of the mapping
    std::chrono::steady_clock::duration check_interval_ = kDefaultCheckInterval;
    std::chrono::steady_clock::time_point next_check_{};
    std::chrono::steady_clock::duration retry_interval_ = kDefaultRetryInterval;
    // Appends are off since `paused_at_` for `paused_error_` (a full disk, a second name left); 0
    // when they are on.
    std::chrono::steady_clock::time_point paused_at_{};
    int paused_error_ = 0;
    Reserve reserve_ = nullptr;  // nullptr: posix_fallocate
    int last_error_ = 0;
    FileNote note_;
};

// The entries of such a file (the file's bytes up to its unused NUL part), at most the last
// `max_bytes` of them. Only the file's first TraceFile::kMaxSize bytes are looked at, however large
// it is. Empty when the file cannot be read.
std::string read_mapped_entries(const std::string& path, size_t max_bytes);

}  // namespace qf
