#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "business/halvo/event_searcher.h"
#include "business/halvo/halvo_playback_id.h"
#include "net/gateway/service_gateway.h"

namespace kbusiness::HalvoBusiness::playback {

// The owner's reader of one reply: (request id, transport error, body).
// For a day search it returns true when the search is complete, false when
// the next page is to be sent; a year search ignores the result.
using SearchReplyHandler = std::function<bool(unsigned, int, std::shared_ptr<std::string>)>;

// Sends the platform's recording searches and pages a day search by itself;
// it knows nothing of the replies' content.
//
// Threads: the first page and the year search are sent on the owner's
// thread, later pages on the gateway's worker, where every reply handler
// runs. cancel() may run on any thread. `mutex` is never held while the
// gateway is called or a reader runs.
class HalvoEventSearcher : public kbusiness::playback::EventSearcher {
public:
    // The day searches' "searchDay" is the date at this offset from UTC
    // unless the owner sets another.
    static constexpr int kDefaultServerDayOffsetHours = 8;
    // A day search that has not completed after this many pages is ended:
    // the reader is called once more with kPageBoundReached and no body.
    static constexpr unsigned kMaxPages = 200;
    static constexpr int kPageBoundReached = -600004;
    static constexpr const char* kYearPath = "/korrin/playback/v1/searchYear";

    // `gateway` empty: the business gateway (SMBServiceGateWayContext).
    explicit HalvoEventSearcher(std::shared_ptr<knet::gateway::ServiceGateway> gateway = nullptr);

    void cancel() override;

    // One page of a day search of `ids` on the server date of `day`;
    // returns its request id. The owner passes startIdx 0.
    virtual unsigned searchVideo(const std::vector<HalvoPlaybackID>& ids, int64_t day, uint64_t startIdx,
                                 SearchReplyHandler handler);
    // The days of `year` with recordings; returns its request id (not kept:
    // cancel() does not reach it).
    unsigned searchYear(const std::vector<HalvoPlaybackID>& ids, const std::string& year, SearchReplyHandler handler);

    void setServerDayOffset(int hours) { serverDayOffsetHours_ = hours; }
    int serverDayOffset() const { return serverDayOffsetHours_; }
    // The id of the current day-search page (0 before the first).
    unsigned currentRequestId();

    static std::string yearBody(const std::vector<HalvoPlaybackID>& ids, const std::string& year);

protected:
    virtual const char* dayPath() const = 0;
    // The day body's members besides "searchDay", "startIdx" and "endIdx".
    virtual void addSources(nlohmann::json& body, const std::vector<HalvoPlaybackID>& ids) const = 0;

private:
    unsigned sendPage(const std::vector<HalvoPlaybackID>& ids, int64_t day, uint64_t startIdx,
                      SearchReplyHandler handler, unsigned page);
    std::shared_ptr<knet::gateway::ServiceGateway> gateway() const;

    std::shared_ptr<knet::gateway::ServiceGateway> gateway_;
    int serverDayOffsetHours_ = kDefaultServerDayOffsetHours;  // set before the first page
};

// Version 2: the first source only, 100 records a page.
class HalvoEventSearcherV2 : public HalvoEventSearcher {
public:
    static constexpr const char* kDayPath = "/korrin/playback/v2/searchVideo";
    explicit HalvoEventSearcherV2(std::shared_ptr<knet::gateway::ServiceGateway> gateway = nullptr);
    int version() const override { return 4; }

protected:
    const char* dayPath() const override { return kDayPath; }
    void addSources(nlohmann::json& body, const std::vector<HalvoPlaybackID>& ids) const override;
};

// Version 3: every source in "id", 500 index positions a page.
class HalvoEventSearcherV3 : public HalvoEventSearcher {
public:
    static constexpr const char* kDayPath = "/korrin/playback/v3/searchVideo";
    explicit HalvoEventSearcherV3(std::shared_ptr<knet::gateway::ServiceGateway> gateway = nullptr);
    int version() const override { return 5; }

protected:
    const char* dayPath() const override { return kDayPath; }
    void addSources(nlohmann::json& body, const std::vector<HalvoPlaybackID>& ids) const override;
};

}  // namespace kbusiness::HalvoBusiness::playback
