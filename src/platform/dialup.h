// Counting dial-up connections: on Linux, network interfaces that are up and point-to-point
// (ppp, wwan and the like).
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
