// Shows a file to the user as text: a copy named "<name>.txt" in a temporary folder of the
// program's own (owner-only, locked while the run lives, removed when it ends) goes to the
// desktop's handler for text files. The file itself is never handed out, so no viewer or editor
// can change it and a mail file is never opened by a mail program; the copy's path reaches the
// desktop's opener as one argument, never through a shell.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "platform/desktop_launcher.h"
#include "platform/run_folder.h"

namespace qf {

// Files larger than this are not copied for viewing.
inline constexpr size_t kMaxViewedFileBytes = size_t{64} * 1024 * 1024;

// The name of the copies' folder: this, then six letters or digits.
inline constexpr std::string_view kTextCopyFolderPrefix = "quillfen-view-";

// Removes the copy folders (kTextCopyFolderPrefix and six letters or digits) in `temp_root` of
// this user's runs that have ended without tidying up (killed, or the machine went down); the
// folders of runs that go on, this one's and those of other sessions, stay. Only real folders
// owned by this user are touched, never what a link points to, and only the plain files in them
// are deleted (a folder holding anything else stays). Returns how many folders went.
size_t remove_stale_text_copies(const std::string& temp_root);

class TextCopyViewer {
  public:
    // The copies go into a folder made in `temp_root` (the system's temporary folder when empty).
    explicit TextCopyViewer(DesktopLauncher& launcher, std::string temp_root = {});

    // Copies `path` (an archive file in the spam folder: only the user's own regular file, never
    // through a link) to "<name>.txt" and asks the desktop to open the copy, waiting (the window
    // kept answering) until the desktop's opener says whether it could. `name` must be a plain file
    // name (no "/", not "." or ".."). False, with the reason in `error`, when the file cannot be
    // read, the copy cannot be written or the desktop could not open it. The folder is made again
    // when the one made before has gone.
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
    RunFolder folder_;
};

}  // namespace qf
