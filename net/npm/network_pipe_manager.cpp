#include "net/npm/network_pipe_manager.h"

#include <array>
#include <chrono>
#include <climits>
#include <cstdio>
#include <random>
#include <system_error>
#include <utility>

#include "net/aio/runner.h"
#include "net/aio/runner_pool.h"
#include "net/npm/npm_error.h"
#include "net/npm/pipe_log.h"
#include "net/npm/pipe_result_msg.h"
#include "net/statistics/log_service.h"
#include "util/log/log.h"
#include "util/threads/thread_name.h"

namespace knet::npm {

namespace {

constexpr const char* kTag = "npm";

using IdResult = kutil::Result<int32_t, int32_t>;

std::array<std::string, 9> clientFields(const knet::p2p::P2PClientInfo& c) {
    return {c.uuid, c.category, c.clientModel, c.appVer, c.appType, c.ospf, c.netType, c.locale, c.model};
}

// a - b, where INT64_MAX in `a` means "no deadline" and stays so.
int64_t until(int64_t deadline, int64_t now) {
    if (deadline == INT64_MAX) return INT64_MAX;
    int64_t left = 0;
    if (__builtin_sub_overflow(deadline, now, &left)) return now > 0 ? INT64_MIN : INT64_MAX;
    return left;
}

template <typename T>
std::shared_ptr<T> as(const std::shared_ptr<NPMMsg>& message) {
    return std::dynamic_pointer_cast<T>(message);
}

}  // namespace

NetworkPipeManager& NetworkPipeManager::instance() {
    // The pipe-log recorder is made first so that it outlives the manager,
    // whose pipes still record while it stops; it numbers its events from
    // the manager's id generator.
    static PipeLogRecorder& recorder = PipeLogRecorder::instance();
    static NetworkPipeManager manager;
    static const bool wired = (recorder.useIds(&manager.idGenerator), true);
    (void)wired;
    return manager;
}

NetworkPipeManager::NetworkPipeManager(NpmClock clock, std::shared_ptr<knet::p2p::Delegate> generator)
    : clock_(std::move(clock)),
      wakeSemaphore(kutil::threads::Semaphore::create()),
      inbox(std::make_shared<kutil::container::MsgQueue>(0, true)),
      p2pContext(std::move(generator)),
      natDetector(knet::p2p::StunClientQuiclyGetNat::create(1)) {
    inbox->setNotEmptySemaphore(wakeSemaphore);
    p2pContext.setCondMutex(wakeSemaphore, true);
    natDetector->setNotifySemaphore(wakeSemaphore);
    clientInfo_ = defaultClientInfo();
    settings_.clientInfo = clientInfo_;
    p2pContext.setClientId(clientFields(clientInfo_));
    // Made here so that the log service exists before the first pipe.
    logService_ = &knet::statistics::LogService::instance();
}

NetworkPipeManager::~NetworkPipeManager() {
    requestStop();
    join();
    p2pContext.stop();
    inbox->clear();
}

knet::p2p::P2PClientInfo NetworkPipeManager::defaultClientInfo() const {
    // The id only has to differ between installations started at the same
    // microsecond; it is no secret.
    std::random_device random;
    char uuid[48];
    const auto wallUs = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    std::snprintf(uuid, sizeof uuid, "%lld%d", static_cast<long long>(wallUs), static_cast<int>(random() % 64));
    knet::p2p::P2PClientInfo info;
    info.uuid = uuid;
    info.category = "Surveillance";
    info.clientModel = "Quorvex";
    info.appVer = "1.0.0";
    return info;
}

kutil::ErrorHolder NetworkPipeManager::start() {
    std::lock_guard<std::mutex> lock(startMutex);
    if (runState_ != kNotStarted) return kutil::makeError(error::kFailed);
    runState_ = kRunning;
    try {
        thread = std::make_shared<std::thread>([this] { run(); });
    } catch (const std::system_error&) {
        kutil::Log::print(kutil::Log::Error, kTag, "Create pipe manager thread error\n");
        runState_ = kNotStarted;
        return kutil::makeError(error::kFailed);
    }
    return nullptr;
}

void NetworkPipeManager::requestStop() {
    int32_t state = runState_;
    // Only a running manager stops; before start there is nothing to stop.
    while (state <= kRunning) {
        if (runState_.compare_exchange_weak(state, kStopRequested)) {
            wakeSemaphore->notifyAll();
            return;
        }
    }
}

void NetworkPipeManager::join() {
    std::shared_ptr<std::thread> t;
    {
        std::lock_guard<std::mutex> lock(startMutex);
        t = std::move(thread);
    }
    if (t && t->joinable()) t->join();
    std::lock_guard<std::mutex> lock(startMutex);
    runState_ = kNotStarted;
}

IdResult NetworkPipeManager::requestPipe(std::shared_ptr<NetworkStartDetectArgs> args,
                                         std::shared_ptr<NPMDevParam> devParam) {
    if (!args || !devParam) return IdResult::ofError(error::kMissingArgument);
    if (devParam->tryType <= 0) return IdResult::ofError(error::kNoConnectionKind);
    const auto id = static_cast<int32_t>(idGenerator.next());
    auto msg = std::make_shared<NPMRequestMsg>();
    msg->args = std::move(args);
    msg->devParam = std::move(devParam);
    post(std::move(msg), NPMMsg::kRequest, id);
    return IdResult::ofValue(id);
}

kutil::ErrorHolder NetworkPipeManager::stopPipe(int32_t pipeId, int32_t p2pMask) {
    return post(std::make_shared<NPMMsg>(), NPMMsg::kStop, pipeId, p2pMask);
}

kutil::ErrorHolder NetworkPipeManager::updateUsing(int32_t pipeId, bool inUse) {
    auto msg = std::make_shared<NPMUpdateUsingMsg>();
    msg->inUse = inUse;
    return post(std::move(msg), NPMMsg::kUpdateUsing, pipeId);
}

kutil::ErrorHolder NetworkPipeManager::updateUserParam(int32_t pipeId, const NPMUserParam& userParam) {
    auto msg = std::make_shared<NPMUpdateUserParamMsg>();
    msg->userParam = userParam;
    return post(std::move(msg), NPMMsg::kUpdateUserParam, pipeId);
}

kutil::ErrorHolder NetworkPipeManager::closePipe(int32_t pipeId) {
    return post(std::make_shared<NPMMsg>(), NPMMsg::kClose, pipeId);
}

kutil::ErrorHolder NetworkPipeManager::updateStunType(const std::string& firstId, const std::string& secondId,
                                                      const std::set<int32_t>& streamTypes, bool add,
                                                      bool switchSet) {
    auto msg = std::make_shared<NPMUpdateStunTypeMsg>();
    msg->firstId = firstId;
    msg->secondId = secondId;
    msg->streamTypes = streamTypes;
    msg->add = add;
    msg->switchSet = switchSet;
    return post(std::move(msg), NPMMsg::kUpdateStunType);
}

kutil::ErrorHolder NetworkPipeManager::updateTimeout(int32_t pipeId, uint64_t timeout) {
    auto msg = std::make_shared<NPMUpdateTimeoutMsg>();
    msg->timeout = timeout;
    return post(std::move(msg), NPMMsg::kUpdateTimeout, pipeId);
}

kutil::ErrorHolder NetworkPipeManager::updateLifeTime(int32_t pipeId) {
    return post(std::make_shared<NPMMsg>(), NPMMsg::kUpdateLifeTime, pipeId);
}

kutil::ErrorHolder NetworkPipeManager::networkChanged(int32_t changeType) {
    auto msg = std::make_shared<NPMNetworkChangeMsg>();
    msg->changeType = changeType;
    return post(std::move(msg), NPMMsg::kNetworkChange);
}

void NetworkPipeManager::backgroundChanged(bool background) {
    auto msg = std::make_shared<NPMBackgroundChangeMsg>();
    msg->background = background;
    post(std::move(msg), NPMMsg::kBackgroundChange);
}

kutil::ErrorHolder NetworkPipeManager::notifyDevices(int32_t mode,
                                                     const std::vector<std::shared_ptr<NPMDevParam>>& devParams) {
    auto msg = std::make_shared<NPMNotifyMsg>();
    msg->mode = mode;
    msg->devParams = devParams;
    return post(std::move(msg), NPMMsg::kNotifyDevices);
}

kutil::ErrorHolder NetworkPipeManager::updateShares(const std::vector<std::shared_ptr<NPMDevParam>>& devParams) {
    auto msg = std::make_shared<NPMNotifyMsg>();
    msg->devParams = devParams;
    return post(std::move(msg), NPMMsg::kUpdateShares);
}

kutil::ErrorHolder NetworkPipeManager::buildPipe(const NPMDevParam& devParam) {
    auto msg = std::make_shared<NPMBuildMsg>();
    msg->devParam = devParam;
    return post(std::move(msg), NPMMsg::kBuild);
}

kutil::ErrorHolder NetworkPipeManager::post(std::shared_ptr<NPMMsg> message, int32_t msgType, int32_t pipeId,
                                            int32_t p2pMask) {
    message->msgType = msgType;
    message->pipeId = pipeId;
    message->p2pMask = p2pMask;
    // The manager outlives its inbox's messages: the destructor empties it.
    message->callback = [this](std::shared_ptr<kutil::container::Message> m) {
        if (auto msg = std::dynamic_pointer_cast<NPMMsg>(m)) handleMessage(msg);
    };
    inbox->push(std::move(message));
    return nullptr;
}

void NetworkPipeManager::handleMessage(const std::shared_ptr<NPMMsg>& message) {
    kutil::Log::print(kutil::Log::Debug, kTag, "Received msg: msgType %d, uiSeqNum %d\n", message->msgType,
                      static_cast<int>(message->seqNum));
    // The class must fit the kind: a handler reads the kind's fields.
    switch (message->msgType) {
    case NPMMsg::kRequest:
        if (auto m = as<NPMRequestMsg>(message)) handleRequest(*m);
        break;
    case NPMMsg::kStop:
    case NPMMsg::kClose:
        handleStopOrClose(*message);
        break;
    case NPMMsg::kNetworkChange:
        if (auto m = as<NPMNetworkChangeMsg>(message)) handleNetworkChange(*m);
        break;
    case NPMMsg::kNotifyDevices:
        if (auto m = as<NPMNotifyMsg>(message)) handleNotify(*m);
        break;
    case NPMMsg::kUpdateShares:
        if (auto m = as<NPMNotifyMsg>(message)) handleUpdateShares(*m);
        break;
    case NPMMsg::kBuild:
        if (auto m = as<NPMBuildMsg>(message)) handleBuild(*m);
        break;
    case NPMMsg::kUpdateStunType:
        if (auto m = as<NPMUpdateStunTypeMsg>(message)) handleUpdateStunType(*m);
        break;
    case NPMMsg::kBackgroundChange:
        if (auto m = as<NPMBackgroundChangeMsg>(message)) handleBackgroundChange(*m);
        break;
    case NPMMsg::kUpdateUsing:
        if (auto m = as<NPMUpdateUsingMsg>(message)) {
            if (auto pipe = pipes.findById(m->pipeId)) {
                pipe->setUsing(m->inUse);
                recordPipeLog("PipeLog", "UpdateUsing, id:" + std::to_string(m->pipeId) + ", to:" +
                                             (m->inUse ? "1" : "0"));
            }
        }
        break;
    case NPMMsg::kUpdateUserParam:
        if (auto m = as<NPMUpdateUserParamMsg>(message)) {
            if (auto pipe = pipes.findById(m->pipeId)) pipe->updateUserParam(m->userParam);
        }
        break;
    case NPMMsg::kUpdateTimeout:
        if (auto m = as<NPMUpdateTimeoutMsg>(message)) {
            if (auto pipe = pipes.findById(m->pipeId)) pipe->updateTimeout(m->timeout);
        }
        break;
    case NPMMsg::kUpdateLifeTime:
        if (auto pipe = pipes.findById(message->pipeId)) pipe->refreshLifetime();
        break;
    default:
        break;  // unknown kinds are ignored
    }
}

void NetworkPipeManager::run() {
    kutil::threads::setThreadName("pipeManager");
    // The runners' wakes are held from pass to pass while more work is due
    // at once, and given when this thread may sleep (or a millisecond on at
    // the latest). A stop and the next request are served in two passes:
    // waking the runner for the closed connection at once would have it
    // take the CPU from this thread (a woken thread tends to run where its
    // waker does) while it builds the next connection; held, the runner
    // wakes once for both. Nothing on this thread waits for a runner's task
    // meanwhile: the callers' callbacks must return quickly, and a close
    // that waits for its runner gives the held wakes first.
    std::optional<aio::Runner::WakeLater> heldWakes;
    std::chrono::steady_clock::time_point heldSince;
    while (runState_ < kFinished) {
        if (!heldWakes) {
            heldWakes.emplace();
            heldSince = std::chrono::steady_clock::now();
        }
        execute();
        p2pContext.process();
        const int64_t p2pDelay = p2pContext.nextTimeout();
        const int64_t ownDelay = nextWaitTime();
        const int64_t delay = p2pDelay < ownDelay ? p2pDelay : ownDelay;
        if (delay > 0 || std::chrono::steady_clock::now() - heldSince >= kLongestWakeHold) heldWakes.reset();
        sleepFor(delay);
        ++passCount_;
    }
    kutil::Log::print(kutil::Log::Debug, kTag, "Pipe manager thread stopped\n");
}

bool NetworkPipeManager::nothingArrived() {
    // A requested stop needs the next pass at once; while the pipes wind
    // down the thread sleeps like a running one, or it would spin until the
    // last service has stopped.
    const int32_t state = runState_;
    if (state == kStoppingPipes && pipes.size() == 0) return false;  // the next pass ends the thread
    if ((state != kRunning && state != kStoppingPipes) || inbox->size() > 0 || p2pContext.pendingMessages() > 0) return false;
    if (p2pContext.mayHaveWork()) return false;
    // The detector takes one answer per step; the others wait for a pass.
    if (lastNatTime == INT64_MAX && natDetector->answersWaiting()) return false;
    for (int i = 0; i < pipes.size(); ++i) {
        if (pipes.at(i)->resultQueue->size() > 0 || pipes.at(i)->maxWait == 0) return false;
    }
    return true;
}

void NetworkPipeManager::sleepFor(int64_t delayMs) {
    if (delayMs <= 0) {
        lastSleepMs_ = 0;
        return;
    }
    const int64_t ms = delayMs < kLongestSleepMs ? delayMs : kLongestSleepMs;
    // The delay is computed outside the lock (the P2P context's deadlines
    // may take buffer locks, whose holders signal this semaphore); under
    // the lock only what producers change before they signal is read, so a
    // signal sent after that test wakes the wait and one sent before it
    // makes the test fail.
    std::unique_lock<std::mutex> lock(wakeSemaphore->mutex);
    if (!nothingArrived()) {
        lastSleepMs_ = 0;
        return;
    }
    lastSleepMs_ = ms;
    wakeSemaphore->cond.wait_for(lock, std::chrono::milliseconds(ms));
}

int64_t NetworkPipeManager::nextWaitTime() {
    if (inbox->size() > 0) return 0;
    const int64_t now = clock_.steadyMs();
    // A running detection (lastNatTime INT64_MAX) has no re-detection
    // deadline: only the detector's own retransmissions bound the sleep.
    int64_t t = until(lastNatTime == INT64_MAX ? INT64_MAX : saturatingAdd(lastNatTime, kNatRedetectMs), now);
    const int64_t detectorDelay = natDetector->nextSendDelay();
    if (detectorDelay < t) t = detectorDelay;
    for (int i = 0; i < pipes.size() && t > 0; ++i) {
        const int64_t w = pipes.at(i)->waitTime();
        if (w < t) t = w;
    }
    const int64_t background = until(backgroundDeadline, clock_.wallMs());
    if (background < t) t = background;
    return t > 0 ? t : 0;
}

void NetworkPipeManager::applySettings() {
    Settings copy;
    {
        std::lock_guard<std::mutex> lock(settingsMutex_);
        if (!settings_.changed) return;
        copy = settings_;
        settings_.changed = settings_.serverChanged = settings_.clientChanged = false;
    }
    pipeStrategies = copy.pipeStrategies;
    stunStreamTypes = copy.stunStreamTypes;
    switchStreamTypes = copy.switchStreamTypes;
    pipes.setCapacity(copy.pipeListCapacity);
    serverInfo_ = copy.serverInfo;
    if (copy.serverChanged) {
        // An invalid port leaves the detector as it was.
        natDetector->setServer(serverInfo_.stunHost, serverInfo_.stunPort);
        p2pContext.setServerInfo(serverInfo_);
    }
    if (copy.clientChanged) {
        clientInfo_ = copy.clientInfo;
        p2pContext.setClientId(clientFields(clientInfo_));
    }
}

void NetworkPipeManager::execute() {
    applySettings();
    // 1. Stopping.
    const int32_t state = runState_;
    if (state == kFinished) return;
    if ((state == kStopRequested || state == kStoppingPipes) && pipes.size() == 0) {
        runState_ = kFinished;
        kutil::Log::print(kutil::Log::Debug, kTag, "execute will be finished\n");
        return;
    }
    if (state == kStopRequested) {
        for (int i = 0; i < pipes.size(); ++i) pipes.at(i)->stopAll();
        runState_ = kStoppingPipes;
    }
    // 2. Messages: a bounded number, so a busy inbox cannot starve the pipes.
    for (int n = 0; n < maxMessagesPerPass && inbox->size() > 0; ++n) {
        auto message = inbox->pop();  // only this thread pops
        if (auto cb = std::dynamic_pointer_cast<kutil::container::CallbackMessage>(message)) cb->invoke();
    }
    // 3. Background deadline.
    if (backgroundDeadline != INT64_MAX && backgroundDeadline < clock_.wallMs()) {
        kutil::Log::print(kutil::Log::Debug, kTag, "Stop all pipes.\n");
        for (int i = 0; i < pipes.size(); ++i) {
            if (!pipes.at(i)->inUse) pipes.at(i)->stop(kAllKinds);
        }
        backgroundDeadline = INT64_MAX;
        suspended = true;
    }
    // 4. The pipes' reports.
    drivePipes();
    // 5. NAT type.
    updateNatType();
    // 6. Debug log.
    const int64_t now = clock_.steadyMs();
    if (lastDebugLogTime == 0) lastDebugLogTime = now;
    if (now - lastDebugLogTime > kDebugLogIntervalMs) {
        kutil::Log::print(kutil::Log::Debug, kTag, "debug info: pipeList.size: %d\n", pipes.size());
        lastDebugLogTime = now;
    }
}

void NetworkPipeManager::updateNatType() {
    const int64_t now = clock_.steadyMs();
    if (lastNatTime != INT64_MAX && now - lastNatTime <= kNatRedetectMs - 1) return;
    adoptNatResult(natDetector->getNatType());
}

void NetworkPipeManager::adoptNatResult(const kutil::Result<int32_t, int32_t>& r) {
    const int64_t now = clock_.steadyMs();
    if (r.hasError() && r.error() == knet::p2p::StunClientQuiclyGetNat::kStillRunning) {
        // Polled again on the next pass; the detector's retransmission
        // delay bounds the sleep.
        lastNatTime = INT64_MAX;
        return;
    }
    const int32_t v = r.hasValue() ? r.value() : kNatUdpBlocked;
    kutil::Log::print(kutil::Log::Info, kTag, "GetNat return %d\n", v);
    natDetector->reset(true);
    // After an error the next detection comes 120000 ms later.
    lastNatTime = v == kNatUdpBlocked ? now - kNatErrorBackdateMs : now;
    if (natType == kNatTypeUnknown) {
        if (v > 8 && lastNatResult == kNatTypeUnknown) {
            // A poor first result is confirmed by a second one.
            lastNatResult = v;
            lastNatTime = now - kNatRetryBackdateMs;
            return;
        }
        natType = lastNatResult = v;
        if (v == kNatTypeUnknown) {
            lastNatTime = now - kNatRetryBackdateMs;
            return;
        }
        kutil::Log::print(kutil::Log::Debug, kTag, "GetNat will use %d\n", v);
        giveNatTypeToStunPipes(true);
        return;
    }
    if (v == lastNatResult) {
        kutil::Log::print(kutil::Log::Debug, kTag, "GetNat: %d, equal to last one, use it\n", v);
        natType = v;
        giveNatTypeToStunPipes(false);
        return;
    }
    kutil::Log::print(kutil::Log::Debug, kTag, "GetNat: %d, not equal to last one: %d, try again after 1s\n", v,
                      lastNatResult);
    lastNatResult = v;
    lastNatTime = now - kNatRetryBackdateMs;
}

void NetworkPipeManager::resetClientInfo() {
    const knet::p2p::P2PClientInfo info = defaultClientInfo();
    std::lock_guard<std::mutex> lock(settingsMutex_);
    settings_.clientInfo = info;
    settings_.clientChanged = settings_.changed = true;
}

void NetworkPipeManager::setPipeListCapacity(int32_t capacity) {
    std::lock_guard<std::mutex> lock(settingsMutex_);
    settings_.pipeListCapacity = capacity;
    settings_.changed = true;
}

void NetworkPipeManager::setDnsServers(const std::string& primary, const std::string& secondary) {
    knet::aio::RunnerPool::instance().setDnsServers(primary, secondary);
}

void NetworkPipeManager::setServerInfo(const NPMServerInfo& info, bool keepCurrent) {
    // The gateway replaced goes once the lock is let go: this may be its
    // last reference, and its end ends its HTTP clients, whose transport
    // mutexes a reply callback holds when it calls in here.
    std::shared_ptr<knet::gateway::ServiceGateway> replaced;
    std::lock_guard<std::mutex> lock(settingsMutex_);
    NPMServerInfo& held = settings_.serverInfo;
    if (!keepCurrent) {
        std::map<std::string, ServerRecord> records = std::move(held.serverRecords);
        replaced = std::move(held.gateway);
        held = info;
        held.serverRecords = std::move(records);
        settings_.serverChanged = true;
    }
    for (const auto& [key, record] : info.serverRecords) held.serverRecords[key] = record;
    settings_.changed = true;
}

void NetworkPipeManager::setClientInfo(const knet::p2p::P2PClientInfo& info) {
    std::lock_guard<std::mutex> lock(settingsMutex_);
    settings_.clientInfo = info;
    settings_.clientChanged = settings_.changed = true;
}

void NetworkPipeManager::setPipePolicy(const std::set<int32_t>& strategies, const std::set<int32_t>& stunTypes,
                                       const std::set<int32_t>& switchTypes) {
    std::lock_guard<std::mutex> lock(settingsMutex_);
    settings_.pipeStrategies.insert(strategies.begin(), strategies.end());
    settings_.stunStreamTypes = stunTypes;
    settings_.switchStreamTypes = switchTypes;
    settings_.changed = true;
}

NPMServerInfo NetworkPipeManager::serverInfo() const {
    std::lock_guard<std::mutex> lock(settingsMutex_);
    return settings_.serverInfo;
}

knet::p2p::P2PClientInfo NetworkPipeManager::clientInfo() const {
    std::lock_guard<std::mutex> lock(settingsMutex_);
    return settings_.clientInfo;
}

}  // namespace knet::npm
