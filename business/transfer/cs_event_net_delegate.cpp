/*
 * Sends index and key requests through the gateway and turns their replies into callbacks. A
 * request operation builds a body and a handler, and send records the request under its id in the
 * map of its kind. The handler parses the reply, stores a good result, asks mayCall, runs the
 * callback and removes the id. Cancel only marks what the maps hold; the entries leave through the
 * handler or through Forget. No two of the three mutexes are held at once here.
 */
#include "business/transfer/cs_event_net_delegate.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "business/halvo/halvo_cloud_storage_searcher.h"
#include "net/gateway/service_gateway.h"
#include "util/log/log.h"

namespace kbusiness::transfer {

using kmedia::transport::CSCryptKey;
using kmedia::transport::CSEvent;
using kmedia::transport::CSEventIndex;

namespace {

constexpr const char* kTag = "CSEventNetDelegate";

// A null pointer and an empty string both count as no body.
bool hasBody(const std::shared_ptr<std::string>& body) { return body && !body->empty(); }

// A reader's code, else the gateway's when the body said nothing of a
// failure the transport saw, else kCSNoReply for a silent success.
int32_t settle(int32_t read, const knet::gateway::Error& error, bool body) {
    // Without a body, a gateway code of -5 is returned as -5, while 0 or a positive code becomes
    // -1.
    if (!body) return error.code < 0 ? error.code : kCSNoReply;
    // A body that reads as 0 beside a gateway code of -5 gives -5; a reader code such as -10100
    // wins over the gateway's.
    if (read == 0 && error.code < 0) return error.code;
    return read;
}

}  // namespace

CSIndexOutcome readIndexOutcome(const knet::gateway::Error& error, const std::shared_ptr<std::string>& body) {
    CSIndexOutcome out;
    int32_t read = 0;
    if (hasBody(body)) {
        int nextIndex = -1;
        read = kbusiness::cloudStorage::readEventIndexReply(*body, nextIndex, out.entries);
        out.nextIndex = nextIndex;
        // Exactly 20000 entries still pass; 20001 turn a good read into an error.
        if (read == 0 && out.entries.size() > kMaxIndexEntries) read = kCSReplyUnreadable;
    }
    out.error = settle(read, error, hasBody(body));
    // A failed page hands out none of the entries parsed so far, so callers never see a partial
    // page.
    if (out.error != 0) {
        out.entries.clear();
        out.nextIndex = -1;
    }
    return out;
}

int32_t readKeyOutcome(const knet::gateway::Error& error, const std::shared_ptr<std::string>& body,
                       const std::string& secretKeyId, CSCryptKey& key) {
    // Parsed into a local, so that a failure, even a gateway error beside a readable body, leaves
    // the caller's key untouched.
    CSCryptKey read;
    int32_t code = 0;
    if (hasBody(body)) code = kbusiness::cloudStorage::readCryptKeyReply(*body, secretKeyId, read);
    code = settle(code, error, hasBody(body));
    if (code == 0) key = std::move(read);
    return code;
}

// Takes a request's id out of its map when the gateway lets go of the
// handler, so a request the service drops unanswered (a cancelled one
// still queued) does not stay pending for ever. `id` is written under the
// map's mutex before that mutex is released, and read under it.
struct CSEventNetDelegate::Forget {
    // Weak, because the handler owns this guard: a strong reference would let a pending request
    // keep the delegate alive.
    std::weak_ptr<kmedia::transport::CSEventDelegate> owner;
    bool index = true;
    int32_t id = -1;

    // Runs when the last holder of the guard lets go. After an answered request the id is already
    // gone and the second erase does nothing; if the delegate is gone, so are its maps.
    ~Forget() {
        if (auto self = std::static_pointer_cast<CSEventNetDelegate>(owner.lock())) self->forget(*this);
    }
};

CSEventNetDelegate::CSEventNetDelegate() = default;

CSEventNetDelegate::CSEventNetDelegate(const std::string& deviceId, int32_t channel,
                                       const CloudRequestContext& context)
    : deviceId_(deviceId), channel_(channel), context_(context) {}

CSEventNetDelegate::~CSEventNetDelegate() = default;

std::optional<int> CSEventNetDelegate::send(
    bool index, const std::string& path, const std::string& body,
    std::function<void(int32_t, knet::gateway::Error, std::shared_ptr<std::string>)> handler) {
    if (!context_.requestFactory || !context_.gateway) return std::nullopt;
    std::shared_ptr<knet::gateway::HTTPRequest> request = context_.requestFactory();
    if (!request) return std::nullopt;
    request->path = path;
    request->body = std::make_shared<std::string>(body);

    // Declared before the lock, so this reference is released after it. Even if the gateway drops
    // the handler during the send, ~Forget runs with the mutex free and does not lock it twice.
    auto guard = std::make_shared<Forget>();
    guard->owner = weak_from_this();
    guard->index = index;
    knet::gateway::CompletionHandler complete =
        [guard, handler = std::move(handler)](uint32_t id, knet::gateway::Error error,
                                              std::shared_ptr<knet::gateway::Response>,
                                              std::shared_ptr<std::string> reply) {
            // Converted just like the id recorded below, so both give the same map key even for
            // ids above 2147483647.
            handler(static_cast<int32_t>(id), error, std::move(reply));
        };
    // The lock is held across the send so that a reply, which may complete
    // on another thread before sendRequest returns, finds its id recorded.
    // sendRequest only queues: it never runs the handler on this thread.
    std::lock_guard<std::mutex> lock(mutexOf(index));
    const auto id = static_cast<int32_t>(context_.gateway->sendRequest(
        context_.serviceName, request, knet::gateway::RequestDelegate(std::move(complete))));
    guard->id = id;
    // Moved only now, after the send has used the pointer. The map keeps the request so that
    // Cancel can hand it to the gateway and mayCall can read its cancelled flag.
    mapOf(index)[id] = std::move(request);
    return id;
}

std::optional<int> CSEventNetDelegate::RequestIndex(const CSEvent& event, int32_t start, int32_t startTimestamp,
                                                    int32_t limit, IndexCallback callback) {
    if (!context_.requestFactory || !context_.gateway) return std::nullopt;
    std::string module;
    std::string method;
    const std::string body = kbusiness::cloudStorage::buildEventIndexRequest(deviceId_, channel_, start,
                                                                             startTimestamp, limit, event, module,
                                                                             method);
    // The builder fills both names; if either stays empty there is no path to send to, and the
    // caller gets no handle.
    if (module.empty() || method.empty()) {
        kutil::Log::print(kutil::Log::Warning, kTag, "no index query for event kind %u\n", event.indexTimeMode);
        return std::nullopt;
    }
    std::weak_ptr<kmedia::transport::CSEventDelegate> weak = weak_from_this();
    auto handler = [weak, callback = std::move(callback)](int32_t id, knet::gateway::Error error,
                                                          std::shared_ptr<std::string> reply) {
        // Held to the end of the handler, so the maps and results stay valid even if the callback
        // releases the last other owner.
        auto self = std::static_pointer_cast<CSEventNetDelegate>(weak.lock());
        if (!self) return;
        CSIndexOutcome outcome = readIndexOutcome(error, reply);
        if (outcome.error == 0) {
            // Stored before mayCall is asked, so the reply of a cancelled request also updates the
            // last result.
            std::lock_guard<std::mutex> lock(self->resultMutex_);
            self->nextIndex_ = outcome.nextIndex;
            self->indexEntries_ = outcome.entries;
        } else {
            kutil::Log::print(kutil::Log::Warning, kTag, "index request %d failed: %d\n", id, outcome.error);
        }
        // mayCall has released its lock by the time the callback runs, so the callback may start
        // or cancel requests. The id is removed afterwards; until then an uncancelled request does
        // not count as done.
        if (self->mayCall(true, id) && callback) callback(outcome.error, outcome.nextIndex, outcome.entries);
        self->forget(true, id);
    };
    // Platform "p", module "m" and method "q" give the path "/p/m/v1/q".
    return send(true, "/" + context_.platform + "/" + module + "/v1/" + method, body, std::move(handler));
}

std::optional<int> CSEventNetDelegate::RequestDecryptKey(const std::string& secretKeyId, KeyCallback callback) {
    if (!context_.requestFactory || !context_.gateway) return std::nullopt;
    const nlohmann::json body = {{"secretKeyId", secretKeyId}};
    std::weak_ptr<kmedia::transport::CSEventDelegate> weak = weak_from_this();
    // The key id is captured because the reader needs it again to read the reply.
    auto handler = [weak, secretKeyId, callback = std::move(callback)](int32_t id, knet::gateway::Error error,
                                                                       std::shared_ptr<std::string> reply) {
        auto self = std::static_pointer_cast<CSEventNetDelegate>(weak.lock());
        if (!self) return;
        CSCryptKey key;
        const int32_t code = readKeyOutcome(error, reply, secretKeyId, key);
        if (code == 0) {
            std::lock_guard<std::mutex> lock(self->resultMutex_);
            self->cryptKey_ = key;
        } else {
            // The key itself is never written to the log.
            kutil::Log::print(kutil::Log::Warning, kTag, "decrypt key request %d failed: %d\n", id, code);
        }
        // A failure is reported too, with its code and an empty key.
        if (self->mayCall(false, id) && callback) callback(code, key);
        self->forget(false, id);
    };
    // With the replace handler, invalid UTF-8 in the id becomes the replacement character; the
    // default handler would make dump throw.
    return send(false, "/" + context_.platform + "/skm/v1/getDecryptKey",
                body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), std::move(handler));
}

void CSEventNetDelegate::Cancel() {
    if (!context_.gateway) return;
    for (bool index : {true, false}) {
        // The mutex is not recursive and is held across cancelRequest, which therefore must not
        // run or release a handler on this thread. Entries stay in the map, as erasing here would
        // also break the loop's iteration.
        std::lock_guard<std::mutex> lock(mutexOf(index));
        for (const auto& [id, request] : mapOf(index)) context_.gateway->cancelRequest(context_.serviceName, request);
    }
}

bool CSEventNetDelegate::mayCall(bool index, int32_t id) {
    // A reply that overtakes send waits here until its id is recorded.
    std::lock_guard<std::mutex> lock(mutexOf(index));
    const RequestMap& map = mapOf(index);
    const auto it = map.find(id);
    return it != map.end() && !(it->second && it->second->cancelled.load());
}

void CSEventNetDelegate::forget(bool index, int32_t id) {
    std::lock_guard<std::mutex> lock(mutexOf(index));
    mapOf(index).erase(id);
}

void CSEventNetDelegate::forget(const Forget& guard) {
    std::lock_guard<std::mutex> lock(mutexOf(guard.index));
    // -1 means that send never recorded a request for this guard.
    if (guard.id != -1) mapOf(guard.index).erase(guard.id);
}

bool CSEventNetDelegate::IsIndexRequestDone(int32_t id) { return !mayCall(true, id); }

bool CSEventNetDelegate::IsKeyRequestDone(int32_t id) { return !mayCall(false, id); }

int32_t CSEventNetDelegate::lastNextIndex() const {
    std::lock_guard<std::mutex> lock(resultMutex_);
    return nextIndex_;
}

// Returns a copy taken under the lock. A new reply may arrive between this call and lastNextIndex,
// so the two can belong to different pages; the callback's arguments always match.
std::vector<CSEventIndex> CSEventNetDelegate::lastIndexEntries() const {
    std::lock_guard<std::mutex> lock(resultMutex_);
    return indexEntries_;
}

CSCryptKey CSEventNetDelegate::lastCryptKey() const {
    std::lock_guard<std::mutex> lock(resultMutex_);
    return cryptKey_;
}

// Cancelled requests still count until their handlers have run or been released.
size_t CSEventNetDelegate::pendingIndexRequests() const {
    std::lock_guard<std::mutex> lock(indexMutex_);
    return indexRequests_.size();
}

size_t CSEventNetDelegate::pendingKeyRequests() const {
    std::lock_guard<std::mutex> lock(keyMutex_);
    return keyRequests_.size();
}

}  // namespace kbusiness::transfer
