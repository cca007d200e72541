// Counting dial-up connections: on Linux, network interfaces that are up and point-to-point
// (ppp, wwan and the like).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/main_window.h"

namespace qf {

struct NetworkInterfaceInfo {
    std::string name;
    bool up = false;
    bool point_to_point = false;
};

using InterfaceLister = std::function<std::vector<NetworkInterfaceInfo>()>;

// The machine's interfaces as the system reports them.
std::vector<NetworkInterfaceInfo> system_network_interfaces();

// Number of active dial-up connections; 0 when there is none or counting fails. With none the
// array is left as it was; otherwise it holds one record per connection.
int32_t get_ras_connections(std::vector<RasConnectionRecord>& ras_connections,
                            const InterfaceLister& lister = system_network_interfaces);

}  // namespace qf
