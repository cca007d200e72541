/*
 * Manages the desktop entry that starts the program at login, following the XDG autostart layout.
 * It finds the user's and the system's autostart folders from the environment. It builds the entry
 * text with the title and program path escaped for the Name and Exec keys, and writes it to the
 * user folder through an atomic replacement. Removal deletes the user entry; when a system folder
 * holds an entry of the same file name, it instead writes a user entry with Hidden=true that masks
 * it.
 */
#include "platform/autostart.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QString>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/atomic_file.h"
#include "platform/bounded_read.h"
#include "platform/files.h"

namespace qf {

namespace {

std::string env_text(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

bool is_absolute(const std::string& p) { return !p.empty() && p.front() == '/'; }

bool is_utf8(std::string_view s) {
    const QByteArray bytes(s.data(), static_cast<qsizetype>(s.size()));
    // Decoding turns invalid sequences into replacement characters, so the bytes survive the round
    // trip only when they were valid UTF-8.
    return QString::fromUtf8(bytes).toUtf8() == bytes;
}

std::string entry_path(const std::string& dir, std::string_view title) {
    return dir + "/" + autostart_file_name(title);
}

bool set_error(std::string* error, std::string text) {
    if (error) *error = std::move(text);
    return false;
}

// The title as a Name value: kept on its line and free of value escapes.
std::optional<std::string> name_value(std::string_view title) {
    std::string name;
    for (const char c : title) {
        // A backslash is doubled so it is not read as a value escape, and control bytes become
        // spaces so the value stays on one line.
        if (c == '\\')
            name += "\\\\";
        else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            name.push_back(' ');
        else
            name.push_back(c);
    }
    // An empty title, or one that is not valid UTF-8, has no Name value.
    if (name.empty() || !is_utf8(name)) return std::nullopt;
    return name;
}

}  // namespace

AutostartDirs AutostartDirs::from_environment() {
    AutostartDirs dirs;
    std::string config_home = env_text("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored and $HOME/.config is used instead. When HOME is not
    // absolute either, user_dir stays empty, and the write and remove calls report that.
    if (!is_absolute(config_home)) {
        const std::string home = env_text("HOME");
        config_home = is_absolute(home) ? home + "/.config" : std::string();
    }
    if (!config_home.empty()) dirs.user_dir = config_home + "/autostart";

    std::string config_dirs = env_text("XDG_CONFIG_DIRS");
    if (config_dirs.empty()) config_dirs = "/etc/xdg";
    size_t start = 0;
    // The `<=` lets the piece after a trailing colon be read. For example, "/etc/xdg::rel:/opt"
    // gives /etc/xdg/autostart and /opt/autostart, while the empty and relative pieces are
    // dropped.
    while (start <= config_dirs.size()) {
        size_t end = config_dirs.find(':', start);
        if (end == std::string::npos) end = config_dirs.size();
        const std::string dir = config_dirs.substr(start, end - start);
        if (is_absolute(dir)) dirs.system_dirs.push_back(dir + "/autostart");
        start = end + 1;
    }
    return dirs;
}

std::optional<std::string> desktop_exec_value(std::string_view program) {
    // Only an absolute path in valid UTF-8 is given an Exec value.
    if (program.empty() || program.front() != '/' || !is_utf8(program)) return std::nullopt;
    // Three layers, innermost first: inside the double quotes of an argument, " ` $ and \ take a
    // backslash; a literal % is written %%; then the value's own escapes turn \ into \\ and
    // tab, line feed and carriage return into \t, \n and \r.
    std::string value = "\"";
    for (const char c : program) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                // Example: /a"b becomes "/a\\"b", because the quote first takes one backslash and
                // the value escape then doubles it. A backslash in the same way ends up as four.
                value += "\\\\\"";
                break;
            case '`':
                value += "\\\\`";
                break;
            case '$':
                value += "\\\\$";
                break;
            case '\\':
                value += "\\\\\\\\";
                break;
            case '%':
                value += "%%";
                break;
            case '\t':
                value += "\\t";
                break;
            case '\n':
                value += "\\n";
                break;
            case '\r':
                value += "\\r";
                break;
            default:
                // Other control bytes have no escape in the value, so a path containing one gets
                // no Exec value.
                if (u < 0x20 || u == 0x7f) return std::nullopt;
                value.push_back(c);
        }
    }
    value += "\"";
    return value;
}

std::string autostart_file_name(std::string_view title) {
    std::string name;
    // Each byte other than an ASCII letter or digit becomes '-'. So "Mail Filter" gives
    // "mail-filter.desktop", and each byte of a non-ASCII letter gives its own dash.
    for (const char c : title) {
        if (c >= 'A' && c <= 'Z')
            name.push_back(static_cast<char>(c - 'A' + 'a'));
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            name.push_back(c);
        else
            name.push_back('-');
    }
    // An empty title falls back to a fixed name.
    if (name.empty()) name = "quillfen";
    return name + ".desktop";
}

std::optional<std::string> autostart_entry_text(std::string_view title, std::string_view program) {
    const auto exec = desktop_exec_value(program);
    const auto name = name_value(title);
    if (!exec || !name) return std::nullopt;
    std::string text;
    text += "[Desktop Entry]\n";
    text += "Type=Application\n";
    text += "Name=" + *name + "\n";
    text += "Comment=Spam filter for POP3 mailboxes\n";
    text += "Exec=" + *exec + "\n";
    text += "Terminal=false\n";
    text += "X-GNOME-Autostart-enabled=true\n";
    return text;
}

bool ensure_autostart_dir(const AutostartDirs& dirs, std::string* error) {
    if (dirs.user_dir.empty())
        return set_error(error, "no configuration folder (neither XDG_CONFIG_HOME nor HOME)");
    if (!QDir().mkpath(QString::fromStdString(dirs.user_dir)))
        return set_error(error, "cannot create " + dirs.user_dir);
    return true;
}

bool write_autostart_entry(const AutostartDirs& dirs, std::string_view title, std::string_view program,
                           std::string* error) {
    const auto text = autostart_entry_text(title, program);
    if (!text) return set_error(error, "the program path cannot be written into a desktop entry");
    if (!ensure_autostart_dir(dirs, error)) return false;
    const std::string path = entry_path(dirs.user_dir, title);
    std::string old;
    if (FileExists(path)) {
        std::string why;
        // When reading the existing entry fails, `old` is cleared so that the entry is rewritten.
        if (!read_regular_file(path, 64 * 1024, old, why)) old.clear();
    }
    // An unchanged entry is left as it is, with no temporary file and no rename.
    if (old == *text) return true;
    std::string why;
    if (!replace_file_atomically(path, *text, 0600, &why)) return set_error(error, path + ": " + why);
    return true;
}

bool remove_autostart_entry(const AutostartDirs& dirs, std::string_view title, std::string* error) {
    if (dirs.user_dir.empty())
        return set_error(error, "no configuration folder (neither XDG_CONFIG_HOME nor HOME)");
    const std::string path = entry_path(dirs.user_dir, title);
    bool system_entry = false;
    // If any system folder holds an entry with the same file name, removal masks that entry
    // instead of deleting the user file.
    for (const auto& d : dirs.system_dirs) system_entry = system_entry || PathExists(entry_path(d, title));
    if (system_entry) {
        // A user entry of the same name overrides the one installed for every user.
        const std::string text =
            "[Desktop Entry]\nType=Application\nName=" + name_value(title).value_or("Quillfen") +
            "\nHidden=true\n";
        if (!ensure_autostart_dir(dirs, error)) return false;
        std::string why;
        if (!replace_file_atomically(path, text, 0600, &why)) return set_error(error, path + ": " + why);
        return true;
    }
    // A user entry that is already gone counts as removed.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return set_error(error, path + ": " + std::strerror(errno));
    return true;
}

}  // namespace qf
