#include "platform/durable_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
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

bool append_durably(const std::string& path, std::string_view data, std::string& error) {
    // A link in the file's place is not written through (its target is none of the program's), and
    // neither is a pipe or another user's file.
    FileRefusal refusal = FileRefusal::none;
    std::string why;
    const int fd = open_file(path, O_RDWR | O_CREAT | O_APPEND, FilePlace::own_folder, why, &refusal);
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
        a.ok = append_durably(path, data, a.error);
        a.data = std::move(data);
        return a;
    });
}

bool BackgroundAppend::wait(std::string& data, std::string& error) {
    if (!job_.busy()) {
        data.clear();
        return true;
    }
    Appended a = job_.wait();
    data = std::move(a.data);
    error = std::move(a.error);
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
