// What the program sets aside or reads only in part is told to the user besides the log: once a
// run, on standard error and in a notice, also with the debug log off (its default).
#include "core/user_notices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log_writer.h"
#include "core/program_state.h"
#include "support/fakes.h"
#include "support/temp_dir.h"

namespace qf {
namespace {

struct NoticeRig {
    NoticeRig() {
        m.settings.spam_bin = dir.path();
        m.info.debug_log_path = dir.file("log.txt");
        m.notices.to_stderr = [this](const std::string& text) { on_stderr.push_back(text); };
    }
    test::TempDir dir;
    test::TestMain t;
    Main& m = t.m;
    std::vector<std::string> on_stderr;
    std::vector<std::string> shown;
};

// Told before the program can show notices (the start's first steps), they wait and are shown as
// one when it can; later ones are shown as they come. Each text is told once, on standard error
// too, whether or not the debug log is on.
TEST(UserNoticesTest, EachNoticeIsToldOnceAndWaitsUntilItCanBeShown) {
    for (const bool debug_log : {false, true}) {
        SCOPED_TRACE(debug_log ? "debug log on" : "debug log off");
        NoticeRig r;
        r.m.settings.debug_log = debug_log ? 1 : 0;
        tell_user(r.m, "first file was moved aside");
        tell_user(r.m, "second file is a link");
        tell_user(r.m, "first file was moved aside");
        EXPECT_EQ(r.on_stderr,
                  (std::vector<std::string>{"first file was moved aside", "second file is a link"}));
        show_user_notices(r.m, [&r](const std::string& text) { r.shown.push_back(text); });
        ASSERT_EQ(r.shown.size(), 1u);
        EXPECT_EQ(r.shown[0], "first file was moved aside\r\rsecond file is a link");
        tell_user(r.m, "the index was read in part");
        tell_user(r.m, "second file is a link");
        EXPECT_EQ(r.shown.size(), 2u);
        EXPECT_EQ(r.shown.back(), "the index was read in part");
        EXPECT_EQ(r.on_stderr.size(), 3u);
        const std::string log = test::read_file(r.dir.file("log.txt"));
        EXPECT_EQ(log.find("second file is a link") != std::string::npos, debug_log) << log;
    }
}

// A process that ends at once takes its waiting notices to show them itself.
TEST(UserNoticesTest, WaitingNoticesCanBeTakenAsOneText) {
    NoticeRig r;
    EXPECT_EQ(take_waiting_notices(r.m), "");
    tell_user(r.m, "a");
    tell_user(r.m, "b");
    EXPECT_EQ(take_waiting_notices(r.m), "a\r\rb");
    EXPECT_EQ(take_waiting_notices(r.m), "");
}

TEST(UserNoticesTest, AnIndexReadInPartSaysWhatTheListLacksAndWhereItIs) {
    const std::string start =
        "/spam/index2.txt is larger than 16 MB, more than Quillfen writes there, so it is damaged. Only its "
        "newest records (those in its last 16 MB) were read: the spam list starts without the older ones, "
        "and messages they recorded as looked at may be looked at again; ";
    EXPECT_EQ(index_read_in_part_notice("/spam/index2.txt", 16u << 20, true),
              start + "they are still in that file.");
    EXPECT_EQ(index_read_in_part_notice("/spam/index2.txt", 16u << 20, false),
              start + "they were taken away as the index was cut to its newest records.");
}

}  // namespace
}  // namespace qf
