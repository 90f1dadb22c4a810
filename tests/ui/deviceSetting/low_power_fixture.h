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

#include <chrono>
#include <condition_variable>
#include <functional>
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

// Holds back the sends whose text `holds` picks until release() (or the
// gate's end), so that a test decides when such a reply arrives.
class RequestGate {
public:
    using Wrap = std::function<std::shared_ptr<kbusiness::device::DeviceRequest>(
        std::shared_ptr<kbusiness::device::DeviceRequest>)>;

    explicit RequestGate(std::function<bool(const std::string&)> holds) : state_(std::make_shared<State>()) {
        state_->holds = std::move(holds);
    }
    // A send still held goes on, so that no pool thread waits for ever.
    ~RequestGate() { release(); }
    RequestGate(const RequestGate&) = delete;
    RequestGate& operator=(const RequestGate&) = delete;

    void release() {
        {
            std::lock_guard<std::mutex> lock(state_->mutex);
            state_->open = true;
        }
        state_->changed.notify_all();
    }
    // Whether a picked send has come and waits.
    bool waitHeld(int timeoutMs = 30000) const {
        std::unique_lock<std::mutex> lock(state_->mutex);
        return state_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                        [this] { return state_->waiting > 0; });
    }
    // Puts a channel behind the gate; the channel keeps what it needs of it.
    Wrap wrap() const {
        return [state = state_](std::shared_ptr<kbusiness::device::DeviceRequest> inner)
                   -> std::shared_ptr<kbusiness::device::DeviceRequest> {
            if (!inner) return nullptr;
            return std::make_shared<Gated>(state, std::move(inner));
        };
    }

private:
    struct State {
        std::function<bool(const std::string&)> holds;  // set before any send
        std::mutex mutex;
        std::condition_variable changed;
        bool open = false;  // guarded by mutex
        int waiting = 0;    // guarded by mutex
    };
    class Gated : public kbusiness::device::DeviceRequest {
    public:
        Gated(std::shared_ptr<State> state, std::shared_ptr<kbusiness::device::DeviceRequest> inner)
            : DeviceRequest(inner->getCommParam()), state_(std::move(state)), inner_(std::move(inner)) {}
        kbusiness::device::DeviceResponse send(const std::string& text, int flag, int timeoutMs) override {
            if (state_->holds(text)) {
                std::unique_lock<std::mutex> lock(state_->mutex);
                ++state_->waiting;
                state_->changed.notify_all();
                state_->changed.wait(lock, [this] { return state_->open; });
                --state_->waiting;
            }
            return inner_->send(text, flag, timeoutMs);
        }
        uint32_t sendAsync(const std::string& text, Callback callback, int flag, int timeoutMs) override {
            return inner_->sendAsync(text, std::move(callback), flag, timeoutMs);
        }
        int getRequestId() override { return inner_->getRequestId(); }

    private:
        std::shared_ptr<State> state_;
        std::shared_ptr<kbusiness::device::DeviceRequest> inner_;
    };

    std::shared_ptr<State> state_;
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

    // `wrap`, when given, puts each request channel behind a RequestGate.
    void install(LowPowerManager& manager, RequestGate::Wrap wrap = nullptr) {
        manager.setDelegates([this](const std::string& id, int) { return device(id); },
                             [this, wrap](std::shared_ptr<kbusiness::device::DeviceInfo> d)
                                 -> std::shared_ptr<kbusiness::device::DeviceRequest> {
                                 std::lock_guard<std::mutex> lock(mutex_);
                                 const auto hit = params_.find(d->getDeviceId());
                                 if (hit == params_.end()) return nullptr;
                                 std::shared_ptr<kbusiness::device::DeviceRequest> request =
                                     road_.request(hit->second);
                                 return wrap ? wrap(std::move(request)) : request;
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
