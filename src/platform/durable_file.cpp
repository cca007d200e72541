#include "platform/durable_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/bounded_read.h"
#include "platform/files.h"

namespace qf {

namespace {

std::string reason(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// A staged file's temporary name: the prefix, the six characters mkostemps fills in (letters and
// digits), the suffix.
constexpr std::string_view kStagedPrefix = ".qf-";
constexpr std::string_view kStagedSuffix = ".tmp";
constexpr size_t kStagedRandomChars = 6;

bool is_ascii_alnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

StagedFile::StagedFile(const std::string& folder, std::string_view data, Flush flush)
    : folder_(folder), flush_(flush) {
    std::string name = (folder.empty() ? std::string(".") : folder) + "/";
    name.append(kStagedPrefix).append(kStagedRandomChars, 'X').append(kStagedSuffix);
    const TemporaryFile temp =
        write_temporary_file(name, kStagedSuffix.size(), data, std::nullopt, flush == Flush::now);
    const auto text = [&](const char* what) { return std::string(what) + ": " + std::strerror(temp.err); };
    switch (temp.failed) {
        case TemporaryFile::Step::none:
            temp_path_ = temp.path;
            break;
        case TemporaryFile::Step::create:
            error_ = text("cannot create a temporary file");
            break;
        case TemporaryFile::Step::set_mode:
        case TemporaryFile::Step::write:
            error_ = text("cannot write");
            break;
        case TemporaryFile::Step::flush:
            error_ = text("cannot flush to disk");
            break;
        case TemporaryFile::Step::close:
            error_ = text("cannot close");
            break;
    }
}

StagedFile::~StagedFile() {
    if (!temp_path_.empty()) ::unlink(temp_path_.c_str());
}

StagedFile::Commit StagedFile::commit(const std::string& path, bool replace) {
    if (temp_path_.empty()) {
        if (error_.empty()) error_ = "nothing staged";
        return Commit::failed;
    }
    error_.clear();
    if (replace) {
        if (const int err = rename_into_place(temp_path_, path, folder_); err != 0) {
            error_ = std::string("cannot rename: ") + std::strerror(err);
            return Commit::failed;
        }
        temp_path_.clear();
        return Commit::done;
    }
    if (::renameat2(AT_FDCWD, temp_path_.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
        if (errno == EEXIST) return Commit::name_taken;
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
            error_ = reason("cannot rename");
            return Commit::failed;
        }
        // A file system without an exclusive rename: a hard link also fails on an existing name.
        if (::link(temp_path_.c_str(), path.c_str()) != 0) {
            if (errno == EEXIST) return Commit::name_taken;
            error_ = reason("cannot link");
            return Commit::failed;
        }
        ::unlink(temp_path_.c_str());
    }
    temp_path_.clear();
    if (flush_ == Flush::now) sync_folder(folder_);
    return Commit::done;
}

bool is_staged_file_name(std::string_view name) {
    if (name.size() != kStagedPrefix.size() + kStagedRandomChars + kStagedSuffix.size()) return false;
    if (name.substr(0, kStagedPrefix.size()) != kStagedPrefix) return false;
    if (name.substr(name.size() - kStagedSuffix.size()) != kStagedSuffix) return false;
    for (const char c : name.substr(kStagedPrefix.size(), kStagedRandomChars)) {
        if (!is_ascii_alnum(c)) return false;
    }
    return true;
}

void remove_stale_staged_files(const std::string& folder,
                               const std::function<void(const std::string&)>& report) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;
    const int dir_fd = ::dirfd(dir);
    // The names are gathered first: a listing that is changed while it is read may skip entries.
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(dir)) {
        if (is_staged_file_name(entry->d_name)) stale.emplace_back(entry->d_name);
    }
    for (const std::string& name : stale) {
        // Looked at without following a link: a link of that name may point anywhere.
        struct stat st {};
        if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        if (::unlinkat(dir_fd, name.c_str(), 0) == 0) {
            if (report) report("Removed a temporary file left by an interrupted write: " + name);
        } else if (report) {
            report("Could not remove the temporary file " + name + ": " + std::strerror(errno));
        }
    }
    ::closedir(dir);
}

namespace {

// Copies everything `in` holds, from its start, to the empty file `out`. False with errno set when
// a step fails.
bool copy_contents(int in, int out) {
    off_t in_at = 0;
    off_t out_at = 0;
    // The kernel copies within the file system (sharing the blocks where it can); where it cannot,
    // the bytes go through a buffer.
    for (;;) {
        const ssize_t n = ::copy_file_range(in, &in_at, out, &out_at, size_t{1} << 30, 0);
        if (n == 0) return true;
        if (n > 0) continue;
        if (errno == EINTR) continue;
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return false;
        break;
    }
    std::string buffer(1 << 16, '\0');
    for (;;) {
        const ssize_t n = ::pread(in, buffer.data(), buffer.size(), in_at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        if (::pwrite(out, buffer.data(), static_cast<size_t>(n), out_at) != n) {
            if (errno == 0) errno = EIO;
            return false;
        }
        in_at += n;
        out_at += n;
    }
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

NameCut cut_other_names_off(const std::string& path, int fd) {
    NameCut cut;
    const auto failed = [&cut](const char* what) {
        cut.outcome = NameCut::Outcome::failed;
        cut.error = reason(what);
        return cut;
    };
    // One process at a time: another one that finds the file to cut waits here, and then finds the
    // name standing for the copy (or the log's older copy moved aside meanwhile, which holds the
    // same lock).
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) return failed("cannot lock it");
    }
    struct Unlock {
        int fd;
        ~Unlock() { ::flock(fd, LOCK_UN); }
    } unlock{fd};
    struct stat held {};
    struct stat named {};
    if (::fstat(fd, &held) != 0) return failed("cannot look at it");
    if (held.st_nlink <= 1 || ::lstat(path.c_str(), &named) != 0 || !same_file(held, named)) return cut;
    // Read through a descriptor of its own: the holder's may be open for writing only.
    const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (in < 0) return failed("cannot read it");
    struct stat reading {};
    if (::fstat(in, &reading) != 0 || !same_file(held, reading)) {
        ::close(in);
        return cut;  // replaced meanwhile: the holder opens the new file
    }
    const std::string folder = parent_of(path);
    std::string name = (folder.empty() ? std::string(".") : folder) + "/";
    name.append(kStagedPrefix).append(kStagedRandomChars, 'X').append(kStagedSuffix);
    const int out = ::mkostemps(name.data(), static_cast<int>(kStagedSuffix.size()), O_CLOEXEC);
    if (out < 0) {
        const int err = errno;
        ::close(in);
        errno = err;
        return failed("cannot make a file to copy it to");
    }
    bool ok = ::fchmod(out, 0600) == 0 && copy_contents(in, out) && ::fsync(out) == 0;
    int err = errno;
    ::close(in);
    if (::close(out) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && ::rename(name.c_str(), path.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(name.c_str());
        errno = err;
        return failed("cannot copy it");
    }
    sync_folder(folder);
    cut.outcome = NameCut::Outcome::cut;
    return cut;
}

int open_own_file_to_append(const std::string& path, int flags, std::string& error, FileRefusal* refusal,
                            std::string* note) {
    if (note != nullptr) note->clear();
    // A name that gains another one again at once is cut off twice at most; then the file is used.
    for (int attempt = 0;; ++attempt) {
        const int fd = open_file(path, flags, FilePlace::own_folder, error, refusal);
        if (fd < 0) return fd;
        struct stat st {};
        struct stat named {};
        if (::fstat(fd, &st) != 0 || attempt == 2) return fd;
        // Opened just before another process cut the name off, the file is the other name's
        // alone by now: the name is opened again.
        if (::lstat(path.c_str(), &named) != 0 || !same_file(st, named)) {
            ::close(fd);
            continue;
        }
        if (st.st_nlink <= 1) return fd;
        const NameCut cut = cut_other_names_off(path, fd);
        if (cut.outcome == NameCut::Outcome::failed) {
            if (note != nullptr)
                *note = path +
                        " has another name besides this one (a hard link), which could not be cut off (" +
                        cut.error +
                        "); Quillfen adds to the file as it is, so what it adds reaches that name too";
            return fd;
        }
        if (cut.outcome == NameCut::Outcome::cut && note != nullptr)
            *note = path +
                    " had another name besides this one (a hard link: a snapshot or a backup, say); "
                    "it now stands for a copy of its own (owner-only), so the other name keeps what it "
                    "held and nothing Quillfen adds reaches it";
        ::close(fd);
    }
}

bool append_durably(const std::string& path, std::string_view data, std::string& error, std::string* note) {
    // A link in the file's place is not written through (its target is none of the program's), and
    // neither is a pipe or another user's file.
    FileRefusal refusal = FileRefusal::none;
    std::string why;
    const int fd = open_own_file_to_append(path, O_RDWR | O_CREAT | O_APPEND, why, &refusal, note);
    if (fd < 0) {
        error =
            refusal == FileRefusal::failed || refusal == FileRefusal::missing ? "cannot open: " + why : why;
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = reason("cannot read its size");
        ::close(fd);
        return false;
    }
    const off_t old_size = st.st_size;
    std::string piece;
    char last = '\n';
    if (old_size > 0 && ::pread(fd, &last, 1, old_size - 1) != 1) last = '\n';
    if (last != '\n') piece = "\r\n";
    piece.append(data);

    bool ok = write_all(fd, piece);
    if (!ok) error = reason("cannot write");
    if (ok && ::fdatasync(fd) != 0) {
        ok = false;
        error = reason("cannot flush to disk");
    }
    if (!ok && ::ftruncate(fd, old_size) == 0) ::fdatasync(fd);
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = reason("cannot close");
    }
    // A file that was just made is only found after a crash once its folder is on disk.
    if (ok && old_size == 0) sync_folder(parent_of(path));
    return ok;
}

void BackgroundAppend::start(std::string path, std::string data) {
    job_.start([path = std::move(path), data = std::move(data)]() mutable {
        Appended a;
        a.ok = append_durably(path, data, a.error, &a.note);
        a.data = std::move(data);
        return a;
    });
}

bool BackgroundAppend::wait(std::string& data, std::string& error, std::string* note) {
    if (note != nullptr) note->clear();
    if (!job_.busy()) {
        data.clear();
        return true;
    }
    Appended a = job_.wait();
    data = std::move(a.data);
    error = std::move(a.error);
    if (note != nullptr) *note = std::move(a.note);
    return a.ok;
}

std::vector<std::string> flush_files_to_disk(const std::vector<std::string>& paths,
                                             const std::string& folder) {
    std::vector<std::string> errors(paths.size());
    std::vector<int> fds(paths.size(), -1);
    for (size_t i = 0; i < paths.size(); ++i) {
        std::string why;
        fds[i] = open_file(paths[i], O_RDONLY, FilePlace::own_folder, why);
        if (fds[i] < 0)
            errors[i] = "cannot open: " + why;
        else
            ::sync_file_range(fds[i], 0, 0, SYNC_FILE_RANGE_WRITE);  // only a head start: fsync decides
    }
    for (size_t i = 0; i < paths.size(); ++i) {
        if (fds[i] < 0) continue;
        if (::fsync(fds[i]) != 0) errors[i] = reason("cannot flush to disk");
        ::close(fds[i]);
    }
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0 || ::fsync(dir) != 0) {
        const std::string why = reason("cannot flush the folder");
        for (std::string& e : errors)
            if (e.empty()) e = why;
    }
    if (dir >= 0) ::close(dir);
    return errors;
}

bool flush_to_disk(const std::string& path, std::string& error) {
    std::string why;
    const int fd = open_file(path, O_RDONLY, FilePlace::own_folder, why);
    if (fd < 0) {
        error = "cannot open: " + why;
        return false;
    }
    const bool ok = ::fsync(fd) == 0;
    if (!ok) error = reason("cannot flush to disk");
    ::close(fd);
    if (ok) sync_folder(parent_of(path));
    return ok;
}

bool read_whole_file(const std::string& path, size_t cap, std::string& data, std::string& error) {
    std::string why;
    FileRefusal refusal = FileRefusal::none;
    const int fd = open_file(path, O_RDONLY, FilePlace::own_folder, why, &refusal);
    if (fd < 0) {
        error =
            refusal == FileRefusal::failed || refusal == FileRefusal::missing ? "cannot open: " + why : why;
        return false;
    }
    bool cut = false;
    std::string out;
    // What is reserved and read is bounded by the cap, whatever size the file claims (a sparse
    // file of gigabytes holds them all).
    const bool read = read_open_file(fd, cap, out, why, &cut);
    ::close(fd);
    if (!read) {
        error = "cannot read: " + why;
        return false;
    }
    if (cut) {
        error = "it is larger than " + std::to_string(cap) + " bytes, more than Quillfen writes there";
        return false;
    }
    data = std::move(out);
    return true;
}

}  // namespace qf
