// The logon entry of the freedesktop.org autostart scheme: a desktop entry file in
// $XDG_CONFIG_HOME/autostart that the session starts at every logon.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qf {

struct AutostartDirs {
    std::string user_dir;                  // where the user's entries live; "" when unknown
    std::vector<std::string> system_dirs;  // entries installed for every user, most important first

    // $XDG_CONFIG_HOME/autostart (default ~/.config/autostart) and each $XDG_CONFIG_DIRS entry
    // (default /etc/xdg) + "/autostart"; relative paths are ignored, as the base directory rules say.
    static AutostartDirs from_environment();
};

// The Exec value that starts `program` with no arguments: the path as one quoted argument with
// the quoting, the value escapes and the field-code escape the desktop entry rules ask for, so
// blanks, commas, quotes, backslashes, dollars, percent signs and line breaks in the path all
// survive. Empty when the path cannot be expressed (not absolute, not UTF-8, or holding a control
// character other than tab, line feed or carriage return).
std::optional<std::string> desktop_exec_value(std::string_view program);

// File name of the entry for a title: lower-case letters and digits of the title, others as "-"
// ("Quillfen" -> "quillfen.desktop").
std::string autostart_file_name(std::string_view title);

// The whole entry file for `program` under the given title.
std::optional<std::string> autostart_entry_text(std::string_view title, std::string_view program);

// Creates the user's autostart folder when it is missing.
bool ensure_autostart_dir(const AutostartDirs& dirs, std::string* error);

// Writes (or replaces) the entry; an entry that already holds the same text is left untouched.
bool write_autostart_entry(const AutostartDirs& dirs, std::string_view title, std::string_view program,
                           std::string* error);

// Stops the program from starting at logon: deletes the user's entry, and when an entry of the
// same name is installed for every user, masks it with a user entry that says Hidden=true.
bool remove_autostart_entry(const AutostartDirs& dirs, std::string_view title, std::string* error);

}  // namespace qf
