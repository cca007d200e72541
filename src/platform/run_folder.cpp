#include "platform/run_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace qf {

namespace {

// How often a folder is made anew when the one just made went before its lock was taken.
constexpr int kMakeAttempts = 5;

bool run_folder_name(std::string_view name, std::string_view prefix) {
    if (!name.starts_with(prefix)) return false;
    const std::string_view tail = name.substr(prefix.size());
    if (tail.size() != 6) return false;
    for (const char c : tail)
        if (std::isalnum(static_cast<unsigned char>(c)) == 0) return false;
    return true;
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Deletes the plain files (and links) in the open folder `dir`, never descending; false when
// anything else is in it.
bool empty_folder(int dir) {
    const int list_fd = ::dup(dir);
    if (list_fd < 0) return false;
    DIR* list = ::fdopendir(list_fd);
    if (list == nullptr) {
        ::close(list_fd);
        return false;
    }
    bool only_files = true;
    while (const dirent* e = ::readdir(list)) {
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (::fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode) || ::unlinkat(dir, e->d_name, 0) != 0) only_files = false;
    }
    ::closedir(list);
    return only_files;
}

}  // namespace

RunFolder::RunFolder(std::string parent, std::string prefix)
    : parent_(std::move(parent)), prefix_(std::move(prefix)) {}

RunFolder::~RunFolder() { remove(); }

bool RunFolder::still_there() const {
    if (fd_ < 0) return false;
    struct stat held {};
    struct stat named {};
    // The folder is held open, so its identity cannot pass to another folder made under its name.
    return ::fstat(fd_, &held) == 0 && held.st_nlink > 0 && ::lstat(path_.c_str(), &named) == 0 &&
           S_ISDIR(named.st_mode) && same_file(held, named);
}

void RunFolder::release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    path_.clear();
}

std::string RunFolder::ensure(std::string& error) {
    if (fd_ >= 0) {
        if (still_there()) return path_;
        // Gone, or something else stands under its name now: it is not ours to touch any more.
        release();
    }
    for (int attempt = 0; attempt < kMakeAttempts; ++attempt) {
        std::string name = parent_ + "/" + prefix_ + "XXXXXX";
        // mkdtemp: owner-only, under a name nobody else can take.
        if (::mkdtemp(name.data()) == nullptr) {
            error = "no folder can be made in " + parent_ + " (" + std::strerror(errno) + ")";
            return {};
        }
        const int fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        // Until the lock is taken, another run's start-up may take the new folder for one whose run
        // has ended; it then holds the lock itself or has removed the folder, and a new one is made.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            continue;
        }
        fd_ = fd;
        path_ = std::move(name);
        if (still_there()) return path_;
        release();
    }
    error = "every folder made in " + parent_ + " went at once";
    return {};
}

void RunFolder::remove() {
    if (fd_ < 0) return;
    if (still_there() && empty_folder(fd_)) ::rmdir(path_.c_str());
    release();
}

size_t remove_ended_run_folders(const std::string& parent, std::string_view prefix) {
    const int root = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) return 0;
    std::vector<std::string> names;
    if (const int list_fd = ::dup(root); list_fd >= 0) {
        if (DIR* list = ::fdopendir(list_fd)) {
            while (const dirent* e = ::readdir(list))
                if (run_folder_name(e->d_name, prefix)) names.emplace_back(e->d_name);
            ::closedir(list);
        } else {
            ::close(list_fd);
        }
    }
    size_t removed = 0;
    for (const std::string& name : names) {
        // Opened without following a link: a link by that name is not a folder of ours.
        const int dir = ::openat(root, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (dir < 0) continue;
        struct stat st {};
        // A lock that cannot be had is held by a run that goes on (this one's own included).
        const bool ended = ::fstat(dir, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
                           ::flock(dir, LOCK_EX | LOCK_NB) == 0;
        // Removed while the lock is held, and only while the name still stands for that folder.
        struct stat named {};
        if (ended && empty_folder(dir) && ::fstatat(root, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            same_file(st, named) && ::unlinkat(root, name.c_str(), AT_REMOVEDIR) == 0)
            ++removed;
        ::close(dir);
    }
    ::close(root);
    return removed;
}

}  // namespace qf
