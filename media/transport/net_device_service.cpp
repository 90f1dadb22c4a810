/*
 * Runs queued callback messages and then gives each adopted business a pass, all on one driving
 * thread. That thread asks nextWakeTime and isIdle when to come back, and processOnce does the
 * work: inbox first, then the businesses, then the finished ones are dropped. Other threads reach
 * the driving thread through post, whose push signals the wake event given earlier. The business
 * list and the restart history have no lock and rely on that single thread, while the client
 * identity has its own mutex.
 */
#include "media/transport/net_device_service.h"

#include <algorithm>
#include <chrono>

#include "app/terminal_info.h"
#include "media/transport/net_device_business.h"
#include "net/npm/network_pipe_manager.h"
#include "util/container/callback_message.h"
#include "util/log/log.h"

namespace kmedia::transport {

namespace {
constexpr const char* kTag = "NetDeviceService";
}  // namespace

NetDeviceService::OwnThreadFlag NetDeviceService::hasOwnThread{false};

NetDeviceService& NetDeviceService::instance() {
    static NetDeviceService service;
    return service;
}

NetDeviceService::NetDeviceService() = default;

void NetDeviceService::setWakeEvent(std::shared_ptr<kutil::threads::Semaphore> event) {
    // Cleared first, so a null event leaves passEvent() null instead of an old semaphore that
    // forwards to the former event.
    passEvent_.reset();
    if (event) {
        // The forward is set before the semaphore is shared.
        std::shared_ptr<kutil::threads::Semaphore> pass = kutil::threads::Semaphore::create();
        pass->forward = event;
        passEvent_ = std::move(pass);
    }
    // The move comes last because it empties event, which the forward above still had to copy.
    inbox_.setNotEmptySemaphore(std::move(event));
}

bool NetDeviceService::post(std::shared_ptr<kutil::container::Message> message) {
    // A null message is refused before it reaches the inbox, so runOneMessage may dereference what
    // it pops.
    return message && inbox_.push(std::move(message));
}

// The shortest wait among the businesses, kept within 0 and kNoDeadlineMs: waits of 40 and -5 give
// 0, and no businesses give kNoDeadlineMs. Waiting messages are not counted here; isIdle looks at
// those.
int64_t NetDeviceService::nextWakeTime() {
    int64_t wake = kNoDeadlineMs;
    for (const auto& business : businesses_) wake = std::min(wake, business->waitTime());
    return std::max<int64_t>(wake, 0);
}

bool NetDeviceService::isIdle() {
    if (inbox_.size() != 0) return false;
    for (const auto& business : businesses_) {
        if (!business->isIdle()) return false;
    }
    return true;
}

knet::npm::PipeManager& NetDeviceService::pipeManager() {
    if (!pipeManager_) return knet::npm::NetworkPipeManager::instance();
    return *pipeManager_;
}

int64_t NetDeviceService::nowMs() const {
    if (clock_) return clock_();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void NetDeviceService::setTerminalInfo(const TerminalInfo& info, const std::string& terminalId) {
    // Both strings change under one lock, so clientInfo cannot pair the model of one call with the
    // identifier of another.
    std::lock_guard<std::mutex> lock(identityMutex_);
    clientModel_ = info.clientModel;
    clientUuid_ = terminalId;
}

void NetDeviceService::clientInfo(std::string& model, std::string& uuid) {
    std::lock_guard<std::mutex> lock(identityMutex_);
    model = clientModel_;
    uuid = clientUuid_;
}

std::shared_ptr<NetDeviceBusiness> NetDeviceService::findTalk(const std::string& deviceId,
                                                             const std::vector<int32_t>& channels) const {
    for (const auto& b : businesses_) {
        if (b->isRunningTalkOf(deviceId, channels)) return b;
    }
    return nullptr;
}

void NetDeviceService::adopt(std::shared_ptr<NetDeviceBusiness> business) {
    // Null is ignored because each loop over businesses_ dereferences its entries unchecked.
    if (business) businesses_.push_back(std::move(business));
}

size_t NetDeviceService::resultsWaiting() const {
    size_t n = 0;
    for (const auto& b : businesses_) n += b->state() == NetDeviceBusiness::kDone && !b->finished() ? 1 : 0;
    return n;
}

// A sliding window for each device key. With restarts at 0, 10000 and 20000 ms, a request at 59999
// is refused, while one at 60000 drops the first entry and is granted. A refusal is not recorded,
// so asking again does not lengthen the wait.
bool NetDeviceService::mayRestart(const std::string& deviceKey) {
    const int64_t now = nowMs();
    auto& times = restarts_[deviceKey];
    while (!times.empty() && now - times.front() >= 60000) times.pop_front();
    if (static_cast<int>(times.size()) >= kRestartsPerMinute) return false;
    times.push_back(now);
    return true;
}

namespace {
// One pass of every business; the finished ones are let go.
void passBusinesses(std::vector<std::shared_ptr<NetDeviceBusiness>>& businesses) {
    // The index and the size read afresh each round stay valid if process() adopts another
    // business and the vector reallocates; the new one then runs in this same pass.
    for (size_t i = 0; i < businesses.size(); ++i) businesses[i]->process();
    businesses.erase(std::remove_if(businesses.begin(), businesses.end(),
                                    [](const std::shared_ptr<NetDeviceBusiness>& b) { return b->finished(); }),
                     businesses.end());
}
}  // namespace

// Every message that was waiting when the pass began runs in it: one a pass
// would leave the last of a burst (sixteen sessions' pipe results, say)
// waiting as many passes of a driving thread that also drives the players,
// long enough for a connection nobody reads to give up. What those messages
// post waits for the next pass, so the businesses still get theirs.
int NetDeviceService::processOnce() {
    int result = 0;
    for (int waiting = inbox_.size(); waiting > 0; --waiting) {
        // A failed message only sets the result; the remaining messages and the businesses still
        // run.
        if (runOneMessage() < 0) result = -1;
    }
    passBusinesses(businesses_);
    return result;
}

int NetDeviceService::runOneMessage() {
    if (inbox_.size() == 0) return 0;
    std::shared_ptr<kutil::container::Message> message;
    try {
        message = inbox_.pop();
    } catch (const std::out_of_range&) {
        return 0;
    }
    // Each number is compared with the one just before it, and a lower one is logged but still
    // handled: 5, 3, 4 logs only the 3.
    if (message->seqNum < lastSeq_) {
        kutil::Log::print(kutil::Log::Debug, kTag, "Recv msg id:%d, seq:%d", message->id,
                          static_cast<int>(message->seqNum));
    }
    lastSeq_ = message->seqNum;
    auto* call = dynamic_cast<kutil::container::CallbackMessage*>(message.get());
    // Only a CallbackMessage with a callback set can run; anything else is consumed, logged and
    // reported as -1.
    if (!call || !call->callback) {
        kutil::Log::print(kutil::Log::Error, kTag, "Unknown msg handle msg id:%d, seq:%d", message->id,
                          static_cast<int>(message->seqNum));
        return -1;
    }
    call->invoke();
    return 0;
}

}  // namespace kmedia::transport
