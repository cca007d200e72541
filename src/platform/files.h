// File helpers that hide every failure behind a plain false.
#pragma once

#include <string>
#include <string_view>

namespace qf {

// True when the file's length can be read and is above zero (an empty file counts as absent).
bool FileExists(const std::string& FullPathAndFile) noexcept;

// True when the file or folder exists and its attributes can be read.
bool PathExists(const std::string& pName) noexcept;

// Writes all of `data` to the open descriptor, going on after interrupted or partial writes.
bool write_all(int fd, std::string_view data) noexcept;

// Replaces the file at `path` with `data` so that readers see the old or the new content, never
// a part: a temporary file in the same folder, written and synced, then renamed over the old one.
// The file gets `mode` (owner-only by default). On failure nothing is left behind, the old file
// stays, and `error` (when given) says why.
bool write_file_atomically(const std::string& path, std::string_view data, unsigned mode = 0600,
                           std::string* error = nullptr) noexcept;

}  // namespace qf
