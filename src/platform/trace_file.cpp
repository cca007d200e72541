#include "platform/trace_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/coarse_clock.h"

namespace qf {

namespace {

size_t round_up_to_step(size_t size) {
    const size_t steps = (size + TraceFile::kStep - 1) / TraceFile::kStep;
    return std::max<size_t>(steps, 1) * TraceFile::kStep;
}

// A file's entries end at its last byte that is not NUL. The search looks back no further than
// this, so an odd file of nothing but NULs costs a bounded read.
constexpr size_t kMaxPaddingSearched = 64 * 1024 * 1024;

size_t entries_end(const char* data, size_t size) {
    const size_t stop = size > kMaxPaddingSearched ? size - kMaxPaddingSearched : 0;
    size_t end = size;
    while (end > stop && data[end - 1] == '\0') --end;
    return end;
}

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
      next_check_(other.next_check_) {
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
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
        ::close(fd);
        return false;
    }
    const auto size = static_cast<size_t>(st.st_size);
    const size_t capacity = round_up_to_step(size);
    // Growing the file fills it with NULs behind what it holds.
    if (size < capacity && ::ftruncate(fd, static_cast<off_t>(capacity)) != 0) {
        ::close(fd);
        return false;
    }
    void* base = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    path_ = path;
    base_ = static_cast<char*>(base);
    capacity_ = capacity;
    used_ = entries_end(base_, size);  // new entries go behind those the file holds
    return true;
}

bool TraceFile::resize(size_t capacity) noexcept {
    if (capacity > capacity_ && ::ftruncate(fd_, static_cast<off_t>(capacity)) != 0) return false;
    void* moved = ::mremap(base_, capacity_, capacity, MREMAP_MAYMOVE);
    if (moved == MAP_FAILED) return false;
    base_ = static_cast<char*>(moved);
    if (capacity < capacity_) {
        // The mapping no longer reaches the cut part, so no write can land there.
        capacity_ = capacity;
        return ::ftruncate(fd_, static_cast<off_t>(capacity)) == 0;
    }
    capacity_ = capacity;
    return true;
}

bool TraceFile::append(const std::string& path, std::string_view entry, bool empty_first) noexcept {
    try {
        if (fd_ >= 0 && path != path_) close();
        if (fd_ >= 0) {
            const auto now = coarse_steady_now();
            if (now >= next_check_) {
                next_check_ = now + check_interval_;
                // Deleted or replaced, the file has no name and the entries would be lost; cut short
                // by someone else, the mapping reaches past its end.
                struct stat st {};
                if (::fstat(fd_, &st) != 0 || st.st_nlink == 0 || static_cast<size_t>(st.st_size) < capacity_)
                    close();
            }
        }
        if (fd_ < 0) {
            if (!open(path)) return false;
            next_check_ = coarse_steady_now() + check_interval_;
        }
        if (empty_first) {
            std::memset(base_, 0, used_);
            used_ = 0;
            // A long entry grew the file; emptied, it goes back to its usual size.
            if (capacity_ > kStep && !resize(kStep)) {
                close();
                return false;
            }
        }
        if (entry.size() > capacity_ - used_ && !resize(round_up_to_step(used_ + entry.size()))) {
            close();
            return false;
        }
        std::memcpy(base_ + used_, entry.data(), entry.size());
        used_ += entry.size();
        return true;
    } catch (...) {
        close();
        return false;
    }
}

std::string read_mapped_entries(const std::string& path, size_t max_bytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return {};
    std::string data;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        const auto size = static_cast<size_t>(st.st_size);
        void* base = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (base != MAP_FAILED) {
            const char* bytes = static_cast<const char*>(base);
            const size_t end = entries_end(bytes, size);
            const size_t begin = end > max_bytes ? end - max_bytes : 0;
            data.assign(bytes + begin, end - begin);
            ::munmap(base, size);
        }
    }
    ::close(fd);
    return data;
}

}  // namespace qf
