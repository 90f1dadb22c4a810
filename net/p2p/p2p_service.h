#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "net/aio/monotonic_clock.h"
#include "net/p2p/locked_buffer.h"
#include "net/p2p/p2p_client_info.h"
#include "net/p2p/p2p_params.h"
#include "net/p2p/p2p_protocol.h"
#include "net/p2p/p2p_server_info.h"
#include "util/error_holder.h"
#include "util/threads/semaphore.h"

namespace knet::p2p {

// One connection a pipe asked for: drives its protocol through the kind's
// states, bounds the attempt by the connect time-out, moves bytes between
// the pipe's buffers and the protocol once connected, and reports to the
// pipe through the three callbacks of its parameters.
//
// Threads: every operation runs on the thread that processes the context.
// The two buffers are the only data shared with other threads; every access
// on either side takes the buffer record's mutex.
class P2PService {
public:
    enum State : int {
        kIdle = 0,
        kToStop = 1,
        kError = 2,
        kConnected = 3,
        kConnecting = 4,
        kStunGetAddr = 5,
        kStunGetPeerAddr = 6,
        kStunPunch = 7,
        kRelayGetRelayServer = 8,
        kRelayNotifyPeer = 9,
        kPrerelayConnected = 10,
        kLocalGetPeerAddr = 11,
        kStunSendStreamHeader = 12,
        kMulticastFirst = 13,
        kPrivateFirst = 14,
    };

    // Both buffers hold this many bytes, allocated once and kept across reuse.
    static constexpr int32_t kBufferBytes = 385024;

    P2PService(int type, int id, aio::MonotonicClock clock = aio::monotonicMs);
    virtual ~P2PService();
    P2PService(const P2PService&) = delete;
    P2PService& operator=(const P2PService&) = delete;

    virtual kutil::ErrorHolder init(std::shared_ptr<P2PParams> params,
                                    const std::shared_ptr<P2PClientInfo>& clientInfo,
                                    const std::shared_ptr<P2PServerInfo>& serverInfo);
    // True when the service stopped at once.
    virtual bool stop();
    virtual void reuse(std::function<void()> callback);
    // 600201 when the service has finished and leaves the context.
    virtual kutil::ErrorHolder process();
    virtual void refreshLifeTime() = 0;
    virtual std::string ttlTarget() { return {}; }
    virtual int64_t connectTimeout() = 0;
    virtual std::shared_ptr<P2PProtocol> protocol() = 0;
    virtual int progressState() = 0;
    virtual void onError(int ec, bool afterConnected);
    virtual void onConnected();
    virtual bool isConnected() { return state == kConnected; }
    virtual bool isConnecting() { return state > kConnected; }
    virtual int connectedState() { return kConnected; }
    virtual bool canSendNow() { return true; }
    virtual void reportAdditionalInfos();

    void changeState(int newState);
    static std::string stateName(int state);
    bool handleResult(int32_t status, int nextState);
    void setupRecvBuffer(bool reset);
    int64_t nextTimeout();
    // Without waiting for any lock: a reply is queued, or data may wait to
    // be sent. For a wait predicate that runs under the wake-up mutex.
    bool mayHaveWork();
    void setSemaphore(std::shared_ptr<kutil::threads::Semaphore> semaphore);

    int serviceId() const { return id; }
    int serviceType() const { return type; }
    int currentState() const { return state; }
    const std::shared_ptr<P2PParams>& parameters() const { return params; }
    const std::shared_ptr<LockedBuffer>& sendBufferRecord() const { return sendBuffer; }
    const std::shared_ptr<LockedBuffer>& recvBufferRecord() const { return recvBuffer; }

protected:
    // Enters `next` at the next step (no delay): a phase reported 600202.
    void schedule(int next);
    int64_t now() const { return clock_(); }
    // The connect time-out starts again (pre-relay upgrades).
    void restartConnectTimer() { startTime = now(); }
    // Readable bytes waiting in the send buffer.
    int32_t pendingSendBytes() const;
    // A kind's constructor sets its first state without a log line.
    void setFirstState(int first) { state = first; }
    // A kind's default connect time-out, written into the parameters when they name none.
    int64_t connectTimeoutOr(int64_t kindDefault);

    bool firstSendPending = true;
    int type;
    int id;
    int state = kIdle;
    int64_t startTime;
    std::shared_ptr<P2PParams> params;
    std::shared_ptr<LockedBuffer> sendBuffer;
    std::shared_ptr<LockedBuffer> recvBuffer;
    std::shared_ptr<kutil::threads::Semaphore> semaphore;
    int pendingState = 0;
    int64_t pendingDelay = 0;
    int64_t pendingSince = 0;

private:
    void sendPending();

    aio::MonotonicClock clock_;
};

}  // namespace knet::p2p
