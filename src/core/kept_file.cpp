/*
 * Implements how a KeptFile owns its descriptor: a move hands the descriptor and folder over and
 * leaves the source at -1 with an empty folder, and a copy assignment only drops what this holder
 * had.
 */
#include "core/kept_file.h"

#include <unistd.h>

#include <utility>

namespace qf {

KeptFile::~KeptFile() { close(); }

KeptFile& KeptFile::operator=(const KeptFile& other) noexcept {
    // Nothing is taken from `other`, so this holder opens its own descriptor later; assigning to
    // itself keeps the descriptor.
    if (this != &other) close();
    return *this;
}

KeptFile::KeptFile(KeptFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), folder_(std::move(other.folder_)) {
    // A moved-from string's contents are unspecified, so it is cleared to leave `other` plainly
    // closed.
    other.folder_.clear();
}

KeptFile& KeptFile::operator=(KeptFile&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        folder_ = std::move(other.folder_);
        other.folder_.clear();
    }
    return *this;
}

void KeptFile::reset(int fd, std::string folder) noexcept {
    close();
    fd_ = fd;
    folder_ = std::move(folder);
}

void KeptFile::close() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    folder_.clear();
}

}  // namespace qf
