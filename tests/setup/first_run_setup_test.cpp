// The first-run set-up without a display: the settings it writes, the spam folder, the account
// step through the import or the detection, the offers and their answers, the install notice, and
// what start-up fills in for a settings file that never went through the set-up.
#include "setup/first_run_setup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <deque>
#include <filesystem>
#include <map>

#include "core/account_profile.h"
#include "core/numbered_lists.h"
#include "core/program_state.h"
#include "mailcheck/pop3_requests.h"
#include "platform/secrets.h"
#include "platform/settings_store.h"
#include "platform/wine_registry.h"
#include "setup/account_config.h"
#include "support/fake_account_view.h"
#include "support/fake_keyring.h"
#include "support/fakes.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace qf {
namespace {

// One object serves all three views. It records steps, boxes and opened URLs, and answers each
// question from the answers queue in order.
struct FakeFirstRunView final : FirstRunView, DetectionView, DetectingCaption {
    void bring_main_window_to_front() override { steps.push_back("front"); }
    void show_main_window() override { steps.push_back("show"); }
    // Boxes are kept as "title|text" so tests can compare the title and the text together.
    void show_message(const std::string& text, const std::string& title) override {
        steps.push_back("message");
        boxes.push_back(title + "|" + text);
    }
    bool ask_ok_cancel(const std::string& text, const std::string& title) override {
        boxes.push_back(title + "|" + text);
        return next();
    }
    bool ask_yes_no(const std::string& text, const std::string& title) override {
        boxes.push_back(title + "|" + text);
        return next();
    }
    void show_ready_notice() override { steps.push_back("ready"); }
    void open_url(const std::string& url) override { urls.push_back(url); }
    void close_options_dialog() override { steps.push_back("close options"); }
    // Returns the preset address, empty unless a test sets it, and records that the question was
    // asked.
    std::string ask_address(const std::string&, const std::string&) override {
        steps.push_back("address");
        return address;
    }
    // The one-argument forms use the title "Quillfen", so their boxes start with "Quillfen|".
    void show_message(const std::string& text) override { show_message(text, "Quillfen"); }
    bool ask_ok_cancel(const std::string& text) override { return ask_ok_cancel(text, "Quillfen"); }
    void show_detecting() override {}
    void hide_detecting() override {}
    void set_detecting_status(const std::string&) override {}
    // Acts as its own detecting caption, which is always empty and ignores changes, so detection
    // progress leaves no trace.
    DetectingCaption& detecting_caption() override { return *this; }
    std::string caption() const override { return {}; }
    void set_caption(const std::string&) override {}

    // Pops the next answer; an empty queue answers false, so a test lists answers only up to the
    // last question that matters.
    bool next() {
        if (answers.empty()) return false;
        const bool a = answers.front();
        answers.pop_front();
        return a;
    }

    std::deque<bool> answers;
    std::string address;
    std::vector<std::string> steps, boxes, urls;
};

// The only rule the detection can match; addresses at example.test match it.
const IspRule kTable[] = {{"example.test", "pop.example.test", "user"}};

class FirstRunTest : public ::testing::Test {
  protected:
    // Every test stores into this Main's settings file and log, with a fixed session id that
    // appears in the install notice.
    FirstRunTest() {
        m.store = &store;
        log.attach(m);
        m.info.session_id = 123456789;
        // The dialog's OK, as the user gives it: the account is stored in the first slot.
        dialog.on_show = [this] {
            ++dialog_shows;
            if (!save_on_show) return;
            AccountProfile p = test_profile(dialog.text(AccountField::account_name));
            ASSERT_TRUE(write_account_profile(store, secrets, 1, p));
            m.schedule.account_good = kAccountSavedConnected;
        };
    }

    // A POP account for anna at example.test, with the given description as its profile name.
    static AccountProfile test_profile(const std::string& description) {
        AccountProfile p;
        p.mail_profile = description;
        p.users_email = "anna@example.test";
        p.pop_server = "pop.example.test";
        p.pop_account = "anna";
        return p;
    }

    // Built anew on each call to setup(), so it reads web, help_folder and dial_up_count as they
    // are at that moment.
    FirstRunPlatform platform() {
        FirstRunPlatform p;
        p.default_spam_folder = dir.file("data/quillfen");
        p.import_places.wine_prefix = dir.file("wine");
        p.count_dial_up = [this] { return dial_up_count; };
        p.web_base = web;
        p.help_folder = help_folder;
        // The mail-server look-up always returns an empty name, so only the ISP table can detect
        // an account here.
        p.detection.mail_server = [](const std::string&) { return std::string(); };
        p.detection.table = kTable;
        p.detection.pages = {};
        // Counts every look. The first wine_running_looks looks report a running server as process
        // 4242; after that none is found.
        p.find_wine_server = [this]() -> std::optional<RunningWineServer> {
            ++wine_looks;
            if (wine_running_looks > 0) {
                --wine_running_looks;
                return RunningWineServer{4242, "wineserver"};
            }
            return std::nullopt;
        };
        return p;
    }
    // emplace destroys any earlier setup and builds a new one, so a test that changed web or the
    // answers calls setup() again.
    FirstRunSetup& setup() {
        setup_.emplace(m, store, config, view, view, platform());
        return *setup_;
    }
    // Collects every entry of the Global section into a map, so a whole set of settings can be
    // compared at once.
    std::map<std::string, std::string> global() const {
        std::map<std::string, std::string> out;
        const SettingsData data = store.snapshot();
        for (const auto& s : data.sections()) {
            if (s.name != "Global") continue;
            for (const auto& e : s.entries) out[e.key] = e.value;
        }
        return out;
    }
    // The "<missing>" default tells an absent key apart from an empty value.
    std::string get(std::string_view key) const { return store.get_setting("Global", key, "<missing>"); }
    void wine_account() {
        ::mkdir(dir.file("wine").c_str(), 0700);
        // A minimal user.reg with one identity and one account. Writing it again restores the file
        // after a run has changed it.
        test::write_file(dir.file("wine/user.reg"),
                         "WINE REGISTRY Version 2\n\n[Identities] 1\n\"Default User ID\"=\"{ID-1}\"\n\n"
                         "[Software\\\\Microsoft\\\\Internet Account Manager\\\\Accounts\\\\00000001] 1\n"
                         "\"Account Name\"=\"Home\"\n\"POP3 Server\"=\"pop.home.test\"\n");
    }

    test::TestMain tm;
    Main& m = tm.m;
    test::TempDir dir;
    SettingsStore store{dir.file("settings.ini")};
    Secrets secrets{std::unique_ptr<Keyring>(new test::FakeKeyring), [](const std::string&) {}};
    test::LogCapture log;
    test::FakeAccountView dialog;
    // Bound to the fake dialog, whose on_show handler saves the account in place of a real OK.
    AccountConfig config{m, dialog, AccountDialogPlatform{}};
    FakeFirstRunView view;
    int32_t dial_up_count = 0;
    int wine_looks = 0;
    int wine_running_looks = 0;  // the next looks that find a wine server
    std::string web = "https://quillfen.test";
    std::string help_folder;  // the shipped pages, used while `web` is no site
    bool save_on_show = true;
    int dialog_shows = 0;
    std::optional<FirstRunSetup> setup_;
};

// Compared as a whole map, so any extra or missing Global key fails the test.
TEST_F(FirstRunTest, AnEmptyStoreGetsExactlyTheDefaults) {
    m.schedule.profiles_exist = true;  // no account step
    setup().run_first_time_setup();
    const std::map<std::string, std::string> expected{
        {"whois", "yes"},
        {"check_frequency", "30"},
        {"keep_spam_for", "12"},
        {"dial_up", "no"},
        {"check_when_connect", "yes"},
        {"report_if_no_new_spam", "no"},
        {"startup", "yes"},
        {"play_mail_sound", "yes"},
        {"report_monday", "yes"},
        {"report_tuesday", "yes"},
        {"report_wednesday", "yes"},
        {"report_thursday", "yes"},
        {"report_friday", "yes"},
        {"report_saturday", "yes"},
        {"report_sunday", "yes"},
        {"report_time", "never"},
        {"lookup_urls", "yes"},
        {"spam_bin", dir.file("data/quillfen")},
        {"installstatus", "installed___"},
    };
    EXPECT_EQ(global(), expected);
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("data/quillfen").c_str(), &st), 0) << "made with its parents";
    // The spam folder is created with mode 0700.
    EXPECT_EQ(st.st_mode & 0777, 0700U);
    // Shown in this order: brought to the front, shown, then the ready notice.
    EXPECT_EQ(view.steps, (std::vector<std::string>{"front", "show", "ready"}));
    EXPECT_TRUE(view.boxes.empty()) << "an installation with an account is asked nothing";
}

TEST_F(FirstRunTest, StoredValuesAreKeptOrReplacedByTheirRules) {
    const std::string kept_folder = dir.file("kept-spam");  // a full path of ten characters or more
    const struct {
        const char* key;
        std::string stored;
        std::string after;
    } cases[] = {
        {"check_frequency", "120", "120"},
        {"check_frequency", "0", "30"},
        {"whois", "no", "yes"},
        {"dial_up", "yes", "yes"},
        {"report_time", "9:00 AM", "9:00 AM"},
        {"spam_bin", "/tmp/abcd", dir.file("data/quillfen")},  // nine characters
        {"spam_bin", "relative/folder/x", dir.file("data/quillfen")},
        {"spam_bin", kept_folder, kept_folder},
    };
    // Each case starts with Global emptied and one stored value. A valid value stays, while a
    // frequency of 0, whois=no, a folder path under ten characters or a relative path is reset.
    for (const auto& c : cases) {
        ASSERT_TRUE(store.delete_setting("Global"));
        ASSERT_TRUE(store.save_setting("Global", c.key, c.stored));
        m.schedule.profiles_exist = true;
        setup().run_first_time_setup();
        EXPECT_EQ(get(c.key), c.after) << c.key << "=" << c.stored;
    }
    struct stat st {};
    EXPECT_EQ(::stat(kept_folder.c_str(), &st), 0) << "a kept folder is made when it is missing";
}

TEST_F(FirstRunTest, RunningTwiceNeverLosesAnAccountOrAList) {
    ASSERT_TRUE(write_account_profile(store, secrets, 2, test_profile("Work")));
    ASSERT_TRUE(store.save_setting("KnownSenders", "0", "friend@example.test"));
    ASSERT_TRUE(store.save_setting("KnownSenders", "1", "!zz"));
    ASSERT_TRUE(store.save_setting("BadSenders", "0", "spammer.test"));
    ASSERT_TRUE(store.save_setting("Global", "report_time", "3:00 PM"));
    // Serializes the store without its Global section, so accounts and lists can be compared byte
    // for byte before and after.
    const auto outside_global = [this] {
        SettingsData data = store.snapshot();
        data.remove_section("Global");
        return data.serialize();
    };
    const std::string before = outside_global();
    m.schedule.profiles_exist = true;
    setup().run_first_time_setup();
    setup().run_first_time_setup();
    // Two runs leave every section outside Global unchanged, and report_time keeps its stored
    // value.
    EXPECT_EQ(outside_global(), before);
    EXPECT_EQ(get("report_time"), "3:00 PM");
    // With profiles_exist set, the account dialog is never shown.
    EXPECT_EQ(dialog_shows, 0);
}

TEST_F(FirstRunTest, AnImportedAccountIsConfirmedAndTheMailClientsCheckingSwitchedOff) {
    wine_account();
    m.schedule.profiles_exist = false;
    view.answers = {true /* OK: switch the checking off */, false /* no daily report */};
    setup().run_first_time_setup();

    // The account found in user.reg is taken as imported, and the dialog is shown once, filled
    // from it.
    EXPECT_EQ(m.schedule.account_detected, kDetectedImported);
    EXPECT_EQ(dialog_shows, 1);
    EXPECT_EQ(dialog.text(AccountField::pop_server), "pop.home.test");
    // Three boxes: the import confirmation, the offer to switch the checking off, and the
    // daily-report question.
    ASSERT_EQ(view.boxes.size(), 3U);
    EXPECT_EQ(view.boxes[0], std::string("Quillfen|") + join_paragraphs({kImportedLine1, kImportedLine2}));
    EXPECT_EQ(view.boxes[1], std::string(kCatchMoreTitle) + "|" +
                                 join_paragraphs({kCatchMoreLine1, kDisableCheckingLine, kCatchMoreLine3}));
    EXPECT_EQ(view.boxes[2], std::string("Quillfen|") + kDailyReportQuestion);
    // Accepting the offer records "yes"; declining the report leaves report_time at "never".
    EXPECT_EQ(setup_->manual_check_choice(), "yes");
    EXPECT_EQ(get("report_time"), "never");
    // An import that succeeds never asks for the address.
    EXPECT_TRUE(std::find(view.steps.begin(), view.steps.end(), "address") == view.steps.end());

    WineRegistry reg;
    std::string error;
    ASSERT_TRUE(reg.load(dir.file("wine/user.reg"), error)) << error;
    // The switch-off writes both values into user.reg, the second under the identity the file
    // names, {ID-1}.
    EXPECT_EQ(
        reg.value("Software\\Microsoft\\Office\\11.0\\Outlook\\Options\\General", "AutoSyncDisable")->dword,
        1U);
    EXPECT_EQ(
        reg.value("Identities\\{ID-1}\\Software\\Microsoft\\Outlook Express\\5.0\\Mail", "Poll For Mail")
            ->dword,
        0xFFFFFFFFU);
}

// While Wine runs it would write its own registry back over user.reg: the user is asked to close
// the mail client first, the server's last seconds are waited for, and the log says what was done.
TEST_F(FirstRunTest, TheMailClientsCheckingIsSwitchedOffOnlyOnceWineHasEnded) {
    const std::string box =
        std::string(kCatchMoreTitle) + "|" + join_paragraphs({kWineRunningLine1, kWineRunningLine2});
    // True when any captured log line contains the given text.
    const auto logged = [this](const std::string& part) {
        for (const std::string& line : log.lines())
            if (line.find(part) != std::string::npos) return true;
        return false;
    };

    // Wine runs, and the user will not close it: user.reg stays as it was.
    wine_account();
    const std::string reg_before = test::read_file(dir.file("wine/user.reg"));
    m.schedule.profiles_exist = false;
    // A thousand looks keep the server running for the whole run, so every wait ends with it still
    // there.
    wine_running_looks = 1000;
    view.answers = {true /* OK: switch the checking off */, false /* Cancel: Wine stays */, false};
    setup().run_first_time_setup();
    // The third box is the request to close Wine, after the import confirmation and the offer.
    EXPECT_EQ(view.boxes[2], box);
    EXPECT_EQ(test::read_file(dir.file("wine/user.reg")), reg_before);
    EXPECT_TRUE(
        logged("Mail-client automatic checking not switched off: Wine was still running (wineserver, "
               "process 4242) and the user cancelled; user.reg was left unchanged"));
    EXPECT_FALSE(logged("switched off in user.reg"));

    // The user closes it; the server lingers a few looks longer, then the file is written.
    log.clear();
    view.boxes.clear();
    wine_looks = 0;
    // The server shows on four looks and is gone on the fifth, so five looks prove the set-up
    // waited until it ended.
    wine_running_looks = 4;
    view.answers = {true, true /* OK: closed */, false};
    setup().run_first_time_setup();
    EXPECT_EQ(view.boxes[2], box);
    EXPECT_EQ(std::count(view.boxes.begin(), view.boxes.end(), box), 1) << "asked once";
    EXPECT_EQ(wine_looks, 5);
    EXPECT_NE(test::read_file(dir.file("wine/user.reg")), reg_before);
    EXPECT_TRUE(logged("Mail-client automatic checking: Wine is running (wineserver, process 4242)"));
    EXPECT_TRUE(logged("Mail-client automatic checking switched off in user.reg"));

    // A server that does not go within the wait is named again.
    wine_account();
    view.boxes.clear();
    wine_running_looks = 1000;
    view.answers = {true, true /* OK, but it still runs */, false /* Cancel */, false};
    setup().run_first_time_setup();
    // After OK with the server still running the question is asked again, and Cancel then leaves
    // the file alone.
    EXPECT_EQ(std::count(view.boxes.begin(), view.boxes.end(), box), 2);
    EXPECT_EQ(test::read_file(dir.file("wine/user.reg")), reg_before);
}

TEST_F(FirstRunTest, RefusingTheSwitchOffersInstructionsAndLeavesUserRegAlone) {
    wine_account();
    const std::string reg_before = test::read_file(dir.file("wine/user.reg"));
    m.schedule.profiles_exist = false;
    // Cancel on the offer leads to a second question about instructions; yes opens the page.
    view.answers = {false /* Cancel */, true /* show instructions */, false};
    setup().run_first_time_setup();
    EXPECT_EQ(setup_->manual_check_choice(), "instructions");
    EXPECT_EQ(view.urls, std::vector<std::string>{"https://quillfen.test/mancheck.html?cf"});
    EXPECT_EQ(view.boxes[2],
              std::string(kCatchMoreTitle) + "|" + join_paragraphs({kPerformanceLine1, kPerformanceLine2}));
    EXPECT_EQ(test::read_file(dir.file("wine/user.reg")), reg_before);
}

TEST_F(FirstRunTest, WithNothingToImportTheAddressIsAskedFor) {
    m.schedule.profiles_exist = false;
    view.address = "anna@example.test";
    view.answers = {true /* instructions */, true /* daily report */};
    // One dial-up connection on the machine makes the set-up store dial_up=yes.
    dial_up_count = 1;
    setup().run_first_time_setup();

    // With no user.reg to import, the asked address is matched against the ISP table, and the POP
    // log-on becomes the part before the @.
    EXPECT_EQ(m.schedule.account_detected, kDetectedFromTable);
    EXPECT_EQ(dialog.text(AccountField::account_name), kDetectDescription);
    EXPECT_EQ(dialog.text(AccountField::pop_logon), "anna");
    EXPECT_EQ(view.boxes[1],
              std::string(kDisableTitle) + "|" +
                  join_paragraphs({kImportantNote, kDisableCheckingLine, kSeeInstructionsLine}));
    EXPECT_EQ(view.urls, std::vector<std::string>{"https://quillfen.test/mancheck.html?nd"});
    EXPECT_EQ(get("dial_up"), "yes");
    // Yes to the daily report stores 10:00 AM and names the saved account's description as the
    // report account.
    EXPECT_EQ(get("report_time"), "10:00 AM");
    EXPECT_EQ(get("report_account"), "My Account");
    EXPECT_EQ(view.steps.back(), "ready");
    EXPECT_NE(std::find(view.steps.begin(), view.steps.end(), "close options"), view.steps.end());
    bool logged = false;
    for (const std::string& line : log.lines())
        logged = logged || line.find("nothing to import") != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST_F(FirstRunTest, DialUpAndTheReportAccountFollowTheMachineAndTheLowestSlot) {
    ASSERT_TRUE(store.save_setting("Global", "dial_up", "yes"));
    save_on_show = false;
    // This handler writes slots 7 and 3 and never marks the account good, unlike the fixture's
    // one.
    dialog.on_show = [this] {
        ASSERT_TRUE(write_account_profile(store, secrets, 7, test_profile("Seven")));
        ASSERT_TRUE(write_account_profile(store, secrets, 3, test_profile("Three")));
    };
    m.schedule.profiles_exist = false;
    view.address = "anna@example.test";
    view.answers = {false, true};
    setup().run_first_time_setup();
    // The stored yes gives way to the machine's count of zero dial-up connections.
    EXPECT_EQ(get("dial_up"), "no");
    // The report account comes from the lowest slot written, 3, not from the order of writing.
    EXPECT_EQ(get("report_account"), "Three");
}

TEST_F(FirstRunTest, TheInstallNoticeGoesOnlyToARealWebSite) {
    m.info.send_install_stats = true;
    m.info.new_install = true;
    m.schedule.profiles_exist = true;
    setup().run_first_time_setup();
    ASSERT_EQ(view.urls.size(), 1U);
    // With a real site, one notice is opened with the facts of this run and the session id.
    EXPECT_EQ(view.urls[0],
              "https://quillfen.test/newinst.php?gud=0&det=0&rep=0&prev=1&bld=120208&id=123456789&wi=1");

    InstallNoticeFacts facts{1, 1, "yes", true, true, false, false, "120208", 42, true};
    // The query is built from the facts alone; with these facts it also carries the man and px
    // fields.
    EXPECT_EQ(install_notice_query(facts), "gud=1&det=1&man=1&rep=1&px=1&bld=120208&id=42&wi=1");

    view.urls.clear();
    web = "https://quillfen.invalid";
    // With a .invalid site the new setup sends no notice.
    setup().run_first_time_setup();
    EXPECT_TRUE(view.urls.empty());
}

TEST_F(FirstRunTest, WithoutASiteTheShippedInstructionsAreOfferedAndNoneWhereNoneShip) {
    web = "https://quillfen.invalid";
    std::filesystem::create_directories(dir.file("help"));
    test::write_file(dir.file("help/mancheck.html"), "<html>instructions</html>");
    help_folder = dir.file("help");
    m.schedule.profiles_exist = false;
    view.address = "anna@example.test";
    view.answers = {true /* instructions */, false /* daily report */};
    setup().run_first_time_setup();
    EXPECT_EQ(setup_->manual_check_choice(), "instructions");
    // Without a site, the shipped page is offered as a file URL into the help folder.
    EXPECT_EQ(view.urls, std::vector<std::string>{"file://" + dir.file("help/mancheck.html")});

    // No page shipped: the question about instructions is not asked at all.
    std::filesystem::remove(dir.file("help/mancheck.html"));
    view.urls.clear();
    view.boxes.clear();
    // Only the daily-report question remains to answer once no page ships.
    view.answers = {false /* daily report */};
    setup().run_first_time_setup();
    EXPECT_TRUE(view.urls.empty());
    EXPECT_EQ(setup_->manual_check_choice(), "no");
    for (const std::string& box : view.boxes)
        EXPECT_EQ(box.find(kSeeInstructionsLine), std::string::npos) << box;
}

TEST_F(FirstRunTest, MissingSettingsOfAnOlderFileGetTheSetUpsDefaults) {
    // An account added before any set-up: no dial_up (the filter would never check on its own)
    // and no spam folder (nothing would be archived).
    ASSERT_TRUE(write_account_profile(store, secrets, 1, test_profile("Home")));
    ASSERT_TRUE(store.save_setting("Global", "installstatus", "installed___"));
    ASSERT_TRUE(store.save_setting("Global", "check_frequency", "300"));
    ASSERT_TRUE(store.save_setting("Global", "whois", "no"));
    // Returns the key=value pairs it wrote. Values the user stored, such as check_frequency and
    // whois, are left as they are.
    const std::vector<std::string> written =
        complete_missing_settings(m, store, dir.file("data/quillfen"), 0);
    EXPECT_EQ(get("dial_up"), "no");
    EXPECT_EQ(get("spam_bin"), dir.file("data/quillfen"));
    EXPECT_EQ(get("keep_spam_for"), "12");
    EXPECT_EQ(get("check_frequency"), "300");
    EXPECT_EQ(get("whois"), "no") << "the user's own choice stays";
    struct stat st {};
    EXPECT_EQ(::stat(dir.file("data/quillfen").c_str(), &st), 0);
    EXPECT_NE(std::find(written.begin(), written.end(), "dial_up=no"), written.end());
    // The log line joins the written pairs, each after a space.
    EXPECT_NE(completed_settings_line(written).find(" dial_up=no"), std::string::npos);

    // Nothing missing: nothing written, no line for the log.
    EXPECT_TRUE(complete_missing_settings(m, store, dir.file("data/quillfen"), 1).empty());
    EXPECT_EQ(completed_settings_line({}), "");
}

}  // namespace
}  // namespace qf
