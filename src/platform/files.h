// File helpers that hide every failure behind a plain false.
#pragma once

#include <string>

namespace qf {

// True when the file's length can be read and is above zero (an empty file counts as absent).
bool FileExists(const std::string& FullPathAndFile) noexcept;

// True when the file or folder exists and its attributes can be read.
bool PathExists(const std::string& pName) noexcept;

}  // namespace qf
