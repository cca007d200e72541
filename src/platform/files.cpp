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
    return S_ISREG(st.st_mode) && st.st_size > 0;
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
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

bool write_file_atomically(const std::string& path, std::string_view data, unsigned mode,
                           std::string* error) noexcept {
    auto fail = [&](const char* what, int err) {
        if (error) *error = std::string(what) + ": " + std::strerror(err);
        return false;
    };
    try {
        if (path.empty()) return fail("no path", EINVAL);
        std::string pattern = path + ".XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        const int fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0) return fail("cannot create a temporary file", errno);
        const std::string tmp(name.data());
        auto abandon = [&](const char* what) {
            const int err = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            return fail(what, err);
        };
        if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) return abandon("cannot set the file mode");
        if (!write_all(fd, data)) return abandon("cannot write");
        if (::fsync(fd) != 0) return abandon("cannot sync");
        if (::close(fd) != 0) {
            const int err = errno;
            ::unlink(tmp.c_str());
            return fail("cannot close", err);
        }
        if (::rename(tmp.c_str(), path.c_str()) != 0) {
            const int err = errno;
            ::unlink(tmp.c_str());
            return fail("cannot replace the file", err);
        }
        return true;
    } catch (...) {
        return fail("out of memory", ENOMEM);
    }
}

}  // namespace qf
