#include "archive/message_display.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "archive/archive_samples.h"
#include "mailcheck/spam_folder.h"
#include "platform/bounded_read.h"
#include "platform/durable_file.h"
#include "platform/files.h"
#include "support/small_stack.h"

namespace qf::test {
namespace {

TEST(MessageDisplayTextTest, ReplaceWorksLeftToRightWithoutLookingBack) {
    EXPECT_EQ(replace_all("aaaa", "aa", "a"), "aa");
    EXPECT_EQ(replace_all("\r\n\r\n\r\n", "\r\n\r\n", "\r\n"), "\r\n\r\n");
    EXPECT_EQ(replace_all("abc", "", "x"), "abc");
    EXPECT_EQ(trim_blanks("  a b \t "), "a b \t");
    EXPECT_EQ(trim_blanks("    "), "");
}

TEST(MessageDisplayTextTest, BodyTextIsFreedOfMarkupLeadingJunkAndBlankRuns) {
    struct Case {
        const char* body;
        const char* text;
    } cases[] = {
        // Leading blank lines and tabs go; tabs inside become blanks and runs of blanks shrink.
        {"\r\n\r\n\t  Hello\tworld        again", "Hello world again"},
        // Markup goes; doubled line breaks become single ones.
        {"<p>One</p><p>Two</p>", "One\r\nTwo\r\n"},
        {"A\r\n\r\n\r\n\r\nB", "A\r\nB"},
        {"A\r\n \r\nB", "A\r\nB"},
        // Nine blanks: one run of seven becomes one blank, then the pairs shrink.
        {"x         y", "x y"},
        // Only junk: the last character always stays.
        {"\r\n\r\n\r", "\r"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(extract_body_text(c.body), c.text) << c.body;
}

TEST(MessageDisplayTextTest, SourceAfterHeaderStartsAfterTheSubjectOrHtmlLine) {
    EXPECT_EQ(raw_source_after_header("From: a\r\nSubject: x\r\n\r\nbody\r\n"), "\r\nbody\r\n");
    EXPECT_EQ(raw_source_after_header("Subject: x\r\n\r\n<HTML>\r\n<p>Hi</p>\r\n"), "<p>Hi</p>\r\n");
    // "<html>" at the very start is not looked for; the first line still goes.
    EXPECT_EQ(raw_source_after_header("<html>\r\nrest"), "rest");
    EXPECT_EQ(raw_source_after_header("no header, no line"), "no header, no line");
}

TEST(MessageDisplayTextTest, TextIsPresentOnlyWhenLongerThanFiveCharacters) {
    EXPECT_FALSE(text_present("12345"));
    EXPECT_FALSE(text_present("  12345  "));
    EXPECT_FALSE(text_present("12\r\r345"));
    EXPECT_TRUE(text_present("123456"));
    EXPECT_FALSE(text_present("12\r\n45"));  // the LF counts, the CR does not
    EXPECT_TRUE(text_present("12\r\n456"));
    EXPECT_FALSE(text_present(""));
}

TEST(MessageDisplayTextTest, CapNeverSplitsACharacter) {
    EXPECT_EQ(cap_text("abcdef", 4), "abcd");
    EXPECT_EQ(cap_text("ab\xC3\xA9", 3), "ab");
    EXPECT_EQ(cap_text("ab\xC3\xA9", 4), "ab\xC3\xA9");
}

TEST(MessageDisplayTextTest, LongRunsWithoutABreakGetLineBreaks) {
    EXPECT_EQ(displayable_text(std::string(2500, 'x')),
              std::string(1000, 'x') + "\r\n" + std::string(1000, 'x') + "\r\n" + std::string(500, 'x'));
    // Words and lines of normal length are left alone.
    const std::string words =
        std::string(999, 'y') + " " + std::string(999, 'y') + "\r\n" + std::string(999, 'z');
    EXPECT_EQ(displayable_text(words), words);
    // A break never goes inside a character: 1001 bytes of two-byte characters break after 1000.
    std::string accents;
    for (int i = 0; i < 600; ++i) accents += "\xC3\xA9";
    const std::string shown = displayable_text(accents);
    EXPECT_EQ(shown.substr(1000, 2), "\r\n");
    EXPECT_EQ(shown.size(), accents.size() + 2);
    EXPECT_EQ(displayable_text(std::string(kDisplayTextCap + 10, ' ')).size(), kDisplayTextCap);
}

class PaneTextTest : public SpamFolderTest {};

TEST_F(PaneTextTest, ShowsTheReadableTextOfEachKindOfArchive) {
    // The plain body with its doubled line breaks reduced.
    EXPECT_EQ(pane_text(m, kPlainMessage), "Buy now\r\nwhile stocks last\r\n");
    // The plain alternative of a multi-part message.
    EXPECT_EQ(pane_text(m, kMultipartMessage), "Plain words of the letter");
    // HTML only: the readable text of the HTML body.
    EXPECT_EQ(pane_text(m, kHtmlOnlyMessage), "Hello there, friend\r\n");
    // Encoded: the warning, then the text of the decoded message.
    EXPECT_EQ(pane_text(m, encode_archive(kAttachmentMessage)),
              std::string(kAttachmentWarning) + "Please open the attached invoice");
    EXPECT_TRUE(logged("about to POPMSG.RawContent = unencoded_message for messages preview"));
    EXPECT_TRUE(logged("done with popmsg.htmltotext"));
}

TEST_F(PaneTextTest, AMessageWithoutTextShowsTheNoticeAndItsSource) {
    // Exactly five characters count as no text.
    const std::string five = "From: a@b.example\r\nSubject: Five\r\n\r\n12345";
    EXPECT_EQ(pane_text(m, five), std::string(kEmptyOrHtmlNotice) + "\r\n12345");
    // An HTML body with no readable text shows the source from the line after "<html>".
    const std::string images =
        "Subject: pics\r\nContent-Type: text/html\r\n\r\n<html>\r\n<img src=x>\r\n</html>\r\n";
    EXPECT_EQ(pane_text(m, images), std::string(kEmptyOrHtmlNotice) + "<img src=x>\r\n</html>\r\n");
}

TEST_F(PaneTextTest, EncodedArchivesAreRecognisedByTheirFirstLineOnly) {
    // A plain message that talks about encoded files is shown as what it is.
    const std::string talk = "Subject: hi\r\n\r\nThis file was encoded by Quillfen, they said.\r\n";
    EXPECT_EQ(pane_text(m, talk), "This file was encoded by Quillfen, they said.\r\n");
    // An encoded message without readable text.
    const std::string empty =
        encode_archive("Subject: x\r\nContent-Type: multipart/mixed; boundary=q\r\n\r\n--q--\r\n");
    EXPECT_EQ(pane_text(m, empty), std::string(kAttachmentWarning) + std::string(kNoTextContent));
    // An encoded HTML message whose parts cannot be found is read from its raw source.
    const std::string broken =
        encode_archive("Subject: x\r\nContent-Type: image/png\r\n\r\n<html><b>Bold offer</b></html>");
    EXPECT_EQ(pane_text(m, broken).substr(kAttachmentWarning.size()).find("Bold offer") != std::string::npos,
              true);
    EXPECT_TRUE(logged("about to do popmsg.htmltotext on rawcontent"));
}

TEST_F(PaneTextTest, OnlyTheStartOfAnEncodedArchiveIsDecoded) {
    std::string message = "Subject: long\r\n\r\n";
    while (message.size() < 30000) message += std::string(68, 'a') + "\r\n";
    message += "TAIL";
    const std::string pane = pane_text(m, encode_archive(message));
    EXPECT_EQ(pane.find("TAIL"), std::string::npos);
    EXPECT_LE(pane.size(), kAttachmentWarning.size() + kPaneDecodeLimit);
}

TEST_F(PaneTextTest, MarkupInOutsideTextStaysText) {
    const std::string markup = "Subject: <b>x</b>\r\n\r\n&lt;script&gt;alert(1)&lt;/script&gt; and more\r\n";
    // The pane is plain text: the entities are decoded to characters and shown as such.
    EXPECT_EQ(pane_text(m, markup), "<script>alert(1)</script> and more\r\n");
}

TEST_F(PaneTextTest, AHugeOrNonMessageFileIsShownFromItsStart) {
    std::string binary(3 * 1024 * 1024, '\0');
    for (size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>((i * 7919) % 251);
    const std::string pane = pane_text(m, binary);
    EXPECT_LE(pane.size(), kDisplayTextCap);
    const PreviewFields fields = preview_fields(m, binary, "row subject");
    EXPECT_LE(fields.body.size(), kDisplayTextCap);
}

class PreviewFieldsTest : public SpamFolderTest {};

TEST_F(PreviewFieldsTest, FillsSenderRecipientsSubjectAndTheUntidiedAlternative) {
    const PreviewFields f = preview_fields(m, kPlainMessage, "row subject");
    EXPECT_EQ(f.from, "deals@pills.example");
    EXPECT_EQ(f.to, "me@home.example other@home.example ");
    EXPECT_EQ(f.subject, "Cheap pills");
    EXPECT_EQ(f.body, "Buy now\r\n\r\n\r\nwhile stocks last\r\n");
    EXPECT_EQ(f.spambin, spam);
    for (const char* line : {"setting from and to text", "setting recipients", "setting subject",
                             "assigning message text to variable", "setting preview text"})
        EXPECT_TRUE(logged(line)) << line;
}

TEST_F(PreviewFieldsTest, HtmlOnlyMessagesAreTidiedAndLogged) {
    const PreviewFields f = preview_fields(m, kHtmlOnlyMessage, "row subject");
    EXPECT_EQ(f.body, "Hello there, friend\r\n");
    for (const char* line : {"assigning message text from HTML", "trimming message text",
                             "cleaning html extracted text", "setting preview text"})
        EXPECT_TRUE(logged(line)) << line;

    // Too little text to count: the notice and the source after the "<html>" line.
    const std::string short_html =
        "Subject: s\r\nContent-Type: text/html\r\n\r\n<html>\r\n<p>Hi</p>\r\n</html>\r\n";
    EXPECT_EQ(preview_fields(m, short_html, "s").body,
              std::string(kEmptyOrHtmlNotice) + "<p>Hi</p>\r\n</html>\r\n");
    EXPECT_TRUE(logged("setting preview text to 'empty / html' message"));
}

TEST_F(PreviewFieldsTest, EncodedArchivesShowTheirSourceWithTheRowSubject) {
    const PreviewFields f = preview_fields(m, encode_archive(kAttachmentMessage), "Subject of the row");
    EXPECT_EQ(f.body, std::string(kAttachmentWarning) + std::string(kSourceHeading) + kAttachmentMessage);
    EXPECT_EQ(f.from, "sender@files.example");
    EXPECT_EQ(f.subject, "Subject of the row");
    EXPECT_EQ(f.to, "");

    std::string long_message = "Subject: long\r\n\r\n";
    while (long_message.size() < 30000) long_message += std::string(68, 'a') + "\r\n";
    const PreviewFields l = preview_fields(m, encode_archive(long_message), "s");
    EXPECT_EQ(l.body.size(), kAttachmentWarning.size() + kSourceHeading.size() + kWindowDecodeLimit);
}

// Address lists that any sender can write, of the shapes that once made the reader recurse once per
// group or read the rest of the list once per entry: the window's fields are read in bounded stack.
TEST_F(PreviewFieldsTest, HostileAddressListsAreReadInBoundedStack) {
    const auto repeated = [](const std::string& unit, size_t times) {
        std::string out;
        for (size_t i = 0; i < times; ++i) out += unit + (i % 35 == 34 ? "\r\n " : "");
        return out;
    };
    std::string many_a;
    for (int i = 0; i < 2048; ++i) many_a += "a ";
    struct Case {
        std::string header;
        std::string from;
        std::string to;
    };
    const std::vector<Case> cases = {
        {"From: s@x.test\r\nTo: " + repeated("a:", 50000), "s@x.test", ""},
        {"From: " + repeated("a:", 50000) + "\r\nTo: me@home.test", "", "me@home.test "},
        {"From: s@x.test\r\nTo: " + repeated("a,", 94000), "s@x.test", many_a},
        {"From: " + repeated("a,", 94000) + "\r\nTo: me@home.test", "a", "me@home.test "},
    };
    for (const Case& c : cases) {
        const std::string raw = c.header + "\r\nSubject: offer\r\n\r\nBuy now while stocks last\r\n";
        EXPECT_TRUE(in_small_stack([&] {
            const PreviewFields f = preview_fields(m, raw, "offer");
            return f.from == c.from && f.to == c.to && f.subject == "offer";
        })) << c.header.substr(0, 40);
    }
}

class ArchiveReadTest : public SpamFolderTest {};

TEST_F(ArchiveReadTest, ReadsAtMostTheCapAndRefusesWhatIsNoFile) {
    std::string bytes;
    std::string error;
    write_file(spam_file("big.eml"), std::string(5 * 1024 * 1024, 'x'));
    ASSERT_TRUE(read_archive_for_display(spam_file("big.eml"), bytes, error));
    EXPECT_EQ(bytes.size(), kArchiveDisplayReadCap);

    write_file(spam_file("empty.eml"), "");
    EXPECT_FALSE(read_archive_for_display(spam_file("empty.eml"), bytes, error));
    EXPECT_FALSE(read_archive_for_display(spam_file("missing.eml"), bytes, error));
    EXPECT_FALSE(error.empty());

    // A pipe under an archive's name is never waited on.
    ASSERT_EQ(::mkfifo(spam_file("pipe.eml").c_str(), 0600), 0);
    EXPECT_FALSE(read_archive_for_display(spam_file("pipe.eml"), bytes, error));
    EXPECT_EQ(error, "not a regular file");
}

// Whatever reads an archive (the preview, View Source, recovery, the check's look at what it
// archived, the search) reads only the user's own regular file in the spam folder: a link planted
// under an archive's name is not read through, a pipe is not waited on, another user's file is not
// read; each says why.
TEST_F(ArchiveReadTest, NoReaderGoesThroughALinkAPipeOrAnotherUsersFile) {
    write_file(spam_file("elsewhere.txt"), "Subject: not an archive\r\n\r\nprivate text\r\n");
    ASSERT_EQ(::symlink(spam_file("elsewhere.txt").c_str(), spam_file("linkqf_uniq1.eml").c_str()), 0);
    ASSERT_EQ(::mkfifo(spam_file("pipeqf_uniq2.eml").c_str(), 0600), 0);
    const bool root = ::geteuid() == 0;
    if (root) {
        write_file(spam_file("theirsqf_uniq3.eml"), "Subject: theirs\r\n\r\nx\r\n");
        ASSERT_EQ(::chown(spam_file("theirsqf_uniq3.eml").c_str(), 65534, 65534), 0);
    }
    const std::pair<const char*, std::function<bool(const std::string&, std::string&)>> readers[] = {
        {"display",
         [](const std::string& path, std::string& error) {
             std::string bytes;
             return read_archive_for_display(path, bytes, error);
         }},
        {"whole",
         [](const std::string& path, std::string& error) {
             std::string bytes;
             return read_whole_file(path, 1 << 20, bytes, error);
         }},
        {"capped",
         [](const std::string& path, std::string& error) {
             std::string bytes;
             return read_regular_file(path, 1 << 20, bytes, error, nullptr, FilePlace::own_folder);
         }},
    };
    const std::pair<const char*, const char*> planted[] = {
        {"linkqf_uniq1.eml", "it is a symbolic link, which is not read through"},
        {"pipeqf_uniq2.eml", "not a regular file"},
        {"theirsqf_uniq3.eml", "it belongs to another user"},
    };
    for (const auto& [reader, read] : readers) {
        for (const auto& [name, why] : planted) {
            if (!root && std::string(name).starts_with("theirs")) continue;
            SCOPED_TRACE(std::string(reader) + " of " + name);
            std::string error;
            EXPECT_FALSE(read(spam_file(name), error));
            EXPECT_EQ(error, why);
        }
        EXPECT_FALSE(own_file_exists(spam_file("linkqf_uniq1.eml")));
        EXPECT_FALSE(own_file_exists(spam_file("pipeqf_uniq2.eml")));
    }
    if (!root) GTEST_SKIP() << "another user's file needs root to be made; that case was left out";
    EXPECT_FALSE(own_file_exists(spam_file("theirsqf_uniq3.eml")));
}

}  // namespace
}  // namespace qf::test
