#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "media/demux/cs_audio_info.h"
#include "media/demux/cs_demux_status.h"
#include "net/utils/aes_crypt.h"
#include "util/container/es_buffer_queue.h"
#include "util/container/system_buffer.h"

namespace kmedia::demux {

// Incremental parser of cloud-storage data units. A unit is a 32-byte
// big-endian header (magic F5 A7 93 DB, payload length, unit time, codecs,
// audio format, alignment, payload CRC-16/ARC) and a payload of frames, each
// a 24-byte header, its data and alignment padding. Payloads may be
// AES-128-CBC encrypted per frame (1) or as a whole (2).
//
// The owner appends bytes to the input buffer and calls parse() while it
// answers 0 or 2; each call runs the state machine as far as the buffered
// bytes allow. Frame data goes to the frame sink as pointers into the
// current buffer, never copied by the parser; the standard sink (installed
// by setOutputQueues) writes it into an audio and a video queue.
//
// Threads: single-threaded, on the owner's thread; the sink and the status
// callback run inside parse(). The queues lock themselves, so a decoder may
// read them on another thread.
class CSDemux {
public:
    // Parse states, reported to the status callback on every change.
    using Status = CSDemuxStatus;

    // Results of parse().
    enum Result : int32_t {
        kProgress = 0,       // call again
        kDrained = 1,        // nothing left while draining
        kCodecChanged = 2,   // read the codecs and audioInfo(), then call again
        kNoKey = 3,          // encrypted data and no key; call again after setDecryptKey
        kFailed = -1,        // no input, or a media type the parser does not know
        kNeedData = -2,      // wait for more input (or for the sink to take data)
        kDecryptFailed = -3,
    };

    static constexpr int32_t kUnitHeaderSize = 32;
    static constexpr int32_t kFrameHeaderSize = 24;
    // The standard sink takes nothing while a queue holds this many frames.
    static constexpr int32_t kQueueFrameLimit = 118;
    // Timestamps the standard sink writes: microseconds.
    static constexpr int32_t kClockRate = 1000000;
    static constexpr int64_t kDefaultTimingBase = 900000;
    // Stamp of a decode-only frame that comes before any shown one.
    static constexpr int64_t kDecodeOnlyFirstPts = 450000;

    // One piece of frame data for the sink.
    struct Data {
        uint8_t mediaType = 0;  // 0 video, 1 audio
        bool lastChunk = false;   // this piece completes the frame
        bool firstChunk = false;  // this piece begins the frame
        const char* data = nullptr;  // into the parser's buffer, valid during the call
        int32_t size = 0;
        kutil::container::ESBufferFrameHeader header;
    };
    // Answers the bytes taken (0 .. size), or a negative value to refuse.
    using FrameSink = std::function<int32_t(Data&)>;
    using StatusCallback = std::function<void(Status)>;

    CSDemux();
    ~CSDemux();
    CSDemux(const CSDemux&) = delete;
    CSDemux& operator=(const CSDemux&) = delete;

    void setInput(std::shared_ptr<kutil::container::SystemBuffer> input);
    // Not owned; both may be null (data of that kind is dropped).
    void setOutputQueues(kutil::container::ESBufferQueue* audio, kutil::container::ESBufferQueue* video);
    void setFrameSink(FrameSink sink);
    void setStatusCallback(StatusCallback callback);
    // Key and IV as 32 hexadecimal digits each. Text of any other form
    // leaves the key unset, so encrypted units answer 3 until a good key.
    void setDecryptKey(const char* keyHex, const char* ivHex);
    void clearDecryptKey();
    void setDraining(bool on) { draining_ = on; }
    void setForceDecodeOnly(bool on) { forceDecodeOnly_ = on; }
    // Frames a queue of the standard sink may hold before it takes nothing
    // (kQueueFrameLimit unless set; 0 or less: no limit, for an owner that
    // keeps a whole clip).
    void setQueueFrameLimit(int32_t frames) { queueFrameLimit_ = frames; }
    void setTimingBase(int64_t base) { timingBase_ = base; }
    void requestRebase() { rebaseRequested_ = true; }
    void reset(int64_t seconds, bool hard);

    int32_t parse();

    CSAudioInfo audioInfo() const { return audioInfo_; }
    int32_t audioCodec() const { return audioCodec_; }
    int32_t videoCodec() const { return videoCodec_; }
    bool outputQueuesEmpty() const;
    Status state() const { return state_; }

    // The media codec of a unit header's codec byte; -1 for none.
    static int32_t videoCodecOf(uint8_t code);
    static int32_t audioCodecOf(uint8_t code);
    // Padding after `length` data bytes for an alignment code.
    static uint32_t paddingFor(uint8_t alignmentCode, uint32_t length);

private:
    struct UnitHeader {
        uint32_t payloadLeft = 0;  // counts down as the payload is consumed
        int64_t unitTime = 0;
        uint8_t encryption = 0;
        int32_t videoCodec = -1;
        int32_t audioCodec = -1;
        int32_t sampleRate = 0;
        int32_t bits = 0;
        int32_t channels = 0;
        uint8_t alignment = 0;
        uint16_t crc = 0;
    };
    struct FrameHeader {
        int64_t pts = 0;
        uint32_t lengthLeft = 0;  // counts down as data is delivered
        uint8_t mediaType = 0;
        uint8_t frameType = 0;
        uint16_t crc = 0;
        uint8_t flags = 0;
        int32_t dtsOffset = 0;
    };

    void setState(Status s);
    // Where frame headers come from: the plain buffer once a whole payload
    // was decrypted, else the input.
    kutil::container::SystemBuffer* unitBuffer() const;
    // Where the current frame's data and padding lie.
    kutil::container::SystemBuffer* frameBuffer() const;
    // A shortage of bytes in `buf`: wait for input, or, while draining or
    // in the plain buffer (which gets nothing more), give the unit up.
    int32_t shortage(const kutil::container::SystemBuffer* buf);
    int32_t giveUpUnit();
    // Drops frames the standard sink left half written in its queues.
    void abandonOpenFrames();

    int32_t findUnit();
    int32_t checkUnitCrc();
    int32_t readFrameHeader();
    int32_t checkFrameCrc();
    int32_t decrypt();
    int32_t deliverFrame();
    int32_t skipPadding();

    // Decrypts `n` input bytes into the plain buffer; the plaintext length
    // or -3.
    int32_t decryptRegion(int32_t n);
    bool encryptedFrame() const;
    int32_t deliverAudioInfo();
    int32_t deliverCodecMarker();
    void stampFrame(kutil::container::ESBufferFrameHeader& header);
    int32_t standardSink(Data& piece);

    UnitHeader unit_;
    FrameHeader frame_;
    std::shared_ptr<kutil::container::SystemBuffer> input_;
    std::unique_ptr<kutil::container::SystemBuffer> plain_;  // decrypted bytes, made on first use
    std::unique_ptr<knet::utils::AESCrypt::Param> key_;
    knet::utils::AESCrypt crypt_;
    kutil::container::ESBufferQueue* audioQueue_ = nullptr;  // the owner's
    kutil::container::ESBufferQueue* videoQueue_ = nullptr;
    FrameSink sink_;
    StatusCallback statusCallback_;
    Status state_ = Status::FindUnit;
    bool smallPlainBuffer_ = false;
    int32_t audioCodec_ = -1;
    int32_t videoCodec_ = -1;
    bool draining_ = false;
    bool forceDecodeOnly_ = false;
    bool audioInfoChanged_ = true;
    CSAudioInfo audioInfo_;
    bool audioCodecChanged_ = false;
    bool videoCodecChanged_ = false;
    bool audioFrameStart_ = false;
    bool videoFrameStart_ = false;
    uint32_t paddingLeft_ = 0;
    // The current frame's data (and padding) lies in the plain buffer.
    bool frameInPlain_ = false;
    // The current frame's bytes were taken off the payload count when it
    // was decrypted.
    bool payloadAccounted_ = false;
    // The current frame's header is stamped; set once per frame, since the
    // stamps advance the timing state.
    bool headerReady_ = false;
    kutil::container::ESBufferFrameHeader header_;
    // The state whose handler runs next within this step; usually state_.
    Status next_ = Status::FindUnit;
    // The standard sink holds a half-written frame in that queue.
    bool audioOpen_ = false;
    bool videoOpen_ = false;
    bool rebaseRequested_ = false;
    int64_t timingBase_ = kDefaultTimingBase;
    int64_t outputPts_ = kDefaultTimingBase;
    int64_t lastSourcePts_ = -1;
    int64_t ptsStep_ = -1;
    int32_t queueFrameLimit_ = kQueueFrameLimit;
};

}  // namespace kmedia::demux
