#include "platform/encoded_words.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <optional>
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

void count(ReadyingWork* work, size_t steps) {
    if (work != nullptr) work->steps += steps;
}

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

// A converter from `name` straight from the C library, asked without GMime (which would keep the
// name for good); none when the library has none. The library keeps nothing for a name it does not
// know. Closed when it goes.
class LibraryConverter {
  public:
    explicit LibraryConverter(const std::string& name) : cd_(iconv_open("UTF-8", name.c_str())) {}
    ~LibraryConverter() {
        if (*this) iconv_close(cd_);
    }
    LibraryConverter(const LibraryConverter&) = delete;
    LibraryConverter& operator=(const LibraryConverter&) = delete;
    explicit operator bool() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  private:
    iconv_t cd_;
};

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
    std::vector<uint32_t> at;  // texts are far shorter than 4 GB
};

// `text` with quotes dropped and escapes undone (and with line ends dropped when `unfold`).
UnquotedView read_view(std::string_view text, bool unfold) {
    UnquotedView v;
    v.text.resize(text.size());
    v.at.resize(text.size());
    char* out = v.text.data();
    uint32_t* at = v.at.data();
    size_t n = 0;
    bool escaped = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (unfold && (c == '\r' || c == '\n')) continue;
        if (!escaped && (c == '\\' || c == '"')) {
            escaped = c == '\\';
            continue;
        }
        escaped = false;
        out[n] = c;
        at[n] = static_cast<uint32_t>(i);
        ++n;
    }
    v.text.resize(n);
    v.at.resize(n);
    return v;
}

enum class WordSet { kNone, kName, kNotToLookUp };

// The '?' characters of a text, found from a place on, past those already disarmed (each passed
// over once, however many are disarmed in a row).
class NextMark {
  public:
    explicit NextMark(const std::string& t) : t_(t) {
        for (size_t i = t.find('?'); i != std::string::npos; i = t.find('?', i + 1))
            marks_.push_back(static_cast<uint32_t>(i));
        live_.resize(marks_.size() + 1);
        for (size_t k = 0; k < live_.size(); ++k) live_[k] = static_cast<uint32_t>(k);
    }
    // The first '?' at or after `i` (the text's size when none).
    size_t operator()(size_t i) {
        size_t k = static_cast<size_t>(std::lower_bound(marks_.begin(), marks_.end(), i) - marks_.begin());
        // The first mark from k on that is still a '?', and every mark passed pointed past them.
        size_t r = k;
        while (r < marks_.size() && (live_[r] != r || t_[marks_[r]] != '?'))
            r = live_[r] != r ? live_[r] : r + 1;
        while (k < r) {
            const size_t next = live_[k] != k ? live_[k] : k + 1;
            live_[k] = static_cast<uint32_t>(r);
            k = next;
        }
        return r < marks_.size() ? marks_[r] : t_.size();
    }

  private:
    const std::string& t_;
    std::vector<uint32_t> marks_;  // where the text's '?' characters stand
    std::vector<uint32_t> live_;   // for each, itself while it may still be one, else a later one
};

// What GMime may look up for an encoded word starting with the "=?" at `p` of `v`: nothing (no word
// can start there), the set `name`, or a name that must not reach it (longer than any set's, or
// read differently where GMime reads the text differently: with quotes, escapes, line ends, blanks
// or bytes outside ASCII in it). `last_end` is where the last "?=" of `v` stands.
WordSet word_set_at(const UnquotedView& v, size_t p, size_t last_end, NextMark& next_mark,
                    std::string_view& name, ReadyingWork* work) {
    const std::string& t = v.text;
    const size_t from = p + 2;
    const size_t q = next_mark(from);
    if (q + 2 >= t.size() || std::strchr("BbQq", t[q + 1]) == nullptr || t[q + 1] == '\0' || t[q + 2] != '?')
        return WordSet::kNone;
    if (last_end == std::string_view::npos || last_end < q + 3) return WordSet::kNone;  // no end follows
    std::string_view set(t.data() + from, q - from);
    if (set.empty() || set[0] == '*') return WordSet::kNone;  // GMime reads no set from it
    // A name longer than any set's is none GMime may look up, whatever follows its first characters.
    set = set.substr(0, std::min(set.size(), CharsetBudget::kMaxNameLength + 1));
    count(work, set.size());
    set = set.substr(0, set.find('*'));
    if (set.size() > CharsetBudget::kMaxNameLength || v.at[q] - v.at[p] != q - p)
        return WordSet::kNotToLookUp;
    for (const char c : set)
        if (static_cast<unsigned char>(c) <= ' ' || static_cast<unsigned char>(c) >= 0x7f)
            return WordSet::kNotToLookUp;
    name = set;
    return WordSet::kName;
}

// Disarms the "=?" of every encoded word of `text` that GMime may read in any of its readings and
// whose set `keep(name)` refuses (or which names no set it may look up), by putting `with` in place
// of its '?'; `keep` is asked in reading order first, so that sets are admitted in the order they
// come. Returns the places changed.
template <typename Keep>
std::vector<size_t> disarm_word_starts(std::string& text, char with, Keep&& keep, ReadyingWork* work) {
    std::vector<size_t> changed;
    // Only a '?' after an '=' (or after quotes, escapes or line ends that follow one) starts a word.
    bool may_start = false;
    for (size_t p = text.find('='); p != std::string::npos && !may_start; p = text.find('=', p + 1)) {
        size_t q = p + 1;
        while (q < text.size() && (text[q] == '"' || text[q] == '\\' || text[q] == '\r' || text[q] == '\n'))
            ++q;
        may_start = q < text.size() && text[q] == '?';
    }
    if (!may_start) return changed;
    // The text with line ends dropped (as GMime unfolds a header) and then quotes dropped and
    // escapes undone (as it reads names and quoted values): every "=?" GMime may read a word from
    // in any of these readings stands in this one.
    UnquotedView v = read_view(text, true);
    const size_t last_end = last_word_end(v.text);
    if (last_end == std::string_view::npos) return changed;
    std::vector<size_t> starts;
    for (size_t p = 0; (p = v.text.find("=?", p)) != std::string::npos; ++p) starts.push_back(p);
    if (starts.empty()) return changed;
    NextMark next_mark(v.text);
    // The answers for the last few names asked about (texts name few sets, again and again): the
    // answer for a name does not change.
    std::array<std::pair<std::string_view, bool>, 8> asked{};
    size_t next_asked = 0;
    const auto kept = [&](std::string_view name) {
        for (const auto& [known, answer] : asked)
            if (!known.empty() && known == name) return answer;
        const bool answer = keep(name);
        asked[next_asked++ % asked.size()] = {name, answer};
        return answer;
    };
    // What each start names as the text stands, and whether it is kept.
    std::vector<std::pair<size_t, bool>> first(starts.size());
    bool any_refused = false;
    for (size_t k = 0; k < starts.size(); ++k) {
        std::string_view name;
        const WordSet set = word_set_at(v, starts[k], last_end, next_mark, name, work);
        first[k] = {name.size(), set == WordSet::kNone || (set == WordSet::kName && kept(name))};
        any_refused = any_refused || !first[k].second;
    }
    if (!any_refused) return changed;
    // From the last to the first: a start disarmed lengthens the name read from one before it.
    for (size_t k = starts.size(); k-- > 0;) {
        const size_t p = starts[k];
        std::string_view name;
        const WordSet set = word_set_at(v, p, last_end, next_mark, name, work);
        const bool same = set == WordSet::kName && name.size() == first[k].first;
        if (set == WordSet::kNone || (same ? first[k].second : set == WordSet::kName && kept(name))) continue;
        v.text[p + 1] = with;
        changed.push_back(v.at[p + 1]);
        text[v.at[p + 1]] = with;
    }
    return changed;
}

// An encoded parameter ("name*=set'lang'%41", "name*0*=..." and the like) as GMime's parameter
// reader reads it.
struct EncodedParameter {
    size_t star = 0;   // the '*' that stands before the '='
    size_t begin = 0;  // the value, in the text
    size_t end = 0;
    bool has_set = false;  // the value holds a "'": what stands before it is the set GMime looks up
    // The set, cut after kMaxNameLength + 1 characters: a longer name is no set's, and is refused
    // as the whole of it would be. Valid during the call it is handed to.
    std::string_view set;
};

// For each place of `text`, where a comment read on from there ends (one left open runs to the
// end), as GMime skips comments (nested, with escapes): the comment whose '(' stands at p ends at
// `[p + 1]`. Found from the last place to the first, each from the places after it, so the text is
// read once however its comments nest and whichever of their '(' another one reads as escaped.
std::vector<uint32_t> comment_ends(std::string_view text, ReadyingWork* work) {
    const size_t n = text.size();
    std::vector<uint32_t> end(n + 1, static_cast<uint32_t>(n));
    for (size_t i = n; i-- > 0;) {
        const char c = text[i];
        if (c == '\\' && i + 1 < n) {
            end[i] = end[i + 2];
        } else if (c == '(') {
            end[i] = end[end[i + 1]];  // on after the comment that opens here
        } else if (c == ')') {
            end[i] = static_cast<uint32_t>(i + 1);
        } else {
            end[i] = end[i + 1];
        }
    }
    count(work, n);
    return end;
}

// Calls `f(parameter)` for every encoded parameter of a Content-Type or Content-Disposition value
// that GMime's reader may find, in the order of their '*': after each '*' (whether or not the
// reader would take what stands before it for a name), blanks and comments, an '=', blanks and
// comments, then a quoted string (escapes undone) or what stands up to the next ';'. The values of
// parameters before one ';' overlap: where each ends and where its "'" stands are read from tables
// made in one pass, so that no part of the text is read again for each '*'.
template <typename F>
void for_each_encoded_parameter(std::string_view text, ReadyingWork* work, F&& f) {
    if (text.find('*') == std::string_view::npos || text.find('\'') == std::string_view::npos) return;
    const size_t n = text.size();
    std::vector<uint32_t> comments;
    if (text.find('(') != std::string_view::npos) comments = comment_ends(text, work);
    const auto skip_cfws = [&](size_t p) {
        for (;;) {
            const size_t from = p;
            while (p < n && is_lwsp(text[p])) ++p;
            count(work, p - from + 1);
            if (p >= n || text[p] != '(') return p;
            p = comments[p + 1];
        }
    };
    // From each place on: where a value that is no quoted string ends (at the next ';', the blanks
    // before it dropped), and where the next "'" stands.
    std::vector<uint32_t> value_end(n + 1, static_cast<uint32_t>(n));
    std::vector<uint32_t> next_tick(n + 1, static_cast<uint32_t>(n));
    size_t trimmed = n;
    bool in_blanks = true;  // between `trimmed` and the ';' (or the end) after it
    for (size_t i = n; i-- > 0;) {
        const char c = text[i];
        next_tick[i] = c == '\'' ? static_cast<uint32_t>(i) : next_tick[i + 1];
        if (c == ';') {
            trimmed = i;
            in_blanks = true;
        } else if (in_blanks && is_lwsp(c)) {
            trimmed = i;
        } else {
            in_blanks = false;
        }
        value_end[i] = static_cast<uint32_t>(std::max(i, trimmed));
    }
    count(work, n);
    std::string unquoted;  // the start of a quoted value, escapes undone
    for (size_t star = text.find('*'); star != std::string_view::npos; star = text.find('*', star + 1)) {
        size_t p = skip_cfws(star + 1);
        if (p >= n || text[p] != '=') continue;
        p = skip_cfws(p + 1);
        EncodedParameter e;
        e.star = star;
        e.begin = p;
        if (p < n && text[p] == '"') {
            // Quoted strings end before the next one starts: each is read once.
            size_t q = p + 1;
            while (q < n && text[q] != '"') q += (text[q] == '\\' && q + 1 < n) ? 2 : 1;
            count(work, q - p);
            // An unended quoted string is read with its opening quote.
            const size_t from = q < n ? p + 1 : p;
            unquoted.clear();
            for (size_t i = from; i < q && !e.has_set; ++i) {
                if (text[i] == '\\' && i + 1 < q) ++i;
                if (text[i] == '\'')
                    e.has_set = true;
                else if (unquoted.size() <= CharsetBudget::kMaxNameLength)
                    unquoted.push_back(text[i]);
            }
            e.set = unquoted;
            e.end = q < n ? q + 1 : q;
        } else {
            e.end = value_end[p];
            const size_t tick = next_tick[p];
            if (tick < e.end) {
                e.has_set = true;
                e.set = text.substr(p, std::min(tick - p, CharsetBudget::kMaxNameLength + 1));
            }
        }
        f(static_cast<const EncodedParameter&>(e));
    }
}

// Disarms every encoded word of `text` (as the readers see it) for which `disarm(charset)` answers
// true, and every "=?" that starts none; then, as the readers read each name or value on its own,
// the start of every further word they may read there whose set `disarm` refuses. Without a free
// marker such a word (or start) is taken out of the text.
template <typename Disarm>
DisarmedText disarmed(std::string text, Disarm&& disarm, ReadyingWork* work) {
    DisarmedText out;
    // Nearly every text holds no "=?" (quotes and escapes cannot make one where there is none).
    if (text.find("=?") == std::string::npos && text.find("=\\?") == std::string::npos &&
        text.find("=\"") == std::string::npos) {
        out.text = std::move(text);
        return out;
    }
    const UnquotedView view = read_view(text, false);
    std::vector<std::pair<size_t, size_t>> spans;  // in `text`, in order
    for_each_encoded_word(view.text, [&](size_t begin, size_t end, std::string_view charset) {
        if (disarm(charset)) spans.emplace_back(view.at[begin], view.at[end - 1] + 1);
    });
    // The unended starts all lie after the last word.
    for_each_unended_start(view.text, [&](size_t q) { spans.emplace_back(view.at[q], view.at[q] + 1); });
    out.marker = choose_marker(kWordMarkers, text);
    if (out.marker != 0) {
        for (const auto& [begin, end] : spans)
            for (size_t i = begin; i < end; ++i)
                if (text[i] == '?') text[i] = out.marker;
        const bool more =
            !disarm_word_starts(
                 text, out.marker, [&](std::string_view charset) { return !disarm(charset); }, work)
                 .empty();
        if (spans.empty() && !more) out.marker = 0;
        out.text = std::move(text);
        return out;
    }
    size_t from = 0;
    for (const auto& [begin, end] : spans) {
        out.text.append(text, from, begin - from);
        from = end;
    }
    out.text.append(text, from);
    // The starts of further words lose their '?'.
    std::vector<size_t> more = disarm_word_starts(
        out.text, '\0', [&](std::string_view charset) { return !disarm(charset); }, work);
    if (!more.empty()) std::erase(out.text, '\0');
    return out;
}

}  // namespace

bool keep_converter_loaded(std::string_view charset) {
    if (charset.size() > CharsetBudget::kMaxNameLength) return false;
    const std::string name = lower_ascii(charset);
    return keep_converter(converter_name(name), name) != Kept::kTableFull;
}

CharsetBudget::CharsetBudget(size_t limit, Unknown unknown) : limit_(limit), unknown_(unknown) {
    keep_fallback_converters_loaded();
}

CharsetBudget::~CharsetBudget() {
    for (const iconv_t cd : held_) g_mime_iconv_close(cd);
}

bool CharsetBudget::admit(std::string_view charset) {
    if (charset.size() > kMaxNameLength) return false;
    std::string name = lower_ascii(charset);
    if (name == "utf-8" || name == "utf8") return true;
    for (const std::string& known : names_)
        if (known == name) return true;
    // A new name is looked up, and GMime keeps every name it looks up for the rest of the run: once
    // the message's look-ups or its sets are used up, a new name is refused without a look-up.
    if (lookups_ >= kMaxLookups || admitted_.size() >= limit_) return false;
    // Asked of the C library first when names it does not know are refused; its converter stays
    // open until the set's own is, so that the set's code is loaded once.
    std::optional<LibraryConverter> asked;
    if (unknown_ == Unknown::kRefuse) {
        if (refused_.contains(name)) return false;
        if (!asked.emplace(name)) {
            refused_.insert(std::move(name));
            return false;
        }
    }
    ++lookups_;
    std::string key = converter_name(name);
    bool known_set = false;
    for (const std::string& known : admitted_) known_set = known_set || known == key;
    if (!known_set) {
        const Kept kept = keep_converter(key, name);
        if (kept == Kept::kUnconvertible) {
            // Nothing to keep loaded: such a name takes no set's room.
            if (unknown_ == Unknown::kRefuse) {
                refused_.insert(std::move(name));
                return false;
            }
            names_.push_back(std::move(name));
            return true;
        }
        if (kept == Kept::kTableFull) {
            const iconv_t cd = g_mime_iconv_open("UTF-8", name.c_str());
            if (cd != reinterpret_cast<iconv_t>(-1)) held_.push_back(cd);
        }
        admitted_.push_back(std::move(key));
    }
    names_.push_back(std::move(name));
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

DisarmedText addresses_to_read(std::string_view text, CharsetBudget* budget, ReadyingWork* work) {
    return disarmed(
        std::string(up_to_nul(text)),
        [budget](std::string_view charset) { return budget == nullptr || !budget->admit(charset); }, work);
}

DisarmedText parameters_to_read(std::string_view value, CharsetBudget& budget, ReadyingWork* work) {
    std::string text(up_to_nul(value));
    // An encoded parameter whose set is refused loses the '*' that makes it encoded, and is read as
    // a plain one (its value as it stands, "charset'lang'%41"). That can make another '*' stand
    // before an '=': the parameters are found again until none is left to refuse.
    for (int round = 0;; ++round) {
        std::vector<size_t> stars;  // in the order they stand
        for_each_encoded_parameter(text, work, [&](const EncodedParameter& e) {
            if (e.has_set && !budget.admit(e.set)) stars.push_back(e.star);
        });
        if (stars.empty()) break;
        if (round == 3) {
            // A text made to keep on finding new ones: no parameter of it is read as encoded.
            std::erase(text, '*');
            break;
        }
        size_t kept = 0;
        for (size_t i = 0, k = 0; i < text.size(); ++i) {
            if (k < stars.size() && stars[k] == i)
                ++k;
            else
                text[kept++] = text[i];
        }
        count(work, text.size());
        text.resize(kept);
    }
    return disarmed(
        std::move(text), [&budget](std::string_view charset) { return !budget.admit(charset); }, work);
}

WholeMessageForGMime::WholeMessageForGMime(std::string_view source,
                                           const std::vector<std::string_view>& added, ReadyingWork* work)
    : work_(work) {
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
        if (group.find("=?") != std::string_view::npos)
            for_each_unended_start(group, [&](size_t q) { unended.push_back(start + q); });
        start = end;
    }
    text_.text = std::string(source);
    if (unended.empty()) return;
    text_.marker = choose_marker(kWrittenMessageMarkers, source, added);
    if (text_.marker != 0)
        for (const size_t q : unended) text_.text[q] = text_.marker;
}

namespace {

// What stands for a disarmed character in what GMime reads of a header (the header reads back as
// it stood, so any character that starts nothing will do).
constexpr char kDisarmed = '_';

bool named(const char* name, const char* wanted) {
    return name != nullptr && g_ascii_strcasecmp(name, wanted) == 0;
}

// Puts back, in every header of the message and of its parts and attached messages, the raw value
// that was disarmed for GMime's reading. GMime writes a header it read as its raw value; setting
// that through GMime would make it read the header again, so the value is put in place as GMime
// keeps it, with the value GMime decodes from it already decoded from the disarmed one. (The tree
// is walked with a list of its own, however deep it nests.)
void put_back_raw_values(GMimeMessage* message, const std::unordered_map<gint64, std::string>& raw) {
    std::vector<GMimeObject*> pending = {GMIME_OBJECT(message)};
    while (!pending.empty()) {
        GMimeObject* obj = pending.back();
        pending.pop_back();
        if (obj == nullptr) continue;
        if (GMimeHeaderList* list = g_mime_object_get_header_list(obj)) {
            const int n = g_mime_header_list_get_count(list);
            for (int i = 0; i < n; ++i) {
                GMimeHeader* header = g_mime_header_list_get_header_at(list, i);
                const auto found = raw.find(g_mime_header_get_offset(header));
                if (found == raw.end() || header->raw_value == nullptr) continue;
                // GMime decodes a header's raw value the first time its value is asked for, and keeps
                // that: the value is decoded from what was disarmed before the raw value goes back.
                g_mime_header_get_value(header);
                g_free(header->raw_value);
                header->raw_value = g_strdup(found->second.c_str());
            }
        }
        if (GMIME_IS_MESSAGE(obj)) {
            pending.push_back(g_mime_message_get_mime_part(GMIME_MESSAGE(obj)));
        } else if (GMIME_IS_MULTIPART(obj)) {
            GMimeMultipart* mp = GMIME_MULTIPART(obj);
            for (int i = g_mime_multipart_get_count(mp); i-- > 0;)
                pending.push_back(g_mime_multipart_get_part(mp, i));
        } else if (GMIME_IS_MESSAGE_PART(obj)) {
            GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(obj));
            if (inner != nullptr) pending.push_back(GMIME_OBJECT(inner));
        }
    }
}

}  // namespace

void WholeMessageForGMime::on_header(GMimeParser*, const char* name, const char* value, gint64 offset,
                                     gpointer data) {
    auto* self = static_cast<WholeMessageForGMime*>(data);
    if (value == nullptr) return;
    // GMime reads the encoded words of a Content-Type or Content-Disposition value, and then its
    // parameters from what they decoded to (and their values' words once more): a decoded word
    // could name further sets. Their words are all disarmed (nothing decoded from them is used).
    const bool parameters = named(name, "Content-Type") || named(name, "Content-Disposition");
    const size_t length = std::strlen(value);
    const std::string_view raw(value, length);
    if (raw.find('?') == std::string_view::npos && !(parameters && raw.find('\'') != std::string_view::npos))
        return;
    std::string text(raw);
    bool changed = !disarm_word_starts(
                        text, kDisarmed,
                        [self, parameters](std::string_view charset) {
                            return !parameters && self->held_.admit(charset);
                        },
                        self->work_)
                        .empty();
    if (parameters) {
        // An encoded parameter whose set is refused loses the "'" that ends its set, and is read as
        // one of no set. (A "'" disarmed can make another parameter's set read further: they are
        // found again until none is left to refuse.)
        for (int round = 0;; ++round) {
            std::vector<std::pair<size_t, size_t>> refused;  // the values whose "'" are disarmed
            for_each_encoded_parameter(text, self->work_, [&](const EncodedParameter& e) {
                if (!e.has_set) return;
                bool clean = e.set.size() <= CharsetBudget::kMaxNameLength;
                for (const char c : e.set)
                    clean =
                        clean && static_cast<unsigned char>(c) > ' ' && static_cast<unsigned char>(c) < 0x7f;
                if (!(clean && self->held_.admit(e.set))) refused.emplace_back(e.begin, e.end);
            });
            changed = changed || !refused.empty();
            if (refused.empty()) break;
            // Values read to one ';' overlap: each place is looked at once.
            std::sort(refused.begin(), refused.end());
            size_t done = 0;
            for (const auto& [begin, end] : refused) {
                for (size_t i = std::max(begin, done); i < end; ++i)
                    if (text[i] == '\'') text[i] = kDisarmed;
                count(self->work_, end - std::min(end, std::max(begin, done)));
                done = std::max(done, end);
            }
            if (round == 3) {
                std::replace(text.begin(), text.end(), '\'', kDisarmed);
                break;
            }
        }
    }
    if (!changed) return;
    self->disarmed_headers_.emplace(offset, std::string(raw));
    // GMime hands over the value it then reads the header from, and keeps nothing of it yet.
    std::memcpy(const_cast<char*>(value), text.data(), length);
}

GMimeMessage* WholeMessageForGMime::parse() {
    ensure_gmime();
    GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(text_.text.data(), text_.text.size()));
    GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
    // Every header, as GMime reads it.
    g_mime_parser_set_header_regex(parser.get(), "^", &WholeMessageForGMime::on_header, this);
    GMimeMessage* message = g_mime_parser_construct_message(parser.get(), nullptr);
    if (message != nullptr && !disarmed_headers_.empty()) put_back_raw_values(message, disarmed_headers_);
    return message;
}

std::string WholeMessageForGMime::restored(std::string written) const {
    return with_marks_restored(std::move(written), text_.marker);
}

}  // namespace qf
