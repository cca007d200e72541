#include "platform/private_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace qf {

namespace {

constexpr mode_t kOthersWrite = S_IWGRP | S_IWOTH;
constexpr mode_t kOthersAny = S_IRWXG | S_IRWXO;

}  // namespace

std::string mode_text(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

FolderCheck make_folder_private(const std::string& folder, uid_t user) {
    FolderCheck check;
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
        if (errno == ENOENT) return check;
        check.outcome = FileModeCheck::Outcome::not_changed;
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

std::vector<std::string> linked_names(const std::string& folder, const std::vector<std::string>& names) {
    std::vector<std::string> linked;
    for (const std::string& name : names) {
        struct stat st {};
        if (::lstat((folder + "/" + name).c_str(), &st) == 0 && S_ISLNK(st.st_mode)) linked.push_back(name);
    }
    return linked;
}

}  // namespace qf
