/*
 * Checks and tightens the ownership and permissions of the program's folders and files. Each check
 * opens the object, runs fstat on the descriptor and, when needed, runs fchmod on that same
 * descriptor, so the object changed is the one inspected. A folder link is followed, but a file
 * link is refused through O_NOFOLLOW. set_aside_foreign_entries renames entries owned by other
 * users to names from set_aside_name without replacing anything. unusable_entries reports names
 * that are not regular files, and mode_text formats permission bits.
 */
#include "platform/private_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace qf {

namespace {

// Folders are changed only when group or others may write; reading and searching stay allowed.
constexpr mode_t kOthersWrite = S_IWGRP | S_IWOTH;
// Files are changed when group or others hold any bit at all, reading included.
constexpr mode_t kOthersAny = S_IRWXG | S_IRWXO;

}  // namespace

std::string mode_text(mode_t mode) {
    char text[8];
    // The mask keeps the 12 permission bits, setuid and sticky included; a directory at 0755 gives
    // "0755", and four octal digits plus NUL fit in 8.
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

FolderCheck make_folder_private(const std::string& folder, uid_t user) {
    FolderCheck check;
    // O_NONBLOCK keeps a pipe standing under the name from blocking the open; errors other than
    // ENOENT leave the outcome at failed.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) {
            check.outcome = FolderCheck::Outcome::missing;
        } else {
            check.error = std::strerror(errno);
        }
        return check;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        check.error = std::strerror(errno);
        ::close(fd);
        return check;
    }
    // Mode and owner are recorded whatever the outcome.
    check.old_mode = st.st_mode & 07777;
    check.owner = st.st_uid;
    if (!S_ISDIR(st.st_mode)) {
        check.outcome = FolderCheck::Outcome::not_a_folder;
    } else if (st.st_uid != user) {
        check.outcome = FolderCheck::Outcome::other_owner;
    } else if ((st.st_mode & kOthersWrite) == 0) {
        check.outcome = FolderCheck::Outcome::owner_only;
    } else if (::fchmod(fd, 0700) == 0) {
        check.outcome = FolderCheck::Outcome::made_private;
    } else {
        check.error = std::strerror(errno);
    }
    ::close(fd);
    return check;
}

FileModeCheck make_file_private(const std::string& path, uid_t user) {
    FileModeCheck check;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        // missing is the default outcome, so returning here reports it.
        if (errno == ENOENT) return check;
        check.outcome = FileModeCheck::Outcome::not_changed;
        // O_NOFOLLOW makes the open fail with ELOOP when the last part of the path is a link.
        check.error = errno == ELOOP ? "it is a symbolic link" : std::strerror(errno);
        return check;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        check.outcome = FileModeCheck::Outcome::not_changed;
        check.error = std::strerror(errno);
    } else {
        check.old_mode = st.st_mode & 07777;
        if (!S_ISREG(st.st_mode)) {
            check.outcome = FileModeCheck::Outcome::not_changed;
            check.error = "it is not a regular file";
        } else if (st.st_uid != user) {
            check.outcome = FileModeCheck::Outcome::not_changed;
            check.error = "it belongs to another user";
        } else if ((st.st_mode & kOthersAny) == 0) {
            check.outcome = FileModeCheck::Outcome::owner_only;
        } else if (::fchmod(fd, 0600) == 0) {
            check.outcome = FileModeCheck::Outcome::made_private;
        } else {
            check.outcome = FileModeCheck::Outcome::not_changed;
            check.error = std::strerror(errno);
        }
    }
    ::close(fd);
    return check;
}

std::string set_aside_name(const std::string& name, int attempt) {
    // Attempt 1 gives "x.other-owner", attempt 2 gives "x.other-owner-2".
    return name + ".other-owner" + (attempt > 1 ? "-" + std::to_string(attempt) : std::string());
}

std::vector<SetAside> set_aside_foreign_entries(const std::string& folder, uid_t user,
                                                const std::function<bool(std::string_view)>& wanted) {
    std::vector<SetAside> moved;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return moved;
    const int dir_fd = ::dirfd(dir);
    // The names are gathered first: a listing that changes while it is read may skip entries.
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (name != "." && name != ".." && wanted(name)) names.emplace_back(name);
    }
    for (const std::string& name : names) {
        struct stat st {};
        // The stat does not follow links; entries that vanished or are the user's own are skipped
        // and never reported.
        if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid == user) continue;
        SetAside entry{name, st.st_uid, {}, {}};
        // Up to 100 names are tried; the loop ends on a rename, or on any error other than EEXIST.
        for (int attempt = 1; attempt <= 100 && entry.new_name.empty(); ++attempt) {
            const std::string target = set_aside_name(name, attempt);
            // RENAME_NOREPLACE fails with EEXIST instead of overwriting an existing target.
            int renamed = ::renameat2(dir_fd, name.c_str(), dir_fd, target.c_str(), RENAME_NOREPLACE);
            // EINVAL or ENOSYS mean the file system or kernel lacks the flag.
            if (renamed != 0 && (errno == EINVAL || errno == ENOSYS)) {
                // A file system without an exclusive rename: the name is looked at first.
                struct stat taken {};
                if (::fstatat(dir_fd, target.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0) {
                    // EEXIST makes the loop go on to the next name.
                    errno = EEXIST;
                } else {
                    renamed = ::renameat(dir_fd, name.c_str(), dir_fd, target.c_str());
                }
            }
            if (renamed == 0) {
                entry.new_name = target;
            } else if (errno != EEXIST) {
                entry.error = std::strerror(errno);
                break;
            }
        }
        // Reached only when all 100 names were taken.
        if (entry.new_name.empty() && entry.error.empty()) entry.error = "every name to move it to is taken";
        moved.push_back(std::move(entry));
    }
    ::closedir(dir);
    return moved;
}

std::vector<UnusableEntry> unusable_entries(const std::string& folder,
                                            const std::vector<std::string>& names) {
    std::vector<UnusableEntry> found;
    for (const std::string& name : names) {
        struct stat st {};
        // lstat does not follow links; names that are missing or are regular files are left out.
        if (::lstat((folder + "/" + name).c_str(), &st) == 0 && !S_ISREG(st.st_mode))
            found.push_back({name, S_ISLNK(st.st_mode)});
    }
    return found;
}

}  // namespace qf
