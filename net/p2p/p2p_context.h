#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <string>
#include <thread>

#include "net/p2p/delegate.h"
#include "net/p2p/icmp_client.h"
#include "net/p2p/p2p_client_info.h"
#include "net/p2p/p2p_msg.h"
#include "net/p2p/p2p_params.h"
#include "net/p2p/p2p_server_info.h"
#include "net/p2p/p2p_service.h"
#include "net/p2p/upnp_helper.h"
#include "net/p2p/upnp_mapping_worker.h"
#include "util/container/msg_queue.h"
#include "util/error_holder.h"
#include "util/id_generator.h"
#include "util/threads/semaphore.h"

namespace knet::p2p {

// The last hop count the TTL probe measured toward this client's public
// address; 0 until one is known. The STUN punching reads it.
extern std::atomic<int> wanTtl;

// The single owner of every P2P connection service of the process.
//
// Threads: one thread processes the context (process, nextTimeout,
// handleMessage): the pipe manager's or the own "p2pContext" thread.
// The posting operations may be called from any thread: they only build a
// message and push it onto the inbox, which keeps its lock in either mode
// (the TTL probe's thread and the pipes both push). setClientId,
// setServerInfo and createService run on the one thread that owns the pipes
// (they share the two info records). Services, both maps and the TTL fields belong to the processing
// thread.
class P2PContext {
public:
    static constexpr int kMaxMessagesPerStep = 20;
    static constexpr int64_t kLongestWaitMs = 3600000;

    // A factory for tests; the Generator otherwise.
    explicit P2PContext(std::shared_ptr<Delegate> generator = nullptr);
    ~P2PContext();
    P2PContext(const P2PContext&) = delete;
    P2PContext& operator=(const P2PContext&) = delete;

    kutil::ErrorHolder setCondMutex(std::shared_ptr<kutil::threads::Semaphore> semaphore,
                                    bool sameThread);
    kutil::ErrorHolder setClientId(const std::array<std::string, 9>& info);
    void setServerInfo(const P2PServerInfo& info);
    kutil::ErrorHolder createService(const P2PParams& params, int* serviceId);
    kutil::ErrorHolder destroyService(int serviceId);
    kutil::ErrorHolder reuseService(int serviceId, std::function<void()> callback);
    kutil::ErrorHolder updateTimeout(int serviceId, uint64_t timeout);
    kutil::ErrorHolder updateLifeTime(int serviceId);
    kutil::ErrorHolder updatePassword(int serviceId, const std::string& password);
    kutil::ErrorHolder updateServiceType(int serviceId, const std::string& serviceType);
    kutil::ErrorHolder updateShare(int serviceId, bool share, const std::string& first,
                                   const std::string& second);
    // Posts the service under `id`; it is stepped once the message has run.
    void addService(int id, std::shared_ptr<P2PService> service);
    void notifyNetworkChange();
    void process();
    int64_t nextTimeout();
    kutil::ErrorHolder start();
    void stop();

    // The probe's report, from whichever thread it runs on.
    void onTtlResult(int ttl, int64_t delayMs);

    // Read on the processing thread (tests).
    int ttlStateNow() const { return ttlState; }
    int ttlNow() const { return ttl; }
    const std::string& ttlTargetNow() const { return ttlTarget; }
    int pendingMessages() const { return inbox->size(); }
    size_t serviceCount() const { return services.size(); }
    size_t stoppingCount() const { return stoppingServices.size(); }
    std::shared_ptr<P2PService> findService(int id) const;
    std::shared_ptr<P2PService> findStopping(int id) const;
    std::shared_ptr<kutil::threads::Semaphore> wakeSemaphore() const { return semaphore; }
    UPnPHelper& upnpHelper() { return upnp; }
    // Some service has a reply queued or data to send. Never waits for a
    // lock, so an owner may ask it under the wake-up semaphore's mutex.
    bool mayHaveWork() const { return serviceHasWork(); }

private:
    void handleMessage(const std::shared_ptr<kutil::container::Message>& message);
    void push(std::shared_ptr<P2PMsg> msg, int type, int serviceId);
    std::shared_ptr<P2PService> makeService(int kind, int id, int version);
    void stepServices(std::map<int, std::shared_ptr<P2PService>>& map);
    // Starts the hop-count probe toward `target`; the probe comes with the
    // UPnP mapper and reports through onTtlResult.
    void startTtlProbe(const std::string& target);
    // Some service has a reply queued or data to send.
    bool serviceHasWork() const;
    void run();

    int maxMessagesPerStep = kMaxMessagesPerStep;
    std::atomic<bool> threadRunning{false};
    std::shared_ptr<std::thread> thread;
    int ttlState = 0;
    int ttl = 0;
    std::string ttlTarget;
    std::shared_ptr<ICMPClient> icmpClient;
    // The probe reports from its I/O thread; its callback reaches the
    // context only while this says the context is alive.
    struct ProbeGate {
        std::mutex mutex;
        bool open = true;
    };
    std::shared_ptr<ProbeGate> probeGate = std::make_shared<ProbeGate>();
    std::shared_ptr<P2PClientInfo> clientInfo;
    std::shared_ptr<P2PServerInfo> serverInfo;
    // Ordered maps: services are stepped in id order, so a pass is repeatable.
    std::map<int, std::shared_ptr<P2PService>> services;
    std::map<int, std::shared_ptr<P2PService>> stoppingServices;
    bool externalSemaphore = false;
    std::shared_ptr<kutil::threads::Semaphore> semaphore;
    std::shared_ptr<kutil::container::MsgQueue> inbox;
    bool upnpPending = true;
    UPnPHelper upnp;
    // The STUN attempts' mapping requests; stopped before upnp goes.
    UpnpMappingWorker upnpWorker;
    kutil::IdGenerator idGenerator{0};
    std::shared_ptr<Delegate> generator;
};

}  // namespace knet::p2p
