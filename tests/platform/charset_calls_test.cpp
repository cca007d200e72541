// A message may make GMime look up a bounded number of character-set names, whatever names or
// spellings of names it carries and wherever it carries them (GMime keeps every name it looks up
// for the rest of the run), and names no converter knows take no set's room. The calls are
// counted by this program's own iconv_open, iconv_close and g_mime_charset_iconv_name, which
// stand before the libraries' ones and pass every call on.
#include "support/charset_calls.h"

#include <dlfcn.h>
#include <gmime/gmime.h>
#include <gtest/gtest.h>
#include <iconv.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/encoded_words.h"
#include "platform/message_parser.h"
#include "platform/sender_text.h"
#include "platform/smtp_mailer.h"

namespace qf::test {
namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(g_ascii_tolower(c));
    return out;
}

struct Record {
    std::mutex lock;
    int watching = 0;
    std::set<std::string> ever_looked_up;  // the names GMime has been asked about in this process
    std::vector<std::string> new_names;
    std::set<std::string> looked_up;
    std::map<iconv_t, std::string> open;  // converters open now, by the set they convert from
    int opens = 0;
    int loads = 0;
};

Record& record() {
    static Record& r = *new Record;
    return r;
}

}  // namespace

CharsetCalls::CharsetCalls() {
    Record& r = record();
    const std::lock_guard<std::mutex> guard(r.lock);
    ++r.watching;
    r.new_names.clear();
    r.looked_up.clear();
    r.opens = 0;
    r.loads = 0;
}

CharsetCalls::~CharsetCalls() {
    Record& r = record();
    const std::lock_guard<std::mutex> guard(r.lock);
    --r.watching;
}

std::vector<std::string> CharsetCalls::new_names() const {
    Record& r = record();
    const std::lock_guard<std::mutex> guard(r.lock);
    return r.new_names;
}

bool CharsetCalls::looked_up(std::string_view name) const {
    Record& r = record();
    const std::lock_guard<std::mutex> guard(r.lock);
    return r.looked_up.contains(lower(name));
}

int CharsetCalls::opens() const {
    Record& r = record();
    const std::lock_guard<std::mutex> guard(r.lock);
    return r.opens;
}

int CharsetCalls::loads() const {
    Record& r = record();
    const std::lock_guard<std::mutex> guard(r.lock);
    return r.loads;
}

}  // namespace qf::test

extern "C" {

const char* g_mime_charset_iconv_name(const char* charset) {
    using Real = const char* (*)(const char*);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "g_mime_charset_iconv_name"));
    if (charset != nullptr) {
        auto& r = qf::test::record();
        const std::lock_guard<std::mutex> guard(r.lock);
        std::string name = qf::test::lower(charset);
        if (r.watching > 0) r.looked_up.insert(name);
        if (r.ever_looked_up.insert(name).second && r.watching > 0) r.new_names.push_back(name);
    }
    return real(charset);
}

iconv_t iconv_open(const char* to, const char* from) {
    using Real = iconv_t (*)(const char*, const char*);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "iconv_open"));
    const iconv_t cd = real(to, from);
    if (cd != reinterpret_cast<iconv_t>(-1) && from != nullptr) {
        auto& r = qf::test::record();
        const std::lock_guard<std::mutex> guard(r.lock);
        // A set by its letters and digits, as the C library matches names ("shift_jis" and
        // "shift-jis" load the same code).
        std::string set;
        for (const char* c = from; *c != '\0'; ++c)
            if (g_ascii_isalnum(*c)) set.push_back(g_ascii_tolower(*c));
        const bool none_open = std::none_of(r.open.begin(), r.open.end(),
                                            [&set](const auto& entry) { return entry.second == set; });
        r.open[cd] = set;
        if (r.watching > 0) {
            ++r.opens;
            if (none_open) ++r.loads;
        }
    }
    return cd;
}

int iconv_close(iconv_t cd) {
    using Real = int (*)(iconv_t);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "iconv_close"));
    {
        auto& r = qf::test::record();
        const std::lock_guard<std::mutex> guard(r.lock);
        r.open.erase(cd);
    }
    return real(cd);
}

}  // extern "C"

namespace qf {
namespace {

using test::CharsetCalls;

// Names no test of this run used before, so that GMime has never been asked about them.
std::string fresh(const std::string& prefix) {
    static std::atomic<int> n{0};
    return prefix + std::to_string(n.fetch_add(1)) + "q";
}

std::string encoded_words(const std::vector<std::string>& sets, const std::string& sep = "\r\n ") {
    std::string out;
    for (const std::string& set : sets) out += (out.empty() ? "" : sep) + "=?" + set + "?Q?ab?=";
    return out;
}

std::vector<std::string> names(const std::string& prefix, int count) {
    std::vector<std::string> out;
    const std::string base = fresh(prefix);
    for (int i = 0; i < count; ++i) out.push_back(base + std::to_string(i));
    return out;
}

// A message of `header` (its From, Subject and the rest) and `body`.
std::string message(const std::string& header, const std::string& body = "body\r\n") {
    return "Message-ID: <1@x.test>\r\nDate: Tue, 1 Dec 2026 10:00:00 +0100\r\nMIME-Version: 1.0\r\n" +
           header + "\r\n" + body;
}

// Parts of a multipart/mixed message, one per unit, each with `part_header` ("%" the unit).
std::string parts_message(const std::vector<std::string>& units, const std::string& part_header) {
    std::string body;
    for (const std::string& unit : units) {
        std::string h = part_header;
        for (size_t at; (at = h.find('%')) != std::string::npos;) h.replace(at, 1, unit);
        body += "--b0\r\n" + h + "\r\n\r\nx\r\n";
    }
    return message("From: s@x.test\r\nSubject: parts\r\nContent-Type: multipart/mixed; boundary=b0\r\n",
                   body + "--b0--\r\n");
}

// GMime's name cache grows by at most this much per message: each name looked up, and the name it
// maps to when that is another.
constexpr size_t kMostNewNames = 2 * CharsetBudget::kMaxLookups;

// A recovery of the message `raw`: what its mailer sends, and the set names GMime is asked about
// for the first time while it composes.
struct Recovered {
    std::string sent;
    std::string error;
    size_t new_names = 0;
};

Recovered recover(const std::string& raw) {
    MessageParser parser;
    parser.RawContent(raw);
    SmtpMailer mailer;
    mailer.LoadMessage(parser);
    mailer.BodyText(mailer.BodyText() + "recovered");
    mailer.AddRecipient("", "me@home.test", kRecipientTo);
    CharsetCalls calls;
    Recovered out;
    out.sent = mailer.ComposeMessage(out.error);
    out.new_names = calls.new_names().size();
    return out;
}

TEST(CharsetLookups, AMessageMakesABoundedNumberOfLookUpsWhateverNamesItCarries) {
    const struct {
        const char* name;
        std::string raw;
    } shapes[] = {
        {"spellings of one set in the Subject",
         message("From: s@x.test\r\nSubject: " + encoded_words(names("iso-8859-1x", 300)) + "\r\n")},
        {"names no converter knows in the Subject",
         message("From: s@x.test\r\nSubject: " + encoded_words(names("x-none-", 300)) + "\r\n")},
        {"spellings in the From name and the To names",
         message("From: " + encoded_words(names("iso-8859-2x", 200)) +
                 " <s@x.test>\r\nTo: " + encoded_words(names("iso-8859-3x", 200), " <t@x.test>,\r\n ") +
                 " <t@x.test>\r\nSubject: s\r\n")},
        {"quoted names and words run together",
         message("From: s@x.test\r\nTo: \"" + encoded_words(names("iso-8859-4x", 200), "") +
                 "\" <t@x.test>\r\nSubject: s\r\n")},
        {"encoded parameters, plain, with comments and quoted",
         parts_message(names("x-p-", 150),
                       "Content-Type: application/octet-stream; name*(c)=%''%41\r\n"
                       "Content-Disposition: attachment; filename*=\"%a''%42\"")},
        {"words in parameter values",
         parts_message(names("iso-8859-5x", 150),
                       "Content-Type: application/octet-stream; name=\"=?%?Q?a?=\"\r\n"
                       "Content-Disposition: attachment; filename==?%?Q?b?=")},
        {"body sets", parts_message(names("iso-8859-7x", 150), "Content-Type: text/plain; charset=%")},
    };
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.name);
        {
            // The check, and the preview, read it through the program's parser.
            CharsetCalls calls;
            MessageParser parser;
            parser.RawContent(shape.raw);
            EXPECT_FALSE(parser.GetSubject().empty());  // the message is read
            EXPECT_LE(calls.new_names().size(), kMostNewNames) << "checked";
        }
        const Recovered recovered = recover(shape.raw);
        EXPECT_TRUE(recovered.error.empty()) << recovered.error;
        EXPECT_LE(recovered.new_names, kMostNewNames) << "recovered";
    }
}

// Whatever a recovered message's headers hold, GMime reads them within the budget and they are sent
// as they stood: generated header values of encoded words, encoded parameters, quotes, escapes,
// comments and folds, in sets admitted, refused and unknown.
TEST(CharsetLookups, ARecoveredMessagesHeadersAreSentAsTheyStoodWhateverTheyHold) {
    uint32_t seed = 5;
    const auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    const std::vector<std::string> spellings = names("iso-8859-1x", 4000);
    const std::vector<std::string> unknown = names("x-gen-", 4000);
    size_t fresh_name = 0;
    const auto piece = [&]() -> std::string {
        static const char* const fixed[] = {"=?",    "?=",     "?Q?",  "?B?", "?q?", "'",  "''",
                                            "*=",    "*0*=",   "\"",   "\\",  ";",   "(",  ")",
                                            " ",     "\r\n ",  "a",    "=",   "?",   "*",  "iso-8859-2",
                                            "utf-8", "koi8-r", "YWI=", "=41", "%41", "x=y"};
        switch (next(4)) {
            case 0:
                return spellings[fresh_name++ % spellings.size()];
            case 1:
                return unknown[fresh_name++ % unknown.size()];
            default:
                return fixed[next(std::size(fixed))];
        }
    };
    int differing = 0;
    for (int n = 0; n < 600; ++n) {
        std::vector<std::string> fields;
        for (const char* name : {"Subject: ", "From: ", "Content-Type: text/plain; ",
                                 "Content-Disposition: inline; ", "Comments: "}) {
            std::string value;
            for (uint32_t k = 0, len = 1 + next(40); k < len; ++k) value += piece();
            fields.push_back(name + value + "\r\n");
        }
        std::string raw = "Message-ID: <g@x.test>\r\nTo: me@home.test\r\n";
        for (const std::string& field : fields) raw += field;
        raw += "\r\nbody\r\n";
        const Recovered recovered = recover(raw);
        ASSERT_TRUE(recovered.error.empty()) << recovered.error << "\n" << raw;
        ASSERT_LE(recovered.new_names, kMostNewNames) << raw;
        for (const std::string& field : fields)
            if (recovered.sent.find(field) == std::string::npos && ++differing <= 5)
                ADD_FAILURE() << "not sent as it stood: " << field << "\nsent:\n" << recovered.sent;
    }
    EXPECT_EQ(differing, 0);
}

TEST(CharsetLookups, TheSpamListsSendersMakeABoundedNumberOfLookUps) {
    for (const std::string& from : {encoded_words(names("iso-8859-9x", 300), " <a@x.test>, ") + " <a@x.test>",
                                    encoded_words(names("x-s-", 300), " <a@x.test>, ") + " <a@x.test>"}) {
        CharsetCalls calls;
        const std::string shown = shown_sender(from);
        EXPECT_FALSE(shown.empty());
        EXPECT_LE(calls.new_names().size(), kMostNewNames);
    }
}

TEST(CharsetLookups, NamesNoConverterKnowsTakeNoSetsRoom) {
    const std::vector<std::string> unknown = names("x-room-", 3);
    {
        // Words in such names are read as bytes, each name a look-up; the sets still have their room.
        CharsetBudget budget(2);
        for (const std::string& name : unknown) EXPECT_TRUE(budget.admit(name)) << name;
        EXPECT_TRUE(budget.admit("iso-8859-2"));
        EXPECT_TRUE(budget.admit("iso-8859-3"));
        EXPECT_FALSE(budget.admit("iso-8859-4"));
        EXPECT_TRUE(budget.admit(unknown[0]));
    }
    {
        // Once the look-ups are used, a new name is refused without one, whatever set it names.
        const std::vector<std::string> spellings = names("iso-8859-1x", 40);
        CharsetCalls calls;
        CharsetBudget budget;
        size_t admitted = 0;
        for (const std::string& name : spellings) admitted += budget.admit(name) ? 1 : 0;
        EXPECT_EQ(admitted, CharsetBudget::kMaxLookups);
        EXPECT_FALSE(calls.looked_up(spellings.back()));
        EXPECT_TRUE(budget.admit(spellings.front()));
        EXPECT_FALSE(budget.admit("iso-8859-2"));
        EXPECT_TRUE(budget.admit("UTF-8"));
    }
    {
        // A reader that shows nothing it decodes refuses such names without any look-up, however
        // many, and still admits the sets after them.
        const std::vector<std::string> many = names("x-none-", 310);
        CharsetCalls calls;
        CharsetBudget budget(CharsetBudget::kMaxCharsets, CharsetBudget::Unknown::kRefuse);
        for (const std::string& name : many) EXPECT_FALSE(budget.admit(name)) << name;
        for (const char* set : {"shift_jis", "euc-jp", "gb2312", "big5"})
            EXPECT_TRUE(budget.admit(set)) << set;
        for (const std::string& name : many) ASSERT_FALSE(calls.looked_up(name)) << name;
    }
}

}  // namespace
}  // namespace qf
