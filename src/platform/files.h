// File helpers that hide every failure behind a plain false.
#pragma once

#include <array>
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

// Why a file was not read: a symbolic link stands in its place, and the program never reads
// through one in its folders (whoever made the link chose what would be read).
inline constexpr std::string_view kLinkNotReadThrough = "it is a symbolic link, which is not read through";

// Why a file in one of the program's folders was not used: another user owns it.
inline constexpr std::string_view kFileOfAnotherUser = "it belongs to another user";

// The files the program writes in its spam folder: the log and its older copy, the crash trace,
// the index (and the older one it replaces), the report rows, the crash report's text and page,
// and the mark of the message being examined.
inline constexpr std::array<std::string_view, 9> kSpamFolderFileNames = {
    "log.txt",    "log.old.txt", "qf.tmp",           "index2.txt",   "index.txt",
    "report.txt", "out.txt",     "errorreport.html", "examining.tmp"};

// The settings file's name, and the names the settings store keeps beside it.
inline constexpr std::string_view kSettingsFileName = "settings.ini";
inline constexpr std::array<std::string_view, 2> kSettingsSideSuffixes = {".lock", ".damaged"};

// True when a regular file of the user's, not empty, stands under the name in one of the
// program's folders: never a link (to whatever), never another user's file.
bool own_file_exists(const std::string& path) noexcept;

// Writes all of `data` to the open descriptor, going on after interrupted or partial writes.
bool write_all(int fd, std::string_view data) noexcept;

}  // namespace qf
