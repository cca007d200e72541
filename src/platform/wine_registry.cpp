/*
 * Reads a Wine user.reg into one text plus an index of its keys and values, and writes DWORD
 * values back by editing that text. parse walks the file line by line, unescapes key and value
 * names and data, and records for each value the byte range of its lines, and for each key the
 * offset where a new value line belongs. set_dword edits a copy of the text at those offsets and
 * parses the result again, so the index always describes the stored text. save writes that text
 * unchanged, and lookups go through the index.
 */
#include "platform/wine_registry.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/ascii_case.h"
#include "platform/atomic_file.h"
#include "platform/bounded_read.h"
#include "platform/utf8.h"

namespace qf {

namespace {

// After trailing blanks and a CR are cut off, the first line must equal this exactly, or parse
// fails.
constexpr std::string_view kHeader = "WINE REGISTRY Version 2";

// Takes digits of either case and gives -1 for any other character, so every caller tests for a
// negative result before using it.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads a quoted text starting at line[pos] == '"'; leaves pos after the closing quote. UTF-16
// units given as \x escapes are joined into code points (a lone surrogate becomes U+FFFD).
bool read_quoted(std::string_view line, size_t& pos, std::string& out) {
    if (pos >= line.size() || line[pos] != '"') return false;
    ++pos;
    // Zero can stand for "none waiting" because no high surrogate is zero.
    uint32_t high = 0;  // a high surrogate waiting for its low half
    // A high surrogate that is not directly followed by a low one turns into U+FFFD before
    // whatever comes next is written.
    const auto flush_high = [&] {
        if (high != 0) append_utf8(out, 0xFFFD);
        high = 0;
    };
    while (pos < line.size()) {
        const char c = line[pos++];
        if (c == '"') {
            flush_high();
            return true;
        }
        if (c != '\\') {
            flush_high();
            out += c;
            continue;
        }
        if (pos >= line.size()) return false;
        const char e = line[pos++];
        if (e == 'x') {
            uint32_t unit = 0;
            int digits = 0;
            // At most four digits are taken, so "\x00411" reads the unit 0x0041 and then a plain
            // '1'.
            while (digits < 4 && pos < line.size() && hex_digit(line[pos]) >= 0) {
                unit = unit * 16 + static_cast<uint32_t>(hex_digit(line[pos++]));
                ++digits;
            }
            // A "\x" with no hex digit after it makes the whole text fail, not just this one
            // character.
            if (digits == 0) return false;
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                flush_high();
                high = unit;
            } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
                if (high != 0) {
                    // Worked example: high 0xD83D and low 0xDE00 give 0x10000 + (0x3D << 10) +
                    // 0x200 = 0x1F600.
                    append_utf8(out, 0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00));
                    high = 0;
                } else {
                    // A low half with no high half before it.
                    append_utf8(out, 0xFFFD);
                }
            } else {
                flush_high();
                append_utf8(out, unit);
            }
            continue;
        }
        flush_high();
        switch (e) {
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case '0':
                // The NUL is kept inside the std::string, as RegValue::text promises.
                out += '\0';
                break;
            default:
                out += e;
                break;  // \\ \" and anything else stand for themselves
        }
    }
    return false;  // the line ended inside the text
}

// Cutting '\r' lets files with CRLF line ends parse the same as files with LF.
std::string_view rstrip(std::string_view s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

std::string_view lstrip(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    return s;
}

// Hex bytes "70,00,6f" (commas, blanks allowed); false on anything else.
bool read_hex_bytes(std::string_view text, std::vector<uint8_t>& out) {
    // Each byte must be exactly two hex digits: "7,00" fails at the '7', and "700" fails at the
    // check after the pair. Bytes are appended to `out`, so continuation lines add to the same
    // vector. Empty text gives true and no bytes.
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == ',' || c == ' ' || c == '\t') {
            ++i;
            continue;
        }
        if (i + 1 >= text.size() || hex_digit(text[i]) < 0 || hex_digit(text[i + 1]) < 0) return false;
        out.push_back(static_cast<uint8_t>(hex_digit(text[i]) * 16 + hex_digit(text[i + 1])));
        i += 2;
        if (i < text.size() && hex_digit(text[i]) >= 0) return false;
    }
    return true;
}

std::string line_label(size_t line_no) { return "line " + std::to_string(line_no) + ": "; }

}  // namespace

bool WineRegistry::parse(std::string content, std::string& error) {
    // Clearing first means a failed parse leaves the object empty rather than still holding the
    // previous file.
    keys_.clear();
    content_.clear();
    std::vector<Key> keys;
    size_t pos = 0;
    size_t line_no = 0;
    bool header_seen = false;
    // Gives the byte range of the next line without its '\n' and moves pos past it. For "A\nB":
    // begin 0, end 1, pos 2; then begin 2, end 3, pos 3. A last line with no newline ends at
    // content.size().
    const auto next_line = [&](std::string_view& line, size_t& begin, size_t& end) {
        if (pos >= content.size()) return false;
        begin = pos;
        size_t nl = content.find('\n', pos);
        end = nl == std::string::npos ? content.size() : nl;
        pos = nl == std::string::npos ? content.size() : nl + 1;
        line = std::string_view(content).substr(begin, end - begin);
        ++line_no;
        return true;
    };
    std::string_view line;
    size_t begin = 0;
    size_t end = 0;
    while (next_line(line, begin, end)) {
        const std::string_view text = rstrip(line);
        if (!header_seen) {
            if (text != kHeader) {
                error = "not a Wine registry file (its first line is not \"" + std::string(kHeader) + "\")";
                return false;
            }
            header_seen = true;
            continue;
        }
        if (text.empty() || text.front() == ';' || text.front() == '#') {
            // A comment line, such as "#time=", pushes the key's insert point past itself, so new
            // values go below it. A blank line does not, so a new value lands before the blank
            // line that separates keys.
            if (!keys.empty() && !text.empty()) keys.back().insert_at = pos;
            continue;
        }
        if (text.front() == '[') {
            const size_t close = text.rfind(']');
            if (close == std::string_view::npos || close == 0) {
                error = line_label(line_no) + "a key name without its closing \"]\"";
                return false;
            }
            Key key;
            const std::string_view raw = text.substr(1, close - 1);
            // Key names escape backslashes and other characters as texts do.
            std::string quoted = "\"";
            quoted.append(raw);
            quoted += '"';
            size_t p = 0;
            std::string path;
            if (!read_quoted(quoted, p, path) || p != quoted.size()) {
                error = line_label(line_no) + "a damaged key name";
                return false;
            }
            key.path = std::move(path);
            // For a key with no values yet, new values go right below its header line.
            key.insert_at = pos;
            keys.push_back(std::move(key));
            continue;
        }
        if (text.front() != '"' && text.front() != '@') {
            error = line_label(line_no) + "a line that is neither a key nor a value";
            return false;
        }
        if (keys.empty()) {
            error = line_label(line_no) + "a value before the first key";
            return false;
        }
        ValueSpan v;
        v.begin = begin;
        size_t p = 0;
        // '@' is the default value, and its name stays empty.
        if (text.front() == '@') {
            p = 1;
        } else if (!read_quoted(text, p, v.name)) {
            error = line_label(line_no) + "a value name cut off";
            return false;
        }
        if (p >= text.size() || text[p] != '=') {
            error = line_label(line_no) + "a value name without \"=\"";
            return false;
        }
        ++p;
        // begin + p points into content because `text` only lost characters at its end, so it
        // starts where the line starts.
        v.data_begin = begin + p;
        std::string_view data = text.substr(p);
        if (!data.empty() && data.front() == '"') {
            size_t q = 0;
            v.value.type = kRegSz;
            // After the closing quote only blanks may follow; anything else fails the line.
            if (!read_quoted(data, q, v.value.text) || !rstrip(data.substr(q)).empty()) {
                error = line_label(line_no) + "a text value cut off";
                return false;
            }
        } else if (data.starts_with("str(")) {
            const size_t close = data.find("):");
            if (close == std::string_view::npos) {
                error = line_label(line_no) + "a damaged text value";
                return false;
            }
            // The number in "str(N)" is read as hex, so "str(2)" gives kRegExpandSz; strtoul gives
            // 0 for text that is not hex.
            v.value.type = static_cast<uint32_t>(
                std::strtoul(std::string(data.substr(4, close - 4)).c_str(), nullptr, 16));
            std::string_view rest = data.substr(close + 2);
            size_t q = 0;
            if (!read_quoted(rest, q, v.value.text) || !rstrip(rest.substr(q)).empty()) {
                error = line_label(line_no) + "a text value cut off";
                return false;
            }
        } else if (data.starts_with("dword:")) {
            const std::string_view digits = data.substr(6);
            // At most eight digits keeps n within 32 bits: "dword:0000000a" gives 10.
            if (digits.empty() || digits.size() > 8) {
                error = line_label(line_no) + "a damaged number value";
                return false;
            }
            uint32_t n = 0;
            for (const char c : digits) {
                if (hex_digit(c) < 0) {
                    error = line_label(line_no) + "a damaged number value";
                    return false;
                }
                n = n * 16 + static_cast<uint32_t>(hex_digit(c));
            }
            v.value.type = kRegDword;
            v.value.dword = n;
        } else if (data.starts_with("hex")) {
            size_t colon = data.find(':');
            if (colon == std::string_view::npos) {
                error = line_label(line_no) + "a damaged data value";
                return false;
            }
            v.value.type = kRegBinary;
            // data[3] exists because "hex" holds no ':' and so colon is at least 3. "hex(2):"
            // takes type 2, "hex:" keeps kRegBinary, and a form like "hexx:" is rejected.
            if (data[3] == '(') {
                const size_t close = data.find(')');
                if (close == std::string_view::npos || close > colon) {
                    error = line_label(line_no) + "a damaged data value";
                    return false;
                }
                v.value.type = static_cast<uint32_t>(
                    std::strtoul(std::string(data.substr(4, close - 4)).c_str(), nullptr, 16));
            } else if (colon != 3) {
                error = line_label(line_no) + "a damaged data value";
                return false;
            }
            std::string_view bytes = data.substr(colon + 1);
            // A backslash at the end of the line: the data goes on on the next one.
            while (!bytes.empty() && bytes.back() == '\\') {
                if (!read_hex_bytes(bytes.substr(0, bytes.size() - 1), v.value.bytes)) {
                    error = line_label(line_no) + "damaged data bytes";
                    return false;
                }
                std::string_view more;
                size_t b2 = 0;
                if (!next_line(more, b2, end)) {
                    error = line_label(line_no) + "data bytes cut off at the end of the file";
                    return false;
                }
                bytes = lstrip(rstrip(more));
            }
            if (!read_hex_bytes(bytes, v.value.bytes)) {
                error = line_label(line_no) + "damaged data bytes";
                return false;
            }
            if (v.value.type == kRegSz || v.value.type == kRegExpandSz) {
                // Text kept as UTF-16LE data bytes.
                std::string text;
                // Little-endian 16-bit units are appended one at a time, without joining surrogate
                // pairs; an odd last byte is ignored.
                for (size_t i = 0; i + 1 < v.value.bytes.size(); i += 2) {
                    append_utf8(text, static_cast<uint32_t>(v.value.bytes[i] | (v.value.bytes[i + 1] << 8)));
                }
                v.value.text = std::move(text);
            }
        } else {
            error = line_label(line_no) + "a value in a form this reader does not know";
            return false;
        }
        // `end` is the end of the value's last line, without its '\n'.
        v.end = end;
        keys.back().values.push_back(std::move(v));
        keys.back().insert_at = pos;
    }
    // Only reached for empty content, since any line at all either sets the header flag or returns
    // an error.
    if (!header_seen) {
        error = "the file is empty";
        return false;
    }
    // The text and index are stored only once the whole file has parsed.
    content_ = std::move(content);
    keys_ = std::move(keys);
    return true;
}

bool WineRegistry::load(const std::string& path, std::string& error) {
    std::string data;
    bool cut = false;
    // A file over the cap is refused rather than parsed in part. With the 32 MiB cap the message
    // says "32 MB".
    if (!read_regular_file(path, kMaxUserRegBytes, data, error, &cut)) return false;
    if (cut) {
        error = "the file is larger than " + std::to_string(kMaxUserRegBytes / (1024 * 1024)) + " MB";
        return false;
    }
    return parse(std::move(data), error);
}

const WineRegistry::Key* WineRegistry::find_key(std::string_view key) const {
    // The last section of a name wins, as when Wine loads the file.
    for (auto it = keys_.rbegin(); it != keys_.rend(); ++it) {
        // Compares ASCII letters without regard to case, searching from the end so the last
        // matching section is found.
        if (equal_ignoring_case(it->path, key)) return &*it;
    }
    return nullptr;
}

WineRegistry::Key* WineRegistry::find_key(std::string_view key) {
    // Shares the const search; the cast is sound because `this` is not const here.
    return const_cast<Key*>(static_cast<const WineRegistry*>(this)->find_key(key));
}

std::optional<RegValue> WineRegistry::value(std::string_view key, std::string_view name) const {
    const Key* k = find_key(key);
    if (k == nullptr) return std::nullopt;
    // Within a key, the last value of a given name wins as well.
    for (auto it = k->values.rbegin(); it != k->values.rend(); ++it) {
        if (equal_ignoring_case(it->name, name)) return it->value;
    }
    return std::nullopt;
}

std::string escape_reg_key(std::string_view key) {
    std::string out;
    for (const char c : key) {
        if (c == '\\') {
            out += "\\\\";
        } else if (static_cast<unsigned char>(c) < 0x20 || c == '"' || c == ']') {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%04x", static_cast<unsigned char>(c));
            out += buf;
        } else {
            out += c;
        }
    }
    return out;
}

// Writes the number as eight lowercase hex digits: 10 becomes "dword:0000000a".
void WineRegistry::set_dword(std::string_view key, std::string_view name, uint32_t value) {
    char data[16];
    std::snprintf(data, sizeof data, "%08x", value);
    const std::string line = "\"" + escape_reg_key(name) + "\"=dword:" + data;
    std::string content = content_;
    if (Key* k = find_key(key)) {
        const ValueSpan* found = nullptr;
        for (auto it = k->values.rbegin(); it != k->values.rend(); ++it) {
            if (equal_ignoring_case(it->name, name)) {
                found = &*it;
                break;
            }
        }
        if (found != nullptr) {
            // The name stays as it was written; only the data changes.
            content.replace(found->data_begin, found->end - found->data_begin, std::string("dword:") + data);
        } else {
            std::string insert = line + "\n";
            // insert_at can equal content.size() when the last line has no newline; the newline
            // then goes before the new line instead of after it.
            if (k->insert_at > 0 && content[k->insert_at - 1] != '\n') insert = "\n" + line;
            content.insert(k->insert_at, insert);
        }
    } else {
        if (!content.empty() && content.back() != '\n') content += '\n';
        // Wine keeps the time of the last change with each key, in seconds since 1970.
        const auto now = static_cast<long long>(std::time(nullptr));
        // A FILETIME counts 100-ns steps since 1601, which is 11644473600 seconds before 1970.
        // When now is 0 this gives 116444736000000000.
        const unsigned long long filetime =
            (static_cast<unsigned long long>(now) + 11644473600ULL) * 10000000ULL;
        char stamp[64];
        std::snprintf(stamp, sizeof stamp, "] %lld\n#time=%llx\n", now, filetime);
        content += "\n[" + escape_reg_key(key) + stamp + line + "\n";
    }
    std::string error;
    WineRegistry reparsed;
    // Parsing again rebuilds every offset for the new text. If that parse fails, the object keeps
    // its old text and the change is lost without notice.
    if (reparsed.parse(std::move(content), error)) *this = std::move(reparsed);
}

bool WineRegistry::save(const std::string& path, std::string& error) const {
    // A new file gets 0600; an existing one keeps its permission bits, including setuid, setgid
    // and sticky.
    mode_t mode = 0600;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
    return replace_file_atomically(path, content_, mode, &error);
}

std::string wine_prefix() {
    if (const char* p = std::getenv("WINEPREFIX"); p != nullptr && *p != '\0') return p;
    const char* home = std::getenv("HOME");
    // With HOME unset the result is "/.wine".
    return std::string(home != nullptr ? home : "") + "/.wine";
}

std::string user_reg_path(const std::string& prefix) { return prefix + "/user.reg"; }

}  // namespace qf
