/*
 * Wakes sleeping battery cameras on pool threads and keeps their last known status in a table on
 * the GUI thread. Public calls hand their work to post, which wraps it in the task gate; the
 * worker talks to the camera through the delegates and emits a signal. The queued slot then writes
 * the table and passes a changed status on as signalUpdateLowPowerStatus. Callers that wait run a
 * local event loop, which the worker quits with the status.
 */
#include "ui/deviceSetting/low_power_manager.h"

#include <chrono>
#include <utility>

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QThread>

#include "business/device/basic_info_dev_comm.h"
#include "business/device/device_request_error.h"
#include "business/device/low_power_capability.h"
#include "business/device/low_power_dev_comm.h"
#include "ui/widgets/ui_task_provider.h"

namespace kd = kbusiness::device;

// Lets a posted task run only while its manager exists. Tasks take `mutex`
// to enter and leave; the destructor clears `owner` and waits for `active`
// to drop to 0.
struct LowPowerManager::TaskGate {
    // The posted tasks share ownership of the gate, so one that starts after the manager is gone
    // still finds a mutex to lock and a null owner to read.
    std::mutex mutex;
    std::condition_variable left;
    LowPowerManager* owner = nullptr;  // guarded by mutex; null once the manager goes
    int active = 0;                    // guarded by mutex
};

namespace {

// The steady clock keeps a change of the system time from stretching or cutting short an attempt.
int64_t steadySeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Quits `loop` with `code` on the loop's own thread; nothing when it is gone.
void quitLoop(QEventLoop* loop, int code) {
    if (!loop) return;
    QPointer<QEventLoop> guarded(loop);
    // Queued because the worker may finish before the waiter reaches exec, and an exit made before
    // exec is lost. The queued event waits until the loop runs.
    QMetaObject::invokeMethod(
        loop, [guarded, code] {
            if (guarded) guarded->exit(code);
        },
        Qt::QueuedConnection);
}

}  // namespace

LowPowerManager& LowPowerManager::instance() {
    // The manager belongs to the thread that makes this first call, and its slots run there, so
    // the first call must come from the GUI thread.
    static LowPowerManager manager(UITaskProvider::instance(0));
    return manager;
}

LowPowerManager::LowPowerManager(UITaskProvider& provider, QObject* parent)
    : QObject(parent), provider_(provider), gate_(std::make_shared<TaskGate>()) {
    qRegisterMetaType<std::string>("std::string");
    gate_->owner = this;
    // These are automatic connections: a signal emitted on a pool thread is queued to the
    // manager's thread, which keeps the table single-threaded.
    connect(this, &LowPowerManager::signalLowPowerWakeUp, this, &LowPowerManager::slotLowPowerWakeUp);
    connect(this, &LowPowerManager::signalLowPowerStatusGetDone, this, &LowPowerManager::slotLowPowerStatusGetDone);
    connect(this, &LowPowerManager::signalLowPowerConnectDone, this, &LowPowerManager::slotLowPowerConnectDone);
}

LowPowerManager::~LowPowerManager() {
    // Must come before the wait below: it ends the polls, which could otherwise hold the
    // destructor for up to the longest wake-up time. A request already under way is still waited
    // for.
    stop();
    std::unique_lock<std::mutex> lock(gate_->mutex);
    gate_->owner = nullptr;
    gate_->left.wait(lock, [this] { return gate_->active == 0; });
}

void LowPowerManager::setDelegates(DeviceLookup lookup, RequestFactory factory, ConnectFunction connect) {
    std::lock_guard<std::mutex> lock(delegatesMutex_);
    delegates_.lookup = std::move(lookup);
    delegates_.factory = std::move(factory);
    delegates_.connect = std::move(connect);
}

LowPowerManager::Delegates LowPowerManager::delegates() const {
    std::lock_guard<std::mutex> lock(delegatesMutex_);
    // Returns a copy, so the callbacks run without the lock and a later setDelegates does not
    // disturb a running attempt.
    return delegates_;
}

void LowPowerManager::stop() {
    {
        // The lock is needed although the flag is atomic: without it, a poller that has just
        // tested the flag but not yet gone to sleep would miss the notification and sleep out its
        // interval.
        std::lock_guard<std::mutex> lock(stopMutex_);
        stopped_ = true;
    }
    stopSignal_.notify_all();
}

bool LowPowerManager::pollPause() {
    std::unique_lock<std::mutex> lock(stopMutex_);
    // wait_for returns the predicate's value, true once stopped, hence the negation: true here
    // means that the interval passed undisturbed.
    return !stopSignal_.wait_for(lock, std::chrono::milliseconds(kPollIntervalMs), [this] { return stopped_.load(); });
}

// For example 300 becomes 120, and 0 or a negative time becomes 1.
int LowPowerManager::boundedWakeUpSeconds(int seconds) {
    if (seconds < kMinWakeUpSeconds) return kMinWakeUpSeconds;
    if (seconds > kMaxWakeUpSeconds) return kMaxWakeUpSeconds;
    return seconds;
}

int LowPowerManager::heldWakeUpSeconds(const std::shared_ptr<kd::DeviceInfo>& device) {
    if (!device) return 0;
    const auto capability = device->getLowPowerCapability();
    // A held capability gives at least 1 through the clamp, which leaves 0 free to mean that none
    // is held.
    return capability ? boundedWakeUpSeconds(capability->wakeupTime) : 0;
}

bool LowPowerManager::onGuiThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

int LowPowerManager::post(std::function<void()> work, int trackedTaskId, bool track) {
    if (stopped_) return UITaskProvider::kRefused;
    auto gated = [gate = gate_, work = std::move(work)] {
        {
            std::lock_guard<std::mutex> lock(gate->mutex);
            // The manager went while this task was still queued; its captured pointer must not be
            // used any more.
            if (!gate->owner) return;
            ++gate->active;
        }
        // Runs outside the mutex, so that tasks do not wait for one another and the destructor can
        // get in to clear the owner.
        work();
        std::lock_guard<std::mutex> lock(gate->mutex);
        if (--gate->active == 0) gate->left.notify_all();
    };
    if (!track) return provider_.postTask(std::move(gated));
    UITaskOptions options;
    options.taskId = trackedTaskId;
    options.trackPending = true;
    return provider_.postTaskWithOptions(std::move(gated), options);
}

// ---- requests on the calling thread ----

int LowPowerManager::readStatus(const Delegates& d, const std::shared_ptr<kd::DeviceInfo>& device,
                                int32_t& status) const {
    if (!device || !d.factory) return kd::error::kDeviceMissing;
    return kd::LowPowerDevComm().getWakeupStatus(d.factory(device), device, status);
}

void LowPowerManager::runWakeUp(const std::string& deviceId, int mode, QEventLoop* loop) {
    const Delegates d = delegates();
    const auto device = d.lookup ? d.lookup(deviceId, 0) : nullptr;
    const auto request = device && d.factory ? d.factory(device) : nullptr;
    int32_t status = NoStatus;
    int ret = 0;
    bool sendWakeUp = mode == WakeNow;
    if (mode == QueryFirst) {
        ret = device ? kd::LowPowerDevComm().getWakeupStatus(request, device, status) : kd::error::kDeviceMissing;
        // A failed query or a camera already awake ends the attempt here, without the Waking step.
        if (ret < 0 || status == Awake) {
            Q_EMIT signalLowPowerWakeUp(deviceId, status, ret);
            quitLoop(loop, status);
            return;
        }
        // A camera that reports Waking gets no second wake-up and goes straight to the polling.
        sendWakeUp = status == Dormant;
    }
    if (sendWakeUp) {
        ret = device ? kd::LowPowerDevComm().wakeUpDevice(request, device) : kd::error::kDeviceMissing;
        if (ret < 0) {
            Q_EMIT signalLowPowerWakeUp(deviceId, Dormant, ret);
            quitLoop(loop, status);
            return;
        }
    }
    Q_EMIT signalLowPowerWakeUp(deviceId, Waking, ret);

    const int64_t start = steadySeconds();
    bool timeUp = false;
    while (ret == 0) {
        // Tested before the pause, so the answer of the last poll still counts: Awake wins even
        // when the time ran out in the same round.
        if (status == Awake || timeUp) {
            ret = 0;
            break;
        }
        if (!pollPause()) {
            // Shutting down: the attempt reports nothing more.
            quitLoop(loop, status);
            return;
        }
        ret = kd::LowPowerDevComm().getWakeupStatus(request, device, status);
        // Read each time: the camera's own time may come in while the attempt
        // runs (wakeUpTimeout reads it off the GUI thread), and then counts.
        const int held = heldWakeUpSeconds(device);
        // Whole seconds compared with "greater than": with a held time of 10 the attempt runs out
        // at a difference of 11, not 10.
        timeUp = steadySeconds() - start > (held > 0 ? held : kDefaultPollLimitSeconds);
    }
    // Out of time, a camera that last said Waking is reported as Dormant. When a request failed
    // before that, the last status goes out with its code.
    const int final = timeUp && status != Awake ? Dormant : status;
    Q_EMIT signalLowPowerWakeUp(deviceId, final, ret);
    quitLoop(loop, final);
}

void LowPowerManager::runStatusQuery(const std::string& deviceId, QEventLoop* loop) {
    const Delegates d = delegates();
    int32_t status = NoStatus;
    // Any result but 0 discards whatever status was read, so the receivers see NoStatus.
    if (readStatus(d, d.lookup ? d.lookup(deviceId, 0) : nullptr, status) != 0) status = NoStatus;
    Q_EMIT signalLowPowerStatusGetDone(deviceId, status);
    quitLoop(loop, status);
}

void LowPowerManager::wakeUpNow(const std::string& deviceId, int mode, bool force) {
    if (!force) {
        const Delegates d = delegates();
        const auto device = d.lookup ? d.lookup(deviceId, 0) : nullptr;
        // Looks at the held capability and does not ask the camera for it: without force, a device
        // whose capability has not been read yet is left alone.
        const auto capability = device ? device->getLowPowerCapability() : nullptr;
        if (!capability || !capability->supportWakeup) return;
    }
    runWakeUp(deviceId, mode, nullptr);
}

bool LowPowerManager::handleLowPowerError(const std::string& deviceId, int errorCode) {
    // True tells that the code was one of the two handled here, not that the camera woke; the
    // outcome comes through signalLowPowerWakeUp.
    if (errorCode == kAsleep) {
        runWakeUp(deviceId, WakeNow, nullptr);
        return true;
    }
    if (errorCode == kWaking) {
        runWakeUp(deviceId, WaitOnly, nullptr);
        return true;
    }
    return false;
}

int LowPowerManager::wakeUpTimeout(const std::string& deviceId) {
    const Delegates d = delegates();
    const auto device = d.lookup ? d.lookup(deviceId, 0) : nullptr;
    if (!device) return kDefaultTimeoutSeconds;
    if (const int held = heldWakeUpSeconds(device)) return held;
    // Reads the capability and answers with what it stored.
    auto read = [d, device]() -> int {
        if (!d.factory) return 0;
        if (kd::BasicInfoDevComm().getLowPowerCapability(d.factory(device), device) != 0) return 0;
        return heldWakeUpSeconds(device);
    };
    if (!onGuiThread()) {
        const int seconds = read();
        return seconds > 0 ? seconds : kDefaultTimeoutSeconds;
    }
    post(
        [this, read, deviceId] {
            // A failed read emits nothing, and the default already returned stands.
            if (const int seconds = read()) Q_EMIT signalWakeUpTimeoutKnown(deviceId, seconds);
        },
        0, false);
    return kDefaultTimeoutSeconds;
}

// ---- the table, on the GUI thread ----

void LowPowerManager::wakeUp(const std::string& deviceId, int mode, bool addIfMissing) {
    if (table_.count(deviceId) == 0) {
        // Has to be decided here, since postWakeUp would add the missing entry by itself.
        if (!addIfMissing) return;
        table_[deviceId] = WakeUpEntry{};
    }
    postWakeUp(deviceId, mode, nullptr);
}

int LowPowerManager::wakeUpAndWait(const std::string& deviceId, int mode) {
    const auto hit = table_.find(deviceId);
    if (hit == table_.end()) return Awake;
    QEventLoop loop;
    // Nothing was posted that would quit the loop, so the last known status is returned instead of
    // waiting for ever.
    if (!postWakeUp(deviceId, mode, &loop)) return hit->second.wakeUpStatus;
    // The nested loop delivers other events, and a setDevices among them replaces the table: the
    // iterator must not be used after this.
    return loop.exec();
}

bool LowPowerManager::postWakeUp(const std::string& deviceId, int mode, QEventLoop* loop) {
    WakeUpEntry& entry = table_[deviceId];
    const bool pending = entry.taskId >= 0 && provider_.isTaskPending(static_cast<unsigned>(entry.taskId));
    if (loop && pending) {
        // The waiter gets its own result while the first attempt goes on.
        return post([this, deviceId, loop] { runWakeUp(deviceId, WaitOnly, loop); }, 0, false) !=
               UITaskProvider::kRefused;
    }
    const int previous = entry.taskId;
    const int id = post([this, deviceId, mode, loop] { runWakeUp(deviceId, mode, loop); }, previous, true);
    if (id == UITaskProvider::kRefused) return false;
    // Getting the pending attempt's own id back is taken to mean that no new task was queued.
    const bool started = !(pending && id == previous);
    entry.taskId = id;
    return started;
}

bool LowPowerManager::hasDevice(const std::string& deviceId) const { return table_.count(deviceId) != 0; }

int LowPowerManager::wakeUpStatus(const std::string& deviceId) const {
    const auto hit = table_.find(deviceId);
    // An unknown camera gives NoStatus here, whereas the two waiting calls answer Awake for it, so
    // that their callers go on at once.
    return hit == table_.end() ? NoStatus : hit->second.wakeUpStatus;
}

bool LowPowerManager::isWakingUp(const std::string& deviceId) const {
    const auto hit = table_.find(deviceId);
    if (hit == table_.end() || hit->second.taskId < 0) return false;
    return provider_.isTaskPending(static_cast<unsigned>(hit->second.taskId));
}

void LowPowerManager::queryWakeUpStatus(const std::string& deviceId, QEventLoop* loop) {
    post([this, deviceId, loop] { runStatusQuery(deviceId, loop); }, 0, false);
}

int LowPowerManager::queryWakeUpStatusAndWait(const std::string& deviceId) {
    if (table_.count(deviceId) == 0) return Awake;
    QEventLoop loop;
    if (post([this, deviceId, &loop] { runStatusQuery(deviceId, &loop); }, 0, false) == UITaskProvider::kRefused)
        return NoStatus;
    return loop.exec();
}

void LowPowerManager::connectDevice(const std::string& deviceId) {
    post(
        [this, deviceId] {
            const Delegates d = delegates();
            const int ret = d.connect ? d.connect(deviceId) : kd::error::kDeviceMissing;
            Q_EMIT signalLowPowerConnectDone(ret, deviceId);
        },
        0, false);
}

void LowPowerManager::setDevices(const std::vector<std::string>& deviceIds) {
    const Delegates d = delegates();
    // Built beside the old table, from which known cameras take over their status and task id;
    // cameras not listed or not wake-capable drop out with the swap at the end.
    std::map<std::string, WakeUpEntry> table;
    for (const std::string& id : deviceIds) {
        const auto device = d.lookup ? d.lookup(id, 0) : nullptr;
        const auto capability = device ? device->getLowPowerCapability() : nullptr;
        if (!capability || !capability->supportWakeup) continue;
        WakeUpEntry entry;
        const auto old = table_.find(id);
        if (old != table_.end()) {
            entry.wakeUpStatus = old->second.wakeUpStatus;
            // An attempt in flight stays this camera's one attempt.
            entry.taskId = old->second.taskId;
        } else {
            // Without a configured flag index a new camera starts as Dormant until its query
            // answers.
            entry.wakeUpStatus = statusFlagIndex_ >= 0 && device->isStatusFlagSet(statusFlagIndex_) ? Awake : Dormant;
        }
        table[id] = entry;
        // The answer returns as a queued signal after this function has ended, and so meets the
        // new table.
        queryWakeUpStatus(id);
    }
    table_ = std::move(table);
}

void LowPowerManager::slotLowPowerWakeUp(const std::string& devId, int wakeUpStatus, int) {
    // Waking is a step in the middle; the tracked task is reported finished with the final status.
    // The lookup below adds an entry for a camera that has none, as after a wakeUpNow.
    if (wakeUpStatus != Waking) {
        WakeUpEntry& entry = table_[devId];
        if (entry.taskId >= 0) provider_.taskFinished(static_cast<unsigned>(entry.taskId));
    }
    updateWakeUpStatus(devId, wakeUpStatus);
}

void LowPowerManager::slotLowPowerStatusGetDone(const std::string& devId, int wakeUpStatus) {
    updateWakeUpStatus(devId, wakeUpStatus);
}

void LowPowerManager::slotLowPowerConnectDone(int, const std::string&) {}

void LowPowerManager::updateWakeUpStatus(const std::string& deviceId, int status) {
    const auto hit = table_.find(deviceId);
    // An unchanged status stops here, so signalUpdateLowPowerStatus marks real changes and
    // repeated queries start no repeated connects.
    if (hit == table_.end() || hit->second.wakeUpStatus == status) return;
    // Stored before the signal goes out, so a receiver that calls wakeUpStatus reads the new
    // value.
    hit->second.wakeUpStatus = status;
    if (statusFlagSync_ && statusFlagIndex_ >= 0) {
        const Delegates d = delegates();
        if (const auto device = d.lookup ? d.lookup(deviceId, 0) : nullptr) {
            // NoStatus counts as not awake too, so a failed query also writes 0 to the flag.
            if (status != Awake) {
                device->setStatusFlag(0, statusFlagIndex_);
            } else if (!device->isStatusFlagSet(statusFlagIndex_)) {
                // The flag is not set here; a camera that woke with its flag clear is loaded
                // through the connect delegate on the pool.
                connectDevice(deviceId);
            }
        }
    }
    Q_EMIT signalUpdateLowPowerStatus(deviceId, status);
}
