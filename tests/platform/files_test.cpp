/*
 * Checks the file-existence helpers and the detection of dial-up links. dial_up_kind names the
 * kind of one hand-built interface description. get_ras_connections turns the dial-up links from a
 * lister function into connection records. system_network_interfaces supplies those descriptions
 * from an interface folder. The last tests run against the real system.
 */
#include "platform/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/dialup.h"
#include "support/temp_dir.h"

namespace qf {
namespace {

// FileExists wants a file with content, while PathExists only wants something at the path. An
// empty file and a folder give false and true. An empty path, or a path under a missing folder,
// gives false for both.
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

// dial_up_kind answers "ppp", "wwan" or an empty string. The down links and the tunnels below give
// no kind, whatever their flags. Only with kLinkTypeUnknown does the name alone decide, as with
// ppp1 and wwan1.
TEST(DialUpTest, OnlyPppAndMobileBroadbandLinksAreDialUp) {
    struct Case {
        NetworkInterfaceInfo iface;
        std::string kind;
    };
    // Each interface is name, up flag, point-to-point flag, link type and device type. The cases
    // marked down clear the second field, and the point-to-point Ethernet case sets the third.
    const Case cases[] = {
        // A modem, ISDN or PPPoE link, known by its link type or by the kernel's device type.
        {{"ppp0", true, true, kLinkTypePpp, "ppp"}, "ppp"},
        {{"ppp0", true, true, kLinkTypePpp, ""}, "ppp"},
        {{"dsl0", true, true, kLinkTypePpp, ""}, "ppp"},
        {{"ppp0", false, true, kLinkTypePpp, "ppp"}, ""},  // down
        // Mobile-broadband modems: Ethernet-like or raw IP, renamed or not.
        {{"wwan0", true, false, kLinkTypeEther, "wwan"}, "wwan"},
        {{"wwp0s20f0u6i12", true, false, kLinkTypeNone, "wwan"}, "wwan"},
        {{"wwan0", true, false, kLinkTypeEther, ""}, "wwan"},
        {{"wwan0", false, false, kLinkTypeEther, "wwan"}, ""},
        // VPN tunnels are point-to-point but never a connection of their own.
        {{"tun0", true, true, kLinkTypeNone, ""}, ""},
        {{"wg0", true, true, kLinkTypeNone, "wireguard"}, ""},
        {{"tap0", true, false, kLinkTypeEther, ""}, ""},
        {{"vpn0", true, true, kLinkTypeNone, ""}, ""},
        // Neither is anything else.
        {{"lo", true, false, 772, ""}, ""},
        {{"eth0", true, false, kLinkTypeEther, ""}, ""},
        {{"eth1", true, true, kLinkTypeEther, ""}, ""},  // point-to-point Ethernet
        {{"wlan0", true, false, kLinkTypeEther, "wlan"}, ""},
        {{"gre1", true, true, 778, ""}, ""},
        // Where the system says nothing of the type, the kernel's names for dial-up links count.
        {{"ppp1", true, true, kLinkTypeUnknown, ""}, "ppp"},
        {{"wwan1", true, false, kLinkTypeUnknown, ""}, "wwan"},
        {{"tun1", true, true, kLinkTypeUnknown, ""}, ""},
        {{"wg1", true, true, kLinkTypeUnknown, ""}, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dial_up_kind(c.iface), c.kind)
            << c.iface.name << " type " << c.iface.link_type << " devtype " << c.iface.device_type;
    }
}

// get_ras_connections takes its interfaces from the function given and returns how many dial-up
// links it found. With none, the records stay untouched. With some, they are replaced by one
// record per link in the lister's order. A lister that throws gives 0 rather than an exception.
TEST(DialUpTest, ConnectionsAreTheDialUpLinksOnlyAndNoneLeavesTheArrayAsItWas) {
    std::vector<RasConnectionRecord> records(1);
    records[0].entry_name = "kept";
    const auto vpn_only = [] {
        return std::vector<NetworkInterfaceInfo>{{"lo", true, false, 772, ""},
                                                 {"eth0", true, false, kLinkTypeEther, ""},
                                                 {"tun0", true, true, kLinkTypeNone, ""},
                                                 {"wg0", true, true, kLinkTypeNone, "wireguard"},
                                                 {"ppp0", false, true, kLinkTypePpp, "ppp"}};
    };
    // Only the down ppp0 could have counted, so nothing is found and the single record keeps its
    // name.
    EXPECT_EQ(get_ras_connections(records, vpn_only), 0);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].entry_name, "kept");

    const auto two = [] {
        return std::vector<NetworkInterfaceInfo>{{"ppp0", true, true, kLinkTypePpp, "ppp"},
                                                 {"tun0", true, true, kLinkTypeNone, ""},
                                                 {"wwan0", true, false, kLinkTypeNone, "wwan"}};
    };
    // ppp0 and wwan0 count and tun0 does not, so the one old record gives way to two. Each is
    // named after its interface and carries its kind as device type.
    EXPECT_EQ(get_ras_connections(records, two), 2);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].entry_name, "ppp0");
    EXPECT_EQ(records[0].device_type, "ppp");
    EXPECT_EQ(records[1].entry_name, "wwan0");
    EXPECT_EQ(records[1].device_type, "wwan");

    const auto failing = []() -> std::vector<NetworkInterfaceInfo> { throw std::runtime_error("no netlink"); };
    EXPECT_EQ(get_ras_connections(records, failing), 0);
}

// The link type is read from the number in each interface's type file, and the device type from
// the DEVTYPE line of its uevent file. Here both are set to PPP values for the loopback, so the
// values read differ from the real ones.
TEST(DialUpTest, TheLinkAndDeviceTypesComeFromTheSystemsInterfaceFolder) {
    // The loopback interface exists everywhere; a stand-in for /sys/class/net describes it.
    test::TempDir sys;
    std::filesystem::create_directories(sys.file("lo"));
    test::write_file(sys.file("lo/type"), "512\n");
    test::write_file(sys.file("lo/uevent"), "INTERFACE=lo\nIFINDEX=1\nDEVTYPE=ppp\n");
    const auto described = system_network_interfaces(sys.path());
    const auto lo =
        std::find_if(described.begin(), described.end(), [](const auto& i) { return i.name == "lo"; });
    ASSERT_NE(lo, described.end());
    EXPECT_EQ(lo->link_type, kLinkTypePpp);
    EXPECT_EQ(lo->device_type, "ppp");

    // Where the folder says nothing, the types stay unknown.
    test::TempDir empty;
    // An interface the folder does not describe keeps kLinkTypeUnknown and an empty device type.
    // If no interface is listed, the loop checks nothing.
    for (const auto& i : system_network_interfaces(empty.path())) {
        EXPECT_EQ(i.link_type, kLinkTypeUnknown) << i.name;
        EXPECT_EQ(i.device_type, "") << i.name;
    }
    // The real folder gives the loopback its own type.
    const auto real = system_network_interfaces();
    const auto real_lo = std::find_if(real.begin(), real.end(), [](const auto& i) { return i.name == "lo"; });
    ASSERT_NE(real_lo, real.end());
    EXPECT_EQ(real_lo->link_type, 772);
    EXPECT_EQ(dial_up_kind(*real_lo), "");
}

TEST(DialUpTest, SystemListIsReadable) {
    std::vector<RasConnectionRecord> records;
    // Only a non-negative count is required, since the test machine may have no dial-up link.
    EXPECT_GE(get_ras_connections(records), 0);
}

}  // namespace
}  // namespace qf
