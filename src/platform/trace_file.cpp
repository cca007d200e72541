#include "platform/trace_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstring>
#include <utility>

#include "platform/bounded_read.h"
#include "platform/coarse_clock.h"
#include "platform/durable_file.h"

namespace qf {

namespace {

size_t round_up_to_step(size_t size) {
    const size_t steps = (size + TraceFile::kStep - 1) / TraceFile::kStep;
    return std::max<size_t>(steps, 1) * TraceFile::kStep;
}

// A file's entries end at its last byte that is not NUL.
size_t entries_end(const char* data, size_t size) {
    size_t end = size;
    while (end > 0 && data[end - 1] == '\0') --end;
    return end;
}

// The same for the first `size` bytes of an open file, read back to front; npos when they cannot
// all be read (the file was cut short meanwhile, say).
constexpr size_t kUnreadable = static_cast<size_t>(-1);
size_t file_entries_end(int fd, size_t size) noexcept {
    char buffer[16 * 1024];
    size_t end = size;
    while (end > 0) {
        const size_t chunk = std::min(end, sizeof buffer);
        const ssize_t n = ::pread(fd, buffer, chunk, static_cast<off_t>(end - chunk));
        if (n < 0 && errno == EINTR) continue;
        if (n != static_cast<ssize_t>(chunk)) return kUnreadable;
        const size_t in_chunk = entries_end(buffer, chunk);
        if (in_chunk > 0) return end - chunk + in_chunk;
        end -= chunk;
    }
    return 0;
}

// The guard around accesses to a mapping. A SIGBUS whose address lies in the guarded range jumps
// back to the guard, which then reports the access as failed; any other SIGBUS goes on to the
// handler that was there before (by default the end of the process, as always).
struct GuardedAccess {
    const char* begin;
    const char* end;
    sigjmp_buf resume;
};

// Only the thread inside an access sets its own guard; initial-exec TLS is safe to read in a
// signal handler.
__attribute__((tls_model("initial-exec"))) thread_local GuardedAccess* t_guarded = nullptr;

struct sigaction g_previous_sigbus {};

void on_sigbus(int sig, siginfo_t* info, void* context) {
    GuardedAccess* guarded = t_guarded;
    // Only a fault the kernel raised for an access (not a signal someone sent) has an address.
    const char* address = info->si_code > 0 ? static_cast<const char*>(info->si_addr) : nullptr;
    if (guarded != nullptr && address != nullptr && address >= guarded->begin && address < guarded->end) {
        t_guarded = nullptr;
        siglongjmp(guarded->resume, 1);
    }
    if ((g_previous_sigbus.sa_flags & SA_SIGINFO) != 0 && g_previous_sigbus.sa_sigaction != nullptr) {
        g_previous_sigbus.sa_sigaction(sig, info, context);
    } else if (g_previous_sigbus.sa_handler != SIG_DFL && g_previous_sigbus.sa_handler != SIG_IGN) {
        g_previous_sigbus.sa_handler(sig);
    } else {
        // The action there was before, at once (the signal is not blocked in here).
        ::sigaction(SIGBUS, &g_previous_sigbus, nullptr);
        if (g_previous_sigbus.sa_handler == SIG_DFL) ::raise(sig);
    }
}

// Installs the handler unless it is in place. Looked at whenever a file is mapped, so a handler
// set up by someone else in between is chained to, not lost.
void ensure_sigbus_handler() noexcept {
    struct sigaction current {};
    if (::sigaction(SIGBUS, nullptr, &current) != 0) return;
    if ((current.sa_flags & SA_SIGINFO) != 0 && current.sa_sigaction == on_sigbus) return;
    struct sigaction ours {};
    ours.sa_sigaction = on_sigbus;
    sigemptyset(&ours.sa_mask);
    // SA_NODEFER: the jump back leaves the handler without restoring the signal mask (no system
    // call per access), so SIGBUS must not be blocked while the handler runs.
    ours.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
    struct sigaction previous {};
    if (::sigaction(SIGBUS, &ours, &previous) == 0) g_previous_sigbus = previous;
}

// Runs `access(argument)`, which touches only bytes in [begin, begin + size) of a mapping. False
// when it raised SIGBUS there (the access is then cut off where it faulted). Nothing that needs
// cleaning up may live in `access`: a fault leaves it by a jump.
bool run_guarded(const char* begin, size_t size, void (*access)(void*), void* argument) noexcept {
    GuardedAccess guarded{begin, begin + size, {}};
    if (sigsetjmp(guarded.resume, 0) != 0) {
        std::atomic_signal_fence(std::memory_order_seq_cst);
        return false;
    }
    t_guarded = &guarded;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    access(argument);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    t_guarded = nullptr;
    return true;
}

struct CopyInto {
    char* to;
    const char* from;
    size_t size;
};
void copy_access(void* argument) {
    const auto* c = static_cast<const CopyInto*>(argument);
    std::memcpy(c->to, c->from, c->size);
}
void zero_access(void* argument) {
    const auto* c = static_cast<const CopyInto*>(argument);
    std::memset(c->to, 0, c->size);
}
struct EndSearch {
    const char* data;
    size_t size;
    size_t end;
};
void end_access(void* argument) {
    auto* e = static_cast<EndSearch*>(argument);
    e->end = entries_end(e->data, e->size);
}

bool is_full_disk(int err) { return err == ENOSPC || err == EDQUOT || err == EFBIG; }

}  // namespace

TraceFile::~TraceFile() { close(); }

TraceFile& TraceFile::operator=(const TraceFile& other) noexcept {
    if (this != &other) close();
    return *this;
}

TraceFile::TraceFile(TraceFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      base_(std::exchange(other.base_, nullptr)),
      capacity_(std::exchange(other.capacity_, 0)),
      used_(std::exchange(other.used_, 0)),
      check_interval_(other.check_interval_),
      next_check_(other.next_check_),
      retry_interval_(other.retry_interval_),
      paused_at_(other.paused_at_),
      paused_error_(other.paused_error_),
      reserve_(other.reserve_),
      last_error_(other.last_error_),
      note_(std::exchange(other.note_, FileNote{})) {
    other.path_.clear();
}

TraceFile& TraceFile::operator=(TraceFile&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
        other.path_.clear();
        base_ = std::exchange(other.base_, nullptr);
        capacity_ = std::exchange(other.capacity_, 0);
        used_ = std::exchange(other.used_, 0);
        check_interval_ = other.check_interval_;
        next_check_ = other.next_check_;
        retry_interval_ = other.retry_interval_;
        paused_at_ = other.paused_at_;
        paused_error_ = other.paused_error_;
        reserve_ = other.reserve_;
        last_error_ = other.last_error_;
        note_ = std::exchange(other.note_, FileNote{});
    }
    return *this;
}

void TraceFile::close() noexcept {
    if (base_ != nullptr) ::munmap(base_, capacity_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    base_ = nullptr;
    capacity_ = 0;
    used_ = 0;
    path_.clear();
}

bool TraceFile::open(const std::string& path) noexcept {
    close();
    // A link, a pipe or another user's file in the trace's place is not written to: the trace
    // stays off. A second name of the user's file is cut off before anything is written.
    std::string error;
    FileNote note;
    const int fd = open_own_file_to_append(path, O_RDWR | O_CREAT, error, nullptr, &note);
    if (note.kind == FileNote::Kind::not_cut) {
        note.text = path + " has another name besides this one (a hard link), which could not be cut off (" +
                    note.reason +
                    "); Quillfen keeps no crash trace in it meanwhile, so the file and that name keep what "
                    "they hold (it tries again after a few minutes)";
    } else if (note.kind == FileNote::Kind::shared) {
        note.text = path +
                    " has another name besides this one (a hard link), and another Quillfen process holds "
                    "the file open; Quillfen keeps no crash trace in it until that process has closed it";
    }
    if (note.kind != FileNote::Kind::none) note_ = std::move(note);
    if (fd < 0) {
        last_error_ = errno;
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size < 0) {
        last_error_ = EINVAL;
        ::close(fd);
        return false;
    }
    // A second name the opener left: every change below (emptied, cut back, grown, an entry) would
    // reach it.
    if (st.st_nlink > 1) {
        ::close(fd);
        pause(EMLINK);
        return false;
    }
    auto size = static_cast<size_t>(st.st_size);
    // A file larger than any trace is none this writer made (nor one worth its room): it is
    // emptied, and the trace starts in it anew.
    if (size > kMaxSize) {
        if (::ftruncate(fd, 0) != 0) {
            last_error_ = errno;
            ::close(fd);
            return false;
        }
        size = 0;
    }
    // New entries go behind those the file holds; a file cut short under the search leaves none.
    const size_t used = file_entries_end(fd, size);
    if (used == kUnreadable) {
        last_error_ = EFAULT;
        ::close(fd);
        return false;
    }
    // The file is kept at the size its entries need: unused room an earlier run left goes.
    const size_t capacity = round_up_to_step(used);
    if (capacity < size && ::ftruncate(fd, static_cast<off_t>(capacity)) != 0) {
        last_error_ = errno;
        ::close(fd);
        return false;
    }
    // The whole mapped size is given blocks on disk first, so no write into the mapping needs a
    // block the disk may not have. Growing the file fills it with NULs behind what it holds.
    const int reserved = reserve_ != nullptr ? reserve_(fd, static_cast<off_t>(capacity))
                                             : ::posix_fallocate(fd, 0, static_cast<off_t>(capacity));
    if (reserved != 0) {
        if (::ftruncate(fd, static_cast<off_t>(std::min(size, capacity))) != 0) {
            // The file keeps what it held; only its unused part may have grown.
        }
        ::close(fd);
        reservation_failed(reserved);
        return false;
    }
    ensure_sigbus_handler();
    void* base = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED) {
        last_error_ = errno;
        ::close(fd);
        return false;
    }
    fd_ = fd;
    path_ = path;
    base_ = static_cast<char*>(base);
    capacity_ = capacity;
    used_ = used;
    return true;
}

void TraceFile::reservation_failed(int err) noexcept {
    last_error_ = err;
    if (is_full_disk(err)) pause(err);
}

void TraceFile::pause(int err) noexcept {
    last_error_ = err;
    paused_error_ = err;
    paused_at_ = coarse_steady_now();
}

bool TraceFile::resize(size_t capacity) noexcept {
    if (capacity > capacity_) {
        const int reserved = reserve_ != nullptr ? reserve_(fd_, static_cast<off_t>(capacity))
                                                 : ::posix_fallocate(fd_, 0, static_cast<off_t>(capacity));
        if (reserved != 0) {
            reservation_failed(reserved);
            return false;
        }
    }
    void* moved = ::mremap(base_, capacity_, capacity, MREMAP_MAYMOVE);
    if (moved == MAP_FAILED) {
        last_error_ = errno;
        return false;
    }
    base_ = static_cast<char*>(moved);
    if (capacity < capacity_) {
        // The mapping no longer reaches the cut part, so no write can land there.
        capacity_ = capacity;
        return ::ftruncate(fd_, static_cast<off_t>(capacity)) == 0;
    }
    capacity_ = capacity;
    return true;
}

bool TraceFile::write_entry(std::string_view entry, bool empty_first) noexcept {
    // The file never grows past its cap: an entry that would take it there starts it anew.
    if (used_ + entry.size() > kMaxSize) empty_first = true;
    if (empty_first) {
        CopyInto zero{base_, nullptr, used_};
        if (!run_guarded(base_, capacity_, zero_access, &zero)) return false;
        used_ = 0;
        // A long entry grew the file; emptied, it goes back to its usual size.
        if (capacity_ > kStep && !resize(kStep)) return false;
    }
    if (entry.size() > capacity_ - used_ && !resize(round_up_to_step(used_ + entry.size()))) return false;
    CopyInto copy{base_ + used_, entry.data(), entry.size()};
    if (!run_guarded(base_, capacity_, copy_access, &copy)) return false;
    used_ += entry.size();
    return true;
}

bool TraceFile::append(const std::string& path, std::string_view entry, bool empty_first) noexcept {
    try {
        last_error_ = 0;
        if (entry.size() > kMaxSize) {
            last_error_ = EMSGSIZE;
            return false;
        }
        if (fd_ >= 0 && path != path_) close();
        if (fd_ < 0 && paused_error_ != 0 && coarse_steady_now() < paused_at_ + retry_interval_) {
            // The disk was full a moment ago, or the file kept a second name: the entry is dropped
            // without a look.
            last_error_ = paused_error_;
            return false;
        }
        if (fd_ >= 0) {
            const auto now = coarse_steady_now();
            if (now >= next_check_) {
                next_check_ = now + check_interval_;
                // Deleted or replaced, the file has no name and the entries would be lost; cut short
                // by someone else, the mapping reaches past its end; with a second name, the entries
                // reach that name too, until it is cut off.
                struct stat st {};
                if (::fstat(fd_, &st) != 0 || st.st_nlink != 1 || static_cast<size_t>(st.st_size) < capacity_)
                    close();
            }
        }
        // A file cut short between two looks faults the write; it is opened afresh once, which
        // finds it as it now is (or the disk full).
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (fd_ < 0) {
                if (!open(path)) return false;
                paused_error_ = 0;
                next_check_ = coarse_steady_now() + check_interval_;
            }
            if (write_entry(entry, empty_first)) return true;
            if (last_error_ == 0) last_error_ = EFAULT;
            const int err = last_error_;
            close();
            last_error_ = err;
            if (is_full_disk(err)) return false;
        }
        return false;
    } catch (...) {
        close();
        return false;
    }
}

std::string read_mapped_entries(const std::string& path, size_t max_bytes) {
    // The entries may be sent on in a crash report: a link, a pipe or another user's file in the
    // trace's place is not read.
    std::string error;
    const int fd = open_file(path, O_RDONLY, FilePlace::own_folder, error);
    if (fd < 0) return {};
    std::string data;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        // A trace is never larger than its cap: of a larger file (none the writer made), only as
        // much is looked at, so reading it costs no more than reading a trace.
        const auto size = std::min(static_cast<size_t>(st.st_size), TraceFile::kMaxSize);
        ensure_sigbus_handler();
        void* base = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (base != MAP_FAILED) {
            const char* bytes = static_cast<const char*>(base);
            // A file cut short while it is read gives nothing rather than a fault.
            EndSearch search{bytes, size, 0};
            if (run_guarded(bytes, size, end_access, &search)) {
                const size_t end = search.end;
                const size_t begin = end > max_bytes ? end - max_bytes : 0;
                data.resize(end - begin);
                CopyInto copy{data.data(), bytes + begin, end - begin};
                if (!run_guarded(bytes, size, copy_access, &copy)) data.clear();
            }
            ::munmap(base, size);
        }
    }
    ::close(fd);
    return data;
}

}  // namespace qf
