#include "media/transport/net_device_client.h"

#include "media/transport/device_session_utils.h"
#include "media/transport/net_device_business.h"
#include "media/transport/net_device_service.h"
#include "util/container/callback_message.h"
#include "util/log/log.h"

namespace kmedia::transport {

namespace {
constexpr const char* kTag = "NetDeviceClient";
}  // namespace

bool NetDeviceClient::Link::deliver(const std::shared_ptr<Link>& self, uint64_t session,
                                    std::function<void(Callback&)> call) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!callback_) return true;  // detached: nothing more is told
    if (!current(session)) return true;  // replaced: its owner has moved on
    if (!queued_) {
        call(*callback_);
        return true;
    }
    if (!queue_) return true;
    auto message = kutil::container::CallbackMessage::create();
    std::weak_ptr<Link> weak = self;
    message->callback = [weak, session, call](std::shared_ptr<kutil::container::Message>) {
        auto link = weak.lock();
        if (!link) return;
        std::lock_guard<std::recursive_mutex> lock(link->mutex_);
        if (link->callback_ && link->current(session)) call(*link->callback_);
    };
    return queue_->push(std::move(message));
}

void NetDeviceClient::Link::tell(const std::function<void(BusinessListener&)>& call) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!listener_ || !callback_) return;
    auto owner = listenerOwner_.lock();
    if (!owner) return;
    call(*listener_);
}

void NetDeviceClient::Link::detach() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    callback_ = nullptr;
    listener_ = nullptr;
    listenerOwner_.reset();
}

bool NetDeviceClient::Link::detached() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return callback_ == nullptr;
}

NetDeviceClient::NetDeviceClient(Callback* callback, const SessionParam& param, int type)
    : param_(param), type_(type & 0xFF) {
    // The changes are stored here: the owner's arguments stay as it made them.
    if (param.detectArgs) param_.detectArgs = std::make_shared<knet::npm::NetworkStartDetectArgs>(*param.detectArgs);
    link_->callback_ = callback;
    link_->queued_ = type_ == 0;
}

SessionParam NetDeviceClient::param() const {
    std::lock_guard<std::mutex> lock(paramMutex_);
    SessionParam copy = param_;
    if (copy.detectArgs) copy.detectArgs = std::make_shared<knet::npm::NetworkStartDetectArgs>(*copy.detectArgs);
    return copy;
}

NetDeviceClient::~NetDeviceClient() {
    link_->detach();
    if (business_) stopSession(false);
}

void NetDeviceClient::setMessageQueue(std::shared_ptr<kutil::container::MsgQueue> queue) {
    std::lock_guard<std::recursive_mutex> lock(link_->mutex_);
    link_->queue_ = std::move(queue);
}

void NetDeviceClient::setBusinessListener(BusinessListener* listener, std::weak_ptr<void> owner) {
    std::lock_guard<std::recursive_mutex> lock(link_->mutex_);
    link_->listener_ = listener;
    link_->listenerOwner_ = std::move(owner);
}

NetDeviceService& NetDeviceClient::service() { return service_ ? *service_ : NetDeviceService::instance(); }

int NetDeviceClient::startSession() {
    // A session that ended on its own may be started again (a restart, or
    // a seek after the end).
    if (business_ && business_->state() == NetDeviceBusiness::kDone) business_.reset();
    if (business_) return -1;
    // A session still stopping is replaced: nothing it tells reaches the owner.
    stopping_.reset();
    // The number moves before the business exists: all it tells is current.
    uint64_t session = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(link_->mutex_);
        session = link_->session_.load() + 1;
        link_->session_.store(session);
    }
    std::shared_ptr<NetDeviceBusiness> business;
    {
        std::lock_guard<std::mutex> lock(paramMutex_);
        const auto& dev = param_.devParam;
        kutil::Log::print(kutil::Log::Info, kTag, "Start session: stream:%s, relay:%s, p2p:%s, ssl:%s",
                          dev ? dev->streamVersion.c_str() : "", dev ? dev->deviceRecord.relayVersion.c_str() : "",
                          dev ? dev->deviceRecord.stunVersion.c_str() : "", dev ? dev->sslVersion.c_str() : "");
        // The business takes a copy of the arguments as they are now; a
        // recording started again goes on from what was shown last.
        const SessionParam start = NetDeviceBusiness::resumedFrom(param_, playTimeMs_);
        business = std::make_shared<NetDeviceBusiness>(service(), link_, session, start, dataBuffer_);
    }
    auto message = kutil::container::CallbackMessage::create();
    NetDeviceService* target = &service();
    message->callback = [business, target](std::shared_ptr<kutil::container::Message>) {
        target->adopt(business);
        business->start();
    };
    if (!service().post(std::move(message))) return -1;
    business_ = std::move(business);
    return 0;
}

int NetDeviceClient::postToBusiness(std::function<void(NetDeviceBusiness&)> call) {
    if (!business_) return -1;
    auto message = kutil::container::CallbackMessage::create();
    std::weak_ptr<NetDeviceBusiness> weak = business_;
    message->callback = [weak, call](std::shared_ptr<kutil::container::Message>) {
        if (auto business = weak.lock()) call(*business);
    };
    return service().post(std::move(message)) ? 0 : -1;
}

int NetDeviceClient::stopSession(bool immediately) {
    // A session stopped before that has not ended yet is still stopping:
    // asked again (an immediate stop may cut a graceful one short), it
    // completes later all the same, with its one result.
    auto business = business_ ? business_ : stopping_;
    if (!business || business->state() == NetDeviceBusiness::kDone) {
        business_.reset();
        stopping_.reset();
        return 0;  // never started, or ended already; its result has been or will be told
    }
    // The business is kept alive by the message until it has heard the stop.
    auto message = kutil::container::CallbackMessage::create();
    message->callback = [business, immediately](std::shared_ptr<kutil::container::Message>) {
        business->stop(immediately);
    };
    if (!service().post(std::move(message))) return -1;
    if (business->state() <= NetDeviceBusiness::kRequesting) {
        kutil::Log::print(kutil::Log::Verbose, kTag,
                          "wait get session finish, will stop session after get session finish");
    }
    stopping_ = std::move(business);
    business_.reset();
    return -2;
}

// The window of the device holds the stream while the session is paused:
// nothing is sent.
int NetDeviceClient::pauseSession() { return business_ ? 0 : -1; }
int NetDeviceClient::resumeSession() { return business_ ? 0 : -1; }

// A running session's arguments are its business's own copy, changed on
// the service's thread, which is the only one that reads them; the
// client's copy is what the next session starts with.
int NetDeviceClient::changePlayOptions(const kmedia::player::PlayOptions& options) {
    {
        std::lock_guard<std::mutex> lock(paramMutex_);
        applyPlayControl(options, param_.detectArgs.get());
        // A new start replaces what was shown until a picture from it is.
        if (options.startTime > 0) playTimeMs_ = -1;
    }
    return postToBusiness([options](NetDeviceBusiness& b) { b.changePlayOptions(options); });
}

int NetDeviceClient::changeResolution(int resolution) {
    {
        std::lock_guard<std::mutex> lock(paramMutex_);
        if (param_.detectArgs) param_.detectArgs->resolution = resolution;
    }
    return postToBusiness([resolution](NetDeviceBusiness& b) { b.changeResolution(resolution); });
}

int NetDeviceClient::changeChannels(const std::vector<int32_t>& add, const std::vector<int32_t>& remove) {
    {
        std::lock_guard<std::mutex> lock(paramMutex_);
        if (param_.detectArgs) NetDeviceBusiness::applyChannelChange(param_.detectArgs->channels, add, remove);
    }
    return postToBusiness([add, remove](NetDeviceBusiness& b) { b.changeChannels(add, remove); });
}

int NetDeviceClient::switchToRelay() {
    return postToBusiness([](NetDeviceBusiness& b) { b.switchToRelay(); });
}

int NetDeviceClient::updatePlayTime(int64_t timeMs) {
    playTimeMs_ = timeMs;
    // A session not running yet has nothing to tell; the time is kept.
    postToBusiness([timeMs](NetDeviceBusiness& b) { b.updatePlayTime(timeMs); });
    return 0;
}

int NetDeviceClient::updateLifeTime() {
    return postToBusiness([](NetDeviceBusiness& b) { b.updateLifeTime(); });
}

}  // namespace kmedia::transport
