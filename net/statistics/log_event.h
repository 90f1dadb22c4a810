#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace knet::statistics {

// The events of a log-service activity. Times are steady-clock
// milliseconds; the upload document sends them relative to the activity's
// start. Producers set type and version themselves.
struct Event {
    virtual ~Event() = default;
    std::string type;
    std::string version;
};

struct EventFirstPlayTime : Event {
    int64_t firstPlayTime = 0;  // the first picture was ready
};

struct EventFinish : Event {
    std::string reason;
    int64_t finishTime = 0;
    int64_t bytesReceived = 0;
};

// Per-second series of one P2P play; only the frame rates are filled.
struct InstantLog {
    std::vector<int32_t> pktRecv;
    std::vector<int32_t> pktRecvLoss;
    std::vector<int32_t> fps;  // at most 31 samples
    std::vector<double> floatSamples;
};

// The connection statistics of a play that went over P2P.
struct EventP2P : Event {
    std::string sessionID;
    int32_t stopReason = 0;
    int64_t streamStartTime = 0;
    int64_t endTime = 0;
    int64_t bytesReceived = 0;
    double lowFPSRate = 0.0;  // fraction of the play with too low a frame rate
    std::shared_ptr<InstantLog> instantLog;  // may be empty
};

// The connection statistics of a play that went over a relay.
struct EventRelay : Event {
    int32_t impVersion = 0;
    int64_t startTime = 0;
    int64_t streamStartTime = 0;
    int64_t endTime = 0;
    int64_t bytesReceived = 0;
    int32_t stopReason = 0;
    double lowFPSRate = 0.0;
};

// One switch of a play from a relay to P2P.
struct EventRelay2P2P : Event {
    int64_t startTime = 0;
    int64_t endTime = 0;
    int32_t count = 0;  // relay-to-P2P switches so far in this play
    int32_t errorCode = 0;
};

// One hole-punching attempt. The two addresses are in host byte order.
struct EventPunch : Event {
    int32_t impVersion = 0;
    int32_t devImpVersion = 0;
    std::string sessionID;
    int64_t startTime = 0;
    int64_t readyTime = 0;
    int64_t punchStartTime = 0;
    int64_t punchStopTime = 0;
    int64_t endTime = 0;
    int64_t stunQuery = 0;
    int64_t stunResp = 0;
    int64_t synRecv = 0;
    int64_t ackRecv = 0;
    int32_t retryPunch = 0;
    uint32_t stunServerIP = 0;
    uint32_t ackSrcIP = 0;
    int32_t ackSrcPort = 0;
    int32_t punchSupport = 0;
    int32_t punchSuccess = 0;
    int32_t appNATType = 0;
    int32_t devNATType = 0;
    int32_t role = 0;
    int32_t tryCount = 0;
    int32_t appPunchPacketNum = 0;
    int32_t devPunchPacketNum = 0;
    int32_t stage = 0;
    int32_t errorCode = 0;
};

// The device an activity is about; devID must not be empty.
struct LogDeviceInfo {
    std::string devID;
    std::string firmwareVersion;
    std::string devModel;
    bool local = false;
};

struct LogClientInfo {
    std::string model;
    std::string systemVersion;
    std::string buildNumber;
    std::string appID;
    std::string appCategory;
};

struct Activity {
    int64_t startTime = 0;
    int32_t eventCount = 0;
    bool includeInfo = true;
    int32_t uploadAttempts = 0;
    bool finished = false;
    int64_t activityID = 0;
    std::string userType;      // "owner" or "role"
    std::string activityType;  // "preview", "playback" or "p2p"
    LogDeviceInfo device;
    std::vector<std::shared_ptr<Event>> events;
};

// The "/stat" body for one activity and its pending events: compact JSON,
// members in key order. An event of an unknown kind, or whose object is not
// of its kind's class, carries type and version only.
std::string buildStatDocument(const Activity& activity, const LogClientInfo& clientInfo,
                              const std::string& networkType);

}  // namespace knet::statistics
