// The Import button of the known good senders: addresses taken from a comma-separated file (an
// address book exported by a mail client) into the options dialog's working list. Nothing reaches
// the settings before the dialog's OK stores the list.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qf {

class OptionsDialog;
class SettingsStore;

inline constexpr const char* kImportNoticeCaption = "Known Good Senders Import";
inline constexpr const char* kImportNoticeHeading = "Important Note:";
inline constexpr const char* kImportNoticeAliases =
    "When importing lists of known senders, be sure that aliases for your own email address don't get "
    "added to the list.";
inline constexpr const char* kImportNoticeNoFiltering =
    "If you add an alias of your own email address to the Known Good Senders list, no spam filtering will "
    "be performed for that address.";
inline constexpr const char* kImportNoticeLink = "For more information on importing known senders, see ";
inline constexpr const char* kImportHelpPage = "/csv.html";
inline constexpr const char* kImportFileFilter = "Coma Delimited Files (*.csv)";
inline constexpr const char* kImportedCount = " new addresses imported.";
inline constexpr const char* kImportCapNote =
    "Note: For performance reasons, 4000 addresses is the maximum number allowed per import.  Re-importing "
    "the same file will import additional addresses.";

// The most addresses one import adds.
inline constexpr size_t kImportCap = 4000;
// An address book far larger than any real one is read only this far.
inline constexpr size_t kImportFileCap = 16u * 1024 * 1024;

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates).
bool valid_utf8(std::string_view text);

// The fields of comma-separated text: a field ends at a comma or a line end (CR, LF or CR LF);
// blanks in front of it are skipped, and so are blanks behind an unquoted one; a field in double
// quotes is taken without them, may hold commas and line breaks, and "" inside it is one quote.
// `complete` turns false when the text ends inside a quoted field; that field is left out.
std::vector<std::string> csv_fields(std::string_view text, bool* complete = nullptr);

// True when a field can be a list entry: it holds "@", has at most 254 bytes, is UTF-8 and holds
// no control characters (a line break in an entry would match nothing and could not be stored as
// one line).
bool importable_field(std::string_view field);

// The outcome of reading one file against the list as it stood before the import.
struct SenderImport {
    std::vector<std::string> added;  // in the order of the file, at most kImportCap
    bool file_complete = true;       // false when the file ended inside a quoted field or was cut
};

// The fields to add: importable, not contained (without regard to letter case) in an entry of
// `listed`, and not exactly one of `own_addresses`. A field twice in the file is added twice.
SenderImport choose_imported_senders(std::string_view text, const std::vector<std::string>& listed,
                                     const std::vector<std::string>& own_addresses);

// The users_email of every account in use (slots whose mail_profile is not "0").
std::vector<std::string> own_account_addresses(const SettingsStore& store);

// Where the file dialog opens: the folder of the last import while it still exists, else the
// user's home folder (never the program's working folder, which means nothing to the user).
std::string import_start_folder(const std::string& last_folder);

// What the user is told afterwards.
std::string import_result_message(size_t count);

struct SenderImportPlatform {
    // The notice about aliases of the user's own address, shown modally before every import.
    std::function<void()> show_notice;
    // The open-file dialog with kImportFileFilter, opened in the given folder; "" when cancelled.
    std::function<std::string(const std::string& start_folder)> pick_file;
    // The folder of the file picked last, kept by the caller from one import to the next; the file
    // dialog opens there (see import_start_folder). Null: each import starts afresh.
    std::string* last_folder = nullptr;
    // A line for the log.
    std::function<void(const std::string&)> log;
};

// The whole Import button: notice, file dialog, reading, the working list and the message.
void import_known_senders(OptionsDialog& dialog, const SettingsStore& store,
                          const SenderImportPlatform& platform);

}  // namespace qf
