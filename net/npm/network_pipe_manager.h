#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "net/npm/npm_clock.h"
#include "net/npm/npm_msg.h"
#include "net/npm/npm_server_info.h"
#include "net/npm/pipe_list.h"
#include "net/npm/pipe_manager.h"
#include "net/npm/pipe_result.h"
#include "net/p2p/stun_client_quicly_get_nat.h"
#include "net/p2p/delegate.h"
#include "net/p2p/p2p_client_info.h"
#include "net/p2p/p2p_context.h"
#include "util/container/msg_queue.h"
#include "util/id_generator.h"
#include "util/threads/semaphore.h"

namespace knet::statistics {
class LogService;
}

namespace knet::npm {

// The one object through which device media sessions get a connection (a
// pipe) to a device. Every call only posts a message; the "pipeManager"
// thread handles them, steps the pipes and the P2P context and sleeps until
// the earliest deadline or a signal.
//
// Threads: any thread may post (all PipeManager operations and the other
// posting calls), call start, requestStop, join (not from the manager thread)
// and the setters. The setters store under settingsMutex_; the manager
// thread takes a copy at the start of each pass and hands the servers and
// the client identity to the P2P context and the detector itself. Pipes,
// the pipe list, the P2P context's services and the detector belong to the
// manager thread (or to the caller of execute while no thread runs).
class NetworkPipeManager : public PipeManager {
public:
    static constexpr int kMaxMessagesPerPass = 20;
    // How long the manager thread may hold the runners' wakes while it
    // works pass after pass without sleeping.
    static constexpr std::chrono::milliseconds kLongestWakeHold{1};
    static constexpr int64_t kNatRedetectMs = 300000;
    // lastNatTime before any detection: so long ago that one is due at
    // once, however short the steady clock's time since boot.
    static constexpr int64_t kNatNeverDetected = INT64_MIN / 2;
    static constexpr int64_t kLongestSleepMs = 86400000;
    static constexpr int64_t kDebugLogIntervalMs = 30000;
    static constexpr int32_t kNatTypeUnknown = 14;
    static constexpr int32_t kNatUdpBlocked = 12;  // also what a failed detection counts as
    // Backdating lastNatTime schedules the next detection earlier: after
    // 1000 ms (a result to confirm) or 120000 ms (a failed detection).
    static constexpr int64_t kNatRetryBackdateMs = 299000;
    static constexpr int64_t kNatErrorBackdateMs = 180000;
    enum RunState : int32_t { kRunning = 0, kStopRequested = 1, kStoppingPipes = 2, kFinished = 3, kNotStarted = 4 };

    static NetworkPipeManager& instance();

    // Tests give their own clock and protocol factory.
    explicit NetworkPipeManager(NpmClock clock = NpmClock::system(),
                                std::shared_ptr<knet::p2p::Delegate> generator = nullptr);
    ~NetworkPipeManager() override;
    NetworkPipeManager(const NetworkPipeManager&) = delete;
    NetworkPipeManager& operator=(const NetworkPipeManager&) = delete;

    kutil::ErrorHolder start() override;
    void requestStop() override;
    void join() override;
    kutil::Result<int32_t, int32_t> requestPipe(std::shared_ptr<NetworkStartDetectArgs> args,
                                                std::shared_ptr<NPMDevParam> devParam) override;
    kutil::ErrorHolder stopPipe(int32_t pipeId, int32_t p2pMask) override;
    kutil::ErrorHolder updateUsing(int32_t pipeId, bool inUse) override;
    kutil::ErrorHolder updateUserParam(int32_t pipeId, const NPMUserParam& userParam) override;
    kutil::ErrorHolder closePipe(int32_t pipeId) override;
    kutil::ErrorHolder updateStunType(const std::string& firstId, const std::string& secondId,
                                      const std::set<int32_t>& streamTypes, bool add, bool switchSet) override;
    kutil::ErrorHolder updateTimeout(int32_t pipeId, uint64_t timeout) override;
    kutil::ErrorHolder updateLifeTime(int32_t pipeId) override;
    kutil::ErrorHolder networkChanged(int32_t changeType);
    void backgroundChanged(bool background);
    kutil::ErrorHolder notifyDevices(int32_t mode, const std::vector<std::shared_ptr<NPMDevParam>>& devParams);
    kutil::ErrorHolder updateShares(const std::vector<std::shared_ptr<NPMDevParam>>& devParams);
    kutil::ErrorHolder buildPipe(const NPMDevParam& devParam);

    // A fresh default client identity, handed to the P2P context.
    void resetClientInfo();
    void setPipeListCapacity(int32_t capacity);
    void setDnsServers(const std::string& primary, const std::string& secondary);
    // Unless `keepCurrent`, every field of `info` but its records replaces
    // the held one (and goes to the detector and the P2P context). Then
    // `info`'s records are merged in: a new key is added, an existing key's
    // record replaced whole; no key is ever removed.
    void setServerInfo(const NPMServerInfo& info, bool keepCurrent);
    void setClientInfo(const knet::p2p::P2PClientInfo& info);
    // Strategies are added to the held ones; both stream-type sets replaced.
    void setPipePolicy(const std::set<int32_t>& strategies, const std::set<int32_t>& stunStreamTypes,
                       const std::set<int32_t>& switchStreamTypes);
    // Copies of what the setters hold.
    NPMServerInfo serverInfo() const;
    knet::p2p::P2PClientInfo clientInfo() const;

    int32_t runState() const { return runState_; }
    // Passes made so far, and the sleep the last one chose (ms, -1 none):
    // for the debug log and tests.
    int64_t passCount() const { return passCount_; }
    int64_t lastSleepMs() const { return lastSleepMs_; }

    // Where the per-device "p2p" activities go (LogService::instance() by
    // default); set before start().
    void setLogService(knet::statistics::LogService* service) { logService_ = service; }

private:
    friend struct NetworkPipeManagerProbe;

    // Everything the setters change, as the manager thread copies it.
    struct Settings {
        NPMServerInfo serverInfo;
        knet::p2p::P2PClientInfo clientInfo;
        std::set<int32_t> pipeStrategies;
        std::set<int32_t> stunStreamTypes;
        std::set<int32_t> switchStreamTypes;
        int32_t pipeListCapacity = PipeList::kDefaultCapacity;
        bool serverChanged = false;  // fields replaced: hand-offs due
        bool clientChanged = false;
        bool changed = false;  // anything at all since the last copy
    };

    knet::p2p::P2PClientInfo defaultClientInfo() const;
    kutil::ErrorHolder post(std::shared_ptr<NPMMsg> message, int32_t msgType, int32_t pipeId = 0,
                            int32_t p2pMask = 0);
    void handleMessage(const std::shared_ptr<NPMMsg>& message);
    void run();
    // One pass of the manager thread.
    void execute();
    void applySettings();
    void drivePipes();
    // Polls the detector and adopts its result (a poor or changed one only
    // when a second detection agrees).
    void updateNatType();
    // One answer of the detector: a type, or an error (1: still running).
    void adoptNatResult(const kutil::Result<int32_t, int32_t>& result);
    void giveNatTypeToStunPipes(bool resume);
    void handlePipeResult(const std::shared_ptr<kutil::container::Message>& report, const std::shared_ptr<Pipe>& pipe);
    // Reports, then one state step of a pipe.
    void stepPipe(const std::shared_ptr<Pipe>& pipe);
    // State 0, and a reconnect from state 3: connect, and report a pipe
    // that could start nothing.
    void startPipe(const std::shared_ptr<Pipe>& pipe);
    void deletePipe(const std::shared_ptr<Pipe>& pipe);
    void checkRunningPipe(const std::shared_ptr<Pipe>& pipe);
    void onStunPipeBuilt(const std::shared_ptr<Pipe>& stunPipe);
    void switchRelayToP2P(const std::shared_ptr<Pipe>& stunPipe);
    // The device's relay pipes for the first of `streamTypes` that has any:
    // in use and connected, in use and pending, unused.
    struct RelayCandidates {
        std::vector<std::shared_ptr<Pipe>> usingConnected, usingPending, idle;
        bool busy() const { return !usingConnected.empty() || !usingPending.empty(); }
    };
    RelayCandidates relayCandidates(const Pipe& stunPipe);
    bool strategyHolds(int32_t strategy) const { return pipeStrategies.count(strategy) != 0; }
    // The device's STUN pipes in use, idle, idle and STUN-connected, as
    // PipeList::classify counts them. Kept from pass to pass: each pipe
    // remembers where it was counted (Pipe::stunCountedAs), so the first
    // look in a pass only moves the pipes whose use or connection changed
    // since; a change of the list's members counts every device afresh. A
    // pipe that changes within the pass moves at once.
    struct StunCounts {
        int usingCount = 0, idleCount = 0, idleConnectedCount = 0;
    };
    enum StunCountSlot : int8_t { kNotCounted = -1, kCountedUsing = 0, kCountedIdle = 1, kCountedIdleConnected = 2 };
    static int8_t stunCountSlotOf(const Pipe& pipe);
    const StunCounts& stunCountsOf(const Pipe& pipe);
    void recountStunPipesOf(Pipe& pipe);
    void syncStunCounts();
    // The row of `pipe`'s device in stunCounts_, added when new.
    int32_t stunCountRowOf(const Pipe& pipe);
    // Moves `pipe` from where it was counted to `slot`.
    void moveStunCount(Pipe& pipe, int8_t slot);

    // Pipe choice and the session messages (network_pipe_manager_requests.cpp).
    void handleRequest(const NPMRequestMsg& message);
    void handleStopOrClose(const NPMMsg& message);
    void notifyCaller(const std::shared_ptr<Pipe>& pipe, const PipeResult& result,
                      const NetworkStartDetectArgs& args, const std::string& secondId, bool broken);
    void reuseStunPipe(const std::shared_ptr<Pipe>& stunPipe);
    // A clone of a STUN pipe under a new id, appended; empty when refused.
    std::shared_ptr<Pipe> appendStunClone(const Pipe& source);
    kutil::Result<ServerRecord, int32_t> findServerRecord(const std::string& devId) const;
    std::shared_ptr<Pipe> createPipe(int32_t id, int32_t pipeType, const NPMDevParam& devParam);
    bool appendPipe(const std::shared_ptr<Pipe>& pipe);

    // The punch activities (pipe_statistics.cpp), on the manager thread.
    static bool isP2PPipe(const Pipe& pipe);
    std::optional<int32_t> beginPunchActivity(const Pipe& pipe);
    std::optional<int32_t> sendPunchEvent(const Pipe& pipe);
    std::optional<int32_t> sendFinishEvent(const std::string& deviceKey);
    // What a pipe holding a connection tells its caller.
    static PipeResult connectedResult(const Pipe& pipe, int32_t pipeId, int32_t p2pType);

    // Messages about many pipes (network_pipe_manager_driving.cpp).
    void handleNetworkChange(const NPMNetworkChangeMsg& message);
    void handleBackgroundChange(const NPMBackgroundChangeMsg& message);
    void handleNotify(const NPMNotifyMsg& message);
    void handleBuild(const NPMBuildMsg& message);
    void handleUpdateStunType(const NPMUpdateStunTypeMsg& message);
    void handleUpdateShares(const NPMNotifyMsg& message);
    // Milliseconds until the manager must run again; INT64_MAX none.
    int64_t nextWaitTime();
    // Under the semaphore's mutex: nothing arrived since the delay was
    // computed. Reads only counters and try-locks.
    bool nothingArrived();
    void sleepFor(int64_t delayMs);

    const NpmClock clock_;
    std::atomic<int32_t> runState_{kNotStarted};
    int64_t lastDebugLogTime = 0;
    // The manager thread's copy of the policy (applySettings).
    std::set<int32_t> pipeStrategies;
    std::set<int32_t> switchStreamTypes;
    std::set<int32_t> stunStreamTypes;
    const int maxMessagesPerPass = kMaxMessagesPerPass;
    const std::shared_ptr<kutil::threads::Semaphore> wakeSemaphore;
    std::mutex startMutex;
    std::shared_ptr<std::thread> thread;  // guarded by startMutex
    // The manager thread's copies of the identity and the servers.
    knet::p2p::P2PClientInfo clientInfo_;
    NPMServerInfo serverInfo_;
    PipeList pipes{PipeList::kDefaultCapacity};
    const std::shared_ptr<kutil::container::MsgQueue> inbox;
    kutil::IdGenerator idGenerator{0};
    knet::p2p::P2PContext p2pContext;
    int64_t backgroundDeadline = INT64_MAX;  // wall-clock ms; INT64_MAX none
    bool suspended = false;
    std::map<std::string, int64_t> punchActivities;  // device key -> activity id
    knet::statistics::LogService* logService_ = nullptr;
    // Keys view the pipes' own identifiers: the map is cleared before any
    // lookup once a pipe has left the list.
    std::unordered_map<std::string_view, int32_t> stunCountRows_;  // device key -> row of stunCounts_
    std::vector<StunCounts> stunCounts_;  // see stunCountsOf
    bool stunCountsValid_ = false;  // synced in this pass, members unchanged since
    uint64_t stunCountsMembers_ = UINT64_MAX;  // the list's membersVersion the counts hold
    int32_t natType = kNatTypeUnknown;
    int32_t lastNatResult = kNatTypeUnknown;
    int64_t lastNatTime = kNatNeverDetected;  // steady ms; INT64_MAX while a detection runs
    std::shared_ptr<knet::p2p::StunClientQuiclyGetNat> natDetector;

    std::atomic<int64_t> passCount_{0};
    std::atomic<int64_t> lastSleepMs_{-1};

    mutable std::mutex settingsMutex_;
    Settings settings_;  // guarded by settingsMutex_
};

}  // namespace knet::npm
