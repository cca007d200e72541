// Encoded words ("=?charset?Q?...?=") and encoded parameters ("name*=charset'lang'%41") of outside
// text, handed to GMime within a bound on the character sets that one message may make it convert
// from, and on the set names it may make GMime look up.
//
// Converting from a character set needs the system's converter code for that set, which the C
// library loads while a converter of the set is open and unloads soon after the last one closes.
// GMime opens and closes a converter for every encoded word and every encoded parameter, so text
// that switches between a few sets would load and unload code for each word. Every set admitted
// for a message therefore keeps a converter open, for the run (up to a table's size) or else for
// the message, and a message may name at most `CharsetBudget::kMaxCharsets` sets: words in any
// further set are shown as they stand. GMime also keeps every set name it looks up for the rest of
// the run, so a message may make it look up at most `CharsetBudget::kMaxLookups` names, however
// many names or spellings of names it carries.
#pragma once

#include <gmime/gmime.h>
#include <iconv.h>

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace qf {

// Keeps a converter from `charset` to UTF-8 open for the rest of the run, so that its code stays
// loaded between texts; names of one set (aliases, case) share the converter. True when the set is
// kept or cannot be converted (nothing to keep: such a name takes no room in the run's table);
// false when the run's table is full or the name is longer than any set's.
bool keep_converter_loaded(std::string_view charset);

// The character sets one message's texts are converted from.
class CharsetBudget {
  public:
    // Different sets one message may name (UTF-8, converted without a converter, is free); real
    // mail names two or three.
    static constexpr size_t kMaxCharsets = 12;
    // Different names one message may have looked up (UTF-8 is free): the sets, names of a set
    // already admitted (aliases, spellings) and names no converter knows. GMime keeps each name it
    // looks up for the rest of the run, so this bounds what a message leaves behind for good.
    static constexpr size_t kMaxLookups = 16;
    // Longer names are no character set's.
    static constexpr size_t kMaxNameLength = 64;

    // What becomes of a name that no converter knows.
    enum class Unknown {
        // Admitted, at the cost of a look-up and without taking a set's room: GMime then reads the
        // bytes of its words as it reads any text of no known set.
        kReadAsBytes,
        // Refused, found out from the C library without a look-up: for a reader whose decoded texts
        // are not shown, so that such names cost nothing.
        kRefuse,
    };

    // At most `limit` different sets.
    explicit CharsetBudget(size_t limit = kMaxCharsets, Unknown unknown = Unknown::kReadAsBytes);
    ~CharsetBudget();
    CharsetBudget(const CharsetBudget&) = delete;
    CharsetBudget& operator=(const CharsetBudget&) = delete;

    // True when text in `charset` may be converted: a name already admitted for this message,
    // UTF-8, or a new name while fewer than the limit of sets were admitted and fewer than
    // kMaxLookups names were looked up (names of one set are one set; a name no converter knows is
    // as `Unknown` says). The set's converter code stays loaded at least as long as the budget
    // lives.
    bool admit(std::string_view charset);

  private:
    size_t limit_;
    Unknown unknown_;
    size_t lookups_ = 0;
    std::vector<std::string> names_;           // the names admitted, lower-cased
    std::vector<std::string> admitted_;        // their sets, as GMime names them for the converter
    std::unordered_set<std::string> refused_;  // names found to have no converter (kRefuse)
    std::vector<iconv_t> held_;                // sets the run's table had no room for
};

// A header's text (line ends already removed) with its encoded words decoded as GMime decodes
// them; a word in a set the budget refuses stays as it stands. The text ends at its first NUL.
// GMime's result, which may be no valid UTF-8.
std::string decode_header_text(GMimeParserOptions* options, std::string_view text, CharsetBudget& budget);

// A text for GMime's address or parameter reader in which encoded words are disarmed: each of
// their '?' replaced by a marker character that occurs nowhere in the text, so the reader takes
// them for plain words. What it reads back is restored with `restored`.
struct DisarmedText {
    std::string text;
    char marker = 0;  // 0 when nothing was disarmed

    // `read` (a name, address or parameter value read from `text`) with the disarmed words as
    // they stood; "" for nullptr.
    std::string restored(const char* read) const;
};

// The work of readying a text for GMime's readers, counted for tests: the steps of the scans that
// look for encoded words and encoded parameters (each step a bounded amount of work: a character
// looked at, copied or moved).
struct ReadyingWork {
    size_t steps = 0;
};

// An address list (From, To, ...) to read: every encoded word whose set `budget` refuses is
// disarmed, and every encoded word when `budget` is nullptr (for a list whose names are not
// wanted: only the addresses are read then, and no name is decoded). `work`, when given, counts
// the steps.
DisarmedText addresses_to_read(std::string_view text, CharsetBudget* budget, ReadyingWork* work = nullptr);

// A Content-Type or Content-Disposition value to read: an encoded parameter whose set `budget`
// refuses is read as a plain one (its value as it stands, "charset'lang'%41"), and encoded words
// in parameter values whose set it refuses are disarmed. `work`, when given, counts the steps.
DisarmedText parameters_to_read(std::string_view value, CharsetBudget& budget, ReadyingWork* work = nullptr);

// A whole message for GMime's own message parser, which decodes every header (and every
// parameter) as it reads it: the recovery's mailer re-sends a message through it.
class WholeMessageForGMime {
  public:
    // `added` holds every text the caller will add to the message (names, addresses, headers,
    // body text): the marker is one that occurs in none of them. `work`, when given, counts the
    // steps of readying the headers as GMime reads them (it must outlive parse()).
    WholeMessageForGMime(std::string_view source, const std::vector<std::string_view>& added,
                         ReadyingWork* work = nullptr);
    WholeMessageForGMime(const WholeMessageForGMime&) = delete;
    WholeMessageForGMime& operator=(const WholeMessageForGMime&) = delete;

    // The source to parse: every "=?" that starts no encoded word (within its line and the lines
    // folded onto it) disarmed, as in DisarmedText, when a marker is free.
    const std::string& source() const { return text_.text; }
    // GMime's reading of source() (nullptr when it reads no message). As GMime reads each header,
    // the encoded words and encoded parameters in sets the message's budget refuses (a set beyond
    // its twelve, a name beyond its look-ups, a name no converter knows), and every encoded word of
    // a Content-Type or Content-Disposition, are disarmed in what GMime decodes, and every header
    // reads back as it stood: GMime converts only from sets kept loaded meanwhile, and looks up no
    // name beyond the budget.
    GMimeMessage* parse();
    // GMime's written message with the disarmed characters as they stood.
    std::string restored(std::string written) const;

  private:
    static void on_header(GMimeParser* parser, const char* name, const char* value, gint64 offset,
                          gpointer self);

    DisarmedText text_;
    // The sets GMime may decode from while it reads the message, each with a converter open.
    CharsetBudget held_{CharsetBudget::kMaxCharsets, CharsetBudget::Unknown::kRefuse};
    // The raw values of the headers disarmed for GMime, as they stood, by their place in source().
    std::unordered_map<gint64, std::string> disarmed_headers_;
    ReadyingWork* work_ = nullptr;
};

}  // namespace qf
