#include "platform/address_list.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <utility>

#include "platform/gmime_support.h"

namespace qf {

namespace {

// Character classes of RFC 5322 as GMime's readers draw them.
enum : uint8_t { kLwsp = 1, kAtom = 2, kDtext = 4 };

constexpr std::array<uint8_t, 256> make_classes() {
    std::array<uint8_t, 256> t{};
    constexpr std::string_view specials = "()<>@,;:\\\".[]";
    for (int c = 0; c < 256; ++c) {
        uint8_t bits = 0;
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') bits |= kLwsp;
        // An atom is any byte but a control character, a blank or one of the specials; bytes
        // above ASCII count as atom characters.
        const bool control = c < 32 || c == 127;
        if (!control && c != ' ' && specials.find(static_cast<char>(c)) == std::string_view::npos) bits |= kAtom;
        // Domain-literal text is anything but "[", "]", "\", CR, space and tab.
        if (c != '[' && c != ']' && c != '\\' && c != '\r' && c != ' ' && c != '\t') bits |= kDtext;
        t[static_cast<size_t>(c)] = bits;
    }
    return t;
}

constexpr std::array<uint8_t, 256> kClasses = make_classes();

bool is_lwsp(char c) { return (kClasses[static_cast<unsigned char>(c)] & kLwsp) != 0; }
bool is_atom(char c) { return (kClasses[static_cast<unsigned char>(c)] & kAtom) != 0; }
bool is_dtext(char c) { return (kClasses[static_cast<unsigned char>(c)] & kDtext) != 0; }

using Pos = uint32_t;
constexpr Pos kNone = std::numeric_limits<Pos>::max();

// Longer texts are read in their first part (no header comes near).
constexpr size_t kMaxText = size_t{1} << 30;

struct Span {
    Pos begin = kNone;
    Pos end = kNone;
    bool empty() const { return begin == kNone; }
};

// The words before an address, as GMime's reader walks them from a start of words.
enum class ScanEnd : uint8_t { kUnknown, kBreak, kError, kEnd };
struct Scan {
    ScanEnd end = ScanEnd::kUnknown;
    Pos pos = 0;          // where the walk stopped (or failed)
    Pos len_end = kNone;  // where the last word (with its dots and comma) ended
};

// The tables of a reading, a few times the text's size. One set per thread is kept from one text
// to the next, so a long header costs filling them, not fresh memory from the system each time;
// what a text far longer than any header left is given back.
struct Tables {
    std::vector<Pos> lwsp_end;  // first position at or after p that is no blank
    std::vector<Pos> atom_end;  // first position at or after p that is no atom character
    std::vector<Pos> quote;     // first unescaped '"' at or after p
    std::vector<Pos> close;     // for a "(" at p: its ")"
    std::vector<Pos> cfws;      // see Reader::cfws()
    std::vector<Pos> dot_end;   // the run of dots after a word from p: where it ends (kNone: fails)
    std::vector<Pos> dot_len;   // ... where its last dot ended (kNone: none); on failure, where
                                // the skip of blanks and comments that failed (a comment left
                                // open) started
    std::vector<Scan> scans;    // the walk of the words from each start of words met so far
    std::vector<bool> escaped;  // the character follows an odd run of backslashes

    std::vector<Pos> first_at;  // while the tables are made: by depth of comments, the next ")" seen

    // Texts up to this size (those of any message the check examines, with comments left open
    // closed at their end) keep their tables.
    static constexpr size_t kKeptText = 512 * 1024;
    void release_if_large(size_t text) {
        if (text > kKeptText) *this = Tables{};
    }
};

Tables& thread_tables() {
    thread_local Tables tables;
    return tables;
}

// The reading of one text. Positions are offsets into `s_`, which ends in a NUL at `n_` as the C
// string GMime's reader walks does; every loop below stops there.
class Reader {
  public:
    Reader(std::string text, GMimeParserOptions* options, bool names, size_t max_mailboxes, int max_depth,
           AddressListWork* work)
        : s_(std::move(text)), n_(static_cast<Pos>(s_.size())), options_(options), names_(names),
          max_mailboxes_(max_mailboxes), max_depth_(max_depth), work_(work) {
        build_tables();
    }
    ~Reader() { tables_.release_if_large(n_); }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    std::vector<ListedMailbox> read();

  private:
    char at(Pos p) const { return s_[p]; }  // s_[n_] is the terminating NUL
    void step(size_t k = 1) { steps_ += k; }

    void build_tables();

    // skip_cfws from `p`: where the blanks and comments end; kNone for a comment that never
    // closes (GMime's skip then leaves its place unchanged and fails).
    Pos cfws(Pos p) const { return cfws_[p]; }
    // The end of the comment whose "(" stands at `p` (after its ")"); kNone when it never closes.
    Pos comment_end(Pos p) const { return close_[p] == kNone ? kNone : close_[p] + 1; }
    // The end of the quoted string whose '"' stands at `p` (after its closing quote); kNone when
    // it never closes.
    Pos quoted_end(Pos p) const { return quote_[p + 1] == kNone ? kNone : quote_[p + 1] + 1; }

    // The name of a mailbox: GMime's decoding of the raw phrase or comment text of `span`.
    std::string decoded_name(Span span) const;
    void add_mailbox(Span name, std::string addr, int depth);

    Scan scan(Pos start);

    enum class Got { kError, kMailbox, kGroup };
    Got address(Pos& in, int depth);
    bool addrspec(Pos& in, std::string_view sentinels, std::string& out);
    bool dotatom(Pos& in, std::string_view sentinels, std::string& out);
    bool domain_literal(Pos& in, std::string& out);
    bool angle_addr(Pos& in, std::string& out);
    bool route(Pos& in);
    bool route_domain(Pos& in);
    void route_domain_literal(Pos& in);
    bool list_start(Pos& p) const;
    // Where the reading goes on after a group's list: after the ';' that stands there, else at the
    // next ';' (which stays to be read) or the end.
    Pos group_end(Pos p) {
        if (at(p) == ';') return p + 1;
        while (at(p) != '\0' && at(p) != ';') {
            step();
            ++p;
        }
        return p;
    }
    bool valid_utf8(Pos begin, Pos end) const {
        return g_utf8_validate(s_.data() + begin, static_cast<gssize>(end - begin), nullptr);
    }

    const std::string s_;
    const Pos n_;
    GMimeParserOptions* options_;
    bool names_;
    size_t max_mailboxes_;
    int max_depth_;
    AddressListWork* work_;
    size_t steps_ = 0;

    Tables& tables_ = thread_tables();
    std::vector<Pos>& lwsp_end_ = tables_.lwsp_end;
    std::vector<Pos>& atom_end_ = tables_.atom_end;
    std::vector<Pos>& quote_ = tables_.quote;
    std::vector<Pos>& close_ = tables_.close;
    std::vector<Pos>& cfws_ = tables_.cfws;
    std::vector<Pos>& dot_end_ = tables_.dot_end;
    std::vector<Pos>& dot_len_ = tables_.dot_len;
    std::vector<Scan>& scans_ = tables_.scans;

    std::vector<ListedMailbox> out_;
};

void Reader::build_tables() {
    const Pos n = n_;
    lwsp_end_.assign(n + 1, n);
    atom_end_.assign(n + 1, n);
    quote_.assign(n + 2, kNone);
    close_.assign(n + 1, kNone);
    cfws_.assign(n + 1, n);
    dot_end_.assign(n + 1, n);
    dot_len_.assign(n + 1, kNone);

    // Whether the character at p follows an odd run of backslashes: escaped, in a comment or a
    // quoted string that starts before it (such a run never reaches back over the "(" or '"' that
    // starts one, so the answer holds whichever start the reader comes from).
    std::vector<bool>& escaped = tables_.escaped;
    escaped.assign(n + 1, false);
    Pos run = 0;
    int32_t level = 0;  // unescaped "(" less ")" up to and with p
    int32_t lowest = 0;
    int32_t highest = 0;
    for (Pos p = 0; p < n; ++p) {
        escaped[p] = (run & 1) != 0;
        run = s_[p] == '\\' ? run + 1 : 0;
        if (!escaped[p]) {
            if (s_[p] == '(') ++level;
            if (s_[p] == ')') --level;
        }
        lowest = std::min(lowest, level);
        highest = std::max(highest, level);
    }
    // A comment that starts at i (whether its "(" counts or not) ends at the first ")" after it
    // that takes the count one below where it stood at i. Walked from the end, the count at each
    // place is the count after it less what the character after it added.
    std::vector<Pos>& first_at = tables_.first_at;
    first_at.assign(static_cast<size_t>(highest - lowest) + 2, kNone);
    const auto slot = [lowest](int32_t v) { return static_cast<size_t>(v - lowest + 1); };
    for (Pos p = n; p-- > 0;) {
        if (s_[p] == '(') close_[p] = first_at[slot(level - 1)];
        first_at[slot(level)] = p;
        if (!escaped[p]) {
            if (s_[p] == '(') --level;
            if (s_[p] == ')') ++level;
        }
    }
    for (Pos p = n; p-- > 0;) {
        const char c = s_[p];
        lwsp_end_[p] = is_lwsp(c) ? lwsp_end_[p + 1] : p;
        atom_end_[p] = is_atom(c) ? atom_end_[p + 1] : p;
        quote_[p] = c == '"' && !escaped[p] ? p : quote_[p + 1];
        if (is_lwsp(c)) {
            cfws_[p] = cfws_[p + 1];
        } else if (c == '(') {
            cfws_[p] = close_[p] == kNone ? kNone : cfws_[close_[p] + 1];
        } else {
            cfws_[p] = p;
        }
    }
    quote_[n] = kNone;
    // The dots (and blanks and comments) after a word, as the walk of the words takes them.
    for (Pos p = n + 1; p-- > 0;) {
        const Pos c = cfws_[p];
        if (c == kNone) {
            dot_end_[p] = kNone;
            dot_len_[p] = p;  // the skip fails where it started
        } else if (s_[c] == '.') {
            const Pos q = c + 1;
            if (dot_end_[q] == kNone) {
                dot_end_[p] = kNone;
                dot_len_[p] = dot_len_[q];
            } else {
                dot_end_[p] = dot_end_[q];
                dot_len_[p] = dot_len_[q] != kNone ? dot_len_[q] : q;
            }
        } else {
            dot_end_[p] = c;
            dot_len_[p] = kNone;
        }
    }
    scans_.assign(n + 1, Scan{});
    step(0);
}

// The walk of the words of a name (or of an address without "@") from `start`, as GMime's reader
// takes it: a word (an atom, a quoted string, or an unclosed quote and the atom after it), the dots
// after it, a comma after those, and on to the next word, until a character that starts no word.
// Where it goes from a start of words does not depend on where the walk came from, so each start
// is walked once: the walk stops at the first start met before and takes its answer.
Scan Reader::scan(Pos start) {
    struct Node {
        Pos at;
        Pos len_end;
    };
    std::vector<Node> path;
    Scan result;
    Pos x = start;
    for (;;) {
        step();
        if (scans_[x].end != ScanEnd::kUnknown) {
            result = scans_[x];
            break;
        }
        Pos p = x;
        if (at(x) == '"') {
            const Pos closed = quoted_end(x);
            if (closed != kNone) {
                p = closed;
            } else {
                p = lwsp_end_[x + 1];
                if (atom_end_[p] == p) {
                    result = {ScanEnd::kBreak, p, kNone};
                    scans_[x] = result;
                    break;
                }
                p = atom_end_[p];
            }
        } else if (is_atom(at(x))) {
            p = atom_end_[x];
        } else {
            result = {ScanEnd::kBreak, x, kNone};
            scans_[x] = result;
            break;
        }
        Pos len_end = p;
        if (dot_end_[p] == kNone) {
            result = {ScanEnd::kError, dot_len_[p], kNone};
            scans_[x] = result;
            break;
        }
        if (dot_len_[p] != kNone) len_end = dot_len_[p];
        p = dot_end_[p];
        if (at(p) == ',') {
            ++p;
            len_end = p;
            if (cfws(p) == kNone) {
                result = {ScanEnd::kError, p, kNone};
                scans_[x] = result;
                break;
            }
            p = cfws(p);
        }
        if (at(p) == '\0') {
            result = {ScanEnd::kEnd, p, len_end};
            scans_[x] = result;
            break;
        }
        path.push_back({x, len_end});
        x = p;
    }
    // Every start on the way ends where this walk ended; its last word is the last one met.
    for (size_t i = path.size(); i-- > 0;) {
        if (result.end != ScanEnd::kError && result.len_end == kNone) result.len_end = path[i].len_end;
        scans_[path[i].at] = result;
    }
    return result;
}

std::string Reader::decoded_name(Span span) const {
    if (span.empty() || !names_) return {};
    const char* raw = s_.data() + span.begin;
    const size_t len = span.end - span.begin;
    char* buf = g_utf8_validate(raw, static_cast<gssize>(len), nullptr) ? g_strndup(raw, len)
                                                                     : g_mime_utils_decode_8bit(options_, raw, len);
    g_mime_utils_unquote_string(buf);
    GText value(g_mime_utils_header_decode_phrase(options_, buf));
    g_free(buf);
    if (!value) return {};
    g_strstrip(value.get());
    return value.get();
}

void Reader::add_mailbox(Span name, std::string addr, int depth) {
    if (depth > max_depth_ || out_.size() >= max_mailboxes_) return;
    out_.push_back({decoded_name(name), std::move(addr)});
}

// The domain of an address: atoms joined by dots (blanks and comments between them dropped, a dot
// at the end dropped). From an atom that starts "xn--" on, the domain is an internationalised
// one, given in its Unicode form when it converts.
bool Reader::dotatom(Pos& in, std::string_view sentinels, std::string& out) {
    Pos p = in;
    size_t idn_from = std::string::npos;
    bool ok = true;
    for (;;) {
        step();
        if (!is_atom(at(p))) {
            ok = false;
            break;
        }
        const Pos atom = p;
        p = atom_end_[p];
        if (!valid_utf8(atom, p)) {
            ok = false;
            break;
        }
        if (idn_from == std::string::npos && s_.compare(atom, 4, "xn--") == 0) idn_from = out.size();
        out.append(s_, atom, p - atom);
        const Pos after = p;
        if (cfws(p) == kNone) {
            ok = false;
            break;
        }
        p = cfws(p);
        if (at(p) != '.') {
            p = after;
            break;
        }
        ++p;
        if (cfws(p) == kNone) {
            ok = false;
            break;
        }
        p = cfws(p);
        if (at(p) == '\0' || sentinels.find(at(p)) != std::string_view::npos) break;
        out.push_back('.');
    }
    in = p;
    if (ok && idn_from != std::string::npos) {
        // GMime's own conversion, on an address of this domain alone.
        const std::string ascii = "x@" + out.substr(idn_from);
        GPtr<InternetAddress> box(internet_address_mailbox_new(nullptr, ascii.c_str()));
        const char* converted = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(box.get()));
        if (converted != nullptr && std::string_view(converted).substr(0, 2) == "x@") {
            out.resize(idn_from);
            out.append(converted + 2);
        }
    }
    return ok;
}

bool Reader::domain_literal(Pos& in, std::string& out) {
    Pos p = in;
    out.push_back('[');
    p = lwsp_end_[p + 1];
    for (;;) {
        step();
        const Pos run = p;
        while (at(p) != '\0' && is_dtext(at(p))) ++p;
        out.append(s_, run, p - run);
        p = lwsp_end_[p];
        if (at(p) == '\0' || (at(p) != ']' && !is_dtext(at(p)))) {
            in = p;
            return false;
        }
        if (at(p) == ']') break;
    }
    out.push_back(']');
    in = p + 1;
    return true;
}

// An address (local part, then "@" and a domain); a local part alone when a sentinel (or the end)
// follows it. `in` is left where the reading stopped, also when it failed.
bool Reader::addrspec(Pos& in, std::string_view sentinels, std::string& out) {
    Pos p = in;
    const auto fail = [&] {
        in = p;
        return false;
    };
    for (;;) {
        step();
        const Pos word = p;
        if (at(p) == '"') {
            const Pos closed = quoted_end(p);
            if (closed == kNone) {
                p = n_;
                return fail();
            }
            p = closed;
        } else if (is_atom(at(p))) {
            p = atom_end_[p];
        } else {
            return fail();
        }
        if (!valid_utf8(word, p)) return fail();
        out.append(s_, word, p - word);
        if (cfws(p) == kNone) return fail();
        p = cfws(p);
        if (at(p) != '.') break;
        out.push_back('.');
        ++p;
        if (cfws(p) == kNone) return fail();
        p = cfws(p);
        if (at(p) == '\0') return fail();
    }
    if (at(p) == '\0' || sentinels.find(at(p)) != std::string_view::npos) {
        in = p;
        return true;
    }
    if (at(p) != '@') return fail();
    out.push_back('@');
    ++p;
    if (at(p) == '\0' || cfws(p) == kNone) return fail();
    p = cfws(p);
    if (at(p) == '\0') return fail();
    const bool ok = at(p) == '[' ? domain_literal(p, out) : dotatom(p, sentinels, out);
    in = p;
    return ok;
}

void Reader::route_domain_literal(Pos& in) {
    Pos p = in;
    if (cfws(p) != kNone) p = cfws(p);
    while (at(p) != '\0' && at(p) != ']') {
        step();
        bool got = false;
        while (at(p) != '\0' && at(p) != '.' && at(p) != ']') {
            if (is_dtext(at(p))) {
                ++p;
                got = true;
            } else if (is_lwsp(at(p))) {
                p = lwsp_end_[p];
            } else {
                break;
            }
        }
        if (got && at(p) == '.') {
            ++p;
        } else if (at(p) != ']' && at(p) != '\0') {
            ++p;
        }
    }
    in = p;
}

// One domain of a route ("@a.example,@b.example:"): only where it ends, and whether there was one.
bool Reader::route_domain(Pos& in) {
    Pos p = in;
    bool got = false;
    while (at(p) != '\0') {
        step();
        if (cfws(p) != kNone) p = cfws(p);
        if (at(p) == '[') {
            got = true;
            ++p;
            route_domain_literal(p);
            if (at(p) == ']') ++p;
        } else {
            if (!is_atom(at(p))) break;
            p = atom_end_[p];
            got = true;
        }
        const Pos save = p;
        if (cfws(p) != kNone) p = cfws(p);
        if (at(p) != '.') {
            p = save;
            break;
        }
        ++p;
    }
    in = p;
    return got;
}

bool Reader::route(Pos& in) {
    Pos p = in;
    bool ok = true;
    do {
        step();
        ++p;
        if (!route_domain(p)) {
            ok = false;
            break;
        }
        if (cfws(p) != kNone) p = cfws(p);
        if (at(p) == ',') {
            ++p;
            if (cfws(p) != kNone) p = cfws(p);
            while (at(p) == ',') {
                step();
                ++p;
                if (cfws(p) != kNone) p = cfws(p);
            }
        }
    } while (at(p) == '@');
    if (ok) {
        if (cfws(p) != kNone) p = cfws(p);
        ok = at(p) == ':';
    }
    if (!ok) {
        while (at(p) != '\0' && at(p) != ':' && at(p) != '>') {
            step();
            ++p;
        }
    }
    in = p;
    return ok;
}

// An address in angle brackets, from its "<".
bool Reader::angle_addr(Pos& in, std::string& out) {
    Pos p = in + 1;
    const auto fail = [&] {
        in = p;
        return false;
    };
    while (at(p) == '<') ++p;  // excess brackets, read loosely
    if (at(p) == '\0' || cfws(p) == kNone) return fail();
    p = cfws(p);
    if (at(p) == '@') {
        if (!route(p) || at(p) != ':') return fail();
        ++p;
        if (cfws(p) == kNone) return fail();
        p = cfws(p);
    }
    if (!addrspec(p, ",>;", out)) return fail();
    if (cfws(p) == kNone) return fail();
    p = cfws(p);
    while (at(p) == '>') ++p;
    in = p;
    return true;
}

// One entry of a list (a mailbox or the start of a group) from `in`; `in` is left after it, or
// where it failed, or at the ':' of a group.
Reader::Got Reader::address(Pos& in, int depth) {
    Pos p = in;
    if (cfws(p) == kNone) return Got::kError;  // `in` stays
    p = cfws(p);
    if (at(p) == '\0') {
        in = p;
        return Got::kError;
    }
    const Pos start = p;
    const Scan words = scan(start);
    if (words.end == ScanEnd::kError) {
        in = words.pos;
        return Got::kError;
    }
    p = words.pos;
    size_t length = words.len_end == kNone ? 0 : words.len_end - start;
    // A name that starts with a quote that never closes (and a word after it) is read from after
    // that quote.
    const bool trim = at(start) == '"' && quoted_end(start) == kNone &&
                      atom_end_[lwsp_end_[start + 1]] != lwsp_end_[start + 1];
    if (cfws(p) == kNone) {
        in = p;
        return Got::kError;
    }
    p = cfws(p);
    const char c = at(p);
    if (c == '\0' || c == ',' || c == '>' || c == ';') {
        // Words without a domain: an address of its local part alone, read again from the start.
        const char sentinel[2] = {c != '\0' ? c : ',', '\0'};
        Pos q = start;
        std::string addr;
        if (!addrspec(q, std::string_view(sentinel, 1), addr)) {
            in = q;
            return Got::kError;
        }
        q = lwsp_end_[q];
        Span name;
        if (at(q) == '(') {
            if (comment_end(q) == kNone) {
                in = n_;
                return Got::kError;
            }
            name = {q + 1, comment_end(q) - 1};
            q = comment_end(q);
        }
        if (at(q) == '>') ++q;
        add_mailbox(name, std::move(addr), depth);
        in = q;
        return Got::kMailbox;
    }
    if (c == ':') {
        in = p;
        return Got::kGroup;
    }
    if (c == '@') {
        // The words were the start of an address: read again from the start.
        Pos q = start;
        std::string addr;
        if (!addrspec(q, ",>;", addr)) {
            in = q;
            return Got::kError;
        }
        q = lwsp_end_[q];
        Span comment;
        if (at(q) == '(') {
            if (comment_end(q) == kNone) {
                in = n_;
                return Got::kError;
            }
            comment = {q + 1, comment_end(q) - 1};
            q = comment_end(q);
        }
        if (cfws(q) == kNone) {
            in = q;
            return Got::kError;
        }
        q = cfws(q);
        if (at(q) != '<') {
            if (at(q) == '>') ++q;
            add_mailbox(comment, std::move(addr), depth);
            in = q;
            return Got::kMailbox;
        }
        // "user@example.test <user@example.test>": all before the "<" is the name.
        Pos end = q;
        while (end > start && is_lwsp(at(end - 1))) --end;
        length = end - start;
        p = q;
    }
    if (at(p) == '<') {
        Span name;
        const Pos phrase = trim ? start + 1 : start;
        const size_t len = trim ? length - 1 : length;
        if (len > 0) name = {phrase, static_cast<Pos>(phrase + len)};
        Pos q = p;
        std::string addr;
        if (!angle_addr(q, addr)) {
            in = q;
            return Got::kError;
        }
        add_mailbox(name, std::move(addr), depth);
        in = q;
        return Got::kMailbox;
    }
    in = p;
    return Got::kError;
}

// The start of a list: false when it is empty, or a comment that never closes stands first (`p`
// then stays).
bool Reader::list_start(Pos& p) const {
    if (cfws(p) == kNone) return false;
    p = cfws(p);
    return at(p) != '\0';
}

std::vector<ListedMailbox> Reader::read() {
    // The lists open at the reading place: the address list itself and the groups opened inside
    // it, innermost last. Each is a loop over its entries and the commas between them.
    struct List {
        bool group;
        int depth;
    };
    std::vector<List> lists;
    Pos p = 0;
    if (!list_start(p)) return {};
    lists.push_back({false, 0});
    bool after_entry = false;  // resume a list at the commas after an entry
    for (;;) {
        step();
        const List list = lists.back();
        bool ended = false;
        bool ok = true;
        if (!after_entry) {
            if (at(p) == '\0' || (list.group && at(p) == ';')) {
                ended = true;
            } else {
                const Got got = address(p, list.depth);
                if (got == Got::kError) {
                    // Past the entry's text, to the next comma (or, in a group, semicolon).
                    while (at(p) != '\0' && at(p) != ',' && (!list.group || at(p) != ';')) {
                        step();
                        ++p;
                    }
                } else if (got == Got::kGroup) {
                    // The group's name and any further colons and blanks, then its own list.
                    ++p;
                    while (at(p) == ':' || is_lwsp(at(p))) {
                        step();
                        ++p;
                    }
                    if (at(p) != '\0') {
                        if (list_start(p)) {
                            lists.push_back({true, list.depth + 1});
                            continue;
                        }
                        // A group whose list fails to start still ends at its ';'.
                        p = group_end(p);
                    }
                }
            }
        }
        after_entry = false;
        if (!ended) {
            // Commas (and empty entries between them) up to the next entry.
            for (;;) {
                step();
                if (cfws(p) == kNone) {
                    ended = true;
                    ok = false;
                    break;
                }
                p = cfws(p);
                if (at(p) != ',') break;
                ++p;
            }
            if (!ended) continue;
        }
        // The list ends here.
        if (!list.group) {
            if (work_ != nullptr) work_->steps += steps_;
            if (!ok) return {};  // the reader gives no list at all
            return std::move(out_);
        }
        lists.pop_back();
        p = group_end(p);
        after_entry = true;
    }
}

}  // namespace

std::vector<ListedMailbox> read_address_list(GMimeParserOptions* options, std::string_view text, bool names,
                                             size_t max_mailboxes, AddressListWork* work, int max_group_depth) {
    ensure_gmime();
    const size_t nul = text.find('\0');
    if (nul != std::string_view::npos) text = text.substr(0, nul);
    if (text.size() > kMaxText) text = text.substr(0, kMaxText);
    // A comment after a bracketed domain that is still open at the end is read as closed there.
    std::string own = with_trailing_comment_closed(std::string(text));
    if (own.size() >= kMaxText) own.resize(kMaxText - 2);
    Reader reader(std::move(own), options, names, max_mailboxes, max_group_depth, work);
    return reader.read();
}

}  // namespace qf
