#pragma once

// The recording-search tests' stage: the simulated platform with a
// recording table, a playback context on its gateway, ordered callback
// reports waited on with deadlines, and times built from calendar fields.

#include <condition_variable>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "business/halvo/halvo_playback_context.h"
#include "tests/business/halvo/platform_sim_fixture.h"

namespace halvo::test::playback {

using kbusiness::HalvoBusiness::playback::HalvoPlaybackID;

// Seconds since 1970 of a calendar time at `offsetHours` east of UTC.
inline int64_t at(int year, int month, int day, int hour, int minute, int second, int offsetHours) {
    tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    return static_cast<int64_t>(timegm(&fields)) - offsetHours * 3600LL;
}

// One scenario recording.
inline nlohmann::json recording(int64_t start, int64_t end, std::vector<std::string> types = {"0"},
                                const std::string& size = "10") {
    return {{"start", start}, {"end", end}, {"types", types}, {"size", size}};
}

// The scenario key of a source.
inline std::string key(const HalvoPlaybackID& id) { return id.videoDevId + "|" + id.storageDevId; }

// Callback reports in order of arrival.
class Reports {
public:
    void add(std::string what) {
        std::lock_guard<std::mutex> lock(mutex_);
        items_.push_back(std::move(what));
        cond_.notify_all();
    }
    bool wait(size_t count, int timeoutMs = 60000) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cond_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return items_.size() >= count; });
    }
    std::vector<std::string> items() {
        std::lock_guard<std::mutex> lock(mutex_);
        return items_;
    }
    std::string joined() {
        std::string out;
        for (const std::string& s : items()) out += (out.empty() ? "" : " ") + s;
        return out;
    }
    kbusiness::HalvoBusiness::playback::VideoSearchCallback video() {
        return [this](int code, const HalvoPlaybackID& id) { add(std::to_string(code) + ":" + id.videoDevId); };
    }
    kbusiness::HalvoBusiness::playback::YearSearchCallback year() {
        return [this](int code) { add(std::to_string(code)); };
    }

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    std::vector<std::string> items_;
};

// The platform with `business` as its scenario section and a context on it.
class SearchStage {
public:
    bool start(const nlohmann::json& business, const nlohmann::json& rules = nlohmann::json::array()) {
        if (!sim.start(rules, business)) return false;
        context = kbusiness::HalvoBusiness::playback::HalvoPlaybackContext::create(sim.gateway());
        return true;
    }
    // The bodies of the requests on `path` logged so far.
    std::vector<nlohmann::json> bodies(const std::string& path) {
        std::vector<nlohmann::json> out;
        for (const nlohmann::json& e : sim.loggedEntriesOf(path)) {
            out.push_back(nlohmann::json::parse(e.value("body", "{}"), nullptr, false));
        }
        return out;
    }

    halvo::test::platform::PlatformSim sim;
    std::shared_ptr<kbusiness::HalvoBusiness::playback::HalvoPlaybackContext> context;
};

}  // namespace halvo::test::playback
