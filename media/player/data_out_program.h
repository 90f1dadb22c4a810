#pragma once

#include <cstdint>
#include <memory>

#include "media/common/frame_queue.h"
#include "media/player/data_out.h"
#include "media/player/encode.h"
#include "media/player/media_id.h"
#include "media/player/media_info.h"
#include "util/container/es_buffer_queue.h"
#include "util/container/ref_count_mem_pool.h"
#include "util/container/system_buffer.h"

namespace kmedia::player {

// One recording or conversion output of one program (or, with data id -2,
// of every data id). Owned by the engine's map under its key.
//
// Threads: the engine's driving thread.
class DataOutProgram {
public:
    // The time stamps given to the uncompressed pictures of a played
    // program on their way to the encoder.
    struct RecordFrameInfo {
        int64_t lastTimestamp = -1;  // of the last picture handed on; -1 before the first
        int32_t frameRate = 0;       // 0 or less keeps the pictures' own stamps
    };

    static constexpr int32_t kVideoPoolBytes = 4096000;
    static constexpr int32_t kAudioPoolBytes = 262144;
    static constexpr int32_t kSystemBufferBytes = 385024;
    static constexpr int kEsQueueFrames = 128;

    // A standalone output with pools of its own.
    DataOutProgram();
    // An output that shares the pools of the program it records.
    DataOutProgram(std::shared_ptr<kutil::RefCountMemPool> videoPool,
                   std::shared_ptr<kutil::RefCountMemPool> audioPool);
    ~DataOutProgram();
    DataOutProgram(const DataOutProgram&) = delete;
    DataOutProgram& operator=(const DataOutProgram&) = delete;

    ProgramKey key() const { return {dataId, programId}; }
    std::shared_ptr<kutil::container::ESBufferQueue> esQueue(bool audio, bool transcode);
    std::shared_ptr<kmedia::FrameQueue> frameQueue(bool audio);
    // The audio frame queue prepared for raw 2048-byte frames.
    std::shared_ptr<kmedia::FrameQueue> rawAudioQueue();
    std::shared_ptr<kutil::container::SystemBuffer> systemBuffer();

    int32_t flags = 0;  // kStageEncode and kStageDataOut of this output
    int32_t endCode = 0;  // the failure its data out ended with, 0 while none
    bool linked = false;  // its data out has its input queues and was started
    MediaInfo linkedSource;  // the program's streams when it was linked, and the kinds added since
    std::shared_ptr<DataOut> dataOut;
    int32_t dataId = -1;
    int32_t programId = -2;
    int32_t programValue = 5;  // capacity of the video frame queue
    bool externalPool = false;  // the plain pools belong to a program
    bool esQueueLocking = false;
    std::shared_ptr<kutil::RefCountMemPool> memPool1;  // video
    std::shared_ptr<kutil::RefCountMemPool> memPool2;  // audio
    std::unique_ptr<Encode> encode;
    std::shared_ptr<kutil::container::ESBufferQueue> videoEsQueue;
    std::shared_ptr<kutil::container::ESBufferQueue> audioEsQueue;
    std::shared_ptr<kutil::container::ESBufferQueue> transcodeVideoEsQueue;
    std::shared_ptr<kutil::RefCountMemPool> transcodeVideoPool;
    std::shared_ptr<kutil::container::ESBufferQueue> transcodeAudioEsQueue;
    std::shared_ptr<kutil::RefCountMemPool> transcodeAudioPool;
    std::shared_ptr<kmedia::FrameQueue> videoFrameQueue;
    std::shared_ptr<kmedia::FrameQueue> audioFrameQueue;
    std::shared_ptr<kutil::container::SystemBuffer> buffer;
    std::shared_ptr<RecordFrameInfo> recordFrameInfo;  // made only to re-encode a played program's raw pictures
};

}  // namespace kmedia::player
