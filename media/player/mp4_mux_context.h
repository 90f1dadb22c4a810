#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "media/codec/audio_hold.h"
#include "media/codec/parameter_sets.h"
#include "util/container/byte_buffer.h"
#include "util/container/es_buffer_queue.h"
#include "util/container/system_buffer.h"
#include "util/container/zeroed_array.h"
#include "util/time/stamp_arithmetic.h"

namespace kmedia::player {

// Where the writer's bytes go: into a ring that a file writer stores, or
// straight into a file whose progress the recording information file keeps.
enum class MP4OutputRoute { ByteRing, File };

// One written sample; the information file stores these fields as they are.
struct MP4SampleRecord {
    uint32_t size = 0;        // bytes in the mdat box
    int64_t pts = 0;          // input clock, after the discontinuity correction; -1 decode-only
    int64_t dts = 0;          // same unit; -1 decode-only
    uint32_t fileOffset = 0;  // file position of the first byte
    uint8_t key = 0;          // 1 for a video key frame
    uint32_t reserved = 0;    // always 0
};

// The program's own MP4 writer: frames of one program, taken from a video
// and an audio elementary-stream queue, become ftyp, free, mdat and, at the
// end, moov. Logs under the tag "MP4Mux".
//
// Threads: the muxer's thread only; no locks. The queues and the ring
// synchronise themselves (a ring shared with a consumer thread is guarded by
// the owner around each call).
class MP4MuxContext {
public:
    // Results of writeNextSample.
    enum Result : int32_t {
        kVideoWritten = 2,         // video sample written or configuration taken; drop the video head
        kAudioWritten = 3,         // audio sample written or format record taken; drop the audio head
        kDropped = 0,              // the writer dropped the head itself
        kFailed = -1,              // no slot, memory or write failure, information file not written
        kUnsupported = -3,         // audio rate outside the table; MJPEG in the File route
        kNoQueue = -4,             // no input queue for the track
        kNoFrame = -5,             // nothing available yet
        kCallAgain = -6,           // a frame was dropped or a codec adopted
        kCapacityFull = -7,        // the track's sample capacity or 32-bit duration is used up: new file
        kCodecChanged = -8,        // the codec changed with samples written: new file
        kParameterSetChanged = -9, // a parameter set changed: new file
        kRingFull = -11,           // the ring is full; the write continues at the next call
        kSizeLimitReached = -12,     // the file reached its size limit: new file
    };

    static constexpr int32_t kDefaultCapacity = 800000;
    static constexpr int32_t kNalTableSize = 136;
    // Offsets are 32-bit: a file is split before it reaches this size.
    static constexpr uint32_t kFileSizeLimit = 0x7E000000;
    static constexpr int32_t kMemoryBufferStart = 0x400000;
    static constexpr int32_t kMemoryBufferStep = 0x100000;
    // An audio-only File recording stores its memory buffer once it holds this much.
    static constexpr int32_t kAudioOnlyFlushBytes = 0x100000;
    static constexpr int64_t kInfoRefreshSeconds = 60;

    MP4MuxContext();
    ~MP4MuxContext();
    MP4MuxContext(const MP4MuxContext&) = delete;
    MP4MuxContext& operator=(const MP4MuxContext&) = delete;

    void create(int32_t capacity, int32_t trackKind);
    void destroy();
    void allocateTables(int32_t trackKind);

    void setOutputRoute(MP4OutputRoute route) { route_ = route; }
    void setDurationCap(bool enabled, int32_t seconds) {
        durationCapEnabled_ = enabled;
        durationCapSeconds_ = seconds;
    }
    void setSplitAllNalUnits(bool on) { splitAllNalUnits_ = on; }
    void setInputQueues(kutil::container::ESBufferQueue* video, kutil::container::ESBufferQueue* audio) {
        videoQueue_ = video;
        audioQueue_ = audio;
    }
    void setByteRing(kutil::container::SystemBuffer* ring) { ring_ = ring; }
    // With the hold on, sound that waits for the first video key frame
    // leaves its queue for the writer's own bounded hold as it comes (see
    // mux::AudioHold), so the producer is never held back by it; the sound
    // from the key frame's time on is written from there, the older sound
    // is dropped as it would be from the queue. Off (the default), the sound
    // waits in its queue for as long as the key frame takes. For pictures
    // that come from an encoder, whose first one waits for more pictures
    // than the producer can send while its sound queue is full. create()
    // turns it off.
    void setAudioHold(bool on) { audioHoldOn_ = on; }
    // Sound frames in the hold.
    int32_t heldAudioFrames() const { return audioHold_.size(); }
    void setFile(FILE* file) { file_ = file; }
    bool setVideoCodec(int32_t codec);
    bool setAudioCodec(int32_t codec);
    void setAudioFormat(int32_t sampleRate, int32_t channels);
    void setCreationTime();
    // The size at which a file is split (kFileSizeLimit unless lowered).
    void setFileSizeLimit(uint32_t bytes) { fileSizeLimit_ = bytes; }
    // Seconds between refreshes of the information file (60 unless changed;
    // a negative value refreshes at every key frame).
    void setInfoRefreshSeconds(int64_t seconds) { infoRefreshSeconds_ = seconds; }

    void writeFtyp();
    void writeMdatHeader();
    bool flushBuffer();

    int32_t writeNextSample(int32_t track);
    int32_t selectNextTrack(int32_t* track);
    int64_t currentDuration();

    bool buildMoov();
    void buildChunks();
    void buildTimeToSample();
    bool buildMoovForFixup(uint32_t* endOffset, const kutil::container::ByteBuffer** moov);

    bool startFileRecording(bool resume, const std::string& mediaPath, int64_t valueA, int64_t valueB);
    void setUri(const std::string& mediaPath, int32_t splitIndex);
    bool flushPendingData();
    bool finishFile();
    bool writeInfoFile();
    bool restoreFromInfoFile(const std::string& infoPath);

    void resetForNewFile();
    void applyPendingCodecs(bool keepVideo, bool keepAudio);
    void clearParameterSets();

    // Read by the muxer and the tests.
    bool keyFrameWritten() const { return keyFrameWritten_; }
    int32_t trackKind() const { return trackKind_; }
    int32_t trackCount() const { return trackCount_; }
    int32_t videoCodec() const { return tracks_[0].codec; }
    int32_t audioCodec() const { return tracks_[1].codec; }
    int32_t pendingVideoCodec() const { return tracks_[0].pendingCodec; }
    int32_t pendingAudioCodec() const { return tracks_[1].pendingCodec; }
    int32_t sampleCount(int32_t track) const { return tracks_[track & 1].sampleCount; }
    const MP4SampleRecord* sampleAt(int32_t track, int32_t n) const;
    int32_t channels() const { return channels_; }
    int32_t sampleRateIndex() const { return sampleRateIndex_; }
    uint32_t fileOffset() const { return fileOffset_; }
    uint32_t flushedSize() const { return flushedSize_; }
    uint32_t mdatHeaderPosition() const { return mdatHeaderPosition_; }
    const uint8_t* mdatSize() const { return mdatSize_; }
    int32_t gopSampleCount() const { return gopSampleCount_; }
    int64_t gopTime() const { return gopTime_; }
    int64_t resumeTime() const { return resumeTime_; }
    int32_t splitIndex() const { return splitIndex_; }
    int32_t committedCount(int32_t track) const { return tracks_[track & 1].committedCount; }
    const std::string& uri() const { return uri_; }
    const std::string& infoPath() const { return infoPath_; }
    int64_t valueA() const { return valueA_; }
    int64_t valueB() const { return valueB_; }
    const kmedia::codec::ParameterSets& parameterSets() const { return parameterSets_; }
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    const kutil::container::ByteBuffer& headerBuffer() const { return *header_; }

private:
    struct SttsEntry {
        uint32_t count;
        uint32_t delta;
    };
    struct ChunkEntry {
        int32_t count;
        uint32_t offset;
    };
    struct StscEntry {
        uint32_t firstChunk;
        uint32_t samplesPerChunk;
        uint32_t descriptionIndex;
    };
    struct CttsEntry {
        uint32_t count;
        int32_t offset;
    };
    struct Track {
        int32_t codec = -1;
        int32_t pendingCodec = -1;
        kutil::container::ZeroedArray<MP4SampleRecord> ring;
        int32_t clockRate = 90000;
        int32_t sampleCount = 0;
        int32_t committedCount = 0;
        bool tablesAllocated = false;
        kutil::container::ZeroedArray<SttsEntry> stts;
        int32_t sttsCount = 0;
        kutil::container::ZeroedArray<ChunkEntry> chunks;
        int32_t chunkCount = 0;
        kutil::container::ZeroedArray<StscEntry> stsc;
        int32_t stscCount = 0;
        uint32_t timescale = 0;
        uint32_t totalDuration = 0;
        uint32_t durationMs = 0;
        int32_t editDelayMs = 0;
        int64_t lastRawPts = 0;
        int64_t correction = 0;
        bool discontinuity = false;
        // After a resume: the first kept sample continues at joinPts.
        bool joinPending = false;
        int64_t joinPts = 0;
        // The recording's time line, which goes on over its files while
        // each file starts at its own zero: a sample lies there at its time
        // plus lineShift. After a split the line's correction and last
        // stamp wait for the new file's first sample, which sets the shift.
        int64_t lineShift = 0;
        bool lineJoinPending = false;
        int64_t lineCorrection = 0;
        int64_t lineLastRawPts = 0;
    };

    void resetFields(int32_t capacity);
    kutil::container::ESBufferQueue* queueOf(int32_t track) const {
        return track == 0 ? videoQueue_ : audioSource();
    }
    // Where the next audio frame is read: the hold while it has any, unless
    // a configuration frame or a marker, which came after the held sound,
    // waits at the front of the queue: it goes at once, as it would have
    // with nothing held, and the hold takes in no more while it waits.
    kutil::container::ESBufferQueue* audioSource() const;
    MP4SampleRecord* slotAt(int32_t track, int32_t n);
    // The audio track's codec from now on, described afresh.
    void adoptAudioCodec(int32_t codec);
    int32_t writeAudioPayload(kutil::container::ESBufferQueue* queue,
                              const kutil::container::ESBufferFrameHeader& header, MP4SampleRecord* slot);
    int32_t writeVideoPayload(const kutil::container::ESBufferFrameHeader& header, MP4SampleRecord* slot);
    int32_t writeMjpegPayload(const kutil::container::ESBufferFrameHeader& header, MP4SampleRecord* slot);
    int32_t writeNalUnit(const uint8_t* nal, int32_t length, int32_t index, MP4SampleRecord* slot);
    int32_t splitNalUnitsFrom(const uint8_t* payload, int32_t size, int32_t from);
    // Leaves the NAL table holding the frame's first split when it could.
    int32_t checkParameterSets(const uint8_t* payload, int32_t size, bool* tableFromStart);
    int32_t takeParameterSet(const uint8_t* nal, int32_t length, int32_t type);
    bool appendToMemory(const void* data, int32_t length);
    bool storeMemoryBuffer();
    void emptyMemoryBuffer();
    int32_t ringWritable() const;
    bool ringWrite(const void* data, int32_t length);
    int32_t finishSample(int32_t track, const kutil::container::ESBufferFrameHeader& header,
                         MP4SampleRecord* slot);
    bool sizeLimitReached() const { return fileOffset_ >= fileSizeLimit_; }
    // Whether the track's duration in the movie box, 32 bits of its time
    // scale, lacks room for `samples` more samples at their mean step and
    // for the next one however long it is.
    bool durationFull(int32_t track, int32_t samples) const;

    // Movie box serialisation.
    void writeTrak(kutil::container::ByteBuffer& out, int32_t track, int32_t kind);
    void writeVideoSampleEntry(kutil::container::ByteBuffer& out);
    void writeAudioSampleEntry(kutil::container::ByteBuffer& out);
    void writeSampleTables(kutil::container::ByteBuffer& out, int32_t track);
    void prepareVideoParameters(int32_t kind);
    void buildDerivedTables(int32_t kind);
    // The movie box's time scale of a track: 90 kHz for video, the sample rate for sound.
    uint32_t timescaleOf(int32_t track) const;
    bool trackWritten(int32_t track, int32_t kind) const;

    // Information file. A restore for a media file of `mediaBytes` (-1: not
    // checked) refuses records beyond it; nothing changes when it fails.
    std::vector<uint8_t> serialiseInfo() const;
    bool restoreFromInfoFile(const std::string& infoPath, int64_t mediaBytes);

    // Configuration.
    int32_t capacity_ = kDefaultCapacity;
    MP4OutputRoute route_ = MP4OutputRoute::ByteRing;
    bool splitAllNalUnits_ = false;
    bool durationCapEnabled_ = false;
    int32_t durationCapSeconds_ = 0;
    uint32_t fileSizeLimit_ = kFileSizeLimit;
    int64_t infoRefreshSeconds_ = kInfoRefreshSeconds;

    // Tracks: 0 video, 1 audio.
    int32_t trackCount_ = 0;
    int32_t trackKind_ = -1;
    int32_t wavAudioCodec_ = -1;
    Track tracks_[2];

    // Video parameters.
    // The file's VPS, SPS and PPS, each a NAL unit without start code.
    kmedia::codec::ParameterSets parameterSets_;
    int32_t width_ = 0;
    int32_t height_ = 0;
    int32_t minSpatialSegmentation_ = 0;
    int32_t chromaFormat_ = 0;
    int32_t bitDepthLumaMinus8_ = 0;
    int32_t bitDepthChromaMinus8_ = 0;
    // Whether this file's video stream brings configuration frames; one
    // without them is split at key frames instead.
    bool configFramesSeen_ = false;
    // The stored SPS without emulation-prevention bytes, for the movie box.
    uint8_t spsRbsp_[kmedia::codec::ParameterSets::kSpsCapacity] = {};

    // Audio parameters.
    int32_t channels_ = 0;
    int32_t sampleRateIndex_ = -1;
    bool aacHeaderSeen_ = false;
    bool wavHeaderSeen_ = false;
    // The format record that announced the pending audio codec waits at
    // the front of the audio queue for the next file.
    bool audioRecordHeld_ = false;
    uint32_t maxBitrate_ = 0;
    uint32_t avgBitrate_ = 0;

    // Inputs and outputs, not owned.
    kutil::container::ESBufferQueue* videoQueue_ = nullptr;
    kutil::container::ESBufferQueue* audioQueue_ = nullptr;
    // The sound moved out of audioQueue_ before the first key frame; its
    // frames are the writer's own, dropped here once written or refused.
    mux::AudioHold audioHold_{mux::AudioHold::Headers::Mapped};
    bool audioHoldOn_ = false;
    FILE* file_ = nullptr;
    kutil::container::SystemBuffer* ring_ = nullptr;
    // The File route's memory buffer: the current GOP. Its bytes are left
    // uninitialised, so pages a recording's GOPs never reach are never touched.
    std::unique_ptr<uint8_t[]> memory_;
    size_t memoryCapacity_ = 0;
    int32_t memoryUsed_ = 0;
    std::unique_ptr<kutil::container::ByteBuffer> header_;

    // Per-frame NAL tables; pendingNalIndex_ is not -1 while a unit is half written.
    int32_t nalCount_ = 0;
    int32_t nalSizes_[kNalTableSize] = {};
    int32_t nalOffsets_[kNalTableSize] = {};
    int32_t nalTypes_[kNalTableSize] = {};
    int32_t pendingNalIndex_ = -1;
    int32_t pendingNalDone_ = -1;

    // Derived video tables.
    kutil::container::ZeroedArray<uint32_t> syncSamples_;
    int32_t syncCount_ = 0;
    kutil::container::ZeroedArray<CttsEntry> ctts_;
    int32_t cttsCount_ = 0;
    bool cttsNeeded_ = false;

    // Offsets.
    uint32_t fileOffset_ = 0;
    int32_t lastTrack_ = 0;
    uint32_t mdatHeaderPosition_ = 0;
    uint8_t mdatSize_[4] = {};
    uint32_t flushedSize_ = 0;

    // Timing.
    int64_t creationTime_ = 0;
    bool waitForKey_ = false;
    bool started_ = false;
    int64_t firstKeyPts_ = -1;
    bool keyFrameWritten_ = false;
    int64_t maxElapsedMs_ = -1;
    int32_t gopSampleCount_ = 0;

    // Recording information.
    std::string uri_;
    std::string infoPath_;
    int64_t valueA_ = 0;
    int64_t valueB_ = 0;
    int64_t lastKeyTime_ = 0;
    int64_t gopTime_ = 2000;
    int64_t resumeTime_ = 0;
    int64_t lastInfoWriteTime_ = 0;
    int32_t splitIndex_ = 0;
};

// Time arithmetic over values from outside (queue time stamps, stored
// records): sums and differences wrap instead of overflowing, and scaled
// values saturate at the ends of int64.
namespace mp4util {
inline int64_t add(int64_t a, int64_t b) { return kutil::time::wrappingAdd(a, b); }
inline int64_t sub(int64_t a, int64_t b) { return kutil::time::wrappingSub(a, b); }
using kutil::time::scale;
// A box type as the big-endian number it is written as.
inline uint32_t fourcc(const char* s) {
    return (static_cast<uint32_t>(static_cast<uint8_t>(s[0])) << 24) |
           (static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 8) | static_cast<uint8_t>(s[3]);
}
}  // namespace mp4util

}  // namespace kmedia::player
