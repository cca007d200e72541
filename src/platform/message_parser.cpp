#include "platform/message_parser.h"

#include <fcntl.h>
#include <gmime/gmime.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/address_list.h"
#include "platform/bounded_read.h"
#include "platform/encoded_words.h"
#include "platform/gmime_support.h"

namespace qf {

namespace {

// Deeper MIME trees than this are not walked for bodies and attachments.
constexpr int kMaxMimeDepth = 32;
// Recipients past this many cannot be asked for (their count is a 16-bit number): they are read but
// not kept.
constexpr size_t kMaxListed = 32767;

// Every byte as the Latin-1 character of that number.
std::string latin1_to_utf8(const char* data, size_t len) {
    size_t high = 0;
    for (size_t i = 0; i < len; ++i) high += static_cast<unsigned char>(data[i]) >> 7;
    std::string out(len + high, '\0');
    char* o = out.data();
    for (size_t i = 0; i < len; ++i) {
        const auto c = static_cast<unsigned char>(data[i]);
        if (c < 0x80) {
            *o++ = static_cast<char>(c);
        } else {
            *o++ = static_cast<char>(0xC0 | (c >> 6));
            *o++ = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// True when the bytes are valid UTF-8 without a NUL, as g_utf8_validate answers. Mail text is
// mostly ASCII: sixteen bytes at a time are passed over while they are, and the rest is left to
// the full check from the first block that is not (a character starts there).
bool valid_utf8(const char* data, size_t len) {
    size_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= len; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        const __m128i nul = _mm_cmpeq_epi8(x, _mm_setzero_si128());
        if (_mm_movemask_epi8(_mm_or_si128(x, nul)) != 0) break;  // a high bit or a NUL
    }
#endif
    return g_utf8_validate(data + i, static_cast<gssize>(len - i), nullptr);
}

// Valid UTF-8 as it is; anything else read as Latin-1, one character per byte, so nothing is
// dropped and the result is always valid UTF-8.
std::string to_utf8(const char* data, size_t len) {
    if (data == nullptr) return {};
    if (valid_utf8(data, len)) return std::string(data, len);
    return latin1_to_utf8(data, len);
}

// The same for a text already owned: kept as it is when valid.
std::string to_utf8(std::string&& s) {
    if (valid_utf8(s.data(), s.size())) return std::move(s);
    return latin1_to_utf8(s.data(), s.size());
}

std::string to_utf8(const char* s) { return s == nullptr ? std::string() : to_utf8(s, std::strlen(s)); }

std::string trim(std::string s) {
    const char* ws = " \t\r\n";
    const size_t b = s.find_first_not_of(ws);
    if (b == std::string::npos) return {};
    const size_t e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

// The parser options every parse uses: made once, read only afterwards.
GMimeParserOptions* parser_options() {
    static GMimeParserOptions* const options = [] {
        ensure_gmime();
        GMimeParserOptions* o = g_mime_parser_options_new();
        const char* fallback[] = {"UTF-8", "ISO-8859-1", nullptr};
        g_mime_parser_options_set_fallback_charsets(o, fallback);
        return o;
    }();
    return options;
}

// A header's raw value (as written after the colon, folding kept) unfolded, with encoded words
// decoded within the message's budget of character sets.
std::string decoded_header_text(std::string_view raw, CharsetBudget& budget) {
    std::string unfolded;
    unfolded.reserve(raw.size());
    for (const char c : raw) {
        if (c != '\r' && c != '\n') unfolded.push_back(c);
    }
    return trim(to_utf8(decode_header_text(parser_options(), unfolded, budget)));
}

// The mailboxes of GMime's `list` as the program's reader gives them, in UTF-8.
void flatten(InternetAddressList* list, std::vector<MessageParser::Address>& out) {
    for (ListedMailbox& m : listed_mailboxes(list)) {
        MessageParser::Address a;
        a.name = to_utf8(std::move(m.name));
        a.addr = to_utf8(std::move(m.addr));
        out.push_back(std::move(a));
    }
}

// ---- The reference parse: GMime's whole message tree -------------------------------------

namespace tree {

std::string header_text(GMimeObject* obj, const char* name, CharsetBudget& budget) {
    GMimeHeaderList* list = g_mime_object_get_header_list(obj);
    if (list == nullptr) return {};
    GMimeHeader* header = g_mime_header_list_get_header(list, name);
    if (header == nullptr) return {};
    const char* raw = g_mime_header_get_raw_value(header);
    return raw == nullptr ? std::string() : decoded_header_text(raw, budget);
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

std::string part_text(GMimeObject* obj) {
    if (!GMIME_IS_TEXT_PART(obj)) return {};
    if (const char* charset = g_mime_object_get_content_type_parameter(obj, "charset"))
        keep_converter_loaded(charset);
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
    const bool attached =
        !name.empty() || (disposition != nullptr && g_ascii_strcasecmp(disposition, "attachment") == 0);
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
    GMimeParserOptions* options = parser_options();
    GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(raw.data(), raw.size()));
    GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
    GPtr<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), options));
    if (!message) return out;
    out.is_message = true;

    GMimeObject* obj = GMIME_OBJECT(message.get());
    CharsetBudget budget;
    out.subject = header_text(obj, "Subject", budget);
    out.from = header_text(obj, "From", budget);
    out.from_address = first_address(g_mime_message_get_from(message.get()));
    out.reply_to = first_address(g_mime_message_get_reply_to(message.get()));
    flatten(g_mime_message_get_addresses(message.get(), GMIME_ADDRESS_TYPE_TO), out.to);
    flatten(g_mime_message_get_addresses(message.get(), GMIME_ADDRESS_TYPE_CC), out.cc);
    walk(g_mime_message_get_mime_part(message.get()), 0, out);
    return out;
}

}  // namespace tree

// ---- The lean parse: the same answers straight from the source's bytes ------------------
//
// The header block and the MIME structure are split here, the way GMime's parser splits them, and
// only the parts the answers need are decoded: no message tree is built. GMime's own helpers still
// parse the header values (encoded words, addresses, content types and dispositions) and decode
// the transfer encodings and character sets.

namespace lean {

// Structures nested deeper than this are read as opaque content: nothing in them is walked, and
// a hostile message cannot exhaust the stack.
constexpr int kMaxStructureDepth = 256;

struct Field {
    std::string_view name;
    std::string_view value;  // after the colon, folding and line ends kept
};

bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

const Field* last_field(const std::vector<Field>& fields, std::string_view name) {
    for (auto it = fields.rbegin(); it != fields.rend(); ++it)
        if (same_name(it->name, name)) return &*it;
    return nullptr;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// What ended a stretch of content or a header block.
enum class Found { kNone, kEos, kBoundary, kEnd };

template <typename T>
struct GObjectOwner {
    T* p = nullptr;
    GObjectOwner() = default;
    explicit GObjectOwner(T* q) : p(q) {}
    GObjectOwner(const GObjectOwner&) = delete;
    GObjectOwner& operator=(const GObjectOwner&) = delete;
    ~GObjectOwner() {
        if (p != nullptr) g_object_unref(p);
    }
};

// A part's type as its headers give it (the last Content-Type and Content-Disposition count).
struct PartType {
    bool multipart = false;
    bool digest = false;
    bool message = false;  // an attached message
    bool html = false;
    bool plain = false;
    bool has_boundary = false;
    std::string boundary;
    std::string charset;
    bool has_charset = false;
    std::string name;
    bool attachment_disposition = false;
};

// A field's value with its line ends removed (the folding blanks stay), as GMime hands header
// values to its parameter parsers.
std::string unfolded(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (const char c : value)
        if (c != '\r' && c != '\n') out.push_back(c);
    return out;
}

PartType part_type(const std::vector<Field>& fields, bool in_digest, CharsetBudget& budget) {
    PartType t;
    GMimeParserOptions* options = parser_options();
    const Field* ct_field = last_field(fields, "Content-Type");
    std::string name;
    bool named = false;
    GObjectOwner<GMimeContentDisposition> disposition;
    if (const Field* cd = last_field(fields, "Content-Disposition")) {
        const DisarmedText value = parameters_to_read(unfolded(cd->value), budget);
        disposition.p = g_mime_content_disposition_parse(options, value.text.c_str());
        if (disposition.p != nullptr) {
            const char* d = g_mime_content_disposition_get_disposition(disposition.p);
            t.attachment_disposition = d != nullptr && g_ascii_strcasecmp(d, "attachment") == 0;
            const char* filename = g_mime_content_disposition_get_parameter(disposition.p, "filename");
            named = filename != nullptr;
            name = value.restored(filename);
        }
    }
    if (ct_field == nullptr) {
        // Without a Content-Type: text/plain, or an attached message inside a digest.
        t.message = in_digest;
        t.plain = !in_digest;
        t.name = to_utf8(std::move(name));
        return t;
    }
    const DisarmedText value = parameters_to_read(unfolded(ct_field->value), budget);
    GObjectOwner<GMimeContentType> ct(g_mime_content_type_parse(options, value.text.c_str()));
    if (ct.p == nullptr) {
        t.name = to_utf8(std::move(name));
        return t;
    }
    t.multipart = g_mime_content_type_is_type(ct.p, "multipart", "*");
    t.digest = g_mime_content_type_is_type(ct.p, "multipart", "digest");
    t.message = g_mime_content_type_is_type(ct.p, "message", "rfc822") ||
                g_mime_content_type_is_type(ct.p, "message", "news") ||
                g_mime_content_type_is_type(ct.p, "message", "global");
    t.html = g_mime_content_type_is_type(ct.p, "text", "html");
    t.plain = g_mime_content_type_is_type(ct.p, "text", "plain");
    if (const char* b = g_mime_content_type_get_parameter(ct.p, "boundary")) {
        t.has_boundary = true;
        t.boundary = value.restored(b);
    }
    if (const char* c = g_mime_content_type_get_parameter(ct.p, "charset")) {
        t.has_charset = true;
        t.charset = value.restored(c);
    }
    if (!named) name = value.restored(g_mime_content_type_get_parameter(ct.p, "name"));
    t.name = to_utf8(std::move(name));
    return t;
}

// The content with its transfer encoding undone.
std::string transfer_decoded(std::string_view content, GMimeContentEncoding encoding) {
    switch (encoding) {
        case GMIME_CONTENT_ENCODING_BASE64:
        case GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE: {
            GMimeEncoding state;
            g_mime_encoding_init_decode(&state, encoding);
            std::string out(g_mime_encoding_outlen(&state, content.size()) + 16, '\0');
            const size_t n = g_mime_encoding_step(&state, content.data(), content.size(), out.data());
            const size_t m = g_mime_encoding_flush(&state, "", 0, out.data() + n);
            out.resize(n + m);
            return out;
        }
        case GMIME_CONTENT_ENCODING_UUENCODE: {
            // The filter finds the "begin" line itself; the bare decoder does not.
            GObjectOwner<GMimeFilter> filter(g_mime_filter_basic_new(encoding, FALSE));
            std::string in(content);
            char* out = nullptr;
            size_t outlen = 0;
            size_t outprespace = 0;
            std::string result;
            g_mime_filter_filter(filter.p, in.data(), in.size(), 0, &out, &outlen, &outprespace);
            result.append(out, outlen);
            g_mime_filter_complete(filter.p, nullptr, 0, 0, &out, &outlen, &outprespace);
            result.append(out, outlen);
            return result;
        }
        default:
            return std::string(content);
    }
}

bool all_ascii(std::string_view s) {
    for (const char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// The decoded bytes in UTF-8 by the part's character set: GMime's charset filter, except where
// the answer is plain without it (UTF-8 that is valid, ASCII that is ASCII, Latin-1).
std::string charset_converted(std::string data, const std::string& charset) {
    const char* iconv_name = g_mime_charset_iconv_name(charset.c_str());
    if (iconv_name != nullptr) {
        if (g_ascii_strcasecmp(iconv_name, "UTF-8") == 0 &&
            valid_utf8(data.data(), data.size())) {
            return data;
        }
        if ((g_ascii_strcasecmp(iconv_name, "us-ascii") == 0 ||
             g_ascii_strcasecmp(iconv_name, "ascii") == 0) &&
            all_ascii(data)) {
            return data;
        }
        if (g_ascii_strcasecmp(iconv_name, "iso-8859-1") == 0 ||
            g_ascii_strcasecmp(iconv_name, "latin1") == 0) {
            return latin1_to_utf8(data.data(), data.size());
        }
    }
    GObjectOwner<GMimeFilter> filter(g_mime_filter_charset_new(charset.c_str(), "utf-8"));
    if (filter.p == nullptr) return data;
    char* out = nullptr;
    size_t outlen = 0;
    size_t outprespace = 0;
    std::string result;
    g_mime_filter_filter(filter.p, data.data(), data.size(), 0, &out, &outlen, &outprespace);
    result.append(out, outlen);
    g_mime_filter_complete(filter.p, nullptr, 0, 0, &out, &outlen, &outprespace);
    result.append(out, outlen);
    return result;
}

class Splitter {
  public:
    Splitter(std::string_view source, MessageParser::Parsed& out) : s_(source), out_(out) {}

    void message() {
        std::vector<Field> fields;
        size_t pos = 0;
        if (!headers(pos, fields, true)) return;  // not a message: nothing to answer
        out_.is_message = true;
        set_message_fields(fields);
        part(pos, fields, 0, true, false);
    }

  private:
    // The end of the line at `p` (its '\n', or the end of the source).
    size_t line_end(size_t p) const {
        const void* nl = std::memchr(s_.data() + p, '\n', s_.size() - p);
        return nl == nullptr ? s_.size() : static_cast<size_t>(static_cast<const char*>(nl) - s_.data());
    }

    // Whether the line at `p` is a boundary of an open multipart, innermost first.
    Found check_boundary(size_t p) {
        if (bounds_.empty() || p + 1 >= s_.size() || s_[p] != '-' || s_[p + 1] != '-') return Found::kNone;
        const size_t end = line_end(p);
        size_t len = end - p;
        if (len > 0 && s_[p + len - 1] == '\r') --len;
        if (len < 2 || s_[p] != '-' || s_[p + 1] != '-') return Found::kNone;
        const std::string_view line = s_.substr(p, len);
        for (size_t i = bounds_.size(); i-- > 0;) {
            const std::string& b = bounds_[i];
            if (line.size() < b.size() || line.compare(0, b.size(), b) != 0) continue;
            std::string_view rest = line.substr(b.size());
            Found kind = Found::kBoundary;
            if (rest.size() >= 2 && rest[0] == '-' && rest[1] == '-') {
                rest.remove_prefix(2);
                kind = Found::kEnd;
            }
            bool blank = true;
            for (const char c : rest) blank = blank && is_blank(c);
            if (!blank) continue;  // "--b--x" is no end boundary, and no boundary either
            found_level_ = i;
            return kind;
        }
        return Found::kNone;
    }

    bool immediate() const { return !bounds_.empty() && found_level_ == bounds_.size() - 1; }

    // Content from `pos` to the next boundary line of an open multipart (or the end). The line end
    // before a boundary belongs to the boundary: one byte, or two when the boundary line itself
    // ends in "\r\n" (as GMime counts, even when the byte before the '\n' is no '\r'). `pos` is
    // left at the boundary line.
    Found content(size_t& pos, std::string_view* text) {
        const size_t start = pos;
        size_t p = bounds_.empty() ? s_.size() : pos;  // outside a multipart all of it is content
        while (p < s_.size()) {
            const Found f = check_boundary(p);
            if (f != Found::kNone) {
                size_t end = p;
                if (end > start) {
                    --end;  // the '\n'
                    const size_t le = line_end(p);
                    const bool crlf_boundary = le < s_.size() && le > p && s_[le - 1] == '\r';
                    if (crlf_boundary && end > start) --end;  // GMime takes one byte more, '\r' or not
                }
                if (text != nullptr) *text = s_.substr(start, end - start);
                pos = p;
                return f;
            }
            const size_t le = line_end(p);
            if (le >= s_.size()) break;
            p = le + 1;
        }
        if (text != nullptr) *text = s_.substr(start);
        pos = s_.size();
        return Found::kEos;
    }

    // A header block from `pos`: fields (a "name: value" line and its folded lines) up to an
    // empty line, a boundary line or the end. Lines that are no "name: value" are skipped, except
    // at the top of a message, where a first line that is none makes the source no message, and
    // at the very end, where a line cut off within its name makes the block unreadable (false
    // for both), as GMime reads them. `pos` is left after the empty line, or at the boundary
    // line, or at the end; `ended` says which.
    bool headers(size_t& pos, std::vector<Field>& fields, bool top, Found* ended = nullptr) {
        size_t p = pos;
        bool first = true;
        Found end_kind = Found::kEos;
        while (p < s_.size()) {
            size_t le = line_end(p);
            const size_t len = le - p;
            if (len == 0 || (len == 1 && s_[p] == '\r' && le < s_.size())) {
                p = le + 1;
                end_kind = Found::kNone;
                break;
            }
            if (!bounds_.empty()) {
                const Found f = check_boundary(p);
                if (f != Found::kNone) {
                    end_kind = f;
                    break;
                }
            }
            // "name: value" (blanks may stand before the colon, and before an empty name, but
            // nothing may stand before a name).
            const size_t start = p;
            const size_t first_end = le;
            const std::string_view line = s_.substr(start, first_end - start);
            size_t k = 0;
            while (k < line.size() && line[k] != ':' && static_cast<unsigned char>(line[k]) > ' ') ++k;
            const size_t name_len = k;
            while (k < line.size() && (line[k] == ' ' || line[k] == '\t')) ++k;
            const size_t after_line = first_end >= s_.size() ? s_.size() : first_end + 1;
            if (k >= line.size() || line[k] != ':' || k == 0) {
                // A line that is no header is dropped on its own (a folded line after it is read
                // afresh). A last line cut off within its name makes the block unreadable.
                if (k >= line.size() && first_end >= s_.size()) return false;
                if (top && first) {
                    // Mailbox separator lines ("From ") before the first header are skipped; any
                    // other first line that is no header makes the source no message.
                    if (line.compare(0, 5, "From ") != 0) return false;
                    p = after_line;
                    continue;
                }
                first = false;
                p = after_line;
                continue;
            }
            // The value: the rest of this line and every following line that starts with a blank.
            size_t next = after_line;
            while (next < s_.size() && (s_[next] == ' ' || s_[next] == '\t')) {
                le = line_end(next);
                next = le >= s_.size() ? s_.size() : le + 1;
            }
            first = false;
            fields.push_back({s_.substr(start, name_len), s_.substr(start + k + 1, next - (start + k + 1))});
            p = next;
        }
        pos = p;
        if (ended != nullptr) *ended = end_kind;
        return true;
    }

    void set_message_fields(const std::vector<Field>& fields) {
        bool subject = false;
        bool from = false;
        std::vector<MessageParser::Address> senders;
        std::vector<MessageParser::Address> reply_to;
        GMimeParserOptions* options = parser_options();
        // Of the senders and Reply-To only the first address is wanted: their names are not decoded
        // (the From text is, once). Of the recipients, as many as can be asked for.
        auto add = [&](const Field& f, std::vector<MessageParser::Address>& list, bool names) {
            const size_t room = names ? kMaxListed - std::min(list.size(), kMaxListed) : (list.empty() ? 1 : 0);
            if (room == 0) return;
            const DisarmedText read = addresses_to_read(f.value, names ? &budget_ : nullptr);
            for (const ListedMailbox& m : read_address_list(options, read.text, names, room)) {
                MessageParser::Address a;
                a.name = to_utf8(read.restored(m.name.c_str()));
                a.addr = to_utf8(read.restored(m.addr.c_str()));
                list.push_back(std::move(a));
            }
        };
        for (const Field& f : fields) {
            if (!subject && same_name(f.name, "Subject")) {
                subject = true;
                out_.subject = decoded_header_text(f.value, budget_);
            } else if (same_name(f.name, "From")) {
                if (!from) {
                    from = true;
                    out_.from = decoded_header_text(f.value, budget_);
                }
                add(f, senders, false);
            } else if (same_name(f.name, "Reply-To")) {
                add(f, reply_to, false);
            } else if (same_name(f.name, "To")) {
                add(f, out_.to, true);
            } else if (same_name(f.name, "Cc")) {
                add(f, out_.cc, true);
            }
        }
        if (!senders.empty()) out_.from_address = senders.front().addr;
        if (!reply_to.empty()) out_.reply_to = reply_to.front().addr;
    }

    // One part whose headers are `fields` and whose content starts at `pos`; `walked` when it
    // counts for the bodies and attachments. Returns what ended it, `pos` left there.
    Found part(size_t& pos, const std::vector<Field>& fields, int depth, bool walked, bool in_digest) {
        walked = walked && depth <= kMaxMimeDepth;
        if (depth > kMaxStructureDepth) return content(pos, nullptr);
        const PartType type = part_type(fields, in_digest, budget_);
        if (type.multipart) {
            if (!type.has_boundary) return content(pos, nullptr);  // all of it is preamble
            bounds_.push_back("--" + type.boundary);
            Found found = content(pos, nullptr);  // the preamble
            while (found == Found::kBoundary && immediate()) {
                const size_t le = line_end(pos);
                if (le >= s_.size()) {
                    found = Found::kEos;
                    pos = s_.size();
                    break;
                }
                pos = le + 1;
                std::vector<Field> sub;
                Found ended = Found::kNone;
                const bool at_end = pos >= s_.size();
                if (!headers(pos, sub, false, &ended)) {
                    // An unreadable header block ends the multipart: no part.
                    found = Found::kEos;
                    pos = s_.size();
                    break;
                }
                if (sub.empty() &&
                    (ended == Found::kBoundary || ended == Found::kEnd || (ended == Found::kEos && at_end))) {
                    // No headers before the next boundary, or nothing at all after this one: no part.
                    found = ended;
                    continue;
                }
                found = part(pos, sub, depth + 1, walked, type.digest);
            }
            if (found == Found::kEnd && immediate()) {
                const size_t le = line_end(pos);
                pos = le >= s_.size() ? s_.size() : le + 1;
                bounds_.pop_back();
                return content(pos, nullptr);  // the epilogue
            }
            bounds_.pop_back();
            return found;
        }
        if (type.message) {
            // An attached message counts as one attachment; its insides are not this message's body,
            // but its structure is read so its own boundaries end where they end.
            if (walked) out_.attachments.push_back(type.name);
            std::vector<Field> inner;
            Found ended = Found::kNone;
            if (!headers(pos, inner, false, &ended)) {
                pos = s_.size();
                return Found::kEos;
            }
            if (ended == Found::kBoundary || ended == Found::kEnd) return ended;
            return part(pos, inner, depth + 1, false, false);
        }
        std::string_view text;
        const Found found = content(pos, &text);
        if (walked) record_leaf(fields, type, text);
        return found;
    }

    void record_leaf(const std::vector<Field>& fields, const PartType& type, std::string_view text) {
        const bool attached = !type.name.empty() || type.attachment_disposition;
        if (!attached && type.html && !out_.has_html) {
            out_.html = leaf_text(fields, type, text);
            out_.has_html = true;
        } else if (!attached && type.plain && !out_.has_plain) {
            out_.plain = leaf_text(fields, type, text);
            out_.has_plain = true;
        } else {
            out_.attachments.push_back(type.name);
        }
    }

    std::string leaf_text(const std::vector<Field>& fields, const PartType& type, std::string_view text) {
        GMimeContentEncoding encoding = GMIME_CONTENT_ENCODING_DEFAULT;
        if (const Field* cte = last_field(fields, "Content-Transfer-Encoding")) {
            encoding = g_mime_content_encoding_from_string(unfolded(cte->value).c_str());
        }
        std::string data = transfer_decoded(text, encoding);
        // A set past the message's budget is not converted from: the bytes are read as UTF-8 or,
        // failing that, Latin-1.
        if (type.has_charset && budget_.admit(type.charset)) data = charset_converted(std::move(data), type.charset);
        // The text ends at its first NUL, as a C string does.
        const size_t nul = data.find('\0');
        if (nul != std::string::npos) data.resize(nul);
        return to_utf8(std::move(data));
    }

    std::string_view s_;
    MessageParser::Parsed& out_;
    std::vector<std::string> bounds_;  // "--" + boundary of each open multipart, innermost last
    size_t found_level_ = 0;
    CharsetBudget budget_;  // the sets this message's headers, parameters and bodies are read in
};

MessageParser::Parsed parse(const std::string& raw) {
    MessageParser::Parsed out;
    if (raw.empty()) return out;
    Splitter(raw, out).message();
    return out;
}

}  // namespace lean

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
    {"amp", '&'},       {"lt", '<'},       {"gt", '>'},        {"quot", '"'},      {"apos", '\''},
    {"nbsp", ' '},      {"iexcl", 0xA1},   {"cent", 0xA2},     {"pound", 0xA3},    {"curren", 0xA4},
    {"yen", 0xA5},      {"brvbar", 0xA6},  {"sect", 0xA7},     {"uml", 0xA8},      {"copy", 0xA9},
    {"ordf", 0xAA},     {"laquo", 0xAB},   {"not", 0xAC},      {"shy", 0xAD},      {"reg", 0xAE},
    {"macr", 0xAF},     {"deg", 0xB0},     {"plusmn", 0xB1},   {"sup2", 0xB2},     {"sup3", 0xB3},
    {"acute", 0xB4},    {"micro", 0xB5},   {"para", 0xB6},     {"middot", 0xB7},   {"cedil", 0xB8},
    {"sup1", 0xB9},     {"ordm", 0xBA},    {"raquo", 0xBB},    {"frac14", 0xBC},   {"frac12", 0xBD},
    {"frac34", 0xBE},   {"iquest", 0xBF},  {"Agrave", 0xC0},   {"Aacute", 0xC1},   {"Acirc", 0xC2},
    {"Atilde", 0xC3},   {"Auml", 0xC4},    {"Aring", 0xC5},    {"AElig", 0xC6},    {"Ccedil", 0xC7},
    {"Egrave", 0xC8},   {"Eacute", 0xC9},  {"Ecirc", 0xCA},    {"Euml", 0xCB},     {"Igrave", 0xCC},
    {"Iacute", 0xCD},   {"Icirc", 0xCE},   {"Iuml", 0xCF},     {"ETH", 0xD0},      {"Ntilde", 0xD1},
    {"Ograve", 0xD2},   {"Oacute", 0xD3},  {"Ocirc", 0xD4},    {"Otilde", 0xD5},   {"Ouml", 0xD6},
    {"times", 0xD7},    {"Oslash", 0xD8},  {"Ugrave", 0xD9},   {"Uacute", 0xDA},   {"Ucirc", 0xDB},
    {"Uuml", 0xDC},     {"Yacute", 0xDD},  {"THORN", 0xDE},    {"szlig", 0xDF},    {"agrave", 0xE0},
    {"aacute", 0xE1},   {"acirc", 0xE2},   {"atilde", 0xE3},   {"auml", 0xE4},     {"aring", 0xE5},
    {"aelig", 0xE6},    {"ccedil", 0xE7},  {"egrave", 0xE8},   {"eacute", 0xE9},   {"ecirc", 0xEA},
    {"euml", 0xEB},     {"igrave", 0xEC},  {"iacute", 0xED},   {"icirc", 0xEE},    {"iuml", 0xEF},
    {"eth", 0xF0},      {"ntilde", 0xF1},  {"ograve", 0xF2},   {"oacute", 0xF3},   {"ocirc", 0xF4},
    {"otilde", 0xF5},   {"ouml", 0xF6},    {"divide", 0xF7},   {"oslash", 0xF8},   {"ugrave", 0xF9},
    {"uacute", 0xFA},   {"ucirc", 0xFB},   {"uuml", 0xFC},     {"yacute", 0xFD},   {"thorn", 0xFE},
    {"yuml", 0xFF},     {"ndash", 0x2013}, {"mdash", 0x2014},  {"lsquo", 0x2018},  {"rsquo", 0x2019},
    {"sbquo", 0x201A},  {"ldquo", 0x201C}, {"rdquo", 0x201D},  {"bdquo", 0x201E},  {"dagger", 0x2020},
    {"Dagger", 0x2021}, {"bull", 0x2022},  {"hellip", 0x2026}, {"permil", 0x2030}, {"lsaquo", 0x2039},
    {"rsaquo", 0x203A}, {"euro", 0x20AC},  {"trade", 0x2122},  {"ensp", 0x2002},   {"emsp", 0x2003},
    {"thinsp", 0x2009}, {"zwnj", 0x200C},  {"zwj", 0x200D},    {"OElig", 0x152},   {"oelig", 0x153},
    {"Scaron", 0x160},  {"scaron", 0x161}, {"Yuml", 0x178},    {"fnof", 0x192},    {"circ", 0x2C6},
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
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (hex && c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F')
                d = c - 'A' + 10;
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

std::string MessageParser::TakeRawContent() {
    std::string source = std::move(raw_);
    raw_.clear();
    parsed_.reset();
    return source;
}

const MessageParser::Parsed& MessageParser::parsed() {
    if (!parsed_) parsed_ = std::make_unique<Parsed>(lean::parse(raw_));
    return *parsed_;
}

MessageParser::Parsed MessageParser::Parse(const std::string& source) { return lean::parse(source); }

MessageParser::Parsed MessageParser::ReferenceParse(const std::string& source) { return tree::parse(source); }

int MessageParser::ImportFile(const std::string& path) {
    // Only a regular file: a pipe under the name is refused rather than waited on.
    std::string error;
    const int fd = open_regular_file(path, error);
    if (fd < 0) {
        RawContent(std::string());
        return 1;
    }
    std::string source;
    char buf[1 << 16];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        source.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    RawContent(ok ? std::move(source) : std::string());
    return ok ? 0 : 1;
}

int MessageParser::ExportFile(const std::string& path) const {
    if (path.empty()) return 1;
    const size_t slash = path.rfind('/');
    const std::string dir =
        slash == std::string::npos ? std::string(".") : (slash == 0 ? "/" : path.substr(0, slash));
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

bool MessageParser::IsMessage() { return parsed().is_message; }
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
        size_t special = i;
        while (special < n && html[special] != '<' && html[special] != '&') ++special;
        if (special == n) {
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
