/*
 * Registers the program as the desktop's handler for its link scheme. register_link_handler builds
 * the desktop entry text from the program path and writes it under the data folder. It then
 * rewrites mimeapps.list under the config folder so that entry becomes the default for the scheme
 * type. Both writes go through write_if_changed, which reads the current file through current_text
 * and replaces it atomically only when the text differs. The folders come from
 * LinkHandlerDirs::from_environment, and mimeapps_with_default edits the list as plain text, line
 * by line.
 */
#include "platform/link_handler.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QString>
#include <cerrno>
#include <cstdlib>

#include "platform/atomic_file.h"
#include "platform/autostart.h"
#include "platform/bounded_read.h"

namespace qf {

namespace {

// A mimeapps.list longer than this is not one a desktop wrote; it is left alone.
constexpr size_t kMaxMimeappsBytes = 1024 * 1024;

// An unset variable and an empty one both give "".
std::string env_text(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

bool is_absolute(const std::string& p) { return !p.empty() && p.front() == '/'; }

// The variable counts only when absolute, else HOME plus `under_home`: with XDG_CONFIG_HOME unset
// and HOME=/home/u this gives /home/u/.config; "" when neither is absolute.
std::string base_dir(const char* variable, const char* under_home) {
    std::string dir = env_text(variable);
    if (is_absolute(dir)) return dir;
    const std::string home = env_text("HOME");
    return is_absolute(home) ? home + under_home : std::string();
}

// Always false, so a caller can return it directly; a null `error` just drops the text.
bool set_error(std::string* error, std::string text) {
    if (error) *error = std::move(text);
    return false;
}

// The characters that make the desktop entry rules ask for a quoted argument.
bool needs_quoting(std::string_view program) {
    for (const char c : program) {
        const auto u = static_cast<unsigned char>(c);
        // Space, every control byte and DEL need quoting; bytes from 0x80 up never do on their
        // own.
        if (u <= 0x20 || u == 0x7f) return true;
        switch (c) {
            case '"':
            case '\'':
            case '\\':
            case '>':
            case '<':
            case '~':
            case '|':
            case '&':
            case ';':
            case '$':
            case '*':
            case '?':
            case '#':
            case '(':
            case ')':
            case '`':
            case '%':
            case '=':
                return true;
            default:
                break;
        }
    }
    return false;
}

// What is in `path` now: nullopt when it cannot be read, "" when it does not exist.
std::optional<std::string> current_text(const std::string& path, std::string* error) {
    struct stat st {};
    // Only a missing file counts as empty; any other stat failure falls through to the read, which
    // then reports it.
    if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return std::string();
    // Never waits on a pipe under the name.
    std::string text, why;
    bool cut = false;
    if (!read_regular_file(path, kMaxMimeappsBytes, text, why, &cut)) {
        set_error(error, path + ": " + why);
        return std::nullopt;
    }
    if (cut) {
        set_error(error, path + ": longer than a desktop writes it, left as it is");
        return std::nullopt;
    }
    return text;
}

bool write_if_changed(const std::string& path, const std::string& text, std::string* error) {
    // An unreadable or oversized file stops here with `error` set by current_text, so nothing is
    // written over it.
    const auto old = current_text(path, error);
    if (!old) return false;
    // Equal text is success without a write, so a start that changes nothing touches neither file.
    if (*old == text) return true;
    // A file that is there keeps its permissions; a new one is readable as desktop files are.
    mode_t mode = 0644;
    struct stat st {};
    // The mask keeps the permission bits with setuid, setgid and sticky, and drops the file type
    // bits.
    if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
    std::string why;
    if (!replace_file_atomically(path, text, mode, &why)) return set_error(error, path + ": " + why);
    return true;
}

// Blanks go at both ends and a trailing '\r' too, so a line of a CRLF file compares like one of an
// LF file.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

}  // namespace

LinkHandlerDirs LinkHandlerDirs::from_environment() {
    LinkHandlerDirs dirs;
    const std::string data_home = base_dir("XDG_DATA_HOME", "/.local/share");
    // applications_dir stays "" without a data home, which register_link_handler refuses.
    if (!data_home.empty()) dirs.applications_dir = data_home + "/applications";
    dirs.config_dir = base_dir("XDG_CONFIG_HOME", "/.config");
    return dirs;
}

std::optional<std::string> link_handler_exec_value(std::string_view program) {
    auto path = desktop_exec_value(program);
    if (!path) return std::nullopt;
    // A path with no reserved character goes in bare; otherwise the form desktop_exec_value
    // returned stays, so /opt/app/filter gives "/opt/app/filter %u".
    if (!needs_quoting(program)) path = std::string(program);
    return *path + " %u";
}

std::optional<std::string> link_handler_entry_text(std::string_view program) {
    const auto exec = link_handler_exec_value(program);
    if (!exec) return std::nullopt;
    std::string text;
    text += "[Desktop Entry]\n";
    text += "Type=Application\n";
    text += "Name=Quillfen\n";
    text += "Comment=Recovers a message listed in a Quillfen spam report\n";
    text += "Exec=" + *exec + "\n";
    text += "MimeType=" + std::string(kLinkSchemeType) + ";\n";
    text += "NoDisplay=true\n";
    text += "Terminal=false\n";
    return text;
}

std::string mimeapps_with_default(std::string_view mimeapps, std::string_view type,
                                  std::string_view desktop_id) {
    const std::string line = std::string(type) + "=" + std::string(desktop_id);
    std::string out;
    bool in_defaults = false;
    bool seen_defaults = false;
    bool written = false;
    // Where the line goes when the group has none for the type: after the group's last non-blank line.
    size_t group_end = std::string::npos;
    size_t pos = 0;
    // Each line is copied with '\n' after it, so a last line without one gains it and the result
    // always ends in a line end.
    while (pos < mimeapps.size()) {
        size_t end = mimeapps.find('\n', pos);
        const bool has_newline = end != std::string_view::npos;
        if (!has_newline) end = mimeapps.size();
        const std::string_view raw = mimeapps.substr(pos, end - pos);
        const std::string_view text = trimmed(raw);
        pos = has_newline ? end + 1 : end;
        if (!text.empty() && text.front() == '[') {
            // Every group of that name counts; with two and no line for the type, the line goes at
            // the end of the last one.
            in_defaults = text == "[Default Applications]";
            seen_defaults = seen_defaults || in_defaults;
            // The insert point starts just past the header line, which is appended below.
            if (in_defaults) group_end = out.size() + raw.size() + 1;
        } else if (in_defaults) {
            const size_t eq = text.find('=');
            // Keys are compared exactly, case included, after trimming the blanks round them.
            if (eq != std::string_view::npos && trimmed(text.substr(0, eq)) == type) {
                // A second line for the type would only confuse readers: the first one is ours.
                if (!written) {
                    out += line;
                    out += '\n';
                    written = true;
                }
                group_end = out.size();
                continue;
            }
        }
        out += raw;
        out += '\n';
        // Blank lines leave the insert point alone: for "[Default
        // Applications]\nfoo=a\n\n[Other]\n" it stays at 29, just after foo=a's line end, so the
        // new line goes before the blank line between the groups.
        if (in_defaults && !text.empty()) group_end = out.size();
    }
    // The type's line was replaced in place, so nothing is inserted.
    if (written) return out;
    if (!seen_defaults) {
        // A text of nothing but line ends, once blanks are trimmed off its ends, is dropped so the
        // file starts with the group.
        if (trimmed(out).find_first_not_of('\n') == std::string_view::npos) out.clear();
        // Here a non-empty text ends in '\n', so one more leaves a blank line before the new
        // group.
        if (!out.empty() && !out.ends_with("\n\n")) out += "\n";
        out += "[Default Applications]\n" + line + "\n";
        return out;
    }
    out.insert(group_end, line + "\n");
    return out;
}

bool register_link_handler(const LinkHandlerDirs& dirs, std::string_view program, std::string* error) {
    if (dirs.applications_dir.empty() || dirs.config_dir.empty())
        return set_error(error,
                         "no data or configuration folder (neither XDG_DATA_HOME, XDG_CONFIG_HOME nor HOME)");
    const auto entry = link_handler_entry_text(program);
    if (!entry) return set_error(error, "the program path cannot be written into a desktop entry");
    // Both folders are made first, missing parents included.
    for (const std::string& dir : {dirs.applications_dir, dirs.config_dir}) {
        if (!QDir().mkpath(QString::fromStdString(dir))) return set_error(error, "cannot create " + dir);
    }
    // The entry is written before the list names it as default; a failure here leaves the list as
    // it was.
    if (!write_if_changed(dirs.applications_dir + "/" + kLinkHandlerFileName, *entry, error)) return false;
    const std::string list = dirs.config_dir + "/mimeapps.list";
    // An unreadable or oversized list stops here with its error before any merge; write_if_changed
    // then reads it once more to compare.
    const auto old = current_text(list, error);
    if (!old) return false;
    return write_if_changed(list, mimeapps_with_default(*old, kLinkSchemeType, kLinkHandlerFileName), error);
}

}  // namespace qf
