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
    const std::string d96 = std::string(96, 'd');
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
        {"after the first '='", "Address=a=b.example", "a=b.example"},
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
