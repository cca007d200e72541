// Whole-file replacement that never leaves a half-written file behind, and private folders.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qf {

// The two halves of every write that must never leave a half-written file behind: a temporary file
// written in full and flushed to disk, then renamed into place with its folder flushed.

// What write_temporary_file made, or which step failed and why.
struct TemporaryFile {
    enum class Step { none, create, set_mode, write, flush, close };
    std::string path;  // the temporary file's name (also when a step after its creation failed)
    Step failed = Step::none;
    int err = 0;  // errno of the failed step
    bool ok() const { return failed == Step::none; }
};

// Creates a new file from `name_template`, whose six X's are followed by `suffix_length` fixed
// characters (owner-only, or `mode` when given), writes `data` to it, flushes it to disk (unless
// `flush` is false: the caller then flushes it later) and closes it. On failure the file is
// removed again.
TemporaryFile write_temporary_file(const std::string& name_template, size_t suffix_length,
                                   std::string_view data, std::optional<mode_t> mode, bool flush = true);

// The same with what the open file `from` holds from its start, flushed to disk: copied by the
// kernel within the file system where it can (sharing the blocks), else through a buffer.
TemporaryFile copy_to_temporary_file(const std::string& name_template, size_t suffix_length, int from,
                                     std::optional<mode_t> mode);

// A rename is only durable once the folder that holds the new name is on disk too.
void sync_folder(const std::string& folder);

// Renames `temp` to `path`, replacing any file of that name, then flushes `folder`. Answers 0, or
// the errno of a failed rename (then nothing was moved).
int rename_into_place(const std::string& temp, const std::string& path, const std::string& folder);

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

// The folder part of a path ("." when there is none).
std::string parent_of(const std::string& path);

// The text of errno for messages.
std::string errno_text(int err);

}  // namespace qf
