#pragma once

// What the management-server channel tests share: a listener that records
// its calls as lines and waits on them, and a sender that keeps every
// request with its completion handler so that a test answers it as the
// gateway would.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "business/media/halvo_private_cloud_cmd_handler.h"
#include "business/media/halvo_private_cloud_player.h"
#include "business/media/window_controller.h"
#include "net/gateway/http_response.h"

namespace halvo::test::privatecloud {

class Recorder : public kbusiness::media::HalvoPrivateCloudCmdHandler::Listener {
public:
    void onGetRTSPUrl(const std::string& deviceID, int64_t renderHandle, const std::string& url) override {
        add("url " + deviceID + " " + std::to_string(renderHandle) + " " + url);
    }
    void onGetRTSPUrlFailed(const std::string& deviceID, int64_t renderHandle, int32_t errorCode) override {
        add("failed " + deviceID + " " + std::to_string(renderHandle) + " " + std::to_string(errorCode));
    }
    void onPlayControlDone(const std::string& deviceID, int64_t renderHandle, int32_t cmdType) override {
        add("control-done " + deviceID + " " + std::to_string(renderHandle) + " " + std::to_string(cmdType));
    }
    void onPlayControlFailed(const std::string& deviceID, int64_t renderHandle, int32_t cmdType,
                             int32_t errorCode) override {
        add("control-failed " + deviceID + " " + std::to_string(renderHandle) + " " + std::to_string(cmdType) +
            " " + std::to_string(errorCode));
    }

    std::vector<std::string> events() {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.clear();
    }
    bool waitCount(size_t count, int timeoutMs = 60000) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cond_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return events_.size() >= count; });
    }

private:
    void add(std::string line) {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(std::move(line));
        cond_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable cond_;
    std::vector<std::string> events_;
};

class RecordingSender {
public:
    struct Request {
        std::string path;
        std::string body;
        knet::gateway::CompletionHandler done;
    };

    kbusiness::media::HalvoPrivateCloudCmdHandler::Sender sender() {
        return [this](const std::string& path, const std::string& body, knet::gateway::CompletionHandler done) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (refuse_) return false;
            requests_.push_back({path, body, std::move(done)});
            return true;
        };
    }
    void refuseFromNowOn() {
        std::lock_guard<std::mutex> lock(mutex_);
        refuse_ = true;
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_.size();
    }
    std::string lastPath() {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_.empty() ? "" : requests_.back().path;
    }
    std::string lastBody() {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_.empty() ? "" : requests_.back().body;
    }
    std::string pathAt(size_t i) {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_.at(i).path;
    }
    std::string bodyAt(size_t i) {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_.at(i).body;
    }
    // Request i completes with an HTTP reply.
    void answer(size_t i, const std::string& body, int status = 200) {
        complete(i, 0, status, std::make_shared<std::string>(body));
    }
    // Request i completes: a transport error, an HTTP status (below 0: no
    // response object) and a body.
    void complete(size_t i, int32_t transport, int status, std::shared_ptr<std::string> body) {
        knet::gateway::CompletionHandler done;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done = requests_.at(i).done;
        }
        std::shared_ptr<knet::gateway::Response> response;
        if (status >= 0) {
            response = std::make_shared<knet::gateway::HTTPResponse>(status,
                                                                     std::unordered_map<std::string, std::string>());
        }
        done(static_cast<uint32_t>(i + 1), knet::gateway::Error(transport), response, std::move(body));
    }

private:
    std::mutex mutex_;
    bool refuse_ = false;
    std::vector<Request> requests_;
};

// A window controller's player factory after a management-server login: a
// private-cloud player per window, asking `gateway`'s platform service for
// its channel. Each player goes into `players` and its device into `made`,
// which must outlive the controller's use of the factory.
inline kbusiness::media::WindowController::PlayerFactory windowPlayerFactory(
    std::shared_ptr<knet::gateway::ServiceGateway> gateway,
    std::vector<std::shared_ptr<kbusiness::media::BizMediaPlayer>>* players, std::vector<std::string>* made) {
    return [gateway, players, made](const std::string& deviceID, int32_t,
                                    bool) -> std::shared_ptr<kbusiness::media::BizMediaPlayer> {
        made->push_back(deviceID);
        auto player = std::make_shared<kbusiness::media::HalvoPrivateCloudPlayer>(
            true, kbusiness::media::HalvoPrivateCloudCmdHandler::platformSender([gateway] { return gateway; }));
        players->push_back(player);
        return player;
    };
}

}  // namespace halvo::test::privatecloud
