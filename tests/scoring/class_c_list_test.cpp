// The class-C list of data.bin: loading once, files cut short and missing files, and the points of a /24.
#include "scoring/class_c_list.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "core/program_state.h"
#include "scoring/point_model.h"
#include "support/fakes.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace qf {
namespace {

using Lines = std::vector<std::string>;

std::string record(int a, int b, int c, int count) {
    return {static_cast<char>(a), static_cast<char>(b), static_cast<char>(c), static_cast<char>(count)};
}

struct ListFixture {
    ListFixture() { t.m.info.program_folder = folder.path(); }
    void write(const std::string& bytes) const { test::write_file(folder.file("data.bin"), bytes); }
    test::TempDir folder;
    test::TestMain t;
    test::LogCapture log{t.m};
    Main& m = t.m;
};

TEST(ClassCListTest, ListedNetworkScoresSixtyFivePerBadServer) {
    ListFixture f;
    f.write(record(198, 51, 100, 9) + record(192, 0, 2, 3) + record(203, 0, 113, 0));
    check_zbl(f.m, "192.0.2.7");
    check_zbl(f.m, "203.0.113.5");
    check_zbl(f.m, "192.0.3.7");
    EXPECT_EQ(f.log.lines(),
              (Lines{"In check_zbl", "blacklist loaded",
                     "192.0.2.7:3 bad servers found in zbl / class C 195 points", "In check_zbl",
                     "203.0.113.5:0 bad servers found in zbl / class C 0 points", "In check_zbl",
                     "192.0.3.7: not found in zbl"}));
    EXPECT_EQ(f.m.message.spam_index, 195);
}

TEST(ClassCListTest, ReadsTheFileOnceAndTheFirstRecordOfANetworkCounts) {
    ListFixture f;
    f.write(record(192, 0, 2, 3) + record(192, 0, 2, 7));
    check_zbl(f.m, "192.0.2.1");
    EXPECT_EQ(f.m.message.spam_index, 195);
    // A list replaced while the program runs takes effect at the next start.
    f.write(record(192, 0, 2, 1) + record(10, 1, 2, 5));
    check_zbl(f.m, "192.0.2.1");
    check_zbl(f.m, "10.1.2.3");
    EXPECT_EQ(f.m.message.spam_index, 390);
    EXPECT_EQ(f.log.lines().back(), "10.1.2.3: not found in zbl");
}

TEST(ClassCListTest, LoadingLetsEventsThroughAndRestsOnLargeLists) {
    ListFixture f;
    std::string bytes;
    for (int i = 0; i < 30000; ++i) bytes += record(10, i / 256 % 256, i % 256, 1);  // 120000 bytes
    f.write(bytes);
    check_zbl(f.m, "10.0.5.1");
    // After the records at 0, 1000, 2000, ... 119000; rests at 0, 50000 and 100000.
    EXPECT_EQ(f.t.pump.count, 120);
    EXPECT_EQ(f.t.clock.slept_ms, 30);
    EXPECT_EQ(f.m.message.spam_index, 65);
}

TEST(ClassCListTest, MissingEmptyOrDamagedFilesScoreNothing) {
    struct Case {
        const char* name;
        bool exists;
        std::string bytes;
        Lines lines;
    };
    const Case cases[] = {
        {"missing", false, "", {"In check_zbl", "blacklist loaded", "192.0.2.7: not found in zbl"}},
        {"empty", true, "", {"In check_zbl", "blacklist loaded", "192.0.2.7: not found in zbl"}},
        {"only a partial record",
         true,
         std::string("\xC0\x00\x02", 3),
         {"In check_zbl",
          "Class C list data.bin ends with a partial record (3 of 4 bytes) - the last 3 bytes are not used",
          "blacklist loaded", "192.0.2.7: not found in zbl"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ListFixture f;
        if (c.exists) f.write(c.bytes);
        check_zbl(f.m, "192.0.2.7");
        EXPECT_EQ(f.log.lines(), c.lines);
        EXPECT_TRUE(f.m.schedule.zbl_loaded);
        EXPECT_EQ(f.m.message.spam_index, 0);
    }
}

// A file cut short keeps every whole record; the bytes of its partial last record name nothing.
TEST(ClassCListTest, AFileCutShortKeepsItsWholeRecords) {
    for (const std::string& partial :
         {std::string("\x0A", 1), std::string("\x0A\x01", 2), std::string("\x0A\x01\x02", 3)}) {
        SCOPED_TRACE(partial.size());
        ListFixture f;
        f.write(record(198, 51, 100, 9) + record(192, 0, 2, 3) + partial);
        check_zbl(f.m, "192.0.2.7");
        check_zbl(f.m, "198.51.100.1");
        check_zbl(f.m, "10.1.2.3");
        EXPECT_EQ(f.m.message.spam_index, 195 + 585);
        const std::string n = std::to_string(partial.size());
        EXPECT_EQ(f.log.lines(),
                  (Lines{"In check_zbl",
                         "Class C list data.bin ends with a partial record (" + n +
                             " of 4 bytes) - the last " + n + " bytes are not used",
                         "blacklist loaded", "192.0.2.7:3 bad servers found in zbl / class C 195 points",
                         "In check_zbl", "198.51.100.1:9 bad servers found in zbl / class C 585 points",
                         "In check_zbl", "10.1.2.3: not found in zbl"}));
    }
}

// A text that cannot name a /24 gets no result line; first and second values up to 256 can be
// looked up (and are never listed).
TEST(ClassCListTest, TextsThatNameNoNetworkGetNoResult) {
    ListFixture f;
    f.write(record(1, 2, 3, 4));
    check_zbl(f.m, "9.9.9.9");  // loads the list
    const struct {
        const char* text;
        const char* last_line;
    } cases[] = {
        {"1.2.3", "In check_zbl"},
        {"1.2.256.4", "In check_zbl"},
        {"1.257.3.4", "In check_zbl"},
        {"99999.2.3.4", "In check_zbl"},
        {"256.2.3.4", "256.2.3.4: not found in zbl"},
        {"1.2.3.4.5", "1.2.3.4.5:4 bad servers found in zbl / class C 260 points"},
        {"1x.2.3.7", "1x.2.3.7:4 bad servers found in zbl / class C 260 points"},
    };
    for (const auto& c : cases) {
        check_zbl(f.m, c.text);
        EXPECT_EQ(f.log.lines().back(), c.last_line) << c.text;
    }
}

// A count whose byte is "|" followed by a network whose third octet is "x" once confused a lookup
// of that "x" network; every /24 is now found only by its own record.
TEST(ClassCListTest, ANetworkIsFoundOnlyByItsOwnRecord) {
    ListFixture f;
    f.write(record(192, 0, 7, '|') + record(192, 0, 9, 2));
    check_zbl(f.m, "192.0.120.1");  // 120 is "x"
    EXPECT_EQ(f.log.lines().back(), "192.0.120.1: not found in zbl");
    EXPECT_EQ(f.m.message.spam_index, 0);
}

TEST(ClassCListTest, PointsThatDoNotFitLeaveTheScore) {
    ListFixture f;
    f.write(record(192, 0, 2, 3));
    f.m.message.spam_index = INT_MAX - 194;
    EXPECT_THROW(check_zbl(f.m, "192.0.2.7"), ScoreOverflow);
    EXPECT_EQ(f.m.message.spam_index, INT_MAX - 194);
}

}  // namespace
}  // namespace qf
