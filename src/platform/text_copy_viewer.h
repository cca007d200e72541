// Shows a file to the user as text: a copy named "<name>.txt" in a temporary folder of the
// program's own (owner-only, removed when the program ends) goes to the desktop's handler for
// text files. The file itself is never handed out, so no viewer or editor can change it and a mail
// file is never opened by a mail program; the copy's path reaches the desktop as one local-file
// address, never through a shell.
#pragma once

#include <QTemporaryDir>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/desktop_launcher.h"

namespace qf {

// Files larger than this are not copied for viewing.
inline constexpr size_t kMaxViewedFileBytes = size_t{64} * 1024 * 1024;

// The name of the copies' folder: this, then six letters or digits.
inline constexpr std::string_view kTextCopyFolderPrefix = "quillfen-view-";

// Removes the copy folders (kTextCopyFolderPrefix and six letters or digits) that earlier runs of
// this user left in `temp_root` because they ended without tidying up, except `keep`. Only real
// folders owned by this user are touched, never what a link points to, and only the plain files
// in them are deleted (a folder holding anything else stays). Returns how many folders went.
size_t remove_stale_text_copies(const std::string& temp_root, const std::string& keep = {});

class TextCopyViewer {
  public:
    // The copies go into a folder made in `temp_root` (the system's temporary folder when empty).
    explicit TextCopyViewer(DesktopLauncher& launcher, std::string temp_root = {})
        : launcher_(launcher), temp_root_(std::move(temp_root)) {}

    // Copies `path` (an archive file in the spam folder: only the user's own regular file, never
    // through a link) to "<name>.txt" and asks the desktop to open the copy. `name` must be a plain
    // file name (no "/", not "." or ".."). False, with the reason in `error`, when the file cannot
    // be read, the copy cannot be written or the desktop refused it.
    bool open_copy(const std::string& path, std::string_view name, std::string& error);

    // The folder the copies are made in ("" before the first copy).
    std::string folder() const;

    // Removes the folder with every copy in it; the next copy makes a new one. The program ends
    // with std::_Exit, which runs no destructor, so each exit calls this itself.
    void remove_copies();

    // Where the copy folders are made.
    std::string temp_root() const;

  private:
    DesktopLauncher& launcher_;
    std::string temp_root_;
    std::unique_ptr<QTemporaryDir> dir_;
};

}  // namespace qf
