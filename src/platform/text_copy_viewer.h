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

#include "platform/desktop_launcher.h"

namespace qf {

// Files larger than this are not copied for viewing.
inline constexpr size_t kMaxViewedFileBytes = size_t{64} * 1024 * 1024;

class TextCopyViewer {
  public:
    explicit TextCopyViewer(DesktopLauncher& launcher) : launcher_(launcher) {}

    // Copies `path` to "<name>.txt" and asks the desktop to open the copy. `name` must be a plain
    // file name (no "/", not "." or ".."). False, with the reason in `error`, when the file cannot
    // be read, the copy cannot be written or the desktop refused it.
    bool open_copy(const std::string& path, std::string_view name, std::string& error);

    // The folder the copies are made in ("" before the first copy).
    std::string folder() const;

  private:
    DesktopLauncher& launcher_;
    std::unique_ptr<QTemporaryDir> dir_;
};

}  // namespace qf
