#include "platform/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "platform/bounded_read.h"
#include "platform/coarse_clock.h"
#include "platform/durable_file.h"
#include "platform/files.h"

namespace qf {

LogFile::~LogFile() { close(); }

LogFile& LogFile::operator=(const LogFile& other) noexcept {
    if (this != &other) close();
    return *this;
}

LogFile::LogFile(LogFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      dev_(other.dev_),
      ino_(other.ino_),
      size_(other.size_),
      note_(std::move(other.note_)),
      check_interval_(other.check_interval_),
      next_check_(other.next_check_) {
    other.path_.clear();
}

LogFile& LogFile::operator=(LogFile&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
        other.path_.clear();
        dev_ = other.dev_;
        ino_ = other.ino_;
        size_ = other.size_;
        note_ = std::move(other.note_);
        check_interval_ = other.check_interval_;
        next_check_ = other.next_check_;
    }
    return *this;
}

void LogFile::close() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    path_.clear();
}

bool LogFile::open(const std::string& path) noexcept {
    close();
    if (path.empty()) return false;
    try {
        // O_APPEND puts every write at the end as one piece, so the lines of a second process
        // logging at the same time never interleave with these.
        std::string error;
        FileNote note;
        const int fd = open_own_file_to_append(path, O_WRONLY | O_CREAT | O_APPEND, error, nullptr, &note);
        if (note.kind != FileNote::Kind::none) note_ = std::move(note);
        if (fd < 0) return false;
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            ::close(fd);
            return false;
        }
        fd_ = fd;
        path_ = path;
        dev_ = st.st_dev;
        ino_ = st.st_ino;
        size_ = static_cast<uint64_t>(st.st_size);
        next_check_ = coarse_steady_now() + check_interval_;
        return true;
    } catch (...) {
        close();
        return false;
    }
}

// True while the name stands for the file held open, and for it alone (a second name given to it
// meanwhile is cut off when it is opened again; one that is left, as the opener could not cut it or
// another process holds the file, is tried again by each look). The size seen is taken over:
// another process may have added lines.
bool LogFile::still_named() noexcept { return still_named_alone(path_, dev_, ino_, &size_); }

// Moves a log that `adding` bytes would take past `cap` aside as its older copy. Two processes
// may both find it full: the one that moves it holds the lock a cut takes, and the other finds the
// name taken by a new file and writes there. False when the file held open was not moved (the
// name stands for another file by now): it is then opened afresh by name.
bool LogFile::move_aside_when_full(size_t adding, uint64_t cap, OlderPath older) noexcept {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return false;
    size_ = static_cast<uint64_t>(st.st_size);
    if (size_ == 0 || size_ + adding <= cap) return true;
    try {
        const FileChangeLock lock(fd_);
        if (lock.locked()) {
            struct stat named {};
            if (::lstat(path_.c_str(), &named) == 0 && named.st_dev == st.st_dev && named.st_ino == st.st_ino)
                ::rename(path_.c_str(), older(path_).c_str());
        }
    } catch (...) {
    }
    return false;
}

bool LogFile::append(const std::string& path, std::string_view data, uint64_t cap, OlderPath older) noexcept {
    try {
        if (fd_ >= 0 && path != path_) close();
        if (fd_ >= 0) {
            const auto now = coarse_steady_now();
            if (now >= next_check_) {
                next_check_ = now + check_interval_;
                if (!still_named()) close();
            }
        }
        if (fd_ < 0 && !open(path)) return false;
        if (size_ + data.size() > cap && !move_aside_when_full(data.size(), cap, older)) {
            const std::string named = path_;
            if (!open(named)) return false;
        }
        if (!write_all(fd_, data)) {
            close();  // the next line tries the file afresh
            return false;
        }
        size_ += data.size();
        return true;
    } catch (...) {
        close();
        return false;
    }
}

}  // namespace qf
