#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media/demux/stream_input.h"
#include "util/container/es_buffer_queue.h"
#include "util/container/system_buffer.h"

namespace kmedia::demux {

// The fields of one 4-byte MPEG audio frame header.
struct MPEGAudioHeader {
    int32_t sync = 0;
    int32_t version = 0;  // 0 MPEG-2.5, 2 MPEG-2, 3 MPEG-1
    int32_t layer = 0;    // 1 Layer III, 2 Layer II, 3 Layer I
    int32_t protection = 0;
    int32_t bitRateIndex = 0;
    int32_t sampleRateIndex = 0;
    int32_t padding = 0;
    int32_t privateBit = 0;
    int32_t channelMode = 0;
    int32_t modeExtension = 0;
    int32_t copyright = 0;
    int32_t original = 0;
    int32_t emphasis = 0;
};

// What one header says about its frame.
struct MPEGAudioFrameInfo {
    int32_t sampleRate = 0;
    int32_t channels = 0;
    int32_t reserved = 0;
    int32_t bitRate = 0;  // bit/s
    int32_t samplesPerFrame = 0;
    int32_t frameLength = 0;  // bytes, header included
    double durationMs = 0;
    int32_t sideInfoSize = 0;
};

struct MP3Info {
    bool hasId3v2 = false;
    uint32_t id3v2Size = 0;  // without its 10 header bytes
    int32_t sampleRate = 0;
    int32_t channels = 0;
    int32_t reserved = 0;
    int32_t samplesPerFrame = 0;
    int64_t fileSize = 0;
    int64_t frameCount = 0;
    uint64_t durationMs = 0;
};

// Cuts an MPEG audio stream (MP3 files with ID3v2, ID3v1 and APE tags) that
// its owner feeds into a byte buffer, or that it reads itself from an opened
// file (stream input), into single frames, each stamped in
// units of 1/(320 x sample rate) seconds.
//
// Threads: one driving thread; the buffer and the queue lock themselves.
class MP3Demux {
public:
    enum Result : int {
        kProgress = 0,
        kFrameWritten = 2,
        kInfoReady = 5,
        kEnd = 6,
        kError = -1,
        kNoInput = -2,
        kNeedInput = -3,
        kNoQueue = -4,
        kQueueFull = -5,
        kNotMpegAudio = -6,
    };
    static constexpr int32_t kCodec = 221;
    static constexpr int kMaxQueuedFrames = 118;
    // Larger ID3v2 tags are passed over unread: their frames are not used.
    static constexpr uint32_t kMaxCopiedTagBytes = 16u << 20;

    void setInputBuffer(std::shared_ptr<kutil::container::SystemBuffer> input) {
        stream_.release();
        input_ = std::move(input);
    }
    // Reads `stream` (the caller's, kept open while in use) from its start;
    // parse() then never answers kNeedInput, and a seek moves the stream.
    // False when the scratch buffer cannot be had.
    bool setInputStream(kutil::AsyncFile* stream);
    // Frees the tag copy and the scratch buffers and drops the input: the
    // reader is as new (the queue stays bound) for another stream.
    void release();
    void setQueue(kutil::container::ESBufferQueue* queue) { queue_ = queue; }
    void setFileSize(int64_t size) { info_.fileSize = size; }
    void setEndOfInput() { inputEnded_ = true; }

    int parse();
    // Positions at `ms` by the stream's mean byte rate; then feed from
    // seekBytePosition().
    int seek(int64_t ms);
    int64_t seekBytePosition() const { return seekPosition_; }
    double frameDuration() const { return frame_.durationMs; }
    void reset();
    void clearOutput();

    const MP3Info& info() const { return info_; }
    int64_t xingFrames() const { return xingFrames_; }
    void updateInfo();

    // Parses a 4-byte frame header; false when it is not one.
    static bool parseFrameHeader(const uint8_t* bytes, MPEGAudioHeader* header, MPEGAudioFrameInfo* info);
    // Reads the file at a UTF-8 path (a leading "file://" is taken off) up
    // to its first frame. 0 with `info` filled, -1 otherwise.
    static int probeFile(const std::string& path, MP3Info* info);

private:
    enum State { kStart, kCopyTag, kWalkTag, kFrames, kSync, kId3v1, kApeHeader, kApeSkip, kDone };

    int step();
    int readId3v2Header();
    int copyTag();
    int parseId3v2();
    int syncFirstFrame();
    int checkNextFrame();
    int readFrame();
    int examineFirstFrame();
    int parseXingHeader(const uint8_t* data, int32_t size);
    int readId3v1();
    int readApeHeader();
    int skipApe();
    void consume(int32_t n);

    std::shared_ptr<kutil::container::SystemBuffer> input_;
    StreamInput stream_;
    kutil::container::ESBufferQueue* queue_ = nullptr;  // the owner's; not owned
    State state_ = kStart;
    int vbrKind_ = 0;  // 0 not examined, 1 no Xing/Info header, 2 one
    MP3Info info_;
    uint8_t id3Version_ = 0;
    uint8_t id3Flags_ = 0;
    std::vector<uint8_t> tag_;
    size_t tagFilled_ = 0;
    int64_t skipLeft_ = 0;  // bytes of a tag still to pass over
    int64_t xingFrames_ = -1;
    int64_t xingBytes_ = -1;
    bool inputEnded_ = false;
    bool firstFrameExamined_ = false;
    bool headerPushed_ = false;
    bool headerNeeded_ = true;
    int64_t framesWritten_ = 0;
    // framesWritten_ counts from the first frame, not from an estimate made
    // where a seek landed: only then may the Xing frame count end the stream.
    bool countFromStart_ = true;
    int64_t lastTimestamp_ = -1;
    int64_t seekPosition_ = 0;
    int64_t seekTimestamp_ = -1;
    bool seekPending_ = false;
    int64_t position_ = 0;        // file offset of the buffer's first readable byte
    int64_t firstAudioAt_ = -1;   // file offset of the first audio frame
    MPEGAudioHeader header_;
    MPEGAudioFrameInfo frame_;
    std::vector<uint8_t> scratch_;
};

}  // namespace kmedia::demux
