/*
 * Tests the HTML rows of the spam report and the recovery links inside them. Each row escapes
 * outside text, cuts long cells and links to the message's id. The id is percent-encoded into the
 * link and must decode back to an archive id. Rows are appended to report.txt in the spam folder.
 */
#include "mailcheck/report_row.h"

#include <gtest/gtest.h>

#include "spam_folder.h"

namespace qf {
namespace {

TEST(ReportRowTest, RowTextInOrder) {
    // Cells are, in order: sender, linked subject (after one space), time as given, and account.
    EXPECT_EQ(report_row("Bob <bob@example.com>", "idqf_uniq5", "Cheap", "Mon 6/2 3:05 PM ", "Home"),
              "<TR><TD>Bob &lt;bob@example.com&gt;</TD><TD><a href=\"quillfen://idqf_uniq5\"> Cheap</a></TD>"
              "<TD>Mon 6/2 3:05 PM </TD><TD>Home</TD></TR>");
    EXPECT_EQ(
        report_row("", "idqf_uniq5", "", "t", ""),
        "<TR><TD></TD><TD><a href=\"quillfen://idqf_uniq5\"> (No Subject)</a></TD><TD>t</TD><TD></TD></TR>");
}

// The sender cell keeps 30 characters and the subject cell 50; longer text gets "..." after the
// cut.
TEST(ReportRowTest, LongTextsAreCutBeforeTheyAreEscaped) {
    const std::string a28(28, 'a'), a29(29, 'a'), s30(30, 's'), j30(30, 'j'), j50(50, 'j');
    struct Case {
        std::string text;
        std::string from_cell;
        std::string subject_cell;
    };
    for (const Case& c : {
             Case{s30, s30, s30},
             Case{s30 + "x", s30 + "...", s30 + "x"},
             Case{j50, j30 + "...", j50},
             Case{j50 + "x", j30 + "...", j50 + "..."},
             Case{a29 + "&<", a29 + "&amp;...", a29 + "&amp;&lt;"},  // 31 characters
             Case{a28 + "\xc3\xa9\xc3\xa9", a28 + "\xc3\xa9\xc3\xa9",
                  a28 + "\xc3\xa9\xc3\xa9"},  // 30, in 32 bytes
             Case{a29 + "\xc3\xa9\xe2\x82\xac", a29 + "\xc3\xa9...", a29 + "\xc3\xa9\xe2\x82\xac"},
         }) {
        const std::string row = report_row(c.text, "iqf_uniq1", c.text, "", "");
        EXPECT_TRUE(row.starts_with("<TR><TD>" + c.from_cell + "</TD>")) << row;
        EXPECT_NE(row.find("\"> " + c.subject_cell + "</a>"), std::string::npos) << row;
    }
}

TEST(ReportRowTest, OutsideTextNeverBecomesMarkup) {
    const std::string row = report_row("\"><script>alert(1)</script>", "a&b'c#d%eqf_uniq1",
                                       "<img src=x onerror='y'>", "t", "<b>acct</b> & co\r\nnext");
    EXPECT_EQ(row.find("<script"), std::string::npos);
    EXPECT_EQ(row.find("<img"), std::string::npos);
    EXPECT_EQ(row.find("<b>"), std::string::npos);
    EXPECT_EQ(row.find('\r'), std::string::npos);
    EXPECT_EQ(row.find('\n'), std::string::npos);
    EXPECT_NE(row.find("<a href=\"quillfen://a%26b%27c%23d%25eqf_uniq1\"> "), std::string::npos) << row;
    // The CR and the LF each become one space, so "co\r\nnext" turns into "co  next".
    EXPECT_NE(row.find("<TD>&lt;b&gt;acct&lt;/b&gt; &amp; co  next</TD></TR>"), std::string::npos) << row;
    EXPECT_EQ(html_escape("&<>\"'"), "&amp;&lt;&gt;&quot;&#39;");
}

TEST(RecoveryLinkTest, LinksRoundTripAndRefuseWhatIsNotAnArchiveId) {
    // Each id must come back from its own link, with or without a trailing slash.
    for (const char* id : {"plainqf_uniq1", "a&b'c#d%e+f=g~h.i-jqf_uniq100000", "..qf_uniq3"}) {
        const std::string link = recovery_link(id);
        EXPECT_EQ(message_id_from_recovery_link(link), id) << link;
        EXPECT_EQ(message_id_from_recovery_link(link + "/"), id) << link;
    }
    // A link whose id was never percent-encoded still decodes.
    EXPECT_EQ(message_id_from_recovery_link("quillfen://unencoded&idqf_uniq2"), "unencoded&idqf_uniq2");
    // Refused: encoded slashes in either case, encoded NUL, broken escapes, spaces, other schemes,
    // and ids without the qf_uniq ending.
    for (const char* link :
         {"quillfen://..%2F..%2Fetc%2Fpasswdqf_uniq1", "quillfen://a%2fbqf_uniq1", "quillfen://a%00qf_uniq1",
          "quillfen://abc", "quillfen://", "http://xqf_uniq1", "quillfen://a%4qf_uniq1",
          "quillfen://aqf_uniq1%", "quillfen://a%zzqf_uniq1", "quillfen://a bqf_uniq1"})
        EXPECT_FALSE(message_id_from_recovery_link(link).has_value()) << link;
}

class ReportFileTest : public test::SpamFolderTest {};

TEST_F(ReportFileTest, RowsAreAppendedWithCrLfAndAnEmptySubjectIsNamed) {
    m.message.message_id = "oneqf_uniq1";
    m.message.message_from = "a@example.com";
    m.account.mail_profile = "Home";
    // Fills the message's empty subject with "(No Subject)" as a side effect, checked on the next
    // line.
    ASSERT_TRUE(append_report_row(m));
    EXPECT_EQ(m.message.message_subject, "(No Subject)");
    m.message.message_subject = "second";
    ASSERT_TRUE(append_report_row(m));
    const std::string text = test::read_file(spam_file("report.txt"));
    const size_t first_end = text.find("\r\n");
    ASSERT_NE(first_end, std::string::npos);
    EXPECT_TRUE(text.substr(0, first_end).starts_with("<TR><TD>a@example.com</TD>"));
    EXPECT_NE(text.find("> (No Subject)</a>"), std::string::npos);
    EXPECT_TRUE(text.ends_with("<TD>Home</TD></TR>\r\n"));
    EXPECT_NE(text.find("> second</a>", first_end), std::string::npos);

    // A spam folder that does not exist makes the append fail and log the error.
    m.settings.spam_bin = dir.file("missing");
    EXPECT_FALSE(append_report_row(m));
    EXPECT_TRUE(logged_starting("Error - could not write to report.txt: "));
}

}  // namespace
}  // namespace qf
