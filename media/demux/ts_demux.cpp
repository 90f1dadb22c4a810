#include "media/demux/ts_demux.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "media/codec/frame_split.h"
#include "media/codec/media_codec_type.h"
#include "media/codec/stream_probe.h"

namespace kmedia::demux {

using kutil::container::ESBufferFrame;
using kutil::container::ESBufferFrameHeader;
using kutil::container::ESBufferQueue;

namespace {

constexpr int32_t kPidCount = 8192;
// insertFrame refuses at its own limit.
constexpr int kInsertLimitFrames = 128;
// An unbounded PES whose frame has been scanned this far survives a
// continuity gap at the next unit start.
constexpr int32_t kLongFrameBytes = 65536;
// Larger than any picture of the codecs carried; a frame that grows beyond
// it comes from a damaged stream.
constexpr size_t kMaxFrameBytes = 64u << 20;
constexpr int32_t kPesHeaderBytes = 9;
constexpr int kStreamIdPrivate2 = 0xBF;
constexpr int kLowestStreamId = 0xBC;
constexpr int64_t kPtsModulus = int64_t{1} << 33;
constexpr int64_t kNormalisedStart = 90000;

uint64_t readBe64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
    return v;
}

int64_t readPts(const uint8_t* p) {
    return (static_cast<int64_t>((p[0] >> 1) & 7) << 30) | (static_cast<int64_t>(p[1]) << 22) |
           (static_cast<int64_t>(p[2] >> 1) << 15) | (static_cast<int64_t>(p[3]) << 7) | (p[4] >> 1);
}

// Position of 00 00 01 followed by `streamId` (any PES id when negative) at
// or after `from`, with the id byte inside `size`; -1 when none.
int32_t findPesStart(const uint8_t* data, int32_t from, int32_t size, int streamId) {
    int32_t p = std::max<int32_t>(from, 0) + 2;
    while (p + 1 < size) {
        const void* hit = std::memchr(data + p, 1, static_cast<size_t>(size - 1 - p));
        if (!hit) return -1;
        p = static_cast<int32_t>(static_cast<const uint8_t*>(hit) - data);
        if (data[p - 1] == 0 && data[p - 2] == 0) {
            const int id = data[p + 1];
            if (streamId >= 0 ? id == streamId : id >= kLowestStreamId) return p - 2;
        }
        ++p;
    }
    return -1;
}

}  // namespace

struct TSDemux::StreamState {
    int continuity = 0;  // 0 initial, 1 in sync, 2 waiting for a unit start
    int lastCounter = -1;
    // The PES packet being assembled, from its start code on (and at most a
    // packet of the next one behind it). Frames go into the queue whole,
    // with one write, when they are complete: the queue's pool takes its
    // locks once a frame instead of once a packet.
    std::vector<uint8_t> data;
    ESBufferFrameHeader header;  // of the frame being assembled
    bool pesParsed = false;
    int32_t scanPosition = 0;
    int32_t pesLength = 0;  // 0: unbounded
    int streamId = -1;
    int expectedStreamId = -1;
    int64_t pts = -1;
    int64_t dts = -1;
    int32_t payloadOffset = 0;
    bool codecPending = false;
    bool frameComplete = false;
    bool offsetSet = false;  // PTS normalisation
    int64_t ptsOffset = 0;

    void resetPes() {
        header = ESBufferFrameHeader();
        pesParsed = false;
        scanPosition = 0;
        pesLength = 0;
        pts = dts = -1;
        payloadOffset = 0;
    }
    void resetStream() {
        continuity = 0;
        lastCounter = -1;
        data.clear();
        resetPes();
        streamId = expectedStreamId = -1;
    }
};

struct TSDemux::Program {
    bool hasStreams = false;
    int32_t number = 0;
    int32_t pmtPid = -1;
    int32_t pid[2] = {-1, -1};         // video, audio
    int32_t streamType[2] = {0, 0};
    StreamState streams[2];
    int64_t outputPts = -1;
    int64_t lastSourcePts = -1;
    bool mapSeen = false;
    int32_t entryIndex = -1;  // of its stream entry, kept by rebuildPidMap

    void resetTiming() {
        outputPts = -1;
        lastSourcePts = -1;
        for (StreamState& s : streams) s.offsetSet = false;
    }
};

struct TSDemux::Packet {
    const uint8_t* data = nullptr;
    bool unitStart = false;
    int32_t pid = 0;
    int adaptation = 0;  // adaptation_field_control
    int counter = 0;
    int32_t payloadOffset = 4;
    bool paddingField = false;  // the adaptation field only pads the packet
};

TSDemux::TSDemux() : streamOfPid_(kPidCount, -1) {}
TSDemux::~TSDemux() = default;

void TSDemux::setInput(std::shared_ptr<kutil::container::SystemBuffer> input) { input_ = std::move(input); }

int32_t TSDemux::codecOfStreamType(int32_t type) {
    switch (type) {
    case 0x1B: return kCodecH264;
    case 0x24: return kCodecH265;
    case 0xA0: return kCodecMjpeg;
    case 0x04: return kCodecMp2;
    case 0x0F: return kCodecAac;
    case 0x11: return kCodecAac201;
    case 0x90: return kCodecG711A;
    case 0x91: return kCodecG711U;
    case 0x92: return kCodecWavFramed;
    default: return kCodecNone;
    }
}

bool TSDemux::isVideoStreamType(int32_t type) {
    return type == 0x01 || type == 0x02 || type == 0x1B || type == 0x24 || type == 0xA0 || type == 0xEA;
}

bool TSDemux::isAudioStreamType(int32_t type) {
    return type == 0x03 || type == 0x04 || type == 0x0F || type == 0x11 || type == 0x90 || type == 0x91 ||
           type == 0x92;
}

int32_t TSDemux::codecOf(const Program& program, int side) const {
    return codecOfStreamType(program.streamType[side]);
}

ESBufferQueue* TSDemux::queueOf(const Program& program, int side) const {
    const size_t index = static_cast<size_t>(program.entryIndex);
    if (program.entryIndex < 0 || index >= entries_.size() || entries_[index].programNumber != program.number) {
        return nullptr;
    }
    return side == kVideoSide ? entries_[index].videoQueue : entries_[index].audioQueue;
}

TSStreamEntry* TSDemux::entryOf(int32_t programNumber) {
    for (TSStreamEntry& e : entries_) {
        if (e.programNumber == programNumber) return &e;
    }
    return nullptr;
}

void TSDemux::rebuildPidMap() {
    std::fill(streamOfPid_.begin(), streamOfPid_.end(), -1);
    for (size_t i = 0; i < programs_.size(); ++i) {
        programs_[i].entryIndex = entryIndexOf(programs_[i].number);
        for (int side = 0; side < 2; ++side) {
            const int32_t pid = programs_[i].pid[side];
            // The first program listing a PID owns it.
            if (pid >= 16 && pid < kNullPid && streamOfPid_[pid] < 0) {
                streamOfPid_[pid] = static_cast<int32_t>(i) * 2 + side;
            }
        }
    }
}

bool TSDemux::needsMoreData() const {
    return !input_ || input_->readableSize() < (draining_ ? kPacketSize : 2 * kPacketSize);
}

// Finds the next packet start and points `packet` at its 188 bytes (in the
// ring when they lie in one piece, else in a copy), with its header read.
int TSDemux::syncPacket(Packet* packet) {
    if (!input_) return kNoInput;
    int32_t readable = input_->readableSize();
    if (readable < 2 * kPacketSize) {
        if (!draining_) return kNeedData;
        if (readable < kPacketSize) {
            // The input has ended inside a packet: those bytes can never
            // make one, and what is held is flushed instead.
            input_->consume(readable);
            return flushAtEnd();
        }
    }
    // Two sync bytes 188 apart, or one when draining leaves a single packet.
    const bool pair = readable >= 2 * kPacketSize;
    auto synced = [&](int32_t at) {
        return static_cast<uint8_t>(input_->byteAt(at)) == 0x47 &&
               (!pair || static_cast<uint8_t>(input_->byteAt(at + kPacketSize)) == 0x47);
    };
    int32_t offset = 0;
    const uint8_t* run = reinterpret_cast<const uint8_t*>(input_->dataAt(0));
    const bool inOneRun = input_->contiguousReadable(0) >= (pair ? 2 * kPacketSize : kPacketSize);
    if (!(inOneRun && run[0] == 0x47 && (!pair || run[kPacketSize] == 0x47))) {
        while (offset < kPacketSize && !synced(offset)) ++offset;
    }
    if (offset == kPacketSize && pair && draining_) {
        // Once the input has ended nothing follows but what is here: the
        // last packet may be followed by padding with no sync byte, and
        // the picture it ends must not go with the padding.
        offset = 0;
        while (offset < kPacketSize && static_cast<uint8_t>(input_->byteAt(offset)) != 0x47) ++offset;
    }
    if (offset == kPacketSize) {
        input_->consume(kPacketSize);
        // Dropped at the end of the input, the last bytes leave nothing
        // after them to flush what is held.
        if (draining_ && input_->readableSize() < kPacketSize) {
            input_->consume(input_->readableSize());
            return flushAtEnd();
        }
        return kBroken;
    }
    if (offset > 0) {
        input_->consume(offset);
        if (input_->readableSize() < kPacketSize) return kNeedData;
    }
    const uint8_t* p = reinterpret_cast<const uint8_t*>(input_->dataAt(0));
    if (input_->contiguousReadable(0) < kPacketSize) {
        input_->peek(0, kPacketSize, packetCopy_);
        p = packetCopy_;
    }
    packet->data = p;
    packet->unitStart = (p[1] & 0x40) != 0;
    packet->pid = ((p[1] & 0x1F) << 8) | p[2];
    packet->adaptation = (p[3] >> 4) & 3;
    packet->counter = p[3] & 0x0F;
    packet->payloadOffset = 4;
    packet->paddingField = false;
    if (packet->adaptation & 2) {
        const int length = p[4];
        // A packet of adaptation field only fills all 183 bytes with it.
        if (length > (packet->adaptation == 2 ? 183 : 182)) return kBroken;
        packet->payloadOffset = 5 + length;
        // Fields the flags announce; anything beyond them is stuffing, which
        // a muxer adds only to the last packet of a PES packet.
        int needed = 0;
        if (length > 0) {
            const uint8_t flags = p[5];
            needed = 1 + ((flags & 0x10) ? 6 : 0) + ((flags & 0x08) ? 6 : 0) + ((flags & 0x04) ? 1 : 0);
            if ((flags & 0x02) && 1 + needed <= length) needed += 1 + p[5 + needed];
            if ((flags & 0x01) && 1 + needed <= length) needed += 1 + p[5 + needed];
            packet->paddingField = needed < length || flags == 0;
        } else {
            packet->paddingField = true;
        }
    }
    return kConsumed;
}

int TSDemux::parse() {
    if (!input_) return kNoInput;
    if (draining_ && input_->readableSize() == 0) return flushAtEnd();
    Packet packet;
    const int synced = syncPacket(&packet);
    if (synced == kBroken && packet.data) {
        input_->consume(1);  // a broken adaptation field
        return kBroken;
    }
    if (synced != kConsumed) return synced;

    // A stream whose queue is (nearly) full waits with its packet.
    if (packet.pid < kNullPid && streamOfPid_[packet.pid] >= 0) {
        const int32_t owner = streamOfPid_[packet.pid];
        const Program& program = programs_[static_cast<size_t>(owner / 2)];
        const int side = owner % 2;
        if (ESBufferQueue* q = queueOf(program, side)) {
            if (queueFrameLimit_ > 0 && q->size() >= queueFrameLimit_) return kQueueFull;
        }
    }
    if (!(packet.adaptation & 1)) {
        input_->consume(kPacketSize);
        return kConsumed;
    }
    const int result = handlePacket(packet);
    if (result == kBroken) {
        input_->consume(1);
    } else if (result >= 0) {
        input_->consume(kPacketSize);
    }
    return result;
}

int TSDemux::handlePacket(const Packet& packet) {
    const int32_t pid = packet.pid;
    if (pid == 0) return parseAssociationTable(packet);
    for (const Program& program : programs_) {
        if (program.pmtPid == pid) return parseMapTable(packet);
    }
    if (pid == kNullPid) return readPrivatePacket(packet);
    if (pid < 16) return kConsumed;
    const int32_t owner = streamOfPid_[pid];
    if (owner < 0) return kUnknownPid;
    return assemble(programs_[static_cast<size_t>(owner / 2)], owner % 2, packet);
}

int TSDemux::peekPacket() {
    Packet packet;
    const int synced = syncPacket(&packet);
    if (synced == kBroken && packet.data) {
        input_->consume(1);
        return kBroken;
    }
    if (synced != kConsumed) return synced;
    if (packet.pid == kNullPid && (packet.adaptation & 1)) return readPrivatePacket(packet);
    return kConsumed;
}

int TSDemux::dropPacket() {
    if (!input_ || input_->consume(kPacketSize)) return -1;
    return 0;
}

int TSDemux::parseAssociationTable(const Packet& packet) {
    const uint8_t* s = packet.data + packet.payloadOffset + 1;  // pointer field taken as 0
    const int32_t room = kPacketSize - (packet.payloadOffset + 1 + 3);
    if (room < 0 || s[0] != 0x00) return kConsumed;
    const int32_t sectionLength = ((s[1] & 0x0F) << 8) | s[2];
    if (sectionLength > room || sectionLength < 9) return kConsumed;
    changes_.clear();
    std::vector<Program> next;
    const int32_t count = (sectionLength - 9) / 4;
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t* e = s + 8 + 4 * i;
        const int32_t number = (e[0] << 8) | e[1];
        if (number == 0) continue;
        Program program;
        for (const Program& old : programs_) {
            if (old.number == number) program = old;
        }
        program.number = number;
        program.pmtPid = ((e[2] & 0x1F) << 8) | e[3];
        if (!entryOf(number)) {
            for (StreamState& st : program.streams) st.resetStream();
        }
        next.push_back(program);
    }
    programs_ = std::move(next);
    bool removed = false;
    for (auto it = entries_.begin(); it != entries_.end();) {
        const bool listed = std::any_of(programs_.begin(), programs_.end(),
                                        [&](const Program& p) { return p.number == it->programNumber; });
        if (listed) {
            ++it;
            continue;
        }
        changes_.push_back({it->programNumber, TSChange::kRemoved});
        it = entries_.erase(it);
        removed = true;
    }
    rebuildPidMap();
    return removed ? kTablesChanged : kConsumed;
}

int TSDemux::parseMapTable(const Packet& packet) {
    const uint8_t* s = packet.data + packet.payloadOffset + 1;
    const int32_t room = kPacketSize - (packet.payloadOffset + 1 + 3);
    if (room < 0 || s[0] != 0x02) return kConsumed;
    const int32_t sectionLength = ((s[1] & 0x0F) << 8) | s[2];
    if (sectionLength > room || sectionLength < 13) return kConsumed;
    changes_.clear();
    const int32_t number = (s[3] << 8) | s[4];
    Program* program = nullptr;
    for (Program& p : programs_) {
        if (p.pmtPid != packet.pid) continue;
        if (!program || p.number == number) program = &p;
    }
    if (!program) return kConsumed;
    program->mapSeen = true;

    int32_t pid[2] = {-1, -1};
    int32_t type[2] = {0, 0};
    const int32_t end = 3 + sectionLength - 4;  // the CRC is not read
    int32_t at = 12 + (((s[10] & 0x0F) << 8) | s[11]);
    while (at + 5 <= end) {
        const int32_t streamType = s[at];
        const int32_t streamPid = ((s[at + 1] & 0x1F) << 8) | s[at + 2];
        const int32_t descriptors = ((s[at + 3] & 0x0F) << 8) | s[at + 4];
        const int side = isVideoStreamType(streamType) ? kVideoSide : isAudioStreamType(streamType) ? kAudioSide : -1;
        if (side >= 0) {
            pid[side] = streamPid;
            type[side] = streamType;
        }
        at += 5 + descriptors;
    }
    if (pid[0] < 0 && pid[1] < 0) return kConsumed;
    program->hasStreams = true;
    bool flagged[2] = {false, false};
    for (int side = 0; side < 2; ++side) {
        if (program->pid[side] != pid[side] || program->streamType[side] != type[side]) {
            // Another stream on this side: what was assembled belongs to the old one.
            dropOpenFrame(program->streams[side], queueOf(*program, side));
            program->streams[side].resetStream();
        }
        program->pid[side] = pid[side];
        program->streamType[side] = type[side];
    }
    TSStreamEntry* entry = entryOf(program->number);
    if (!entry) {
        TSStreamEntry added;
        added.programNumber = program->number;
        added.videoPid = pid[0];
        added.audioPid = pid[1];
        added.videoStreamType = type[0];
        added.audioStreamType = type[1];
        entries_.push_back(added);
        changes_.push_back({program->number, TSChange::kAdded});
        flagged[kVideoSide] = type[0] != 0;
        flagged[kAudioSide] = type[1] != 0;
    } else {
        flagged[kVideoSide] = entry->videoPid != pid[0] || entry->videoStreamType != type[0];
        flagged[kAudioSide] = entry->audioPid != pid[1] || entry->audioStreamType != type[1];
        if (!flagged[0] && !flagged[1]) {
            rebuildPidMap();
            return kConsumed;
        }
        entry->videoPid = pid[0];
        entry->audioPid = pid[1];
        entry->videoStreamType = type[0];
        entry->audioStreamType = type[1];
        changes_.push_back({program->number, TSChange::kChanged});
    }
    rebuildPidMap();
    for (int side = 0; side < 2; ++side) {
        if (flagged[side]) announceCodec(*program, side);
    }
    return kTablesChanged;
}

void TSDemux::announceCodec(Program& program, int side) {
    const int32_t codec = codecOf(program, side);
    StreamState& st = program.streams[side];
    ESBufferQueue* queue = queueOf(program, side);
    if (!queue || codec == kCodecNone) {
        st.codecPending = codec != kCodecNone;
        return;
    }
    st.codecPending = false;
    ESBufferFrameHeader header;
    header.setHasExtra32(true);
    header.setExtra32(codec);
    insertFrame(program.number, side == kVideoSide ? 1 : 0, header);
}

int TSDemux::readPrivatePacket(const Packet& packet) {
    const uint8_t* payload = packet.data + packet.payloadOffset;
    privateSize_ = kPacketSize - packet.payloadOffset;
    std::memcpy(private_, payload, static_cast<size_t>(privateSize_));
    if (privateSize_ >= 11 && payload[0] == 1) {
        privateTime_ = static_cast<int64_t>(readBe64(payload + 3));
        privateTimePresent_ = true;
        if (privateSize_ >= 16 && std::memcmp(payload + 11, "XFIT", 4) == 0) {
            virtualKey_ = (payload[15] & 0x80) != 0;
            decodeOnly_ = (payload[15] & 0x40) != 0;
        }
    } else if (privateSize_ >= 1 && payload[0] == 0xF2) {
        for (Program& p : programs_) p.lastSourcePts = -1;
    }
    return kPrivatePacket;
}

void TSDemux::privatePacket(const uint8_t** data, int32_t* size) const {
    if (data) *data = private_;
    if (size) *size = privateSize_;
}

void TSDemux::dropOpenFrame(StreamState& stream, ESBufferQueue*) {
    stream.data.clear();
    stream.resetPes();
}

void TSDemux::insertMarker(ESBufferQueue* queue, StreamState&, const ESBufferFrameHeader& header) {
    ESBufferFrame frame;
    static_cast<ESBufferFrameHeader&>(frame) = header;
    frame.setFrameType(codec::kEsMarkerFrame);
    queue->push(&frame);
}

void TSDemux::markGap(StreamState& stream, ESBufferQueue* queue) {
    dropOpenFrame(stream, queue);
    ESBufferFrameHeader gap;
    gap.setFlag22(true);
    insertMarker(queue, stream, gap);
}

int TSDemux::assemble(Program& program, int side, const Packet& packet) {
    ESBufferQueue* queue = queueOf(program, side);
    // Packets of a stream nobody takes are passed over.
    if (!queue) return kConsumed;
    StreamState& st = program.streams[side];
    const uint8_t* payload = packet.data + packet.payloadOffset;
    const int32_t payloadSize = kPacketSize - packet.payloadOffset;

    // A packet that may end the frame waits while the queue has no room for it.
    const int32_t held = static_cast<int32_t>(st.data.size());
    const bool mayEnd = packet.unitStart || (packet.adaptation & 2) || st.pesLength > 0;
    if (mayEnd && held > 0 && !queue->reserve(held + payloadSize, true)) {
        // A frame larger than the whole pool would wait for ever.
        if (queue->size() > 0) return kQueueFull;
        markGap(st, queue);
        st.continuity = 2;
    }

    if (st.continuity == 0) st.continuity = 2;
    if (st.continuity == 1 && packet.counter != ((st.lastCounter + 1) & 0x0F)) {
        st.continuity = 2;
        const bool longFrame = st.pesParsed && st.pesLength == 0 && st.scanPosition >= kLongFrameBytes;
        if (!(packet.unitStart && (st.data.empty() || longFrame))) markGap(st, queue);
    }
    if (st.continuity == 2 && !packet.unitStart) return kConsumed;
    st.continuity = 1;
    st.lastCounter = packet.counter;
    if (st.data.size() + static_cast<size_t>(payloadSize) > kMaxFrameBytes) {
        // No picture is this large: the stream is damaged.
        markGap(st, queue);
        st.continuity = 2;
        return kConsumed;
    }
    const bool headerBefore = st.pesParsed;
    st.data.insert(st.data.end(), payload, payload + payloadSize);

    if (!st.pesParsed) {
        const int parsed = parsePesHeader(program, side);
        if (parsed != 1) return parsed;
    }

    const int32_t size = static_cast<int32_t>(st.data.size());
    // Where this packet's payload now begins: reading a header drops only
    // bytes before its PES start.
    const int32_t at = size - payloadSize;
    // The next PES packet starts with the payload of a unit start: the frame
    // ends where this packet's payload begins. That holds as well for a frame
    // whose header is read only now, from bytes the packet that ended the
    // frame before it left behind.
    const bool unitEndsFrame = packet.unitStart && (headerBefore || at > 0);
    bool startsPes = false;
    if (unitEndsFrame) {
        const uint8_t* d = st.data.data() + std::max(at, 0);
        startsPes = at >= st.payloadOffset && payloadSize >= 4 && d[0] == 0 && d[1] == 0 && d[2] == 1 &&
                    (st.expectedStreamId < 0 ? d[3] >= kLowestStreamId : d[3] == st.expectedStreamId);
    }
    if (st.pesLength > 0) {
        // A length that promises more than came before the next PES packet
        // ends the frame there: the next packet's header and payload are not
        // this frame's bytes.
        const int32_t end = startsPes ? std::min(at, st.pesLength + 6) : st.pesLength + 6;
        if (size < end) return kConsumed;
        return completeFrame(program, side, queue, end - st.payloadOffset);
    }
    // A start anywhere else is looked for only when a unit start does not
    // begin with one.
    if (unitEndsFrame) {
        const int32_t next = startsPes ? at
                                       : findPesStart(st.data.data(), std::max(st.scanPosition, st.payloadOffset),
                                                      size, st.expectedStreamId);
        if (next >= 0) return completeFrame(program, side, queue, next - st.payloadOffset);
    }
    if (packet.paddingField) return completeFrame(program, side, queue, size - st.payloadOffset);
    st.scanPosition = std::max(size - 3, 0);
    return kConsumed;
}

// 1 when the header of the frame being assembled was read, else the step's result.
int TSDemux::parsePesHeader(Program& program, int side) {
    StreamState& st = program.streams[side];
    std::vector<uint8_t>& data = st.data;
    int32_t held = static_cast<int32_t>(data.size());
    if (held < 10) return kConsumed;
    const int32_t start = findPesStart(data.data(), 0, held, st.expectedStreamId);
    if (start < 0) {
        data.erase(data.begin(), data.end() - 3);
        return kConsumed;
    }
    if (start > 0) {
        data.erase(data.begin(), data.begin() + start);
        held -= start;
    }
    // Even the shortest header (stream id 0xBF) holds its length.
    if (held < 6) return kConsumed;
    const uint8_t* d = data.data();
    const int streamId = d[3];
    int32_t payloadOffset = 6;
    int flags = 0;
    if (streamId != kStreamIdPrivate2) {
        if (held < kPesHeaderBytes) return kConsumed;
        flags = d[7] >> 6;
        payloadOffset = kPesHeaderBytes + d[8];
        const int32_t stamps = flags == 3 ? 10 : flags == 2 ? 5 : 0;
        // The header is read once all of it has arrived.
        if (held < std::max(kPesHeaderBytes + stamps, payloadOffset)) return kConsumed;
        if (stamps > d[8]) flags = 0;  // stamps the header has no room for
    }
    if (st.expectedStreamId < 0) st.expectedStreamId = streamId;
    st.streamId = streamId;
    st.pesLength = (d[4] << 8) | d[5];
    st.payloadOffset = payloadOffset;
    st.scanPosition = payloadOffset;
    st.pesParsed = true;

    ESBufferFrameHeader header;
    if (flags >= 2) {
        int64_t pts = readPts(d + 9);
        const int64_t dts = flags == 3 ? readPts(d + 14) : pts;
        if (flags == 2 && ptsNormalisation_) {
            if (!st.offsetSet) {
                st.ptsOffset = pts - kNormalisedStart;
                st.offsetSet = true;
            }
            // Modulo the counter's range, so that a stream which wraps after
            // its first stamp goes on counting instead of going negative.
            pts = ((pts - st.ptsOffset) % kPtsModulus + kPtsModulus) % kPtsModulus;
        }
        program.outputPts = program.outputPts < 0 ? pts : program.outputPts + ptsStep(pts, program.lastSourcePts);
        program.lastSourcePts = pts;
        header.pts = program.outputPts;
        header.dts = flags == 3 ? program.outputPts - ptsStep(pts, dts) : program.outputPts;
        header.setFrameType(codec::kEsMediaFrame);
        header.setI(true);
    }
    if (privateTimePresent_) {
        // The device's time is a raw 64-bit field: milliseconds of a value
        // beyond the range stop at its end.
        int64_t timeMs = 0;
        if (__builtin_mul_overflow(privateTime_, int64_t{1000}, &timeMs)) {
            timeMs = privateTime_ < 0 ? INT64_MIN : INT64_MAX;
        }
        header.setHasExtra64(true);
        header.setExtra64(timeMs);
        privateTimePresent_ = false;
    }
    header.setVirtualI(virtualKey_);
    header.setDecodeOnlyI(decodeOnly_);
    virtualKey_ = decodeOnly_ = false;
    if (decodeOnlyBefore_ >= 0 && header.pts >= 0) {
        if (header.pts < decodeOnlyBefore_) {
            header.setDecodeOnlyI(true);
        } else {
            decodeOnlyBefore_ = -1;
        }
    }
    st.pts = header.pts;
    st.dts = header.dts;
    st.header = header;
    return 1;
}

// The difference of two 33-bit stamps, across a wrap of the counter; 0 when
// the earlier one is unknown.
int64_t TSDemux::ptsStep(int64_t pts, int64_t last) const {
    if (last < 0) return 0;
    int64_t step = pts - last;
    if (step > kPtsModulus / 2) step -= kPtsModulus;
    if (step < -kPtsModulus / 2) step += kPtsModulus;
    return step;
}

int TSDemux::completeFrame(Program& program, int side, ESBufferQueue* queue, int32_t frameSize) {
    StreamState& st = program.streams[side];
    const int32_t held = static_cast<int32_t>(st.data.size());
    if (frameSize < 0 || st.payloadOffset + frameSize > held) {
        dropOpenFrame(st, queue);
        return kBroken;
    }
    const int32_t end = st.payloadOffset + frameSize;
    int result = kConsumed;
    if (frameSize > 0) {
        const uint8_t* frame = st.data.data() + st.payloadOffset;
        const int32_t codec = codecOf(program, side);
        ESBufferFrameHeader header = st.header;
        if (side == kVideoSide && keyFrameDetection_) header.setI(codec::isKeyFrame(frame, frameSize, codec));
        if (queue->write(frame, static_cast<unsigned>(frameSize), true)) {
            queue->setTailHeader(header);
            if (side == kVideoSide) {
                codec::splitVideoFrame(splitMode_, frameSize, codec, queue);
            } else {
                codec::splitAacFrames(frameSize, codec, queue);
            }
            st.frameComplete = true;
            result = side == kVideoSide ? kVideoFrame : kAudioFrame;
        } else {
            // Only a frame that alone exceeds the pool gets here.
            ESBufferFrameHeader gap;
            gap.setFlag22(true);
            insertMarker(queue, st, gap);
        }
    }
    // What follows the frame is the start of the next PES packet.
    st.data.erase(st.data.begin(), st.data.begin() + end);
    st.resetPes();
    return result;
}

int TSDemux::flushAtEnd() {
    for (Program& program : programs_) {
        for (int side = 0; side < 2; ++side) {
            StreamState& st = program.streams[side];
            ESBufferQueue* queue = queueOf(program, side);
            if (!queue || st.data.empty() || !st.pesParsed || st.pesLength != 0) continue;
            const int result =
                completeFrame(program, side, queue, static_cast<int32_t>(st.data.size()) - st.payloadOffset);
            if (result == kVideoFrame || result == kAudioFrame) return result;
        }
    }
    return kBroken;
}

int TSDemux::insertFrame(int32_t programNumber, int32_t side, const ESBufferFrameHeader& header) {
    TSStreamEntry* entry = entryOf(programNumber);
    if (!entry) return -1;
    ESBufferQueue* queue = side == 1 ? entry->videoQueue : entry->audioQueue;
    if (!queue || queue->size() >= kInsertLimitFrames) return -2;
    int result = 0;
    for (Program& program : programs_) {
        if (program.number != programNumber) continue;
        const int s = side == 1 ? kVideoSide : kAudioSide;
        StreamState& st = program.streams[s];
        if (!st.data.empty() && st.pesParsed) {
            const int32_t size = static_cast<int32_t>(st.data.size()) - st.payloadOffset;
            const int done = completeFrame(program, s, queue, size);
            if (done == kVideoFrame || done == kAudioFrame) result = done;
        }
        dropOpenFrame(st, queue);
        insertMarker(queue, st, header);
        return result;
    }
    // Without a program record the marker still goes in.
    ESBufferFrame frame;
    static_cast<ESBufferFrameHeader&>(frame) = header;
    frame.setFrameType(codec::kEsMarkerFrame);
    queue->push(&frame);
    return result;
}

void TSDemux::attachQueues(ESBufferQueue* video, ESBufferQueue* audio, int32_t entryIndex) {
    if (entryIndex < 0 || entryIndex >= static_cast<int32_t>(entries_.size())) return;
    TSStreamEntry& entry = entries_[static_cast<size_t>(entryIndex)];
    entry.videoQueue = video;
    entry.audioQueue = audio;
    for (Program& program : programs_) {
        if (program.number != entry.programNumber) continue;
        for (int side = 0; side < 2; ++side) {
            ESBufferQueue* queue = side == kVideoSide ? video : audio;
            if (!queue || program.streamType[side] == 0) continue;
            queue->setFrontExtra32(codecOf(program, side));
            if (program.streams[side].codecPending) announceCodec(program, side);
        }
    }
}

int32_t TSDemux::entryIndexOf(int32_t programNumber) const {
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].programNumber == programNumber) return static_cast<int32_t>(i);
    }
    return -1;
}

int32_t TSDemux::programNumberOf(int32_t index) const {
    if (index < 0 || index >= static_cast<int32_t>(entries_.size())) return 0;
    return entries_[static_cast<size_t>(index)].programNumber;
}

int32_t TSDemux::videoCodecOf(int32_t index) const {
    if (index < 0 || index >= static_cast<int32_t>(entries_.size())) return kCodecNone;
    return codecOfStreamType(entries_[static_cast<size_t>(index)].videoStreamType);
}

int32_t TSDemux::audioCodecOf(int32_t index) const {
    if (index < 0 || index >= static_cast<int32_t>(entries_.size())) return kCodecNone;
    return codecOfStreamType(entries_[static_cast<size_t>(index)].audioStreamType);
}

void TSDemux::reset() {
    privateTime_ = -1;
    privateTimePresent_ = false;
    virtualKey_ = decodeOnly_ = false;
    for (Program& program : programs_) {
        for (int side = 0; side < 2; ++side) {
            StreamState& st = program.streams[side];
            dropOpenFrame(st, queueOf(program, side));
            const bool pending = st.codecPending;
            const bool offsetSet = st.offsetSet;
            const int64_t offset = st.ptsOffset;
            st.resetStream();
            st.codecPending = pending;
            st.offsetSet = offsetSet;
            st.ptsOffset = offset;
        }
    }
    for (TSStreamEntry& e : entries_) {
        e.audioPid = e.videoPid = -1;
        e.audioStreamType = e.videoStreamType = 0;
    }
}

void TSDemux::resetTiming() {
    privateTime_ = -1;
    privateTimePresent_ = false;
    draining_ = false;
    decodeOnlyBefore_ = -1;
    for (Program& program : programs_) program.resetTiming();
}

void TSDemux::dropPartialFrames() {
    for (Program& program : programs_) {
        for (StreamState& st : program.streams) {
            st.data.clear();
            st.resetPes();
            st.continuity = 2;
            st.lastCounter = -1;
        }
    }
}

}  // namespace kmedia::demux
