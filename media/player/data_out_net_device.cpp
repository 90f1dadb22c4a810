#include "media/player/data_out_net_device.h"

#include "util/container/callback_message.h"
#include "util/log/log.h"

namespace kmedia::player {

namespace {

constexpr const char* kTag = "DataOut";

// The session of the system: a NetDeviceClient. Destroying the client
// detaches it under its lock (waiting for a callback in progress) and
// stops its session.
class ClientSession : public DataOutNetDevice::Session {
public:
    ClientSession(kmedia::transport::NetDeviceClient::Callback* callback, const kmedia::transport::SessionParam& param,
                  int type, std::shared_ptr<kutil::container::MsgQueue> queue, kmedia::transport::NetDeviceService* service,
                  kmedia::transport::NetDeviceClient::BusinessListener* listener = nullptr,
                  std::weak_ptr<void> listenerOwner = {})
        : client_(std::make_unique<kmedia::transport::NetDeviceClient>(callback, param, type)) {
        if (queue) client_->setMessageQueue(std::move(queue));
        if (service) client_->setService(service);
        if (listener) client_->setBusinessListener(listener, std::move(listenerOwner));
    }
    void setSendBuffer(std::shared_ptr<knet::p2p::LockedBuffer> buffer) override {
        if (client_) client_->setDataBuffer(std::move(buffer));
    }
    int startSession() override { return client_ ? client_->startSession() : -1; }
    int stopSession(bool immediately) override { return client_ ? client_->stopSession(immediately) : 0; }
    void detach() override { client_.reset(); }

private:
    std::unique_ptr<kmedia::transport::NetDeviceClient> client_;
};

}  // namespace

// The parts a session sends are typed after the output's multiplexer.
std::string DataOutNetDevice::contentTypeOf(int32_t format) {
    switch (format) {
    case kFormatALaw: return "audio/alaw";
    case kFormatJPEG: return "image/jpeg";
    default: return "audio/mp2t";
    }
}

DataOutNetDevice::DataOutNetDevice(int32_t format, const kmedia::transport::SessionParam& param, int32_t sessionType,
                                   SessionFactory factory)
    : DataOut(std::string(), format), sessionType_(sessionType & 0xFF) {
    // An upload's session tells its events as messages run by process().
    if (sessionType_ == 0) clientMessages_ = std::make_shared<kutil::container::MsgQueue>(kMessageCapacity, true);
    kmedia::transport::SessionParam typed = param;
    if (typed.contentType.empty()) typed.contentType = contentTypeOf(format);
    if (!factory) factory = clientSessions(nullptr);
    session_ = factory(this, typed, sessionType_, clientMessages_);
}

DataOutNetDevice::SessionFactory DataOutNetDevice::clientSessions(kmedia::transport::NetDeviceService* service) {
    return [service](kmedia::transport::NetDeviceClient::Callback* callback, const kmedia::transport::SessionParam& param,
                     int type, std::shared_ptr<kutil::container::MsgQueue> queue) -> std::unique_ptr<Session> {
        return std::make_unique<ClientSession>(callback, param, type, std::move(queue), service);
    };
}

DataOutNetDevice::SessionFactory DataOutNetDevice::clientSessions(
    kmedia::transport::NetDeviceService* service, kmedia::transport::NetDeviceClient::BusinessListener* listener,
    std::weak_ptr<void> listenerOwner) {
    return [service, listener, listenerOwner](kmedia::transport::NetDeviceClient::Callback* callback,
                                              const kmedia::transport::SessionParam& param, int type,
                                              std::shared_ptr<kutil::container::MsgQueue> queue)
               -> std::unique_ptr<Session> {
        return std::make_unique<ClientSession>(callback, param, type, std::move(queue), service, listener,
                                               listenerOwner);
    };
}

DataOutNetDevice::~DataOutNetDevice() {
    // First of all: a session thread may be calling in right now.
    if (session_) session_->detach();
    session_.reset();
}

void DataOutNetDevice::setWakeEvent(std::shared_ptr<kutil::threads::Semaphore> event) {
    if (clientMessages_) clientMessages_->setNotEmptySemaphore(event);
    DataOut::setWakeEvent(std::move(event));
}

void DataOutNetDevice::setOutputBuffer(std::shared_ptr<kutil::container::SystemBuffer> buffer) {
    if (buffer) {
        auto shared = std::make_shared<knet::p2p::LockedBuffer>();
        shared->buffer = buffer;
        shared->mutex = std::make_shared<std::recursive_mutex>();
        sendBuffer_ = std::move(shared);
    } else {
        sendBuffer_.reset();
    }
    DataOut::setOutputBuffer(std::move(buffer));
}

DataOut::OutputLock DataOutNetDevice::lockOutput() {
    if (!sendBuffer_) return {};
    return std::unique_lock<std::recursive_mutex>(*sendBuffer_->mutex);
}

void DataOutNetDevice::applyMediaInfo(const MediaInfo& info) {
    if (mux_) mux_->applyMediaInfo(info);
}

int32_t DataOutNetDevice::start() {
    if (listener_) listener_->onDataOutState(dataId_, kStateStarting);
    if (session_) {
        session_->setSendBuffer(sendBuffer_);
        if (session_->startSession() == 0) return 0;
    }
    kutil::Log::print(kutil::Log::Error, kTag, "[%p] device session did not start", static_cast<void*>(this));
    ended_ = true;
    reportFinished(kSessionFailed);
    return -2;
}

int32_t DataOutNetDevice::stop(bool graceful) {
    if (!session_) return 0;
    return session_->stopSession(!graceful) == -2 ? -1 : 0;
}

void DataOutNetDevice::process() {
    if (clientMessages_) {
        clientMessages_->popAll([](std::shared_ptr<kutil::container::Message> message) {
            if (auto call = std::dynamic_pointer_cast<kutil::container::CallbackMessage>(message)) call->invoke();
        });
    }
    DataOut::process();
}

bool DataOutNetDevice::isIdle() {
    if (clientMessages_ && clientMessages_->size() > 0) return false;
    return DataOut::isIdle();
}

void DataOutNetDevice::onStreamType(int32_t type) { (void)type; }

void DataOutNetDevice::onFirstData() {}

void DataOutNetDevice::onSessionResult(int32_t code) {
    if (sessionType_ == 0) {
        // Already on the engine's thread, inside process().
        reportSessionEnd(code);
        return;
    }
    // A session thread: the report is made by process() on the engine's
    // thread. The message runs only inside this output's own process(), so
    // it never outlives the output it points at.
    auto message = kutil::container::CallbackMessage::create();
    message->callback = [this, code](std::shared_ptr<kutil::container::Message>) { reportSessionEnd(code); };
    if (!post(std::move(message))) {
        kutil::Log::print(kutil::Log::Error, kTag, "[%p] session end %d lost, message queue full",
                          static_cast<void*>(this), code);
    }
}

void DataOutNetDevice::reportSessionEnd(int32_t code) {
    if (ended_) return;
    kutil::Log::print(kutil::Log::Debug, kTag, "[%p] device session ended: %d", static_cast<void*>(this), code);
    ended_ = true;
    reportFinished(code);
}

}  // namespace kmedia::player
