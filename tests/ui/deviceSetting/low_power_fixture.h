#pragma once

// Battery cameras for the wake-up tests: simulated cameras reached
// directly, devices that point at them, the manager's delegates over both,
// and a recorder of the manager's signals as the GUI thread receives them.
//
// Include it first: the device road's headers use "signals" as a plain
// name, which Qt's keyword macros would rewrite.

// clang-format off
#include "tests/business/device/direct_road.h"
// clang-format on

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "ui/deviceSetting/low_power_manager.h"
#include "business/device/device_info.h"
#include "business/device/low_power_capability.h"
#include "tests/support/gui/gui_session.h"
#include "ui/widgets/ui_task_provider.h"

namespace halvo::test::lowpower {

using nlohmann::json;

// One step of signalLowPowerWakeUp.
struct WakeStep {
    int status;
    int ret;
    bool operator==(const WakeStep& o) const { return status == o.status && ret == o.ret; }
};

inline std::ostream& operator<<(std::ostream& out, const WakeStep& s) {
    return out << "(" << s.status << ", " << s.ret << ")";
}

// A camera scenario with only its battery behaviour set.
inline json lowPowerScenario(const json& lowPower) { return {{"low_power", lowPower}}; }

// The manager's signals per device, in the order the GUI thread got them.
class SignalLog {
public:
    explicit SignalLog(LowPowerManager& manager) {
        QObject::connect(&manager, &LowPowerManager::signalLowPowerWakeUp, &context_,
                         [this](const std::string& id, int status, int ret) { wakes[id].push_back({status, ret}); });
        QObject::connect(&manager, &LowPowerManager::signalLowPowerStatusGetDone, &context_,
                         [this](const std::string& id, int status) { statuses[id].push_back(status); });
        QObject::connect(&manager, &LowPowerManager::signalWakeUpTimeoutKnown, &context_,
                         [this](const std::string& id, int seconds) { timeouts[id].push_back(seconds); });
    }
    // Whether the device's attempts gave `count` final steps: any but 1, or
    // a failed request (its last known status may be 1).
    size_t finals(const std::string& id) const {
        const auto hit = wakes.find(id);
        if (hit == wakes.end()) return 0;
        size_t n = 0;
        for (const WakeStep& s : hit->second) n += s.status != 1 || s.ret < 0;
        return n;
    }
    bool waitFinals(const std::string& id, size_t count, int timeoutMs = 60000) const {
        return gui::waitUntil([&] { return finals(id) >= count; }, timeoutMs);
    }

    std::map<std::string, std::vector<WakeStep>> wakes;
    std::map<std::string, std::vector<int>> statuses;
    std::map<std::string, std::vector<int>> timeouts;

private:
    QObject context_;
};

// Simulated cameras, each under a device id of its own (several ids may
// share one camera), and the delegates that find them.
class CameraSet {
public:
    // Starts a camera for `id` with this battery behaviour; `heldWakeUpSeconds`
    // above 0 gives the device record a capability with that time.
    bool add(const std::string& id, const json& lowPower, int heldWakeUpSeconds = 0) {
        auto camera = std::make_shared<device::LoginCamera>();
        if (!camera->start({}, false, lowPowerScenario(lowPower))) {
            error_ = camera->error();
            return false;
        }
        share(id, camera, heldWakeUpSeconds);
        return true;
    }
    // `id` reaches the camera of `existing`.
    void alias(const std::string& id, const std::string& existing) { share(id, cameras_.at(existing), 0); }
    const std::string& error() const { return error_; }

    std::shared_ptr<kbusiness::device::DeviceInfo> device(const std::string& id) const {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto hit = devices_.find(id);
        return hit == devices_.end() ? nullptr : hit->second;
    }
    device::LoginCamera& camera(const std::string& id) { return *cameras_.at(id); }

    // The camera's requests: each body parsed, with the log's "time".
    std::vector<json> requests(const std::string& id, size_t atLeast = 0) {
        std::vector<json> out;
        for (const json& entry : camera(id).entries(atLeast)) {
            json body = json::parse(entry.value("body", std::string()), nullptr, false);
            body["__time"] = entry.value("time", 0.0);
            out.push_back(std::move(body));
        }
        return out;
    }
    static bool isWakeUp(const json& r) {
        return r.value("method", "") == "do" && r.contains("low_power") && r["low_power"].contains("wakeup");
    }
    static bool isStatusQuery(const json& r) {
        return r.value("method", "") == "get" && r.contains("low_power") &&
               r["low_power"].value("name", "") == "wakeup_status";
    }

    void install(LowPowerManager& manager) {
        manager.setDelegates([this](const std::string& id, int) { return device(id); },
                             [this](std::shared_ptr<kbusiness::device::DeviceInfo> d)
                                 -> std::shared_ptr<kbusiness::device::DeviceRequest> {
                                 std::lock_guard<std::mutex> lock(mutex_);
                                 const auto hit = params_.find(d->getDeviceId());
                                 if (hit == params_.end()) return nullptr;
                                 return road_.request(hit->second);
                             },
                             [](const std::string&) { return 0; });
    }

private:
    void share(const std::string& id, const std::shared_ptr<device::LoginCamera>& camera, int held) {
        auto record = std::make_shared<kbusiness::device::DeviceInfo>(id);
        if (held > 0) {
            auto capability = std::make_shared<kbusiness::device::LowPowerCapability>();
            capability->supportWakeup = true;
            capability->wakeupTime = held;
            record->setLowPowerCapability(capability);
        }
        std::lock_guard<std::mutex> lock(mutex_);
        cameras_[id] = camera;
        devices_[id] = record;
        params_[id] = camera->param("", "admin", id);
    }

    device::DirectRoad road_;
    std::map<std::string, std::shared_ptr<device::LoginCamera>> cameras_;  // written before the manager runs
    mutable std::mutex mutex_;  // guards devices_ and params_, read on pool threads
    std::map<std::string, std::shared_ptr<kbusiness::device::DeviceInfo>> devices_;
    std::map<std::string, std::shared_ptr<kbusiness::device::DeviceCommParam>> params_;
    std::string error_;
};

}  // namespace halvo::test::lowpower
