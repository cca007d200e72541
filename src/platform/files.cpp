/*
 * Tests whether a path names a non-empty regular file, either following links or, for the
 * program's own files, not following them and requiring the effective user as owner; whether a
 * path exists at all; and a write that loops until every byte is written.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace qf {

bool FileExists(const std::string& FullPathAndFile) noexcept {
    struct stat st {};
    if (FullPathAndFile.empty() || ::stat(FullPathAndFile.c_str(), &st) != 0) return false;
    // An empty file counts as absent, and a link to a regular file passes.
    return S_ISREG(st.st_mode) && st.st_size > 0;
}

bool own_file_exists(const std::string& path) noexcept {
    struct stat st {};
    // lstat does not follow a link, so a symbolic link in the name's place fails the test.
    if (path.empty() || ::lstat(path.c_str(), &st) != 0) return false;
    return S_ISREG(st.st_mode) && st.st_size > 0 && st.st_uid == ::geteuid();
}

bool PathExists(const std::string& pName) noexcept {
    struct stat st {};
    return !pName.empty() && ::stat(pName.c_str(), &st) == 0;
}

bool write_all(int fd, std::string_view data) noexcept {
    const char* p = data.data();
    size_t left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A write of nothing would loop forever, so it fails with errno set to EIO for the caller
        // to report.
        if (n == 0) {
            errno = EIO;
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace qf
