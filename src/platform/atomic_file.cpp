/*
 * Writes whole files so that the target path never holds a partial one. make_temporary_file
 * creates a uniquely named file beside the target, fills it through a callback (bytes from memory,
 * or a copy of another descriptor), flushes and closes it, and removes it when any step fails.
 * replace_file_atomically then renames that file over the target and flushes the folder, so the
 * name shows either the old contents or the new. make_private_dirs creates a missing chain of
 * folders with owner-only permissions.
 */
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/files.h"

namespace qf {

namespace {

void set_error(std::string* error, std::string text) {
    if (error != nullptr) *error = std::move(text);
}

}  // namespace

// Examples: "a/b/c" gives "a/b", "/x" gives "/", "name" gives ".", and "a/" gives "a".
std::string parent_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string errno_text(int err) { return std::strerror(err); }

// replace_file_atomically appends six X's to this prefix, so "/d/f" yields temporaries named
// "/d/f.tmp-" followed by six characters chosen by mkostemps.
std::string temporary_file_prefix(const std::string& path) { return path + ".tmp-"; }

namespace {

// Copies everything `in` holds, from its start, to the empty file `out`. False with errno set when
// a step fails.
bool copy_contents(int in, int out) {
    // The offsets are passed by pointer, so the descriptors' own positions stay unchanged. Each
    // call asks for up to 1 GiB, and a result of 0 marks the end of `in`.
    off_t in_at = 0;
    off_t out_at = 0;
    // The kernel copies within the file system (sharing the blocks where it can); where it cannot,
    // the bytes go through a buffer.
    for (;;) {
        const ssize_t n = ::copy_file_range(in, &in_at, out, &out_at, size_t{1} << 30, 0);
        if (n == 0) return true;
        if (n > 0) continue;
        if (errno == EINTR) continue;
        // These errors mean the kernel cannot copy between these two files. The buffered loop
        // below then resumes at in_at and out_at, so no byte already copied is written twice. Any
        // other error fails the copy.
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return false;
        break;
    }
    std::string buffer(1 << 16, '\0');
    for (;;) {
        const ssize_t n = ::pread(in, buffer.data(), buffer.size(), in_at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        // At the offsets the kernel's copy reached: it leaves the descriptors' positions alone.
        for (ssize_t done = 0; done < n;) {
            // pwrite may write fewer bytes than asked, so the loop resumes at the remainder. A
            // zero-byte write is reported as EIO so that the caller still finds errno set.
            const ssize_t w = ::pwrite(out, buffer.data() + done, static_cast<size_t>(n - done), out_at);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                if (w == 0) errno = EIO;
                return false;
            }
            done += w;
            out_at += w;
        }
        in_at += n;
    }
}

// Makes the file, fills it with `fill`, flushes it (when asked) and closes it; removed again when a
// step fails.
TemporaryFile make_temporary_file(const std::string& name_template, size_t suffix_length,
                                  std::optional<mode_t> mode, bool flush,
                                  const std::function<bool(int fd)>& fill) {
    TemporaryFile temp;
    // mkostemps rewrites the X's in place, so the template goes into a writable NUL-terminated
    // buffer. The `suffix_length` characters after the X's stay as given.
    std::vector<char> name(name_template.begin(), name_template.end());
    name.push_back('\0');
    const int fd = ::mkostemps(name.data(), static_cast<int>(suffix_length), O_CLOEXEC);
    if (fd < 0) {
        temp.failed = TemporaryFile::Step::create;
        temp.err = errno;
        return temp;
    }
    temp.path.assign(name.data());
    // The steps run in order (mode, contents, then the optional fsync), and the first failure
    // skips the rest.
    if (mode && ::fchmod(fd, *mode) != 0) {
        temp.failed = TemporaryFile::Step::set_mode;
    } else if (!fill(fd)) {
        temp.failed = TemporaryFile::Step::write;
    } else if (flush && ::fsync(fd) != 0) {
        temp.failed = TemporaryFile::Step::flush;
    }
    if (!temp.ok()) {
        // errno is saved before close, because close could overwrite it.
        temp.err = errno;
        ::close(fd);
    } else if (::close(fd) != 0) {
        temp.failed = TemporaryFile::Step::close;
        temp.err = errno;
    }
    if (!temp.ok()) ::unlink(temp.path.c_str());
    return temp;
}

}  // namespace

TemporaryFile write_temporary_file(const std::string& name_template, size_t suffix_length,
                                   std::string_view data, std::optional<mode_t> mode, bool flush) {
    return make_temporary_file(name_template, suffix_length, mode, flush,
                               [data](int fd) { return write_all(fd, data); });
}

TemporaryFile copy_to_temporary_file(const std::string& name_template, size_t suffix_length, int from,
                                     std::optional<mode_t> mode) {
    return make_temporary_file(name_template, suffix_length, mode, true,
                               [from](int fd) { return copy_contents(from, fd); });
}

void sync_folder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that cannot be opened or flushed is not reported, since the rename has already
    // happened by then.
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
    // When creation fails, no temporary name exists, so the message names the folder instead.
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
    // The recursion walks up to the first existing ancestor and creates folders downward from
    // there. The `parent != dir` test stops at "/" and ".", which are their own parents.
    if (parent != dir && !make_private_dirs(parent, error)) return false;
    // EEXIST is accepted so that a folder made by someone else between the stat and the mkdir
    // still counts. Existing folders keep their mode, and the umask can still narrow 0700.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        set_error(error, "cannot create the folder " + dir + ": " + errno_text(errno));
        return false;
    }
    return true;
}

}  // namespace qf
