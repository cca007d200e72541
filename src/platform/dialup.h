// Counting dial-up connections: on Linux, the network interfaces that are up and are dial-up
// links: PPP links (a modem, ISDN, DSL's PPPoE) and mobile-broadband (wwan) modems. Tunnels of a
// VPN (OpenVPN's tun and tap, WireGuard) are point-to-point too, but they run over another
// connection and never make one of their own, so they do not count.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qf {

// One active dial-up connection.
struct RasConnectionRecord {
    int32_t handle = 0;
    std::string entry_name;      // at most 256
    std::string device_type;     // at most 16
    std::string device_name;     // at most 128
    std::string phonebook_path;  // at most 259
    int32_t sub_entry = 0;
    uint8_t entry_guid[16] = {};
};

// The link-layer types of /sys/class/net/<name>/type that matter here (linux/if_arp.h).
inline constexpr int kLinkTypeUnknown = -1;  // the system did not say
inline constexpr int kLinkTypeEther = 1;     // Ethernet, also tap tunnels and some wwan modems
inline constexpr int kLinkTypePpp = 512;     // ARPHRD_PPP
inline constexpr int kLinkTypeNone = 65534;  // ARPHRD_NONE: tun, WireGuard, raw-IP wwan modems

// An interface as the system describes it.
struct NetworkInterfaceInfo {
    std::string name;
    bool up = false;
    bool point_to_point = false;
    int link_type = kLinkTypeUnknown;  // /sys/class/net/<name>/type
    std::string device_type;  // DEVTYPE= of /sys/class/net/<name>/uevent ("ppp", "wwan", "wireguard", ...)
};

// What kind of dial-up link an interface is: "ppp", "wwan", or "" for one that is none (the
// loopback, Ethernet and wireless, and tunnels whatever their flags). An interface that is down
// is none either.
std::string dial_up_kind(const NetworkInterfaceInfo& iface);

using InterfaceLister = std::function<std::vector<NetworkInterfaceInfo>()>;

// The machine's interfaces as the system reports them; the link type and device type are read
// from `sysfs_net` (the system's /sys/class/net), and stay unknown where it does not say.
std::vector<NetworkInterfaceInfo> system_network_interfaces(const std::string& sysfs_net = "/sys/class/net");

// Number of active dial-up connections; 0 when there is none or counting fails. With none the
// array is left as it was; otherwise it holds one record per connection.
int32_t get_ras_connections(
    std::vector<RasConnectionRecord>& ras_connections,
    const InterfaceLister& lister = [] { return system_network_interfaces(); });

}  // namespace qf
