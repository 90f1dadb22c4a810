#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "business/media/biz_media_player.h"
#include "business/media/device_media_id.h"
#include "business/media/player_all_status.h"
#include "business/media/traffic_meter.h"
#include "business/media/window_config_delegate.h"
#include "business/media/window_config_record.h"
#include "media/render/display/display_records.h"

namespace kbusiness::media {

// Runs the play windows of one page (live preview or playback): one player
// per window, made through the page's factory, with the render handle that
// names the window's program inside it and the native window it draws into.
// The page plays, stops, pauses, seeks, snapshots, records and talks by
// window index; the controller keeps only the selected window heard,
// relays player status to the page's listener, applies window-configuration
// requests through the page's configuration store and counts received bytes
// in the process-wide TrafficMeter.
//
// Threads: every operation on the page's GUI thread. The players' status
// callbacks (OnPlayerStatus, NVRTalkPlayerCallback) run on their engine
// threads and call the listener there; they never take the window mutex.
// What they read that the GUI thread writes is atomic (render handles, the
// talk window index and talk render handle, the listener) or guarded by
// playersMutex_ (the window players and the talk player). The GUI thread
// never destroys a player while holding playersMutex_.
class WindowController {
public:
    static constexpr uint32_t kWindowCount = 64;
    static constexpr uint32_t kNoWindow = 64;

    // Window types.
    static constexpr int32_t kPreviewWindows = 1;
    static constexpr int32_t kPlaybackWindows = 2;

    // Window set: ascending window indexes.
    using WindowSet = std::set<uint32_t>;
    using PlayerFactory =
        std::function<std::shared_ptr<BizMediaPlayer>(const std::string& deviceID, int32_t channelID, bool talk)>;
    // (window index, talk) -> the native window (an X11 window id) of the
    // cell's video area; talk asks for the recorder-talk program's window.
    using WindowHandleProvider = std::function<uint64_t(uint32_t index, bool talk)>;
    // Milliseconds of a steady clock.
    using SteadyClock = std::function<int64_t()>;

    // The page's side. Calls arrive on the players' engine threads (except
    // onBeforePlay, on the GUI thread inside Play).
    class StatusListener {
    public:
        virtual ~StatusListener() = default;
        virtual void onWindowStatus(uint64_t renderHandle, bool isTalk) = 0;
        // At most once a second: the meter's total and the players' summed rate.
        virtual void onTrafficStatistics(int64_t totalBytes, double rate) = 0;
        // code 1: the limit was just passed (the window whose data passed it);
        // code 0: windows stopped or refused because the limit is in force.
        virtual void onDataUsageLimit(int32_t code, const std::vector<uint64_t>& renderHandles) = 0;
        // True holds the play of the window (a sleeping camera to wake first).
        virtual bool onBeforePlay(uint32_t windowIndex) = 0;
    };

    // The factory is moved in. A null meter means the process's; an empty
    // clock means std::chrono::steady_clock.
    explicit WindowController(PlayerFactory factory, TrafficMeter* meter = nullptr, SteadyClock clock = {});
    virtual ~WindowController();
    WindowController(const WindowController&) = delete;
    WindowController& operator=(const WindowController&) = delete;

    // For preview windows reloads the stored configuration of previewMode
    // and selects the stored selected window; for playback windows empties
    // the playback windows but keeps their header.
    virtual void ReloadWindowConfig();

    // Set-up.
    void SetPreviewMode(int32_t mode);
    void SetPlaybackMode(int32_t mode);
    // The engine's decode mode for players made afterwards: 0 lets their
    // decoders use hardware, 1 keeps them to software.
    void SetDecodeMode(int32_t mode) { hardwareDecode_ = mode; }
    int32_t GetDecodeMode() const { return hardwareDecode_; }
    void SetStatusListener(StatusListener* listener) { listener_.store(listener); }
    void SetWindowHandleProvider(WindowHandleProvider provider) { windowHandleProvider_ = std::move(provider); }
    // A provider that knows only window indexes: the talk program then draws
    // into the cell of its talk window.
    using IndexWindowHandleProvider = std::function<uint64_t(uint32_t index)>;
    void SetWindowHandleProvider(IndexWindowHandleProvider provider) {
        if (!provider) {
            windowHandleProvider_ = nullptr;
            return;
        }
        windowHandleProvider_ = [provider = std::move(provider)](uint32_t index, bool) { return provider(index); };
    }
    void SetWindowConfigDelegate(WindowConfigDelegate* config);
    void ReloadPreviewConfig();
    void SetPlaybackTimeRange(int64_t begin, int64_t end);
    void SetPlaybackOption(int64_t value) { playbackContext_ = value; }
    void SetWindowPlaybackEndTime(uint32_t index, int64_t end);
    int32_t GetWindowType() const { return windowType_; }

    // Play and stop.
    bool Play(const WindowSet& windows, int64_t startTime, bool collectStatistics);
    bool PlayWindow(uint32_t index, int64_t startTime);
    bool PlayAllWindows();
    void Stop(const WindowSet& windows, int32_t stopCode);
    void StopWindow(uint32_t index);
    void StopAllWindows();
    int32_t CloseWindows(const WindowSet& windows);
    int32_t CloseAllWindows();
    void ClearWindows(const WindowSet& windows);
    // Drops the window's player (its status callback is cleared when no
    // other window holds it), marks the render handle for renewal and tells
    // the listener.
    void ReleaseWindowPlayer(uint32_t index, int32_t stopCode);
    void PrepareWindowHandle(uint32_t index);
    std::shared_ptr<BizMediaPlayer> CreatePlayer(uint32_t index, bool talk);
    void SetForeground(WindowSet windows, int64_t startTime);
    void ExchangeWindow(uint32_t a, uint32_t b);

    // Windows and handles.
    static bool isValidWindowSet(const WindowSet& windows);
    static int64_t NewRenderHandle();
    DeviceMediaID GetWindowMediaID(uint32_t index);
    uint32_t GetWindowIndexByHandle(uint64_t handle) const;
    uint64_t GetWindowRenderHandle(uint32_t index) const;
    uint64_t GetWindowNativeHandle(uint32_t index) const;
    std::shared_ptr<BizMediaPlayer> GetWindowPlayer(uint32_t index) const;
    std::shared_ptr<BizMediaPlayer> GetFirstPlayer() const;
    bool HasAnyPlayer() const;
    bool IsSharedPlayerMode() const;
    bool IsWindowForeground(uint32_t index) const;

    // Playback control.
    void Pause(const WindowSet& windows);
    void Resume(const WindowSet& windows);
    void Seek(const WindowSet& windows, int64_t time);
    void SeekSharedPlayer(int64_t time);
    bool SetSpeed(const WindowSet& windows, uint32_t numerator, uint32_t denominator);
    void UpdateWindowEventTypes(uint32_t index, const std::vector<int32_t>& eventTypes, bool exclude);
    void UpdateSharedPlayerEventTypes(const std::string& deviceID, const std::vector<int32_t>& eventTypes,
                                      bool exclude);

    // Files.
    bool SnapshotWindow(uint32_t index, const std::string& path);
    bool StartRecord(uint32_t index, uint32_t recordOption);
    bool StopRecord(uint32_t index);

    // Sound.
    bool SetWindowVolume(uint32_t index, float volume, bool quiet);
    void SetWindowsMute(const WindowSet& windows, bool mute);
    bool OpenWindowSound(uint32_t index);
    bool CloseWindowSound(uint32_t index);

    // Render and display.
    void OnWindowSize(uint32_t index);
    void OnWindowPaint(uint32_t index);
    void ResetWindowZoom(uint32_t index);
    void ForwardWindowMouseEvent(uint32_t index, const kmedia::render::MouseEventInfo& event);
    void SetWindowPtzControlMode(uint32_t index, int32_t on);
    void SetWindowRenderOption(uint32_t index, int64_t value);
    int32_t SetWindowScaleMode(uint32_t index, int32_t mode, double ratio);
    int32_t GetWindowDisplayParam(uint32_t index, kmedia::render::DisplayParam& out);
    int32_t SetWindowDisplayParam(uint32_t index, const kmedia::render::DisplayParam& param);
    bool QueryWindowPlayer(uint32_t index);
    bool WaitWindowProgramGone(uint32_t index, bool flag);

    // Selection and queries.
    void SetSelectedWindow(uint32_t index);
    uint32_t GetLastActiveWindowIndex();
    bool GetWindowStatus(uint32_t index, int32_t flag, PlayerAllStatus& out);
    bool IsWindowPlaying(uint32_t index);
    bool GetWindowTalkStatus(uint32_t index, int32_t flag, TalkStatus& out);
    bool IsWindowOccupied(uint32_t index);
    bool HasOccupiedWindow();
    std::string GetWindowDeviceID(uint32_t index);
    int32_t GetWindowChannelID(uint32_t index);
    std::string GetWindowGroupID(uint32_t index);
    int32_t GetWindowQuality(uint32_t index);
    int32_t GetForegroundWindowIndex();
    int32_t GetForegroundWindowNum();
    int32_t GetPageLayoutIndex();
    void SetPageLayoutIndex(int32_t value);
    WindowConfigRecord* GetWindowConfigTable();
    uint32_t GetTalkWindowIndex() const { return talkWindowIndex_.load(); }

    // Talk. Type 1 talks through a recorder with a player of its own, type 2
    // through the window's player.
    static constexpr int32_t kRecorderTalk = 1;
    static constexpr int32_t kDeviceTalk = 2;
    bool StartMicrophone(uint32_t index, int32_t talkMode, int32_t talkType, bool flag);
    bool StopMicrophone(uint32_t index);
    bool EnableTalkVoiceProcessing(uint32_t index);
    bool DisableTalkVoiceProcessing(uint32_t index);
    bool SetTalkVoiceEnhance(uint32_t index, int32_t on);
    bool CloseChannelWindows(const WindowSet& windows);

    // Configuration changes.
    uint32_t ApplyWindowConfigOperation(uint32_t index, bool whole, bool apply, bool persist,
                                        WindowConfigRecord& record);
    bool UpdateWindowConfig(uint32_t index, int64_t startTime, WindowConfigRecord& record);
    bool AddWindowConfig(WindowConfigRecord& record);
    uint32_t ApplyWindowConfigAt(uint32_t index, int64_t startTime, WindowConfigRecord& record);
    uint32_t ApplyWindowConfig(WindowConfigRecord& record);
    void StopRemovedWindows(const WindowConfigRecord& record);
    void WindowConfigOperationAdd(int64_t startTime, WindowConfigRecord& record);
    bool SwitchWindowQuality(const WindowSet& windows, int32_t quality);

    // Traffic meter and network mode.
    static constexpr uint32_t kTrafficEvent = BizMediaPlayer::kBitTransfer;
    static constexpr int64_t kTrafficReportIntervalMs = 1000;
    void ChangeNetworkMode(int32_t mode);
    bool IsTrafficPaused() const;
    void ResumeAfterTrafficPause();
    void ContinueWithoutTrafficLimit();
    int64_t GetTotalTrafficBytes() const { return meter_->totalBytes(); }
    double GetTrafficRate() const;
    int64_t GetResumeTime() const { return resumeTime_.load(); }

    // The players' status callbacks; `user` is the controller.
    static void OnPlayerStatus(int32_t flags, bool isTalk, const DeviceMediaID& id, BizMediaPlayer* player,
                               void* user);
    static void NVRTalkPlayerCallback(int32_t flags, bool isTalk, const DeviceMediaID& id,
                                      BizMediaPlayer* player, void* user);

private:
    struct WindowEntry {
        bool selected = false;
        bool foreground = false;
        bool renewRenderHandle = false;
        int32_t stopCode = 0;
        std::shared_ptr<BizMediaPlayer> player;  // under playersMutex_ for writes
        std::atomic<int64_t> renderHandle{0};
        int64_t playbackEnd = -1;  // -1 uses the controller's playbackEnd_
        uint64_t windowHandle = 0;
    };

    WindowConfigRecord* currentConfig();
    const WindowConfigEntry* configEntry(uint32_t index);
    // The window's id, built without the window mutex.
    DeviceMediaID mediaIdOf(uint32_t index);
    bool isOccupiedUnlocked(uint32_t index);
    StatusListener* listener() const { return listener_.load(); }
    void notifyWindow(uint32_t index);
    // Writes the window's player under playersMutex_; the old one is
    // returned so that it dies outside the lock.
    std::shared_ptr<BizMediaPlayer> setWindowPlayer(uint32_t index, std::shared_ptr<BizMediaPlayer> player);
    std::shared_ptr<BizMediaPlayer> setTalkPlayer(std::shared_ptr<BizMediaPlayer> player);
    void releaseWindowPlayer(uint32_t index, int32_t stopCode, bool clearWhenLast);
    bool playPreviewWindow(uint32_t index, bool collectStatistics, bool& failed);
    bool playPlaybackWindow(uint32_t index, int64_t startTime, bool collectStatistics, bool& failed);
    void applyHearing(const WindowSet& windows);
    void stopPreviewWindows(const WindowSet& windows, int32_t stopCode);
    void stopPlaybackWindows(const WindowSet& windows, int32_t stopCode);
    void applyTrafficRules(uint32_t index, PlayerAllStatus& out);
    // The two halves of StopRemovedWindows around the real step of a
    // configuration change: the players of the removed windows stop while
    // the store still names their devices, and the windows are cleared
    // once the store has kept the change (a window it filled again is only
    // reported to the listener).
    WindowSet stopRemovedPlayers(const WindowConfigRecord& record);
    void clearRemovedWindows(const WindowSet& removed);
    WindowSet occupiedForegroundWindows();
    void replayAfterTraffic();
    void onTrafficEvent(const DeviceMediaID& id, BizMediaPlayer* player);
    double trafficRateLocked() const;  // playersMutex_ held
    int64_t nowMs() const;
    // The target of the talk and sound switches: the talk player, else the window's player.
    std::shared_ptr<BizMediaPlayer> talkTarget(uint32_t index) const;
    static void logDebug(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static void logError(const char* format, ...) __attribute__((format(printf, 1, 2)));

    PlayerFactory factory_;
    WindowHandleProvider windowHandleProvider_;
    std::atomic<StatusListener*> listener_{nullptr};  // the page's, not owned
    WindowConfigDelegate* config_ = nullptr;          // the page's, not owned

    // Held by the status and occupancy queries, the selected-flag write and
    // the whole of ExchangeWindow.
    std::mutex windowMutex_;
    std::array<WindowEntry, kWindowCount> windows_;

    std::atomic<uint32_t> talkWindowIndex_{kNoWindow};
    std::atomic<int64_t> talkRenderHandle_{0};
    std::atomic<bool> separateTalkPlayer_{false};

    // Guards the window players and the talk player against the callbacks'
    // reads; held only for pointer reads and writes and, in the callbacks,
    // the players' own status reads.
    mutable std::mutex playersMutex_;
    std::shared_ptr<BizMediaPlayer> talkPlayer_;

    int64_t playbackContext_ = 0;
    int32_t windowType_ = 0;
    int32_t previewMode_ = -1;
    int32_t playbackMode_ = -1;
    int64_t playbackStart_ = -1;
    int64_t playbackEnd_ = -1;
    TrafficMeter* meter_;  // the process's (or a test's), outlives the controller
    int32_t dataUsageMode_;
    std::atomic<int64_t> lastTrafficReport_{-1};
    std::atomic<int64_t> resumeTime_{-1};
    int32_t hardwareDecode_ = 0;
    const SteadyClock clock_;
};

}  // namespace kbusiness::media
