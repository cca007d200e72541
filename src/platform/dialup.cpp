#include "platform/dialup.h"

#include <QNetworkInterface>

namespace qf {

std::vector<NetworkInterfaceInfo> system_network_interfaces() {
    std::vector<NetworkInterfaceInfo> result;
    for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
        const auto flags = iface.flags();
        result.push_back({iface.name().toStdString(), flags.testFlag(QNetworkInterface::IsUp),
                          flags.testFlag(QNetworkInterface::IsPointToPoint)});
    }
    return result;
}

int32_t get_ras_connections(std::vector<RasConnectionRecord>& ras_connections, const InterfaceLister& lister) {
    try {
        std::vector<RasConnectionRecord> found;
        int32_t handle = 0;
        for (const auto& iface : lister()) {
            if (!iface.up || !iface.point_to_point) continue;
            RasConnectionRecord rec;
            rec.handle = ++handle;
            rec.entry_name = iface.name.substr(0, 256);
            rec.device_type = "ppp";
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
