#include "business/device/device_request_impl.h"

#include <utility>

#include "business/device/device_login.h"
#include "business/device/device_request_error.h"
#include "business/device/json/read_status.h"
#include "business/device/reply_code_value.h"
#include "net/gateway/bounded_json.h"
#include "net/utils/gateway_error_codes.h"
#include "net/utils/log_redaction.h"
#include "util/log/log.h"

namespace kbusiness::device {
namespace {

constexpr const char* kTag = "DeviceRequest";

using knet::gateway::Error;

DeviceResponse cancelledResponse() { return DeviceResponse(Error(error::kCancelled)); }

}  // namespace

// The result of one synchronous send, shared by the waiting caller and the
// reply handler; both touch it under the mutex of the channel's replySignal_.
struct DeviceRequestImpl::SyncReply {
    DeviceResponse response = cancelledResponse();
    bool delivered = false;
};

// What the asynchronous login carries from one step to the next.
struct DeviceRequestImpl::AsyncLogin {
    std::string text;
    Callback callback;
    int priority = 0;
    int timeoutMs = kDefaultTimeout;
    LoginReply offer;
    bool needCredentials = false;
};

DeviceRequestImpl::DeviceRequestImpl(std::shared_ptr<DeviceCommParam> param)
    : param_(std::move(param)) {}

DeviceRequestImpl::~DeviceRequestImpl() {
    std::shared_ptr<kutil::threads::Semaphore> signal;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        signal = replySignal_;
    }
    if (signal) signal->notifyAll();
}

void DeviceRequestImpl::onLoginReply(const std::string&) {}
void DeviceRequestImpl::onLoginRejected() {}
void DeviceRequestImpl::onLoginToken(const std::string&) {}

std::shared_ptr<knet::gateway::HTTPRequest> DeviceRequestImpl::currentRequest() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return currentRequest_;
}

std::shared_ptr<kutil::threads::Semaphore> DeviceRequestImpl::signal() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!replySignal_) replySignal_ = kutil::threads::Semaphore::create();
    return replySignal_;
}

void DeviceRequestImpl::logBody(const char* format, const std::string& body) const {
    if (kutil::Log::level() > kutil::Log::Debug) return;
    kutil::Log::print(kutil::Log::Debug, kTag, format, static_cast<const void*>(this),
                      knet::utils::redactBody(body).c_str());
}

bool DeviceRequestImpl::markCancelled() {
    if (cancelled.exchange(true, std::memory_order_acq_rel)) return true;
    std::shared_ptr<knet::gateway::HTTPRequest> inFlight;
    std::shared_ptr<kutil::threads::Semaphore> signal;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        inFlight = currentRequest_;
        signal = replySignal_;
    }
    if (!inFlight) return false;
    if (inFlight->cancelled.load(std::memory_order_acquire)) return true;
    cancelRequest();
    if (signal) signal->notifyAll();
    return false;
}

uint32_t DeviceRequestImpl::dispatch(const std::shared_ptr<knet::gateway::HTTPRequest>& request,
                                     int priority, knet::gateway::RequestDelegate delegate) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        currentRequest_ = request;
    }
    const uint32_t id = sendRequest(request, priority, std::move(delegate));
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A reply that came back at once may have started the next send already.
        if (currentRequest_ == request) requestId_.store(id, std::memory_order_release);
    }
    // A cancel that came between the caller's check and the hand-over found
    // nothing in flight to cancel.
    if (cancelled.load(std::memory_order_acquire) &&
        !request->cancelled.load(std::memory_order_acquire)) {
        cancelRequest();
    }
    return id;
}

// ---- Replies ----

DeviceResponse DeviceRequestImpl::parseReply(const std::shared_ptr<std::string>& body, Error error,
                                             bool forwarded) {
    DeviceResponse result(error);
    if (!body) return result;
    if (!forwarded) {
        result.body = *body;
        return result;
    }
    const json::Json reply = knet::gateway::parseBoundedJson(*body);
    if (reply.is_discarded()) {
        result.setError(Error(knet::gateway::error::kReplyNotJson));
        return result;
    }
    const auto code = reply.is_object() ? reply.find("error_code") : reply.end();
    const auto content = reply.is_object() ? reply.find("content") : reply.end();
    // An empty "content" is a recorder that got nothing from its camera: it
    // must not pass the reply check as the camera's yes.
    const bool emptyContent =
        content != reply.end() && content->is_string() && content->get_ref<const std::string&>().empty();
    if (code == reply.end() || content == reply.end() || emptyContent) {
        result.setError(Error(knet::gateway::error::kReplyMemberMissing));
        return result;
    }
    int32_t inner = result.code;
    if (readReplyCode(*code, inner)) result.setError(Error(inner));
    // A camera's answer that was no JSON comes on as a string (a null: none
    // at all); with the recorder's yes it would read as the camera's.
    if (result.code == 0 && (content->is_string() || content->is_null())) {
        result.setError(Error(content->is_string() ? knet::gateway::error::kReplyNotJson
                                                   : knet::gateway::error::kReplyMemberMissing));
        return result;
    }
    result.body = content->dump(-1, ' ', false, json::Json::error_handler_t::replace);
    return result;
}

// ---- One send ----

DeviceResponse DeviceRequestImpl::sendAndWait(const std::string& text, int priority, int timeoutMs) {
    return exchange(text, priority, timeoutMs, Logging::Bodies);
}

DeviceResponse DeviceRequestImpl::exchange(const std::string& text, int priority, int timeoutMs,
                                           Logging logging) {
    auto request = buildRequest(text, timeoutMs);
    if (logging == Logging::Bodies) logBody("[%p],Device Send Request: %s \n", text);
    auto self = shared_from_this();
    auto signal = this->signal();
    auto state = std::make_shared<SyncReply>();
    std::weak_ptr<DeviceRequestImpl> weak = self;
    knet::gateway::RequestDelegate delegate(
        [weak, state, signal](uint32_t id, Error error, std::shared_ptr<knet::gateway::Response>,
                              std::shared_ptr<std::string> body) {
            auto channel = weak.lock();
            if (!channel) {
                kutil::Log::print(kutil::Log::Error, kTag, "DeviceRequestImpl [%d] Has been deleted\n",
                                  static_cast<int>(id));
                return;
            }
            const bool forwarded = channel->param_ && channel->param_->channelMode;
            DeviceResponse reply = parseReply(body, error, forwarded);
            {
                std::lock_guard<std::mutex> lock(signal->mutex);
                // A cancelled caller has gone with code 1; what it saw stays.
                if (!channel->cancelled.load(std::memory_order_acquire)) state->response = std::move(reply);
                state->delivered = true;
            }
            signal->notifyAll();
        });
    if (cancelled.load(std::memory_order_acquire) || !request) return cancelledResponse();
    dispatch(request, priority, std::move(delegate));
    DeviceResponse result;
    {
        std::unique_lock<std::mutex> lock(signal->mutex);
        signal->cond.wait(lock, [&] {
            return state->delivered || cancelled.load(std::memory_order_acquire);
        });
        result = state->response;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (currentRequest_ == request) currentRequest_.reset();
    }
    if (logging == Logging::Bodies) logBody("[%p],Device Get Response: %s \n", result.body);
    return result;
}

uint32_t DeviceRequestImpl::send(const std::string& text, Callback callback, int priority,
                                 int timeoutMs) {
    return post(text, std::move(callback), priority, timeoutMs, Logging::Bodies);
}

uint32_t DeviceRequestImpl::post(const std::string& text, Callback callback, int priority,
                                 int timeoutMs, Logging logging) {
    auto request = buildRequest(text, timeoutMs);
    if (logging == Logging::Bodies) logBody("[%p],Device Send Request: %s \n", text);
    std::weak_ptr<DeviceRequestImpl> weak = shared_from_this();
    if (cancelled.load(std::memory_order_acquire) || !request) return 0;
    knet::gateway::RequestDelegate delegate(
        [weak, callback = std::move(callback), logging](
            uint32_t id, Error error, std::shared_ptr<knet::gateway::Response>,
            std::shared_ptr<std::string> body) {
            auto channel = weak.lock();
            if (!channel) {
                kutil::Log::print(kutil::Log::Error, kTag, "DeviceRequestImpl [%d] Has been deleted\n",
                                  static_cast<int>(id));
                return;
            }
            DeviceResponse reply;
            if (channel->cancelled.load(std::memory_order_acquire)) {
                reply = cancelledResponse();
            } else {
                reply = parseReply(body, error, channel->param_ && channel->param_->channelMode);
                if (logging == Logging::Bodies) {
                    channel->logBody("[%p],Device Get Response: %s \n", reply.body);
                }
            }
            if (callback) callback(reply);
        });
    return dispatch(request, priority, std::move(delegate));
}

// ---- The login retry, synchronous ----

bool DeviceRequestImpl::takeLoginRetry(const DeviceResponse& reply) {
    if (!param_ || param_->directConnection == 0) return false;
    if (!loginRetryAllowed_.load(std::memory_order_acquire) || !needsLogin(reply)) return false;
    if (!loginRetryAllowed_.exchange(false, std::memory_order_acq_rel)) return false;
    param_->setToken(std::string());
    return true;
}

DeviceResponse DeviceRequestImpl::sendSync(const std::string& text, int priority, int timeoutMs) {
    (void)signal();
    DeviceResponse reply = sendAndWait(text, priority, timeoutMs);
    if (!takeLoginRetry(reply)) return reply;
    DeviceResponse loggedIn = login();
    if (loggedIn.code != 0) return loggedIn;
    return sendAndWait(text, priority, timeoutMs);
}

void DeviceRequestImpl::applyLoginOutcome(LoginOutcome outcome, const LoginReply& loginReply) {
    if (outcome == LoginOutcome::kRejected) {
        onLoginRejected();
    } else if (outcome == LoginOutcome::kToken) {
        onLoginToken(loginReply.stok);
        param_->setToken(loginReply.stok);
    }
}

DeviceResponse DeviceRequestImpl::login() {
    (void)signal();
    DeviceResponse probe = exchange(buildLoginProbe(param_->loginUser), kLoginPriority,
                                    kDefaultTimeout, Logging::Quiet);
    if (probe.code == error::kCancelled) return probe;
    LoginReply offer;
    bool needCredentials = false;
    applyLoginOutcome(parseLoginReply(probe, needCredentials, offer), offer);
    DeviceResponse result = needCredentials ? loginWithCredentials(offer) : std::move(probe);
    onLoginReply(result.body);
    return result;
}

DeviceResponse DeviceRequestImpl::loginWithCredentials(const LoginReply& offer) {
    const std::string body = buildLoginBody(offer, param_->username, param_->password);
    if (body.empty()) return DeviceResponse(Error(error::kLoginFailed));
    DeviceResponse reply = exchange(body, kLoginPriority, kDefaultTimeout, Logging::Quiet);
    if (reply.code == error::kCancelled) return reply;
    LoginReply answer;
    bool needCredentials = true;
    applyLoginOutcome(parseLoginReply(reply, needCredentials, answer), answer);
    return reply;
}

// ---- The login retry, asynchronous ----

uint32_t DeviceRequestImpl::sendAsync(const std::string& text, Callback callback, int priority,
                                      int timeoutMs) {
    auto self = shared_from_this();
    auto state = std::make_shared<AsyncLogin>();
    state->text = text;
    state->callback = std::move(callback);
    state->priority = priority;
    state->timeoutMs = timeoutMs;
    std::weak_ptr<DeviceRequestImpl> weak = self;
    return send(
        text,
        [weak, state](DeviceResponse& reply) {
            if (auto channel = weak.lock()) afterFirstReply(channel, state, reply);
        },
        priority, timeoutMs);
}

void DeviceRequestImpl::afterFirstReply(const std::shared_ptr<DeviceRequestImpl>& self,
                                        const std::shared_ptr<AsyncLogin>& state,
                                        DeviceResponse& reply) {
    if (!self->takeLoginRetry(reply)) {
        if (state->callback) state->callback(reply);
        return;
    }
    std::weak_ptr<DeviceRequestImpl> weak = self;
    self->post(
        buildLoginProbe(self->param_->loginUser),
        [weak, state](DeviceResponse& probe) {
            if (auto channel = weak.lock()) afterProbe(channel, state, probe);
        },
        kLoginPriority, kDefaultTimeout, Logging::Quiet);
}

void DeviceRequestImpl::afterProbe(const std::shared_ptr<DeviceRequestImpl>& self,
                                   const std::shared_ptr<AsyncLogin>& state, DeviceResponse& probe) {
    if (probe.code == error::kCancelled) {
        if (state->callback) state->callback(probe);
        return;
    }
    state->offer = LoginReply();
    state->needCredentials = false;
    self->applyLoginOutcome(parseLoginReply(probe, state->needCredentials, state->offer), state->offer);
    self->onLoginReply(probe.body);
    if (!state->needCredentials) {
        finishLogin(self, state, probe);
        return;
    }
    const std::string body =
        buildLoginBody(state->offer, self->param_->username, self->param_->password);
    if (body.empty()) {
        DeviceResponse failed{Error(error::kLoginFailed)};
        finishLogin(self, state, failed);
        return;
    }
    std::weak_ptr<DeviceRequestImpl> weak = self;
    self->post(
        body,
        [weak, state](DeviceResponse& reply) {
            if (auto channel = weak.lock()) afterCredentials(channel, state, reply);
        },
        kLoginPriority, kDefaultTimeout, Logging::Quiet);
}

void DeviceRequestImpl::afterCredentials(const std::shared_ptr<DeviceRequestImpl>& self,
                                         const std::shared_ptr<AsyncLogin>& state,
                                         DeviceResponse& reply) {
    if (reply.code != error::kCancelled) {
        LoginReply answer;
        bool needCredentials = true;
        self->applyLoginOutcome(parseLoginReply(reply, needCredentials, answer),
                                answer);
    }
    finishLogin(self, state, reply);
}

void DeviceRequestImpl::finishLogin(const std::shared_ptr<DeviceRequestImpl>& self,
                                    const std::shared_ptr<AsyncLogin>& state, DeviceResponse& reply) {
    if (reply.code != 0) {
        if (state->callback) state->callback(reply);
        return;
    }
    self->send(state->text, state->callback, state->priority, state->timeoutMs);
}

}  // namespace kbusiness::device
