#include "business/halvo/halvo_cloud_storage_searcher.h"

#include <nlohmann/json.hpp>

#include "business/device/json/dump.h"
#include "business/device/json/text_rules.h"
#include "business/halvo/cloud_reply_reader.h"
#include "business/halvo/cloud_storage_records.h"
#include "business/halvo/parse_cloud_error_code.h"
#include "business/halvo/platform_request.h"
#include "net/gateway/bounded_json.h"
#include "net/gateway/smb_service_gate_way_context.h"

namespace kbusiness::cloudStorage {

namespace {

using Json = nlohmann::json;
using kmedia::transport::CSCryptKey;
using kmedia::transport::CSEvent;
using kmedia::transport::CSEventIndex;
namespace djson = kbusiness::device::json;

constexpr const char* kLogTag = "CloudStorageSearcher";
constexpr const char* kEventListPath = "/korrin/index/v1/getEventListByPage";
constexpr const char* kCalendarPath = "/korrin/index/v1/getEventCalendar";
constexpr const char* kDeletePath = "/korrin/index/v1/deleteEvents";
constexpr const char* kDecryptKeyPath = "/korrin/skm/v1/getDecryptKey";

// Reads a reply that passed the transport into `reply`: 0, kReplyNotJson
// or kReplyUnreadable.
template <class Reply>
int readReply(const std::string& body, Reply& reply) {
    Json document = knet::gateway::parseBoundedJson(body);
    if (document.is_discarded()) return kReplyNotJson;
    return kbusiness::HalvoBusiness::readCloudReply(kLogTag, document, reply) == 0 ? 0 : kReplyUnreadable;
}

uint32_t eventTypeMask(const std::vector<int64_t>& types) {
    uint32_t mask = 0;
    for (int64_t t : types) {
        if (t >= 1 && t <= 31) mask |= uint32_t(1) << t;
    }
    return mask;
}

CSEvent eventOf(EventRecord& r, int64_t pageCursor) {
    CSEvent e;
    e.indexTimeBase = pageCursor;
    e.timestamp = djson::leadingInt64(r.timestamp);
    e.fileSize = static_cast<uint64_t>(djson::leadingInt64(r.fileSize));
    e.indexTimeMode = 0;
    e.duration = djson::leadingInt(r.duration);
    e.reserved = 0;
    e.eventType = eventTypeMask(r.eventType);
    e.baseUrl = std::move(r.baseUrl);
    e.snapshotUrl = std::move(r.snapshotUrl);
    e.encryptionKey = std::move(r.encryptionKey);
    e.extra = 0;
    return e;
}

// An empty body is as good as none: there is nothing to read.
bool noBody(const std::shared_ptr<std::string>& body) { return !body || body->empty(); }

void putChannel(Json& body, int channelId) {
    if (channelId >= 0) body["channelId"] = channelId;
}

}  // namespace

HalvoCloudStorageSearcher::HalvoCloudStorageSearcher()
    : HalvoCloudStorageSearcher(kbusiness::gateway::SMBServiceGateWayContext::instance().gateway()) {}

HalvoCloudStorageSearcher::HalvoCloudStorageSearcher(std::shared_ptr<knet::gateway::ServiceGateway> gateway)
    : gateway_(std::move(gateway)) {}

HalvoCloudStorageSearcher::~HalvoCloudStorageSearcher() = default;

void HalvoCloudStorageSearcher::noteRequest(uint32_t sequence, uint32_t id) {
    const uint64_t mine = (uint64_t(sequence) << 32) | id;
    uint64_t seen = current_.load(std::memory_order_acquire);
    while ((seen >> 32) < sequence && !current_.compare_exchange_weak(seen, mine, std::memory_order_acq_rel)) {
    }
}

unsigned HalvoCloudStorageSearcher::searchEvents(const std::string& devId, int channelId, int64_t startTimestamp,
                                                 int64_t endTimestamp, EventSearchCallbacks callbacks) {
    devId_ = devId;
    channelId_ = channelId;
    startTimestamp_ = startTimestamp;
    endTimestamp_ = endTimestamp;
    nextTimestamp_.store(startTimestamp, std::memory_order_release);
    return requestEventPage(startTimestamp, endTimestamp, std::move(callbacks));
}

unsigned HalvoCloudStorageSearcher::requestEventPage(int64_t from, int64_t to, EventSearchCallbacks callbacks) {
    return sendPage(from, to, 1, std::move(callbacks));
}

unsigned HalvoCloudStorageSearcher::sendPage(int64_t from, int64_t to, int page, EventSearchCallbacks callbacks) {
    Json body = Json::object();
    body["devId"] = devId_;
    putChannel(body, channelId_);
    body["startTimestamp"] = std::to_string(from);
    body["endTimestamp"] = std::to_string(to);
    body["limit"] = std::to_string(limit_);
    const uint32_t sequence = sequence_.fetch_add(1, std::memory_order_acq_rel) + 1;
    std::weak_ptr<HalvoCloudStorageSearcher> weak = weak_from_this();
    const uint32_t id = kbusiness::HalvoBusiness::sendPlatformRequest(
        gateway_, kEventListPath, djson::dumpCompact(body),
        [weak, from, page, callbacks = std::move(callbacks)](uint32_t requestId, knet::gateway::Error error,
                                                             std::shared_ptr<knet::gateway::Response>,
                                                             std::shared_ptr<std::string> reply) {
            auto self = weak.lock();
            if (!self || self->cancelled_.load(std::memory_order_acquire)) {
                if (callbacks.onFinished) callbacks.onFinished(kNoReply, requestId);
                return;
            }
            self->onPage(requestId, error.code, reply, from, page, callbacks);
        });
    noteRequest(sequence, id);
    return id;
}

void HalvoCloudStorageSearcher::onPage(unsigned id, int code, const std::shared_ptr<std::string>& body, int64_t from,
                                       int page, const EventSearchCallbacks& callbacks) {
    auto finish = [&](int result) {
        if (callbacks.onFinished) callbacks.onFinished(result, id);
    };
    if (code < 0) return finish(code);
    if (noBody(body)) return finish(kNoReply);
    EventListReply reply;
    const int read = readReply(*body, reply);
    if (read != 0) return finish(read);
    // The platform's failures are negative; a positive code comes with a
    // page that holds.
    if (reply.errorCode < 0) return finish(reply.errorCode);

    const int64_t next = djson::leadingInt64(reply.result.nextTimestamp);
    nextTimestamp_.store(next, std::memory_order_release);
    std::list<CSEvent> events;
    for (EventRecord& r : reply.result.eventList) events.push_back(eventOf(r, next));
    const bool full = events.size() >= limit_;
    if (callbacks.onEvents) callbacks.onEvents(events, devId_, channelId_);

    // A cursor that does not move on would ask for the same page again.
    if (!full || next == 0 || next >= endTimestamp_ || next <= from) return finish(0);
    if (page >= kMaxEventPages) return finish(kReplyUnreadable);
    if (cancelled_.load(std::memory_order_acquire)) return finish(kNoReply);
    sendPage(next, endTimestamp_, page + 1, callbacks);
}

unsigned HalvoCloudStorageSearcher::sendTextList(const char* path, const std::string& body, bool calendar,
                                                 TextListCallback callback) {
    const uint32_t sequence = sequence_.fetch_add(1, std::memory_order_acq_rel) + 1;
    const uint32_t id = kbusiness::HalvoBusiness::sendPlatformRequest(
        gateway_, path, body,
        [calendar, callback = std::move(callback)](uint32_t requestId, knet::gateway::Error error,
                                                   std::shared_ptr<knet::gateway::Response>,
                                                   std::shared_ptr<std::string> reply) {
            Json document;
            int code = kbusiness::HalvoBusiness::parseCloudErrorCode(kLogTag, error.code, reply, document);
            TextListReply read;
            if (code == 0 && kbusiness::HalvoBusiness::readCloudReply(kLogTag, document, read) != 0)
                code = kReplyUnreadable;
            if (!callback) return;
            if (code != 0) return callback(code, {}, requestId);
            callback(0, calendar ? read.result.dateList : read.result.failedTimestampList, requestId);
        });
    noteRequest(sequence, id);
    return id;
}

unsigned HalvoCloudStorageSearcher::getEventCalendar(const std::string& devId, int channelId,
                                                     const std::string& startDate, const std::string& endDate,
                                                     TextListCallback callback) {
    Json body = Json::object();
    body["devId"] = devId;
    putChannel(body, channelId);
    body["startDate"] = startDate;
    body["endDate"] = endDate;
    return sendTextList(kCalendarPath, djson::dumpCompact(body), true, std::move(callback));
}

unsigned HalvoCloudStorageSearcher::deleteEvents(const std::string& devId, int channelId,
                                                 const std::vector<std::string>& timestampList,
                                                 TextListCallback callback) {
    Json body = Json::object();
    body["devId"] = devId;
    putChannel(body, channelId);
    body["timestampList"] = timestampList;
    return sendTextList(kDeletePath, djson::dumpCompact(body), false, std::move(callback));
}

void HalvoCloudStorageSearcher::getDecryptKey(const std::string& secretKeyId, CryptKeyCallback callback) {
    const Json body = {{"secretKeyId", secretKeyId}};
    kbusiness::HalvoBusiness::sendPlatformRequest(
        gateway_, kDecryptKeyPath, djson::dumpCompact(body),
        [self = shared_from_this(), secretKeyId, callback = std::move(callback)](
            uint32_t, knet::gateway::Error error, std::shared_ptr<knet::gateway::Response>,
            std::shared_ptr<std::string> reply) {
            CSCryptKey key;
            const int code = error.code < 0  ? error.code
                             : noBody(reply) ? kNoReply
                                             : readCryptKeyReply(*reply, secretKeyId, key);
            if (callback) callback(code, key);
        });
}

void HalvoCloudStorageSearcher::getEventIndexes(const std::string& devId, int channelId, int64_t eventStartMs,
                                                int start, int startTimestamp, int limit,
                                                IndexReplyCallback callback) {
    CSEvent event;
    event.timestamp = eventStartMs;
    std::string module;
    std::string method;
    const std::string body =
        buildEventIndexRequest(devId, channelId, start, startTimestamp, limit, event, module, method);
    kbusiness::HalvoBusiness::sendPlatformRequest(
        gateway_, "/korrin/" + module + "/v1/" + method, body,
        [callback = std::move(callback)](uint32_t, knet::gateway::Error error,
                                         std::shared_ptr<knet::gateway::Response>,
                                         std::shared_ptr<std::string> reply) {
            std::vector<CSEventIndex> entries;
            int nextIndex = -1;
            const int code = error.code < 0  ? error.code
                             : noBody(reply) ? kNoReply
                                             : readEventIndexReply(*reply, nextIndex, entries);
            if (callback) callback(code, nextIndex, entries);
        });
}

void HalvoCloudStorageSearcher::cancel() {
    cancelled_.store(true, std::memory_order_release);
    if (gateway_) gateway_->cancelRequestById(kbusiness::HalvoBusiness::kPlatformService, requestId());
}

int readCryptKeyReply(const std::string& body, const std::string& secretKeyId, CSCryptKey& key) {
    KeyReply reply;
    const int read = readReply(body, reply);
    if (read != 0) return read;
    key.keyId = secretKeyId;
    key.type = static_cast<uint32_t>(reply.result.type);
    key.key = std::move(reply.result.decryptKey);
    key.iv = std::move(reply.result.extraParams.iv);
    return reply.errorCode;
}

std::string buildEventIndexRequest(const std::string& devId, int channelId, int start, int startTimestamp, int limit,
                                   const CSEvent& event, std::string& module, std::string& method) {
    const uint32_t kind = event.indexTimeMode;
    Json body = Json::object();
    if (kind == 2) {
        body["fileId"] = event.extra;
    } else {
        body["devId"] = devId;
        putChannel(body, channelId);
        body["timestamp"] = std::to_string(kind == 1 ? event.indexTimeBase : event.timestamp);
    }
    if (start >= 0) body["start"] = start;
    if (startTimestamp >= 0) body["startTimestamp"] = startTimestamp;
    body["limit"] = limit;
    if (kind == 2) {
        module = "collection";
        method = "getVideoIndexes";
    } else if (kind == 0 || kind == 1) {
        module = "index";
        method = "getEventIndexesByPage";
    } else if (kind == 3) {
        module = "petDetect";
        method = "getHighlightIndexListByPage";
    }
    return djson::dumpCompact(body);
}

int readEventIndexReply(const std::string& body, int& nextIndex, std::vector<CSEventIndex>& entries) {
    IndexReply reply;
    const int read = readReply(body, reply);
    if (read != 0) return read;
    IndexResult& r = reply.result;
    nextIndex = r.nextIndex;
    entries.reserve(entries.size() + r.urls.size());
    for (size_t i = 0; i < r.urls.size(); ++i) {
        CSEventIndex e;
        e.time = i < r.timestamps.size() ? r.timestamps[i] : 0;
        e.offset = i < r.offsets.size() ? r.offsets[i] : 0;
        e.size = i < r.sizes.size() ? r.sizes[i] : 0;
        e.frameType = i < r.frameTypes.size() ? (r.frameTypes[i] == "I" ? 0 : 1) : 0;
        e.path = std::move(r.urls[i]);
        if (i < r.auths.size()) e.query = std::move(r.auths[i]);
        entries.push_back(std::move(e));
    }
    return reply.errorCode;
}

}  // namespace kbusiness::cloudStorage
