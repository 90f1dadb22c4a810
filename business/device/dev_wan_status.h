#pragma once

#include <cstdint>
#include <string>

namespace kbusiness::device {

// The state of one wired port as the device reports it: the WAN port, or the
// LAN port of a device in multi-address mode.
struct DevWanStatus {
    int32_t protocol = 0;  // 0 pppoe, 1 static, 2 dhcp
    int32_t downSpeed = 0;
    int32_t upSpeed = 0;
    int32_t linkStatus = 0;
    int32_t pppoeLinkStatus = 0;
    std::string mac;
    std::string ipaddr;
    std::string netmask;
    std::string gateway;
    std::string priDns;
    std::string sndDns;
    int32_t upTime = 0;  // -1 when the device gives none
    int32_t phyStatus = 0;
    int32_t ifIndex = 0;      // N of the port name ethN
    int32_t masterIndex = 0;  // N of the bond master
    int32_t workMode = 0;     // 0 none, 1 bond0, 2 bond1, 3 multi_lan
};

}  // namespace kbusiness::device
