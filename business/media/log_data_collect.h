#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media/transport/net_device_client.h"
#include "net/statistics/log_event.h"

namespace knet::statistics {
class LogService;
}

namespace kbusiness::media {

// Turns what one played program goes through into a log-service activity
// and its events: the play's activity, the first play time, the P2P and
// relay connections (in preview held back until the renderer tells how
// often the frame rate was too low), the switches from relay to P2P and
// the finish with its stop reason. Without an activity every event is
// dropped with a log line. snapshot() keeps what the collector was told
// either way.
//
// Threads: the player's caller thread, the engine's callback threads and
// the render threads; one mutex guards every field. The service is called
// with that mutex held; it calls nothing back.
class LogDataCollect {
public:
    static constexpr size_t kMaxFpsSamples = 31;

    // The program's collectors use the process-wide service; tests hand in
    // one of their own, which must outlive the collector.
    LogDataCollect();
    explicit LogDataCollect(knet::statistics::LogService& service);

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
    // Connection events of the play; bit 0 of the play type (preview)
    // holds them back for the low-frame-rate figure once samples exist.
    void fillP2PEvent(int32_t playType, const kmedia::transport::SessionP2PInfo& info);
    void fillRelayEvent(int32_t playType, const kmedia::transport::SessionP2PInfo& info);
    void fillRelayToP2PEvent(const kmedia::transport::Relay2StunInfo& info);
    // Completes and sends the held connection events.
    void fillLowFPSToEvent(double rate);
    void unregisterActivity(int64_t bytesReceived, int32_t stopCode);
    // The log service's id of the play's activity; 0 or less: none.
    int64_t activityID() const;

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
    };
    Snapshot snapshot() const;

private:
    // False, after logging `failure`, when no activity is registered
    // (mutex_ held).
    bool hasActivity(const char* failure) const;
    void send(std::shared_ptr<knet::statistics::Event> event);  // mutex_ held
    void sendRelay(const std::shared_ptr<knet::statistics::EventRelay>& event);  // mutex_ held
    void sendP2P(const std::shared_ptr<knet::statistics::EventP2P>& event, bool held = false);  // mutex_ held

    knet::statistics::LogService& service_;
    mutable std::mutex mutex_;
    Snapshot state_;
    int64_t logActivityID_ = 0;  // 0 or less: no activity
    int32_t countOfSwitchToP2P_ = 0;
    // Connection events waiting for the low-frame-rate figure.
    std::shared_ptr<knet::statistics::EventRelay> pendingRelayEvent_;
    std::shared_ptr<knet::statistics::EventP2P> pendingP2PEvent_;
};

}  // namespace kbusiness::media
