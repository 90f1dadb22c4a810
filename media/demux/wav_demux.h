#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "util/container/es_buffer_queue.h"
#include "util/container/system_buffer.h"

namespace kmedia::demux {

// What a probe of a WAV file found.
struct WavProbeInfo {
    int32_t codec = -1;
    int32_t bitsPerSample = 0;
    int32_t channels = 0;
    int32_t sampleRate = 0;
    int64_t durationMs = 0;
    int64_t fileSize = 0;
};

// Reads a RIFF WAVE byte stream that its owner feeds into a byte buffer and
// cuts the PCM data into frames of whole sample frames, about 20 ms each,
// stamped in milliseconds with the time of their first sample. The owner
// performs the seeks it asks for (result 4) and feeds from there.
//
// Threads: one driving thread; the buffer and the queue lock themselves.
class WAVDemux {
public:
    enum Result : int {
        kProgress = 0,
        kFrameQueued = 2,
        kHeaderDone = 3,
        kSeekNeeded = 4,  // feed from seekTarget()
        kEnd = 5,
        kError = -1,
        kNoInput = -2,
        kNeedInput = -3,
        kNoQueue = -4,
        kQueueFull = -5,
        kNotPcm = -6,  // not RIFF WAVE, or sample data that is not PCM
    };
    static constexpr int32_t kFrameMs = 20;
    // The fmt chunk is a few dozen bytes; anything beyond this is not a WAV.
    static constexpr uint32_t kMaxFmtBytes = 64 * 1024;

    void setInput(std::shared_ptr<kutil::container::SystemBuffer> input) { input_ = std::move(input); }
    void setQueue(kutil::container::ESBufferQueue* queue) { queue_ = queue; }
    // No more bytes will come: a short last frame is queued and the data ends.
    void setEndOfInput() { inputEnded_ = true; }

    int step();
    // Positions the next frame at `ms`; -1 before the header, beyond the
    // duration or without a frame size.
    int seek(int64_t ms);
    int64_t seekTarget() const { return seekTarget_; }
    // The owner now feeds from seekTarget(): the buffer is emptied and a new
    // frame begins there.
    void applySeek();
    // Drops the frame being filled and forgets where the buffer stands, so
    // the next frame asks to be fed from its own offset.
    void reset();
    void clearQueue();

    bool headerDone() const { return headerDone_; }
    int32_t codec() const { return codec_; }
    int32_t sampleRate() const { return static_cast<int32_t>(sampleRate_); }
    int32_t channels() const { return channels_; }
    int32_t bitsPerSample() const { return bitsPerSample_; }
    int64_t durationMs() const { return durationMs_; }
    int64_t dataStart() const { return dataStart_; }
    int32_t frameSize() const { return frameSize_; }

    // Reads the header of the file at a UTF-8 path (a leading "file://" is
    // taken off). 0 when the data chunk was reached, -1 otherwise.
    static int probe(const std::string& path, WavProbeInfo& info);

private:
    enum State { kRiff, kChunkHeader, kFmtBody, kFmtParse, kSkipChunk, kDataHeader, kData, kDone };

    int readRiff();
    int readChunkHeader();
    int copyFmt();
    int parseFmt();
    int skipChunk();
    int readDataHeader();
    int readData();
    int beginFrame();
    int writeFrame();
    bool writeDescription();
    void consume(int32_t n);

    std::shared_ptr<kutil::container::SystemBuffer> input_;
    kutil::container::ESBufferQueue* queue_ = nullptr;  // the owner's; not owned
    State state_ = kRiff;
    bool inputEnded_ = false;
    std::vector<uint8_t> fmt_;
    size_t fmtFilled_ = 0;
    uint16_t formatTag_ = 0;
    int32_t channels_ = 0;
    uint32_t sampleRate_ = 0;
    uint32_t byteRate_ = 0;
    int32_t blockAlign_ = 0;
    int32_t bitsPerSample_ = 0;
    int32_t codec_ = -1;
    int64_t skipCount_ = 0;
    bool headerDone_ = false;
    bool fmtSeen_ = false;
    int64_t dataSize_ = 0;
    int64_t dataStart_ = 0;
    int64_t durationMs_ = 0;
    int32_t samplesPerFrame_ = 0;
    int32_t frameSize_ = 0;
    std::vector<uint8_t> frame_;
    int32_t frameWanted_ = 0;  // bytes of the frame being filled; 0 when none
    int32_t frameFilled_ = 0;
    int64_t position_ = 0;     // file offset of the buffer's first readable byte; -1 unknown
    int64_t seekTarget_ = 0;
    int64_t frameIndex_ = 0;
    bool descriptionSent_ = false;
};

}  // namespace kmedia::demux
