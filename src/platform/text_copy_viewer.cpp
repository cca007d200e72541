#include "platform/text_copy_viewer.h"

#include <QDir>
#include <QUrl>

#include "platform/atomic_file.h"
#include "platform/bounded_read.h"

namespace qf {

namespace {

bool plain_file_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos && name.size() <= 200;
}

}  // namespace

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
    if (!read_regular_file(path, kMaxViewedFileBytes, data, error, &cut)) return false;
    if (cut) {
        error = "the file is too large to be shown";
        return false;
    }
    if (dir_ == nullptr || !dir_->isValid()) {
        // Made with mkdtemp: owner-only, under a name nobody else can take.
        dir_ = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/quillfen-view-XXXXXX"));
        if (!dir_->isValid()) {
            error = "no temporary folder: " + dir_->errorString().toStdString();
            dir_.reset();
            return false;
        }
    }
    const std::string copy = folder() + "/" + std::string(name) + ".txt";
    if (!replace_file_atomically(copy, data, 0600, &error)) return false;
    if (!launcher_.open_url(QUrl::fromLocalFile(QString::fromStdString(copy)))) {
        error = "the desktop has no program for text files";
        return false;
    }
    return true;
}

}  // namespace qf
