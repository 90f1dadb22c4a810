#pragma once

// The simulated business platform over HTTPS with a started gateway whose
// "service.smbCloud" talks to it with a good login cookie, for the tests of
// the platform requests. `Calls` collects what callbacks report, counts
// them per call and waits on them with deadlines.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "business/halvo/platform_request.h"
#include "net/gateway/smb_cloud_service.h"
#include "net/gateway/smb_cloud_token_msg.h"
#include "tests/net/gateway/business_cloud_peers.h"
#include "tests/net/gateway/gateway_test_support.h"

namespace halvo::test::platform {

class PlatformSim {
public:
    // `business` members go into the scenario's "business" section.
    bool start(const nlohmann::json& rules = nlohmann::json::array(),
               const nlohmann::json& business = nlohmann::json::object()) {
        if (!peers_.start(nlohmann::json::object(), {{"rules", rules}, {"business", business}})) {
            error_ = peers_.error();
            return false;
        }
        gateway_ = std::make_shared<gateway::InspectableGateway>();
        if (!gateway_->start()) {
            error_ = "gateway";
            return false;
        }
        gateway_->registerService(kbusiness::HalvoBusiness::kPlatformService,
                                  knet::gateway::SMBCloudService::create("https://127.0.0.1", peers_.port(),
                                                                         gateway::kBusinessCloudPattern));
        gateway_->postServiceConfig(kbusiness::HalvoBusiness::kPlatformService,
                                    std::make_shared<knet::gateway::SMBCloudTokenMsg>(gateway::kGoodCookie));
        return true;
    }
    void stop() {
        if (gateway_) gateway_->stop();
    }
    ~PlatformSim() { stop(); }

    std::shared_ptr<knet::gateway::ServiceGateway> gateway() const { return gateway_; }
    const std::string& error() const { return error_; }
    int port() const { return peers_.port(); }

    // The server's entries for `path`, in order of arrival, once `count` of
    // them have come (or as they stand when the wait runs out).
    std::vector<nlohmann::json> entriesOf(const std::string& path, size_t count) {
        std::vector<nlohmann::json> found;
        for (size_t total = count;; ++total) {
            found.clear();
            const auto all = peers_.serverEntries(total);
            for (const nlohmann::json& e : all) {
                if (e.value("path", "") == path) found.push_back(e);
            }
            if (found.size() >= count || all.size() < total) return found;
        }
    }

    // The server's entries for `path` logged so far (a request is logged
    // before it is answered); every path when `path` is empty.
    std::vector<nlohmann::json> loggedEntriesOf(const std::string& path) {
        std::vector<nlohmann::json> found;
        for (const std::string& line : peers_.server().logLines()) {
            nlohmann::json e = nlohmann::json::parse(line, nullptr, false);
            if (e.is_object() && (path.empty() || e.value("path", "") == path)) found.push_back(std::move(e));
        }
        return found;
    }

private:
    gateway::BusinessCloudPeers peers_;
    std::shared_ptr<gateway::InspectableGateway> gateway_;
    std::string error_;
};

// What each call's callback reported, by a name the test gives the call.
class Calls {
public:
    void report(const std::string& name, std::string what) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++counts_[name];
        results_[name] = std::move(what);
        ++total_;
        cond_.notify_all();
    }
    // Waits until `count` reports have come in all.
    bool waitTotal(int count, int timeoutMs = 60000) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cond_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return total_ >= count; });
    }
    bool wait(const std::string& name, int timeoutMs = 60000) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cond_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return counts_.count(name) > 0; });
    }
    std::string result(const std::string& name) {
        std::lock_guard<std::mutex> lock(mutex_);
        return results_.count(name) ? results_[name] : "<none>";
    }
    int count(const std::string& name) {
        std::lock_guard<std::mutex> lock(mutex_);
        return counts_.count(name) ? counts_[name] : 0;
    }
    int total() {
        std::lock_guard<std::mutex> lock(mutex_);
        return total_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    std::map<std::string, int> counts_;
    std::map<std::string, std::string> results_;
    int total_ = 0;
};

// A one-shot rule: the next request on `path` gets `reply` (an object) or
// the rule's other members (a fault, a raw body).
inline nlohmann::json once(const std::string& path, nlohmann::json rule) {
    rule["match"] = {{"path", path}};
    rule["times"] = 1;
    return rule;
}

}  // namespace halvo::test::platform
