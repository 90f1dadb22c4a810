#pragma once

#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>

#include <list>
#include <string>

#include "util/result.h"

namespace knet::p2p::upnp {

// A thin client of the home router's UPnP Internet Gateway Device: finds the
// gateway, reads its external address and makes, lists and deletes the UDP
// port mappings of this program (description "p2p-" + client id).
//
// Threads: every operation blocks on the network on the caller's thread. The
// object has no lock: its owner serialises the calls.
class UPnP {
public:
    // A row of the router's mapping table, in the library's fixed buffers.
    struct PortMappingEntry {
        char internalClient[16] = {};
        char internalPort[6] = {};
        char externalPort[6] = {};
        char protocol[4] = {};
        char description[80] = {};
        char enabled[6] = {};
        char remoteHost[64] = {};
        char leaseDuration[16] = {};
    };

    // The lease asked for a mapping. A finite one, so that a mapping this
    // program could not delete (a crash, a lost network) does not stay open
    // on the router for ever.
    static constexpr const char* kLeaseSeconds = "3600";
    // The UPnP error of a router that takes only permanent leases.
    static constexpr int kOnlyPermanentLeases = 725;
    static constexpr int kDiscoverWaitMs = 1000;

    static constexpr int kNoDevice = -1;
    static constexpr int kNoIgd = -2;
    static constexpr int kNoExternalIp = -3;
    static constexpr int kMappingRefused = -4;
    static constexpr int kDeleteRefused = -5;

    UPnP();
    virtual ~UPnP();
    UPnP(const UPnP&) = delete;
    UPnP& operator=(const UPnP&) = delete;

    int discover();
    int refreshExternalIp();
    const std::string& externalIp() const { return externalIp_; }
    const std::string& lanAddress() const { return lanAddress_; }
    // The external port now mapped, or kMappingRefused.
    virtual kutil::Result<int, int> addPortMapping(const std::string& descriptionSuffix, int internalPort,
                                           int externalPort, bool anyPort);
    int deletePortMapping(const std::string& externalPort);
    // Ports below 1 are not sent to the router.
    int deletePortMapping(int externalPort);
    void listPortMappings(std::list<PortMappingEntry>& list);
    static bool mappingDescription(const std::string& suffix, std::string& out);

    static void logDevices(const UPNPDev* list);
    static void logStatus(const UPNPUrls& urls, const IGDdatas& data);

private:
    void release();

    UPNPDev* devices_ = nullptr;
    UPNPUrls urls_{};
    IGDdatas data_{};
    std::string lanAddress_;
    std::string externalIp_;
};

}  // namespace knet::p2p::upnp
