// Sender requests: which line of the file names the sender, which values are asked about, the
// question, and where Yes puts the entry in the stored list.
#include "setup/sender_request.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "core/numbered_lists.h"
#include "platform/settings_store.h"
#include "support/temp_dir.h"

namespace qf {
namespace {

class SenderRequestTest : public ::testing::Test {
  protected:
    SenderRequestTest() {
        boxes.show_message = [this](const std::string& text) { messages.push_back(text); };
        boxes.ask_yes_no = [this](const std::string& text, const std::string& title) {
            questions.push_back({text, title});
            return answer_yes;
        };
        boxes.log = [this](const std::string& line) { logs.push_back(line); };
    }
    // Runs a request for a file holding `text`; returns the value asked about ("" when none was).
    std::string run(const std::string& text) {
        const std::string path = dir.file("request.txt");
        test::write_file(path, text);
        messages.clear();
        questions.clear();
        anticipated_sender_request(store, path, boxes);
        return questions.empty() ? std::string()
                                 : questions.back().second.substr(std::string(kSenderRequestTitle).size());
    }
    std::vector<std::string> stored() const { return read_numbered_list(store, NumberedList::known_senders); }

    test::TempDir dir;
    SettingsStore store{dir.file("settings.ini")};
    SenderRequestBoxes boxes;
    bool answer_yes = false;
    std::vector<std::string> messages;
    std::vector<std::pair<std::string, std::string>> questions;
    std::vector<std::string> logs;
};

TEST_F(SenderRequestTest, FixtureFilesGiveTheValueOrTheError) {
    struct Case {
        const char* name;
        std::string file;
        std::string value;  // "" = the error message
    };
    // 96 characters in host-name labels (a label holds at most 63).
    const std::string d96 = std::string(47, 'd') + "." + std::string(48, 'd');
    const std::vector<Case> cases = {
        {"CR line ends", "Name=Club\rAddress = news@club.example \rEnd", "news@club.example"},
        {"CRLF line ends", "Address=news@club.example\r\nOther=x\r\n", "news@club.example"},
        {"LF line ends", "Address=news@club.example\nOther=x\n", "news@club.example"},
        {"lower-case key and a longer word", "addressee= club.example", "club.example"},
        {"capitals do not count", "ADDRESS=news@club.example", ""},
        {"leading blank does not count", " Address=news@club.example", ""},
        {"no '=' gives the whole line", "Address news@club.example", "Address news@club.example"},
        {"the last counting line wins", "Address=good@club.example\nAddress=bad@club", ""},
        {"the last counting line wins, valid", "Address=bad@club\r\naddress=good@club.example",
         "good@club.example"},
        {"after the first '='", "Address=a=b@club.example", "a=b@club.example"},
        {"100 characters", "Address=" + d96 + ".com", d96 + ".com"},
        {"101 characters", "Address=" + d96 + "x.com", ""},
        {"'@' without '.'", "Address=someone@localhost", ""},
        {"domain", "Address=club.example", "club.example"},
        {"no counting line", "Sender=news@club.example\r\n", ""},
        {"tab inside", "Address=news\t@club.example", ""},
        {"NUL inside", std::string("Address=news@club.example\0x", 27), ""},
        {"not UTF-8", "Address=n\xff@club.example", ""},
        {"oversized", "Address=news@club.example\n" + std::string(kSenderRequestFileCap, 'x'), ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.file), c.value) << c.name;
        if (c.value.empty()) {
            EXPECT_EQ(messages, (std::vector<std::string>{kSenderRequestError})) << c.name;
        } else {
            EXPECT_TRUE(messages.empty()) << c.name;
        }
    }
    EXPECT_TRUE(stored().empty()) << "nothing was answered with Yes";
}

// A value that would be shown as another address or domain than it holds, or that hides
// characters, is refused like any other bad value, and logged.
TEST_F(SenderRequestTest, ValuesWithHiddenOrDirectionCharactersAreRefused) {
    const std::string hidden[] = {
        "\u202Emoc.lapyap@evil.example",  // RIGHT-TO-LEFT OVERRIDE: shown as "...paypal.com"
        "\u202Anews@club.example",        // LEFT-TO-RIGHT EMBEDDING
        "\u202Bnews@club.example",        // RIGHT-TO-LEFT EMBEDDING
        "news@club.example\u202C",        // POP DIRECTIONAL FORMATTING
        "\u202Dnews@club.example",        // LEFT-TO-RIGHT OVERRIDE
        "\u2066news@club.example\u2069",  // LEFT-TO-RIGHT ISOLATE ... POP DIRECTIONAL ISOLATE
        "\u2067news@club.example",        // RIGHT-TO-LEFT ISOLATE
        "\u2068news@club.example",        // FIRST STRONG ISOLATE
        "news\u200E@club.example",        // LEFT-TO-RIGHT MARK
        "news\u200F@club.example",        // RIGHT-TO-LEFT MARK
        "news\u061C@club.example",        // ARABIC LETTER MARK
        "pay\u200Bpal.com",               // ZERO WIDTH SPACE
        "pay\u200Cpal.com",               // ZERO WIDTH NON-JOINER
        "pay\u200Dpal.com",               // ZERO WIDTH JOINER
        "pay\u2060pal.com",               // WORD JOINER
        "\uFEFFpaypal.com",               // BYTE ORDER MARK
        "pay\u00ADpal.com",               // SOFT HYPHEN
        "paypal.com\u2028evil.example",   // LINE SEPARATOR
        "paypal.com\u2029evil.example",   // PARAGRAPH SEPARATOR
        "paypal.com\U000E0041",           // TAG LATIN CAPITAL LETTER A
        "news\u0085@club.example",        // NEXT LINE (C1)
        "news\u009B@club.example",        // CONTROL SEQUENCE INTRODUCER (C1)
        "news\x1B@club.example",          // ESCAPE (C0)
        "news\x7F@club.example",          // DELETE
    };
    for (const std::string& value : hidden) {
        SCOPED_TRACE(value);
        EXPECT_TRUE(holds_hidden_characters(value));
        logs.clear();
        EXPECT_EQ(run("Address=" + value + "\r\n"), "");
        EXPECT_EQ(messages, (std::vector<std::string>{kSenderRequestError}));
        EXPECT_EQ(logs.size(), 1u);
    }
    // Letters of other scripts, and visible marks, are shown as they are: asked about.
    for (const std::string value : {"m\u00FCller@b\u00FCcher.example",
                                    "\u0438\u0432\u0430\u043D@\u043F\u0440\u0438\u043C\u0435\u0440.example",
                                    "\u05E9\u05DC\u05D5\u05DD.example", "news+list@club.example"}) {
        SCOPED_TRACE(value);
        EXPECT_FALSE(holds_hidden_characters(value));
        EXPECT_EQ(run("Address=" + value), value);
        EXPECT_TRUE(messages.empty());
    }
    EXPECT_TRUE(stored().empty());
}

// The value is checked as an address or a host name: what the question shows is what is stored.
// Characters that take no room or show as blank room are refused anywhere, a domain must be a host
// name that the international domain name rules keep as it is (but for the case of its letters),
// and a domain that is not plain ASCII is named in its ASCII form as well, so that a look-alike
// of another name shows.
TEST_F(SenderRequestTest, ValuesAreCheckedAsAddressesOrHostNamesAndShownAsStored) {
    struct Case {
        const char* name;
        std::string value;
        bool asked;
        std::string shown;  // the name as the question shows it, when asked
    };
    const Case cases[] = {
        // Invisible or blank characters, in a domain and before the "@".
        {"combining grapheme joiner", "pay\u034Fpal.example.com", false, ""},
        {"variation selector", "pay\uFE0Fpal.example.com", false, ""},
        {"variation selector, supplement", "pay\U000E0100pal.example.com", false, ""},
        {"Hangul filler", "pay\u3164pal.example.com", false, ""},
        {"Hangul choseong filler", "pay\u115Fpal.example.com", false, ""},
        {"halfwidth Hangul filler", "pay\uFFA0pal.example.com", false, ""},
        {"braille blank", "pay\u2800pal.example.com", false, ""},
        {"no-break space", "pay\u00A0pal.example.com", false, ""},
        {"ideographic space", "pay\u3000pal.example.com", false, ""},
        {"Mongolian vowel separator", "pay\u180Epal.example.com", false, ""},
        {"no-break space before the at sign", "news\u00A0@club.example", false, ""},
        {"grapheme joiner before the at sign", "new\u034Fs@club.example", false, ""},
        {"Hangul filler as the name", "\u3164@club.example", false, ""},
        // Names the rules would store as another name.
        {"full-width letter", "\uFF50aypal.com", false, ""},
        {"decomposed accent", "u\u0308ber.example", false, ""},
        {"plain space in a domain", "pay pal.example.com", false, ""},
        {"empty label", "club..example", false, ""},
        {"label starting with a hyphen", "-club.example", false, ""},
        {"address without a domain", "news.desk@", false, ""},
        {"private-use character", "x\uE000y.example", false, ""},
        // Host names, shown as they are, and in ASCII form where they are not plain ASCII.
        {"ASCII domain", "club.example", true, "club.example"},
        {"capitals kept", "News@Club.Example", true, "News@Club.Example"},
        {"every host of a domain", ".club.example", true, ".club.example"},
        {"host without a dot after a dotted name", "news.desk@localhost", true, "news.desk@localhost"},
        {"the whole line, plain space kept before the at sign", "Address news@club.example", true,
         "Address news@club.example"},
        {"accented domain", "b\u00FCcher.example", true, "b\u00FCcher.example (xn--bcher-kva.example)"},
        {"accented address", "m\u00FCller@b\u00FCcher.example", true,
         "m\u00FCller@b\u00FCcher.example (m\u00FCller@xn--bcher-kva.example)"},
        {"Cyrillic a in a Latin name", "p\u0430ypal.com", true, "p\u0430ypal.com (xn--pypal-4ve.com)"},
        {"capital accented letter", "\u00C4rger.example", true, "\u00C4rger.example (xn--rger-koa.example)"},
        {"every host of an accented domain", ".b\u00FCcher.example", true,
         ".b\u00FCcher.example (.xn--bcher-kva.example)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        logs.clear();
        answer_yes = true;
        EXPECT_EQ(run("Address=" + c.value + "\r\n"), c.asked ? c.value : "");
        if (!c.asked) {
            EXPECT_EQ(messages, (std::vector<std::string>{kSenderRequestError}));
            EXPECT_EQ(logs.size(), 1u);
            continue;
        }
        ASSERT_EQ(questions.size(), 1u);
        const bool address = c.value.find('@') != std::string::npos;
        EXPECT_EQ(questions[0].first.substr(0, questions[0].first.find(kSenderRequestAsks)),
                  (address ? "" : kSenderRequestDomain) + c.shown);
        EXPECT_EQ(stored().back(), c.value);
    }
    for (const std::string& entry : stored()) EXPECT_FALSE(holds_invisible_or_blank_characters(entry)) << entry;
}

TEST_F(SenderRequestTest, AVanishedFileIsAnErrorAndAddsNothing) {
    const std::string path = dir.file("gone.txt");
    anticipated_sender_request(store, path, boxes);
    EXPECT_EQ(messages, (std::vector<std::string>{kSenderRequestError}));
    EXPECT_TRUE(questions.empty());
    EXPECT_FALSE(logs.empty());
    EXPECT_FALSE(std::filesystem::exists(store.path()));
}

// The request file is the user's pick: a link to it is followed, but only a regular file is read; a
// pipe under the name is an error at once, never waited on.
TEST_F(SenderRequestTest, AFileThroughALinkIsReadAndAPipeIsAnError) {
    test::write_file(dir.file("real.txt"), "Address=friend@example.org\r\n");
    ASSERT_EQ(::symlink(dir.file("real.txt").c_str(), dir.file("linked.txt").c_str()), 0);
    anticipated_sender_request(store, dir.file("linked.txt"), boxes);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_TRUE(messages.empty());
    questions.clear();
    ASSERT_EQ(::mkfifo(dir.file("pipe.txt").c_str(), 0600), 0);
    anticipated_sender_request(store, dir.file("pipe.txt"), boxes);
    EXPECT_EQ(messages, (std::vector<std::string>{kSenderRequestError}));
    EXPECT_TRUE(questions.empty());
    ASSERT_FALSE(logs.empty());
    EXPECT_EQ(logs.back(),
              "Sender request " + dir.file("pipe.txt") + " could not be read: not a regular file");
    EXPECT_TRUE(stored().empty());
}

TEST_F(SenderRequestTest, TheQuestionNamesAnAddressOrADomain) {
    run("Address=<b>news</b>@club.example");
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(
        questions[0].first,
        "<b>news</b>@club.example has requested to be added to your list of known good senders.\r\r"
        "Doing so will allow email from this address to be delivered to you without being subject to spam "
        "filtering.\r\rWould you like to do this?");
    EXPECT_EQ(questions[0].second, "Anticipated Sender Request - <b>news</b>@club.example");
    run("Address=club.example");
    EXPECT_EQ(
        questions[0].first,
        "The domain club.example has requested to be added to your list of known good senders.\r\r"
        "Doing so will allow email from this domain to be delivered to you without being subject to spam "
        "filtering.\r\rWould you like to do this?");
}

TEST_F(SenderRequestTest, YesAppendsAtTheEndWithoutHidingLaterEntriesAndNoChangesNothing) {
    answer_yes = true;
    run("Address=first@club.example");
    EXPECT_EQ(store.get_setting("KnownSenders", "0"), "first@club.example");
    EXPECT_EQ(store.get_setting("KnownSenders", "1"), "!zz");

    ASSERT_TRUE(
        write_numbered_list(store, NumberedList::known_senders, {"a.example", "b.example", "c.example"}));
    run("Address=d.example");
    EXPECT_EQ(store.get_setting("KnownSenders", "3"), "d.example");
    EXPECT_EQ(store.get_setting("KnownSenders", "4"), "!zz");

    // A freed slot before the end is reused; the entries behind it stay readable.
    ASSERT_TRUE(store.save_setting("KnownSenders", "1", "0"));
    run("Address=e.example");
    EXPECT_EQ(stored(), (std::vector<std::string>{"a.example", "e.example", "c.example", "d.example"}));

    answer_yes = false;
    const std::string before = test::read_file(store.path());
    run("Address=f.example");
    EXPECT_EQ(questions.size(), 1u);
    EXPECT_EQ(test::read_file(store.path()), before);
}

}  // namespace
}  // namespace qf
