#include "net/p2p/upnp/upnp.h"

#include <miniupnpc/upnperrors.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "util/log/log.h"

namespace knet::p2p::upnp {

namespace {

constexpr const char* kTag = "UPnP";
// The router's table is walked entry by entry; a router that never ends it
// must not keep the walk going.
constexpr int kMostEntries = 1024;

}  // namespace

UPnP::UPnP() {
    std::memset(&urls_, 0, sizeof urls_);
    std::memset(&data_, 0, sizeof data_);
}

UPnP::~UPnP() { release(); }

void UPnP::release() {
    FreeUPNPUrls(&urls_);
    std::memset(&urls_, 0, sizeof urls_);
    if (devices_) freeUPNPDevlist(devices_);
    devices_ = nullptr;
}

int UPnP::discover() {
    release();
    int error = 0;
    devices_ = upnpDiscover(kDiscoverWaitMs, nullptr, nullptr, UPNP_LOCAL_PORT_ANY, 0, 2, &error);
    if (!devices_) {
        kutil::Log::print(kutil::Log::Debug, kTag, "UPnP dev not found: %d\n", error);
        return kNoDevice;
    }
    char lan[64] = {};
    std::memset(&data_, 0, sizeof data_);
    const int result = UPNP_GetValidIGD(devices_, &urls_, &data_, lan, sizeof lan);
    kutil::Log::print(kutil::Log::Debug, kTag, "UPNP_GetValidIGD result: %d, InternalIP: %s\n", result, lan);
    if (result <= 0) return kNoIgd;
    lanAddress_ = lan;
    return 0;
}

int UPnP::refreshExternalIp() {
    if (!urls_.controlURL) return kNoExternalIp;
    char ip[40] = {};
    const int code = UPNP_GetExternalIPAddress(urls_.controlURL, data_.first.servicetype, ip);
    if (code != UPNPCOMMAND_SUCCESS) {
        kutil::Log::print(kutil::Log::Debug, kTag, "UPNP_GetExternalIPAddress failed: %d\n", code);
        return kNoExternalIp;
    }
    externalIp_ = ip;
    return 0;
}

bool UPnP::mappingDescription(const std::string& suffix, std::string& out) {
    if (suffix.empty()) return false;
    out = "p2p-" + suffix;
    return true;
}

kutil::Result<int, int> UPnP::addPortMapping(const std::string& descriptionSuffix, int internalPort,
                                             int externalPort, bool anyPort) {
    using R = kutil::Result<int, int>;
    if (!urls_.controlURL) return R::ofError(kMappingRefused);
    std::string description;
    mappingDescription(descriptionSuffix, description);
    const std::string in = std::to_string(internalPort);
    const std::string ext = std::to_string(externalPort);
    // An empty description is sent as it is: the library would put its own
    // name in place of a null one.
    auto add = [&](const char* lease, char* reserved) {
        if (anyPort) {
            return UPNP_AddAnyPortMapping(urls_.controlURL, data_.first.servicetype, ext.c_str(), in.c_str(),
                                          lanAddress_.c_str(), description.c_str(), "UDP", nullptr, lease,
                                          reserved);
        }
        return UPNP_AddPortMapping(urls_.controlURL, data_.first.servicetype, ext.c_str(), in.c_str(),
                                   lanAddress_.c_str(), description.c_str(), "UDP", nullptr, lease);
    };
    char reserved[6] = {};
    int code = add(kLeaseSeconds, reserved);
    // A router that takes permanent leases only gets one.
    if (code == kOnlyPermanentLeases) code = add("0", reserved);
    if (code != UPNPCOMMAND_SUCCESS) {
        kutil::Log::print(kutil::Log::Debug, kTag, "UPNP_AddPortMapping ec: %d (%s)\n", code, strupnperror(code));
        return R::ofError(kMappingRefused);
    }
    if (!anyPort) return R::ofValue(externalPort);
    reserved[sizeof reserved - 1] = '\0';
    char* end = nullptr;
    const long port = std::strtol(reserved, &end, 10);
    if (end == reserved || port < 1 || port > 65535) return R::ofError(kMappingRefused);
    return R::ofValue(static_cast<int>(port));
}

int UPnP::deletePortMapping(const std::string& externalPort) {
    if (!urls_.controlURL) return kDeleteRefused;
    const int code =
        UPNP_DeletePortMapping(urls_.controlURL, data_.first.servicetype, externalPort.c_str(), "UDP", nullptr);
    if (code != UPNPCOMMAND_SUCCESS) {
        kutil::Log::print(kutil::Log::Debug, kTag, "UPNP_DeletePortMapping ec: %d (%s)\n", code,
                          strupnperror(code));
        return kDeleteRefused;
    }
    return 0;
}

int UPnP::deletePortMapping(int externalPort) {
    if (externalPort < 1) return 0;
    return deletePortMapping(std::to_string(externalPort));
}

void UPnP::listPortMappings(std::list<PortMappingEntry>& list) {
    if (!urls_.controlURL) return;
    for (int index = 0; index < kMostEntries; ++index) {
        PortMappingEntry e;
        const std::string i = std::to_string(index);
        const int code = UPNP_GetGenericPortMappingEntry(
            urls_.controlURL, data_.first.servicetype, i.c_str(), e.externalPort, e.internalClient,
            e.internalPort, e.protocol, e.description, e.enabled, e.remoteHost, e.leaseDuration);
        if (code != UPNPCOMMAND_SUCCESS) return;
        // The library copies at most the buffer's size: make every text end.
        e.internalClient[sizeof e.internalClient - 1] = '\0';
        e.internalPort[sizeof e.internalPort - 1] = '\0';
        e.externalPort[sizeof e.externalPort - 1] = '\0';
        e.protocol[sizeof e.protocol - 1] = '\0';
        e.description[sizeof e.description - 1] = '\0';
        e.enabled[sizeof e.enabled - 1] = '\0';
        e.remoteHost[sizeof e.remoteHost - 1] = '\0';
        e.leaseDuration[sizeof e.leaseDuration - 1] = '\0';
        list.push_back(e);
    }
}

void UPnP::logDevices(const UPNPDev* list) {
    kutil::Log::print(kutil::Log::Debug, kTag, "List of UPNP devices found on the network:\n");
    for (const UPNPDev* d = list; d; d = d->pNext) {
        kutil::Log::print(kutil::Log::Debug, kTag, "desc: %s\n st: %s\n\n", d->descURL, d->st);
    }
}

void UPnP::logStatus(const UPNPUrls& urls, const IGDdatas& data) {
    char type[64] = {};
    if (UPNP_GetConnectionTypeInfo(urls.controlURL, data.first.servicetype, type) == UPNPCOMMAND_SUCCESS) {
        kutil::Log::print(kutil::Log::Debug, kTag, "Connection Type: %s\n", type);
    } else {
        kutil::Log::print(kutil::Log::Debug, kTag, "GetConnectionTypeInfo failed.\n");
    }
    char status[64] = {};
    char lastError[64] = {};
    unsigned int uptime = 0;
    if (UPNP_GetStatusInfo(urls.controlURL, data.first.servicetype, status, &uptime, lastError) ==
        UPNPCOMMAND_SUCCESS) {
        kutil::Log::print(kutil::Log::Debug, kTag, "Status: %s, uptime=%us, LastConnectionError: %s\n", status,
                          uptime, lastError);
        const time_t started = time(nullptr) - time_t(uptime);
        char when[32] = {};
        struct tm local {};
        if (localtime_r(&started, &local)) strftime(when, sizeof when, "%c\n", &local);
        kutil::Log::print(kutil::Log::Debug, kTag, "  Time started: %s", when);
    } else {
        kutil::Log::print(kutil::Log::Debug, kTag, "GetStatusInfo failed.\n");
    }
    unsigned int down = 0;
    unsigned int up = 0;
    if (UPNP_GetLinkLayerMaxBitRates(urls.controlURL_CIF, data.CIF.servicetype, &down, &up) ==
        UPNPCOMMAND_SUCCESS) {
        auto rate = [](const char* head, unsigned int bps) {
            std::string line = head + std::to_string(bps) + " bps";
            if (bps >= 1000000) {
                line += " (" + std::to_string(bps / 1000000) + "." + std::to_string((bps / 100000) % 10) + " Mbps)";
            } else if (bps >= 1000) {
                line += " (" + std::to_string(bps / 1000) + " Kbps)";
            }
            return line;
        };
        const std::string line = rate("MaxBitRateDown: ", down) + rate("   MaxBitRateUp ", up) + "\n";
        kutil::Log::print(kutil::Log::Debug, kTag, "%s", line.c_str());
    } else {
        kutil::Log::print(kutil::Log::Debug, kTag, "GetLinkLayerMaxBitRates failed.\n");
    }
    char ip[40] = {};
    const int code = UPNP_GetExternalIPAddress(urls.controlURL, data.first.servicetype, ip);
    if (code == UPNPCOMMAND_SUCCESS) {
        kutil::Log::print(kutil::Log::Debug, kTag, "ExternalIPAddress = %s\n", ip);
    } else {
        kutil::Log::print(kutil::Log::Debug, kTag, "GetExternalIPAddress failed. (errorcode=%d)\n", code);
    }
}

}  // namespace knet::p2p::upnp
