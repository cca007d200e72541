#include "platform/text_copy_viewer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QUrl>
#include <cctype>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/bounded_read.h"

namespace qf {

namespace {

bool plain_file_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos && name.size() <= 200;
}

bool copy_folder_name(std::string_view name) {
    if (!name.starts_with(kTextCopyFolderPrefix)) return false;
    const std::string_view tail = name.substr(kTextCopyFolderPrefix.size());
    if (tail.size() != 6) return false;
    for (const char c : tail)
        if (std::isalnum(static_cast<unsigned char>(c)) == 0) return false;
    return true;
}

// Deletes the plain files (and links) in the open folder `dir`, never descending; false when
// anything else is in it.
bool empty_copy_folder(int dir) {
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

size_t remove_stale_text_copies(const std::string& temp_root, const std::string& keep) {
    const int root = ::open(temp_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) return 0;
    // The folder in use now is known by its file identity, whatever way its path is written.
    struct stat kept {};
    const bool keeping = !keep.empty() && ::stat(keep.c_str(), &kept) == 0;
    std::vector<std::string> names;
    if (const int list_fd = ::dup(root); list_fd >= 0) {
        if (DIR* list = ::fdopendir(list_fd)) {
            while (const dirent* e = ::readdir(list))
                if (copy_folder_name(e->d_name)) names.emplace_back(e->d_name);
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
        const bool ours = ::fstat(dir, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
                          !(keeping && st.st_dev == kept.st_dev && st.st_ino == kept.st_ino);
        const bool emptied = ours && empty_copy_folder(dir);
        ::close(dir);
        if (emptied && ::unlinkat(root, name.c_str(), AT_REMOVEDIR) == 0) ++removed;
    }
    ::close(root);
    return removed;
}

std::string TextCopyViewer::temp_root() const {
    return temp_root_.empty() ? QDir::tempPath().toStdString() : temp_root_;
}

void TextCopyViewer::remove_copies() { dir_.reset(); }

std::string TextCopyViewer::folder() const {
    return dir_ != nullptr && dir_->isValid() ? dir_->path().toStdString() : std::string();
}

bool TextCopyViewer::open_copy(const std::string& path, std::string_view name, std::string& error) {
    if (!plain_file_name(name)) {
        error = "not a plain file name";
        return false;
    }
    std::string data;
    bool cut = false;
    if (!read_regular_file(path, kMaxViewedFileBytes, data, error, &cut, FilePlace::own_folder)) {
        error = "the archived copy cannot be read (" + error + ")";
        return false;
    }
    if (cut) {
        error = "the file is too large to be shown";
        return false;
    }
    if (dir_ == nullptr || !dir_->isValid()) {
        // Made with mkdtemp: owner-only, under a name nobody else can take.
        dir_ = std::make_unique<QTemporaryDir>(
            QString::fromStdString(temp_root() + "/" + std::string(kTextCopyFolderPrefix)) +
            QStringLiteral("XXXXXX"));
        if (!dir_->isValid()) {
            error = "no temporary folder can be made (" + dir_->errorString().toStdString() + ")";
            dir_.reset();
            return false;
        }
    }
    const std::string copy = folder() + "/" + std::string(name) + ".txt";
    if (!replace_file_atomically(copy, data, 0600, &error)) {
        error = "the copy to show cannot be written (" + error + ")";
        return false;
    }
    if (!launcher_.open_url(QUrl::fromLocalFile(QString::fromStdString(copy)))) {
        error = "the desktop has no program for text files";
        return false;
    }
    return true;
}

}  // namespace qf
