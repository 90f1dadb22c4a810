#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QMetaType>
#include <QObject>

#include "business/device/device_info.h"
#include "business/device/device_request.h"

class QEventLoop;
class UITaskProvider;

Q_DECLARE_METATYPE(std::string)

// What a battery camera reports of its sleep, as the wake-up signals carry it.
enum WakeUpStatus {
    NoStatus = -1,  // no answer yet, or the status query failed
    Dormant = 0,    // asleep; also the end of an attempt out of time or refused
    Waking = 1,
    Awake = 2,
};

// How an attempt starts. Any value other than QueryFirst and WakeNow waits.
enum WakeMode {
    QueryFirst = -1,  // ask first; send the wake-up only to a sleeping camera
    WakeNow = 0,      // send the wake-up at once
    WaitOnly = 1,     // send no wake-up, only poll until awake
};

// The one place that wakes battery cameras, which answer media and
// configuration requests with kAsleep or kWaking while they sleep. An
// attempt sends the wake-up, polls the camera's status once a second until
// it is awake or its wake-up time has passed, and reports each step with
// signalLowPowerWakeUp: 1 first (waking), then exactly one final (2 awake,
// 0 out of time or refused, or the last status with the failed request's
// code). At most one attempt per camera is queued or running.
//
// Threads: the manager lives on the GUI thread. The wake-up table is read
// and written there only (the public calls other than the blocking ones,
// and the slots, which the pool's signals reach queued). The attempts, the
// status queries and the connect calls run on the task pool; of the manager
// they read the delegates (under delegatesMutex_) and the stop flag, and
// emit signals. handleLowPowerError and wakeUpNow block their calling
// thread, which must not be the GUI thread.
class LowPowerManager : public QObject {
    Q_OBJECT

public:
    // The device, or null when the device-information layer does not hold
    // it; the int is ignored (0 is passed).
    using DeviceLookup = std::function<std::shared_ptr<kbusiness::device::DeviceInfo>(const std::string&, int)>;
    // The request channel of a device; null when none can be made.
    using RequestFactory = std::function<std::shared_ptr<kbusiness::device::DeviceRequest>(
        std::shared_ptr<kbusiness::device::DeviceInfo>)>;
    // Loads the device for play: 0, or a negative code.
    using ConnectFunction = std::function<int(const std::string&)>;

    // The camera's refusals while it sleeps and while it wakes.
    static constexpr int kAsleep = -69601;
    static constexpr int kWaking = -69603;
    // The wake-up time of a camera whose capability is not known: the
    // count-down's and, for an attempt, the poll's limit.
    static constexpr int kDefaultTimeoutSeconds = 20;
    static constexpr int kDefaultPollLimitSeconds = 25;
    // A device-given wake-up time is kept within these bounds, so that no
    // camera keeps a pool thread polling for ever.
    static constexpr int kMinWakeUpSeconds = 1;
    static constexpr int kMaxWakeUpSeconds = 120;
    static constexpr int kPollIntervalMs = 1000;

    // The process-wide manager, on the parallel task pool.
    static LowPowerManager& instance();

    // A manager of its own on `provider` (tests); the program uses
    // instance(). `provider` outlives the manager.
    explicit LowPowerManager(UITaskProvider& provider, QObject* parent = nullptr);
    ~LowPowerManager() override;

    void setDelegates(DeviceLookup lookup, RequestFactory factory, ConnectFunction connect);

    // Starts an attempt unless one of this camera is queued or running. A
    // camera not in the table is added (status 0) with addIfMissing, else
    // nothing happens at all.
    void wakeUp(const std::string& deviceId, int mode, bool addIfMissing);
    // The attempt's final status, waited for in a local event loop; 2 for a
    // camera not in the table. While an attempt of the camera runs, a second
    // one that only waits gives this caller its own result.
    int wakeUpAndWait(const std::string& deviceId, int mode);
    // Runs an attempt in the calling thread; unless `force`, only for a
    // device the lookup finds and whose capability marks it wake-capable.
    void wakeUpNow(const std::string& deviceId, int mode, bool force);
    // kAsleep: an attempt with WakeNow in the calling thread, true; kWaking:
    // the same with WaitOnly; any other code: false, nothing done.
    bool handleLowPowerError(const std::string& deviceId, int errorCode);
    // The seconds the camera needs to wake. On the GUI thread: at once, the
    // held capability's time or kDefaultTimeoutSeconds, and when the
    // capability is not held it is read on the pool and
    // signalWakeUpTimeoutKnown reports the better count. Elsewhere the
    // capability is read in the calling thread.
    int wakeUpTimeout(const std::string& deviceId);
    bool hasDevice(const std::string& deviceId) const;
    int wakeUpStatus(const std::string& deviceId) const;
    bool isWakingUp(const std::string& deviceId) const;
    // Posts the status query; its result comes as signalLowPowerStatusGetDone.
    void queryWakeUpStatus(const std::string& deviceId, QEventLoop* loop = nullptr);
    int queryWakeUpStatusAndWait(const std::string& deviceId);
    void connectDevice(const std::string& deviceId);
    // Rebuilds the table of the wake-capable devices among `deviceIds` and
    // queries each one's status.
    void setDevices(const std::vector<std::string>& deviceIds);
    void setStatusFlagIndex(int index) { statusFlagIndex_ = index; }
    void setStatusFlagSync(bool sync) { statusFlagSync_ = sync; }

    // Ends every poll within one interval (the attempts then report
    // nothing more) and refuses new attempts: for shutdown, before the
    // task pool is stopped. Any thread.
    void stop();

    // Clamps a device-given wake-up time.
    static int boundedWakeUpSeconds(int seconds);

Q_SIGNALS:
    void signalLowPowerWakeUp(const std::string& devId, int wakeUpStatus, int ret);
    void signalUpdateLowPowerStatus(const std::string& devId, int wakeUpStatus);
    void signalLowPowerStatusGetDone(const std::string& devId, int wakeUpStatus);
    void signalLowPowerConnectDone(int ret, const std::string& devId);
    // The wake-up time read from the camera after wakeUpTimeout answered
    // with a guess.
    void signalWakeUpTimeoutKnown(const std::string& devId, int seconds);

public Q_SLOTS:
    void slotLowPowerWakeUp(const std::string& devId, int wakeUpStatus, int ret);
    void slotLowPowerStatusGetDone(const std::string& devId, int wakeUpStatus);
    void slotLowPowerConnectDone(int ret, const std::string& devId);

private:
    // The pool numbers its tasks from 0, so "no task" is an id it never gives.
    static constexpr int kNoTask = -1;
    struct WakeUpEntry {
        int wakeUpStatus = Dormant;
        int taskId = kNoTask;  // the last attempt posted
    };
    struct Delegates {
        DeviceLookup lookup;
        RequestFactory factory;
        ConnectFunction connect;
    };

    // True when a task was posted that will quit `loop`.
    bool postWakeUp(const std::string& deviceId, int mode, QEventLoop* loop);
    // The attempt; emits its steps and quits `loop` (if any) with the final status.
    void runWakeUp(const std::string& deviceId, int mode, QEventLoop* loop);
    void runStatusQuery(const std::string& deviceId, QEventLoop* loop);
    void updateWakeUpStatus(const std::string& deviceId, int status);
    // One status query: its result code, `status` set on success.
    int readStatus(const Delegates& d, const std::shared_ptr<kbusiness::device::DeviceInfo>& device,
                   int32_t& status) const;
    // Sleeps one poll interval; false when stop() came first.
    bool pollPause();
    Delegates delegates() const;
    // The held capability's wake-up time, bounded; 0 when none is held.
    static int heldWakeUpSeconds(const std::shared_ptr<kbusiness::device::DeviceInfo>& device);
    static bool onGuiThread();
    // Posts `work` so that it runs only while this manager exists; the
    // destructor waits for the ones that started.
    int post(std::function<void()> work, int trackedTaskId, bool track);

    struct TaskGate;
    UITaskProvider& provider_;
    std::shared_ptr<TaskGate> gate_;

    mutable std::mutex delegatesMutex_;
    Delegates delegates_;  // guarded by delegatesMutex_

    std::mutex stopMutex_;
    std::condition_variable stopSignal_;
    std::atomic<bool> stopped_{false};  // written under stopMutex_

    // GUI thread only.
    std::map<std::string, WakeUpEntry> table_;
    int statusFlagIndex_ = -1;
    bool statusFlagSync_ = false;
};
