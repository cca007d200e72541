#include "platform/atomic_file.h"

#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace qf {

namespace {

void set_error(std::string* error, std::string text) {
    if (error != nullptr) *error = std::move(text);
}

std::string parent_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

std::string errno_text(int err) { return std::strerror(err); }

std::string temporary_file_prefix(const std::string& path) { return path + ".tmp-"; }

bool replace_file_atomically(const std::string& path, std::string_view data, mode_t mode, std::string* error,
                             const std::function<bool()>& before_rename) {
    std::string templ = temporary_file_prefix(path) + "XXXXXX";
    std::vector<char> name(templ.begin(), templ.end());
    name.push_back('\0');
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        set_error(error, "cannot create a file in " + parent_of(path) + ": " + errno_text(errno));
        return false;
    }
    const std::string temp(name.data());
    const auto fail = [&](const std::string& what, int err) {
        ::unlink(temp.c_str());
        set_error(error, what + " " + temp + ": " + errno_text(err));
        return false;
    };
    if (::fchmod(fd, mode) != 0 || !write_all(fd, data) || ::fsync(fd) != 0) {
        const int err = errno;
        ::close(fd);
        return fail("cannot write", err);
    }
    if (::close(fd) != 0) return fail("cannot write", errno);
    if (before_rename && !before_rename()) {
        ::unlink(temp.c_str());
        set_error(error, "the write of " + path + " was abandoned");
        return false;
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) return fail("cannot rename", errno);
    const int dir = ::open(parent_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

bool make_private_dirs(const std::string& dir, std::string* error) {
    if (dir.empty()) {
        set_error(error, "no folder given");
        return false;
    }
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        set_error(error, dir + " is not a folder");
        return false;
    }
    const std::string parent = parent_of(dir);
    if (parent != dir && !make_private_dirs(parent, error)) return false;
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        set_error(error, "cannot create the folder " + dir + ": " + errno_text(errno));
        return false;
    }
    return true;
}

}  // namespace qf
