#include "business/halvo/halvo_event_searcher.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "business/device/json/dump.h"
#include "business/halvo/platform_request.h"
#include "net/gateway/smb_service_gate_way_context.h"
#include "util/time/date_time.h"

namespace kbusiness::HalvoBusiness::playback {

namespace {

// Day-search pages go before the plain calls of the other pages.
constexpr int kDaySearchTag = 2;

}  // namespace

HalvoEventSearcher::HalvoEventSearcher(std::shared_ptr<knet::gateway::ServiceGateway> gateway)
    : gateway_(std::move(gateway)) {
    pageSpan = 99;
}

std::shared_ptr<knet::gateway::ServiceGateway> HalvoEventSearcher::gateway() const {
    return gateway_ ? gateway_ : kbusiness::gateway::SMBServiceGateWayContext::instance().gateway();
}

unsigned HalvoEventSearcher::currentRequestId() {
    std::lock_guard<std::mutex> lock(mutex);
    return requestId;
}

void HalvoEventSearcher::cancel() {
    unsigned id = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        id = requestId;
    }
    if (auto g = gateway()) g->cancelRequestById(kPlatformService, id);
}

unsigned HalvoEventSearcher::searchVideo(const std::vector<HalvoPlaybackID>& ids, int64_t day, uint64_t startIdx,
                                         SearchReplyHandler handler) {
    return sendPage(ids, day, startIdx, std::move(handler), 1);
}

unsigned HalvoEventSearcher::sendPage(const std::vector<HalvoPlaybackID>& ids, int64_t day, uint64_t startIdx,
                                      SearchReplyHandler handler, unsigned page) {
    nlohmann::json body = nlohmann::json::object();
    addSources(body, ids);
    body["searchDay"] = kutil::time::dateString(day, serverDayOffsetHours_);
    body["startIdx"] = std::to_string(startIdx);
    body["endIdx"] = std::to_string(startIdx + pageSpan);
    const std::string text = device::json::dumpCompact(body);

    std::weak_ptr<EventSearcher> weak = weak_from_this();
    auto onReply = [weak, handler, startIdx, ids, day, page](uint32_t id, knet::gateway::Error error,
                                                              std::shared_ptr<knet::gateway::Response>,
                                                              std::shared_ptr<std::string> reply) {
        auto strong = std::static_pointer_cast<HalvoEventSearcher>(weak.lock());
        if (!strong || !handler) return;
        if (handler(id, error.code, std::move(reply))) return;
        if (page >= kMaxPages) {
            // A platform that never says "complete" must not page forever.
            handler(id, kPageBoundReached, nullptr);
            return;
        }
        strong->sendPage(ids, day, startIdx + strong->pageSpan + 1, handler, page + 1);
    };
    const unsigned id = sendPlatformRequest(gateway(), dayPath(), text, std::move(onReply), kDaySearchTag);
    std::lock_guard<std::mutex> lock(mutex);
    requestId = id;
    return id;
}

std::string HalvoEventSearcher::yearBody(const std::vector<HalvoPlaybackID>& ids, const std::string& year) {
    nlohmann::json list = nlohmann::json::array();
    for (const HalvoPlaybackID& source : ids) {
        nlohmann::json item = {{"videoDevId", source.videoDevId}};
        if (!source.storageDevId.empty()) item["storageDevId"] = source.storageDevId;
        if (source.channelId >= 0) item["channelDevId"] = source.channelId;
        list.push_back(std::move(item));
    }
    return device::json::dumpCompact({{"id", std::move(list)}, {"year", year}});
}

unsigned HalvoEventSearcher::searchYear(const std::vector<HalvoPlaybackID>& ids, const std::string& year,
                                        SearchReplyHandler handler) {
    std::weak_ptr<EventSearcher> weak = weak_from_this();
    auto onReply = [weak, handler](uint32_t id, knet::gateway::Error error, std::shared_ptr<knet::gateway::Response>,
                                   std::shared_ptr<std::string> reply) {
        if (!weak.lock() || !handler) return;
        handler(id, error.code, std::move(reply));
    };
    return sendPlatformRequest(gateway(), kYearPath, yearBody(ids, year), std::move(onReply));
}

HalvoEventSearcherV2::HalvoEventSearcherV2(std::shared_ptr<knet::gateway::ServiceGateway> gateway)
    : HalvoEventSearcher(std::move(gateway)) {
    pageSpan = 99;
}

void HalvoEventSearcherV2::addSources(nlohmann::json& body, const std::vector<HalvoPlaybackID>& ids) const {
    if (ids.empty()) return;
    const HalvoPlaybackID& first = ids.front();
    body["videoDevId"] = first.videoDevId;
    body["storageDevId"] = first.storageDevId;
    if (first.channelId >= 0) body["channelId"] = first.channelId;
}

HalvoEventSearcherV3::HalvoEventSearcherV3(std::shared_ptr<knet::gateway::ServiceGateway> gateway)
    : HalvoEventSearcher(std::move(gateway)) {
    pageSpan = 499;
}

void HalvoEventSearcherV3::addSources(nlohmann::json& body, const std::vector<HalvoPlaybackID>& ids) const {
    nlohmann::json list = nlohmann::json::array();
    for (const HalvoPlaybackID& source : ids) {
        list.push_back({{"storageDevId", source.storageDevId}, {"videoDevId", source.videoDevId}});
    }
    body["id"] = std::move(list);
}

}  // namespace kbusiness::HalvoBusiness::playback
