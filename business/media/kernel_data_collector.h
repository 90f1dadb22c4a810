#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace kbusiness::media {

// Times one played program from its start until its picture is ready,
// status by status, as one kernel event named after the play type.
// Handing the event to the statistics interface comes with that
// interface; until then the collector keeps the event's figures and logs
// its steps.
//
// Threads: the player calls it from the caller's thread (start set-up) and
// the engine's callback thread (source states, finish); one mutex guards
// every field.
class KernelDataCollector {
public:
    struct KernelData {
        bool preRelayFlag = false;
        int32_t playType = 0;
        int32_t quality = -1;
        int32_t connectionType = 0;
        int32_t retryCount = 0;
        int64_t getUrlTime = 0;
        int64_t punchTime = 0;
        int64_t getSessionTime = 0;
        int64_t firstDataTime = 0;
        std::string p2pVersion;
        std::string relayVersion;
        std::string deviceSoftwareVersion;
        std::string streamVersion;
        std::string strategyVersion;
        std::string playbackVersion;
        std::string eventName;
        std::string deviceModel;
    };

    // 1 "Kernel.Preview", 2 "Kernel.Playback", 4 "Kernel.CloudStorage",
    // 4096 "Kernel.Audio", any other the empty name.
    static std::string eventNameOf(int32_t playType);
    // The clock of every collected time: steady-clock milliseconds.
    static int64_t steadyNowMs();

    void setPlayType(int32_t type);
    void setVersions(const std::string& p2pVersion, const std::string& relayVersion,
                     const std::string& streamVersion, const std::string& deviceModel,
                     const std::string& deviceSoftwareVersion);
    void setQuality(int32_t quality);
    void setPlaybackVersion(const std::string& version);
    void setStrategyVersion(const std::string& version);
    // How the session got its connection.
    void setConnectStatistics(bool preRelay, int32_t connectionType, int32_t retryCount, int64_t punchTime,
                              int64_t getSessionTime, int64_t firstDataTime);
    void start();
    void trace(int32_t status, int32_t errorCode);
    void end(int32_t errorCode);

    KernelData data() const;
    bool running() const;
    // The code of the last end, -1 before any.
    int32_t lastEndCode() const;

private:
    void reset();  // mutex_ held

    mutable std::mutex mutex_;
    uint32_t eventID_ = 0;  // 0 no event
    int32_t phase_ = 0;
    int64_t phaseTime_ = 0;
    KernelData data_;
    int32_t lastEndCode_ = -1;
};

}  // namespace kbusiness::media
