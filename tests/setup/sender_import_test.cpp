// The known-sender import: how comma-separated files are read, which fields are taken, the cap of
// one import, and that only the options dialog's OK stores what was imported.
#include "setup/sender_import.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <algorithm>

#include "core/account_profile.h"
#include "core/numbered_lists.h"
#include "core/program_state.h"
#include "platform/secrets.h"
#include "platform/settings_store.h"
#include "setup/options_dialog.h"
#include "support/account_samples.h"
#include "support/fake_keyring.h"
#include "support/fake_options_view.h"
#include "support/fakes.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace qf {
namespace {

// Each case gives the text, the fields csv_fields must return and whether the text ended outside
// an open quote. Blanks around a field are trimmed, a doubled quote inside quotes gives one quote,
// a line break inside quotes stays in the field, and a trailing comma adds no empty field
// ("one,,two  ," gives three fields). An unclosed quote drops its field and reports the text as
// incomplete.
TEST(CsvFields, SplitsAtCommasAndLineEndsAndKeepsQuotedCommas) {
    struct Case {
        std::string text;
        std::vector<std::string> fields;
        bool complete;
    };
    const std::vector<Case> cases = {
        {"a@x.example,b@y.example\r\nc@z.example\n", {"a@x.example", "b@y.example", "c@z.example"}, true},
        {"  \"Smith, John\" , \"j@x.example\"\rnext", {"Smith, John", "j@x.example", "next"}, true},
        {"\"say \"\"hi\"\"\",x", {"say \"hi\"", "x"}, true},
        {"one,,two  ,", {"one", "", "two"}, true},
        {"\"two\nlines@x.example\",y", {"two\nlines@x.example", "y"}, true},
        {"a@x.example,\"b@y.example", {"a@x.example"}, false},
        {"", {}, true},
    };
    for (const Case& c : cases) {
        // complete starts as the opposite of the expected value, so the check below fails unless
        // csv_fields writes the flag itself.
        bool complete = !c.complete;
        EXPECT_EQ(csv_fields(c.text, &complete), c.fields) << c.text;
        EXPECT_EQ(complete, c.complete) << c.text;
    }
}

// Members are built in declaration order, and options comes last, so the store, view and counters
// that its platform callbacks and dialog use already exist when it is constructed.
class SenderImportTest : public ::testing::Test {
  protected:
    SenderImportTest() {
        // The program state uses this fixture's store and secrets, so the dialog reads and saves
        // the same settings that the tests inspect.
        m.store = &store;
        m.secrets = &secrets;
    }

    // The account's users_email is the own address that the import compares against, and a second
    // call with the same slot overwrites the first.
    void put_account(int slot, const std::string& description, const std::string& address) {
        AccountProfile profile = test::stored_account(description);
        profile.users_email = address;
        ASSERT_TRUE(write_account_profile(store, secrets, slot, profile));
    }
    OptionsPlatform platform() {
        OptionsPlatform p;
        // The dialog's import hook runs the real import_known_senders with test callbacks: notices
        // and pickings are counted, each start folder is recorded, and the file offered is
        // whatever `picked` holds, where "" stands for Cancel in the file dialog.
        p.import_good_senders = [this](OptionsDialog& d) {
            SenderImportPlatform ip;
            ip.show_notice = [this] { ++notices; };
            ip.pick_file = [this](const std::string& start_folder) {
                ++pickings;
                start_folders.push_back(start_folder);
                return picked;
            };
            // last_folder belongs to the fixture rather than the hook, so the folder remembered by
            // one import is still there for the next dialog.
            ip.last_folder = &last_folder;
            ip.log = [this](const std::string& line) { logs.push_back(line); };
            import_known_senders(d, store, ip);
        };
        return p;
    }
    // Opens the dialog, imports `file_text` from a file and closes with OK or Cancel.
    void import_text(const std::string& file_text, bool ok = true) {
        // Every call rewrites the same book.csv, so a later import reads only the latest text.
        picked = dir.file("book.csv");
        test::write_file(picked, file_text);
        // The import and the choice of OK or Cancel both run from on_show, so one show() call
        // covers the whole dialog session.
        view.on_show = [&] {
            options.import_good();
            if (ok) {
                options.save_options();
            } else {
                options.cancel();
            }
        };
        options.show();
    }
    std::vector<std::string> stored() const { return read_numbered_list(store, NumberedList::known_senders); }

    test::TestMain tm;
    Main& m = tm.m;
    test::TempDir dir;
    SettingsStore store{dir.file("settings.ini")};
    // The raw pointer is kept for the tests, while ownership passes to Secrets through the
    // unique_ptr on the next line.
    test::FakeKeyring* keyring = new test::FakeKeyring;
    Secrets secrets{std::unique_ptr<Keyring>(keyring), [](const std::string&) {}};
    test::FakeOptionsView view;
    std::string picked;
    int notices = 0;
    int pickings = 0;
    std::vector<std::string> start_folders;
    std::string last_folder;
    std::vector<std::string> logs;
    OptionsDialog options{m, view, nullptr, platform()};
};

TEST_F(SenderImportTest, FixtureFilesAddWhatIsNeitherListedNorOwn) {
    struct Case {
        const char* name;
        std::string file;
        std::vector<std::string> added;  // sorted, as the list shows them
    };
    // 250 + 5 = 255 bytes is refused and 249 + 5 = 254 bytes is kept, so 254 is the longest field
    // accepted.
    const std::string long_address = std::string(250, 'a') + "@x.ex";  // 255 bytes
    const std::string longest = std::string(249, 'a') + "@x.ex";       // 254 bytes
    const std::vector<Case> cases = {
        {"header row and quoted commas",
         "Name,E-mail Address,Phone\r\n\"Doe, Jane\",jane@doe.example,555-1234\r\n"
         "\"Roe, Rick\",\"rick@roe.example, rr@roe.example\"\r\n",
         {"jane@doe.example", "rick@roe.example, rr@roe.example"}},
        {"own address in the same case and in another",
         "me@home.example,ME@home.example,other@home.example\n",
         {"ME@home.example", "other@home.example"}},
        {"contained in an existing entry, whatever the case",
         "Friend@Club.example,club.example,@club.example,new@club.example.org\n",
         {"new@club.example.org"}},
        {"duplicates in the file are added twice",
         "dup@x.example\ndup@x.example\n",
         {"dup@x.example", "dup@x.example"}},
        {"malformed quote at the end", "ok@x.example,\"broken@x.example", {"ok@x.example"}},
        {"line breaks, NUL and overlong fields refused",
         "\"a\r@x.example\",\"b\n@x.example\"," + std::string("c\0@x.example", 12) + "," + long_address +
             "," + longest + ",\"tab\t@x.example\"\n",
         {longest}},
        {"not text", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR@\xff\xfe\x00\x01", 22), {}},
        {"a field that tries to reach another setting",
         "\"x@y.example\n[Global]\nspam_bin=/\",\"x@y.example\r\n[Global]\r\nspam_bin=/\"\n",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The list and the account are written again on each pass, so additions from one case do
        // not carry into the next.
        ASSERT_TRUE(write_numbered_list(store, NumberedList::known_senders, {"friend@club.example"}));
        put_account(1, "Home", "me@home.example");
        // "<missing>" tells an absent setting apart from an empty one, so both before and after
        // are compared exactly.
        const std::string spam_bin_before = store.get_setting("Global", "spam_bin", "<missing>");
        view.messages.clear();
        import_text(c.file);
        std::vector<std::string> expected = c.added;
        expected.push_back("friend@club.example");
        std::sort(expected.begin(), expected.end(), list_order_less);
        EXPECT_EQ(stored(), expected);
        // Each import shows exactly one message, even when it adds nothing ("0 new addresses
        // imported.").
        ASSERT_EQ(view.messages.size(), 1u);
        EXPECT_EQ(view.messages[0], std::to_string(c.added.size()) + " new addresses imported.");
        EXPECT_EQ(store.get_setting("Global", "spam_bin", "<missing>"), spam_bin_before);
    }
}

// The first import stores 4000 of the 5000 addresses and adds the cap note. Importing the same
// file again skips the 4000 already listed and adds the other 1000, so 5000 are stored in all.
TEST_F(SenderImportTest, OneImportAddsAtMost4000AndTheNextTakesTheRest) {
    std::string file;
    for (int i = 0; i < 5000; ++i) file += "person" + std::to_string(i) + "@many.example\r\n";
    import_text(file);
    EXPECT_EQ(stored().size(), 4000u);
    ASSERT_EQ(view.messages.size(), 1u);
    EXPECT_EQ(view.messages[0],
              "4000 new addresses imported.\r\rNote: For performance reasons, 4000 addresses is the maximum "
              "number allowed per import.  Re-importing the same file will import additional addresses.");
    import_text(file);
    EXPECT_EQ(stored().size(), 5000u);
    EXPECT_EQ(view.messages.back(), "1000 new addresses imported.");
    EXPECT_EQ(notices, 2) << "the notice comes before every import";
}

// A file over the import's size cap (a few MB over it here) is read up to the cap in whole lines:
// what comes before is imported, and the log says the file was not read to its end.
TEST_F(SenderImportTest, AFileOverTheSizeCapImportsWhatComesBeforeIt) {
    const std::string file =
        "first@x.example\r\n" + std::string(kImportFileCap + (2u << 20), 'x') + "\r\nlast@x.example\r\n";
    import_text(file);
    EXPECT_EQ(stored(), (std::vector<std::string>{"first@x.example"}));
    EXPECT_EQ(view.messages, (std::vector<std::string>{"1 new addresses imported."}));
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_NE(logs[0].find("could not be read to its end"), std::string::npos) << logs[0];
}

// A pipe picked for the import ends it at once, as a missing file does, with a log line.
TEST_F(SenderImportTest, APipeIsNotWaitedOnAndIsLogged) {
    picked = dir.file("pipe.csv");
    // Opening a pipe for reading blocks until a writer appears, so this test would hang if the
    // import tried to read it.
    ASSERT_EQ(::mkfifo(picked.c_str(), 0600), 0);
    view.on_show = [&] {
        options.import_good();
        options.save_options();
    };
    options.show();
    EXPECT_TRUE(view.messages.empty());
    EXPECT_EQ(logs, (std::vector<std::string>{"Known senders import: " + picked +
                                              " not read: not a regular file"}));
    EXPECT_TRUE(stored().empty());
}

// The three picks are Cancel (""), a path that does not exist and an empty file. Each one ends
// with no message, yet pickings reaches 3 because the file dialog opened every time. Then an
// import closed with Cancel shows its count but stores nothing, and an empty import closed with OK
// leaves the list as it was.
TEST_F(SenderImportTest, CancelMissingOrEmptyFilesEndSilentlyAndOptionsCancelStoresNothing) {
    ASSERT_TRUE(write_numbered_list(store, NumberedList::known_senders, {"keep@x.example"}));
    for (const std::string& choice : {std::string(), dir.file("gone.csv"), dir.file("empty.csv")}) {
        // empty.csv is written again on each pass, so it exists with no content when its turn
        // comes.
        test::write_file(dir.file("empty.csv"), "");
        picked = choice;
        view.on_show = [&] {
            options.import_good();
            options.save_options();
        };
        options.show();
        EXPECT_TRUE(view.messages.empty()) << choice;
    }
    EXPECT_EQ(pickings, 3);
    import_text("new@x.example\n", /*ok=*/false);
    EXPECT_EQ(view.messages, (std::vector<std::string>{"1 new addresses imported."}));
    EXPECT_EQ(stored(), (std::vector<std::string>{"keep@x.example"}));
    import_text("", true);
    EXPECT_EQ(stored(), (std::vector<std::string>{"keep@x.example"}));
}

// The file dialog opens in the home folder, then where the last import found its file, and in the
// home folder again once that folder is gone; never in the program's working folder.
TEST_F(SenderImportTest, TheFileDialogOpensAtHomeThenWhereTheLastImportWas) {
    const std::string home = dir.file("home");
    const std::string books = dir.file("books");
    const std::string elsewhere = dir.file("elsewhere");
    for (const std::string& folder : {home, books, elsewhere})
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
    // HOME points at the fixture's home folder, so the first start folder can be checked exactly.
    const test::ScopedEnv home_env("HOME", home);
    struct Step {
        std::string pick;  // the file the user picks ("" = Cancel)
        std::string opened_in;
    };
    const std::vector<Step> steps = {
        {"", home},  // cancelled: nothing learnt
        {books + "/one.csv", home},
        {elsewhere + "/two.csv", books},
        {"", elsewhere},
        {books + "/three.csv", elsewhere},
    };
    // Each step closes the dialog with Cancel, and the folder is remembered all the same. A
    // cancelled pick leaves the remembered folder as it was, which is why steps four and five both
    // open in elsewhere.
    for (const Step& step : steps) {
        picked = step.pick;
        if (!picked.empty()) test::write_file(picked, "a@x.example\n");
        view.on_show = [&] {
            options.import_good();
            options.cancel();
        };
        options.show();
    }
    std::vector<std::string> expected;
    for (const Step& step : steps) expected.push_back(step.opened_in);
    EXPECT_EQ(start_folders, expected);
    // Once books is removed, import_start_folder falls back to HOME, as it does for an empty
    // folder.
    ASSERT_TRUE(QDir(QString::fromStdString(books)).removeRecursively());
    EXPECT_EQ(import_start_folder(books), home) << "a folder that is gone";
    EXPECT_EQ(import_start_folder(""), home);
}

}  // namespace
}  // namespace qf
