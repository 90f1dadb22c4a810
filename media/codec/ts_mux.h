#pragma once

#include <cstdint>
#include <vector>

#include "media/demux/cs_audio_info.h"
#include "util/container/es_buffer_queue.h"
#include "util/container/system_buffer.h"

namespace kmedia::mux {

// Writes MPEG-2 transport stream packets (ISO/IEC 13818-1) for recordings
// and exports: up to 64 programs of one audio and one video stream each,
// read from elementary-stream queues; PAT and PMT, PES packets with PTS and
// DTS, PCR on the first packet of each PES of the PCR stream, and private
// packets on the null PID that carry wall-clock time ("XFIT"), key-frame
// marks and packet counts. Each writeNext() writes at most one 188-byte
// packet into the output buffer.
//
// Program i (0-based) uses PMT PID 66 + 4i, audio PID 68 + 4i and video
// PID 69 + 4i. Streams are numbered 0 audio, 1 video.
//
// The owner removes the front frame of a queue after the results 2 (video)
// and 3 (audio), and after 1 for a configuration frame when it asked for
// that answer; every frame this writer drops (markers, frames before the
// first key frame, frames it refuses with -1 or -4) it removes itself, and
// the frames it took into its hold (setAudioHold) are its own.
//
// Threads: the owner's thread calls everything; producers may fill the
// queues from other threads (the queues lock themselves).
class TSMux {
public:
    enum Result : int {
        kConfigTaken = 1,  // a configuration frame, when the owner asked for this answer
        kVideoDone = 2,
        kAudioDone = 3,
        kPacket = 0,         // a packet was written and the frame goes on, or a frame was dropped
        kUnknownCodec = -1,  // also a configuration frame without its data
        kNoQueue = -2,
        kQueueEmpty = -3,
        kBadAudioInfo = -4,  // an audio description with a negative rate
        kNothingYet = -5,
        kNoOutput = -6,
        kOutputFull = -7,  // fewer than 188 bytes of room
    };
    static constexpr int32_t kPacketSize = 188;
    static constexpr int32_t kMaxPrograms = 64;
    static constexpr int32_t kAudio = 0;
    static constexpr int32_t kVideo = 1;
    // Stream modes of a program.
    static constexpr int32_t kAudioOnly = 1;
    static constexpr int32_t kVideoOnly = 2;
    static constexpr int32_t kAudioVideo = 3;

    TSMux();
    ~TSMux();
    TSMux(const TSMux&) = delete;
    TSMux& operator=(const TSMux&) = delete;

    // count 1..64; numbers default to i + 1, modes to 3. False for a bad count.
    bool setPrograms(int32_t count, const int32_t* programNumbers, const int32_t* modes);
    // The audio codec, rate and channels of a program; sets the stream type.
    void configureAudio(int32_t program, const demux::CSAudioInfo& description);
    void setStreamType(int32_t program, int32_t stream, int32_t streamType);
    void setQueues(int32_t program, kutil::container::ESBufferQueue* video, kutil::container::ESBufferQueue* audio);
    void setOutput(kutil::container::SystemBuffer* output) { output_ = output; }

    void setBaseTime(int64_t ms) { baseTimeMs_ = ms; }
    void setRunInterval(int32_t seconds) { runIntervalSeconds_ = seconds; }
    void setRunValues(uint16_t first, uint16_t second);
    void setPtsFolding(bool on) { folding_ = on; }
    void setAnswerConfigFrames(bool on) { answerConfig_ = on; }
    // Video: every H.264 PES starts with an access unit delimiter.
    void setHeaderFlag(int32_t program, int32_t stream, bool on);
    // With the hold on, sound that waits for its program's first key frame
    // leaves its queue for the writer's own hold as it comes, so the
    // producer is never held back by it, and only when the hold is full does
    // its oldest frame go. Off (the default), the sound waits in its queue
    // and the oldest goes once 118 frames wait. For pictures that come from
    // an encoder: its first one comes long after the sound of its time was
    // queued, and the queue cannot hold that sound without stalling the
    // source that feeds the encoder.
    void setAudioHold(bool on) { audioHold_ = on; }
    // Sound frames in a program's hold (bounded as AudioHold).
    int32_t heldAudioFrames(int32_t program) const;

    int writeNext();

    // Milliseconds of the newest packed PTS of the program; -1 before its
    // video started (unless it has no video).
    int64_t lastTime(int32_t program) const;
    int64_t firstPts(int32_t program) const;
    // The program of the frame last finished (its queue's front is the one
    // to remove).
    int32_t lastProgram() const { return lastProgram_; }
    bool allProgramsHaveMode(int32_t mode) const;
    bool anyVideoStarted() const;
    bool pmtPidInUse(int32_t pid) const;

    // The stream type of a codec code, 0 when it has none.
    static int32_t streamTypeOfCodec(int32_t codec);

private:
    struct Stream;
    struct Program;
    enum Kind : int {
        kPes = 0,
        kTimeMark = 1,   // private: packet count since the last key mark
        kRunEnd = 2,     // private: packets of a run
        kKeyMark = 3,    // private: XFIT wall-clock time before a key frame
        kPat = 4,
        kPmt = 5,
        kPesHeaders = 6,  // the first PES packet, with prepended headers
        kChoose = 7,
    };

    int chooseFrame();
    int chooseStream(Program& program, int32_t* stream);
    int takeConfigFrame(Program& program, int32_t streamIndex);
    int takeMarker(Program& program, int32_t streamIndex);
    // Sound that names a codec other than the stream's (on its description,
    // or on the first frames after the source switched codecs without a
    // marker) switches the current program's audio as a codec marker does.
    // Unknown codecs leave the stream as it is.
    void followAudioCodec(const kutil::container::ESBufferFrameHeader& header);
    int startPes(Program& program, int32_t streamIndex);
    int32_t nextKind();
    void writePrivate(int32_t kind, uint8_t* packet);
    void writePat(uint8_t* packet);
    void writePmt(const Program& program, uint8_t* packet);
    int writePesPacket(uint8_t* packet);
    void emitPacket(const uint8_t* packet, int32_t continuity);
    int64_t wallClockMs(const kutil::container::ESBufferFrameHeader& header, int64_t pts90k);
    void buildPat();
    void dropFront(Program& program, int32_t streamIndex);
    // Moves the sound frames at the front of a program's audio queue into
    // its hold, the oldest held ones going when it is full.
    void holdAudio(Program& program);

    std::vector<Program> programs_;
    kutil::container::SystemBuffer* output_ = nullptr;  // the owner's

    // The frame being packed.
    int32_t current_ = -1;  // program index
    int32_t currentStream_ = -1;
    int32_t kind_ = kChoose;
    bool keyMarkDue_ = false;  // the PES begins with a kind-3 packet
    bool headersDue_ = false;  // the first PES packet carries the prefix
    std::vector<uint8_t> pesStart_;  // PES header and prefix
    int32_t pesStartSent_ = 0;
    int32_t frameSent_ = 0;
    int32_t frameSize_ = 0;
    const uint8_t* frameData_ = nullptr;  // the front frame's bytes, in its queue's pool
    bool frameHeld_ = false;  // the frame is the front of the stream's hold, not of the owner's queue
    int64_t pcr_ = -1;  // on the first packet of the PES; -1 none
    uint8_t keyFlags_ = 0;
    int64_t keyTimeMs_ = 0;
    int32_t tableStep_ = 0;  // 1 PAT due, 2 PMT due, after a key mark
    int32_t patSent_ = 0;    // bytes of the PAT section already written
    std::vector<uint8_t> patSection_;
    int32_t lastProgram_ = -1;

    // Private schedule.
    int64_t totalPackets_ = 0;
    int64_t privateCounter_ = 0;
    int64_t lastKeyMarkPacket_ = 0;
    int32_t lastContinuity_ = 0;
    bool runActive_ = false;
    int64_t runPackets_ = 0;
    int64_t runCount1024_ = 0;
    bool runFirstMark_ = false;
    int64_t runStartMs_ = -1;
    int64_t rememberedMs_ = -1;
    int64_t rememberedPts_ = -1;
    int32_t patContinuity_ = 0;

    // Owner options.
    int64_t baseTimeMs_ = -1;
    int32_t runIntervalSeconds_ = 0;
    bool runValuesGiven_ = false;
    uint16_t runValues_[2] = {0, 0};
    bool folding_ = false;
    bool answerConfig_ = false;
    bool audioHold_ = false;
};

}  // namespace kmedia::mux
