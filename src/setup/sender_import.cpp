/*
 * Lets the user pick a comma-separated file, splits it into fields, and adds to the options
 * dialog's good-senders working list each field that looks like an address and is not already
 * covered. import_known_senders drives the flow: notice, start folder, file picker, bounded read,
 * trimming to whole lines, choose_imported_senders, sorted insertion, result message.
 * choose_imported_senders filters csv_fields output through importable_field, the listed entries
 * and own_account_addresses. The list is copied before any insertion, so every field is checked
 * against the list as it stood. The caller's last_folder string carries the picked folder from one
 * import to the next.
 */
#include "setup/sender_import.h"

#include <QDir>
#include <QFileInfo>
#include <QString>

#include "core/account_profile.h"
#include "platform/ascii_case.h"
#include "platform/bounded_read.h"
#include "platform/settings_store.h"
#include "platform/utf8.h"
#include "setup/list_editing.h"
#include "setup/options_dialog.h"

namespace qf {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

// next_utf8 advances i past each character and the loop stops at the first byte that starts none;
// an empty string counts as valid.
bool valid_utf8(std::string_view s) {
    for (size_t i = 0; i < s.size();)
        if (!next_utf8(s, i)) return false;
    return true;
}

namespace {

bool contains_ignoring_case(std::string_view haystack, std::string_view needle) {
    if (needle.size() > haystack.size()) return false;
    for (size_t at = 0; at + needle.size() <= haystack.size(); ++at) {
        if (equal_ignoring_case(haystack.substr(at, needle.size()), needle)) return true;
    }
    return false;
}

}  // namespace

// Trace for `a, "b,""c" ,d`: the fields are "a", `b,"c` and "d". The blank after the closing quote
// is passed over. A line with nothing on it yields an empty field, which importable_field later
// refuses.
std::vector<std::string> csv_fields(std::string_view text, bool* complete) {
    std::vector<std::string> fields;
    if (complete != nullptr) *complete = true;
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        while (i < n && is_blank(text[i])) ++i;
        std::string field;
        if (i < n && text[i] == '"') {
            ++i;
            bool closed = false;
            while (i < n) {
                if (text[i] == '"') {
                    if (i + 1 < n && text[i + 1] == '"') {
                        field += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                field += text[i++];
            }
            if (!closed) {
                if (complete != nullptr) *complete = false;
                // The fields gathered so far are returned, and the unterminated one is dropped.
                return fields;
            }
            // Anything between the closing quote and the end of the field is passed over.
            while (i < n && text[i] != ',' && text[i] != '\r' && text[i] != '\n') ++i;
        } else {
            while (i < n && text[i] != ',' && text[i] != '\r' && text[i] != '\n') field += text[i++];
            while (!field.empty() && is_blank(field.back())) field.pop_back();
        }
        fields.push_back(std::move(field));
        if (i < n) {
            // Treats CR LF as one separator, so it does not produce an extra empty field.
            if (text[i] == '\r' && i + 1 < n && text[i + 1] == '\n') ++i;
            ++i;
        }
    }
    return fields;
}

// Control bytes and DEL are refused byte by byte. Bytes from 0x80 up pass this loop and are judged
// by valid_utf8 afterwards.
bool importable_field(std::string_view field) {
    if (field.find('@') == std::string_view::npos) return false;
    if (field.size() > kMaxSenderLength) return false;
    for (char ch : field) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F) return false;
    }
    return valid_utf8(field);
}

SenderImport choose_imported_senders(std::string_view text, const std::vector<std::string>& listed,
                                     const std::vector<std::string>& own_addresses) {
    SenderImport result;
    const std::vector<std::string> fields = csv_fields(text, &result.file_complete);
    for (const std::string& field : fields) {
        // The cap is tested before each field. Fields past it are left for a later import, which
        // skips whatever is listed by then.
        if (result.added.size() >= kImportCap) break;
        if (!importable_field(field)) continue;
        bool known = false;
        for (const std::string& entry : listed) {
            if (contains_ignoring_case(entry, field)) {
                known = true;
                break;
            }
        }
        for (const std::string& own : own_addresses) {
            if (own == field) known = true;
        }
        if (!known) result.added.push_back(field);
    }
    return result;
}

std::vector<std::string> own_account_addresses(const SettingsStore& store) {
    std::vector<std::string> out;
    // A slot is in use unless its mail_profile reads "0", and a missing key also reads "0".
    for (int slot = 1; slot <= 10; ++slot) {
        const std::string section = profile_section(slot);
        if (store.get_setting(section, profile_key::mail_profile, "0") == "0") continue;
        out.push_back(store.get_setting(section, profile_key::users_email, "0"));
    }
    return out;
}

std::string import_result_message(size_t count) {
    std::string text = std::to_string(count) + kImportedCount;
    // The note is added only when the count reaches the cap exactly.
    if (count == kImportCap) text += std::string("\r\r") + kImportCapNote;
    return text;
}

std::string import_start_folder(const std::string& last_folder) {
    // Falls back to the home folder when the string is empty or the folder no longer exists.
    if (!last_folder.empty() && QFileInfo(QString::fromStdString(last_folder)).isDir()) return last_folder;
    return QDir::homePath().toStdString();
}

void import_known_senders(OptionsDialog& dialog, const SettingsStore& store,
                          const SenderImportPlatform& platform) {
    if (platform.show_notice) platform.show_notice();
    const std::vector<std::string> listed = dialog.sender_list(ListKind::good).entries();
    const std::string start =
        import_start_folder(platform.last_folder ? *platform.last_folder : std::string());
    const std::string path = platform.pick_file ? platform.pick_file(start) : std::string();
    if (path.empty()) return;
    // The folder is remembered as soon as a file is picked, even if reading it then fails.
    if (platform.last_folder)
        *platform.last_folder = QFileInfo(QString::fromStdString(path)).absolutePath().toStdString();

    std::string text;
    std::string error;
    bool cut = false;
    if (!read_regular_file(path, kImportFileCap, text, error, &cut)) {
        // A file that is gone or cannot be read ends the import as a missing one does.
        if (platform.log) platform.log("Known senders import: " + path + " not read: " + error);
        return;
    }
    // An empty file ends the import silently, with no message.
    if (text.empty()) return;
    if (cut) {
        // The last field may be cut in two: only whole lines are read.
        const size_t end = text.find_last_of("\r\n");
        text.resize(end == std::string::npos ? 0 : end + 1);
    }
    SenderImport import = choose_imported_senders(text, listed, own_account_addresses(store));
    if ((!import.file_complete || cut) && platform.log)
        platform.log("Known senders import: " + path + " could not be read to its end");

    EditableList& list = dialog.sender_list(ListKind::good);
    // Entries go into the working list only, and the settings are untouched here.
    for (std::string& address : import.added) list.insert_sorted(std::move(address));
    dialog.show_sender_list(ListKind::good);
    dialog.view().show_message(import_result_message(import.added.size()));
}

}  // namespace qf
