#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "media/player/data_out.h"
#include "media/transport/net_device_client.h"
#include "media/transport/session_param.h"
#include "net/p2p/locked_buffer.h"
#include "util/container/msg_queue.h"

namespace kmedia::player {

// The output that sends encoded media to a device: the microphone of a
// two-way talk, or a file uploaded to it. The multiplexer of its format
// packs the frames into the output buffer; a media session toward the
// device reads that buffer and sends it. The output only starts and stops
// the session and turns its end into the engine's output report.
//
// Threads: the engine's thread for every call, the destructor included.
// An upload's session (type 0) tells its end through the output's client
// queue, which process() runs; a talk's session (type 1) calls
// onSessionResult on its own thread, and the output posts the report into
// its own message queue, so the engine always hears it on its thread. The
// session is detached before the output goes: no callback reaches a
// destroyed output.
class DataOutNetDevice : public DataOut, public kmedia::transport::NetDeviceClient::Callback {
public:
    static constexpr int32_t kSessionFailed = -600801;
    static constexpr int32_t kStateStarting = 2;  // onDataOutState while the session starts

    // The media session the output drives.
    class Session {
    public:
        virtual ~Session() = default;
        // Where the session reads the bytes to send; before startSession.
        virtual void setSendBuffer(std::shared_ptr<knet::p2p::LockedBuffer> buffer) = 0;
        // 0 when the session is starting.
        virtual int startSession() = 0;
        // 0 stopped; -2 still being set up: it stops, and its result comes,
        // once the set-up ends.
        virtual int stopSession(bool immediately) = 0;
        // After it returns no callback runs any more, and none is running.
        virtual void detach() = 0;
    };
    // Makes the session: the callback to tell, the session's parameters,
    // its type (0 upload, 1 talk) and, for type 0, the queue its events go to.
    using SessionFactory = std::function<std::unique_ptr<Session>(
        kmedia::transport::NetDeviceClient::Callback* callback, const kmedia::transport::SessionParam& param,
        int type, std::shared_ptr<kutil::container::MsgQueue> queue)>;

    // Sessions over NetDeviceClients run by `service` (the process-wide
    // service when null).
    static SessionFactory clientSessions(kmedia::transport::NetDeviceService* service);
    // The same, whose clients tell `listener` the session's business events
    // while `listenerOwner` lives.
    static SessionFactory clientSessions(kmedia::transport::NetDeviceService* service,
                                         kmedia::transport::NetDeviceClient::BusinessListener* listener,
                                         std::weak_ptr<void> listenerOwner);

    // A session over a NetDeviceClient unless a factory is given.
    DataOutNetDevice(int32_t format, const kmedia::transport::SessionParam& param, int32_t sessionType,
                     SessionFactory factory = {});
    ~DataOutNetDevice() override;

    void setWakeEvent(std::shared_ptr<kutil::threads::Semaphore> event) override;
    void setOutputBuffer(std::shared_ptr<kutil::container::SystemBuffer> buffer) override;
    void applyMediaInfo(const MediaInfo& info) override;
    // Reports state 2 and starts the session: 0, or -2 after reporting
    // -600801 when it does not start.
    int32_t start() override;
    // 0 stopped, -1 the final report comes once the session's set-up ends.
    int32_t stop(bool graceful) override;
    void process() override;
    bool isIdle() override;

    // NetDeviceClient::Callback.
    void onStreamType(int32_t type) override;
    void onFirstData() override;
    void onSessionResult(int32_t code) override;

    int32_t sessionType() const { return sessionType_; }
    // The content type of the parts sent for an output of `format`, unless
    // the session's parameters name one ("image/png" has no multiplexer).
    static std::string contentTypeOf(int32_t format);
    // The output buffer as the session sees it.
    const std::shared_ptr<knet::p2p::LockedBuffer>& sendBuffer() const { return sendBuffer_; }

protected:
    OutputLock lockOutput() override;

private:
    void reportSessionEnd(int32_t code);

    int32_t sessionType_;  // low byte of the creator's type
    std::shared_ptr<kutil::container::MsgQueue> clientMessages_;  // events of an upload's session
    std::shared_ptr<knet::p2p::LockedBuffer> sendBuffer_;
    std::unique_ptr<Session> session_;
};

}  // namespace kmedia::player
