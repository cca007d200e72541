/*
 * Fills the account dialog from a Windows mail client's settings found in a Wine prefix, and turns
 * off that client's own mail checking there. `import_mail_client_account` tries, in order, the
 * Outlook profile in the prefix's user.reg, then three account manager keys, then the first
 * Windows Mail .oeaccount file, and stops at the first source that holds an account. Filler writes
 * each value into the dialog and records a note for any value it leaves out. Registry values are
 * read through `value_text` and `trim_at_nul`, and file contents through `read_account_file` and
 * `xml_tag_value`. `disable_mail_client_checking` loads user.reg, sets its values, and saves it.
 */
#include "setup/mail_client_import.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>

#include "platform/bounded_read.h"
#include "platform/files.h"
#include "platform/utf8.h"
#include "setup/account_config.h"

namespace qf {

namespace {

// No account file larger than this is read; real ones hold a few kilobytes.
constexpr size_t kMaxAccountFileBytes = size_t{1} * 1024 * 1024;

std::string latin1_to_utf8(std::string_view bytes) {
    std::string out;
    // Each byte becomes the code point of the same value, so 0xE9 becomes "é".
    for (const char c : bytes) append_utf8(out, static_cast<unsigned char>(c));
    return out;
}

std::string without_line_ends(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Dropping the line ends lets a tag's value that spans lines read as one text.
        if (c != '\r' && c != '\n') out += c;
    }
    return out;
}

// The import appends a digit from 1 to 5 to each path to name a sub-key.
const char* const kMapiPaths[] = {
    "Software\\Microsoft\\Windows Messaging "
    "Subsystem\\Profiles\\Outlook\\9375CFF0413111d3B88A00104B2A6676\\0000000",
    "Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows Messaging Subsystem\\Profiles\\Outlook\\"
    "9375CFF0413111d3B88A00104B2A6676\\0000000",
};

struct ManagerSource {
    const char* name;
    const char* key;
};
// Tried in this order; the first whose account has a name is used.
const ManagerSource kManagers[] = {
    {"the Outlook account manager",
     "Software\\Microsoft\\Office\\Outlook\\OMI Account Manager\\Accounts\\00000001"},
    {"the Internet account manager", "Software\\Microsoft\\Internet Account Manager\\Accounts\\00000001"},
    {"the Office 8.0 account manager",
     "Software\\Microsoft\\Office\\8.0\\Outlook\\OMI Account Manager\\Accounts\\00000001"},
};

// What a registry value reads as text: a number as its decimal digits, text types as they are,
// other data one character per byte (or, for the Outlook profile's texts, as UTF-16LE).
std::string value_text(const std::optional<RegValue>& v, bool wide) {
    if (!v) return {};
    // The DWORD reads as signed, so 0xFFFFFFFF becomes "-1".
    if (v->type == kRegDword) return std::to_string(static_cast<int32_t>(v->dword));
    if (!v->bytes.empty() && v->text.empty()) {
        const std::string_view raw(reinterpret_cast<const char*>(v->bytes.data()), v->bytes.size());
        return wide ? strip_wide_bytes(raw) : latin1_to_utf8(raw);
    }
    return v->text;
}

class Filler {
  public:
    Filler(AccountConfig& dialog, ImportOutcome& outcome) : dialog_(dialog), outcome_(outcome) {}

    void text(AccountField field, const std::string& value, const char* what) {
        // Registry texts may carry a terminating NUL, so everything from the first NUL on is
        // dropped.
        const std::string cut = trim_at_nul(value);
        // The limit is in bytes. An oversized value leaves the field as it was and adds a note
        // instead.
        if (cut.size() > kMaxImportedText) {
            outcome_.notes.push_back(std::string("The imported ") + what + " was left out: it is " +
                                     std::to_string(cut.size()) + " bytes long.");
            return;
        }
        dialog_.view().set_text(field, cut);
    }
    void tick(AccountTick tick, const std::string& value) {
        // Only ever ticks, and never unticks. "1" ticks; "0", "" or "-1" leave the box alone.
        if (leading_decimal(trim_at_nul(value)) > 0) dialog_.tick_as_clicked(tick, true);
    }

  private:
    AccountConfig& dialog_;
    ImportOutcome& outcome_;
};

std::string login_name() {
    // Uses USER first, then the passwd entry of the effective user, and gives "" when neither is
    // available.
    if (const char* u = std::getenv("USER"); u != nullptr && *u != '\0') return u;
    if (const passwd* pw = ::getpwuid(::geteuid()); pw != nullptr && pw->pw_name != nullptr)
        return pw->pw_name;
    return {};
}

bool is_directory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string strip_wide_bytes(std::string_view bytes) {
    std::string out;
    uint32_t high = 0;
    // Reads little-endian pairs, and ignores an odd last byte. For example, 3D D8 00 DE gives the
    // units D83D and DE00, which combine to U+1F600.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const uint32_t unit = static_cast<unsigned char>(bytes[i]) |
                              (static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8);
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            // A high surrogate followed by another one becomes U+FFFD, as does a low surrogate
            // without one before it, and a high surrogate left at the end.
            if (high != 0) append_utf8(out, 0xFFFD);
            high = unit;
            continue;
        }
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
            append_utf8(out, high != 0 ? 0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00) : 0xFFFD);
            high = 0;
            continue;
        }
        if (high != 0) append_utf8(out, 0xFFFD);
        high = 0;
        append_utf8(out, unit);
    }
    if (high != 0) append_utf8(out, 0xFFFD);
    return out;
}

std::string trim_at_nul(std::string_view text) { return std::string(text.substr(0, text.find('\0'))); }

std::string xml_tag_value(std::string_view content, std::string_view tag) {
    // The value is the text between the first '>' after "<tag" and the next '<', so attributes are
    // skipped and an empty element gives "".
    const std::string needle = "<" + std::string(tag);
    const size_t at = content.find(needle);
    if (at == std::string_view::npos) return {};
    const size_t gt = content.find('>', at + needle.size());
    if (gt == std::string_view::npos) return {};
    const size_t lt = content.find('<', gt + 1);
    if (lt == std::string_view::npos) return {};
    return std::string(content.substr(gt + 1, lt - gt - 1));
}

std::string read_account_file(const std::string& path, std::string* problem) {
    // A missing file gives "" without setting `problem`, unlike a failed read.
    if (!FileExists(path)) return {};
    std::string data;
    std::string error;
    bool cut = false;
    if (!read_regular_file(path, kMaxAccountFileBytes, data, error, &cut)) {
        if (problem != nullptr) *problem = path + " could not be read: " + error;
        return {};
    }
    if (cut) {
        if (problem != nullptr) *problem = path + " is too large to be an account file.";
        return {};
    }
    // A UTF-16LE byte order mark (FF FE) makes the rest decode as UTF-16. A UTF-8 byte order mark
    // is just removed. Any other data stays as its bytes.
    if (data.size() >= 2 && static_cast<unsigned char>(data[0]) == 0xFF &&
        static_cast<unsigned char>(data[1]) == 0xFE) {
        data = strip_wide_bytes(std::string_view(data).substr(2));
    } else if (data.size() >= 3 && data.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        data.erase(0, 3);
    }
    return without_line_ends(data);
}

std::string read_xml_tag_value(const std::string& path, std::string_view tag) {
    return xml_tag_value(read_account_file(path), tag);
}

std::string windows_mail_folder(std::string appdata) {
    const auto drop = [&appdata](std::string_view tail) {
        // ".../AppData/Roaming" loses "/Roaming" and ".../AppData/Local" loses "/Local", so both
        // lead to the same Local folder.
        if (appdata.size() >= tail.size() &&
            appdata.compare(appdata.size() - tail.size(), tail.size(), tail) == 0)
            appdata.erase(appdata.size() - tail.size());
    };
    drop("/Local");
    drop("/Roaming");
    return appdata + "/Local/Microsoft/Windows Mail/Local Folders";
}

std::string first_oeaccount_file(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return {};
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        constexpr std::string_view ext = ".oeaccount";
        // The name must be longer than the extension, and only regular files count, with `stat`
        // following links.
        if (name.size() > ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0) {
            struct stat st {};
            const std::string path = folder + "/" + name;
            if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.push_back(name);
        }
    }
    ::closedir(dir);
    if (names.empty()) return {};
    // Sorted by bytes, so the choice does not depend on `readdir`'s order.
    std::sort(names.begin(), names.end());
    return folder + "/" + names.front();
}

int64_t leading_decimal(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    int64_t n = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        // Stops growing at 10^12, which keeps `n*10+9` far inside int64. Later digits are consumed
        // but ignored. For example, "  -42abc" gives -42 and "" gives 0.
        if (n < 1'000'000'000'000LL) n = n * 10 + (text[i] - '0');
        ++i;
    }
    return negative ? -n : n;
}

uint32_t registry_dword_from_text(std::string_view text) {
    const int64_t n = leading_decimal(text);
    // Anything above 100000 becomes 0xFFFFFFFF, and anything below the int32 minimum becomes
    // 0x80000000. Other values keep their two's complement bits, so "-1" becomes 0xFFFFFFFF and
    // "5" becomes 5.
    if (n > 100000) return 0xFFFFFFFFU;
    if (n < std::numeric_limits<int32_t>::min()) return 0x80000000U;
    return static_cast<uint32_t>(static_cast<int32_t>(n));
}

ImportPlaces default_import_places() {
    ImportPlaces places;
    places.wine_prefix = wine_prefix();
    return places;
}

ImportOutcome import_mail_client_account(AccountConfig& dialog, const ImportPlaces& places) {
    ImportOutcome outcome;
    if (!is_directory(places.wine_prefix)) {
        outcome.notes.push_back("No Wine prefix at " + places.wine_prefix + ": there is nothing to import.");
        return outcome;
    }
    Filler fill(dialog, outcome);

    WineRegistry reg;
    bool have_reg = false;
    // Without a readable user.reg, only the Windows Mail file is tried, after a note.
    const std::string reg_path = user_reg_path(places.wine_prefix);
    if (FileExists(reg_path)) {
        std::string error;
        have_reg = reg.load(reg_path, error);
        if (!have_reg) outcome.notes.push_back(reg_path + " could not be read: " + error);
    } else {
        outcome.notes.push_back("The Wine prefix holds no user.reg.");
    }

    if (have_reg) {
        // 1. The Outlook profile: the first of its five sub-keys with a POP3 server, under either path.
        const auto server_of = [&reg](const std::string& key) {
            return trim_at_nul(value_text(reg.value(key, "POP3 Server"), true));
        };
        std::string candidate;
        for (const char* base : kMapiPaths) {
            int n = 1;
            while (n < 5 && server_of(base + std::to_string(n)).empty()) ++n;
            candidate = base + std::to_string(n);
            if (!server_of(candidate).empty()) break;
        }
        // The profile supplies no SMTP logon and no ticks. `imported_from_profile` marks this
        // case.
        if (!server_of(candidate).empty()) {
            const auto v = [&](const char* name) { return value_text(reg.value(candidate, name), true); };
            fill.text(AccountField::account_name, v("Account Name"), "account description");
            fill.text(AccountField::email, v("Email"), "e-mail address");
            fill.text(AccountField::pop_server, v("POP3 Server"), "POP3 server");
            fill.text(AccountField::pop_logon, v("POP3 User"), "POP3 account name");
            fill.text(AccountField::smtp_server, v("SMTP Server"), "SMTP server");
            outcome.found = true;
            outcome.imported_from_profile = true;
            outcome.source = "the Outlook profile";
            return outcome;
        }
        // 2.-4. The account managers: the first whose first account has a name.
        for (const ManagerSource& source : kManagers) {
            const auto v = [&](const char* name) { return value_text(reg.value(source.key, name), false); };
            if (trim_at_nul(v("Account Name")).empty()) continue;
            fill.text(AccountField::account_name, v("Account Name"), "account description");
            fill.text(AccountField::email, v("SMTP Email Address"), "e-mail address");
            fill.text(AccountField::pop_server, v("POP3 Server"), "POP3 server");
            fill.text(AccountField::pop_logon, v("POP3 User Name"), "POP3 account name");
            fill.text(AccountField::smtp_server, v("SMTP Server"), "SMTP server");
            fill.text(AccountField::smtp_logon, v("SMTP User Name"), "SMTP account name");
            fill.tick(AccountTick::smtp_auth, v("SMTP Use Sicily"));
            fill.tick(AccountTick::pop_secure, v("POP3 Use Sicily"));
            outcome.found = true;
            outcome.source = source.name;
            return outcome;
        }
    }

    // 5. The first Windows Mail account file.
    std::string appdata = places.appdata;
    // Without a given folder, the user's Roaming folder under the prefix's drive_c is used.
    if (appdata.empty()) appdata = places.wine_prefix + "/drive_c/users/" + login_name() + "/AppData/Roaming";
    const std::string file = first_oeaccount_file(windows_mail_folder(appdata));
    // No account file at all ends without a note.
    if (file.empty()) return outcome;
    std::string problem;
    const std::string content = read_account_file(file, &problem);
    // A failed read still adds its note, and the empty content then fails the POP3 check below.
    if (!problem.empty()) outcome.notes.push_back(problem);
    if (xml_tag_value(content, "POP3_Server").empty()) {
        outcome.notes.push_back(file + " holds no POP3 account.");
        return outcome;
    }
    const auto v = [&](const char* tag) { return xml_tag_value(content, tag); };
    fill.text(AccountField::account_name, v("Account_Name"), "account description");
    fill.text(AccountField::email, v("SMTP_Email_Address"), "e-mail address");
    fill.text(AccountField::pop_server, v("POP3_Server"), "POP3 server");
    fill.text(AccountField::pop_logon, v("POP3_User_Name"), "POP3 account name");
    fill.text(AccountField::smtp_server, v("SMTP_Server"), "SMTP server");
    fill.text(AccountField::smtp_logon, v("SMTP_User_Name"), "SMTP account name");
    fill.tick(AccountTick::smtp_auth, v("SMTP_Use_Sicily"));
    fill.tick(AccountTick::pop_secure, v("POP3_Use_Sicily"));
    outcome.found = true;
    outcome.source = "the Windows Mail account file";
    return outcome;
}

bool disable_mail_client_checking(const std::string& wine_prefix, std::string& problem) {
    const std::string path = user_reg_path(wine_prefix);
    if (!FileExists(path)) {
        problem = "There is no " + path + " to change.";
        return false;
    }
    WineRegistry reg;
    std::string error;
    if (!reg.load(path, error)) {
        problem = path + " was left unchanged because it could not be read whole: " + error;
        return false;
    }
    for (const CheckValue& c : kOfficeCheckValues)
        reg.set_dword(c.key, c.name, registry_dword_from_text(c.text));
    const std::string identity = trim_at_nul(value_text(reg.value("Identities", "Default User ID"), false));
    // The identity names a key of its own below "Identities"; anything but a plain name (such as
    // "{GUID}") could reach some other key.
    const bool plain_identity = !identity.empty() && identity.size() <= 64 &&
                                std::all_of(identity.begin(), identity.end(),
                                            [](char c) { return c > ' ' && c < 0x7F && c != '\\'; });
    // `problem` is set here, yet the file is still saved and the function returns true.
    if (!identity.empty() && !plain_identity) {
        problem = "The default identity of the mail client is not a plain name; its value was left alone.";
    }
    if (plain_identity) {
        reg.set_dword("Identities\\" + identity + std::string(kOutlookExpressMailKey), "Poll For Mail",
                      registry_dword_from_text(kOutlookExpressPollText));
    }
    // Nothing is written until every value is set, and a failed load leaves the file untouched.
    if (!reg.save(path, error)) {
        problem = path + " could not be written: " + error;
        return false;
    }
    return true;
}

}  // namespace qf
