#include "net/p2p/p2p_context.h"

#include <chrono>
#include <climits>
#include <system_error>
#include <utility>

#include "net/p2p/generator.h"
#include "net/p2p/p2p_error.h"
#include "net/p2p/p2p_local_service.h"
#include "net/p2p/p2p_multicast_service.h"
#include "net/p2p/p2p_private_service.h"
#include "net/p2p/p2p_relay_service.h"
#include "net/p2p/p2p_stun_service.h"
#include "util/log/log.h"
#include "util/threads/thread_name.h"

namespace knet::p2p {

std::atomic<int> wanTtl{0};

namespace {

constexpr const char* kTag = "p2p";

std::shared_ptr<kutil::container::MsgQueue> makeInbox(
    const std::shared_ptr<kutil::threads::Semaphore>& semaphore) {
    // Locked in every mode: pushes come from more than one thread.
    auto inbox = std::make_shared<kutil::container::MsgQueue>(0, true);
    inbox->setNotEmptySemaphore(semaphore);
    return inbox;
}

}  // namespace

P2PContext::P2PContext(std::shared_ptr<Delegate> factory)
    : semaphore(kutil::threads::Semaphore::create()),
      generator(factory ? std::move(factory) : std::make_shared<Generator>()) {
    inbox = makeInbox(semaphore);
}

P2PContext::~P2PContext() {
    {
        std::lock_guard<std::mutex> lock(probeGate->mutex);
        probeGate->open = false;
    }
    threadRunning = false;
    if (semaphore) semaphore->notifyAll();
    if (thread && thread->joinable()) thread->join();
    upnpWorker.stop();
    upnp.stop();
    if (inbox) inbox->clear();
}

kutil::ErrorHolder P2PContext::setCondMutex(std::shared_ptr<kutil::threads::Semaphore> s,
                                            bool sameThread) {
    (void)sameThread;  // the inbox keeps its lock either way
    if (!inbox || !s || inbox->size() > 0 || !services.empty() || !stoppingServices.empty() ||
        threadRunning) {
        kutil::Log::print(kutil::Log::Error, kTag,
                          "P2PContext is running already, not support to set cond mutex now\n");
        return kutil::makeError(error::kBadArgument);
    }
    externalSemaphore = true;
    semaphore = std::move(s);
    inbox = makeInbox(semaphore);
    return nullptr;
}

kutil::ErrorHolder P2PContext::setClientId(const std::array<std::string, 9>& info) {
    auto record = std::make_shared<P2PClientInfo>();
    record->uuid = info[0];
    record->category = info[1];
    record->clientModel = info[2];
    record->appVer = info[3];
    record->appType = info[4];
    record->ospf = info[5];
    record->netType = info[6];
    record->locale = info[7];
    record->model = info[8];
    clientInfo = std::move(record);
    const int result = upnp.setClientId(info[0]);
    return kutil::errorUnlessZero(result);
}

void P2PContext::setServerInfo(const P2PServerInfo& info) {
    serverInfo = std::make_shared<P2PServerInfo>(info);
}

std::shared_ptr<P2PService> P2PContext::makeService(int kind, int id, int version) {
    switch (kind) {
    case 1:
        if (auto p = generator->createRelayProtocol(version)) return std::make_shared<P2PRelayService>(id, p);
        break;
    case 2:
        if (auto p = generator->createStunProtocol(version)) return std::make_shared<P2PStunService>(id, p);
        break;
    case 3:
        if (auto p = generator->createLocalProtocol(version)) return std::make_shared<P2PLocalService>(id, p);
        break;
    case 4:
        if (auto p = generator->createMulticastProtocol(version)) {
            return std::make_shared<P2PMulticastService>(id, p);
        }
        break;
    case 5:
        if (auto p = generator->createPrivateProtocol(version)) return std::make_shared<P2PPrivateService>(id, p);
        break;
    default:
        break;
    }
    return nullptr;
}

kutil::ErrorHolder P2PContext::createService(const P2PParams& params, int* serviceId) {
    const int kind = params.iServiceType;
    if (kind < 1 || kind > 5) return kutil::makeError(error::kUnknownServiceType);
    const bool cloudRoad = kind == 1 || kind == 2;
    if (cloudRoad) {
        if (!clientInfo || !serverInfo) return kutil::makeError(error::kUnavailable);
        if (serverInfo->token.empty() || serverInfo->cloudService.empty()) {
            return kutil::makeError(error::kBadArgument);
        }
    }
    // The id is spent even when a later step fails.
    const int id = static_cast<int>(idGenerator.next());
    if (serviceId) *serviceId = id;
    auto service = makeService(kind, id, params.iP2PVerID);
    if (!service) return kutil::makeError(error::kUnavailable);
    if ((kind >= 3 && !clientInfo) || (kind == 5 && !serverInfo)) {
        return kutil::makeError(error::kUnavailable);
    }
    auto shared = std::make_shared<P2PParams>(params);
    service->setSemaphore(semaphore);
    service->init(shared, clientInfo, serverInfo);
    if (kind == 2) {
        if (auto stun = std::static_pointer_cast<P2PStunService>(service)->stunProtocol()) {
            stun->setNatType(params.natType);
            stun->setUpnpHelper(&upnp);
            stun->setUpnpWorker(&upnpWorker);
        }
    }
    addService(id, std::move(service));
    return nullptr;
}

void P2PContext::addService(int id, std::shared_ptr<P2PService> service) {
    auto msg = std::make_shared<P2PConnectionMsg>();
    msg->service = std::move(service);
    push(std::move(msg), P2PMsg::kConnection, id);
    // The UPnP port mapper starts with the first service; its result does
    // not matter to the service.
    if (upnpPending) {
        upnp.start();
        upnpPending = false;
    }
}

void P2PContext::push(std::shared_ptr<P2PMsg> msg, int type, int serviceId) {
    msg->type = type;
    msg->serviceId = serviceId;
    // The context outlives its inbox's messages: the destructor empties the inbox.
    msg->callback = [this](std::shared_ptr<kutil::container::Message> m) { handleMessage(m); };
    inbox->push(std::move(msg));
}

kutil::ErrorHolder P2PContext::destroyService(int serviceId) {
    push(std::make_shared<P2PDestroyMsg>(), P2PMsg::kDestroy, serviceId);
    return nullptr;
}

kutil::ErrorHolder P2PContext::reuseService(int serviceId, std::function<void()> callback) {
    auto msg = std::make_shared<P2PReuseMsg>();
    msg->reuseCallback = std::move(callback);
    push(std::move(msg), P2PMsg::kReuse, serviceId);
    return nullptr;
}

kutil::ErrorHolder P2PContext::updateTimeout(int serviceId, uint64_t timeout) {
    auto msg = std::make_shared<P2PUpdateTimeoutMsg>();
    msg->timeout = timeout;
    push(std::move(msg), P2PMsg::kUpdateTimeout, serviceId);
    return nullptr;
}

kutil::ErrorHolder P2PContext::updateLifeTime(int serviceId) {
    push(std::make_shared<P2PUpdateLifeTimeMsg>(), P2PMsg::kUpdateLifeTime, serviceId);
    return nullptr;
}

kutil::ErrorHolder P2PContext::updatePassword(int serviceId, const std::string& password) {
    auto msg = std::make_shared<P2PUpdatePasswordMsg>();
    msg->password = password;
    push(std::move(msg), P2PMsg::kUpdatePassword, serviceId);
    return nullptr;
}

kutil::ErrorHolder P2PContext::updateServiceType(int serviceId, const std::string& serviceType) {
    auto msg = std::make_shared<P2PUpdateServiceTypeMsg>();
    msg->serviceType = serviceType;
    push(std::move(msg), P2PMsg::kUpdateServiceType, serviceId);
    return nullptr;
}

kutil::ErrorHolder P2PContext::updateShare(int serviceId, bool share, const std::string& first,
                                           const std::string& second) {
    auto msg = std::make_shared<P2PUpdateShareMsg>();
    msg->share = share;
    msg->first = first;
    msg->second = second;
    push(std::move(msg), P2PMsg::kUpdateShare, serviceId);
    return nullptr;
}

void P2PContext::notifyNetworkChange() {
    auto msg = std::make_shared<P2PMsg>();
    msg->type = P2PMsg::kResetTtl;
    msg->callback = [this](std::shared_ptr<kutil::container::Message>) { ttlState = 0; };
    inbox->push(std::move(msg));
    upnp.onNetworkChange();
}

void P2PContext::handleMessage(const std::shared_ptr<kutil::container::Message>& message) {
    auto msg = std::dynamic_pointer_cast<P2PMsg>(message);
    if (!msg) return;
    if (msg->type == P2PMsg::kConnection) {
        auto connection = std::static_pointer_cast<P2PConnectionMsg>(msg);
        services[msg->serviceId] = connection->service;
        return;
    }
    auto it = services.find(msg->serviceId);
    if (it == services.end()) return;  // gone already: nothing to change
    P2PService& service = *it->second;
    const auto& params = service.parameters();
    switch (msg->type) {
    case P2PMsg::kDestroy:
        if (!service.stop()) stoppingServices[msg->serviceId] = it->second;
        services.erase(it);
        break;
    case P2PMsg::kReuse: {
        auto reuse = std::static_pointer_cast<P2PReuseMsg>(msg);
        service.reuse(reuse->reuseCallback);
        break;
    }
    case P2PMsg::kUpdateTimeout: {
        const auto timeout = static_cast<int64_t>(std::static_pointer_cast<P2PUpdateTimeoutMsg>(msg)->timeout);
        if (params && timeout != params->llRecvTimeout) {
            params->llRecvTimeout = timeout;
            if (auto proto = service.protocol()) proto->setTimeout(timeout);
        }
        break;
    }
    case P2PMsg::kUpdatePassword:
        if (params) params->strPassword = std::static_pointer_cast<P2PUpdatePasswordMsg>(msg)->password;
        break;
    case P2PMsg::kUpdateShare:
        if (params) {
            auto share = std::static_pointer_cast<P2PUpdateShareMsg>(msg);
            params->share = share->share;
            params->shareFirst = share->first;
            params->shareSecond = share->second;
        }
        break;
    case P2PMsg::kUpdateServiceType:
        if (params) {
            params->serviceTypeName = std::static_pointer_cast<P2PUpdateServiceTypeMsg>(msg)->serviceType;
        }
        break;
    case P2PMsg::kUpdateLifeTime:
        service.refreshLifeTime();
        break;
    default:
        break;
    }
}

void P2PContext::stepServices(std::map<int, std::shared_ptr<P2PService>>& map) {
    for (auto it = map.begin(); it != map.end();) {
        auto current = it++;
        std::shared_ptr<P2PService> service = current->second;
        auto result = service->process();
        if (ttlState == 0) {
            std::string target = service->ttlTarget();
            if (!target.empty()) {
                ttlTarget = target;
                ttlState = 1;
                startTtlProbe(ttlTarget);
            }
        }
        if (result && *result == error::kFinished) {
            kutil::Log::print(kutil::Log::Debug, kTag, "p2p service %d(%p) exit\n", current->first,
                              static_cast<void*>(service.get()));
            map.erase(current);
        }
    }
}

void P2PContext::process() {
    for (int n = 0; n < maxMessagesPerStep && inbox->size() > 0; ++n) {
        // Only this thread pops: a non-empty count means pop() has a message.
        auto message = inbox->pop();
        if (auto cb = std::dynamic_pointer_cast<kutil::container::CallbackMessage>(message)) cb->invoke();
    }
    stepServices(services);
    stepServices(stoppingServices);
}

int64_t P2PContext::nextTimeout() {
    if (inbox->size() > 0) return 0;
    int64_t t = INT64_MAX;
    for (auto* map : {&services, &stoppingServices}) {
        for (auto& entry : *map) {
            const int64_t s = entry.second->nextTimeout();
            if (s < t) t = s;
            if (t <= 0) break;
        }
    }
    if (t <= 0) return 0;
    return t > kLongestWaitMs ? kLongestWaitMs : t;
}

bool P2PContext::serviceHasWork() const {
    for (const auto* map : {&services, &stoppingServices}) {
        for (const auto& entry : *map) {
            if (entry.second->mayHaveWork()) return true;
        }
    }
    return false;
}

void P2PContext::startTtlProbe(const std::string& target) {
    icmpClient = ICMPClient::create();
    std::weak_ptr<ProbeGate> gate = probeGate;
    const int result = icmpClient->quickGetTtl(target, [this, gate](int value, int64_t delay) {
        auto g = gate.lock();
        if (!g) return;
        std::lock_guard<std::mutex> lock(g->mutex);
        if (g->open) onTtlResult(value, delay);
    });
    // A probe that could not start reports nothing: the context stops waiting for it.
    if (result != 0) onTtlResult(-1, -1);
}

void P2PContext::onTtlResult(int value, int64_t delayMs) {
    kutil::Log::print(kutil::Log::Debug, kTag, "[TTL] get ttl:%d, deley time:%lld ms\n", value,
                      static_cast<long long>(delayMs));
    auto msg = kutil::container::CallbackMessage::create();
    msg->callback = [this, value](std::shared_ptr<kutil::container::Message>) {
        if (value <= 0) {
            ttlState = -1;
        } else {
            ttl = value;
            ttlState = 2;
            wanTtl = value;
        }
    };
    inbox->push(std::move(msg));
}

std::shared_ptr<P2PService> P2PContext::findService(int id) const {
    auto it = services.find(id);
    return it == services.end() ? nullptr : it->second;
}

std::shared_ptr<P2PService> P2PContext::findStopping(int id) const {
    auto it = stoppingServices.find(id);
    return it == stoppingServices.end() ? nullptr : it->second;
}

kutil::ErrorHolder P2PContext::start() {
    if (threadRunning) {
        kutil::Log::print(kutil::Log::Error, kTag, "P2P thread is running, ignore this start\n");
        return nullptr;
    }
    threadRunning = true;
    try {
        thread = std::make_shared<std::thread>([this] { run(); });
    } catch (const std::system_error&) {
        kutil::Log::print(kutil::Log::Error, kTag, "Create p2p thread error\n");
        threadRunning = false;
        return kutil::makeError(error::kUnknownServiceType);
    }
    kutil::Log::print(kutil::Log::Debug, kTag, "Create p2p thread succeed\n");
    return nullptr;
}

void P2PContext::stop() {
    threadRunning = false;
    semaphore->notifyAll();
    if (thread) {
        if (thread->joinable()) thread->join();
        thread.reset();
    }
    upnp.stop();
}

void P2PContext::run() {
    kutil::threads::setThreadName("p2pContext");
    while (threadRunning) {
        const int64_t t = nextTimeout();
        if (t > 0) {
            std::unique_lock<std::mutex> lock(semaphore->mutex);
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(t);
            // Nothing here waits for a buffer's mutex: its writers hold it
            // while they signal this semaphore.
            semaphore->cond.wait_until(lock, until, [this] {
                return !threadRunning || inbox->size() > 0 || serviceHasWork();
            });
        }
        process();
    }
}

}  // namespace knet::p2p
