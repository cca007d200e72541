// File helpers that hide every failure behind a plain false.
#pragma once

#include <string>
#include <string_view>

namespace qf {

// True when the file's length can be read and is above zero (an empty file counts as absent).
bool FileExists(const std::string& FullPathAndFile) noexcept;

// True when the file or folder exists and its attributes can be read.
bool PathExists(const std::string& pName) noexcept;

// Why a file was not written: a symbolic link stands in its place, and the program never writes
// through one in its folders.
inline constexpr std::string_view kLinkNotWrittenThrough =
    "it is a symbolic link, which is not written through";

// Writes all of `data` to the open descriptor, going on after interrupted or partial writes.
bool write_all(int fd, std::string_view data) noexcept;

}  // namespace qf
