// The options dialog's logic without a display: what the load shows for stored settings and what
// OK stores back, in one write; what Cancel leaves alone; the accounts tab, Report Now, the sound,
// the warnings, the blacklist box, help, the sender lists and the logon entry.
#include "setup/options_dialog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <tuple>

#include "core/account_profile.h"
#include "core/numbered_lists.h"
#include "core/program_state.h"
#include "platform/secrets.h"
#include "platform/settings_store.h"
#include "support/account_samples.h"
#include "support/fake_account_view.h"
#include "support/fake_keyring.h"
#include "support/fake_options_view.h"
#include "support/fakes.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace qf {
namespace {

using KeyValues = std::vector<std::pair<std::string, std::string>>;

// Fixture that points a test Main at a settings file in a temporary folder and at a Secrets whose
// keyring is a fake. It also captures the log and builds an OptionsDialog over a fake view. The
// dialog's platform hooks write into the vectors and counters below, so each test can read
// afterwards which pages, reports, offers and filter windows the dialog asked for.
class OptionsDialogTest : public ::testing::Test {
  protected:
    // Points Main at this fixture's store and secrets, so every read and write the dialog makes
    // lands in the temporary settings.ini and the fake keyring. Log capture is attached to the
    // same Main.
    OptionsDialogTest() {
        m.store = &store;
        m.secrets = &secrets;
        log.attach(m);
    }

    // Builds the platform hooks. Each one records its call in a fixture field rather than acting,
    // and report_mail and spam_held answer with whatever report_outcome and held hold when they
    // are called. Tests that need another hook, such as page_available or import_good_senders,
    // copy this result and set it before building their own dialog.
    OptionsPlatform platform() {
        OptionsPlatform p;
        p.open_web_page = [this](const std::string& path) { pages.push_back(path); };
        // Reads m.settings.report_account at call time, so report_accounts shows which account the
        // dialog had put in force for each Report Now, saved or not.
        p.report_mail = [this] {
            report_accounts.push_back(m.settings.report_account);
            return report_outcome;
        };
        p.spam_held = [this] { return held; };
        // Records only the aggressive flag of each call; the dialog reference is not used.
        p.blacklist_ticked = [this](OptionsDialog&, bool aggressive) {
            blacklist_offers.push_back(aggressive);
        };
        // The first folder is autostart inside the temporary folder. The start-at-logon tests look
        // there for quillfen.desktop, or make it a file so that writing fails.
        p.autostart_dirs = [this] { return AutostartDirs{dir.file("autostart"), {}}; };
        // The path holds a blank, so the logon entry test can check that the Exec line quotes it.
        p.program_path = "/opt/Quill fen/bin/quillfen";
        p.show_custom_filters = [this] { ++custom_shown; };
        return p;
    }

    // Writes into the Global section and fails the test if the store refuses the write.
    void put(const std::string& key, const std::string& value) {
        ASSERT_TRUE(store.save_setting("Global", key, value));
    }
    // The default "<missing>" lets a test tell a key that was never written from one stored as an
    // empty string.
    std::string global(const std::string& key) const { return store.get_setting("Global", key, "<missing>"); }
    // Stores a sample profile under the given description in the slot, through the same store and
    // secrets the dialog uses, so its password goes into the fake keyring.
    void put_account(int slot, const std::string& description) {
        ASSERT_TRUE(write_account_profile(store, secrets, slot, test::stored_account(description)));
    }
    // Opens the dialog, lets `user` act, and presses OK (or leaves it open when `user` closed it).
    void open_and(const std::function<void()>& user, bool press_ok = true) {
        // Runs while the dialog is shown. OK is pressed only if the view is still visible, so a
        // `user` that calls cancel() or closes the dialog some other way is not followed by a
        // save.
        view.on_show = [&] {
            if (user) user();
            if (press_ok && view.visible) options.save_options();
        };
        options.show();
    }
    // Reads the stored entries of a numbered list, which is how the tests check what OK wrote for
    // the sender lists.
    std::vector<std::string> list(NumberedList l) const { return read_numbered_list(store, l); }

    test::TestMain tm;
    Main& m = tm.m;
    test::TempDir dir;
    SettingsStore store{dir.file("settings.ini")};
    // Ownership passes to `secrets` on the next line. The raw pointer stays usable as long as
    // `secrets` lives, and tests use it to inspect the stored passwords.
    test::FakeKeyring* keyring = new test::FakeKeyring;
    // The second argument is a callback that does nothing here.
    Secrets secrets{std::unique_ptr<Keyring>(keyring), [](const std::string&) {}};
    test::LogCapture log;
    test::FakeOptionsView view;
    std::vector<std::string> pages;
    std::vector<std::string> report_accounts;
    ReportOutcome report_outcome;
    int held = 0;
    std::vector<bool> blacklist_offers;
    int custom_shown = 0;
    // Declared last on purpose. Members are built in declaration order, so every field that the
    // platform() lambdas capture through `this` already exists when the dialog receives them.
    OptionsDialog options{m, view, nullptr, platform()};
};

// ---- load and OK ------------------------------------------------------------------------------

TEST_F(OptionsDialogTest, LoadShowsTheStoredSettingsAndOkStoresThemBack) {
    // One row per stored state. `stored` is written into Global before opening, `shown` checks the
    // view while the dialog is open (null means no check), and `after_ok` lists the values each
    // key must hold once OK has written them.
    struct Case {
        const char* name;
        KeyValues stored;
        std::function<void(const test::FakeOptionsView&)> shown;
        KeyValues after_ok;
    };
    using V = const test::FakeOptionsView&;
    // Some rows repair a stored value on OK and others keep it. The check frequency falls back to
    // 30 when it is not a slider step ("45") or not a number, and it is clamped to 600 when too
    // large ("4000"). Days out of range ("45") fall back to 20 rather than being clamped. A filter
    // level in other letters shows no level, yet OK writes the stored text back unchanged.
    const std::vector<Case> cases = {
        {"an empty store",
         {},
         [](V v) {
             // With nothing stored, the check slider sits at position 1, which is labelled 30
             // seconds. Position 4 stores 120 in the OK test below, and position 5 is 150 here, so
             // each step adds 30 seconds.
             EXPECT_EQ(v.sliders.at(OptionsSlider::check_slider), 1);
             EXPECT_EQ(v.slider_labels.at(OptionsSlider::check_slider), "30 seconds");
             EXPECT_EQ(v.sliders.at(OptionsSlider::purge_slider), 20);
             EXPECT_FALSE(v.enabled(OptionsTick::check_when_connect));
             EXPECT_TRUE(v.checked(OptionsTick::delete_prompt));
             EXPECT_TRUE(v.checked(OptionsTick::show_preview));
             EXPECT_TRUE(v.checked(OptionsTick::send_spam_reports));
             EXPECT_EQ(v.selected_text(OptionsList::report_times), "12:00 AM");
             EXPECT_EQ(v.filter, FilterLevel::normal);
             EXPECT_TRUE(v.checked(OptionsTick::block_attach));
             EXPECT_FALSE(v.checked(OptionsTick::senders_override));
             // The sound button follows the play-sound tick and the server button follows the
             // blacklist tick; both ticks are off in an empty store.
             EXPECT_FALSE(v.enabled(OptionsButton::picksound));
             EXPECT_FALSE(v.enabled(OptionsButton::dnsbl_server));
         },
         {{"check_frequency", "30"},
          {"keep_spam_for", "20"},
          {"delete_prompt", "yes"},
          {"show_preview", "yes"},
          {"dial_up", "no"},
          {"check_when_connect", "no"},
          {"report_if_no_new_spam", "no"},
          {"startup", "no"},
          {"play_mail_sound", "no"},
          {"report_monday", "no"},
          {"report_sunday", "no"},
          {"block_attach", "yes"},
          {"senders_override", "no"},
          {"lookup_urls", "no"},
          {"whois", "no"},
          {"Purge", "no"},
          {"backscatter", "no"},
          {"use_blacklist", "no"},
          {"blacklist_server", kBuiltInBlacklistZone},
          {"report_time", "12:00 AM"},
          {"report_account", ""},
          {"filter_setting", "normal"},
          {"mail_sound", "<missing>"}}},
        {"manual checking",
         {{"check_frequency", "600"}},
         [](V v) { EXPECT_EQ(v.slider_labels.at(OptionsSlider::check_slider), "Manual Checking Only"); },
         {{"check_frequency", "600"}}},
        {"45 seconds", {{"check_frequency", "45"}}, nullptr, {{"check_frequency", "30"}}},
        {"two and a half minutes",
         {{"check_frequency", "150"}},
         [](V v) {
             // 150 seconds is 5 steps of 30, so position 5. The label splits minutes and seconds
             // with a carriage return.
             EXPECT_EQ(v.sliders.at(OptionsSlider::check_slider), 5);
             EXPECT_EQ(v.slider_labels.at(OptionsSlider::check_slider), "2 minutes\r 30 seconds");
         },
         {{"check_frequency", "150"}}},
        {"a frequency that is no number",
         {{"check_frequency", "every hour"}},
         nullptr,
         {{"check_frequency", "30"}}},
        {"a frequency too large", {{"check_frequency", "99999999999"}}, nullptr, {{"check_frequency", "30"}}},
        {"a frequency above the slider",
         {{"check_frequency", "4000"}},
         nullptr,
         {{"check_frequency", "600"}}},
        {"12 days",
         {{"keep_spam_for", "12"}},
         [](V v) { EXPECT_EQ(v.slider_labels.at(OptionsSlider::purge_slider), "12 days"); },
         {{"keep_spam_for", "12"}}},
        {"1 day",
         {{"keep_spam_for", "1"}},
         [](V v) { EXPECT_EQ(v.slider_labels.at(OptionsSlider::purge_slider), "1 days"); },
         {{"keep_spam_for", "1"}}},
        {"days that are no number", {{"keep_spam_for", "x"}}, nullptr, {{"keep_spam_for", "20"}}},
        {"too many days", {{"keep_spam_for", "45"}}, nullptr, {{"keep_spam_for", "20"}}},
        {"no reports",
         {{"report_time", "never"}, {"report_monday", "yes"}},
         [](V v) {
             // The stored word "never" leaves the reporting tick off and disables every report
             // control. The weekday ticks keep their stored state (Monday stays ticked), and OK
             // writes both keys back as they were.
             EXPECT_FALSE(v.checked(OptionsTick::send_spam_reports));
             EXPECT_FALSE(v.enabled(OptionsTick::Monday));
             EXPECT_FALSE(v.enabled(OptionsTick::send_if_no_spam));
             EXPECT_FALSE(v.enabled(OptionsList::account_report_list));
             EXPECT_FALSE(v.enabled(OptionsList::report_times));
             EXPECT_TRUE(v.checked(OptionsTick::Monday));
             EXPECT_EQ(v.selected_text(OptionsList::report_times), "12:00 AM");
         },
         {{"report_time", "never"}, {"report_monday", "yes"}}},
        {"a report time in other letters",
         {{"report_time", "10:00 am"}},
         [](V v) { EXPECT_TRUE(v.checked(OptionsTick::send_spam_reports)); },
         {{"report_time", "12:00 AM"}}},
        {"a report time that is no time", {{"report_time", "25:99"}}, nullptr, {{"report_time", "12:00 AM"}}},
        {"an evening report",
         {{"report_time", "9:00 PM"}},
         [](V v) { EXPECT_EQ(v.selected_text(OptionsList::report_times), "9:00 PM"); },
         {{"report_time", "9:00 PM"}}},
        {"aggressive", {{"filter_setting", "aggressive"}}, nullptr, {{"filter_setting", "aggressive"}}},
        {"conservative", {{"filter_setting", "conservative"}}, nullptr, {{"filter_setting", "conservative"}}},
        {"a filter level in other letters",
         {{"filter_setting", "Aggressive"}},
         [](V v) { EXPECT_EQ(v.filter, FilterLevel::none); },
         {{"filter_setting", "Aggressive"}}},
        {"dial-up",
         {{"dial_up", "yes"}, {"check_when_connect", "yes"}},
         [](V v) { EXPECT_TRUE(v.enabled(OptionsTick::check_when_connect)); },
         {{"dial_up", "yes"}, {"check_when_connect", "yes"}}},
        {"no prompts, no preview",
         {{"delete_prompt", "no"}, {"show_preview", "no"}},
         nullptr,
         {{"delete_prompt", "no"}, {"show_preview", "no"}}},
        {"a prompt in other letters", {{"delete_prompt", "No"}}, nullptr, {{"delete_prompt", "yes"}}},
        {"attachments allowed", {{"block_attach", "no"}}, nullptr, {{"block_attach", "no"}}},
        {"attachments in other letters", {{"block_attach", "Yes"}}, nullptr, {{"block_attach", "no"}}},
        {"the sound",
         {{"play_mail_sound", "yes"}, {"mail_sound", "/x/y.wav"}},
         [](V v) { EXPECT_TRUE(v.enabled(OptionsButton::picksound)); },
         {{"play_mail_sound", "yes"}, {"mail_sound", "/x/y.wav"}}},
        {"the switches on",
         {{"lookup_urls", "yes"},
          {"whois", "yes"},
          {"Purge", "yes"},
          {"backscatter", "yes"},
          {"use_blacklist", "yes"},
          {"senders_override", "yes"},
          {"blacklist_server", "dnsbl.example.test"}},
         [](V v) { EXPECT_TRUE(v.enabled(OptionsButton::dnsbl_server)); },
         {{"lookup_urls", "yes"},
          {"whois", "yes"},
          {"Purge", "yes"},
          {"backscatter", "yes"},
          {"use_blacklist", "yes"},
          {"senders_override", "yes"},
          {"blacklist_server", "dnsbl.example.test"}}},
        // The stored zone is the user's: never replaced by the built-in one. Blanks around it go;
        // one that is no DNS name stays as it was stored (the test stays off, the log says why).
        {"a zone with blanks around it",
         {{"blacklist_server", " bl.example.test \t"}},
         nullptr,
         {{"blacklist_server", "bl.example.test"}}},
        {"a zone that is no host name",
         {{"blacklist_server", "zone.example\n[Global]\nspam_bin=/"}},
         nullptr,
         {{"blacklist_server", "zone.example\n[Global]\nspam_bin=/"}, {"spam_bin", "<missing>"}}},
        {"a zone of 10 KB",
         {{"blacklist_server", std::string(10240, 'a')}},
         nullptr,
         {{"blacklist_server", std::string(10240, 'a')}}},
        {"a report account that names no account",
         {{"report_account", "Home=[x]\nspam_bin=/"}},
         [](V v) { EXPECT_EQ(v.selected(OptionsList::account_report_list), -1); },
         {{"report_account", ""}, {"spam_bin", "<missing>"}}},
        {"start at logon",
         {{"startup", "yes"}},
         [](V v) { EXPECT_TRUE(v.checked(OptionsTick::auto_start_check)); },
         {{"startup", "yes"}}},
    };
    // Each case begins with the Global section deleted, so no value from the row before can leak
    // into the expected defaults.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(store.delete_setting("Global"));
        for (const auto& [key, value] : c.stored) put(key, value);
        open_and([&] {
            if (c.shown) c.shown(view);
        });
        // Exactly one close per opening shows that OK succeeded. The counter is reset so the next
        // case counts from zero.
        EXPECT_EQ(view.closes, 1);
        view.closes = 0;
        for (const auto& [key, value] : c.after_ok) EXPECT_EQ(global(key), value) << key;
    }
    // Checked once, after all rows. Loading settings that include use_blacklist=yes, or a zone
    // that is no host name, must not raise a question or call blacklist_ticked.
    EXPECT_TRUE(view.questions.empty()) << "the load asks nothing";
    EXPECT_TRUE(blacklist_offers.empty()) << "the load offers nothing";
}

// The blank inside "bl example" makes it no DNS name, so it cannot be the blacklist zone. OK still
// writes it back unchanged, and the log gets one line saying why the test is off.
TEST_F(OptionsDialogTest, AStoredZoneThatIsNoDnsNameIsKeptAndLogged) {
    put("blacklist_server", "bl example");
    open_and(nullptr);
    EXPECT_EQ(global("blacklist_server"), "bl example");
    // The whole log file is printed on failure, so a changed wording shows up next to the expected
    // line.
    const std::vector<std::string> lines = log.lines();
    EXPECT_NE(
        std::find(lines.begin(), lines.end(),
                  "Options: the stored DNS blacklist server 'bl example' is not a DNS name; it is kept, "
                  "and the DNS blacklist test stays off until another is set"),
        lines.end())
        << test::read_file(log.path());
}

TEST_F(OptionsDialogTest, OkWritesEveryKeyAndBothSenderListsInOneWrite) {
    int writes = 0;
    // The hook runs each time the store is about to replace the settings file. Returning true lets
    // the replacement go ahead, so `writes` counts whole-file replacements, and 1 means the keys
    // and both lists went in one replacement.
    store.set_before_replace_for_test([&] {
        ++writes;
        return true;
    });
    open_and([&] {
        // The fake view's click only flips the tick. The dialog's handler is called by hand, in
        // the order a real toolkit would call it.
        view.click(OptionsTick::uses_dial_up);
        options.uses_dial_up_clicked();
        // Position 4 at 30 seconds a step gives the 120 checked below.
        view.sliders[OptionsSlider::check_slider] = 4;
    });
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(global("check_frequency"), "120");
    EXPECT_EQ(global("dial_up"), "yes");
    // An empty good-sender list is stored as "!zz" in key 0. The bad-sender section is never
    // created when that list is empty, as the message below states.
    EXPECT_EQ(store.get_setting("KnownSenders", "0"), "!zz");
    EXPECT_FALSE(store.view().has_section("KnownBadSenders")) << "nothing to free in an empty list";
    // No account was stored, so the schedule OK passes on counts none.
    EXPECT_EQ(m.schedule.account_count, 0);
}

// A failed write must leave the settings file byte for byte as it was, keep the dialog open so the
// user can retry or cancel, and show one message.
TEST_F(OptionsDialogTest, AFailedWriteSaysSoKeepsTheDialogOpenAndChangesNothing) {
    put("check_frequency", "300");
    const std::string before = test::read_file(store.path());
    // Returning false makes the store give up the replacement, as a failed disk write would.
    store.set_before_replace_for_test([] { return false; });
    open_and([&] { view.sliders[OptionsSlider::check_slider] = 2; });
    EXPECT_EQ(view.closes, 0);
    ASSERT_EQ(view.messages.size(), 1u);
    // rfind with position 0 tests that the message begins with kMsgNotSaved; text may follow it.
    EXPECT_EQ(view.messages[0].rfind(kMsgNotSaved, 0), 0u) << view.messages[0];
    EXPECT_EQ(test::read_file(store.path()), before);
}

// Cancel drops the values that only OK stores: the slider, the play-sound tick and the added
// sender. What the dialog stored as it went stays: the picked sound, the report sent, the removed
// account and the tip flag.
TEST_F(OptionsDialogTest, CancelStoresNothingButWhatActedAtOnceStays) {
    put_account(1, "Home");
    put_account(2, "Work");
    put("report_account", "Home");
    const std::string sound = dir.file("ding.wav");
    // The literal holds NUL bytes, so the length 16 is passed. Without it the string would end at
    // the first NUL, the file would not start with the header bytes, and the sound would be
    // rejected.
    test::write_file(sound, std::string("RIFF\x24\0\0\0WAVEfmt ", 16));
    report_outcome.account_found = true;
    report_outcome.sent = 1;
    view.sound_answers = {sound};
    view.yes_no_answers = {true};
    view.input_answers = {"friend@example.test"};
    open_and(
        [&] {
            // Switching to the Options tab first enables Cancel, which the help test shows is off
            // on the Accounts tab.
            view.tab = OptionsTab::options;
            options.tab_changed();
            view.sliders[OptionsSlider::check_slider] = 9;
            view.click(OptionsTick::play_sound);
            options.play_sound_clicked();
            // The dialog stores the picked sound at once, which is why mail_sound survives the
            // Cancel while play_mail_sound does not.
            options.pick_sound();
            options.report_now();
            // The first add shows the mailing-list tip and stores showsenderstip=done at once. The
            // added address itself exists only in the dialog until OK.
            options.add_sender(ListKind::good);
            // Index 1 is Work, in slot 2. The single Yes answer queued above confirms its removal.
            view.selection[OptionsList::accounts_list] = 1;
            options.remove_account();
            options.cancel();
        },
        false);
    // Only the cancel closed the dialog; open_and was told not to press OK.
    EXPECT_EQ(view.closes, 1);
    EXPECT_EQ(global("mail_sound"), sound);
    EXPECT_EQ(report_accounts, std::vector<std::string>{"Home"});
    EXPECT_TRUE(is_free_slot(store, 2));
    EXPECT_EQ(global("check_frequency"), "<missing>");
    EXPECT_EQ(global("play_mail_sound"), "<missing>");
    EXPECT_TRUE(list(NumberedList::known_senders).empty());
    EXPECT_EQ(global("showsenderstip"), "done") << "the tip was seen";
}

// ---- accounts ---------------------------------------------------------------------------------

TEST_F(OptionsDialogTest, AddIsDisabledOnlyWithTenAccounts) {
    // Nine accounts leave one free slot, so Add stays enabled. The tenth fills the last slot and
    // disables it on the next opening.
    for (int slot = 1; slot <= 9; ++slot) put_account(slot, "A" + std::to_string(slot));
    open_and([&] { EXPECT_TRUE(view.enabled(OptionsButton::Add_account)); }, false);
    put_account(10, "A10");
    open_and([&] { EXPECT_FALSE(view.enabled(OptionsButton::Add_account)); }, false);
}

// Buttons follow the selection, removal asks first, and a No leaves the account stored. The report
// list and the report account follow each removal.
TEST_F(OptionsDialogTest, ChangeAndRemoveFollowTheSelectionAndRemoveAsksFirst) {
    put_account(2, "Home");
    put_account(5, "Work");
    put_account(7, "Work");  // the same description twice: the highest slot is the one removed
    put("report_account", "Work");
    open_and(
        [&] {
            // Accounts show in slot order, duplicates included, and the report list picks the
            // stored account by its description.
            EXPECT_EQ(view.items[OptionsList::accounts_list],
                      (std::vector<std::string>{"Home", "Work", "Work"}));
            EXPECT_EQ(view.selected_text(OptionsList::account_report_list), "Work");
            EXPECT_FALSE(view.enabled(OptionsButton::change_account));
            EXPECT_FALSE(view.enabled(OptionsButton::remove_account));
            options.remove_account();  // nothing selected: nothing asked
            EXPECT_TRUE(view.questions.empty());

            // Index 1 is the first "Work" shown, the one from slot 5; selecting it only enables
            // the buttons once the click handler runs.
            view.selection[OptionsList::accounts_list] = 1;
            options.accounts_list_clicked();
            EXPECT_TRUE(view.enabled(OptionsButton::change_account));
            EXPECT_TRUE(view.enabled(OptionsButton::remove_account));

            // Answering No asks exactly one question and leaves slot 7 stored.
            view.yes_no_answers = {false};
            options.remove_account();
            EXPECT_EQ(view.questions, std::vector<std::string>{kMsgRemoveAccount});
            EXPECT_FALSE(is_free_slot(store, 7));

            view.yes_no_answers = {true};
            options.remove_account();
            EXPECT_TRUE(is_free_slot(store, 7));
            EXPECT_FALSE(is_free_slot(store, 5));
            // After the removal the selection moves up to Home at index 0, and the report list
            // loses the second Work.
            EXPECT_EQ(view.selected_text(OptionsList::accounts_list), "Home");
            EXPECT_EQ(view.items[OptionsList::account_report_list],
                      (std::vector<std::string>{"Home", "Work"}));

            // Index 1 is now the Work in slot 5. The second removal takes whatever the selection
            // moved to after the first, which is Home, and leaves both lists empty.
            view.selection[OptionsList::accounts_list] = 1;
            view.yes_no_answers = {true};
            options.remove_account();
            view.yes_no_answers = {true};
            options.remove_account();
            EXPECT_TRUE(view.items[OptionsList::accounts_list].empty());
            EXPECT_FALSE(view.enabled(OptionsButton::change_account));
            EXPECT_FALSE(view.enabled(OptionsButton::remove_account));
            EXPECT_TRUE(view.items[OptionsList::account_report_list].empty())
                << "a removed account gets no reports";
        },
        true);
    // OK stores an empty report account because no account is left, and it passes an account count
    // of 0 to the schedule.
    EXPECT_EQ(global("report_account"), "");
    EXPECT_EQ(m.schedule.account_count, 0);
    EXPECT_TRUE(keyring->entries.empty()) << "the passwords go with the accounts";
}

// The report account chosen in the dialog, saved or not, stays chosen while accounts are removed;
// when the chosen one goes, another takes its place, and with reports on the user hears where they
// go now, or that none can go.
TEST_F(OptionsDialogTest, RemovingAnAccountKeepsAWorkingReportAccount) {
    // Reports are on (9:00 AM), so moving the report account must be told to the user. The second
    // half of the test repeats the removal with reports off.
    put_account(1, "Home");
    put_account(2, "Work");
    put_account(3, "Spare");
    put("report_account", "Work");
    put("report_time", "9:00 AM");
    // Selects an account by its description and confirms the removal. A name not in the list would
    // give an index one past the end.
    const auto remove = [&](const std::string& name) {
        const auto& accounts = view.items[OptionsList::accounts_list];
        view.selection[OptionsList::accounts_list] =
            static_cast<int>(std::find(accounts.begin(), accounts.end(), name) - accounts.begin());
        view.yes_no_answers = {true};
        options.remove_account();
    };
    open_and([&] {
        EXPECT_EQ(view.selected_text(OptionsList::account_report_list), "Work");
        // The choice is made in the view only; nothing stores Spare before OK.
        view.selection[OptionsList::account_report_list] = 2;  // Spare, not saved yet
        // Removing an account that is not the chosen one keeps Spare chosen and says nothing.
        remove("Home");
        EXPECT_EQ(view.selected_text(OptionsList::account_report_list), "Spare");
        EXPECT_TRUE(view.messages.empty());

        // Spare was chosen, so the report account moves to the remaining Work, and the message
        // names it.
        remove("Spare");
        EXPECT_EQ(view.selected_text(OptionsList::account_report_list), "Work");
        EXPECT_EQ(view.messages, std::vector<std::string>{std::string(kMsgReportAccountMoved) + "Work'."});

        // With no account left, reports cannot go anywhere; the message says so and the report
        // list has no selection.
        remove("Work");
        EXPECT_EQ(view.messages.back(), kMsgReportsOffNoAccount);
        EXPECT_EQ(view.selected(OptionsList::account_report_list), -1);
    });
    // OK stores the empty choice. Two messages in all confirm that removing Home said nothing.
    EXPECT_EQ(global("report_account"), "");
    EXPECT_EQ(view.messages.size(), 2u);

    // Reports off: another account is chosen without a word, and stored by OK.
    put_account(1, "Home");
    // Slots 1 and 2 are stored again, since the first half removed them; Spare in slot 3 is
    // already gone.
    put_account(2, "Work");
    put("report_account", "Home");
    put("report_time", "never");
    view.messages.clear();
    open_and([&] { remove("Home"); });
    EXPECT_TRUE(view.messages.empty());
    // With reports off, the replacement account is chosen without a message and OK stores it.
    EXPECT_EQ(global("report_account"), "Work");
}

// A real AccountConfig with a fake view stands behind the Add button. The new account it saves
// goes into slot 10, and it stays after Cancel because the account dialog stored it itself.
TEST_F(OptionsDialogTest, AnAccountAddedThroughTheAccountDialogShowsAndStaysAfterCancel) {
    for (int slot = 1; slot <= 9; ++slot) put_account(slot, "A" + std::to_string(slot));
    test::FakeAccountView account_view;
    AccountDialogPlatform account_platform;
    AccountConfig accounts(m, account_view, account_platform);
    // Passing the account dialog lets add_account open it; the fixture's own dialog gets nullptr.
    OptionsDialog with_accounts(m, view, &accounts, platform());
    // Runs when the account dialog opens: fills every field and saves, which stores the profile
    // before control returns to the options dialog.
    account_view.on_show = [&] {
        account_view.fill("Tenth", "ten@example.test", "pop.example.test", "ten", "tenpw");
        account_view.texts[AccountField::smtp_server] = "smtp.example.test";
        accounts.save_account();
    };
    view.on_show = [&] {
        // A3 at index 2 is chosen before the add, so the test can check that refreshing the lists
        // keeps the choice.
        view.selection[OptionsList::account_report_list] = 2;
        with_accounts.add_account();
        EXPECT_EQ(view.items[OptionsList::accounts_list].back(), "Tenth");
        EXPECT_EQ(view.items[OptionsList::account_report_list].back(), "Tenth");
        EXPECT_EQ(view.selected_text(OptionsList::account_report_list), "A3") << "the choice stays";
        EXPECT_FALSE(view.enabled(OptionsButton::Add_account));
        with_accounts.cancel();
    };
    with_accounts.show();
    // Reading slot 10 with no secrets shows the profile stored by the account dialog, despite the
    // options Cancel.
    EXPECT_EQ(read_account_profile(store, nullptr, 10).mail_profile, "Tenth");
}

// Report Now puts the chosen account in force for the report even without OK. It marks the view
// busy around each report and turns the outcome into a message.
TEST_F(OptionsDialogTest, ReportNowUsesTheChosenAccountAndSaysWhatHappened) {
    put_account(1, "Home");
    put_account(2, "Work");
    put("report_time", "never");
    // Account found, none sent, one failed, with the server's reply; the third field counts
    // failures, as the message cases below show.
    report_outcome = {true, 0, 1, "550 5.7.1 relaying denied"};
    open_and(
        [&] {
            options.report_now();  // reporting off, none selected: the first account
            view.selection[OptionsList::account_report_list] = 1;
            // Index 1 is Work. The report uses it even though OK is never pressed.
            options.report_now();
        },
        false);
    EXPECT_EQ(report_accounts, (std::vector<std::string>{"Home", "Work"}));
    EXPECT_EQ(m.settings.report_account, "Work");
    // Each report marks the view busy and then idle again, so two reports give four changes.
    EXPECT_EQ(view.busy_changes, (std::vector<bool>{true, false, true, false}));
    ASSERT_EQ(view.messages.size(), 2u);
    // A failure with server text joins the failure message and that text with a blank line
    // ("\r\r").
    EXPECT_EQ(view.messages[0], std::string(kMsgReportFailed) + "\r\r550 5.7.1 relaying denied");
}

// A new user with 29 messages held, reports off (the set-up's question answered No), ticks the
// reporting boxes and presses Report Now without OK: the report works with the settings in force,
// which keep no rows while reports are off and ask for no "No new spam." report, so nothing is
// sent; the message says so, and why, and names what to do.
TEST_F(OptionsDialogTest, ReportNowSaysWhyNothingWasSent) {
    // Reporting is off both in the store and in the settings in force, so Report Now has no rows
    // to send and no "No new spam." report to make.
    put_account(1, "Home");
    put("report_time", "never");
    m.settings.report_time = "never";
    m.settings.report_if_no_new_spam = "no";
    // 29 held messages give the plural sentence about why they are not reported.
    held = 29;
    // Account found, nothing sent and nothing failed: the "nothing new" outcome.
    report_outcome = {true, 0, 0, ""};
    open_and(
        [&] {
            // The first press, with no tick changed, ends by telling the user how to turn reports
            // on.
            options.report_now();
            // Ticking reports in the dialog enables the send-if-no-spam tick. Neither tick is
            // saved, so the second press still runs with reports off and ends with the message
            // that the ticks are not saved yet.
            view.click(OptionsTick::send_spam_reports);
            options.send_spam_reports_clicked();
            EXPECT_TRUE(view.enabled(OptionsTick::send_if_no_spam));
            view.click(OptionsTick::send_if_no_spam);
            options.report_now();
        },
        false);
    const std::string why =
        std::string(kMsgReportHeldBefore) + "the 29 messages held in the spam list are not among them.";
    EXPECT_EQ(view.messages,
              (std::vector<std::string>{
                  join_paragraphs({kMsgReportNothingNew, why, kMsgReportsOff, kMsgReportNothingNewTurnOn}),
                  join_paragraphs({kMsgReportNothingNew, why, kMsgReportsOff, kMsgReportTickNotSaved}),
              }));
    // Both presses used Home, the only account, though reports were off and none was chosen.
    EXPECT_EQ(report_accounts, (std::vector<std::string>{"Home", "Home"}));
}

// Each outcome gets its own message. An outcome without an account found reads differently for an
// empty account name (no account) and for a name that matches no account (that account is gone).
TEST(ReportNowMessage, TellsEachOutcomeApart) {
    struct Case {
        ReportOutcome outcome;
        std::string account;
        std::string message;
    };
    // The fields in order: account found, sent, failed, server text.
    const std::vector<Case> cases = {
        {{true, 1, 0, ""}, "Home", kMsgReportSent},
        {{true, 1, 1, "421 busy"},
         "Home",
         std::string(kMsgReportSent) + "\r\r" + kMsgReportSomeFailed + "\r\r421 busy"},
        {{true, 0, 1, "421 busy"}, "Home", std::string(kMsgReportFailed) + "\r\r421 busy"},
        {{false, 0, 1, ""}, "Home", kMsgReportFailedNoText},
        {{false, 0, 0, ""}, "", kMsgReportNoAccount},
        {{false, 0, 0, ""}, "Gone", std::string(kMsgReportAccountGone) + "Gone'."},
        {{true, 0, 0, ""}, "Home", std::string(kMsgReportNothingNew) + "\r\r" + kMsgReportNothingNewHint},
    };
    for (const Case& c : cases) EXPECT_EQ(report_now_message(c.outcome, c.account), c.message);

    // Nothing new to report: why, and what would give a report.
    struct Nothing {
        // The first field is the number of held messages, as the singular sentence for 1 shows.
        // The boolean fields choose which closing paragraph follows: the turn-on advice, the
        // ticks-not-saved note, the plain hint, or nothing.
        ReportNowFacts facts;
        std::vector<std::string> parts;
    };
    const std::string one =
        std::string(kMsgReportHeldBefore) + "the message held in the spam list is not one of them.";
    // With every flag false, reports-off and turn-on replace the hint. With every flag set, only
    // the nothing-new line remains. A held count of 0 leaves out the sentence about held messages.
    const std::vector<Nothing> nothing = {
        {{0, true, false, true, false}, {kMsgReportNothingNew, kMsgReportNothingNewHint}},
        {{1, true, false, true, false}, {kMsgReportNothingNew, one, kMsgReportNothingNewHint}},
        {{1, true, false, true, true}, {kMsgReportNothingNew, one, kMsgReportTickNotSaved}},
        {{0, false, false, false, false}, {kMsgReportNothingNew, kMsgReportsOff, kMsgReportNothingNewTurnOn}},
        {{0, true, true, true, true}, {kMsgReportNothingNew}},
    };
    for (const Nothing& n : nothing) {
        std::string expected;
        // Joins the parts with a blank line, the same separator the single-outcome cases use.
        for (const std::string& p : n.parts) expected += (expected.empty() ? "" : "\r\r") + p;
        EXPECT_EQ(report_now_message({true, 0, 0, ""}, "Home", n.facts), expected);
    }
}

// ---- the Options tab --------------------------------------------------------------------------

TEST_F(OptionsDialogTest, ReportingTickSteersTheReportControlsAndPicksTheFirstAccount) {
    // The only account sits in slot 3, so ticking reports must pick it from the list, not by slot
    // number.
    put_account(3, "Home");
    put("report_time", "never");
    open_and(
        [&] {
            view.click(OptionsTick::send_spam_reports);
            options.send_spam_reports_clicked();
            EXPECT_TRUE(view.enabled(OptionsTick::Sunday));
            EXPECT_TRUE(view.enabled(OptionsList::report_times));
            EXPECT_EQ(view.selected_text(OptionsList::account_report_list), "Home");
            // The test expects index 19 of the report times to be stored as "7:00 PM".
            view.selection[OptionsList::report_times] = 19;
        },
        true);
    // OK stores the ticked state as a time, and the account that ticking reports picked.
    EXPECT_EQ(global("report_time"), "7:00 PM");
    EXPECT_EQ(global("report_account"), "Home");
}

// Five picks, one per answer. The empty answer is a cancel and says nothing. A missing file and a
// folder both get the missing-file message, and a file without a wave header gets the not-wave
// message. Only the last answer is stored.
TEST_F(OptionsDialogTest, PickSoundTakesOnlyAReadableWaveFile) {
    const std::string wave = dir.file("bell.wav");
    // Sixteen bytes passed by length because of the embedded NULs; only a file that starts like
    // this counts as a wave file.
    test::write_file(wave, std::string("RIFF\x10\0\0\0WAVEfmt ", 16));
    const std::string text = dir.file("notes.wav");
    test::write_file(text, "these are no sounds");
    const std::string folder = dir.path();
    put("play_mail_sound", "yes");
    put("mail_sound", dir.file("old.wav"));
    // The stored sound old.wav does not exist; the file dialog still opens in its folder.
    view.sound_answers = {"", dir.file("missing.wav"), folder, text, wave};
    open_and(
        [&] {
            for (int i = 0; i < 5; ++i) options.pick_sound();
        },
        false);
    EXPECT_EQ(view.sound_folders.front(), dir.path()) << "the file dialog starts where the sound is";
    // Three messages: the cancelled and the accepted pick add none.
    ASSERT_EQ(view.messages.size(), 3u);
    EXPECT_EQ(view.messages[0], "'" + dir.file("missing.wav") + kMsgSoundMissing);
    EXPECT_EQ(view.messages[1], "'" + folder + kMsgSoundMissing);
    EXPECT_EQ(view.messages[2], "'" + text + kMsgSoundNotWave);
    EXPECT_EQ(global("mail_sound"), wave);
}

// The purge and bounce ticks share one rule. Ticking asks the warning, a No unticks again, a Yes
// keeps the tick, and unticking asks nothing. Two ticks therefore give two questions.
TEST_F(OptionsDialogTest, ThePurgeAndBounceWarningsUntickOnNo) {
    // Before C++20 a structured binding cannot be named in a lambda capture, so tick and handler
    // are copied into init-captures below.
    for (const auto& [tick, handler, warning] :
         {std::tuple{OptionsTick::Purge, &OptionsDialog::purge_clicked, purge_warning_text()},
          std::tuple{OptionsTick::backscatter, &OptionsDialog::backscatter_clicked,
                     backscatter_warning_text()}}) {
        view.questions.clear();
        // Answers come in order: No for the first tick, Yes for the second.
        view.yes_no_answers = {false, true};
        open_and(
            [&, tick = tick, handler = handler] {
                // Each handler is called through a member pointer on the fixture's dialog.
                view.click(tick);
                (options.*handler)();
                EXPECT_FALSE(view.checked(tick));
                view.click(tick);
                (options.*handler)();
                EXPECT_TRUE(view.checked(tick));
                view.click(tick);  // unticking asks nothing
                (options.*handler)();
            },
            false);
        EXPECT_EQ(view.questions, (std::vector<std::string>{warning, warning}));
    }
    // Pins the whole purge warning, carriage returns included, since the loop above only compares
    // it with itself.
    EXPECT_EQ(
        purge_warning_text(),
        "Warning:\r\rThis will cause Quillfen to fully delete some messages highly likely to be "
        "spam.\r\rThese "
        "messages will not appear in the intercepted spam list or spam reports.\r\rAre you sure you want to "
        "enable this option?");
}

// Picking the aggressive level ticks the blacklist and offers it once. Once the blacklist is
// already ticked, the offer waits: across openings and a Cancel, until the user ticks the
// blacklist again.
TEST_F(OptionsDialogTest, AggressiveTicksTheBlacklistAndItsNoteWaitsForTheNextTick) {
    open_and(
        [&] {
            // Setting the level in the view and calling the handler stands for the user clicking
            // the aggressive option.
            view.filter = FilterLevel::aggressive;
            options.aggressive_clicked();
            EXPECT_TRUE(view.checked(OptionsTick::dnsbl));
            EXPECT_TRUE(view.enabled(OptionsButton::dnsbl_server));
        },
        true);
    // The offer came with aggressive=true, and after OK the selection reads false.
    EXPECT_EQ(blacklist_offers, std::vector<bool>{true});
    EXPECT_FALSE(options.aggressive_selected());

    // Already ticked: nothing is offered and the note waits, also across openings.
    open_and(
        [&] {
            // The first OK stored the blacklist tick, so choosing aggressive again finds it ticked
            // and offers nothing.
            options.aggressive_clicked();
            options.cancel();
        },
        false);
    EXPECT_EQ(blacklist_offers.size(), 1u);
    // The pending state survives Cancel and is still set when the dialog opens next.
    EXPECT_TRUE(options.aggressive_selected());
    open_and(
        [&] {
            // Unticking disables the server button, and ticking again delivers the waiting offer,
            // still with aggressive=true.
            view.click(OptionsTick::dnsbl);
            options.dnsbl_clicked();
            EXPECT_FALSE(view.enabled(OptionsButton::dnsbl_server));
            view.click(OptionsTick::dnsbl);
            options.dnsbl_clicked();
        },
        false);
    EXPECT_EQ(blacklist_offers, (std::vector<bool>{true, true}));
}

// Help follows the tab in front and Cancel stays off on the Accounts tab. Custom filters reach the
// platform hook, and each opening starts on the first tab.
TEST_F(OptionsDialogTest, HelpOpensThePageOfTheTabInFrontAndCancelWaitsForAnotherTab) {
    open_and(
        [&] {
            EXPECT_EQ(view.caption, "Quillfen 2.1o - Configuration");
            // The dialog opens on the Accounts tab, where Cancel is disabled; each other tab
            // enables it.
            EXPECT_FALSE(view.enabled(OptionsButton::cmdCancel));
            for (const OptionsTab tab : {OptionsTab::accounts, OptionsTab::options, OptionsTab::known_senders,
                                         OptionsTab::filter_settings}) {
                view.tab = tab;
                options.tab_changed();
                EXPECT_EQ(view.enabled(OptionsButton::cmdCancel), tab != OptionsTab::accounts);
                options.help();
            }
            // The dialog only calls the platform hook, which counts one call.
            options.custom_filters();
        },
        false);
    EXPECT_EQ(pages, (std::vector<std::string>{kHelpAccountsPage, kHelpOptionsPage, kHelpKnownPage,
                                               kHelpFilterPage}));
    // Each tab opened its own page, in the order of the tabs.
    EXPECT_EQ(custom_shown, 1);
    // Opened again, it starts on the first tab.
    open_and([&] { EXPECT_EQ(view.tab, OptionsTab::accounts); }, false);
}

// A tab whose help page is not available gets a disabled Help button. Here only the Options and
// Filter pages are available.
TEST_F(OptionsDialogTest, HelpIsOfferedOnlyOnTabsThatHaveAPage) {
    OptionsPlatform p = platform();
    p.page_available = [](const std::string& path) {
        return path == kHelpOptionsPage || path == kHelpFilterPage;
    };
    OptionsDialog partial(m, view, nullptr, p);
    view.on_show = [&] {
        // Checked at opening, while the Accounts tab is in front.
        EXPECT_FALSE(view.enabled(OptionsButton::Help)) << "the Accounts tab has no page";
        for (const OptionsTab tab :
             {OptionsTab::options, OptionsTab::known_senders, OptionsTab::filter_settings}) {
            view.tab = tab;
            partial.tab_changed();
            EXPECT_EQ(view.enabled(OptionsButton::Help), tab != OptionsTab::known_senders);
        }
        partial.cancel();
    };
    partial.show();
}

// ---- the sender lists -------------------------------------------------------------------------

TEST_F(OptionsDialogTest, SenderListsLoadSortedAndOkKeepsTheShownOrder) {
    // Entries load sorted; OK writes them in the order shown, which starts with the new one added
    // at the top.
    ASSERT_TRUE(write_numbered_list(store, NumberedList::known_senders,
                                    {"zeta.example", "Alpha.example", "beta.example"}));
    // Keys 0 to 9 hold bad9 down to bad0, so loading has to sort them to put bad0 first.
    for (int key = 0; key < 10; ++key)
        store.save_setting("KnownBadSenders", std::to_string(key),
                           "bad" + std::to_string(9 - key) + ".example");
    // Key 3 held bad6 before; "0" marks the slot free, so 9 entries remain.
    store.save_setting("KnownBadSenders", "3", "0");  // a free slot is skipped
    view.input_answers = {"new.example"};
    open_and([&] {
        EXPECT_EQ(view.items[OptionsList::known_senders_list],
                  (std::vector<std::string>{"Alpha.example", "beta.example", "zeta.example"}));
        EXPECT_EQ(view.items[OptionsList::knownbad_senders_list].front(), "bad0.example");
        EXPECT_EQ(view.items[OptionsList::knownbad_senders_list].size(), 9u);
        // The Yes answer queued above supplies new.example. No tip is set as done, so the first
        // add also shows the tip.
        options.add_sender(ListKind::good);
        // Remove three bad senders.
        for (int i = 0; i < 3; ++i) {
            view.selection[OptionsList::knownbad_senders_list] = 0;
            options.remove_sender(ListKind::bad);
        }
    });
    // The added entry stays on top and the loaded ones keep their sorted order.
    EXPECT_EQ(list(NumberedList::known_senders),
              (std::vector<std::string>{"new.example", "Alpha.example", "beta.example", "zeta.example"}));
    // With four entries, "!zz" goes into key 4.
    EXPECT_EQ(store.get_setting("KnownSenders", "4"), "!zz");
    EXPECT_EQ(list(NumberedList::known_bad_senders).size(), 6u);
    // Removing bad0, bad1 and bad2 from the top leaves bad3, bad4, bad5, bad7, bad8 and bad9 in
    // keys 0 to 5.
    EXPECT_EQ(store.get_setting("KnownBadSenders", "5"), "bad9.example");
    // Keys 6 to 9 held entries before, so they are written back as free ("0"). No key past the old
    // last one is created.
    for (int key = 6; key < 10; ++key)
        EXPECT_EQ(store.get_setting("KnownBadSenders", std::to_string(key)), "0");
    EXPECT_FALSE(store.has_setting("KnownBadSenders", "10"));
}

// Each row runs one add on a fresh opening with the queued answers. It checks the messages, the
// list's first entry and how many prompts were shown. Cancel drops every add, so the stored lists
// stay the same for the next row.
TEST_F(OptionsDialogTest, SenderAddFollowsItsRulesAndInsertsAtTheTop) {
    ASSERT_TRUE(write_numbered_list(store, NumberedList::known_senders,
                                    {"good.example", "twice.example", "twice.example"}));
    ASSERT_TRUE(write_numbered_list(store, NumberedList::known_bad_senders, {"bad.example"}));
    struct Case {
        const char* name;
        ListKind kind;
        std::vector<std::string> answers;
        std::vector<std::string> messages;
        std::string top;  // what the list begins with afterwards
        // The number of prompts: a rejected answer is asked again and an empty one ends the add.
        size_t inputs;
    };
    // Copied into a std::string so the rows can list it with the other message texts.
    const std::string short_msg = kSenderTooShort;
    // Leading "*." or "*" is stripped, apostrophes are dropped and blanks kept. "  ab  " is too
    // short once the blanks are left out. An entry on the list twice gives two messages. Looking a
    // domain up on the other list also strips its "*".
    const std::vector<Case> cases = {
        {"a domain after *.", ListKind::good, {"*.domain.example"}, {}, "domain.example", 1},
        {"a domain after *", ListKind::good, {"*domain.example"}, {}, "domain.example", 1},
        {"apostrophes dropped, blanks kept",
         ListKind::good,
         {" o'brien@ex.example "},
         {},
         " obrien@ex.example ",
         1},
        {"too short, then good", ListKind::good, {"a@bc", "abc@d.example"}, {short_msg}, "abc@d.example", 2},
        {"blanks do not count", ListKind::good, {"  ab  ", ""}, {short_msg}, "good.example", 2},
        {"cancelled", ListKind::good, {""}, {}, "good.example", 1},
        {"on the good list",
         ListKind::good,
         {"good.example"},
         {"good.example is already on the 'Known Good Senders' list."},
         "good.example",
         1},
        {"twice on the good list",
         ListKind::good,
         {"twice.example"},
         {"twice.example is already on the 'Known Good Senders' list.",
          "twice.example is already on the 'Known Good Senders' list."},
         "good.example",
         1},
        {"on the bad list",
         ListKind::good,
         {"*bad.example"},
         {"bad.example is already listed as a 'Known Bad Sender'"},
         "good.example",
         1},
        {"bad: on the good list",
         ListKind::bad,
         {"good.example"},
         {"good.example is already listed as a 'Known Good Sender'"},
         "bad.example",
         1},
        {"bad: on the bad list",
         ListKind::bad,
         {"bad.example"},
         {"bad.example is already on the 'Known Bad Senders' list."},
         "bad.example",
         1},
        {"bad: added", ListKind::bad, {"spam.example"}, {}, "spam.example", 1},
        {"a line break",
         ListKind::good,
         {"a@b.example\n[Global]", "ok@b.example"},
         {kSenderHasControl},
         "ok@b.example",
         2},
        {"10 KB", ListKind::bad, {std::string(10240, 'x'), ""}, {kSenderTooLong}, "bad.example", 2},
    };
    // Marks the tip as seen, so the only messages are the ones each row expects.
    put("showsenderstip", "done");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view.messages.clear();
        view.inputs.clear();
        // The answers are consumed in order, one per prompt.
        view.input_answers.assign(c.answers.begin(), c.answers.end());
        open_and(
            [&] {
                options.add_sender(c.kind);
                const OptionsList shown = c.kind == ListKind::good ? OptionsList::known_senders_list
                                                                   : OptionsList::knownbad_senders_list;
                // After a rejected or cancelled add the list still starts with its first loaded
                // entry.
                EXPECT_EQ(view.items[shown].front(), c.top);
                options.cancel();
            },
            false);
        EXPECT_EQ(view.messages, c.messages);
        ASSERT_EQ(view.inputs.size(), c.inputs);
        // The prompt's title follows the list being added to.
        EXPECT_EQ(view.inputs[0].title, c.kind == ListKind::good ? kAddGoodSenderTitle : kAddBadSenderTitle);
    }
    // Pins the good-sender prompt; a carriage-return pair separates its paragraphs.
    EXPECT_EQ(sender_add_prompt(ListKind::good),
              "Enter an e-mail address that you want to be exempt from filtering:\r\rEntire domains can be "
              "added in the "
              "format *domain.com\r\rMailing lists may need to be added as the address they're sent -to- "
              "instead of from.");
}

// The tip shows on the first add only, even though that add is cancelled. Later adds, to either
// list, skip it once showsenderstip is stored.
TEST_F(OptionsDialogTest, TheMailingListTipShowsOnce) {
    // Both good adds are cancelled with empty answers.
    view.input_answers = {"", ""};
    open_and(
        [&] {
            options.add_sender(ListKind::good);
            options.add_sender(ListKind::good);
            options.add_sender(ListKind::bad);
        },
        false);
    // One message in all, and the flag is stored while the dialog is still open.
    EXPECT_EQ(view.messages, std::vector<std::string>{sender_tip_text()});
    EXPECT_EQ(global("showsenderstip"), "done");
}

// Remove needs a selection. After a removal the selection moves to the entry above, and emptying
// the list disables the button again.
TEST_F(OptionsDialogTest, RemovingSendersMovesTheSelectionAndEmptiesTheButton) {
    ASSERT_TRUE(write_numbered_list(store, NumberedList::known_senders, {"a.example", "b.example"}));
    open_and(
        [&] {
            // Nothing is selected when the dialog opens, so the button starts disabled.
            EXPECT_FALSE(view.enabled(OptionsButton::Remove_Sender));
            options.remove_sender(ListKind::good);  // nothing selected
            EXPECT_EQ(view.items[OptionsList::known_senders_list].size(), 2u);
            view.selection[OptionsList::known_senders_list] = 1;
            options.sender_list_clicked(ListKind::good);
            EXPECT_TRUE(view.enabled(OptionsButton::Remove_Sender));
            // Removing b.example at index 1 moves the selection to a.example and keeps the button
            // enabled.
            options.remove_sender(ListKind::good);
            EXPECT_EQ(view.selected_text(OptionsList::known_senders_list), "a.example");
            EXPECT_TRUE(view.enabled(OptionsButton::Remove_Sender));
            options.remove_sender(ListKind::good);
            EXPECT_FALSE(view.enabled(OptionsButton::Remove_Sender));
        },
        true);
    // OK stores the now empty list as "!zz" in key 0.
    EXPECT_EQ(store.get_setting("KnownSenders", "0"), "!zz");
}

// Entries the user adds stay on top in the order added. Imported entries go into the sorted part
// below them, with A.example before b.example.
TEST_F(OptionsDialogTest, ImportedEntriesTakeTheirSortedPlaceBelowTheAddedOnes) {
    ASSERT_TRUE(write_numbered_list(store, NumberedList::known_senders, {"b.example", "d.example"}));
    view.input_answers = {"z.example"};
    put("showsenderstip", "done");
    OptionsPlatform p = platform();
    // The import hook works on the dialog's list directly and then redraws it, as an importer on
    // the platform side would.
    p.import_good_senders = [](OptionsDialog& d) {
        d.sender_list(ListKind::good).insert_sorted("c.example");
        d.sender_list(ListKind::good).insert_sorted("A.example");
        d.show_sender_list(ListKind::good);
    };
    OptionsDialog importing(m, view, nullptr, p);
    view.on_show = [&] {
        importing.add_sender(ListKind::good);
        // Importing after the add shows that the sorted insert does not move the entry added on
        // top.
        importing.import_good();
        importing.save_options();
    };
    importing.show();
    // OK stores the shown order, user-added entry first.
    EXPECT_EQ(list(NumberedList::known_senders),
              (std::vector<std::string>{"z.example", "A.example", "b.example", "c.example", "d.example"}));
}

// ---- start at logon ---------------------------------------------------------------------------

TEST_F(OptionsDialogTest, StartAtLogonWritesOrRemovesTheEntryOnlyWhenTheTickChanged) {
    // The entry is written only when OK finds the tick changed since loading. Unticking removes
    // the file, and each OK stores the tick as startup.
    const std::string entry = dir.file("autostart/quillfen.desktop");
    put("startup", "no");
    // Stored "no", and one click ticks it, so OK writes the entry and stores yes.
    open_and([&] { view.click(OptionsTick::auto_start_check); });
    const std::string text = test::read_file(entry);
    // The program path is quoted in Exec because it contains a blank.
    EXPECT_NE(text.find("Exec=\"/opt/Quill fen/bin/quillfen\"\n"), std::string::npos) << text;
    EXPECT_EQ(global("startup"), "yes");

    // Unchanged: the entry is not touched, not even rewritten.
    test::write_file(entry, text + "X-Mark=kept\n");
    // Nothing changed this time, so the extra line added to the entry survives.
    open_and(nullptr);
    EXPECT_NE(test::read_file(entry).find("X-Mark=kept"), std::string::npos);

    // Ticked and unticked again before OK: nothing happens.
    open_and([&] {
        // Two clicks return the tick to its loaded state, so OK leaves the entry alone.
        view.click(OptionsTick::auto_start_check);
        view.click(OptionsTick::auto_start_check);
    });
    EXPECT_NE(test::read_file(entry).find("X-Mark=kept"), std::string::npos);

    // Unticking removes the entry file and stores no.
    open_and([&] { view.click(OptionsTick::auto_start_check); });
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_EQ(global("startup"), "no");
}

// A failed entry write gets a message and leaves startup stored as no, while OK stores the other
// settings as usual.
TEST_F(OptionsDialogTest, AnEntryThatCannotBeWrittenIsReportedAndNotStoredAsOn) {
    // A file stands where the autostart folder must go, so the entry cannot be written there.
    test::write_file(dir.file("autostart"), "a file where the folder should be");
    put("startup", "no");
    open_and([&] { view.click(OptionsTick::auto_start_check); });
    ASSERT_EQ(view.messages.size(), 1u);
    // The message starts with kMsgStartAtLogonFailed; any detail after it is not checked.
    EXPECT_EQ(view.messages[0].rfind(kMsgStartAtLogonFailed, 0), 0u) << view.messages[0];
    EXPECT_EQ(global("startup"), "no");
    // The defaults still reach the store, which shows the failure did not stop the single OK
    // write.
    EXPECT_EQ(global("check_frequency"), "30") << "the other settings are stored all the same";
}

}  // namespace
}  // namespace qf
