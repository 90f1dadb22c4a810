#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "util/container/es_buffer_queue.h"
#include "util/container/system_buffer.h"

namespace kmedia::demux {

// One program of the association table that lists streams, with the queues
// its owner attached.
struct TSStreamEntry {
    int32_t programNumber = 0;
    int32_t audioPid = -1;
    int32_t videoPid = -1;
    int32_t audioStreamType = 0;  // 0: none
    int32_t videoStreamType = 0;
    kutil::container::ESBufferQueue* videoQueue = nullptr;  // the owner's
    kutil::container::ESBufferQueue* audioQueue = nullptr;
};

// A change of the program tables since the last table read.
struct TSChange {
    enum Kind : int32_t { kAdded = 1, kChanged = 2, kRemoved = 3 };
    int32_t programNumber = 0;
    int32_t kind = 0;
};

// Incremental MPEG-2 transport stream demultiplexer. The owner appends bytes
// to the input buffer and calls `parse`, which handles one 188-byte packet
// per call: it keeps sync, reads the association and map tables, follows
// one video and one audio stream per program, assembles their PES packets
// and hands each completed frame to the owner's queue with one write, where
// it is cut in place into parameter sets, pictures and AAC frames; it also
// reads the private information of null packets. It owns no thread and
// never blocks; everything runs on the owner's thread, while a decoder may
// read the queues from another.
class TSDemux {
public:
    enum Result : int {
        kConsumed = 0,        // nothing completed
        kVideoFrame = 1,
        kAudioFrame = 2,
        kTablesChanged = 3,   // see changes()
        kPrivatePacket = 5,   // see privatePacket()
        kUnknownPid = 6,
        kBroken = -1,         // sync lost or a broken packet; bytes were dropped
        kQueueFull = -2,      // nothing consumed; try again later
        kNeedData = -4,
        kNoInput = -5,
    };
    static constexpr int32_t kPacketSize = 188;
    static constexpr int32_t kNullPid = 0x1FFF;
    // A queue holding this many frames takes no more packets until the
    // decoder catches up (see setQueueFrameLimit).
    static constexpr int32_t kQueueFullFrames = 118;

    TSDemux();
    ~TSDemux();
    TSDemux(const TSDemux&) = delete;
    TSDemux& operator=(const TSDemux&) = delete;

    void setInput(std::shared_ptr<kutil::container::SystemBuffer> input);
    int parse();
    // Syncs on and reads the next packet without consuming it: a private
    // null packet is read (5); otherwise 0, -1, -4 or -5 as for parse.
    int peekPacket();
    // Consumes one packet: 0, or -1 without input or when too few bytes.
    int dropPacket();

    // Puts a header-only frame into one side (1 video, else audio) of a
    // program's queues, completing or dropping the frame in progress there.
    int insertFrame(int32_t programNumber, int32_t side, const kutil::container::ESBufferFrameHeader& header);
    void attachQueues(kutil::container::ESBufferQueue* video, kutil::container::ESBufferQueue* audio,
                      int32_t entryIndex);

    const std::vector<TSChange>& changes() const { return changes_; }
    void privatePacket(const uint8_t** data, int32_t* size) const;
    const std::vector<TSStreamEntry>& entries() const { return entries_; }
    int32_t entryIndexOf(int32_t programNumber) const;
    int32_t programNumberOf(int32_t entryIndex) const;
    int32_t videoCodecOf(int32_t entryIndex) const;
    int32_t audioCodecOf(int32_t entryIndex) const;

    bool needsMoreData() const;
    void setDraining() { draining_ = true; }
    bool isDraining() const { return draining_; }
    void setKeyFrameDetection(bool on) { keyFrameDetection_ = on; }
    void setSplitMode(int32_t mode) { splitMode_ = mode; }
    void setPtsNormalisation(int32_t on) { ptsNormalisation_ = on != 0; }
    void setDecodeOnlyBefore(int64_t pts) { decodeOnlyBefore_ = pts; }
    // Frames an attached queue may hold before parse answers -2 (118 unless
    // set; 0 or less: no limit, for an owner that keeps a whole clip).
    void setQueueFrameLimit(int32_t frames) { queueFrameLimit_ = frames; }

    // Forgets the stream and private-packet state and drops the frames in
    // progress; the next map table announces the codecs again.
    void reset();
    void resetTiming();
    // Drops the PES packet every stream is assembling and waits for the next
    // unit start: after a seek the bytes held belong to the old position, and
    // a packet whose counter happens to follow them is no continuation.
    void dropPartialFrames();

    // Codec of an MPEG-TS stream type, -1 when unknown; whether a type is
    // one of the video or audio types followed.
    static int32_t codecOfStreamType(int32_t streamType);
    static bool isVideoStreamType(int32_t streamType);
    static bool isAudioStreamType(int32_t streamType);

private:
    enum Side { kVideoSide = 0, kAudioSide = 1 };
    struct StreamState;
    struct Program;
    struct Packet;

    int syncPacket(Packet* packet);
    int handlePacket(const Packet& packet);
    int parseAssociationTable(const Packet& packet);
    int parseMapTable(const Packet& packet);
    int readPrivatePacket(const Packet& packet);
    int assemble(Program& program, int side, const Packet& packet);
    int parsePesHeader(Program& program, int side);
    int completeFrame(Program& program, int side, kutil::container::ESBufferQueue* queue, int32_t frameSize);
    int flushAtEnd();
    void announceCodec(Program& program, int side);
    void insertMarker(kutil::container::ESBufferQueue* queue, StreamState& stream,
                      const kutil::container::ESBufferFrameHeader& header);
    void dropOpenFrame(StreamState& stream, kutil::container::ESBufferQueue* queue);
    // Drops the frame being assembled and marks the gap in the queue.
    void markGap(StreamState& stream, kutil::container::ESBufferQueue* queue);
    kutil::container::ESBufferQueue* queueOf(const Program& program, int side) const;
    TSStreamEntry* entryOf(int32_t programNumber);
    int32_t codecOf(const Program& program, int side) const;
    void rebuildPidMap();
    int64_t ptsStep(int64_t pts, int64_t last) const;

    std::shared_ptr<kutil::container::SystemBuffer> input_;
    uint8_t packetCopy_[2 * kPacketSize] = {};  // a packet that wraps in the ring
    std::vector<Program> programs_;
    std::vector<TSStreamEntry> entries_;
    std::vector<TSChange> changes_;
    // Per PID: program index x 2 + side of the stream it carries, or -1.
    std::vector<int32_t> streamOfPid_;
    uint8_t private_[kPacketSize] = {};
    int32_t privateSize_ = 0;
    int64_t privateTime_ = -1;
    bool privateTimePresent_ = false;
    bool virtualKey_ = false;
    bool decodeOnly_ = false;
    bool keyFrameDetection_ = false;
    int32_t splitMode_ = 1;
    bool draining_ = false;
    int64_t decodeOnlyBefore_ = -1;
    bool ptsNormalisation_ = false;
    int32_t queueFrameLimit_ = kQueueFullFrames;
};

}  // namespace kmedia::demux
