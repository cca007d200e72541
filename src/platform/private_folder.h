// The program's own folders (the spam folder, the settings folder) and the private files in them
// are the user's alone: anyone else who could write there could plant a file or a link where the
// program writes, or read what it keeps.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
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

// An entry of one of the program's folders that another user owns, moved aside.
struct SetAside {
    std::string name;  // as it was found
    uid_t owner = 0;
    std::string new_name;  // what it is called now; empty when it could not be moved
    std::string error;     // why not
};

// What a moved-aside entry is called: its name, ".other-owner", and from the second on a number.
std::string set_aside_name(const std::string& name, int attempt);

// Moves every entry of `folder` whose name `wanted` takes and that another user than `user` owns
// (a file, a link, a pipe: whatever stands there) aside under set_aside_name, never over another
// entry. Nothing is opened: whatever it holds stays under the new name, and the program makes a
// file of its own under the old one when it next needs it. A file of the user's own stays, however
// many names it has (a snapshot or a backup may give it a second one).
std::vector<SetAside> set_aside_foreign_entries(const std::string& folder, uid_t user,
                                                const std::function<bool(std::string_view)>& wanted);

// An entry of one of the program's folders that the program neither reads nor writes.
struct UnusableEntry {
    std::string name;
    bool link = false;  // a symbolic link; else something that is not a regular file (a pipe, ...)
};

// The entries of `names` that stand in `folder` as symbolic links or as anything else that is not
// a regular file.
std::vector<UnusableEntry> unusable_entries(const std::string& folder, const std::vector<std::string>& names);

// "0777" for the permission bits of a mode.
std::string mode_text(mode_t mode);

}  // namespace qf
