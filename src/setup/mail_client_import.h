// Taking over the account the user's Windows mail client already knows, as Wine keeps it: the
// Outlook profile and account managers in the prefix's user.reg, then the first Windows Mail
// account file. What is found goes into the account dialog's boxes (as if typed); nothing is
// stored until the user confirms the dialog. Also the switch that turns the mail client's own
// automatic checking off, written back into user.reg after the user agreed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wine_registry.h"

namespace qf {

class AccountConfig;

// ---- small helpers ----------------------------------------------------------------------------

// The text of UTF-16LE data bytes (an odd last byte is dropped), as UTF-8.
std::string strip_wide_bytes(std::string_view bytes);
// The text before its first NUL; all of it when it has none.
std::string trim_at_nul(std::string_view text);
// The value of the first "<tag" in `content` (compared with case): the text from the first ">"
// after it up to the next "<"; "" when there is none.
std::string xml_tag_value(std::string_view content, std::string_view tag);
// The text of an account file: lines joined without separators, UTF-16 (with its byte-order
// mark) and UTF-8 read as such. "" for a missing, empty or oversized file.
std::string read_account_file(const std::string& path, std::string* problem = nullptr);
// read_account_file, then xml_tag_value.
std::string read_xml_tag_value(const std::string& path, std::string_view tag);
// The Windows Mail folder beside an application-data folder: a trailing "/Local", then a trailing
// "/Roaming", is dropped and "/Local/Microsoft/Windows Mail/Local Folders" appended.
std::string windows_mail_folder(std::string appdata);
// The first "*.oeaccount" regular file of `folder` in name order; "" when there is none.
std::string first_oeaccount_file(const std::string& folder);
// The leading decimal number of a text ("00000001" is 1; none is 0).
int64_t leading_decimal(std::string_view text);
// The number a registry write stores for a text: its leading number, rounded to 32 bits, and
// 0xFFFFFFFF for anything above 100000.
uint32_t registry_dword_from_text(std::string_view text);

// ---- the import -------------------------------------------------------------------------------

struct ImportOutcome {
    bool found = false;
    bool imported_from_profile = false;  // the Outlook profile was the source
    std::string source;                  // which source filled the dialog
    std::vector<std::string> notes;      // what the import could not read, for the log
};

// Where the import looks: the Wine prefix, and the prefix's application-data folder of the user
// ("" to take drive_c/users/<login name>/AppData/Roaming of the prefix).
struct ImportPlaces {
    std::string wine_prefix;
    std::string appdata;
};

ImportPlaces default_import_places();

// Fills the account dialog from the first source that has an account. The dialog's boxes get
// only texts that fit a box (at most kMaxImportedText bytes).
inline constexpr size_t kMaxImportedText = 1024;
ImportOutcome import_mail_client_account(AccountConfig& dialog, const ImportPlaces& places);

// The mail client's automatic checking, switched off: the four Office values, then the Outlook
// Express value under the default identity when there is one. The file is written only when it
// read whole; false with the reason in `problem` when nothing was written. A default identity
// that is not a plain name is left alone, with a note in `problem`.
bool disable_mail_client_checking(const std::string& wine_prefix, std::string& problem);

// The keys and values written by disable_mail_client_checking, in order, for the log and tests.
struct CheckValue {
    std::string_view key;
    std::string_view name;
    std::string_view text;
};
inline constexpr CheckValue kOfficeCheckValues[] = {
    {"Software\\Microsoft\\Office\\8.0\\Outlook\\Options\\Mail", "Poll For Mail", "0"},
    {"Software\\Microsoft\\Office\\9.0\\Outlook\\Options\\Mail", "Poll For Mail", "0"},
    {"Software\\Microsoft\\Office\\10.0\\Outlook\\Options\\General", "AutoSyncDisable", "1"},
    {"Software\\Microsoft\\Office\\11.0\\Outlook\\Options\\General", "AutoSyncDisable", "1"},
};
inline constexpr std::string_view kOutlookExpressMailKey =
    "\\Software\\Microsoft\\Outlook Express\\5.0\\Mail";
inline constexpr std::string_view kOutlookExpressPollText = "10000000";

}  // namespace qf
