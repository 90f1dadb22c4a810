#pragma once

// A whole device-tree walk recorded once from the business loader over the
// simulated platform, then replayed into a receiver on the calling thread,
// in the order the walk reported it: what a tree loader would have handed
// the receiver, without the event queue in between.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <variant>
#include <vector>

#include "app/devicetree/halvo_device_tree_receiver.h"
#include "app/devicetree/monitor_points_ref.h"
#include "business/halvo/monitor_points.h"
#include "business/halvo/project_region_tree_loader.h"

namespace halvo::test::devicetree {

class RecordedTreeLoad {
public:
    using Project = kbusiness::HalvoBusiness::project::Project;
    using Region = kbusiness::HalvoBusiness::deviceList::Region;
    using Monitors = kbusiness::HalvoBusiness::deviceList::RegionMonitorsCallbackParams;
    using Storages = std::vector<kbusiness::HalvoBusiness::deviceList::DeviceStoragePair>;
    using Step = std::variant<std::vector<Project>, std::vector<Region>, Monitors, Storages>;

    // Walks every project from the root with devices and storages; the
    // walk's end code, or 1 when it did not end within `timeoutMs`.
    int record(const std::shared_ptr<knet::gateway::ServiceGateway>& gateway, int timeoutMs = 300000) {
        kbusiness::HalvoBusiness::ProjectRegionTreeLoader::Callbacks callbacks;
        callbacks.onProjects = [this](const std::vector<Project>& p) { add(Step(p)); };
        callbacks.onRegions = [this](const std::vector<Region>& r) { add(Step(r)); };
        callbacks.onMonitors = [this](const Monitors& m) { add(Step(m)); };
        callbacks.onStorage = [this](const Storages& s) { add(Step(s)); };
        callbacks.onFinish = [this](int code) {
            std::lock_guard<std::mutex> lock(mutex_);
            finish_ = code;
            ended_ = true;
            cond_.notify_all();
        };
        auto loader = std::make_shared<kbusiness::HalvoBusiness::ProjectRegionTreeLoader>(std::move(callbacks), true,
                                                                                           true, gateway);
        loader->start(std::string(), std::string(), false, true, false);
        std::unique_lock<std::mutex> lock(mutex_);
        if (!cond_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return ended_; })) {
            lock.unlock();
            loader->cancel();
            return 1;
        }
        return finish_;
    }

    // The recorded walk handed to `receiver` as its loader would: the
    // storages go into the monitor points first, under their lock.
    // The steps are read in place, under their lock (nothing the receiver
    // calls records a step): a copy of the whole walk per replay would be
    // work neither a loader nor the receiver does.
    void replay(HalvoDeviceTreeReceiver& receiver, const MonitorPointsRef& points) const {
        std::lock_guard<std::mutex> stepsLock(mutex_);
        receiver.slotLoadTreeStart();
        for (const Step& step : steps_) {
            if (const auto* p = std::get_if<std::vector<Project>>(&step)) {
                receiver.slotLoadProjects(*p);
            } else if (const auto* r = std::get_if<std::vector<Region>>(&step)) {
                receiver.slotLoadRegions(*r);
            } else if (const auto* m = std::get_if<Monitors>(&step)) {
                receiver.slotLoadMonitors(*m);
            } else if (const auto* s = std::get_if<Storages>(&step)) {
                {
                    std::unique_lock<std::shared_mutex> lock(*points.mutex);
                    points.points->setDevicesStorages(*s);
                }
                receiver.slotLoadStorage(*s);
            }
        }
        receiver.slotLoadTreeFinish();
    }

    std::vector<Step> steps() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return steps_;
    }

private:
    void add(Step step) {
        std::lock_guard<std::mutex> lock(mutex_);
        steps_.push_back(std::move(step));
    }

    mutable std::mutex mutex_;  // guards the four below
    std::condition_variable cond_;
    std::vector<Step> steps_;
    int finish_ = 0;
    bool ended_ = false;
};

}  // namespace halvo::test::devicetree
