#include "platform/message_parser.h"

#include <fcntl.h>
#include <gmime/gmime.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <utility>
#include <vector>

#include "platform/gmime_support.h"

namespace qf {

namespace {

// Deeper MIME trees than this are not walked for bodies and attachments.
constexpr int kMaxMimeDepth = 32;

struct OptionsFree {
    void operator()(GMimeParserOptions* p) const { g_mime_parser_options_free(p); }
};

// Valid UTF-8 as it is; anything else read as Latin-1, one character per byte, so nothing is
// dropped and the result is always valid UTF-8.
std::string to_utf8(const char* data, size_t len) {
    if (data == nullptr) return {};
    if (g_utf8_validate(data, static_cast<gssize>(len), nullptr)) return std::string(data, len);
    std::string out;
    out.reserve(len * 2);
    for (size_t i = 0; i < len; ++i) {
        const auto c = static_cast<unsigned char>(data[i]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

std::string to_utf8(const char* s) { return s == nullptr ? std::string() : to_utf8(s, std::strlen(s)); }

std::string trim(std::string s) {
    const char* ws = " \t\r\n";
    const size_t b = s.find_first_not_of(ws);
    if (b == std::string::npos) return {};
    const size_t e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

// A header's value as written, unfolded, with encoded words decoded.
std::string header_text(GMimeObject* obj, const char* name, GMimeParserOptions* options) {
    GMimeHeaderList* list = g_mime_object_get_header_list(obj);
    if (list == nullptr) return {};
    GMimeHeader* header = g_mime_header_list_get_header(list, name);
    if (header == nullptr) return {};
    const char* raw = g_mime_header_get_raw_value(header);
    if (raw == nullptr) return {};
    std::string unfolded;
    for (const char* p = raw; *p != '\0'; ++p) {
        if (*p != '\r' && *p != '\n') unfolded.push_back(*p);
    }
    GText decoded(g_mime_utils_header_decode_text(options, unfolded.c_str()));
    return trim(decoded ? to_utf8(decoded.get()) : to_utf8(unfolded.c_str()));
}

void flatten(InternetAddressList* list, std::vector<MessageParser::Address>& out, int depth = 0) {
    if (list == nullptr || depth > 2) return;
    const int n = internet_address_list_length(list);
    for (int i = 0; i < n; ++i) {
        InternetAddress* ia = internet_address_list_get_address(list, i);
        if (INTERNET_ADDRESS_IS_GROUP(ia)) {
            flatten(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(ia)), out, depth + 1);
        } else if (INTERNET_ADDRESS_IS_MAILBOX(ia)) {
            MessageParser::Address a;
            a.name = to_utf8(internet_address_get_name(ia));
            a.addr = to_utf8(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(ia)));
            out.push_back(std::move(a));
        }
    }
}

std::string first_address(InternetAddressList* list) {
    std::vector<MessageParser::Address> all;
    flatten(list, all);
    return all.empty() ? std::string() : all.front().addr;
}

std::string part_name(GMimeObject* obj) {
    const char* name = nullptr;
    if (GMIME_IS_PART(obj)) {
        name = g_mime_part_get_filename(GMIME_PART(obj));
    } else {
        name = g_mime_object_get_content_disposition_parameter(obj, "filename");
        if (name == nullptr) name = g_mime_object_get_content_type_parameter(obj, "name");
    }
    return to_utf8(name);
}

// The system keeps a character-set converter's code loaded only while a converter of that set is
// open, and GMime opens and closes one for every text part: without a converter kept open, each
// message would load and unload the same code again. One converter per character set met (up to a
// limit) stays open for the life of the program, unused.
void keep_converter_loaded(const char* charset) {
    constexpr size_t kMaxKept = 64;
    static std::mutex lock;
    static std::vector<std::pair<std::string, iconv_t>> kept;
    const std::lock_guard<std::mutex> guard(lock);
    const char* name = g_mime_charset_iconv_name(charset);
    if (name == nullptr || kept.size() >= kMaxKept) return;
    for (const auto& [known, cd] : kept)
        if (known == name) return;
    const iconv_t cd = g_mime_iconv_open("UTF-8", charset);
    kept.emplace_back(name, cd);  // a set that cannot be converted is remembered too, and not tried again
}

std::string part_text(GMimeObject* obj) {
    if (!GMIME_IS_TEXT_PART(obj)) return {};
    if (const char* charset = g_mime_object_get_content_type_parameter(obj, "charset")) keep_converter_loaded(charset);
    GText text(g_mime_text_part_get_text(GMIME_TEXT_PART(obj)));
    return text ? to_utf8(text.get()) : std::string();
}

void walk(GMimeObject* obj, int depth, MessageParser::Parsed& out) {
    if (obj == nullptr || depth > kMaxMimeDepth) return;
    if (GMIME_IS_MULTIPART(obj)) {
        GMimeMultipart* mp = GMIME_MULTIPART(obj);
        const int n = g_mime_multipart_get_count(mp);
        for (int i = 0; i < n; ++i) walk(g_mime_multipart_get_part(mp, i), depth + 1, out);
        return;
    }
    if (GMIME_IS_MESSAGE_PART(obj)) {
        // An attached message counts as one attachment; its insides are not this message's body.
        out.attachments.push_back(part_name(obj));
        return;
    }
    GMimeContentType* ct = g_mime_object_get_content_type(obj);
    const bool html = ct != nullptr && g_mime_content_type_is_type(ct, "text", "html");
    const bool plain = ct != nullptr && g_mime_content_type_is_type(ct, "text", "plain");
    const std::string name = part_name(obj);
    const char* disposition = g_mime_object_get_disposition(obj);
    const bool attached = !name.empty() || (disposition != nullptr && g_ascii_strcasecmp(disposition, "attachment") == 0);
    if (!attached && html && !out.has_html) {
        out.html = part_text(obj);
        out.has_html = true;
    } else if (!attached && plain && !out.has_plain) {
        out.plain = part_text(obj);
        out.has_plain = true;
    } else {
        out.attachments.push_back(name);
    }
}

MessageParser::Parsed parse(const std::string& raw) {
    MessageParser::Parsed out;
    if (raw.empty()) return out;
    ensure_gmime();
    std::unique_ptr<GMimeParserOptions, OptionsFree> options(g_mime_parser_options_new());
    const char* fallback[] = {"UTF-8", "ISO-8859-1", nullptr};
    g_mime_parser_options_set_fallback_charsets(options.get(), fallback);

    GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(raw.data(), raw.size()));
    GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
    GPtr<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), options.get()));
    if (!message) return out;

    GMimeObject* obj = GMIME_OBJECT(message.get());
    out.subject = header_text(obj, "Subject", options.get());
    out.from = header_text(obj, "From", options.get());
    out.from_address = first_address(g_mime_message_get_from(message.get()));
    out.reply_to = first_address(g_mime_message_get_reply_to(message.get()));
    flatten(g_mime_message_get_addresses(message.get(), GMIME_ADDRESS_TYPE_TO), out.to);
    flatten(g_mime_message_get_addresses(message.get(), GMIME_ADDRESS_TYPE_CC), out.cc);
    walk(g_mime_message_get_mime_part(message.get()), 0, out);
    return out;
}

template <typename T>
const T* at(const std::vector<T>& v, int16_t i) {
    if (i < 1 || static_cast<size_t>(i) > v.size()) return nullptr;
    return &v[static_cast<size_t>(i) - 1];
}

int16_t count16(size_t n) { return static_cast<int16_t>(std::min<size_t>(n, 32767)); }

// ---- HTML to text ------------------------------------------------------------------------

void append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

struct NamedEntity {
    const char* name;
    uint32_t cp;
};

// The entities of HTML 4 that mail uses: markup, Latin-1 and common punctuation.
constexpr NamedEntity kEntities[] = {
    {"amp", '&'},       {"lt", '<'},         {"gt", '>'},         {"quot", '"'},      {"apos", '\''},
    {"nbsp", ' '},      {"iexcl", 0xA1},     {"cent", 0xA2},      {"pound", 0xA3},    {"curren", 0xA4},
    {"yen", 0xA5},      {"brvbar", 0xA6},    {"sect", 0xA7},      {"uml", 0xA8},      {"copy", 0xA9},
    {"ordf", 0xAA},     {"laquo", 0xAB},     {"not", 0xAC},       {"shy", 0xAD},      {"reg", 0xAE},
    {"macr", 0xAF},     {"deg", 0xB0},       {"plusmn", 0xB1},    {"sup2", 0xB2},     {"sup3", 0xB3},
    {"acute", 0xB4},    {"micro", 0xB5},     {"para", 0xB6},      {"middot", 0xB7},   {"cedil", 0xB8},
    {"sup1", 0xB9},     {"ordm", 0xBA},      {"raquo", 0xBB},     {"frac14", 0xBC},   {"frac12", 0xBD},
    {"frac34", 0xBE},   {"iquest", 0xBF},    {"Agrave", 0xC0},    {"Aacute", 0xC1},   {"Acirc", 0xC2},
    {"Atilde", 0xC3},   {"Auml", 0xC4},      {"Aring", 0xC5},     {"AElig", 0xC6},    {"Ccedil", 0xC7},
    {"Egrave", 0xC8},   {"Eacute", 0xC9},    {"Ecirc", 0xCA},     {"Euml", 0xCB},     {"Igrave", 0xCC},
    {"Iacute", 0xCD},   {"Icirc", 0xCE},     {"Iuml", 0xCF},      {"ETH", 0xD0},      {"Ntilde", 0xD1},
    {"Ograve", 0xD2},   {"Oacute", 0xD3},    {"Ocirc", 0xD4},     {"Otilde", 0xD5},   {"Ouml", 0xD6},
    {"times", 0xD7},    {"Oslash", 0xD8},    {"Ugrave", 0xD9},    {"Uacute", 0xDA},   {"Ucirc", 0xDB},
    {"Uuml", 0xDC},     {"Yacute", 0xDD},    {"THORN", 0xDE},     {"szlig", 0xDF},    {"agrave", 0xE0},
    {"aacute", 0xE1},   {"acirc", 0xE2},     {"atilde", 0xE3},    {"auml", 0xE4},     {"aring", 0xE5},
    {"aelig", 0xE6},    {"ccedil", 0xE7},    {"egrave", 0xE8},    {"eacute", 0xE9},   {"ecirc", 0xEA},
    {"euml", 0xEB},     {"igrave", 0xEC},    {"iacute", 0xED},    {"icirc", 0xEE},    {"iuml", 0xEF},
    {"eth", 0xF0},      {"ntilde", 0xF1},    {"ograve", 0xF2},    {"oacute", 0xF3},   {"ocirc", 0xF4},
    {"otilde", 0xF5},   {"ouml", 0xF6},      {"divide", 0xF7},    {"oslash", 0xF8},   {"ugrave", 0xF9},
    {"uacute", 0xFA},   {"ucirc", 0xFB},     {"uuml", 0xFC},      {"yacute", 0xFD},   {"thorn", 0xFE},
    {"yuml", 0xFF},     {"ndash", 0x2013},   {"mdash", 0x2014},   {"lsquo", 0x2018},  {"rsquo", 0x2019},
    {"sbquo", 0x201A},  {"ldquo", 0x201C},   {"rdquo", 0x201D},   {"bdquo", 0x201E},  {"dagger", 0x2020},
    {"Dagger", 0x2021}, {"bull", 0x2022},    {"hellip", 0x2026},  {"permil", 0x2030}, {"lsaquo", 0x2039},
    {"rsaquo", 0x203A}, {"euro", 0x20AC},    {"trade", 0x2122},   {"ensp", 0x2002},   {"emsp", 0x2003},
    {"thinsp", 0x2009}, {"zwnj", 0x200C},    {"zwj", 0x200D},     {"OElig", 0x152},   {"oelig", 0x153},
    {"Scaron", 0x160},  {"scaron", 0x161},   {"Yuml", 0x178},     {"fnof", 0x192},    {"circ", 0x2C6},
    {"tilde", 0x2DC},
};

// Decodes the entity at html[i] == '&'. Returns the length consumed, 0 when it is none.
size_t decode_entity(std::string_view html, size_t i, std::string& out) {
    const size_t max_len = 12;  // longer than any entity: the search stays short
    const size_t semi = html.substr(0, std::min(html.size(), i + max_len + 1)).find(';', i + 1);
    if (semi == std::string_view::npos || semi == i + 1) return 0;
    const std::string_view name = html.substr(i + 1, semi - i - 1);
    if (name[0] == '#') {
        const bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
        const std::string_view digits = name.substr(hex ? 2 : 1);
        if (digits.empty() || digits.size() > 8) return 0;
        uint32_t cp = 0;
        for (const char c : digits) {
            int d = -1;
            if (c >= '0' && c <= '9') d = c - '0';
            else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
            if (d < 0) return 0;
            cp = cp * (hex ? 16 : 10) + static_cast<uint32_t>(d);
        }
        if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
        append_utf8(out, cp == 0xA0 ? ' ' : cp);
        return semi - i + 1;
    }
    for (const NamedEntity& e : kEntities) {
        if (name == e.name) {
            append_utf8(out, e.cp);
            return semi - i + 1;
        }
    }
    return 0;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Position of "</name" (any case) from `from` on, or npos.
size_t find_end_tag(std::string_view html, size_t from, std::string_view name) {
    size_t p = from;
    while ((p = html.find("</", p)) != std::string_view::npos) {
        size_t k = 0;
        while (k < name.size() && p + 2 + k < html.size() && lower(html[p + 2 + k]) == name[k]) ++k;
        if (k == name.size()) return p;
        p += 2;
    }
    return std::string_view::npos;
}

}  // namespace

MessageParser::MessageParser() = default;
MessageParser::~MessageParser() = default;

void MessageParser::RawContent(std::string source) {
    raw_ = std::move(source);
    parsed_.reset();
}

const MessageParser::Parsed& MessageParser::parsed() {
    if (!parsed_) parsed_ = std::make_unique<Parsed>(parse(raw_));
    return *parsed_;
}

int MessageParser::ImportFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        RawContent(std::string());
        return 1;
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    RawContent(ss.str());
    return in.bad() ? 1 : 0;
}

int MessageParser::ExportFile(const std::string& path) const {
    if (path.empty()) return 1;
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string(".") : (slash == 0 ? "/" : path.substr(0, slash));
    std::string tmp = path + ".XXXXXX";
    const int fd = ::mkstemp(tmp.data());
    if (fd < 0) return 1;
    bool ok = true;
    const char* p = raw_.data();
    size_t left = raw_.size();
    while (ok && left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    if (ok && ::fsync(fd) != 0) ok = false;
    if (::close(fd) != 0) ok = false;
    if (ok) {
        // Never replaces a file of that name: an existing archive is another message.
        if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
            if (errno == EINVAL || errno == ENOSYS) {
                ok = ::link(tmp.c_str(), path.c_str()) == 0;
                ::unlink(tmp.c_str());
            } else {
                ok = false;
            }
        }
    }
    if (!ok) {
        ::unlink(tmp.c_str());
        return 1;
    }
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return 0;
}

std::string MessageParser::GetHeader() {
    size_t p = 0;
    while (p < raw_.size()) {
        if (raw_[p] == '\n' || (raw_[p] == '\r' && p + 1 < raw_.size() && raw_[p + 1] == '\n')) {
            return raw_.substr(0, p);
        }
        const size_t nl = raw_.find('\n', p);
        if (nl == std::string::npos) break;
        p = nl + 1;
    }
    return raw_;
}

std::string MessageParser::GetSubject() { return parsed().subject; }
std::string MessageParser::GetFrom() { return parsed().from; }
std::string MessageParser::GetFromAddress() { return parsed().from_address; }
std::string MessageParser::GetReplyTo() { return parsed().reply_to; }

std::string MessageParser::GetBodyText() {
    const Parsed& p = parsed();
    return p.has_html ? p.html : p.plain;
}

std::string MessageParser::GetAltBody() { return parsed().plain; }

int16_t MessageParser::GetBodyFormat() {
    const Parsed& p = parsed();
    if (p.has_html && p.has_plain) return 2;
    return p.has_html ? 1 : 0;
}

int16_t MessageParser::GetAttachmentCount() { return count16(parsed().attachments.size()); }

std::string MessageParser::GetAttachmentName(int16_t i) {
    const std::string* s = at(parsed().attachments, i);
    return s != nullptr ? *s : std::string();
}

int16_t MessageParser::GetRecipientCount() { return count16(parsed().to.size()); }
std::string MessageParser::GetRecipientAddr(int16_t i) {
    const Address* a = at(parsed().to, i);
    return a != nullptr ? a->addr : std::string();
}
std::string MessageParser::GetRecipientName(int16_t i) {
    const Address* a = at(parsed().to, i);
    return a != nullptr ? a->name : std::string();
}
int16_t MessageParser::GetCCCount() { return count16(parsed().cc.size()); }
std::string MessageParser::GetCCAddr(int16_t i) {
    const Address* a = at(parsed().cc, i);
    return a != nullptr ? a->addr : std::string();
}
std::string MessageParser::GetCCName(int16_t i) {
    const Address* a = at(parsed().cc, i);
    return a != nullptr ? a->name : std::string();
}

std::string MessageParser::HtmlToText(std::string_view html) {
    std::string out;
    out.reserve(html.size());
    const size_t n = html.size();
    const size_t last_gt = html.rfind('>');
    size_t i = 0;
    while (i < n) {
        const size_t special = html.find_first_of("<&", i);
        if (special == std::string_view::npos) {
            out.append(html.substr(i));
            break;
        }
        out.append(html.substr(i, special - i));
        i = special;
        if (html[i] == '&') {
            const size_t used = decode_entity(html, i, out);
            if (used == 0) {
                out.push_back('&');
                ++i;
            } else {
                i += used;
            }
            continue;
        }
        // A "<".
        const char next = i + 1 < n ? html[i + 1] : '\0';
        const bool starts_tag = is_alpha(next) || next == '/' || next == '!' || next == '?';
        if (!starts_tag || last_gt == std::string_view::npos || last_gt < i) {
            out.push_back('<');
            ++i;
            continue;
        }
        if (html.compare(i, 4, "<!--") == 0) {
            const size_t end = html.find("-->", i + 4);
            i = end == std::string_view::npos ? n : end + 3;
            continue;
        }
        const size_t end = html.find('>', i + 1);  // exists: last_gt lies beyond i
        const bool closing = next == '/';
        size_t k = i + (closing ? 2 : 1);
        std::string name;
        while (k < end && name.size() < 10 && is_alpha(html[k])) name.push_back(lower(html[k++]));
        i = end + 1;
        if (!closing && (name == "script" || name == "style")) {
            const size_t close_at = find_end_tag(html, i, name);
            if (close_at == std::string_view::npos) {
                i = n;
            } else {
                const size_t gt = html.find('>', close_at);
                i = gt == std::string_view::npos ? n : gt + 1;
            }
            continue;
        }
        if ((!closing && (name == "br" || name == "li")) ||
            (closing && (name == "p" || name == "div" || name == "tr"))) {
            out += "\r\n";
        }
    }
    return out;
}

}  // namespace qf
