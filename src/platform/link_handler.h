// The desktop's handler of "quillfen:" links, so that a recovery link clicked in a report mail
// starts this program with the link: a desktop entry in $XDG_DATA_HOME/applications that takes the
// link as its argument and says it opens x-scheme-handler/quillfen, made the default for that type
// in $XDG_CONFIG_HOME/mimeapps.list, as `xdg-mime default` does. The running filter writes both at
// every start, so the entry follows the program when it is moved.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qf {

inline constexpr const char* kLinkSchemeType = "x-scheme-handler/quillfen";
inline constexpr const char* kLinkHandlerFileName = "quillfen-link.desktop";

struct LinkHandlerDirs {
    std::string applications_dir;  // $XDG_DATA_HOME/applications; "" when unknown
    std::string config_dir;        // $XDG_CONFIG_HOME, which holds mimeapps.list; "" when unknown

    // From XDG_DATA_HOME and XDG_CONFIG_HOME, each defaulting under HOME (~/.local/share and
    // ~/.config); relative paths are ignored, as the base directory rules say.
    static LinkHandlerDirs from_environment();
};

// The Exec value that starts `program` with the link: the path as the first argument, then %u.
// The path is quoted only when it holds a character the desktop entry rules reserve: the plainer
// form is what every opener reads right, also the shell opener that splits at blanks. Empty when
// the path cannot be written into an entry (see desktop_exec_value).
std::optional<std::string> link_handler_exec_value(std::string_view program);

// The whole entry file for `program`.
std::optional<std::string> link_handler_entry_text(std::string_view program);

// `mimeapps` (the text of a mimeapps.list, possibly empty) with `desktop_id` as the default
// application of `type` in its [Default Applications] group: an existing line for the type is
// replaced in place, else one is added at the end of the group, and the group is added at the end
// when there is none. Every other line stays as it was.
std::string mimeapps_with_default(std::string_view mimeapps, std::string_view type,
                                  std::string_view desktop_id);

// Writes the entry and makes it the default handler; each file is replaced atomically and only when
// its text changes. False with the reason in `error` when either could not be written.
bool register_link_handler(const LinkHandlerDirs& dirs, std::string_view program, std::string* error);

}  // namespace qf
