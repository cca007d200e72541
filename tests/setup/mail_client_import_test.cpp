// Taking over the mail client's account from a Wine prefix: which source wins, what each fills
// into the account dialog, the Windows Mail account files, the small text helpers, and the switch
// that turns the mail client's own checking off in user.reg.
#include "setup/mail_client_import.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/program_state.h"
#include "platform/atomic_file.h"
#include "setup/account_config.h"
#include "support/fake_account_view.h"
#include "support/fakes.h"
#include "support/temp_dir.h"

namespace qf {
namespace {

// Registry key names as user.reg writes them, with each backslash doubled; the tests append one
// digit to the two profile paths to form profiles 1 to 4.
constexpr const char* kMapi1 =
    "Software\\\\Microsoft\\\\Windows Messaging Subsystem\\\\Profiles\\\\Outlook\\\\"
    "9375CFF0413111d3B88A00104B2A6676\\\\0000000";
constexpr const char* kMapi2 =
    "Software\\\\Microsoft\\\\Windows NT\\\\CurrentVersion\\\\Windows Messaging "
    "Subsystem\\\\Profiles\\\\Outlook\\\\"
    "9375CFF0413111d3B88A00104B2A6676\\\\0000000";
constexpr const char* kOmi =
    "Software\\\\Microsoft\\\\Office\\\\Outlook\\\\OMI Account Manager\\\\Accounts\\\\00000001";
constexpr const char* kIam = "Software\\\\Microsoft\\\\Internet Account Manager\\\\Accounts\\\\00000001";
constexpr const char* kOffice8 =
    "Software\\\\Microsoft\\\\Office\\\\8.0\\\\Outlook\\\\OMI Account Manager\\\\Accounts\\\\00000001";

// A text as the Outlook profile keeps it: UTF-16LE data with its terminating NUL, as hex bytes.
std::string wide_hex(const std::u16string& text) {
    // Each UTF-16 unit becomes its low byte and then its high byte, each as two hex digits and a
    // comma; u"a" gives 61,00,00,00, before the last comma is dropped.
    std::string out;
    char buf[8];
    for (const char16_t c : text + u'\0') {
        std::snprintf(buf, sizeof buf, "%02x,%02x,", c & 0xFF, (c >> 8) & 0xFF);
        out += buf;
    }
    out.pop_back();
    // Split over lines as Wine writes long data.
    if (out.size() > 30) out.insert(30, "\\\n  ");
    return "hex:" + out;
}

std::string section(const std::string& key, const std::string& values) {
    // Each key gets a header line and a #time line before its values, so the parser meets keys in
    // the layout user.reg uses.
    return "\n[" + key + "] 1700000000\n#time=1\n" + values;
}

class ImportTest : public ::testing::Test {
  protected:
    // The prefix folder must exist, since a missing prefix means there is nothing to import;
    // appdata points into the prefix's drive_c.
    ImportTest() {
        mkdir((dir.path() + "/prefix").c_str(), 0700);
        places.wine_prefix = dir.path() + "/prefix";
        places.appdata = places.wine_prefix + "/drive_c/users/me/AppData/Roaming";
    }

    void user_reg(const std::string& body) {
        // Every user.reg here starts with the same registry header line, and each call replaces
        // the whole file.
        test::write_file(places.wine_prefix + "/user.reg", "WINE REGISTRY Version 2\n;; relative\n" + body);
    }
    std::string mail_folder() {
        // The folder is derived from appdata by the same windows_mail_folder the import uses, so
        // the test's files sit where the import looks, and it is created with private permissions.
        const std::string folder = windows_mail_folder(places.appdata);
        std::string error;
        EXPECT_TRUE(make_private_dirs(folder, &error)) << error;
        return folder;
    }
    // Every run fills the fixture's one view through config, so a later run in the same test
    // writes into boxes an earlier one may have filled.
    ImportOutcome run() { return import_mail_client_account(config, places); }
    std::string box(AccountField f) const { return view.text(f); }

    test::TestMain tm;
    test::TempDir dir;
    ImportPlaces places;
    test::FakeAccountView view;
    AccountConfig config{tm.m, view, AccountDialogPlatform{}};
};

TEST_F(ImportTest, TheOutlookProfileIsSearchedInOrderAndItsWideTextsDecoded) {
    // Profiles 1 and 2 of the first path empty, 3 with a server; a later one is not looked at.
    user_reg(section(std::string(kMapi1) + "1", "\"POP3 Server\"=hex:00,00\n") +
             section(std::string(kMapi1) + "3",
                     "\"POP3 Server\"=" + wide_hex(u"pop.example.test") +
                         "\n\"Account Name\"=" + wide_hex(u"B\u00fcro \u4e2d\u6587") + "\n\"Email\"=" +
                         wide_hex(u"anna@example.test") + "\n\"POP3 User\"=" + wide_hex(u"anna") +
                         "\n\"SMTP Server\"=" + wide_hex(u"smtp.example.test") + "\n") +
             section(std::string(kMapi1) + "4", "\"POP3 Server\"=" + wide_hex(u"later.example.test") + "\n") +
             section(kIam, "\"Account Name\"=\"Not me\"\n"));
    // Profile 1's server value holds only a NUL, which reads as empty.
    const ImportOutcome outcome = run();
    EXPECT_TRUE(outcome.found);
    EXPECT_TRUE(outcome.imported_from_profile);
    EXPECT_EQ(box(AccountField::pop_server), "pop.example.test");
    // The UTF-8 form of the wide account name written above.
    EXPECT_EQ(box(AccountField::account_name), "B\xC3\xBCro \xE4\xB8\xAD\xE6\x96\x87");
    EXPECT_EQ(box(AccountField::email), "anna@example.test");
    EXPECT_EQ(box(AccountField::pop_logon), "anna");
    EXPECT_EQ(box(AccountField::smtp_server), "smtp.example.test");
    // The profile gives no SMTP user name, so that box stays empty.
    EXPECT_EQ(box(AccountField::smtp_logon), "");
}

TEST_F(ImportTest, TheSecondProfilePathIsSearchedWhenTheFirstHasNoServer) {
    // Only the second path holds a profile, here number 2, and it is found.
    user_reg(section(std::string(kMapi2) + "2", "\"POP3 Server\"=" + wide_hex(u"nt.example.test") + "\n"));
    const ImportOutcome outcome = run();
    EXPECT_TRUE(outcome.imported_from_profile);
    EXPECT_EQ(box(AccountField::pop_server), "nt.example.test");
}

TEST_F(ImportTest, TheAccountManagersFollowInOrderAndTheirTicksActAsClicks) {
    // No profile: the Internet account manager is the first with an account; Office 8.0 comes later.
    user_reg(section(kOmi, "\"Account Name\"=\"\"\n") +
             section(kIam,
                     "\"Account Name\"=\"Home\"\n\"SMTP Email Address\"=\"me@example.test\"\n"
                     "\"POP3 Server\"=\"pop.example.test\"\n\"POP3 User Name\"=\"me\"\n"
                     "\"SMTP Server\"=\"smtp.example.test\"\n\"SMTP Use Sicily\"=dword:00000001\n"
                     "\"POP3 Use Sicily\"=dword:00000000\n") +
             section(kOffice8, "\"Account Name\"=\"Office\"\n"));
    // The first manager's key has an empty account name, which counts as no account.
    const ImportOutcome outcome = run();
    EXPECT_TRUE(outcome.found);
    EXPECT_FALSE(outcome.imported_from_profile);
    EXPECT_EQ(box(AccountField::account_name), "Home");
    // A DWORD of 1 ticks the box and 0 leaves it clear.
    EXPECT_TRUE(view.checked(AccountTick::smtp_auth));
    EXPECT_FALSE(view.checked(AccountTick::pop_secure));
    // Ticking the SMTP log-on took the POP3 account name, as a click does.
    EXPECT_EQ(box(AccountField::smtp_logon), "me");
}

TEST_F(ImportTest, AnImapOnlyAccountStillEndsTheSearch) {
    // An account with only an IMAP server is still taken, so the Windows Mail file written next is
    // never read and the POP3 server box stays empty.
    user_reg(section(kOmi, "\"Account Name\"=\"Imap\"\n\"IMAP Server\"=\"imap.example.test\"\n"));
    test::write_file(mail_folder() + "/a.oeaccount", "<POP3_Server>pop.file.test</POP3_Server>");
    const ImportOutcome outcome = run();
    EXPECT_TRUE(outcome.found);
    EXPECT_EQ(box(AccountField::account_name), "Imap");
    EXPECT_EQ(box(AccountField::pop_server), "");
}

TEST_F(ImportTest, TheFirstWindowsMailFileIsReadWhenTheRegistryHasNothing) {
    // The only key is unrelated, so the registry holds no account and the import falls back to
    // Windows Mail.
    user_reg(section("Software\\\\Other", "\"x\"=\"y\"\n"));
    const std::string folder = mail_folder();
    // UTF-16 with its byte-order mark, a value split over two lines, a longer tag first.
    const std::u16string xml =
        u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<MessageAccount>\r\n"
        u"<Account_Name type=\"SZ\">K\u00f6ln</Account_Name>\r\n"
        u"<POP3_Server_Port type=\"DWORD\">0000006e</POP3_Server_Port>\r\n"
        u"<POP3_Server type=\"SZ\">pop.\r\nfile.test</POP3_Server>\r\n"
        u"<SMTP_Email_Address type=\"SZ\">k@file.test</SMTP_Email_Address>\r\n"
        u"<POP3_User_Name type=\"SZ\">k</POP3_User_Name>\r\n"
        u"<SMTP_Use_Sicily type=\"DWORD\">00000002</SMTP_Use_Sicily>\r\n"
        u"<SMTP_User_Name type=\"SZ\">smtp-k</SMTP_User_Name>\r\n</MessageAccount>\r\n";
    // The byte-order mark first, then each UTF-16 unit low byte first.
    std::string bytes = "\xFF\xFE";
    for (const char16_t c : xml) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    test::write_file(folder + "/a.oeaccount", bytes);
    test::write_file(folder + "/b.oeaccount", "<POP3_Server>second.test</POP3_Server>");
    const ImportOutcome outcome = run();
    ASSERT_TRUE(outcome.found);
    // The longer tag beginning with the name came first and gave its value.
    EXPECT_EQ(box(AccountField::pop_server), "0000006e");
    EXPECT_EQ(box(AccountField::account_name), "K\xC3\xB6ln");
    EXPECT_EQ(box(AccountField::email), "k@file.test");
    // A value of 2, not only 1, ticks SMTP authentication, and SMTP_User_Name then fills the SMTP
    // log-on box instead of the POP3 name.
    EXPECT_TRUE(view.checked(AccountTick::smtp_auth));
    EXPECT_EQ(box(AccountField::smtp_logon), "smtp-k");

    // Only the first file counts: one without a POP3 account imports nothing.
    test::write_file(folder + "/a.oeaccount", "<NNTP_Server>news.test</NNTP_Server>");
    test::FakeAccountView fresh;
    // A fresh view and dialog, so nothing filled by the first run can make this one look found.
    AccountConfig other{tm.m, fresh, AccountDialogPlatform{}};
    EXPECT_FALSE(import_mail_client_account(other, places).found);
}

TEST_F(ImportTest, BadInputGivesNotesAndNothingElse) {
    // A user.reg cut in the middle of a value is not used at all; the account file that is not
    // XML holds no account; a 10 KB name is left out of its box; a value with a NUL is cut there.
    user_reg(section(kIam, "\"Account Name\"=\"Home\"\n\"POP3 Server\"=\"pop.exa"));
    // The length is given so that the NULs stay part of the text.
    test::write_file(mail_folder() + "/a.oeaccount", std::string("\x00\x01garbage\x02", 10));
    ImportOutcome outcome = run();
    EXPECT_FALSE(outcome.found);
    // One note for the unusable user.reg comes first, with at least one more for the account file.
    ASSERT_GE(outcome.notes.size(), 2U);
    EXPECT_NE(outcome.notes[0].find("could not be read"), std::string::npos) << outcome.notes[0];
    EXPECT_EQ(box(AccountField::account_name), "");

    // This user.reg replaces the first; the escaped \0 inside the quoted server stands for a NUL
    // in the stored value.
    user_reg(section(kIam, "\"Account Name\"=\"" + std::string(10240, 'n') +
                               "\"\n\"POP3 Server\"=\"pop.example.test\\0junk\"\n"));
    outcome = run();
    EXPECT_TRUE(outcome.found);
    EXPECT_EQ(box(AccountField::account_name), "");
    EXPECT_EQ(box(AccountField::pop_server), "pop.example.test");
    // Only the dropped name gives a note; the server cut at its NUL does not.
    ASSERT_EQ(outcome.notes.size(), 1U);
    EXPECT_NE(outcome.notes[0].find("account description was left out"), std::string::npos);
}

TEST_F(ImportTest, WithoutAWinePrefixThereIsNothingToImport) {
    places.wine_prefix = dir.path() + "/no-such-prefix";
    const ImportOutcome outcome = run();
    EXPECT_FALSE(outcome.found);
    ASSERT_EQ(outcome.notes.size(), 1U);
    EXPECT_NE(outcome.notes[0].find("there is nothing to import"), std::string::npos);
    // No box of the dialog was written.
    EXPECT_TRUE(view.texts.empty());
}

TEST(MailClientHelpers, TextsNumbersAndFolders) {
    // trim_at_nul keeps the text up to the first NUL, so a leading NUL leaves nothing.
    EXPECT_EQ(trim_at_nul("abc"), "abc");
    EXPECT_EQ(trim_at_nul(std::string("\0abc", 4)), "");
    // Byte pairs are read low byte first as UTF-16 and come back as UTF-8.
    EXPECT_EQ(strip_wide_bytes(std::string("h\0i\0", 4)), "hi");
    EXPECT_EQ(strip_wide_bytes(std::string("\x01\x01", 2)), "\xC4\x81");  // U+0101, not its low byte
    EXPECT_EQ(strip_wide_bytes(""), "");
    // The tag name is matched with its case, attributes are skipped, and a missing closing tag or
    // an empty element gives "".
    EXPECT_EQ(xml_tag_value("<a>1</a><POP3_Server x=\"y\">host</POP3_Server>", "POP3_Server"), "host");
    EXPECT_EQ(xml_tag_value("<pop3_server>host</pop3_server>", "POP3_Server"), "");
    EXPECT_EQ(xml_tag_value("<POP3_Server>host", "POP3_Server"), "");
    EXPECT_EQ(xml_tag_value("<POP3_Server></POP3_Server>", "POP3_Server"), "");

    // A last folder named Roaming or Local is swapped for Local; any other path gets Local
    // appended.
    EXPECT_EQ(windows_mail_folder("/p/AppData/Roaming"),
              "/p/AppData/Local/Microsoft/Windows Mail/Local Folders");
    EXPECT_EQ(windows_mail_folder("/p/AppData/Local"),
              "/p/AppData/Local/Microsoft/Windows Mail/Local Folders");
    EXPECT_EQ(windows_mail_folder("/p/Data"), "/p/Data/Local/Microsoft/Windows Mail/Local Folders");

    // The text is read in decimal, as 100000 shows; the eight-digit text comes back with all bits
    // set.
    EXPECT_EQ(registry_dword_from_text("10000000"), 0xFFFFFFFFU);
    EXPECT_EQ(registry_dword_from_text("100000"), 100000U);
    EXPECT_EQ(registry_dword_from_text("0"), 0U);
    EXPECT_EQ(registry_dword_from_text("1"), 1U);
    // Leading zeros are skipped, and a text that does not start with a digit gives 0.
    EXPECT_EQ(leading_decimal("00000001"), 1);
    EXPECT_EQ(leading_decimal("x1"), 0);
}

class CheckingSwitchTest : public ::testing::Test {
  protected:
    // user.reg lies directly in the temporary folder, which serves as the prefix.
    CheckingSwitchTest() { prefix = dir.path(); }
    std::string reg_path() const { return prefix + "/user.reg"; }

    test::TempDir dir;
    std::string prefix;
};

TEST_F(CheckingSwitchTest, WritesTheOfficeValuesAndTheIdentitysValue) {
    // An Identities key with a default user ID, and an Office 10.0 key whose AutoSyncDisable is 0
    // beside a value that must survive.
    const std::string original =
        "WINE REGISTRY Version 2\n\n[Identities] 1\n\"Default User ID\"=\"{AB-12}\"\n\n"
        "[Software\\\\Microsoft\\\\Office\\\\10.0\\\\Outlook\\\\Options\\\\General] 2\n"
        "\"AutoSyncDisable\"=dword:00000000\n\"Other\"=\"kept\"\n";
    test::write_file(reg_path(), original);
    std::string problem;
    ASSERT_TRUE(disable_mail_client_checking(prefix, problem)) << problem;
    EXPECT_EQ(problem, "");
    // Reading the result back through WineRegistry, whose key names take single backslashes, also
    // checks that the written file still loads.
    WineRegistry reg;
    std::string error;
    ASSERT_TRUE(reg.load(reg_path(), error)) << error;
    // Poll For Mail is set to 0 under the 8.0 and 9.0 Mail keys, which were absent, and
    // AutoSyncDisable to 1 under 10.0 and 11.0, overwriting the existing 0.
    EXPECT_EQ(reg.value("Software\\Microsoft\\Office\\8.0\\Outlook\\Options\\Mail", "Poll For Mail")->dword,
              0U);
    EXPECT_EQ(reg.value("Software\\Microsoft\\Office\\9.0\\Outlook\\Options\\Mail", "Poll For Mail")->dword,
              0U);
    EXPECT_EQ(
        reg.value("Software\\Microsoft\\Office\\10.0\\Outlook\\Options\\General", "AutoSyncDisable")->dword,
        1U);
    EXPECT_EQ(reg.value("Software\\Microsoft\\Office\\10.0\\Outlook\\Options\\General", "Other")->text,
              "kept");
    EXPECT_EQ(
        reg.value("Software\\Microsoft\\Office\\11.0\\Outlook\\Options\\General", "AutoSyncDisable")->dword,
        1U);
    // The identity key is built from the Default User ID, braces included, and its Poll For Mail
    // gets all bits set.
    EXPECT_EQ(
        reg.value("Identities\\{AB-12}\\Software\\Microsoft\\Outlook Express\\5.0\\Mail", "Poll For Mail")
            ->dword,
        0xFFFFFFFFU);
}

TEST_F(CheckingSwitchTest, WithoutAnIdentityOnlyTheOfficeValuesAreWritten) {
    test::write_file(reg_path(), "WINE REGISTRY Version 2\n");
    std::string problem;
    ASSERT_TRUE(disable_mail_client_checking(prefix, problem)) << problem;
    const std::string written = test::read_file(reg_path());
    // With no Identities key no Outlook Express key appears, yet the Office keys are still
    // written, as 11.0 shows.
    EXPECT_EQ(written.find("Outlook Express"), std::string::npos);
    EXPECT_NE(written.find("11.0"), std::string::npos);
}

TEST_F(CheckingSwitchTest, ADamagedOrMissingFileIsNeverWritten) {
    std::string problem;
    // With no user.reg the switch fails and says there is no file.
    EXPECT_FALSE(disable_mail_client_checking(prefix, problem));
    EXPECT_NE(problem.find("There is no"), std::string::npos);
    struct stat st {};
    EXPECT_NE(::stat(reg_path().c_str(), &st), 0) << "no user.reg is made out of nothing";

    const std::string damaged = "WINE REGISTRY Version 2\n[Identities] 1\n\"Default User ID\"=\"{AB";
    test::write_file(reg_path(), damaged);
    problem.clear();
    EXPECT_FALSE(disable_mail_client_checking(prefix, problem));
    EXPECT_NE(problem.find("left unchanged"), std::string::npos) << problem;
    EXPECT_EQ(test::read_file(reg_path()), damaged);
}

}  // namespace
}  // namespace qf
