/*
 * Tests the table of global settings keys and the readers built on it. Names are checked as unique
 * ignoring case, and each key as having a missing_means text and a first-run value exactly when it
 * is written on first run. The report-day table is checked against the keys and weekday names.
 * Further tests cover the first-run defaults on an empty and a partly filled store, how stored
 * numbers are parsed and flagged as malformed, and the exact-match on/off and threshold readers.
 */
#include "core/global_keys.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/settings_store.h"

namespace qf {
namespace {

TEST(GlobalKeysTest, OneEntryPerKeyFoundWithoutCase) {
    std::set<std::string> seen;
    // Names are lowercased before insertion, so a second key differing only in case makes insert
    // report false.
    for (const GlobalKey& key : global_keys()) {
        std::string folded(key.name);
        for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_TRUE(seen.insert(folded).second) << key.name;
        EXPECT_FALSE(key.missing_means.empty()) << key.name;
        // A first-run value exists exactly when first_run is when_missing or always.
        EXPECT_EQ(key.first_run_value.empty(),
                  key.first_run != FirstRun::when_missing && key.first_run != FirstRun::always)
            << key.name;
    }
    // Lookup ignores case and returns the key's stored spelling.
    ASSERT_NE(find_global_key("PURGE"), nullptr);
    EXPECT_EQ(find_global_key("PURGE")->name, "Purge");
    EXPECT_EQ(find_global_key("report_days"), nullptr) << "the day list in memory is no stored key";
    for (const ReportDay& day : kReportDays) {
        EXPECT_NE(find_global_key(day.key), nullptr) << day.key;
        EXPECT_EQ(weekday_name(day.weekday), day.day_name);
        // Dropping the day name's first letter lets "Monday" match "report_monday" through "onday"
        // whatever the case.
        EXPECT_NE(day.key.find(std::string(day.day_name.substr(1))), std::string_view::npos)
            << day.key << " must select " << day.day_name;
    }
}

TEST(GlobalKeysTest, FirstRunWritesItsDefaultsOnAnEmptyStore) {
    SettingsData data;
    apply_first_run_defaults(data);
    const std::map<std::string, std::string> expected = {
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
        {"whois", "yes"},
    };
    // All defaults go into a single section, seventeen entries in all.
    ASSERT_EQ(data.sections().size(), 1u);
    std::map<std::string, std::string> written;
    for (const auto& e : data.sections()[0].entries) written[e.key] = e.value;
    EXPECT_EQ(written, expected);
}

TEST(GlobalKeysTest, FirstRunKeepsStoredValuesExceptWhois) {
    SettingsData data;
    // whois is replaced even though stored as "no", while other non-"0" values stay as they were.
    data.set("global", "WHOIS", "no");
    data.set("Global", "check_frequency", "120");
    data.set("Global", "keep_spam_for", "0");  // "0" reads as missing
    data.set("Global", "dial_up", "yes");
    apply_first_run_defaults(data);
    EXPECT_EQ(data.get("Global", "whois"), "yes");
    EXPECT_EQ(data.get("Global", "check_frequency"), "120");
    EXPECT_EQ(data.get("Global", "keep_spam_for"), "12");
    EXPECT_EQ(data.get("Global", "dial_up"), "yes");
}

TEST(GlobalKeysTest, NumbersAreReadDefensively) {
    struct Case {
        const char* stored;
        int32_t interval;
        bool interval_malformed;
        int16_t keep;
        bool keep_malformed;
    };
    // The interval falls back to 30 for values below 30, non-numbers, negatives and anything above
    // 21474836; "0" gives 30 yet is not malformed. "60 " reads as 60 but is flagged. keep_spam_for
    // accepts 0 to 32767 and gives 0 otherwise.
    const Case cases[] = {
        {"0", 30, false, 0, false},       {"30", 30, false, 30, false},
        {"600", 600, false, 600, false},  {"29", 30, true, 29, false},
        {"1", 30, true, 1, false},        {"", 30, true, 0, true},
        {"abc", 30, true, 0, true},       {"-30", 30, true, 0, true},
        {"60 ", 60, true, 60, true},      {"32767", 32767, false, 32767, false},
        {"32768", 32768, false, 0, true}, {"21474836", 21474836, false, 0, true},
        {"21474837", 30, true, 0, true},  {"99999999999999999999", 30, true, 0, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(read_check_interval(c.stored), c.interval) << c.stored;
        EXPECT_EQ(check_frequency_is_malformed(c.stored), c.interval_malformed) << c.stored;
        EXPECT_EQ(read_keep_spam_for(c.stored), c.keep) << c.stored;
        EXPECT_EQ(keep_spam_for_is_malformed(c.stored), c.keep_malformed) << c.stored;
    }
}

TEST(GlobalKeysTest, OnOffReadersCompareExactly) {
    // is_yes takes only the exact "yes", and on_unless_no is off only for the exact "no".
    EXPECT_TRUE(is_yes("yes"));
    EXPECT_FALSE(is_yes("Yes"));
    EXPECT_FALSE(is_yes("0"));
    EXPECT_TRUE(on_unless_no("0"));
    EXPECT_TRUE(on_unless_no("No"));
    EXPECT_FALSE(on_unless_no("no"));
    // Threshold names match exactly; an unknown name or a different case gives nullopt.
    EXPECT_EQ(threshold_for("conservative"), 2700);
    EXPECT_EQ(threshold_for("normal"), 1450);
    EXPECT_EQ(threshold_for("aggressive"), 1100);
    EXPECT_EQ(threshold_for("Aggressive"), std::nullopt);
}

}  // namespace
}  // namespace qf
