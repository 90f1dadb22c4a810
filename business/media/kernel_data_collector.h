#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace knet::statistics {
class DataStatisticsInterface;
}

namespace kmedia::transport {
struct ConnectStatisticsInfo;
}

namespace kbusiness::media {

// Times one played program from its start until its picture is ready,
// status by status, as one kernel event named after the play type: one
// phase per named status it passed through, and at the end the stream's
// and the connection's figures as the event's parameters. The statistics
// interface caches the event with the other usage events.
//
// Threads: the player calls it from the caller's thread (start set-up) and
// the engine's callback thread (source states, finish); one mutex guards
// every field. The interface is called with that mutex held; it calls
// nothing back.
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

    using Params = std::map<std::string, std::string>;

    // The program's collectors report to the process-wide interface; tests
    // hand in one of their own, which must outlive the collector.
    KernelDataCollector();
    explicit KernelDataCollector(knet::statistics::DataStatisticsInterface& statistics);

    // 1 "Kernel.Preview", 2 "Kernel.Playback", 4 "Kernel.CloudStorage",
    // 4096 "Kernel.Audio", any other the empty name.
    static std::string eventNameOf(int32_t playType);
    // The clock of every collected time: steady-clock milliseconds.
    static int64_t steadyNowMs();
    // The parameters an ended event carries, keys in order.
    static Params buildParams(const KernelData& data);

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
    // The same six values as the session layer reports them.
    void setConnectInfo(const kmedia::transport::ConnectStatisticsInfo& info);
    void start();
    void trace(int32_t status, int32_t errorCode);
    void end(int32_t errorCode);
    // Drops the running event: nothing of it is cached.
    void cancel();

    KernelData data() const;
    bool running() const;
    // The code of the last end, -1 before any.
    int32_t lastEndCode() const;

private:
    // Reports the status that just ended as a phase with its duration;
    // false when that status names no phase (mutex_ held).
    bool reportEndedPhase(int32_t errorCode, int64_t now);
    void cancelLocked();  // mutex_ held, an event open
    void reset();  // mutex_ held

    knet::statistics::DataStatisticsInterface& statistics_;
    mutable std::mutex mutex_;
    uint32_t eventID_ = 0;  // 0 no event
    int32_t phase_ = 0;
    int64_t phaseTime_ = 0;
    KernelData data_;
    int32_t lastEndCode_ = -1;
};

}  // namespace kbusiness::media
