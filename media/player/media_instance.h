#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "media/player/data_source.h"
#include "media/player/media_program.h"
#include "media/player/play_params.h"
#include "media/player/snapshot_sequence.h"
#include "media/player/snapshot_task.h"
#include "util/container/system_buffer.h"

namespace kmedia::player {

// Bits of stateFlags: the stages of an instance that have finished.
enum StageFlag : int32_t {
    kStageSource = 0x01,
    kStageDecode = 0x02,
    kStageProcess = 0x04,
    kStageRender = 0x08,
    kStageEncode = 0x10,
    kStageDataOut = 0x20,
    kStageTasks = 0x40,
    kStageAll = 0x7f,
};

// What an instance does with its source.
enum MediaMode : int32_t {
    kModeNone = 0,
    kModePlay = 1,        // decode and render to windows
    kModeDecodeOnly = 2,  // thumbnails, conversions, data outs only
};

// The engine's record of one data source and everything built on it, one
// per data id.
//
// Threads: the engine's driving thread.
class MediaInstance {
public:
    using Bindings = std::unordered_map<int32_t, int64_t>;
    static constexpr int32_t kBufferBytes = 385024;

    explicit MediaInstance(int32_t dataId);
    ~MediaInstance();
    MediaInstance(const MediaInstance&) = delete;
    MediaInstance& operator=(const MediaInstance&) = delete;

    // The program of an id; a placeholder (-1) is taken over by the first
    // real id asked for. Null when absent and create is false.
    MediaProgram* getProgram(int32_t programId, bool create);
    MediaProgram* programByHandle(int64_t renderHandle);
    // -1 for handle 0, the bound program id, or -2 when unbound.
    int32_t programIdOfHandle(int64_t renderHandle) const;
    int64_t handleOfProgram(int32_t programId);
    int64_t auxHandleOfProgram(int32_t programId);
    // The handle handleOfProgram would give, without the placeholder's
    // take-over: for a report about a program that may never be set up.
    int64_t peekHandleOfProgram(int32_t programId) const;

    bool stopping = false;
    bool renderFlushing = false;
    bool draining = false;
    uint8_t playFlag = 0;
    bool renderParamsOn = false;
    PlayRateRule renderParams;
    uint8_t allowPlay = 1;
    uint8_t demuxEnabled = 1;
    bool transcode = true;
    int32_t avSyncMode = 1;
    int32_t playMode = 0;  // 1 live, 2 playback, 3 data outs take the stream as it is
    // Given by message 32; a play without times of its own plays this range.
    bool hasPlayRange = false;
    PlayRange playRange;
    int32_t videoQueueSize = 5;
    int32_t sequenceTaskLimit = 5;  // sequence images in flight at most
    int32_t shortageMs = 0;
    int32_t normalMs = 0;
    int32_t overflowMs = 0;
    int32_t startRule = 0;
    int32_t speedNum = 1;
    int32_t speedDen = 1;
    uint8_t programFlag = 0;  // no program decodes audio
    int32_t stateFlags = 0;   // StageFlag bits
    int32_t mode = kModeNone;
    int32_t dataId;
    int32_t playState = 0;  // 2 playing, 3 paused
    int32_t errorCode = 0;  // reported when the instance ends
    // Steady-clock ms by which a stop or drain must have moved on; 0 while
    // none runs. Each pass that finds the instance's data moving pushes it
    // back, so only a stage that has stopped answering is cut.
    int64_t stageDeadlineMs = 0;
    uint64_t stageProgressMark = 0;  // the instance's data position when the deadline was last set
    int64_t trafficBytes = 0;
    int64_t trafficTime = 0;  // ms of the last traffic report; 0 none yet
    std::shared_ptr<kutil::container::SystemBuffer> buffer;
    // Set while an output's writer drains `buffer` on its own thread (play
    // mode 3): the source and the engine hold it around their calls on the
    // buffer. Given to a source attached later too.
    DataSource::BufferGuard bufferGuard;
    std::shared_ptr<DataSource> source;
    Bindings renderBindings;
    Bindings auxBindings;
    std::unordered_map<int32_t, std::unique_ptr<MediaProgram>> programs;
    // Volumes set for a render handle before its program exists (a window
    // muted right after its start); the program starts at that volume.
    std::unordered_map<int64_t, float> pendingVolumes;
    // Snapshot and capture tasks given to the media pool, in submit order.
    std::vector<std::shared_ptr<kutil::threads::ThreadPoolTask>> tasks;
    // Snapshots written from the last frame when the instance drains or
    // stops; a submitted one stays here (and in tasks) until its result.
    std::vector<std::shared_ptr<SnapshotTask>> snapshotRequests;
    // A snapshot or capture armed for the next decoded frame.
    std::shared_ptr<kutil::threads::ThreadPoolTask> pendingTask;
    std::unique_ptr<SnapshotSequence> snapshotSequence;

private:
    static int64_t peekIn(const Bindings& bindings, int32_t programId);
    static int64_t handleIn(Bindings& bindings, int32_t programId);
};

}  // namespace kmedia::player
