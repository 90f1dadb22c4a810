#pragma once

#include <cstdint>
#include <vector>

#include "media/codec/stream_choice.h"
#include "util/container/byte_buffer.h"
#include "util/container/es_buffer_queue.h"
#include "util/container/system_buffer.h"

namespace kmedia::mux {

// Writes recordings as AVI (RIFF) files: one H.264, H.265 or MJPEG video stream
// and one audio stream (G.711 A-law or mu-law, AAC in ADTS frames, or
// WAV-framed PCM), interleaved by time, with an "idx1" index. It reads
// whole frames from two elementary-stream queues and writes chunks into the
// owner's output buffer, which the owner drains into the file; at the end
// the owner appends writeIndex()'s bytes and overwrites the first 5220
// bytes with finishHeader()'s.
//
// Every video frame is one "00dc" chunk (the parameter sets seen since the
// last chunk first) with one index entry, so every index entry points at a
// chunk of its own id and size. MJPEG pictures are written as they are,
// each a key frame.
//
// A file ends (-7, -12) only where a group of pictures begins, so that every
// file starts with a key frame and nothing is lost: the index limit leaves
// room for the longest group seen so far, and a group longer than that may
// take the index past its limit. Only a stream without key frames for as
// long as twice the index limit, or past 2 GiB, is cut inside a group; the
// next file then waits for a key frame.
//
// The owner removes the front frame after the results 2 (video) and 3
// (audio); every frame dropped here (-6, 0) is removed here.
//
// Threads: the owner's thread; producers may fill the queues meanwhile.
class AVIMux {
public:
    enum Result : int {
        kVideoDone = 2,
        kAudioDone = 3,
        kConsumed = 0,  // the frame was taken without a chunk (removed here)
        kInternal = -1,
        kBadAudioInfo = -3,
        kNoQueues = -4,
        kNoData = -5,
        kDropped = -6,        // a frame was dropped: call again
        kIndexFull = -7,      // a stream has maxEntries frames
        kCodecChanged = -8,   // after data: begin a new file
        kSetChanged = -9,     // a parameter set changed: begin a new file
        kOutputFull = -11,    // call again after draining the output
        kFileFull = -12,      // the file would pass 1 GiB
    };
    static constexpr int32_t kHeaderBytes = 5220;
    static constexpr int32_t kDefaultEntries = 800000;
    static constexpr int64_t kMaxFileBytes = 0x3FFFFFFF;
    // Modes.
    static constexpr int32_t kAudioOnly = 1;
    static constexpr int32_t kVideoOnly = 2;
    static constexpr int32_t kAudioVideo = 3;

    // maxEntries: frames per stream in one file (not positive: 800000).
    AVIMux(int32_t maxEntries, int32_t mode);
    ~AVIMux();
    // Smaller limits than the defaults (not positive: unchanged), so that
    // the splits they cause can be tried on short inputs.
    void setLimits(int32_t maxEntries, int64_t maxFileBytes);
    AVIMux(const AVIMux&) = delete;
    AVIMux& operator=(const AVIMux&) = delete;

    // -1 is ignored; once set only 3 may replace the mode.
    void setMode(int32_t mode);
    // False when unchanged.
    bool setVideoCodec(int32_t codec);
    bool setAudioCodec(int32_t codec);
    void setAudioFormat(int32_t sampleRate, int32_t channels, int32_t bits);
    void setQueues(kutil::container::ESBufferQueue* video, kutil::container::ESBufferQueue* audio);
    void setOutput(kutil::container::SystemBuffer* output) { output_ = output; }
    void setSplitAllNals(bool on) { splitAll_ = on; }

    // Writes the 5220 placeholder bytes; false without room for them.
    bool open();
    // At most one frame; stream -1 chooses by time.
    int writeNext(int32_t stream = -1);
    // "idx1" and the entries; -11 without room (16 x n + 8 bytes).
    int writeIndex();
    // The final header, exactly kHeaderBytes; false when nothing was written.
    bool finishHeader(kutil::container::ByteBuffer** out);
    // A new file: sizes, counters, index and state cleared.
    void restart();
    // Then clears the parameter sets and opens the new file (open's answer).
    bool applyPendingCodecs(bool keepVideo, bool keepAudio);
    void clearParameterSets();

    int32_t videoFrames() const { return frames_[kVideo]; }
    int32_t audioFrames() const { return frames_[kAudio]; }
    int32_t entryCount() const { return static_cast<int32_t>(index_.size()); }

private:
    static constexpr int kAudio = 0;
    static constexpr int kVideo = 1;
    struct Entry {
        uint32_t chunkId;
        uint32_t flags;
        uint32_t offset;  // of the chunk header, from the "movi" fourcc
        uint32_t size;
    };
    struct Piece {
        const uint8_t* data;
        int32_t size;
    };
    // A parameter set slot: NAL unit bytes without start code.
    struct SetSlot {
        std::vector<uint8_t> bytes;
        int32_t capacity;
        bool pending = false;  // written ahead of the next video chunk
        const char* name;
    };

    int writeAudio(const kutil::container::ESBufferFrameHeader& header, const uint8_t* data, int32_t size);
    int writeVideo(const kutil::container::ESBufferFrameHeader& header, const uint8_t* data, int32_t size);
    int writeJpeg(const kutil::container::ESBufferFrameHeader& header, const uint8_t* data, int32_t size);
    int storeSets(const uint8_t* data, int32_t size, bool fromSideFrame);
    void beginChunk(uint32_t chunkId, int32_t payloadBytes);
    // Writes what fits of the chunk in progress; true when it is complete.
    bool continueChunk();
    void finishEntry(int stream, const kutil::container::ESBufferFrameHeader& header, uint32_t chunkId,
                     uint32_t size);
    void dropFront(int stream);
    uint32_t audioChunkId() const;

    // Where a group of pictures begins: the first side frame of a key
    // picture, or a key picture that no side frame came before.
    bool startsGroup(int stream, const kutil::container::ESBufferFrameHeader& header) const;
    // -7 or -12 when the file must end before this frame; 0 otherwise.
    int checkLimits(int stream, const kutil::container::ESBufferFrameHeader& header);
    int64_t fileBytes() const;

    int32_t maxEntries_;
    int64_t maxFileBytes_ = kMaxFileBytes;
    // Frames of each stream in the group being written, the longest group
    // seen (kept across files), and whether the last video frame written was
    // a parameter-set frame.
    int32_t groupFrames_[2] = {0, 0};
    int32_t longestGroup_[2] = {0, 0};
    bool afterSideFrame_ = false;
    bool cutInsideGroup_ = false;  // the next file waits for a key frame
    int32_t jpegWidth_ = 0;
    int32_t jpegHeight_ = 0;
    int32_t mode_ = -1;
    int32_t videoCodec_ = -1;
    int32_t audioCodec_ = -1;
    int32_t pendingVideoCodec_ = -1;
    int32_t pendingAudioCodec_ = -1;
    kutil::container::ESBufferQueue* queues_[2] = {nullptr, nullptr};  // the owner's
    kutil::container::SystemBuffer* output_ = nullptr;                 // the owner's
    bool splitAll_ = true;
    kutil::container::ByteBuffer header_;

    // Audio format (WAVEFORMATEX fields).
    uint16_t formatTag_ = 0;
    uint16_t channels_ = 0;
    uint32_t sampleRate_ = 0;
    uint32_t byteRate_ = 0;
    uint16_t blockAlign_ = 0;
    uint16_t bits_ = 0;
    bool audioFormatKnown_ = false;  // from the first ADTS or WAV header

    SetSlot sets_[4];  // delimiter, VPS, SPS, PPS: the order they are written in
    int64_t moviSize_ = 4;
    std::vector<Entry> index_;
    int32_t frames_[2] = {0, 0};
    double audioBytes_ = 0;
    int64_t lastPts_[2] = {-1, -1};
    int64_t ptsOffset_[2] = {0, 0};
    bool discontinuity_[2] = {false, false};
    bool waitForI_ = false;
    int64_t usPerFrame_ = 0;
    StreamChoice choice_;

    // The chunk in progress: its pieces, where it stands, its entry.
    std::vector<uint8_t> chunkHead_;
    std::vector<Piece> pieces_;
    size_t pieceIndex_ = 0;
    int32_t pieceOffset_ = 0;
    bool chunkActive_ = false;
    int chunkStream_ = -1;
    uint32_t chunkId_ = 0;
    uint32_t chunkSize_ = 0;
    uint32_t chunkOffset_ = 0;
    kutil::container::ESBufferFrameHeader chunkHeader_;
};

}  // namespace kmedia::mux
