// The desktop's opener of files (xdg-open): it starts the program the desktop has for a file's
// kind and ends as soon as it has handed the file over, its exit status saying whether it could.
// It is started with the file as its one argument, never through a shell, and waited for with the
// window's events delivered meanwhile, for a bounded time.
#pragma once

#include <string>

namespace qf {

// The opener, looked for on the search path.
inline constexpr const char* kDesktopOpener = "xdg-open";
// How long the opener is waited for. One still running then is taken to have opened the file:
// some openers hand over only when the program they started has ended.
inline constexpr int kDesktopOpenerWaitMs = 4000;

// What went wrong, in words, for an opener named `opener` that ended with `exit_status` (not 0)
// on a file of `kind` ("text files").
std::string desktop_opener_failure(const std::string& opener, int exit_status, const std::string& kind);

// Runs the opener at `opener_path` on the file `path` and waits until it ends or `wait_ms` have
// passed, delivering events meanwhile (the opener left running runs on and is not stopped). False,
// with the reason in words in `error`, when it could not be started, stopped abnormally or ended
// with a failure status.
bool run_desktop_opener(const std::string& opener_path, const std::string& path, const std::string& kind,
                        int wait_ms, std::string& error);

}  // namespace qf
