#pragma once

// The simulated platform's device lists for the loader tests: an
// enterprise made by gen_scenario.py (printed seed), the server started
// with it, and a record of what the loaders deliver, waited on with
// deadlines.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "business/halvo/region_monitors_callback_params.h"
#include "business/halvo/storage_loader.h"
#include "tests/business/halvo/platform_sim_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/fixed_seed.h"
#include "tests/support/simulator.h"

namespace halvo::test::platform {

// The device lists gen_scenario.py makes for `size` ("small" or "large"),
// or a discarded value when it fails.
inline nlohmann::json generatedDeviceLists(const std::string& size) {
    const uint32_t seed = halvo::test::testSeed();
    std::printf("scenario %s seed %u\n", size.c_str(), seed);
    const CommandResult r =
        runCommand({"/usr/bin/python3", Simulator::simDir() + "/server/gen_scenario.py", "--seed",
                    std::to_string(seed), "--size", size});
    if (r.exitCode != 0) return nlohmann::json(nlohmann::json::value_t::discarded);
    return nlohmann::json::parse(r.out, nullptr, false);
}

// Device lists of one enterprise whose projects are P1 > P2 > P3, beside
// the root P4, and no regions: a project walk of several batches.
inline nlohmann::json fourProjects() {
    using nlohmann::json;
    return {{"enterprises", json::array({{{"enterpriseId", "E1"},
                                          {"enterpriseName", "Enterprise"},
                                          {"projects", {"P1", "P4"}}}})},
            {"projects", json::array({{{"projectId", "P1"}, {"projectName", "北京"}, {"enterpriseId", "E1"}},
                                      {{"projectId", "P2"}, {"projectName", "上海"}, {"enterpriseId", "E1"},
                                       {"parentId", "P1"}},
                                      {{"projectId", "P3"}, {"projectName", "深圳"}, {"enterpriseId", "E1"},
                                       {"parentId", "P2"}},
                                      {{"projectId", "P4"}, {"projectName", "广州"}, {"enterpriseId", "E1"}}})},
            {"regions", json::array()}};
}

// The simulated platform serving `lists` (and `rules`).
inline bool startDeviceLists(PlatformSim& sim, const nlohmann::json& lists,
                             const nlohmann::json& rules = nlohmann::json::array()) {
    return sim.start(rules, {{"device_lists", lists}});
}

// The request bodies the server logged for `path`, once `count` have come.
inline std::vector<nlohmann::json> bodiesOf(PlatformSim& sim, const std::string& path, size_t count) {
    std::vector<nlohmann::json> bodies;
    for (const nlohmann::json& e : sim.entriesOf(path, count)) {
        bodies.push_back(nlohmann::json::parse(e.value("body", ""), nullptr, false));
    }
    return bodies;
}

// What a loader delivered: pages, storages and the ends of its walks.
class Deliveries {
public:
    using Params = kbusiness::HalvoBusiness::deviceList::RegionMonitorsCallbackParams;
    using Pairs = std::vector<kbusiness::HalvoBusiness::deviceList::DeviceStoragePair>;

    kbusiness::HalvoBusiness::deviceList::RegionMonitorsCallback pages() {
        return [this](const Params& p) { add([&] { pages_.push_back(p); }); };
    }
    kbusiness::HalvoBusiness::deviceList::LoaderCallbacks callbacks() {
        return {[this](int code) { add([&] { finished_.push_back(code); }); },
                [this](const Pairs& pairs) { add([&] { storages_.push_back(pairs); }); }};
    }
    // Also counted as an end: a shared sender's onAllDone.
    std::function<void()> allDone() {
        return [this] { add([&] { finished_.push_back(0); }); };
    }

    bool waitFinished(size_t count = 1) { return waitUntil([&] { return finished_.size() >= count; }); }
    bool waitPages(size_t count) { return waitUntil([&] { return pages_.size() >= count; }); }
    bool waitStorageCalls(size_t count) { return waitUntil([&] { return storages_.size() >= count; }); }
    // Until `count` deliveries have ended a load (finished or failed).
    bool waitLoadEnds(size_t count) {
        return waitUntil([&] {
            size_t ends = 0;
            for (const Params& p : pages_) ends += (p.isFinished || p.errorCode != 0) ? 1 : 0;
            return ends >= count;
        });
    }

    std::vector<Params> pagesSeen() { return locked(pages_); }
    std::vector<int> finishedSeen() { return locked(finished_); }
    std::vector<Pairs> storagesSeen() { return locked(storages_); }

private:
    template <class F>
    void add(F f) {
        std::lock_guard<std::mutex> lock(mutex_);
        f();
        cond_.notify_all();
    }
    template <class P>
    bool waitUntil(P done, int timeoutMs = 120000) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cond_.wait_for(lock, std::chrono::milliseconds(timeoutMs), done);
    }
    template <class T>
    T locked(const T& v) {
        std::lock_guard<std::mutex> lock(mutex_);
        return v;
    }

    std::mutex mutex_;
    std::condition_variable cond_;
    std::vector<Params> pages_;
    std::vector<int> finished_;
    std::vector<Pairs> storages_;
};

}  // namespace halvo::test::platform
