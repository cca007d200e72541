#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/files.h"

namespace qf {

namespace {

void set_error(std::string* error, std::string text) {
    if (error != nullptr) *error = std::move(text);
}

}  // namespace

std::string parent_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string errno_text(int err) { return std::strerror(err); }

std::string temporary_file_prefix(const std::string& path) { return path + ".tmp-"; }

TemporaryFile write_temporary_file(const std::string& name_template, size_t suffix_length,
                                   std::string_view data, std::optional<mode_t> mode, bool flush) {
    TemporaryFile temp;
    std::vector<char> name(name_template.begin(), name_template.end());
    name.push_back('\0');
    const int fd = ::mkostemps(name.data(), static_cast<int>(suffix_length), O_CLOEXEC);
    if (fd < 0) {
        temp.failed = TemporaryFile::Step::create;
        temp.err = errno;
        return temp;
    }
    temp.path.assign(name.data());
    if (mode && ::fchmod(fd, *mode) != 0) {
        temp.failed = TemporaryFile::Step::set_mode;
    } else if (!write_all(fd, data)) {
        temp.failed = TemporaryFile::Step::write;
    } else if (flush && ::fsync(fd) != 0) {
        temp.failed = TemporaryFile::Step::flush;
    }
    if (!temp.ok()) {
        temp.err = errno;
        ::close(fd);
    } else if (::close(fd) != 0) {
        temp.failed = TemporaryFile::Step::close;
        temp.err = errno;
    }
    if (!temp.ok()) ::unlink(temp.path.c_str());
    return temp;
}

void sync_folder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

int rename_into_place(const std::string& temp, const std::string& path, const std::string& folder) {
    if (::rename(temp.c_str(), path.c_str()) != 0) return errno;
    sync_folder(folder);
    return 0;
}

bool replace_file_atomically(const std::string& path, std::string_view data, mode_t mode, std::string* error,
                             const std::function<bool()>& before_rename) {
    if (path.empty()) {
        set_error(error, "no file name given");
        return false;
    }
    const TemporaryFile temp = write_temporary_file(temporary_file_prefix(path) + "XXXXXX", 0, data, mode);
    if (temp.failed == TemporaryFile::Step::create) {
        set_error(error,
                  "cannot create a temporary file in " + parent_of(path) + ": " + errno_text(temp.err));
        return false;
    }
    if (!temp.ok()) {
        set_error(error, "cannot write " + temp.path + ": " + errno_text(temp.err));
        return false;
    }
    if (before_rename && !before_rename()) {
        ::unlink(temp.path.c_str());
        set_error(error, "the write of " + path + " was abandoned");
        return false;
    }
    if (const int err = rename_into_place(temp.path, path, parent_of(path)); err != 0) {
        ::unlink(temp.path.c_str());
        set_error(error, "cannot rename " + temp.path + ": " + errno_text(err));
        return false;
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
