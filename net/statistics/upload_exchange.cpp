/*
 * Provides the steps of an upload exchange: passing work between threads, copying a reply,
 * managing the HTTPS client, sending signed JSON and reading the error code. Callers supply the
 * mutex, inbox, client and generation, so no state is kept here. findErrorCode has to accept a
 * reply before errorCodeValue can read its code.
 */
#include "net/statistics/upload_exchange.h"

#include <strings.h>

#include <algorithm>
#include <cstdint>

#include "net/aio/http_client.h"
#include "net/statistics/data_event.h"
#include "net/statistics/statistics_error.h"
#include "net/utils/url.h"
#include "util/log/log.h"

namespace knet::statistics {

void postWork(std::mutex& mutex, std::condition_variable& cond, WorkInbox& inbox, std::function<void()> work) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        inbox.push_back(std::move(work));
    }
    // Notified after the lock is released, so a woken thread does not run straight into a held
    // mutex.
    cond.notify_all();
}

void runPostedWork(std::mutex& mutex, WorkInbox& inbox, const std::function<void()>& beforeEach) {
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (inbox.empty()) return;
            // Moved out so that the work runs without the lock and may itself call postWork.
            // Whatever it adds is run by this same loop, which returns only when it finds the
            // inbox empty.
            work = std::move(inbox.front());
            inbox.pop_front();
        }
        if (beforeEach) beforeEach();
        work();
    }
}

std::shared_ptr<const ReplyCopy> copyReply(const char* data, int length, int maxBytes) {
    auto reply = std::make_shared<ReplyCopy>();
    // With a limit of 100, a reply of 100 bytes is copied, while one of 101 is flagged and its
    // body left empty.
    reply->tooLong = length > maxBytes;
    if (data && length > 0 && !reply->tooLong) reply->body.assign(data, static_cast<size_t>(length));
    return reply;
}

void releaseHttpClient(std::shared_ptr<knet::aio::HTTPClient>& client, uint64_t& generation) {
    if (!client) return;
    // Raised before disconnect, so code that runs during it and compares generations already sees
    // the new number. Without a client the number stays as it is.
    ++generation;
    client->disconnect();
    client.reset();
}

bool connectedTo(const knet::aio::HTTPClient& client, const std::string& host, int port) {
    const knet::aio::HTTPRedirect::Origin now = client.connectedOrigin();
    // An insecure connection never matches. Host names are compared without regard to case, as DNS
    // treats them.
    return now.secure && now.port == port &&
           strcasecmp(knet::utils::defaultPortOfUrl(now.host, nullptr),
                      knet::utils::defaultPortOfUrl(host, nullptr)) == 0;
}

kutil::ErrorHolder postSignedJson(knet::aio::HTTPClient* client, const std::string& authorization,
                                  const std::string& path, const std::string& body, bool keepAlive) {
    if (!client) return kutil::makeError(kSendFailed);
    // Cleared first because a client can be used again: a Connection header from an earlier
    // request must not go out when keepAlive is false.
    client->clearHeaders();
    client->setHeader("X-Authorization", authorization);
    client->setHeader("Content-Type", "application/json; charset=UTF-8");
    if (keepAlive) client->setHeader("Connection", "keep-alive");
    return client->sendRequest("POST", path, body.data(), static_cast<int64_t>(body.size()));
}

int64_t replyStatus(const knet::aio::HTTPClient* client) {
    // The mask keeps the low 32 bits as a non-negative value, so a status of -1 is returned as
    // 4294967295.
    return client ? (client->getStatusCode() & 0xFFFFFFFF) : 0;
}

const nlohmann::json* findErrorCode(const nlohmann::json& reply) {
    if (reply.is_discarded() || !reply.is_object()) return nullptr;
    const auto code = reply.find("error_code");
    // A code such as "0" or 0.0 is not accepted. The returned pointer points into reply and is
    // valid only while reply lives unchanged.
    if (code == reply.end() || !code->is_number_integer()) return nullptr;
    return &*code;
}

int64_t errorCodeValue(const nlohmann::json& code) {
    // Capped so that a huge unsigned value cannot turn negative: 4294967296 gives 2147483647.
    // Signed values pass unchanged.
    return code.is_number_unsigned() ? static_cast<int64_t>(std::min<uint64_t>(code.get<uint64_t>(), INT32_MAX))
                                     : code.get<int64_t>();
}

void logRefusal(const char* tag, const nlohmann::json& reply, int64_t code) {
    const auto msg = reply.find("msg");
    // A reply without a string "msg" logs nothing.
    if (msg != reply.end() && msg->is_string()) {
        kutil::Log::print(kutil::Log::Error, tag, "upload refused, error_code %lld: %s\n", static_cast<long long>(code),
                          msg->get<std::string>().c_str());
    }
}

std::string eventUploadBody(const DataStatisticsInterface& owner, const UploadSettings& settings,
                            nlohmann::json eventList) {
    nlohmann::json body = nlohmann::json::object();
    body["el"] = std::move(eventList);
    // The settings decide only whether "ex" is sent; its value comes from owner.
    if (!settings.extraParams.empty()) body["ex"] = owner.extraParamsJson();
    if (!settings.language.empty()) body["lg"] = settings.language;
    body["sr"] = settings.basicInfo.source;
    body["srp"] = owner.basicInfoJson();
    if (settings.timeZone) body["tz"] = *settings.timeZone;
    body["uvi"] = settings.terminalId;
    return compactJson(body);
}

}  // namespace knet::statistics
