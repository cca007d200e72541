// Other Windows programs' settings as Wine keeps them: the text registry file "user.reg" of a
// Wine prefix (HKEY_CURRENT_USER). The reader takes the whole file or nothing, so that a file cut
// short or damaged is never half understood; the writer changes one value and keeps every other
// byte of the file as it was, and only writes a file it read whole.
//
// The file's form: a "WINE REGISTRY Version 2" line, then sections that begin with a line
// "[Key\\Path] <seconds>", optional "#name=value" lines, and value lines
//   "Name"="text"   @="text"   "Name"=dword:0000000a   "Name"=hex:70,00,\   "Name"=hex(2):...
//   "Name"=str(2):"text"
// Texts use the escapes \\ \" \n \r \t \0 and \xNNNN (a UTF-16 unit in hex); a line ending in a
// backslash inside hex data goes on on the next line.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qf {

// The registry value types the program tells apart.
inline constexpr uint32_t kRegSz = 1;
inline constexpr uint32_t kRegExpandSz = 2;
inline constexpr uint32_t kRegBinary = 3;
inline constexpr uint32_t kRegDword = 4;

// No user.reg larger than this is read: real ones stay far below it.
inline constexpr size_t kMaxUserRegBytes = size_t{32} * 1024 * 1024;

struct RegValue {
    uint32_t type = kRegSz;
    std::string text;            // string types: the text as UTF-8, NULs kept
    std::vector<uint8_t> bytes;  // hex forms: the data bytes
    uint32_t dword = 0;          // kRegDword
};

class WineRegistry {
  public:
    // Parses `content`; false with the reason (and the line) in `error` when the file is not a
    // registry file or breaks off or is damaged anywhere. Nothing is kept from a failed parse.
    bool parse(std::string content, std::string& error);
    // Reads and parses the file at `path` (at most kMaxUserRegBytes).
    bool load(const std::string& path, std::string& error);

    // The value `name` ("" for the default value) of the key `key` ("Software\Microsoft\..."
    // with single backslashes); names and key paths compare without regard to ASCII case.
    std::optional<RegValue> value(std::string_view key, std::string_view name) const;

    // Sets a DWORD value, creating the key when it does not exist. Only the value's own lines
    // change (or one line is added); the rest of the file keeps every byte.
    void set_dword(std::string_view key, std::string_view name, uint32_t value);

    // The file as it stands, with the changes made.
    const std::string& content() const { return content_; }
    // Writes the content back to `path` atomically, keeping the file's mode. False with the
    // reason in `error` when it cannot.
    bool save(const std::string& path, std::string& error) const;

  private:
    struct ValueSpan {
        std::string name;  // as unescaped
        RegValue value;
        size_t begin = 0;       // byte range of the value's lines in content_, line end excluded
        size_t data_begin = 0;  // where its data starts (after the "=")
        size_t end = 0;
    };
    struct Key {
        std::string path;      // as unescaped, single backslashes
        size_t insert_at = 0;  // where a new value line goes (after the last line of the key)
        std::vector<ValueSpan> values;
    };

    Key* find_key(std::string_view key);
    const Key* find_key(std::string_view key) const;

    std::string content_;
    std::vector<Key> keys_;
};

// The path of user.reg in the Wine prefix: $WINEPREFIX, else ~/.wine.
std::string wine_prefix();
std::string user_reg_path(const std::string& prefix);

// A key path as user.reg writes it inside "[...]" (backslashes doubled).
std::string escape_reg_key(std::string_view key);

}  // namespace qf
