#pragma once

#include <set>

#include "net/npm/pipe.h"

namespace knet::npm {

// Pipe type 1: a STUN hole-punched connection to one device, kept for
// reuse. It connects only once the NAT type is known (it suspends itself
// until the manager resumes it), retries with a growing delay while STUN is
// not held, and takes over the device's relay callers once it has stayed
// connected and idle for kSwitchAfterMs.
class Ver1StunPipe : public Pipe {
public:
    static constexpr int32_t kPipeType = 1;
    static constexpr int64_t kFirstConnectTimeoutMs = 5000;
    static constexpr int64_t kRetryConnectTimeoutMs = 20000;
    static constexpr int64_t kSwitchAfterMs = 30000;

    explicit Ver1StunPipe(int32_t pipeId, const NpmClock& clock = NpmClock::system());
    // A copy of `source` under a new id: its tryType, connection parameters
    // (without the callbacks, which startConnection installs anew), context,
    // device, request (without its caller's callbacks), stream-type sets and
    // reusable flag.
    Ver1StunPipe(int32_t pipeId, const Ver1StunPipe& source);

    void release(int32_t mask) override;
    void stop(int32_t mask) override;
    void stopAll() override;
    void resume() override;
    void suspend() override { reconnectDelay = INT64_MAX; }
    void close() override;
    void connect() override;
    std::optional<int32_t> onResult(const std::shared_ptr<PipeResultMsg>& msg) override;
    int check() override;
    int64_t waitTime() override;
    void init(const ServerRecord& serverRecord, const NPMDevParam& devParam,
              knet::p2p::P2PContext* context) override;
    bool mayExpire(int usingCount, int idleCount, int idleConnectedCount) override;
    void updateDeviceParam(const NPMDevParam& devParam) override;
    void updateShare(bool flag, const std::string& first, const std::string& second) override;
    void refreshLifetime() override {}
    void reset() override;
    kutil::Result<int32_t, int32_t> BuildConnection(int32_t mask) override;
    void stopConnections(int32_t mask) override;
    bool needsReconnect() override { return !deleting && connectedType != kStunBit; }

    bool supportsStreamType(int32_t streamType) const;
    void updateStunStreamTypes(const std::set<int32_t>& types, bool add);
    void updateSwitchStreamTypes(const std::set<int32_t>& types, bool add);
    void addStreamTypes(const std::set<int32_t>& stunTypes, const std::set<int32_t>& switchTypes);
    std::set<int32_t> switchStreamTypes() const { return switchStreamTypes_; }
    const std::set<int32_t>& stunStreamTypes() const { return stunStreamTypes_; }
    // `busy`: the device has relay callers of a switchable stream type.
    // True once that has held for kSwitchAfterMs while this pipe was valid.
    bool shouldSwitchToP2P(bool busy);
    void resetRequestTimes() { requestTimes = 1; }
    void setNatType(int32_t natType) { connectionParams[0]->natType = natType; }
    void setReusable(bool flag) { reusable = flag; }
    bool isReusable() const { return reusable; }
    // Takes over the credentials and share of a relay caller moved here.
    void adoptRelayConnection(const knet::p2p::P2PParams* relayParams);

    int32_t requestTimes = 1;  // punching attempts counter, +1 per failure
    int64_t p2pValidSince = 0;  // steady ms; 0 not counting

private:
    // The reuse completion of release `token`, on the manager thread.
    void finishRelease(uint64_t token);
    // A stopped connection has nothing left to hand back.
    void forgetRelease();

    uint64_t releaseCount_ = 0;  // tokens of the releases handed out
    bool reusable = true;
    std::set<int32_t> stunStreamTypes_;
    std::set<int32_t> switchStreamTypes_;
};

}  // namespace knet::npm
