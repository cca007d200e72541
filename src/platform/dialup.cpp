#include "platform/dialup.h"

#include <QNetworkInterface>
#include <fstream>
#include <string_view>

namespace qf {

namespace {

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// The first line of a small sysfs file, "" when it cannot be read.
std::string first_line(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) return {};
    return line;
}

int read_link_type(const std::string& path) {
    const std::string text = first_line(path);
    if (text.empty()) return kLinkTypeUnknown;
    try {
        size_t used = 0;
        const int value = std::stoi(text, &used);
        return used == text.size() ? value : kLinkTypeUnknown;
    } catch (...) {
        return kLinkTypeUnknown;
    }
}

std::string read_device_type(const std::string& uevent_path) {
    std::ifstream in(uevent_path);
    std::string line;
    while (std::getline(in, line)) {
        if (starts_with(line, "DEVTYPE=")) return line.substr(8);
    }
    return {};
}

}  // namespace

std::string dial_up_kind(const NetworkInterfaceInfo& iface) {
    if (!iface.up) return {};
    // The kernel's own word for the device, where it gives one, settles it.
    if (iface.device_type == "wwan") return "wwan";
    if (iface.device_type == "ppp" || iface.link_type == kLinkTypePpp) return "ppp";
    if (!iface.device_type.empty() || iface.link_type != kLinkTypeUnknown) {
        // A modem the driver names by its kind only (no device type given).
        return starts_with(iface.name, "wwan") ? "wwan" : std::string();
    }
    // Nothing known but the name: only the names the kernel gives dial-up links.
    if (starts_with(iface.name, "ppp")) return "ppp";
    if (starts_with(iface.name, "wwan")) return "wwan";
    return {};
}

std::vector<NetworkInterfaceInfo> system_network_interfaces(const std::string& sysfs_net) {
    std::vector<NetworkInterfaceInfo> result;
    for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
        const auto flags = iface.flags();
        NetworkInterfaceInfo info;
        info.name = iface.name().toStdString();
        info.up = flags.testFlag(QNetworkInterface::IsUp);
        info.point_to_point = flags.testFlag(QNetworkInterface::IsPointToPoint);
        // A name with a path separator never comes from the kernel; it is not looked up.
        if (info.name.find('/') == std::string::npos && info.name != "." && info.name != "..") {
            const std::string folder = sysfs_net + "/" + info.name;
            info.link_type = read_link_type(folder + "/type");
            info.device_type = read_device_type(folder + "/uevent");
        }
        result.push_back(std::move(info));
    }
    return result;
}

int32_t get_ras_connections(std::vector<RasConnectionRecord>& ras_connections, const InterfaceLister& lister) {
    try {
        std::vector<RasConnectionRecord> found;
        int32_t handle = 0;
        for (const auto& iface : lister()) {
            const std::string kind = dial_up_kind(iface);
            if (kind.empty()) continue;
            RasConnectionRecord rec;
            rec.handle = ++handle;
            rec.entry_name = iface.name.substr(0, 256);
            rec.device_type = kind;
            rec.device_name = iface.name.substr(0, 128);
            found.push_back(std::move(rec));
        }
        if (found.empty()) return 0;
        ras_connections = std::move(found);
        return static_cast<int32_t>(ras_connections.size());
    } catch (...) {
        return 0;
    }
}

}  // namespace qf
