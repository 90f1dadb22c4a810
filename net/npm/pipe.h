#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "net/npm/network_start_detect_args.h"
#include "net/npm/npm_clock.h"
#include "net/npm/npm_dev_param.h"
#include "net/npm/npm_server_info.h"
#include "net/npm/pipe_additional_infos.h"
#include "net/npm/pipe_broken_info.h"
#include "net/npm/pipe_result_msg.h"
#include "net/p2p/p2p_params.h"
#include "util/container/msg_queue.h"
#include "util/result.h"

namespace knet::p2p {
class P2PContext;
}

namespace knet::npm {

// P2P type bits (a mask ORs them) and the P2P context's service types.
inline constexpr int32_t kRelayBit = 1;
inline constexpr int32_t kStunBit = 2;
inline constexpr int32_t kLocalBit = 4;
inline constexpr int32_t kMulticastBit = 8;
inline constexpr int32_t kPrivateBit = 16;
inline constexpr int32_t kAllKinds = 31;

// Service type 1..5 to its bit; 0 for any other value.
int32_t serviceTypeToBit(int32_t serviceType);
// Bit to service type 1..5; 0 (refused) for anything but a single kind bit.
int32_t bitToServiceType(int32_t bit);

// The key that identifies a device among the pipes: the parent (recorder)
// when there is one, else the device itself.
std::string deviceKeyOf(const std::string& devId, const std::string& parentId);

// Whether a device's protocol version is below `reference` ("1.1", "1.3"):
// the first min(length, 3) bytes decide; a shorter equal prefix is below,
// a longer string with the same three bytes is not ("1.30" is "1.3").
bool isVersionBelow(const std::string& version, const std::string& reference);

// The pipe manager's record of one connection to one device: which kinds it
// may try, which are pending, which one it holds, whether a caller uses it,
// and when it must reconnect or expire. Kinds derive from it; every pipe is
// owned by shared pointers and gives away only weak references.
//
// Threads: everything runs on the "pipeManager" thread except the three
// connection callbacks that startConnection installs (P2P threads): they
// read `state` and `pipeId`, write `logInfo`, the slot buffers, `maxWait`
// and `brokenConnectionId`, and push into `resultQueue`; and a STUN pipe's
// reuse completion (P2P thread), which clears `handBackToken`.
class Pipe : public std::enable_shared_from_this<Pipe> {
public:
    // Flags of check().
    static constexpr int kCheckReconnect = 0x10;  // stopped itself to reconnect
    static constexpr int kCheckMayExpire = 0x20;
    static constexpr int kCheckSwitch = 0x40;  // connected and idle: may take relay sessions
    static constexpr int64_t kDefaultIdleLifetimeMs = 120000;
    static constexpr int64_t kFirstReconnectDelayMs = 2000;
    static constexpr int64_t kReconnectCapMs = 30000;
    static constexpr int64_t kBusyVer0ReconnectCapMs = 5000;
    static constexpr const char* kStreamBoundary = "--client-stream-boundary--";

    // The receive and send buffers of a slot's last successful connection.
    struct ConnectionBuffers {
        std::shared_ptr<knet::p2p::LockedBuffer> recv;
        std::shared_ptr<knet::p2p::LockedBuffer> send;
    };

    Pipe(int32_t pipeId, int32_t pipeType, int32_t connectionCount = 1);
    // Live P2P connections are not destroyed here (reset and stopConnections do).
    virtual ~Pipe();
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    // The 23 operations a kind may change, in their slot order.
    virtual void release(int32_t mask);
    virtual void stop(int32_t mask);
    virtual void stopAll();
    virtual void resume() {}
    virtual void suspend() {}
    virtual void close() {}
    virtual void connect() = 0;
    // error::kDeliver when the connection result goes to the caller.
    virtual std::optional<int32_t> onResult(const std::shared_ptr<PipeResultMsg>& msg) = 0;
    virtual int check();
    virtual int64_t waitTime();
    virtual void init(const ServerRecord& serverRecord, const NPMDevParam& devParam,
                      knet::p2p::P2PContext* context);
    virtual bool mayExpire(int usingCount, int idleCount, int idleConnectedCount);
    virtual void clearIdleTimer() { idleSince = 0; }
    virtual void markDelivered(int32_t errorCode) { deliveryState = errorCode == 0 ? 2 : 1; }
    virtual void updateDeviceParam(const NPMDevParam& devParam);
    virtual void updateShare(bool flag, const std::string& first, const std::string& second);
    virtual void refreshLifetime() = 0;
    virtual void reset();
    // Asks the P2P context for the connection of `mask`; the connection id.
    virtual kutil::Result<int32_t, int32_t> BuildConnection(int32_t mask) = 0;
    virtual void stopConnections(int32_t mask) = 0;
    virtual int connectionIndex(int32_t /*p2pType*/) { return 0; }
    virtual bool needsReconnect() { return false; }

    // Prepares the slot of `p2pType` and builds its connection.
    kutil::Result<int32_t, int32_t> startConnection(int32_t p2pType);
    // The protocol version number of a kind from the device's version
    // strings; 0 when no version applies.
    int32_t versionId(int32_t p2pType) const;
    bool isSameDevice(const std::string& devId, const std::string& parentId) const;
    // A connection whose break is reported is not handed out, nor is one
    // that the P2P context is still resetting for reuse.
    bool isConnectedIdle() const { return isIdle() && connectedType != 0 && !linkBroken(); }
    bool isIdle() const { return !deleting && !inUse && handBackToken == 0; }
    bool isConnected() const { return connectedType != 0; }
    // A live connection of this pipe has reported a break.
    bool linkBroken() const;
    void setState(int32_t value);
    // Leaving a pipe drops the caller's callbacks and time-out.
    void setUsing(bool flag);
    void touch() { lastUseTime = clock.steadyUs(); }
    int64_t nextReconnectDelay(bool busy);
    // Stops the pipe once it has been idle for idleLifetime.
    void checkExpiry();
    void updateDetectArgs(const NetworkStartDetectArgs& args);
    void updateUserParam(const NPMUserParam& userParam);
    void updateTimeout(uint64_t timeout);
    void updateServiceType(const std::string& text);
    std::shared_ptr<knet::p2p::LockedBuffer> recvBuffer(int index) const;
    std::shared_ptr<knet::p2p::LockedBuffer> sendBuffer(int index) const;
    std::shared_ptr<knet::p2p::P2PLogInfo> lastLogInfo() const;
    std::string deviceKey() const { return deviceKeyOf(deviceInfo.devId, deviceInfo.parentId); }
    // The same without a copy, valid while deviceInfo is unchanged.
    const std::string& deviceKeyRef() const;
    int32_t channel() const { return detectArgs.channels.empty() ? -1 : detectArgs.channels.front(); }

    // Connection reports handled on the "pipeManager" thread: the callables
    // of the kind-1 and kind-2 messages run these.
    void handleBroken(const PipeBrokenInfo& info);
    void handleAdditionalInfos(const PipeAdditionalInfos& infos);

    // The manager's clock and wake-up signal (set before the first connection).
    void setClock(NpmClock value) { clock = std::move(value); }
    void setWakeSemaphore(std::shared_ptr<kutil::threads::Semaphore> semaphore) {
        resultQueue->setNotEmptySemaphore(std::move(semaphore));
    }

    std::atomic<int32_t> pipeId;
    const int32_t pipeType;  // 1 STUN, 2 pre-relay, -1 relay, -2 v1.0, -3 local, -4 multicast, -5 private
    int32_t tryType = 0;     // P2P type mask the pipe may try
    int32_t buildMode = 1;   // device-list mode under which the pipe was built
    std::atomic<int32_t> state{0};  // 0 new, 1 connecting, 2 running, 3 stopped
    int32_t pendingTypes = 0;       // started, not yet answered
    int32_t connectedType = 0;      // bit of the held connection, 0 none
    // What the caller was told last: 0 nothing, 1 a failure, 2 a success,
    // 3 a first failure while another kind may still succeed.
    int32_t deliveryState = 0;
    bool deleting = false;
    bool inUse = false;       // a caller uses the pipe
    // A release hands the connection back to the P2P context, which resets
    // its buffers; the completion's message then frees the pipe. Until the
    // reset is done (handBackToken, the release's token, cleared by the
    // completion) nobody may take the pipe: the reset would wipe what a new
    // caller wrote. After it, a request may take the pipe before the message
    // runs; taking it or stopping it clears pendingRelease, and the message
    // of an older release leaves the pipe alone. 0: none.
    std::atomic<uint64_t> handBackToken{0};
    uint64_t pendingRelease = 0;
    // The id of the last connection that reported a break (P2P threads); -1 none.
    std::atomic<int32_t> brokenConnectionId{-1};
    // Where the pipe manager last counted this pipe among its device's
    // STUN pipes (-1 nowhere); the "pipeManager" thread only.
    int8_t stunCountedAs = -1;
    mutable int32_t stunCountsIndex = -1;  // its device's row there, set when counted
    int64_t lastUseTime = 0;  // steady microseconds of the last touch
    int64_t runningSince = 0;
    int64_t reconnectDelay = 0;
    int64_t idleSince = 0;  // 0: no idle timer
    int64_t idleLifetime = kDefaultIdleLifetimeMs;
    // Longest time before the manager looks at the pipe again: 0 at once,
    // INT64_MAX no limit.
    std::atomic<int64_t> maxWait{0};
    const int32_t connectionCount;
    std::vector<int32_t> connectionIds;  // live connection per slot, -1 none
    std::vector<std::unique_ptr<knet::p2p::P2PParams>> connectionParams;
    knet::p2p::P2PContext* p2pContext = nullptr;  // owned by the manager, outlives the pipes
    NPMDeviceRecord deviceInfo;
    // Pushed on the P2P threads, popped on the "pipeManager" thread.
    const std::shared_ptr<kutil::container::MsgQueue> resultQueue;
    NetworkStartDetectArgs detectArgs;

protected:
    // Asks the P2P context for slot `index`'s connection: its id, or the
    // context's refusal, so that a refused kind is never left pending.
    kutil::Result<int32_t, int32_t> buildSlot(int index);
    // Destroys slot `index`'s connection, if any.
    void destroySlot(int index);
    // Before each kind's debug lines: the pipe id as the logs print it.
    int id() const { return pipeId.load(); }

    NpmClock clock = NpmClock::system();

private:
    // The three callbacks of a slot's P2PParams (P2P threads).
    static void onP2PResult(const std::weak_ptr<Pipe>& weak, int index,
                            const knet::p2p::P2PResultBack& report);
    static void onP2PBroken(const std::weak_ptr<Pipe>& weak, const knet::p2p::P2PBrokenInfo& report);
    static void onP2PAdditionalInfos(const std::weak_ptr<Pipe>& weak,
                                     const knet::p2p::P2PAdditionalInfos& report);
    void copyRequest(knet::p2p::P2PParams& params) const;
    // One "PipeLog" text about this pipe: prefix + the pipe's fields.
    std::string describe(const std::string& prefix, int32_t p2pType) const;

    mutable std::mutex mutex_;
    std::vector<ConnectionBuffers> connectionBuffers_;  // guarded by mutex_
    std::shared_ptr<knet::p2p::P2PLogInfo> logInfo_;    // guarded by mutex_
};

}  // namespace knet::npm
