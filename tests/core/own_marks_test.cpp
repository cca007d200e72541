// The installation's own marks: made once, kept in the settings store, shared by every process.
#include "core/own_marks.h"

#include <gtest/gtest.h>

#include "core/program_state.h"
#include "app/settings_loader.h"
#include "platform/settings_store.h"
#include "support/fakes.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace qf {
namespace {

// own_marks creates the three marks on the first call that has a store and writes them to the
// Global section, where any other store on the same file finds them.
TEST(OwnMarksTest, MadeAtFirstUseKeptAndSharedByEveryProcess) {
    test::TempDir dir;
    const std::string path = dir.file("settings.ini");
    SettingsStore filter_store(path);
    test::TestMain filter;
    filter.m.store = &filter_store;
    const OwnMarks made = own_marks(filter.m);
    EXPECT_TRUE(valid_recovered_marker(made.recovered_marker)) << made.recovered_marker;
    EXPECT_TRUE(valid_recovered_by_value(made.recovered_by_value)) << made.recovered_by_value;
    EXPECT_TRUE(valid_report_title(made.report_title)) << made.report_title;
    // The report title starts with a fixed prefix; rfind at position 0 works as a starts-with
    // test.
    EXPECT_EQ(made.report_title.rfind("Quillfen Spam Report ", 0), 0u);
    EXPECT_EQ(filter_store.get_setting("Global", "recovered_marker"), made.recovered_marker);
    EXPECT_EQ(filter_store.get_setting("Global", "recovered_by_value"), made.recovered_by_value);
    EXPECT_EQ(filter_store.get_setting("Global", "report_title"), made.report_title);

    // A short-lived recovery process reads the same file through a store of its own.
    SettingsStore link_store(path);
    test::TestMain link;
    // get_registry_settings fills link.m.info from its own store, showing that the marks are read
    // back rather than made anew.
    get_registry_settings(link.m, link_store);
    EXPECT_EQ(link.m.info.recovered_marker, made.recovered_marker);
    EXPECT_EQ(link.m.info.recovered_by_value, made.recovered_by_value);
    EXPECT_EQ(link.m.info.report_title, made.report_title);

    // Another installation has other marks.
    test::TempDir other_dir;
    SettingsStore other_store(other_dir.file("settings.ini"));
    test::TestMain other;
    other.m.store = &other_store;
    // A second, empty file gets freshly made marks, so two installations do not share them. The
    // second own_marks call reads back what the first one stored.
    EXPECT_NE(own_marks(other.m).recovered_marker, made.recovered_marker);
    EXPECT_NE(own_marks(other.m).report_title, made.report_title);
}

TEST(OwnMarksTest, MalformedStoredMarksAreReplacedAndGoodOnesKept) {
    test::TempDir dir;
    SettingsStore store(dir.file("settings.ini"));
    // "short" fails the marker shape and the title has a hyphen and a double blank, while the
    // recovered_by_value is well formed.
    ASSERT_TRUE(store.update([](SettingsData& d) {
        d.set("Global", "recovered_marker", "short");
        d.set("Global", "recovered_by_value", "recovered.keepthisvalue0123");
        d.set("Global", "report_title", "Spam-Report  of today");
    }));
    test::TestMain t;
    load_own_marks(t.m, store);
    EXPECT_TRUE(valid_recovered_marker(t.m.info.recovered_marker));
    // The valid value is kept exactly; only the malformed ones are replaced and written back.
    EXPECT_EQ(t.m.info.recovered_by_value, "recovered.keepthisvalue0123");
    EXPECT_TRUE(valid_report_title(t.m.info.report_title));
    EXPECT_EQ(store.get_setting("Global", "recovered_marker"), t.m.info.recovered_marker);
    EXPECT_EQ(store.get_setting("Global", "report_title"), t.m.info.report_title);
}

TEST(OwnMarksTest, AStoreThatCannotBeWrittenGivesMarksForTheRunAndALogLine) {
    test::TempDir dir;
    SettingsStore store(dir.file("settings.ini"));
    store.set_before_replace_for_test([] { return false; });  // every write fails
    test::TestMain t;
    test::LogCapture log(t.m);
    // load_own_marks still fills m.info with valid marks for this run even though storing them
    // fails.
    load_own_marks(t.m, store);
    EXPECT_TRUE(valid_recovered_marker(t.m.info.recovered_marker));
    EXPECT_TRUE(valid_recovered_by_value(t.m.info.recovered_by_value));
    EXPECT_TRUE(valid_report_title(t.m.info.report_title));
    // Nothing reached the file, so the key reads as empty.
    EXPECT_EQ(store.get_setting("Global", "recovered_marker"), "");
    ASSERT_FALSE(log.lines().empty());
    // The first captured log line reports that the marks could not be stored.
    EXPECT_NE(log.lines()[0].find("could not be stored"), std::string::npos) << log.lines()[0];
}

TEST(OwnMarksTest, WithoutAStoreTheMarksAreEmpty) {
    test::TestMain t;
    // A TestMain whose store is never set gives empty marks rather than newly made ones.
    const OwnMarks marks = own_marks(t.m);
    EXPECT_TRUE(marks.recovered_marker.empty());
    EXPECT_TRUE(marks.recovered_by_value.empty());
    EXPECT_TRUE(marks.report_title.empty());
}

TEST(OwnMarksTest, ShapesOfTheMarks) {
    // Sixteen letters and digits pass; fifteen, or sixteen containing a blank or a hyphen, fail.
    EXPECT_TRUE(valid_recovered_marker("abcdefgh01234567"));
    EXPECT_FALSE(valid_recovered_marker("abcdefgh0123456"));
    EXPECT_FALSE(valid_recovered_marker("abcdefgh 1234567"));
    EXPECT_FALSE(valid_recovered_marker("abcdefgh-1234567"));
    // A value shaped like recovered.x1y2z3 passes; a short one, or one with a blank or CR LF
    // inside, fails.
    EXPECT_TRUE(valid_recovered_by_value("recovered.x1y2z3"));
    EXPECT_FALSE(valid_recovered_by_value("short"));
    EXPECT_FALSE(valid_recovered_by_value("with blank inside"));
    EXPECT_FALSE(valid_recovered_by_value("line\r\nbreak"));
    EXPECT_TRUE(valid_report_title("Quillfen Spam Report 7Kq2xZ"));
    EXPECT_FALSE(valid_report_title("Quillfen Spam-Report"));       // the check turns hyphens into blanks
    EXPECT_FALSE(valid_report_title("Quillfen  Spam Report"));      // and two blanks into one
    EXPECT_FALSE(valid_report_title("Quillfen Spam Report\r\nx"));  // and line ends into blanks
    // A leading blank also fails the title check.
    EXPECT_FALSE(valid_report_title(" Quillfen Spam Report"));
}

}  // namespace
}  // namespace qf
