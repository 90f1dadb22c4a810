#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace kbusiness::media {

// Turns what one played program goes through into log-service activities
// and events: the play's activity, the first play time, the frame-rate
// samples and the finish with its stop reason. Sending them comes with the
// log service; until then registering an activity fails (and says so) and
// the collector keeps what it was told.
//
// Threads: the player's caller thread, the engine's callback threads and
// the render threads; one mutex guards every field.
class LogDataCollect {
public:
    static constexpr size_t kMaxFpsSamples = 31;

    // "USER_STOP", "DEV_ERROR", "APP_ERROR", "CLOUD_ERROR", "NET_ERROR" or
    // "UNKNOW_ERROR" for a stop code.
    static const char* stopReasonName(int32_t stopCode);

    void setDeviceTexts(const std::string& devID, const std::string& devModel, const std::string& firmwareVersion);
    void setLocal(bool local);
    void setRole(bool role);
    // The talk's collector: the device reported an audio permission.
    void setTalk(bool talk);
    void registerActivity(int32_t playType);
    void sendFirstPlayTime(int64_t timeMs);
    void addFpsSample(int32_t fps);
    void fillLowFPSToEvent(double rate);
    void unregisterActivity(int64_t bytesReceived, int32_t stopCode);

    // A connection event of the play, with the player's option word.
    struct ConnectEvent {
        int32_t kind = 0;  // 1 relay, 2 P2P, 3 relay to P2P
        int32_t code = 0;  // the session's result, or the switch's
        int64_t startTime = 0;
        int64_t endTime = 0;
        int64_t bytesReceived = 0;
        uint32_t playerOptions = 0;
    };
    static constexpr size_t kMaxConnectEvents = 16;
    void sendConnectEvent(const ConnectEvent& event);

    struct Snapshot {
        std::string devID, devModel, firmwareVersion;
        bool local = false;
        bool role = false;
        bool talk = false;
        int32_t playType = 0;
        int64_t firstPlayTime = 0;
        std::vector<int32_t> fpsSamples;
        double lowFpsRate = 0.0;
        bool finished = false;
        int64_t bytesReceived = 0;
        int32_t stopCode = 0;
        std::vector<ConnectEvent> connectEvents;  // the first kMaxConnectEvents
    };
    Snapshot snapshot() const;

private:
    mutable std::mutex mutex_;
    Snapshot state_;
    int64_t logActivityID_ = 0;  // 0 or less: no activity
};

}  // namespace kbusiness::media
