/*
 * Tests the loader that copies settings from a SettingsStore into m.settings, and the export that
 * writes a copy of the store into a desktop folder. A table holds one row per key and value, and
 * each row runs as its own parameterised test on a fresh fixture: it writes its key to the store,
 * sets the prior state, loads, and checks the fields concerned. Other tests cover the values an
 * empty store gives, the order of report days, logging of malformed numbers, re-reading after
 * another writer, and what the export leaves out, where it goes and how a failure is reported.
 */
#include "app/settings_loader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "core/program_state.h"
#include "platform/settings_store.h"
#include "support/fakes.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace qf {
namespace {

class SettingsLoaderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The debug log shows what the loader reports; "debug" missing leaves it on.
        m.settings.debug_log = 1;
        // The debug log goes into the temporary directory, so log() reads back what the loader
        // wrote.
        m.info.debug_log_path = dir.file("log.txt");
    }
    // The tests compare this with empty text when nothing should have been logged.
    std::string log() const { return test::read_file(dir.file("log.txt")); }

    test::TempDir dir;
    // The store's file lies in a cfg subfolder of the temporary directory; members are built in
    // declaration order, so dir exists before this path is made.
    SettingsStore store{dir.file("cfg/settings.ini")};
    test::TestMain t;
    // m refers into t, which is declared before it and so is constructed first.
    Main& m = t.m;
};

TEST_F(SettingsLoaderTest, AnEmptyStoreLoadsTheMissingKeyMeanings) {
    // These flags are set opposite to their missing-key values, to show that the loader overwrites
    // them instead of keeping what was there.
    m.settings.show_preview = false;
    m.settings.block_attach = false;
    m.settings.lookup_urls = true;
    m.settings.report_days = "Friday";
    get_registry_settings(m, store);
    const SettingsInForce& s = m.settings;
    // A missing text key reads as "0", a missing check_frequency gives 30, and a missing
    // filter_setting gives normal with threshold 1450.
    EXPECT_EQ(s.mail_sound, "0");
    EXPECT_EQ(s.check_interval, 30);
    EXPECT_EQ(s.report_account, "0");
    EXPECT_EQ(s.report_time, "0");
    EXPECT_EQ(s.report_if_no_new_spam, "0");
    EXPECT_EQ(s.spam_bin, "0");
    EXPECT_EQ(s.keep_spam_for, 0);
    EXPECT_EQ(s.play_mail_sound, "0");
    EXPECT_EQ(s.dial_up, "0");
    EXPECT_EQ(s.check_when_connect, "0");
    EXPECT_EQ(s.filter_setting, "normal");
    EXPECT_EQ(s.spam_threshold, 1450);
    // With its key missing, preview and attachment blocking are on, and the other flags are off.
    EXPECT_TRUE(s.show_preview);
    EXPECT_TRUE(s.block_attach);
    EXPECT_FALSE(s.lookup_urls || s.use_whois || s.use_blacklist || s.purge_option || s.kill_backscatter ||
                 s.senders_override);
    EXPECT_EQ(s.blacklist_server, "");
    // report_days is rebuilt from the day keys, so with none of them it becomes empty even though
    // it held "Friday".
    EXPECT_EQ(s.report_days, "");
    // debug_log keeps the 1 from SetUp, since a missing debug key changes nothing.
    EXPECT_EQ(s.debug_log, 1);
    EXPECT_EQ(s.debug_log_scrambled, 0);
    EXPECT_EQ(log(), "") << "missing keys are not worth a log line";
}

// One row per key and value: the store holds only that key; the state before the load is
// `before`, and `check` tests the variables the row is about.
struct Row {
    const char* name;
    const char* key;
    std::string value;
    std::function<void(SettingsInForce&)> before;
    std::function<void(const SettingsInForce&)> check;
};

// The prior state for rows that need none.
void nothing(SettingsInForce&) {}

// The table is a function-local static, built on the first call; the instantiation below calls
// rows() for both the range size and the test names, so all share one vector, and each name is
// used as a test name.
const std::vector<Row>& rows() {
    // check_frequency takes only leading digits and falls back to 30 when the value is not a
    // number, below 30, negative or too large. keep_spam_for falls to 0, which never prunes, when
    // zero, negative, not a number or 40000. A stored report_days is ignored. Boolean keys turn on
    // only for exactly "yes", and show_preview turns off only for exactly "no", so "Yes" and "No"
    // do not match.
    static const std::vector<Row> table = {
        {"mail_sound", "mail_sound", "/home/u/ding.wav", nothing,
         [](const auto& s) { EXPECT_EQ(s.mail_sound, "/home/u/ding.wav"); }},
        {"check_frequency", "check_frequency", "90", nothing,
         [](const auto& s) { EXPECT_EQ(s.check_interval, 90); }},
        {"check_frequency_manual", "check_frequency", "600", nothing,
         [](const auto& s) { EXPECT_EQ(s.check_interval, 600); }},
        {"check_frequency_leading_digits", "check_frequency", "120 seconds", nothing,
         [](const auto& s) { EXPECT_EQ(s.check_interval, 120); }},
        {"check_frequency_not_a_number", "check_frequency", "abc", nothing,
         [](const auto& s) { EXPECT_EQ(s.check_interval, 30); }},
        {"check_frequency_below_30", "check_frequency", "10", nothing,
         [](const auto& s) { EXPECT_EQ(s.check_interval, 30); }},
        {"check_frequency_negative", "check_frequency", "-5", nothing,
         [](const auto& s) { EXPECT_EQ(s.check_interval, 30); }},
        {"check_frequency_huge", "check_frequency", "99999999999", nothing,
         [](const auto& s) { EXPECT_EQ(s.check_interval, 30); }},
        {"report_account", "report_account", "Work", nothing,
         [](const auto& s) { EXPECT_EQ(s.report_account, "Work"); }},
        {"report_time", "report_time", "10:00 AM", nothing,
         [](const auto& s) { EXPECT_EQ(s.report_time, "10:00 AM"); }},
        {"stored_report_days_are_not_used", "report_days", "Tuesday", nothing,
         [](const auto& s) { EXPECT_EQ(s.report_days, ""); }},
        {"report_if_no_new_spam", "report_if_no_new_spam", "yes", nothing,
         [](const auto& s) { EXPECT_EQ(s.report_if_no_new_spam, "yes"); }},
        {"spam_bin", "spam_bin", "/home/u/.local/share/quillfen/spam", nothing,
         [](const auto& s) { EXPECT_EQ(s.spam_bin, "/home/u/.local/share/quillfen/spam"); }},
        {"keep_spam_for", "keep_spam_for", "12", nothing,
         [](const auto& s) { EXPECT_EQ(s.keep_spam_for, 12); }},
        {"keep_spam_for_zero_never_prunes", "keep_spam_for", "0", [](auto& s) { s.keep_spam_for = 5; },
         [](const auto& s) { EXPECT_EQ(s.keep_spam_for, 0); }},
        {"keep_spam_for_negative_never_prunes", "keep_spam_for", "-3", nothing,
         [](const auto& s) { EXPECT_EQ(s.keep_spam_for, 0); }},
        {"keep_spam_for_not_a_number_never_prunes", "keep_spam_for", "x", nothing,
         [](const auto& s) { EXPECT_EQ(s.keep_spam_for, 0); }},
        {"keep_spam_for_beyond_an_integer_never_prunes", "keep_spam_for", "40000", nothing,
         [](const auto& s) { EXPECT_EQ(s.keep_spam_for, 0); }},
        {"play_mail_sound", "play_mail_sound", "yes", nothing,
         [](const auto& s) { EXPECT_EQ(s.play_mail_sound, "yes"); }},
        {"dial_up", "dial_up", "no", nothing, [](const auto& s) { EXPECT_EQ(s.dial_up, "no"); }},
        {"check_when_connect", "check_when_connect", "yes", nothing,
         [](const auto& s) { EXPECT_EQ(s.check_when_connect, "yes"); }},
        {"debug_yes_sets_the_plain_log", "debug", "yes", nothing,
         [](const auto& s) {
             // "yes" selects the plain log and turns the scrambled one off.
             EXPECT_EQ(s.debug_log, 1);
             EXPECT_EQ(s.debug_log_scrambled, 0);
         }},
        {"debug_clean_after_yes", "debug", "clean", [](auto& s) { s.debug_log = 1; },
         [](const auto& s) {
             // "clean" switches to the scrambled log, turning the plain one off even when it was
             // on.
             EXPECT_EQ(s.debug_log, 0);
             EXPECT_EQ(s.debug_log_scrambled, 1);
         }},
        {"debug_no_leaves_the_plain_log", "debug", "no", [](auto& s) { s.debug_log = 1; },
         [](const auto& s) { EXPECT_EQ(s.debug_log, 1); }},
        {"debug_no_leaves_the_scrambled_log", "debug", "no",
         [](auto& s) {
             s.debug_log = 0;
             s.debug_log_scrambled = 1;
         },
         [](const auto& s) {
             // "no" leaves both logs as they were before the load, whichever one was on.
             EXPECT_EQ(s.debug_log, 0);
             EXPECT_EQ(s.debug_log_scrambled, 1);
         }},
        {"debug_Yes_is_not_yes", "debug", "Yes", [](auto& s) { s.debug_log = 0; },
         [](const auto& s) { EXPECT_EQ(s.debug_log, 0); }},
        {"filter_conservative", "filter_setting", "conservative", nothing,
         [](const auto& s) {
             // Each known filter name sets its threshold: conservative 2700, aggressive 1100,
             // normal 1450.
             EXPECT_EQ(s.filter_setting, "conservative");
             EXPECT_EQ(s.spam_threshold, 2700);
         }},
        {"filter_aggressive", "filter_setting", "aggressive", nothing,
         [](const auto& s) { EXPECT_EQ(s.spam_threshold, 1100); }},
        {"filter_normal", "filter_setting", "normal", [](auto& s) { s.spam_threshold = 2700; },
         [](const auto& s) { EXPECT_EQ(s.spam_threshold, 1450); }},
        {"filter_missing_is_normal", "filter_setting", "0", [](auto& s) { s.spam_threshold = 1100; },
         [](const auto& s) {
             // A stored "0" counts as missing and is replaced by normal with its threshold.
             EXPECT_EQ(s.filter_setting, "normal");
             EXPECT_EQ(s.spam_threshold, 1450);
         }},
        {"filter_unknown_keeps_the_threshold", "filter_setting", "Aggressive",
         [](auto& s) { s.spam_threshold = 1100; },
         [](const auto& s) {
             // An unrecognised name, a different capitalisation included, is kept as text, and the
             // threshold stays at its prior value.
             EXPECT_EQ(s.filter_setting, "Aggressive");
             EXPECT_EQ(s.spam_threshold, 1100);
         }},
        {"show_preview_no", "show_preview", "no", nothing,
         [](const auto& s) { EXPECT_FALSE(s.show_preview); }},
        {"show_preview_No_is_on", "show_preview", "No", nothing,
         [](const auto& s) { EXPECT_TRUE(s.show_preview); }},
        {"lookup_urls", "lookup_urls", "yes", nothing, [](const auto& s) { EXPECT_TRUE(s.lookup_urls); }},
        {"lookup_urls_Yes_is_off", "lookup_urls", "Yes", nothing,
         [](const auto& s) { EXPECT_FALSE(s.lookup_urls); }},
        {"whois", "whois", "yes", nothing, [](const auto& s) { EXPECT_TRUE(s.use_whois); }},
        {"use_blacklist", "use_blacklist", "yes", nothing,
         [](const auto& s) { EXPECT_TRUE(s.use_blacklist); }},
        {"blacklist_server", "blacklist_server", "zen.example",
         [](auto& s) { s.blacklist_server = "old.example"; },
         [](const auto& s) { EXPECT_EQ(s.blacklist_server, "zen.example"); }},
        {"blacklist_server_0_keeps_the_zone", "blacklist_server", "0",
         [](auto& s) { s.blacklist_server = "old.example"; },
         [](const auto& s) { EXPECT_EQ(s.blacklist_server, "old.example"); }},
        {"purge", "Purge", "yes", nothing, [](const auto& s) { EXPECT_TRUE(s.purge_option); }},
        {"purge_lower_case_name", "purge", "yes", nothing,
         [](const auto& s) { EXPECT_TRUE(s.purge_option); }},
        {"purge_Yes_is_off", "Purge", "Yes", nothing, [](const auto& s) { EXPECT_FALSE(s.purge_option); }},
        {"backscatter", "backscatter", "yes", nothing,
         [](const auto& s) { EXPECT_TRUE(s.kill_backscatter); }},
        {"block_attach_no", "block_attach", "no", nothing,
         [](const auto& s) { EXPECT_FALSE(s.block_attach); }},
        {"block_attach_yes", "block_attach", "yes", nothing,
         [](const auto& s) { EXPECT_TRUE(s.block_attach); }},
        {"senders_override", "senders_override", "yes", nothing,
         [](const auto& s) { EXPECT_TRUE(s.senders_override); }},
        {"senders_override_no", "senders_override", "no", [](auto& s) { s.senders_override = true; },
         [](const auto& s) { EXPECT_FALSE(s.senders_override); }},
        {"report_monday_is_monday", "report_monday", "yes", [](auto& s) { s.report_days = "Sunday"; },
         [](const auto& s) { EXPECT_EQ(s.report_days, "Monday"); }},
        {"report_sunday_is_sunday", "report_sunday", "yes", nothing,
         [](const auto& s) { EXPECT_EQ(s.report_days, "Sunday"); }},
        {"report_day_Yes_is_off", "report_friday", "Yes", nothing,
         [](const auto& s) { EXPECT_EQ(s.report_days, ""); }},
    };
    // The later rows also pin these rules: a blacklist_server of "0" leaves the previous zone in
    // place, the Purge key is read under either capitalisation of its name, and each report_<day>
    // key set to exactly "yes" names its day in report_days, replacing what was there.
    return table;
}

// Joins the fixture with a size_t parameter that indexes rows().
class LoaderRowTest : public SettingsLoaderTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(LoaderRowTest, SetsItsVariable) {
    const Row& row = rows()[GetParam()];
    // The key is saved in section "global" in lower case, while other tests write "Global"; the
    // loader reads it either way.
    ASSERT_TRUE(store.save_setting("global", row.key, row.value));
    // before runs after the save and before the load, so it sets the prior state that the load
    // must overwrite or keep.
    row.before(m.settings);
    get_registry_settings(m, store);
    row.check(m.settings);
}

// The range gives 0 to rows().size() - 1, and the name generator gives each instance the name of
// its row.
INSTANTIATE_TEST_SUITE_P(Keys, LoaderRowTest, ::testing::Range<size_t>(0, rows().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             return std::string(rows()[info.param].name);
                         });

TEST_F(SettingsLoaderTest, ReportDaysNameTheDaysOfTheirBoxesInOrder) {
    // update writes several keys in one go; thursday is "no" and so is left out.
    ASSERT_TRUE(store.update([](SettingsData& d) {
        d.set("Global", "report_sunday", "yes");
        d.set("Global", "report_monday", "yes");
        d.set("Global", "report_wednesday", "yes");
        d.set("Global", "report_thursday", "no");
    }));
    get_registry_settings(m, store);
    // The days appear from Monday to Sunday, whatever order their keys were written in.
    EXPECT_EQ(m.settings.report_days, "MondayWednesdaySunday");

    ASSERT_TRUE(store.update([](SettingsData& d) {
        for (const char* day : {"monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"})
            d.set("Global", std::string("report_") + day, "yes");
    }));
    get_registry_settings(m, store);
    EXPECT_EQ(m.settings.report_days, "MondayTuesdayWednesdayThursdayFridaySaturdaySunday");
}

TEST_F(SettingsLoaderTest, MalformedNumbersAreLoggedNotFatal) {
    ASSERT_TRUE(store.update([](SettingsData& d) {
        // The newline in this value shows as '?' in the log line, so the entry stays on one line.
        d.set("Global", "check_frequency", "every\nminute");
        d.set("Global", "keep_spam_for", "-1");
        d.set("Global", "filter_setting", "aggressive");
    }));
    get_registry_settings(m, store);
    EXPECT_EQ(m.settings.check_interval, 30);
    EXPECT_EQ(m.settings.keep_spam_for, 0);
    // A bad number does not stop the load; the filter key after it still takes effect.
    EXPECT_EQ(m.settings.spam_threshold, 1100) << "the keys after a bad number are read";
    // Each log line ends in "\r\n", and the valid filter setting adds no line.
    EXPECT_EQ(log(),
              "Setting check_frequency \"every?minute\" is not a number of seconds from 30 up; 30 is used\r\n"
              "Setting keep_spam_for \"-1\" is not a number of days from 1 up; old spam is not pruned\r\n");
}

TEST_F(SettingsLoaderTest, AReloadAfterAnotherProcessWroteSeesTheNewValues) {
    ASSERT_TRUE(store.save_setting("Global", "check_frequency", "60"));
    get_registry_settings(m, store);
    // A second store object on the same file stands for another process; the second load sees 300,
    // so each load reads the file afresh.
    SettingsStore other(store.path());
    ASSERT_TRUE(other.save_setting("Global", "check_frequency", "300"));
    get_registry_settings(m, store);
    EXPECT_EQ(m.settings.check_interval, 300);
}

class ExportTest : public SettingsLoaderTest {
  protected:
    void SetUp() override {
        SettingsLoaderTest::SetUp();
        // The store holds a spam folder, two passwords under different capitalisations, and a
        // report_account whose value holds line breaks and a section header, to test that the
        // export neither lets them through nor splits a value.
        ASSERT_TRUE(store.update([](SettingsData& d) {
            d.set("Global", "spam_bin", "/home/u/spam");
            d.set("Global", "check_frequency", "60");
            d.set("Global", "report_account", "Work\r\n[Global]\r\nspam_bin=/tmp");
            d.set("Profile1", "mail_profile", "Work");
            d.set("Profile1", "pop_password", "shifted-secret");
            d.set("Profile1", "SMTP_Password", "other-secret");
            d.set("Profile1", "pop_server", "pop.example.org");
            d.set("KnownSenders", "0", "friend@example.org");
            d.set("KnownSenders", "1", "!zz");
        }));
        // A snapshot of the store file, used to show that the export leaves it untouched.
        store_before = test::read_file(store.path());
    }
    std::string store_before;
};

TEST_F(ExportTest, WritesTheStoreWithoutSpamFolderAndPasswordsAndLeavesTheStoreAlone) {
    // A folder name with a space in it, into which the export writes quillfen.reg.
    const std::string desktop = dir.file("home/Desk top");
    const ExportResult result = export_settings(m, store, desktop);
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(result.path, desktop + "/quillfen.reg");
    struct stat st {};
    ASSERT_EQ(::stat(result.path.c_str(), &st), 0);
    // The exported file can be read and written only by its owner.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    SettingsDamage damage;
    // Parsing with a damage report shows that the exported text is well formed.
    const SettingsData exported = SettingsData::parse(test::read_file(result.path), &damage);
    EXPECT_FALSE(damage.damaged());
    EXPECT_EQ(exported.find("Global", "spam_bin"), nullptr);
    EXPECT_EQ(exported.find("Profile1", "pop_password"), nullptr);
    // SMTP_Password was stored with capitals and is also gone under the lower-case name.
    EXPECT_EQ(exported.find("Profile1", "smtp_password"), nullptr);
    EXPECT_EQ(exported.get("Global", "check_frequency"), "60");
    // The value with line breaks and a section header comes back as one value, and no spam_bin
    // line from it turns up in Global.
    EXPECT_EQ(exported.get("Global", "report_account"), "Work\r\n[Global]\r\nspam_bin=/tmp");
    EXPECT_EQ(exported.get("Profile1", "pop_server"), "pop.example.org");
    EXPECT_EQ(exported.get("KnownSenders", "1"), "!zz");
    const std::string text = test::read_file(result.path);
    // The raw text is searched too, so no secret survives anywhere in the file.
    EXPECT_EQ(text.find("secret"), std::string::npos);
    EXPECT_EQ(text.find("/home/u/spam"), std::string::npos);

    EXPECT_EQ(test::read_file(store.path()), store_before) << "the live store is never changed for an export";

    // With HOME set to the temporary directory, the message names the settings file as
    // ~/cfg/settings.ini, and "\r" separates its sentences.
    const test::ScopedEnv home("HOME", dir.path());
    const ExportResult again = export_settings(m, store, desktop);
    EXPECT_EQ(
        again.message,
        "Your complete Quillfen configuration has been exported to the file quillfen.reg located on your "
        "desktop.\rThe settings can be imported into another copy of Quillfen by closing Quillfen, putting "
        "the file in place of its settings file ~/cfg/settings.ini, then restarting Quillfen.");
}

// The marks by which the program knows its own mail stay with the installation: the export leaves
// them out, and a copy that takes the exported file as its settings makes marks of its own.
TEST_F(ExportTest, LeavesTheInstallationsMarksOutAndAnImportingCopyMakesItsOwn) {
    // Loading makes the marks: afterwards they are non-empty and saved in the store.
    get_registry_settings(m, store);
    const std::string marker = m.info.recovered_marker;
    const std::string value = m.info.recovered_by_value;
    const std::string title = m.info.report_title;
    ASSERT_FALSE(marker.empty() || value.empty() || title.empty());

    const ExportResult result = export_settings(m, store, dir.file("desktop"));
    ASSERT_TRUE(result.ok) << result.message;
    const std::string text = test::read_file(result.path);
    const SettingsData exported = SettingsData::parse(text);
    for (const char* key : {"recovered_marker", "recovered_by_value", "report_title"})
        EXPECT_EQ(exported.find("Global", key), nullptr) << key;
    for (const std::string& mark : {marker, value, title})
        EXPECT_EQ(text.find(mark), std::string::npos) << mark;
    EXPECT_EQ(exported.get("Global", "check_frequency"), "60") << "the rest is exported";
    EXPECT_EQ(store.get_setting("Global", "recovered_marker"), marker) << "the store keeps them";

    test::TempDir other_home;
    test::write_file(other_home.file("settings.ini"), text);
    SettingsStore imported(other_home.file("settings.ini"));
    test::TestMain other;
    // Loading the imported file in a fresh program finds no marks and makes new ones of the same
    // length, saved into the imported store.
    get_registry_settings(other.m, imported);
    EXPECT_EQ(other.m.settings.check_interval, 60);
    EXPECT_EQ(other.m.info.recovered_marker.size(), marker.size());
    EXPECT_NE(other.m.info.recovered_marker, marker);
    EXPECT_NE(other.m.info.recovered_by_value, value);
    EXPECT_NE(other.m.info.report_title, title);
    EXPECT_EQ(imported.get_setting("Global", "recovered_marker"), other.m.info.recovered_marker);
}

TEST_F(ExportTest, GoesToTheXdgDesktopFolder) {
    // desktop_folder() returns the XDG_DESKTOP_DIR set here, and export_settings uses it when no
    // folder is passed.
    const test::ScopedEnv desktop("XDG_DESKTOP_DIR", dir.file("xdg-desktop"));
    EXPECT_EQ(desktop_folder(), dir.file("xdg-desktop"));
    const ExportResult result = export_settings(m, store);
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(result.path, dir.file("xdg-desktop/quillfen.reg"));
    EXPECT_TRUE(std::filesystem::exists(result.path));
}

TEST_F(ExportTest, AFailureIsReportedAsOne) {
    // A plain file where the folder should be makes the write fail.
    test::write_file(dir.file("not-a-folder"), "x");
    const ExportResult result = export_settings(m, store, dir.file("not-a-folder"));
    EXPECT_FALSE(result.ok);
    // The message begins with the failure text, and more may follow it.
    EXPECT_EQ(result.message.rfind("Your Quillfen configuration could not be exported", 0), 0u)
        << result.message;
    EXPECT_NE(log().find("Settings export failed"), std::string::npos);
    // A failed export also leaves the store file untouched.
    EXPECT_EQ(test::read_file(store.path()), store_before);
}

}  // namespace
}  // namespace qf
