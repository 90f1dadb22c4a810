#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "net/p2p/upnp/upnp.h"
#include "util/result.h"

namespace knet::p2p {

// The P2P context's UPnP port mapper. A worker thread finds the internet
// gateway in the background, reads its external address and removes this
// host's stale mappings of this program; then the STUN punching may ask it
// to open a UDP port on the gateway for a punching socket.
//
// Threads: setClientId, start, stop and onNetworkChange come from the
// context's processing thread; addPortMapping from any thread. mappingLock
// serialises the UPnP client between the clean-up and the mapping requests;
// controlLock guards the restart request and the worker's decision to leave.
class UPnPHelper {
public:
    enum State : int {
        Idle = -1,
        Ready = 0,
        Discover = 1,
        ExternalAddress = 2,
        CleanUp = 3,
        Finishing = 4,
        AttemptFailed = 5,
    };
    static constexpr int kMostAttempts = 3;
    static constexpr int kRetryPauseMs = 1000;
    // Descriptions of this program's mappings with the application's client
    // id are longer than this; shorter ones are somebody else's.
    static constexpr size_t kOwnDescriptionLength = 30;

    // `client` replaces the UPnP client (tests); none: the real one.
    explicit UPnPHelper(std::unique_ptr<upnp::UPnP> client = nullptr);
    ~UPnPHelper();
    UPnPHelper(const UPnPHelper&) = delete;
    UPnPHelper& operator=(const UPnPHelper&) = delete;

    int setClientId(const std::string& id);
    int start();
    int stop();
    void onNetworkChange();
    std::string externalIp();
    kutil::Result<uint64_t, int32_t> addPortMapping(unsigned internalPort, unsigned externalPort);

    int stateNow() const { return state.load(); }
    // The worker has work left.
    bool busy() const { return running.load(); }
    // Discovery attempts the worker has started since it was constructed
    // (tests count the retries with it).
    int discoveries() const { return discoveryCount.load(); }
    // A worker thread was started and not yet stopped (the context's thread).
    bool hasWorker() {
        std::lock_guard<std::mutex> lock(lifecycleLock);
        return worker != nullptr;
    }

private:
    void run();
    int startLocked();
    int stopLocked();
    int removeStaleMappings();
    // Waits up to the retry pause; false when stop asked the worker to leave.
    bool pause();

    std::unique_ptr<upnp::UPnP> upnp;
    int attempts = 0;
    std::atomic<bool> running{false};
    std::atomic<int> state{Idle};
    std::mutex mappingLock;
    std::string clientId;  // guarded by mappingLock
    // Serialises start, stop and onNetworkChange (the context's thread and
    // a network-change report may meet); guards worker.
    std::mutex lifecycleLock;
    std::unique_ptr<std::thread> worker;
    std::atomic<bool> stopFlag{false};
    bool restartRequested = false;  // guarded by controlLock
    std::mutex controlLock;
    std::condition_variable wake;  // with controlLock: stop cuts the retry pause short
    std::atomic<int> discoveryCount{0};
};

}  // namespace knet::p2p
