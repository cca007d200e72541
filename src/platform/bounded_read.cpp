#include "platform/bounded_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qf {

bool read_regular_file(const std::string& path, size_t cap, std::string& data, std::string& error,
                       bool* cut) {
    data.clear();
    if (cut != nullptr) *cut = false;
    // Opened without waiting, so that a pipe under the name cannot hold the caller up.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = "not a regular file";
        return false;
    }
    // One byte more than the cap tells a file that holds more from one that fits exactly.
    data.resize(std::min(cap, static_cast<size_t>(std::max<off_t>(st.st_size, 0))) + 1);
    size_t got = 0;
    for (;;) {
        if (got == data.size()) {
            if (got > cap) break;
            data.resize(std::min(cap + 1, data.size() * 2 + 4096));
        }
        const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = std::strerror(errno);
            ::close(fd);
            data.clear();
            return false;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    if (got > cap) {
        got = cap;
        if (cut != nullptr) *cut = true;
    }
    data.resize(got);
    return true;
}

}  // namespace qf
