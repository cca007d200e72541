#include "platform/files.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/dialup.h"
#include "support/temp_dir.h"

namespace qf {
namespace {

TEST(FileHelpersTest, EmptyFileCountsAsAbsentButItsPathExists) {
    test::TempDir dir;
    test::write_file(dir.file("empty"), "");
    test::write_file(dir.file("full"), "x");
    struct Case {
        std::string path;
        bool file_exists;
        bool path_exists;
    };
    for (const auto& c : {Case{dir.file("empty"), false, true}, Case{dir.file("full"), true, true},
                          Case{dir.file("missing"), false, false}, Case{dir.path(), false, true},
                          Case{"", false, false}, Case{dir.file("missing/deeper/x"), false, false}}) {
        EXPECT_EQ(FileExists(c.path), c.file_exists) << c.path;
        EXPECT_EQ(PathExists(c.path), c.path_exists) << c.path;
    }
}

TEST(DialUpTest, CountsUpPointToPointInterfacesOnly) {
    std::vector<RasConnectionRecord> records(1);
    records[0].entry_name = "kept";
    const auto none = [] {
        return std::vector<NetworkInterfaceInfo>{{"lo", true, false}, {"eth0", true, false}, {"ppp0", false, true}};
    };
    EXPECT_EQ(get_ras_connections(records, none), 0);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].entry_name, "kept");

    const auto two = [] {
        return std::vector<NetworkInterfaceInfo>{{"ppp0", true, true}, {"eth0", true, false}, {"wwan0", true, true}};
    };
    EXPECT_EQ(get_ras_connections(records, two), 2);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].entry_name, "ppp0");
    EXPECT_EQ(records[1].entry_name, "wwan0");

    const auto failing = []() -> std::vector<NetworkInterfaceInfo> { throw std::runtime_error("no netlink"); };
    EXPECT_EQ(get_ras_connections(records, failing), 0);
}

TEST(DialUpTest, SystemListIsReadable) {
    std::vector<RasConnectionRecord> records;
    EXPECT_GE(get_ras_connections(records), 0);
}

}  // namespace
}  // namespace qf
