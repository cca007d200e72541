#include "platform/files.h"

#include "platform/durable_file.h"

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
        if (n == 0) {
            errno = EIO;
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

bool write_file_atomically(const std::string& path, std::string_view data, unsigned mode,
                           std::string* error) noexcept {
    try {
        std::string why;
        if (path.empty()) why = "no path";
        else if (replace_file_atomically(path, data, why)) {
            if (mode != 0600 && ::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0) why = "cannot set the file mode";
            else return true;
        }
        if (error) *error = why;
        return false;
    } catch (...) {
        if (error) *error = "out of memory";
        return false;
    }
}

}  // namespace qf
