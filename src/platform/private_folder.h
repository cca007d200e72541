// The program's own folders (the spam folder, the settings folder) and the private files in them
// are the user's alone: anyone else who could write there could plant a file or a link where the
// program writes, or read what it keeps.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace qf {

struct FolderCheck {
    enum class Outcome {
        owner_only,    // the user's, and nobody else may write in it
        made_private,  // the user's, writable by others until now: made 0700
        missing,       // no folder of that name (yet)
        other_owner,   // another user's folder: not to be used
        not_a_folder,  // something else stands under the name
        failed,        // could not be looked at or changed; `error` says why
    };
    Outcome outcome = Outcome::failed;
    mode_t old_mode = 0;  // permission bits as found
    uid_t owner = 0;      // as found
    std::string error;
};

// Looks at `folder` (a link to a folder is followed: the user may keep the folder elsewhere) and,
// when it is `user`'s and group or others may write in it, makes it 0700.
FolderCheck make_folder_private(const std::string& folder, uid_t user);

struct FileModeCheck {
    enum class Outcome { owner_only, made_private, missing, not_changed };
    Outcome outcome = Outcome::missing;
    mode_t old_mode = 0;
    std::string error;  // for not_changed: why (a link, another owner, not a file, an error)
};

// Makes the regular file `path` of `user` 0600 when group or others have any access to it. A link
// in its place is never followed, and another user's file is left alone.
FileModeCheck make_file_private(const std::string& path, uid_t user);

// The entries of `names` that stand in `folder` as symbolic links.
std::vector<std::string> linked_names(const std::string& folder, const std::vector<std::string>& names);

// "0777" for the permission bits of a mode.
std::string mode_text(mode_t mode);

}  // namespace qf
