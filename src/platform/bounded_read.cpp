/*
 * Opens local files through one gate that refuses anything but a regular file without ever
 * blocking, and in the program's own folders also refuses links and other users' files; it then
 * reads them within a byte cap, or line by line within a line cap and a total cap.
 * open_regular_file, read_regular_file and the by-name read_lines_capped all go through open_file,
 * and they close the descriptor they get. read_open_file and for_each_line_capped read from
 * wherever the descriptor stands. read_lines_capped builds its text through a callback handed to
 * for_each_line_capped.
 */
#include "platform/bounded_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/files.h"

namespace qf {

int open_file(const std::string& path, int flags, FilePlace place, std::string& error, FileRefusal* refusal,
              mode_t create_mode) {
    FileRefusal why = FileRefusal::none;
    const bool reading = (flags & O_ACCMODE) == O_RDONLY;
    // Every failure goes through here, so `error`, the caller's `refusal` and errno always agree;
    // errno is set last, after the message is stored, and -1 is the result.
    const auto refuse = [&](FileRefusal kind, int err, std::string text) {
        why = kind;
        error = std::move(text);
        if (refusal != nullptr) *refusal = why;
        errno = err;
        return -1;
    };
    // Emptying waits until the file has passed: another user's file is never touched.
    const bool truncate = (flags & O_TRUNC) != 0 && !reading;
    // O_NONBLOCK makes opening a FIFO or a device return at once instead of waiting for the other
    // end; it is taken off again below unless the caller asked for it. O_TRUNC is left out here
    // and done by ftruncate only once every check has passed.
    int open_flags = (flags & ~O_TRUNC) | O_CLOEXEC | O_NONBLOCK;
    if (place == FilePlace::own_folder) open_flags |= O_NOFOLLOW;
    const int fd = ::open(path.c_str(), open_flags, create_mode);
    if (fd < 0) {
        const int err = errno;
        if (err == ENOENT) return refuse(FileRefusal::missing, err, std::strerror(err));
        if (err == ELOOP && place == FilePlace::own_folder)
            return refuse(FileRefusal::link, err,
                          std::string(reading ? kLinkNotReadThrough : kLinkNotWrittenThrough));
        // A pipe nobody reads refuses a writer that will not wait; a device may too.
        if (err == ENXIO) return refuse(FileRefusal::not_regular, err, "not a regular file");
        // Another user's file that may not be opened says whose it is: that is what is to be mended.
        struct stat held {};
        // lstat, not stat, because own-folder opens never follow a link; only a file owned by
        // someone else turns EACCES into other_owner.
        if (err == EACCES && place == FilePlace::own_folder && ::lstat(path.c_str(), &held) == 0 &&
            held.st_uid != ::geteuid())
            return refuse(FileRefusal::other_owner, err, std::string(kFileOfAnotherUser));
        return refuse(FileRefusal::failed, err, std::strerror(err));
    }
    struct stat st {};
    int err = 0;
    if (::fstat(fd, &st) != 0) {
        err = errno;
        ::close(fd);
        return refuse(FileRefusal::failed, err, std::strerror(err));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return refuse(FileRefusal::not_regular, EINVAL, "not a regular file");
    }
    // Checked on the open descriptor, so the owner tested belongs to the file that will be used,
    // not to whatever the name points at later.
    if (place == FilePlace::own_folder && st.st_uid != ::geteuid()) {
        ::close(fd);
        return refuse(FileRefusal::other_owner, EPERM, std::string(kFileOfAnotherUser));
    }
    if ((flags & O_NONBLOCK) == 0 && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        err = errno;
        ::close(fd);
        return refuse(FileRefusal::failed, err, std::strerror(err));
    }
    if (truncate && ::ftruncate(fd, 0) != 0) {
        err = errno;
        ::close(fd);
        return refuse(FileRefusal::failed, err, std::strerror(err));
    }
    if (refusal != nullptr) *refusal = FileRefusal::none;
    return fd;
}

int open_regular_file(const std::string& path, std::string& error, FilePlace place) {
    return open_file(path, O_RDONLY, place, error);
}

bool read_open_file(int fd, size_t cap, std::string& data, std::string& error, bool* cut) {
    data.clear();
    if (cut != nullptr) *cut = false;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = std::strerror(errno);
        return false;
    }
    // One byte more than the cap tells a file that holds more from one that fits exactly.
    data.resize(std::min(cap, static_cast<size_t>(std::max<off_t>(st.st_size, 0))) + 1);
    size_t got = 0;
    for (;;) {
        if (got == data.size()) {
            // Once cap+1 bytes are held, reading stops without asking for more.
            if (got > cap) break;
            // This handles a file that holds more than its stat size said. Example: with cap 10000
            // and a claimed size 0, the room grows 1 -> 4098 -> 10001 and never goes past cap+1.
            data.resize(std::min(cap + 1, data.size() * 2 + 4096));
        }
        const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = std::strerror(errno);
            data.clear();
            return false;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    // Only a held byte beyond the cap marks the file as cut; that byte is dropped.
    if (got > cap) {
        got = cap;
        if (cut != nullptr) *cut = true;
    }
    data.resize(got);
    return true;
}

bool read_regular_file(const std::string& path, size_t cap, std::string& data, std::string& error, bool* cut,
                       FilePlace place) {
    data.clear();
    if (cut != nullptr) *cut = false;
    const int fd = open_regular_file(path, error, place);
    if (fd < 0) return false;
    const bool ok = read_open_file(fd, cap, data, error, cut);
    ::close(fd);
    return ok;
}

}  // namespace qf

namespace qf {

bool for_each_line_capped(int fd, size_t line_cap,
                          const std::function<bool(std::string_view line, bool cut)>& take, std::string& error) {
    std::string buffer(64 * 1024, '\0');
    std::string line;
    bool cut = false;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = std::strerror(errno);
            return false;
        }
        if (n == 0) break;
        std::string_view piece(buffer.data(), static_cast<size_t>(n));
        while (!piece.empty()) {
            const size_t lf = piece.find('\n');
            const std::string_view part = piece.substr(0, lf);
            // This never underflows, because `line` is never allowed past line_cap. With line_cap
            // 0, every non-empty line is cut and handed over as just "\n".
            const size_t room = line_cap - line.size();
            if (part.size() > room) cut = true;
            line.append(part.substr(0, room));
            if (lf == std::string_view::npos) break;
            line += '\n';
            // When `take` answers false, the read stops early and still counts as a success.
            if (!take(line, cut)) return true;
            line.clear();
            cut = false;
            piece.remove_prefix(lf + 1);
        }
    }
    // A last line without LF is handed over as it is; `cut` alone still forces a call, so a cut
    // line that kept no bytes (cap 0) is reported.
    if (!line.empty() || cut) take(line, cut);
    return true;
}

bool read_lines_capped(int fd, const LineCaps& caps, std::string& data, CappedRead& report,
                       std::string& error) {
    data.clear();
    report = {};
    return for_each_line_capped(
        fd, caps.line,
        [&](std::string_view line, bool cut) {
            const bool keep = !cut || caps.cut_long_lines;
            if (keep && data.size() + line.size() > caps.total) {
                report.over_total = true;
                return false;
            }
            if (cut) ++report.long_lines;
            if (keep) data += line;
            return true;
        },
        error);
}

bool read_lines_capped(const std::string& path, const LineCaps& caps, std::string& data, CappedRead& report,
                       std::string& error, FilePlace place) {
    // The outputs are cleared before opening, so a file that cannot be opened leaves them empty.
    data.clear();
    report = {};
    const int fd = open_regular_file(path, error, place);
    if (fd < 0) return false;
    const bool ok = read_lines_capped(fd, caps, data, report, error);
    ::close(fd);
    return ok;
}

}  // namespace qf
