#pragma once

#include <cstdint>
#include <string>

#include "media/player/media_id.h"
#include "media/player/media_info.h"
#include "media/player/status_reports.h"

namespace kmedia::player {

// How an engine reports to its player (the engine's StatusListener). Every
// operation takes the MediaID of what it reports on last; the engine calls
// them on its driving thread only.
class EngineStatusListener {
public:
    virtual ~EngineStatusListener() = default;
    // 0 finished or stopped, 1 started, 2 playing, 3 paused.
    virtual void onMediaStatus(const StatusReport& report, const MediaID& id) = 0;
    // The same codes for one program; the source handling also sends 4.
    virtual void onProgramStatus(const StatusReport& report, const MediaID& id) = 0;
    virtual void onRecordStatus(const RecordReport& report, const MediaID& id) = 0;
    virtual void onSnapshotStatus(const SnapshotStatus& status, const MediaID& id) = 0;
    virtual void onPlayTime(int64_t timeMs, int64_t value, const MediaID& id) = 0;
    virtual void onRecordProgress(int64_t progress, const MediaID& id) = 0;
    virtual void onVolume(float volume, const MediaID& id) = 0;
    virtual void onEncodeVolume(float volume, const MediaID& id) = 0;
    virtual void onSourceState(int32_t state, const MediaID& id) = 0;
    virtual void onSourceTraffic(int64_t totalBytes, int64_t deltaBytes, double bytesPerSecond,
                                 const MediaID& id) = 0;
    virtual void onRenderResult(int32_t value, const MediaID& id) = 0;
    virtual void onCaptureResult(const CaptureStatus& status, const MediaID& id) = 0;
    virtual void onAudioFormat(const AudioFormat& format, const MediaID& id) = 0;
    virtual void onRecordFile(const std::string& path, const MediaID& id) = 0;
    virtual void onProgramNotice(const MediaID& id) = 0;
    virtual void onSnapshotSequence(const SequenceReport& report, const MediaID& id) = 0;
};

}  // namespace kmedia::player
