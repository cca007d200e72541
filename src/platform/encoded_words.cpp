#include "platform/encoded_words.h"

#include <gmime/gmime.h>

#include <array>
#include <cstring>
#include <mutex>
#include <span>
#include <utility>

#include "platform/gmime_support.h"

namespace qf {

namespace {

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The text up to its first NUL, where GMime's readers stop.
std::string_view up_to_nul(std::string_view s) {
    const size_t nul = s.find('\0');
    return nul == std::string_view::npos ? s : s.substr(0, nul);
}

bool is_lwsp(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool starts_word(std::string_view s, size_t p) { return p + 1 < s.size() && s[p] == '=' && s[p + 1] == '?'; }

// The set of the encoded word `w` (without its language), when GMime takes `w` for one.
bool encoded_word_charset(std::string_view w, std::string_view& charset) {
    if (w.size() < 7 || !starts_word(w, 0) || w[w.size() - 2] != '?' || w.back() != '=') return false;
    if (w[2] == '?' || w[2] == '*') return false;  // no set
    const size_t q = w.find('?', 2);
    if (q == std::string_view::npos || q + 2 >= w.size() || w[q + 2] != '?') return false;
    const char encoding = w[q + 1];
    if (encoding != 'B' && encoding != 'b' && encoding != 'Q' && encoding != 'q') return false;
    if (q + 3 > w.size() - 2) return false;  // "=?cs?Q?=" has no text
    charset = w.substr(2, q - 2);
    const size_t star = charset.find('*');
    if (star != std::string_view::npos) charset = charset.substr(0, star);
    return true;
}

// Where the last "?=" of `s` starts; npos when there is none.
size_t last_word_end(std::string_view s) {
    for (size_t i = s.size(); i-- > 1;)
        if (s[i - 1] == '?' && s[i] == '=') return i - 1;
    return std::string_view::npos;
}

// Calls `f(begin, end, charset)` for every encoded word of `s` as GMime's loose reader of header
// text splits it: words start after blanks or at any "=?", and an encoded word runs to its "?=",
// blanks and all. (Where no "?=" follows, GMime looks for one to the end of the text for every
// "=?"; this knows where the last one is.)
template <typename F>
void for_each_encoded_word(std::string_view s, F&& f) {
    const size_t n = s.size();
    const size_t last_end = last_word_end(s);
    size_t i = 0;
    while (i < n) {
        while (i < n && is_lwsp(s[i])) ++i;
        if (i >= n) break;
        const size_t word = i;
        size_t p = i;
        bool plain = true;
        if (starts_word(s, p)) {
            p += 2;
            while (p < n && s[p] != '?') ++p;
            if (p + 2 < n && std::strchr("BbQq", s[p + 1]) != nullptr && s[p + 1] != '\0' &&
                s[p + 2] == '?') {
                p += 3;
                if (last_end == std::string_view::npos || last_end < p) {
                    p = word + 2;  // no end: read on as a plain word from after its "=?"
                } else {
                    while (!(s[p] == '?' && s[p + 1] == '=')) ++p;
                    p += 2;
                    plain = false;
                }
            }
        }
        if (plain)
            while (p < n && !is_lwsp(s[p]) && !starts_word(s, p)) ++p;
        std::string_view charset;
        if (encoded_word_charset(s.substr(word, p - word), charset)) f(word, p, charset);
        i = p;
    }
}

// Calls `f(q)` for the '?' at q of every "=?" that no "?=" follows, when there are more than a
// few: such a "=?" can start no encoded word, but GMime's readers look for its end to the end of
// the text, once for each. (A few cost little, and are left for GMime to read as it always has.
// The '?' of a "=?=" that ends the last word is left alone.)
template <typename F>
void for_each_unended_start(std::string_view s, F&& f) {
    constexpr size_t kFewUnended = 32;
    const size_t last_end = last_word_end(s);
    size_t from = last_end == std::string_view::npos ? 0 : last_end + 1;
    size_t count = 0;
    for (size_t p = from; (p = s.find("=?", p)) != std::string_view::npos && count <= kFewUnended; ++p)
        ++count;
    if (count <= kFewUnended) return;
    while ((from = s.find("=?", from)) != std::string_view::npos) {
        if (from + 1 != last_end) f(from + 1);
        from += 1;
    }
}

// The converters kept for the run: sets met in headers, parameters and bodies, at most kMaxKept.
// The table is never destroyed: the converters stay reachable to the end (a leak checker sees them
// as kept, not lost), and a message read while the program exits never meets a table taken down.
constexpr size_t kMaxKept = 256;

std::mutex& kept_lock() {
    static std::mutex& lock = *new std::mutex;
    return lock;
}

std::vector<std::pair<std::string, iconv_t>>& kept_table() {
    static auto& kept = *new std::vector<std::pair<std::string, iconv_t>>;
    return kept;
}

// The sets GMime converts from without being told: its fallback for bytes outside ASCII, and the
// locale's, for parameters.
void keep_fallback_converters_loaded() {
    static std::once_flag once;
    std::call_once(once, [] {
        ensure_gmime();
        keep_converter_loaded("iso-8859-1");
        if (const char* locale = g_mime_locale_charset()) keep_converter_loaded(locale);
    });
}

// Characters GMime's readers take as part of a word (an atom of an address, a parameter's value).
constexpr std::string_view kWordMarkers =
    "~^`{|}#$%&!+/_-0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
// Those of them GMime itself never writes into what it adds to a message (dates, ids, boundaries,
// encoded words).
constexpr std::string_view kWrittenMessageMarkers = "~^`{|}#$%&!";

// The marker for disarmed words: the first of `candidates` that occurs neither in `text` nor in
// any of `more`; 0 when every one does.
char choose_marker(std::string_view candidates, std::string_view text,
                   std::span<const std::string_view> more = {}) {
    std::array<bool, 256> present{};
    for (const char c : text) present[static_cast<unsigned char>(c)] = true;
    for (const std::string_view m : more)
        for (const char c : m) present[static_cast<unsigned char>(c)] = true;
    for (const char c : candidates)
        if (!present[static_cast<unsigned char>(c)]) return c;
    return 0;
}

// `s` with every `marker` put back as the '?' it stood for.
std::string with_marks_restored(std::string s, char marker) {
    if (marker != 0)
        for (char& c : s)
            if (c == marker) c = '?';
    return s;
}

// The name GMime opens a converter from the set `lowered` under, which names of one set share.
std::string converter_name(const std::string& lowered) {
    ensure_gmime();
    const char* name = g_mime_charset_iconv_name(lowered.c_str());
    return name == nullptr ? lowered : lower_ascii(name);
}

enum class Kept { kKept, kUnconvertible, kTableFull };

// Keeps a converter for the set GMime names `key` (opened by the name `lowered`) in the run's table.
Kept keep_converter(const std::string& key, const std::string& lowered) {
    const std::lock_guard<std::mutex> guard(kept_lock());
    auto& kept = kept_table();
    for (const auto& [known, cd] : kept)
        if (known == key) return Kept::kKept;
    if (kept.size() >= kMaxKept) return Kept::kTableFull;
    const iconv_t cd = g_mime_iconv_open("UTF-8", lowered.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return Kept::kUnconvertible;
    kept.emplace_back(key, cd);
    return Kept::kKept;
}

// The text as GMime's readers see a name or a parameter's value: double quotes dropped and
// backslash escapes undone, with the place in `text` of each character kept.
struct UnquotedView {
    std::string text;
    std::vector<size_t> at;
};

UnquotedView unquoted(std::string_view text) {
    UnquotedView v;
    v.text.reserve(text.size());
    v.at.reserve(text.size());
    bool escaped = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\' && !escaped) {
            escaped = true;
            continue;
        }
        if (c == '"' && !escaped) continue;
        escaped = false;
        v.text.push_back(c);
        v.at.push_back(i);
    }
    return v;
}

// Disarms every encoded word of `text` (as the readers see it) for which `disarm(charset)` answers
// true, and every "=?" that starts none. Without a free marker such a word is taken out of the text.
template <typename Disarm>
DisarmedText disarmed(std::string text, Disarm&& disarm) {
    DisarmedText out;
    // Nearly every text holds no "=?" (quotes and escapes cannot make one where there is none).
    if (text.find("=?") == std::string::npos && text.find("=\\?") == std::string::npos &&
        text.find("=\"") == std::string::npos) {
        out.text = std::move(text);
        return out;
    }
    const UnquotedView view = unquoted(text);
    std::vector<std::pair<size_t, size_t>> spans;  // in `text`, in order
    for_each_encoded_word(view.text, [&](size_t begin, size_t end, std::string_view charset) {
        if (disarm(charset)) spans.emplace_back(view.at[begin], view.at[end - 1] + 1);
    });
    // The unended starts all lie after the last word.
    for_each_unended_start(view.text, [&](size_t q) { spans.emplace_back(view.at[q], view.at[q] + 1); });
    if (spans.empty()) {
        out.text = std::move(text);
        return out;
    }
    out.marker = choose_marker(kWordMarkers, text);
    if (out.marker != 0) {
        for (const auto& [begin, end] : spans)
            for (size_t i = begin; i < end; ++i)
                if (text[i] == '?') text[i] = out.marker;
        out.text = std::move(text);
        return out;
    }
    size_t from = 0;
    for (const auto& [begin, end] : spans) {
        out.text.append(text, from, begin - from);
        from = end;
    }
    out.text.append(text, from);
    return out;
}

}  // namespace

bool keep_converter_loaded(std::string_view charset) {
    if (charset.size() > CharsetBudget::kMaxNameLength) return false;
    const std::string name = lower_ascii(charset);
    return keep_converter(converter_name(name), name) != Kept::kTableFull;
}

CharsetBudget::CharsetBudget(size_t limit) : limit_(limit) { keep_fallback_converters_loaded(); }

CharsetBudget::~CharsetBudget() {
    for (const iconv_t cd : held_) g_mime_iconv_close(cd);
}

bool CharsetBudget::admit(std::string_view charset) {
    if (charset.size() > kMaxNameLength) return false;
    const std::string name = lower_ascii(charset);
    if (name == "utf-8" || name == "utf8") return true;
    for (const std::string& known : names_)
        if (known == name) return true;
    // Once the bound is reached a new name is refused without being looked up: GMime keeps every
    // name it looks up for the rest of the run, and a message can name thousands.
    if (admitted_.size() >= limit_) return false;
    std::string key = converter_name(name);
    for (const std::string& known : admitted_)
        if (known == key) {
            if (names_.size() < 2 * limit_) names_.push_back(name);  // a few aliases are looked up quickly
            return true;
        }
    names_.push_back(name);
    admitted_.push_back(std::move(key));
    // A set that cannot be converted is remembered here, for this budget only.
    if (keep_converter(admitted_.back(), name) == Kept::kTableFull) {
        const iconv_t cd = g_mime_iconv_open("UTF-8", name.c_str());
        if (cd != reinterpret_cast<iconv_t>(-1)) held_.push_back(cd);
    }
    return true;
}

std::string decode_header_text(GMimeParserOptions* options, std::string_view text, CharsetBudget& budget) {
    text = up_to_nul(text);
    const auto decode = [options](std::string_view piece) {
        const std::string s(piece);
        GText decoded(g_mime_utils_header_decode_text(options, s.c_str()));
        return decoded ? std::string(decoded.get()) : s;
    };
    // GMime reads words the same way whether the text is read whole or in pieces cut before and
    // after a word, so a refused word is kept by reading the pieces around it on their own.
    std::vector<std::pair<size_t, size_t>> refused;
    for_each_encoded_word(text, [&](size_t begin, size_t end, std::string_view charset) {
        if (!budget.admit(charset)) refused.emplace_back(begin, end);
    });
    // After the last word, "=?" starts no word: that part is read with them disarmed.
    std::vector<size_t> unended;
    for_each_unended_start(text, [&](size_t q) { unended.push_back(q); });
    const size_t last_end = last_word_end(text);
    const size_t words_end =
        unended.empty() ? text.size() : (last_end == std::string_view::npos ? 0 : last_end + 2);
    if (refused.empty() && unended.empty()) return decode(text);
    std::string out;
    size_t from = 0;
    for (const auto& [begin, end] : refused) {
        if (begin > from) out += decode(text.substr(from, begin - from));
        out.append(text.substr(begin, end - begin));
        from = end;
    }
    if (from < words_end) out += decode(text.substr(from, words_end - from));
    if (words_end < text.size()) {
        std::string rest(text.substr(words_end));
        const char marker = choose_marker(kWordMarkers, rest);
        if (marker == 0) return out + rest;
        for (const size_t q : unended) rest[q - words_end] = marker;
        DisarmedText read{std::move(rest), marker};
        // Nothing in it decodes to ASCII, so every marker read back is one put there.
        out += read.restored(decode(read.text).c_str());
    }
    return out;
}

std::string DisarmedText::restored(const char* read) const {
    return read == nullptr ? std::string() : with_marks_restored(read, marker);
}

DisarmedText addresses_to_read(std::string_view text, CharsetBudget* budget) {
    return disarmed(std::string(up_to_nul(text)), [budget](std::string_view charset) {
        return budget == nullptr || !budget->admit(charset);
    });
}

DisarmedText parameters_to_read(std::string_view value, CharsetBudget& budget) {
    value = up_to_nul(value);
    if (value.find('*') == std::string_view::npos)
        return disarmed(std::string(value),
                        [&budget](std::string_view charset) { return !budget.admit(charset); });
    // Encoded parameters ("name*=" or "name*0*=", outside quoted strings): the set is the value's
    // text up to its first "'". One whose set is refused loses the "*" that makes it encoded.
    // Where the first "'", ';' or '"' from each place on stands (the end when none does).
    std::vector<size_t> stop(value.size() + 1, value.size());
    for (size_t i = value.size(); i-- > 0;)
        stop[i] = (value[i] == '\'' || value[i] == ';' || value[i] == '"') ? i : stop[i + 1];
    std::string text;
    text.reserve(value.size());
    bool quoted = false;
    size_t from = 0;
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (quoted) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                quoted = false;
            continue;
        }
        if (c == '"') {
            quoted = true;
            continue;
        }
        if (c != '*') continue;
        size_t p = i + 1;
        while (p < value.size() && is_lwsp(value[p])) ++p;
        if (p >= value.size() || value[p] != '=') continue;
        ++p;
        while (p < value.size() && is_lwsp(value[p])) ++p;
        if (p < value.size() && value[p] == '"') ++p;
        const size_t tick = p < value.size() ? stop[p] : value.size();
        if (tick >= value.size() || value[tick] != '\'') continue;
        if (budget.admit(value.substr(p, tick - p))) continue;
        text.append(value, from, i - from);
        from = i + 1;
    }
    text.append(value, from);
    return disarmed(std::move(text), [&budget](std::string_view charset) { return !budget.admit(charset); });
}

WholeMessageForGMime::WholeMessageForGMime(std::string_view source,
                                           const std::vector<std::string_view>& added) {
    // Every set named by an encoded word or an encoded parameter anywhere in the message.
    const auto hold = [this](std::string_view charset) {
        if (!charset.empty()) held_.admit(charset);
    };
    for (size_t p = 0; (p = source.find("*=", p)) != std::string_view::npos;) {
        p += 2;
        size_t b = p;
        while (b < source.size() && is_lwsp(source[b])) ++b;
        if (b < source.size() && source[b] == '"') ++b;
        const size_t tick = source.substr(b, CharsetBudget::kMaxNameLength + 1).find('\'');
        if (tick != std::string_view::npos) hold(source.substr(b, tick));
    }
    // Line by line, each with the lines folded onto it: the "=?" that start no word are found.
    std::vector<size_t> unended;
    size_t start = 0;
    while (start < source.size()) {
        size_t end = start;
        do {
            const size_t nl = source.find('\n', end);
            end = nl == std::string_view::npos ? source.size() : nl + 1;
        } while (end < source.size() && (source[end] == ' ' || source[end] == '\t'));
        const std::string_view group = source.substr(start, end - start);
        if (group.find("=?") != std::string_view::npos) {
            for_each_encoded_word(group, [&](size_t, size_t, std::string_view charset) { hold(charset); });
            for_each_unended_start(group, [&](size_t q) { unended.push_back(start + q); });
        }
        start = end;
    }
    text_.text = std::string(source);
    if (unended.empty()) return;
    text_.marker = choose_marker(kWrittenMessageMarkers, source, added);
    if (text_.marker != 0)
        for (const size_t q : unended) text_.text[q] = text_.marker;
}

std::string WholeMessageForGMime::restored(std::string written) const {
    return with_marks_restored(std::move(written), text_.marker);
}

}  // namespace qf
