#pragma once

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "net/statistics/data_statistics_interface.h"
#include "util/clamp_to_int32.h"
#include "util/error_holder.h"

namespace knet::aio {
class HTTPClient;
}

namespace knet::statistics {

// What the statistics uploaders share: each runs one worker that takes the
// HTTP client's events through an inbox and sends a signed JSON or
// multipart body to the statistics service.

// Tasks for an uploader's worker; the uploader's own mutex guards it.
using WorkInbox = std::deque<std::function<void()>>;

// Queues `work` under `mutex` and wakes the worker waiting on `cond`.
void postWork(std::mutex& mutex, std::condition_variable& cond, WorkInbox& inbox, std::function<void()> work);

// Runs the queued tasks in order, each outside the lock, until the inbox is
// empty; `beforeEach`, when given, runs just before each task.
void runPostedWork(std::mutex& mutex, WorkInbox& inbox, const std::function<void()>& beforeEach = {});

// A reply body copied off the client's thread. A body past the bound is not
// copied: only the fact that it was too long travels to the worker.
struct ReplyCopy {
    std::string body;
    bool tooLong = false;
};
std::shared_ptr<const ReplyCopy> copyReply(const char* data, int length, int maxBytes);

// Disconnects and drops the client; the generation moves on so that events
// the old client still has queued change nothing.
void releaseHttpClient(std::shared_ptr<knet::aio::HTTPClient>& client, uint64_t& generation);

// The client's connection goes to `host` and `port` over TLS, the origin the
// uploads are signed for; false once it followed a redirect to another one.
// A scheme in `host` is ignored; host names compare in any case.
bool connectedTo(const knet::aio::HTTPClient& client, const std::string& host, int port);

// POSTs a signed JSON body to `path`; kSendFailed without a client. With
// `keepAlive` the connection is asked to stay for the next request.
kutil::ErrorHolder postSignedJson(knet::aio::HTTPClient* client, const std::string& authorization,
                                  const std::string& path, const std::string& body, bool keepAlive);

// The status of the client's last reply, 0 without a client.
int64_t replyStatus(const knet::aio::HTTPClient* client);

// The integer error_code member of a reply object; null when the reply is
// no object or the member is missing or not an integer.
const nlohmann::json* findErrorCode(const nlohmann::json& reply);
// The code's value, an unsigned one capped at INT32_MAX.
int64_t errorCodeValue(const nlohmann::json& code);
using kutil::clampToInt32;
// Logs the service's reason for a refusal, when the reply gives one.
void logRefusal(const char* tag, const nlohmann::json& reply, int64_t code);

// The body of an event upload: the events with the client's description.
std::string eventUploadBody(const DataStatisticsInterface& owner, const UploadSettings& settings,
                            nlohmann::json eventList);

}  // namespace knet::statistics
