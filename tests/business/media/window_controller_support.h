/*
 * Lets a test drive a real WindowController and compare, line by line, what it did to its
 * surroundings. Page gives the controller a factory, a clock, a handle provider and a listener;
 * factory, provider, listener and players write into one CallLog as they are called, so the log
 * also keeps the order between them. A test stores devices with show(), makes its set-up calls,
 * empties the log with take(), makes the calls it is about and takes the log again. In the other
 * direction a test sets a player's public fields or fires an event, and the controller reads or
 * receives them as it would from a real player.
 */
#pragma once

// A play page for window-controller tests: a recording player that writes
// every call the controller makes into one log (render handles named R1,
// R2... in the order they first appear), a listener that logs what reaches
// the page, a window-handle provider, and the real in-memory window
// configuration.

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "business/media/biz_media_player.h"
#include "business/media/traffic_meter.h"
#include "business/media/window_config_context.h"
#include "business/media/window_controller.h"
#include "tests/business/media/window_notation.h"

namespace halvo::test::winctl {

using kbusiness::media::BizMediaPlayer;
using kbusiness::media::DeviceMediaID;
using kbusiness::media::PlayerAllStatus;
using kbusiness::media::TalkStatus;
using kbusiness::media::TrafficMeter;
using kbusiness::media::WindowConfigContext;
using kbusiness::media::WindowConfigRecord;
using kbusiness::media::WindowController;

// One lock guards the lines and the handle names, so players, listener and factory can log from
// different threads. The names outlive take(): a handle called R1 during the set-up is still R1 in
// the lines checked afterwards.
class CallLog {
public:
    void add(const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(line);
    }
    // Hands out the lines logged so far and leaves the log empty, so two calls in a row give the
    // second caller only what came in between.
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> out;
        out.swap(lines_);
        return out;
    }
    // R1, R2... in order of first appearance; "0" for no handle.
    std::string handle(int64_t h) {
        // Zero is answered before a number is given out, so a missing handle does not use one up:
        // after R1 and a zero the next new handle is R2.
        if (h == 0) return "0";
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = names_.find(h);
        if (it != names_.end()) return it->second;
        std::string name = "R" + std::to_string(names_.size() + 1);
        names_.emplace(h, name);
        return name;
    }
    // Gives text such as "A/0 R1 w100": device, channel, render handle and native window, with "-"
    // for an empty device. Formatting an id names its handle if it is new, so the order of the log
    // lines decides the numbers. The mutex is not held here, because handle() locks it itself.
    std::string id(const DeviceMediaID& id) {
        std::string s = (id.deviceID.empty() ? "-" : id.deviceID) + "/" + std::to_string(id.channelID) + " " +
                        handle(id.renderHandle) + " w" + std::to_string(id.windowHandle);
        if (id.isLocal) s += " local";
        return s;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
    std::map<int64_t, std::string> names_;
};

// Volume in tenths, cut to a whole number: 1.0 gives "10" and 0.5 gives "5". The value -1 is kept
// apart and printed as it is instead of as "-10".
inline std::string num(float v) { return v == -1.0f ? "-1" : std::to_string(static_cast<int>(v * 10)); }

// Records the controller's calls; the programs it started read as playing
// (state 2) until stopped (6).
class RecordingPlayer : public BizMediaPlayer {
public:
    // The player keeps a reference to the log, so the log must outlive every owner of the player.
    // The flag recorderTalk is what IsNVRTalkPlayer answers later.
    RecordingPlayer(CallLog& log, std::string name, bool recorderTalk)
        : BizMediaPlayer(false), log_(log), name_(std::move(name)), recorderTalk_(recorderTalk) {}

    const std::string& name() const { return name_; }

    // Logs one line for each item and notes its render handle as playing. The kind of arguments
    // decides the end of the line: a preview adds its stream type, as in "q-1", a playback its
    // range, as in "t4000..8000". Null arguments fail both casts and add nothing.
    int32_t Start(const std::vector<DeviceMediaID>& items, std::shared_ptr<kbusiness::media::BizStartArgs> args) override {
        std::string extra;
        if (auto* p = dynamic_cast<kbusiness::media::PreviewStartArgs*>(args.get())) {
            extra = " q" + std::to_string(p->streamType);
        } else if (auto* b = dynamic_cast<kbusiness::media::PlaybackStartArgs*>(args.get())) {
            extra = " t" + std::to_string(b->startTime) + ".." + std::to_string(b->endTime);
        }
        for (const auto& item : items) {
            log_.add(name_ + ".Start(" + log_.id(item) + extra + ")");
            // The state is kept by render handle, not by device, so two windows on one shared
            // player are told apart. An item without a handle is kept under 0.
            setState(item.renderHandle, 2);
        }
        return 0;
    }
    // A stopped handle stays in the map with 6, so it can be told from a handle this player was
    // not given, which reads 0.
    void Stop(const std::vector<DeviceMediaID>& items, int32_t reason) override {
        for (const auto& item : items) {
            log_.add(name_ + ".Stop(" + log_.id(item) + " " + std::to_string(reason) + ")");
            setState(item.renderHandle, 6);
        }
    }
    bool Seek(int64_t time) override {
        log_.add(name_ + ".Seek(" + std::to_string(time) + ")");
        return true;
    }
    // Leaves no line, so an expected log does not show whether it was called.
    void CreateDataSource(const std::vector<DeviceMediaID>&, int32_t, int32_t) override {}
    void SetPlaybackTime(int64_t start, int64_t end) override {
        log_.add(name_ + ".SetPlaybackTime(" + std::to_string(start) + "," + std::to_string(end) + ")");
    }
    void SetStatusCallback(StatusCallback callback, void* user) override {
        using Fn = void (*)(int32_t, bool, const DeviceMediaID&, BizMediaPlayer*, void*);
        // target() gives null unless the stored callable is exactly a plain function pointer of
        // this type, so a lambda or other callable is logged as "window". The look has to come
        // before the move further down, which empties the callback.
        Fn* fn = callback.target<Fn>();
        const bool talk = fn && *fn == &WindowController::NVRTalkPlayerCallback;
        log_.add(name_ + ".SetStatusCallback(" + (talk ? "talk" : "window") + ")");
        std::lock_guard<std::mutex> lock(callbackMutex_);
        callback_ = std::move(callback);
        user_ = user;
    }
    // Only the callback is dropped and the user pointer stays; fire() tests the callback alone.
    void ClearStatusCallback() override {
        log_.add(name_ + ".ClearStatusCallback");
        std::lock_guard<std::mutex> lock(callbackMutex_);
        callback_ = nullptr;
    }
    bool hasCallback() {
        std::lock_guard<std::mutex> lock(callbackMutex_);
        return static_cast<bool>(callback_);
    }
    // Posts a status event as the engine's thread would.
    void fire(int32_t flags, bool isTalk, const DeviceMediaID& id) {
        // The lock is held while the callback runs. ClearStatusCallback on another thread
        // therefore waits for a running event, and once it returns no further event gets through.
        // It also means that a callback must not set or clear the callback of the same player,
        // since this mutex cannot be locked twice by one thread.
        std::lock_guard<std::mutex> lock(callbackMutex_);
        if (callback_) callback_(flags, isTalk, id, this, user_);
    }

    bool SetVolume(const DeviceMediaID& id, float volume, bool renderOnly) override {
        log_.add(name_ + ".SetVolume(" + log_.id(id) + " " + num(volume) + " " + std::to_string(renderOnly) + ")");
        return true;
    }
    void SetRenderMuted(const DeviceMediaID& id, bool mute, float volume) override {
        log_.add(name_ + ".SetRenderMuted(" + log_.id(id) + " " + std::to_string(mute) + " " + num(volume) + ")");
    }
    bool Pause(const DeviceMediaID& id) override {
        log_.add(name_ + ".Pause(" + log_.id(id) + ")");
        return true;
    }
    bool Resume(const DeviceMediaID& id) override {
        log_.add(name_ + ".Resume(" + log_.id(id) + ")");
        return true;
    }
    // The line names the device and not the window, since the call carries no more. A test sets
    // speedAccepted to false to see how the controller passes on a refusal.
    bool SetSpeed(const std::string& deviceID, int32_t numerator, int32_t denominator) override {
        log_.add(name_ + ".SetSpeed(" + deviceID + " " + std::to_string(numerator) + "/" +
                 std::to_string(denominator) + ")");
        return speedAccepted;
    }
    bool Snapshot(const DeviceMediaID& id, const kbusiness::media::SnapshotArgs& args) override {
        log_.add(name_ + ".Snapshot(" + log_.id(id) + " " + args.path + ")");
        return true;
    }
    bool ChangeStreamType(const DeviceMediaID& id, int32_t streamType) override {
        log_.add(name_ + ".ChangeStreamType(" + log_.id(id) + " " + std::to_string(streamType) + ")");
        return true;
    }
    bool UpdateChannels(const DeviceMediaID& id, const std::vector<int32_t>& add,
                        const std::vector<int32_t>& remove) override {
        // Channels to remove are listed by number, those to add only counted: removing 0 and 3 and
        // adding none reads "+0 - 0 3".
        std::string s;
        for (int32_t c : remove) s += " " + std::to_string(c);
        log_.add(name_ + ".UpdateChannels(" + log_.id(id) + " +" + std::to_string(add.size()) + " -" + s + ")");
        return true;
    }
    void StartTalk(const DeviceMediaID& id, int32_t talkMode, bool enableVoiceChange) override {
        log_.add(name_ + ".StartTalk(" + log_.id(id) + " " + std::to_string(talkMode) + " " +
                 std::to_string(enableVoiceChange) + ")");
        // Kept so that a test can fetch the handle the controller chose for the talk; StopTalk
        // leaves it in place and changes only the state.
        talkHandle.store(id.renderHandle);
        talkState.store(2);
    }
    void StopTalk(int32_t reason) override {
        log_.add(name_ + ".StopTalk(" + std::to_string(reason) + ")");
        talkState.store(6);
    }
    bool EnableTalkEchoCancel() override {
        log_.add(name_ + ".EnableTalkEchoCancel");
        return true;
    }
    bool EnableTalkNoiseControl() override {
        log_.add(name_ + ".EnableTalkNoiseControl");
        return true;
    }
    bool DisableTalkNoiseControl() override {
        log_.add(name_ + ".DisableTalkNoiseControl");
        return true;
    }
    bool IsNVRTalkPlayer() const override { return recorderTalk_; }

    // Fills in the state and leaves the other fields at their defaults. A handle that was not
    // started or stopped here reads 0.
    PlayerAllStatus GetPlayerAllStatus(const DeviceMediaID& item, bool) override {
        PlayerAllStatus out;
        std::lock_guard<std::mutex> lock(stateMutex_);
        auto it = states_.find(item.renderHandle);
        out.state = it == states_.end() ? 0 : it->second;
        return out;
    }
    TalkStatus GetTalkStatus(bool) override {
        TalkStatus out;
        out.state = talkState.load();
        return out;
    }
    int64_t GetCurrentPlayTime(const DeviceMediaID&) override { return playTime.load(); }
    intptr_t GetTransferValue(const DeviceMediaID&) override { return static_cast<intptr_t>(transferBytes.load()); }
    double getDataRate() override { return dataRate.load(); }

    // The values from here to playTime are set by the test and given back for any id. Reading does
    // not reset them: with transferBytes at 1000, six traffic events count 6000 bytes.
    std::atomic<int64_t> transferBytes{0};
    std::atomic<double> dataRate{0.0};
    std::atomic<int64_t> playTime{-1};
    std::atomic<int32_t> talkState{0};
    std::atomic<int64_t> talkHandle{0};  // the render handle of the last StartTalk
    bool speedAccepted = true;

private:
    void setState(int64_t handle, int32_t state) {
        std::lock_guard<std::mutex> lock(stateMutex_);
        states_[handle] = state;
    }

    CallLog& log_;
    const std::string name_;
    const bool recorderTalk_;
    // Guards the callback and its user pointer. The states have a lock of their own, so a callback
    // run by fire() may ask for the player's status.
    std::mutex callbackMutex_;
    StatusCallback callback_;
    void* user_ = nullptr;
    std::mutex stateMutex_;
    std::map<int64_t, int32_t> states_;
};

// Status, traffic and limit reports raise the counter even while quiet suppresses their lines.
// onBeforePlay does neither: it is not counted and is logged in any case.
class RecordingListener : public WindowController::StatusListener {
public:
    explicit RecordingListener(CallLog& log) : log_(log) {}
    void onWindowStatus(uint64_t renderHandle, bool isTalk) override {
        calls.fetch_add(1);
        if (quiet.load()) return;
        log_.add("status(" + log_.handle(static_cast<int64_t>(renderHandle)) + "," + std::to_string(isTalk) + ")");
    }
    void onTrafficStatistics(int64_t totalBytes, double rate) override {
        calls.fetch_add(1);
        if (quiet.load()) return;
        log_.add("traffic(" + std::to_string(totalBytes) + "," + std::to_string(static_cast<int64_t>(rate)) + ")");
    }
    void onDataUsageLimit(int32_t code, const std::vector<uint64_t>& handles) override {
        calls.fetch_add(1);
        if (quiet.load()) return;
        std::string s;
        for (uint64_t h : handles) s += (s.empty() ? "" : " ") + log_.handle(static_cast<int64_t>(h));
        log_.add("limit(" + std::to_string(code) + ",[" + s + "])");
    }
    bool onBeforePlay(uint32_t windowIndex) override {
        // A window listed in held answers true, which makes the controller skip it. The set has no
        // lock, so fill it before the calls that play.
        const bool hold = held.count(windowIndex) != 0;
        log_.add("before(" + std::to_string(windowIndex) + ")" + (hold ? "->hold" : ""));
        return hold;
    }

    std::set<uint32_t> held;
    std::atomic<int> calls{0};
    // Counts without logging (for event storms).
    std::atomic<bool> quiet{false};

private:
    CallLog& log_;
};

// One page: its configuration, listener, meter, clock and controller.
// Players are named P1, P2... in the order the factory makes them; native
// windows are 100 + index (200 + index for a talk program).
struct Page {
    // Only the controller is built in the body, since its lambdas and pointers refer to the
    // members declared before it. The mode goes to the setter that fits the window type.
    explicit Page(int32_t windowType, int32_t mode = 0) : listener(log) {
        controller = std::make_unique<WindowController>(
            [this](const std::string& deviceID, int32_t channelID, bool talk) -> std::shared_ptr<BizMediaPlayer> {
                // The number comes from the players made so far, so a failed call uses none up: if
                // the call for P2 fails, the next player made is still P2.
                const std::string name = "P" + std::to_string(snapshot().size() + 1);
                // With factoryFailsFrom at 1 the first call sees no players and succeeds; the
                // second sees one and fails. As a failure adds no player, the calls after it fail
                // too.
                const bool fails =
                    factoryFails || (factoryFailsFrom >= 0 && snapshot().size() >= static_cast<size_t>(factoryFailsFrom));
                log.add("factory(" + (deviceID.empty() ? "-" : deviceID) + "," + std::to_string(channelID) + "," +
                        std::to_string(talk) + ")" + (fails ? "->none" : "->" + name));
                if (fails) return nullptr;
                auto player = std::make_shared<RecordingPlayer>(log, name, talk && recorderTalkPlayers);
                // Taken only now, because snapshot() above locks the same mutex.
                std::lock_guard<std::mutex> lock(playersMutex);
                players.push_back(player);
                return player;
            },
            &meter, [this] { return clockMs.load(); });
        if (windowType == WindowController::kPreviewWindows) {
            controller->SetPreviewMode(mode);
        } else {
            controller->SetPlaybackMode(mode);
        }
        controller->SetStatusListener(&listener);
        controller->SetWindowHandleProvider([this](uint32_t index, bool talk) -> uint64_t {
            log.add("provider(" + std::to_string(index) + "," + std::to_string(talk) + ")");
            return (talk ? 200 : 100) + index;
        });
        controller->SetWindowConfigDelegate(&context);
        // Drops whatever the set-up above logged, so a test starts from an empty log.
        log.take();
    }
    ~Page() {
        // Stops the windows while log, listener and configuration still exist. The test for null
        // serves tests that have already destroyed the controller.
        if (controller) controller->StopAllWindows();
    }

    // A preview page gets record 0 whatever its mode. A test about another mode's record takes it
    // from the context itself.
    WindowConfigRecord& record() {
        return controller->GetWindowType() == WindowController::kPreviewWindows ? *context.GetPreviewConfig(0)
                                                                                 : *context.GetPlaybackConfig();
    }
    // Puts devices into windows, as a stored configuration would ("0:A 2:B").
    void show(const std::string& windows) { halvo::test::windows::setWindows(record(), windows); }
    // Counts from 1 like the names, so player(1) is P1; a number beyond the players made throws.
    // The reference stays good after the copied list is gone, because the page's own list keeps
    // the player alive.
    RecordingPlayer& player(size_t n) { return *snapshot().at(n - 1); }
    // The players made so far; safe from any thread.
    std::vector<std::shared_ptr<RecordingPlayer>> snapshot() {
        std::lock_guard<std::mutex> lock(playersMutex);
        return players;
    }
    std::string handle(uint32_t index) { return log.handle(static_cast<int64_t>(controller->GetWindowRenderHandle(index))); }

    // Declared first and so destroyed last: listener and players hold references to it.
    CallLog log;
    RecordingListener listener;
    WindowConfigContext context{"", ""};
    TrafficMeter meter;
    // The controller reads the time through a lambda over this value, so time stands still until a
    // test moves it.
    std::atomic<int64_t> clockMs{100000};
    bool factoryFails = false;
    int factoryFailsFrom = -1;  // >= 0: the factory fails once it has made this many players
    // When false, a player made for a talk denies being a recorder-talk player, which lets a test
    // see the refusal.
    bool recorderTalkPlayers = true;
    std::mutex playersMutex;  // the factory runs on the GUI thread, tests read from others
    std::vector<std::shared_ptr<RecordingPlayer>> players;
    // Declared last and so destroyed first, before the meter, listener and configuration it was
    // given.
    std::unique_ptr<WindowController> controller;
};

// A controller whose players, all named `name`, record their calls in `log`.
inline std::unique_ptr<WindowController> recordingController(CallLog& log, const std::string& name = "P") {
    // No meter and no clock are passed, so the constructor's defaults apply. The log is captured
    // by reference and must outlive the controller and its players, while the name is copied.
    return std::make_unique<WindowController>(
        [&log, name](const std::string&, int32_t, bool talk) -> std::shared_ptr<BizMediaPlayer> {
            return std::make_shared<RecordingPlayer>(log, name, talk);
        });
}

// Gives a play page a recording controller over `windows`, whose preview
// page shows `layout` (window notation, "1:CAM"). `Page` is any play page.
template <typename Page>
void useRecordingWindows(Page& page, CallLog& log, WindowConfigContext& windows, const std::string& layout) {
    page.setWindowController(recordingController(log));
    // The controller is given the address, so the configuration must outlive its use by the page.
    page.windowController()->SetWindowConfigDelegate(&windows);
    halvo::test::windows::setWindows(*windows.GetPreviewConfig(0), layout);
}

inline WindowController::WindowSet range(uint32_t from, uint32_t to) {
    // The upper end is left out: range(0, 8) holds windows 0 to 7, and from equal to or above to
    // gives an empty set.
    WindowController::WindowSet set;
    for (uint32_t i = from; i < to; ++i) set.insert(i);
    return set;
}

}  // namespace halvo::test::winctl
