// Whole-file replacement that never leaves a half-written file behind, and private folders.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

namespace qf {

// Writes `data` to a temporary file beside `path` (created with `mode`), flushes it to disk and
// renames it over `path`, then flushes the folder. Readers see the old file or the new one, never
// a part of either. On failure `path` is untouched, the temporary file is removed, `error` (when
// given) says why and the result is false.
//
// `before_rename` runs after the temporary file is complete and before the rename; returning
// false abandons the write as a failure (tests use it to simulate a crash or a full disk).
bool replace_file_atomically(const std::string& path, std::string_view data, mode_t mode, std::string* error,
                             const std::function<bool()>& before_rename = {});

// Prefix of the temporary files that replace_file_atomically makes for `path`.
std::string temporary_file_prefix(const std::string& path);

// Creates the folder and any missing parents; the folders it creates are owner-only (0700).
bool make_private_dirs(const std::string& dir, std::string* error);

// The text of errno for messages.
std::string errno_text(int err);

}  // namespace qf
