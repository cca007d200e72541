/*
 * Copies a file the user asks to see into a per-run temporary folder as "<name>.txt" and hands
 * that copy to the desktop launcher. open_copy checks the name, reads the file, checks its size,
 * makes sure the folder exists, writes the copy and then opens it. It stops at the first failure
 * and leaves the reason in `error`.
 */
#include "platform/text_copy_viewer.h"

#include <QDir>

#include "platform/atomic_file.h"
#include "platform/bounded_read.h"

namespace qf {

namespace {

// The name becomes one path component of the copy, so a slash, a NUL, "." or ".." could place the
// copy outside the folder; the 200-byte cap keeps the name short.
bool plain_file_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos && name.size() <= 200;
}

std::string default_temp_root() { return QDir::tempPath().toStdString(); }

}  // namespace

size_t remove_stale_text_copies(const std::string& temp_root) {
    return remove_ended_run_folders(temp_root, kTextCopyFolderPrefix);
}

TextCopyViewer::TextCopyViewer(DesktopLauncher& launcher, std::string temp_root)
    : launcher_(launcher),
      temp_root_(temp_root.empty() ? default_temp_root() : std::move(temp_root)),
      folder_(temp_root_, std::string(kTextCopyFolderPrefix)) {}

std::string TextCopyViewer::temp_root() const { return temp_root_; }

void TextCopyViewer::remove_copies() { folder_.remove(); }

std::string TextCopyViewer::folder() const { return folder_.path(); }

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
    // read_regular_file stops at kMaxViewedFileBytes and sets `cut`, so showing what was read
    // would present a shortened file as if it were whole; it is refused instead.
    if (cut) {
        error = "the file is too large to be shown";
        return false;
    }
    // Made again when it has gone since the last copy (removed by hand or by a cleaner of the
    // temporary folder).
    std::string folder_error;
    const std::string folder = folder_.ensure(folder_error);
    if (folder.empty()) {
        error = "no temporary folder can be made (" + folder_error + ")";
        return false;
    }
    const std::string copy = folder + "/" + std::string(name) + ".txt";
    // The copy is written owner-only (0600). A copy of the same name from an earlier call is
    // replaced, so opening the file again shows what the archive holds now.
    if (!replace_file_atomically(copy, data, 0600, &error)) {
        error = "the copy to show cannot be written (" + error + ")";
        return false;
    }
    // Reports the launcher's own answer, and its error text, as the outcome.
    return launcher_.open_file(copy, "text files", error);
}

}  // namespace qf
