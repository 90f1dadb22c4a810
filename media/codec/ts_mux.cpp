/*
 * Turns queued audio and video frames into 188-byte transport stream packets, at most one for each
 * call of writeNext. Between frames, chooseFrame and chooseStream pick a program and a stream, and
 * startPes prepares the PES header and prefix; after that nextKind decides, packet by packet,
 * whether a private mark, a table or PES data goes out. The packet writers pass through
 * emitPacket, which keeps the counters that nextKind reads. Frame data is not copied before it is
 * packed, so a frame has to stay at the front of its queue until its last packet is written.
 */
#include "media/codec/ts_mux.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavutil/bswap.h>
#include <libavutil/crc.h>
}

#include "media/codec/adts_header.h"
#include "media/codec/audio_hold.h"
#include "media/codec/frame_split.h"
#include "media/codec/media_codec_type.h"
#include "media/codec/nal_units.h"
#include "media/codec/wav_header.h"

namespace kmedia::mux {

using kutil::container::ESBufferFrameHeader;
using kutil::container::ESBufferQueue;

namespace {

constexpr int32_t kNullPid = 0x1FFF;
constexpr int32_t kPayloadBytes = 184;
constexpr int32_t kPrivateEvery = 1024;       // packets between kind-1 marks, and in a run
constexpr int32_t kAudioOnlyMarkEvery = 64;   // audio PES between key marks without video
constexpr int kAudioWaitFrames = 118;         // audio held back before the first key frame
constexpr int64_t kVideoLeadLimit = 3000;     // 90 kHz: video may run this far ahead of audio
constexpr int64_t kFoldJump = 900000;         // 10 s in 90 kHz
// PTS, DTS and the PCR base are 33-bit counters, so times wrap at this width.
constexpr int64_t kTimestampMask = (int64_t{1} << 33) - 1;
constexpr int32_t kMaxFrameBytes = 64 << 20;  // no frame of the codecs carried is larger
constexpr int32_t kMaxNalUnits = 32;
constexpr uint16_t kTransportStreamId = 0xD49F;

constexpr uint8_t kAccessUnitDelimiter[] = {0, 0, 0, 1, 0x09, 0xF0};
constexpr uint8_t kStartCode[] = {0, 0, 0, 1};

// Whole seconds and the remainder are converted apart, which keeps the products small for large
// times. 110250 at 44100 Hz is 2 seconds and 22050 over: 180000 + 45000 = 225000.
int64_t to90k(int64_t value, int32_t clockRate) {
    if (clockRate <= 0 || clockRate == 90000) return value;
    return value / clockRate * 90000 + value % clockRate * 90000 / clockRate;
}

int32_t clockOf(const ESBufferQueue* queue) {
    const int rate = queue ? queue->clockRate() : 0;
    return rate > 0 ? rate : 90000;
}

void appendBytes(std::vector<uint8_t>& out, const uint8_t* data, size_t size) { out.insert(out.end(), data, data + size); }

// Splits the 33 bits into groups of 3, 15 and 15, each closed by a marker bit of 1, behind the
// four-bit marker. Value 90000 with marker 2 gives the bytes 21 00 05 BF 21. Masking first makes a
// negative or oversized time wrap.
void appendTimestamp(std::vector<uint8_t>& out, int marker, int64_t value) {
    value &= kTimestampMask;
    out.push_back(static_cast<uint8_t>((marker << 4) | ((value >> 29) & 0x0E) | 1));
    out.push_back(static_cast<uint8_t>(value >> 22));
    out.push_back(static_cast<uint8_t>(((value >> 14) & 0xFE) | 1));
    out.push_back(static_cast<uint8_t>(value >> 7));
    out.push_back(static_cast<uint8_t>(((value << 1) & 0xFE) | 1));
}

// CRC-32/MPEG-2 over a section, appended big-endian.
void appendCrc(std::vector<uint8_t>& section) {
    // av_crc returns its value byte-swapped for this table, so it is swapped back before the loop
    // sends the highest byte first.
    const uint32_t crc =
        av_bswap32(av_crc(av_crc_get_table(AV_CRC_32_IEEE), UINT32_MAX, section.data(), section.size()));
    for (int shift = 24; shift >= 0; shift -= 8) section.push_back(static_cast<uint8_t>(crc >> shift));
}

// Stores one parameter set; an oversized one is not stored at all, since a
// cut set would only break the decoder.
void storeSet(const uint8_t* data, int32_t size, uint8_t* slot, int32_t capacity, int32_t* length) {
    // A set that does not fit leaves the earlier one and its length in place.
    if (size <= 0 || size > capacity) return;
    std::memcpy(slot, data, static_cast<size_t>(size));
    *length = size;
}

}  // namespace

// What one elementary stream carries from frame to frame: its continuity counter, the mapping from
// queued to written times, and the data that startPes puts in front of frames.
struct TSMux::Stream {
    ESBufferQueue* queue = nullptr;  // the owner's
    int32_t streamType = 0;
    int32_t pid = 0;
    int32_t streamId = 0;
    int32_t continuity = 0;
    int64_t ptsOffset = 0;  // subtracted from every 90 kHz time written
    int64_t lastPts = -1;   // last written, 90 kHz
    // Last positive distance between two written times; startPes uses it to bridge a jump in the
    // input.
    int64_t lastStep = 0;
    // Set by a marker and used up by the next PES of this stream.
    bool discontinuity = false;
    bool headerFlag = false;
    // PES packets begun; in audio-only mode the count decides which of them get a key mark.
    int64_t pesCount = 0;
    // Video parameter sets, NAL units without their start codes.
    uint8_t sps[512] = {};
    // A length of 0 means that no such set is stored, and startPes then leaves it out.
    int32_t spsLength = 0;
    uint8_t pps[128] = {};
    int32_t ppsLength = 0;
    uint8_t vps[128] = {};
    int32_t vpsLength = 0;
    // Sound waiting for the program's first key frame, moved out of the
    // owner's queue (audio only). Its frames go before the queue's.
    AudioHold held;
    // Audio description.
    demux::CSAudioInfo audio;
    bool wavFramed = false;  // written as stream type 0x92 behind a WAV header
    uint8_t wavHeader[codec::kWavHeaderBytes] = {};
};

// One program of the stream with its two elementary streams, indexed by kAudio and kVideo.
// setPrograms assigns the PIDs; startState and waitForI are moved on by chooseStream and
// takeMarker.
struct TSMux::Program {
    int32_t number = 1;
    int32_t mode = kAudioVideo;
    int32_t pmtPid = 66;
    int32_t pmtContinuity = 0;
    Stream streams[2];
    // Becomes the lower limit for sound: once the program has started, older audio is dropped.
    int64_t firstVideoPts = -1;  // 90 kHz, as queued
    int64_t firstVideoDts = -1;
    int32_t startState = 0;  // 0 not started, 1 started on a DecodeOnlyI frame, 2 started
    bool waitForI = false;

    // The PCR travels with video wherever the program has it, so an audio-only program has to
    // carry it on its audio PID.
    int32_t pcrStream() const { return mode == kAudioOnly ? kAudio : kVideo; }
    // Where the stream's next media frame is read: its hold while that holds
    // any, else the owner's queue. Markers are taken from the owner's queue
    // where they stand.
    ESBufferQueue* mediaQueue(int32_t index) const {
        const Stream& s = streams[index];
        return s.held.source(s.queue);
    }
    bool videoCodecH265() const { return streams[kVideo].streamType == 0x24; }
};

// Begins with one audio and video program. setPrograms refuses a count below 1, so there is a
// program 0 from here on.
TSMux::TSMux() { setPrograms(1, nullptr, nullptr); }
// Defined here because Program, the element type of programs_, is complete only after the
// definitions above.
TSMux::~TSMux() = default;

// 0 means that the codec has no stream type of its own; startPes refuses such a stream, and
// followAudioCodec ignores the change. G726 and IMA ADPCM are not listed because configureAudio
// gives them 0x92 directly.
int32_t TSMux::streamTypeOfCodec(int32_t codecCode) {
    switch (codecCode) {
    case kCodecH264: return 0x1B;
    case kCodecH265: return 0x24;
    case kCodecMjpeg: return 0xA0;
    case kCodecAac:
    case kCodecAac202: return 0x0F;
    case kCodecAac201: return 0x11;
    case kCodecG711A: return 0x90;
    case kCodecG711U: return 0x91;
    case kCodecWavFramed: return 0x92;
    case kCodecMp2: return 0x04;
    default: return 0;
    }
}

// Replaces all programs, so queues, codecs, parameter sets and held audio are gone afterwards:
// call it before setQueues and configureAudio. A count out of range changes nothing. A mode out of
// range becomes kAudioVideo.
bool TSMux::setPrograms(int32_t count, const int32_t* programNumbers, const int32_t* modes) {
    if (count < 1 || count > kMaxPrograms) return false;
    programs_.assign(static_cast<size_t>(count), Program());
    for (int32_t i = 0; i < count; ++i) {
        Program& p = programs_[static_cast<size_t>(i)];
        p.number = programNumbers ? programNumbers[i] : i + 1;
        p.mode = modes && modes[i] >= kAudioOnly && modes[i] <= kAudioVideo ? modes[i] : kAudioVideo;
        // Each program owns a block of four PIDs. Program index 0 gets 66 for its PMT, 68 for
        // audio and 69 for video; index 1 gets 70, 72 and 73.
        p.pmtPid = 66 + 4 * i;
        p.streams[kAudio].pid = 68 + 4 * i;
        p.streams[kAudio].streamId = 0xC0;
        p.streams[kVideo].pid = 69 + 4 * i;
        p.streams[kVideo].streamId = 0xE0;
    }
    // A PES that was under way belonged to the old programs and is abandoned.
    kind_ = kChoose;
    buildPat();
    return true;
}

void TSMux::buildPat() {
    const int32_t count = static_cast<int32_t>(programs_.size());
    // The section length counts what follows its own field: 5 header bytes, 4 for each program and
    // 4 of CRC. One program gives 13, for a section of 16 bytes in all.
    const int32_t length = 4 * count + 9;
    std::vector<uint8_t>& s = patSection_;
    s = {0x00, static_cast<uint8_t>(0xB0 | (length >> 8)), static_cast<uint8_t>(length),
         static_cast<uint8_t>(kTransportStreamId >> 8), static_cast<uint8_t>(kTransportStreamId & 0xFF),
         0xDF, 0x00, 0x00};
    for (const Program& p : programs_) {
        s.push_back(static_cast<uint8_t>(p.number >> 8));
        s.push_back(static_cast<uint8_t>(p.number));
        s.push_back(static_cast<uint8_t>(0xE0 | (p.pmtPid >> 8)));
        s.push_back(static_cast<uint8_t>(p.pmtPid));
    }
    appendCrc(s);
}

// Replaces the whole description and derives the stream type from codec and sample rate. Readers
// learn of a new type from the next PMT, which writePmt builds from the values current at that
// time.
void TSMux::configureAudio(int32_t program, const demux::CSAudioInfo& description) {
    if (program < 0 || program >= static_cast<int32_t>(programs_.size())) return;
    Stream& s = programs_[static_cast<size_t>(program)].streams[kAudio];
    s.audio = description;
    const int32_t codecCode = description.codec;
    s.wavFramed = (codecCode == kCodecG711A && description.sampleRate != 8000) ||
                  (codecCode == kCodecG711U && description.sampleRate != 16000) || codecCode == kCodecG726 ||
                  codecCode == kCodecImaAdpcm;
    s.streamType = s.wavFramed ? 0x92 : streamTypeOfCodec(codecCode);
    if (s.wavFramed && !codec::makeWavHeader(description, s.wavHeader)) s.wavFramed = false;
}

// Changes just the type; the audio description, the WAV framing and stored parameter sets stay as
// they are.
void TSMux::setStreamType(int32_t program, int32_t stream, int32_t streamType) {
    if (program < 0 || program >= static_cast<int32_t>(programs_.size()) || (stream != kAudio && stream != kVideo)) {
        return;
    }
    programs_[static_cast<size_t>(program)].streams[stream].streamType = streamType;
}

// The queues stay the caller's. Sound already moved into the hold is kept when the queue changes,
// and a PES begun from a replaced queue is given up by writePesPacket once it finds another front
// frame.
void TSMux::setQueues(int32_t program, ESBufferQueue* video, ESBufferQueue* audio) {
    if (program < 0 || program >= static_cast<int32_t>(programs_.size())) return;
    Program& p = programs_[static_cast<size_t>(program)];
    p.streams[kVideo].queue = video;
    p.streams[kAudio].queue = audio;
}

// writePrivate puts both values into the time mark that opens a run.
void TSMux::setRunValues(uint16_t first, uint16_t second) {
    runValues_[0] = first;
    runValues_[1] = second;
    runValuesGiven_ = true;
}

// startPes reads the flag for H.264 video, where it puts an access unit delimiter before each
// frame; on an audio stream it has no effect.
void TSMux::setHeaderFlag(int32_t program, int32_t stream, bool on) {
    if (program < 0 || program >= static_cast<int32_t>(programs_.size()) || (stream != kAudio && stream != kVideo)) {
        return;
    }
    programs_[static_cast<size_t>(program)].streams[stream].headerFlag = on;
}

// Removes from the owner's queue, not from the hold, so sound read through mediaQueue has to be
// dropped from the queue it came from.
void TSMux::dropFront(Program& program, int32_t streamIndex) {
    if (ESBufferQueue* q = program.streams[streamIndex].queue) q->dropFront();
}

void TSMux::holdAudio(Program& program) {
    Stream& a = program.streams[kAudio];
    // A marker waits in the queue, where the next choice takes it.
    if (a.queue) a.held.take(*a.queue);
}

int32_t TSMux::heldAudioFrames(int32_t program) const {
    if (program < 0 || program >= static_cast<int32_t>(programs_.size())) return 0;
    return programs_[static_cast<size_t>(program)].streams[kAudio].held.size();
}

// Between frames this first chooses one, and goes on to write a packet in the same call if a PES
// was started. kPacket can also mean that a frame or marker was dropped and no bytes came out, so
// a caller must not count packets by it. After kVideoDone, kAudioDone or kConfigTaken the frame is
// still at the front of the owner's queue; it has to be removed before the next call, or it is
// chosen again.
int TSMux::writeNext() {
    if (!output_) return kNoOutput;
    // Checked before anything is chosen, so a full ring leaves frames and state untouched.
    if (output_->writableSize() < kPacketSize) return kOutputFull;
    if (kind_ == kChoose) {
        const int chosen = chooseFrame();
        if (kind_ == kChoose) return chosen;
    }
    // The packet is built in place when the ring has it in one piece.
    uint8_t scratch[kPacketSize];
    // emitPacket recognises a packet built in place by comparing pointers, so nothing may move the
    // write position in between.
    uint8_t* packet = output_->contiguousWritable() >= kPacketSize ? reinterpret_cast<uint8_t*>(output_->writePointer())
                                                                     : scratch;
    const int32_t kind = nextKind();
    int result = kPacket;
    switch (kind) {
    case kTimeMark:
    case kRunEnd:
    case kKeyMark: writePrivate(kind, packet); break;
    case kPat: writePat(packet); break;
    case kPmt: writePmt(programs_[static_cast<size_t>(current_)], packet); break;
    default: result = writePesPacket(packet); break;
    }
    return result;
}

// The order of the tests is the order on the wire. A key frame gets its key mark first, then PAT
// and PMT through tableStep_, then its PES data. Because a call can start a run and reset
// counters, it may be made just once for each packet.
int32_t TSMux::nextKind() {
    // The mark itself is counted by emitPacket, so 1023 other packets lie between two marks unless
    // a new run resets the counter.
    if (privateCounter_ % kPrivateEvery == 0) return kTimeMark;
    if (runActive_ && runCount1024_ >= kPrivateEvery) return kRunEnd;
    if (tableStep_ == 1) return kPat;
    if (tableStep_ == 2) return kPmt;
    if (keyMarkDue_) {
        // The interval is measured in the wall clock times of key frames, so a run begins at the
        // first key frame that is late enough. With 10 seconds, that is one at least 10000 ms
        // after the previous start.
        const bool runDue = runIntervalSeconds_ > 0 && !runActive_ &&
                            (runStartMs_ < 0 || keyTimeMs_ - runStartMs_ >= int64_t(runIntervalSeconds_) * 1000);
        if (runDue) {
            runActive_ = true;
            runStartMs_ = keyTimeMs_;
            runPackets_ = 0;
            // The run takes over the position reached in the current 1024 packets and so ends
            // where the next time mark would have stood. Starting at 300, it lasts 724 packets,
            // and then the end mark follows.
            runCount1024_ = privateCounter_ % kPrivateEvery;
            privateCounter_ = 0;
            runFirstMark_ = true;
            // keyMarkDue_ stays set, so the key mark follows as the next packet, now with the run
            // active.
            return kTimeMark;
        }
        return kKeyMark;
    }
    // writeNext sends both answers to writePesPacket; the first says that the PES opens with a
    // prefix.
    return headersDue_ && pesStartSent_ == 0 ? kPesHeaders : kPes;
}

// Commits the packet and moves all counters together. A writer that bypassed it would upset the
// spacing of the marks and the lengths of runs.
void TSMux::emitPacket(const uint8_t* packet, int32_t continuity) {
    if (packet == reinterpret_cast<const uint8_t*>(output_->writePointer())) {
        output_->commitWriteUnchecked(kPacketSize);
    } else {
        output_->write(packet, kPacketSize);
    }
    ++totalPackets_;
    ++privateCounter_;
    // Kept for the private marks, which repeat this value and do not advance a counter of their
    // own.
    lastContinuity_ = continuity & 0x0F;
    if (runActive_) {
        ++runPackets_;
        ++runCount1024_;
    }
}

// Marks travel on the null PID 0x1FFF, whose packets ordinary readers discard. Byte 4 tells the
// mark's kind and bytes 5 and 6 hold a packet count, which stays 0 in a key mark. A key mark goes
// on with eight bytes of seconds, highest first, a four-letter tag and the key flags.
void TSMux::writePrivate(int32_t kind, uint8_t* packet) {
    std::memset(packet, 0xFF, kPacketSize);
    packet[0] = 0x47;
    packet[1] = static_cast<uint8_t>(kNullPid >> 8);
    packet[2] = static_cast<uint8_t>(kNullPid & 0xFF);
    packet[3] = static_cast<uint8_t>(0x10 | lastContinuity_);
    int32_t at = 7;
    uint16_t count = 0;
    if (kind == kTimeMark) {
        packet[4] = 0;
        // Packets since the last key mark, cut to 16 bits: 70000 is written as 4464.
        count = static_cast<uint16_t>(totalPackets_ - lastKeyMarkPacket_);
    } else if (kind == kRunEnd) {
        packet[4] = 2;
        count = static_cast<uint16_t>(runPackets_);
        // Cleared before emitPacket, so the end mark is not counted as part of the run.
        runActive_ = false;
    } else {
        packet[4] = 1;
        const uint64_t seconds = keyTimeMs_ > 0 ? static_cast<uint64_t>(keyTimeMs_ / 1000) : 0;
        for (int i = 0; i < 8; ++i) packet[7 + i] = static_cast<uint8_t>(seconds >> (56 - 8 * i));
        std::memcpy(packet + 15, "XFIT", 4);
        packet[19] = keyFlags_;
        at = 20;
        lastKeyMarkPacket_ = totalPackets_;
        keyMarkDue_ = false;
        // Makes the next packets PAT and PMT, so that a reader can start at any key mark.
        tableStep_ = 1;
    }
    packet[5] = static_cast<uint8_t>(count >> 8);
    packet[6] = static_cast<uint8_t>(count);
    // Applies to the opening time mark of a run: a flag byte, both values with the high byte
    // first, and eight zero bytes. The other marks have a single 0 in this place.
    if (kind == kTimeMark && runFirstMark_ && runValuesGiven_) {
        packet[at] = 0xC0;
        packet[at + 1] = static_cast<uint8_t>(runValues_[0] >> 8);
        packet[at + 2] = static_cast<uint8_t>(runValues_[0]);
        packet[at + 3] = static_cast<uint8_t>(runValues_[1] >> 8);
        packet[at + 4] = static_cast<uint8_t>(runValues_[1]);
        std::memset(packet + at + 5, 0, 8);
    } else {
        packet[at] = 0;
    }
    if (kind == kTimeMark) runFirstMark_ = false;
    emitPacket(packet, lastContinuity_);
}

// Sends the prepared section, in pieces where it is too long for one packet. patSent_ remembers
// the position between calls, since a time mark or run end may come between two pieces.
void TSMux::writePat(uint8_t* packet) {
    std::memset(packet, 0xFF, kPacketSize);
    const bool first = patSent_ == 0;
    packet[0] = 0x47;
    packet[1] = first ? 0x40 : 0x00;
    packet[2] = 0x00;
    packet[3] = static_cast<uint8_t>(0x10 | patContinuity_);
    int32_t at = 4;
    if (first) packet[at++] = 0;  // pointer field
    const int32_t left = static_cast<int32_t>(patSection_.size()) - patSent_;
    // After the header and pointer field the first packet has room for 183 bytes: 42 programs need
    // 180, 43 would need 184.
    const int32_t n = std::min(left, kPacketSize - at);
    std::memcpy(packet + at, patSection_.data() + patSent_, static_cast<size_t>(n));
    patSent_ += n;
    // Sections of more than 42 programs go on in further packets.
    if (patSent_ >= static_cast<int32_t>(patSection_.size())) {
        patSent_ = 0;
        tableStep_ = 2;
    }
    const int32_t continuity = patContinuity_;
    patContinuity_ = (patContinuity_ + 1) & 0x0F;
    emitPacket(packet, continuity);
}

// Built anew for each use, so codec changes show at once. Only the current program's PMT follows a
// PAT; the other programs send theirs after their own key marks.
void TSMux::writePmt(const Program& program, uint8_t* packet) {
    const bool audio = program.mode != kVideoOnly;
    const bool video = program.mode != kAudioOnly;
    // 9 bytes behind the length field, 11 for each stream and 4 of CRC: 9 + 22 + 4 = 35 with both
    // streams, 24 with one. Either way the section fits one packet.
    const int32_t length = audio && video ? 35 : 24;
    const int32_t pcrPid = program.streams[program.pcrStream()].pid;
    std::vector<uint8_t> s = {0x02,
                              static_cast<uint8_t>(0xB0 | (length >> 8)),
                              static_cast<uint8_t>(length),
                              static_cast<uint8_t>(program.number >> 8),
                              static_cast<uint8_t>(program.number),
                              0xFD,
                              0x00,
                              0x00,
                              static_cast<uint8_t>(0xE0 | (pcrPid >> 8)),
                              static_cast<uint8_t>(pcrPid),
                              0xF0,
                              0x00};
    for (int32_t index : {kAudio, kVideo}) {
        if ((index == kAudio && !audio) || (index == kVideo && !video)) continue;
        const Stream& st = program.streams[index];
        const uint8_t entry[] = {static_cast<uint8_t>(st.streamType), static_cast<uint8_t>(0xE0 | (st.pid >> 8)),
                                 static_cast<uint8_t>(st.pid), 0xF0, 0x06, 0x0A, 0x04, 0, 0, 0, 0};
        appendBytes(s, entry, sizeof entry);
    }
    appendCrc(s);
    std::memset(packet, 0xFF, kPacketSize);
    packet[0] = 0x47;
    packet[1] = static_cast<uint8_t>(0x40 | (program.pmtPid >> 8));
    packet[2] = static_cast<uint8_t>(program.pmtPid);
    packet[3] = static_cast<uint8_t>(0x10 | program.pmtContinuity);
    packet[4] = 0;
    std::memcpy(packet + 5, s.data(), s.size());
    const int32_t continuity = program.pmtContinuity;
    // program is const here, so the counter is advanced through programs_; current_ has to name
    // the same program, as it does in writeNext.
    programs_[static_cast<size_t>(current_)].pmtContinuity = (continuity + 1) & 0x0F;
    tableStep_ = 0;
    emitPacket(packet, continuity);
}

// Finds the program whose front frame is earliest on the common 90 kHz scale. On equal times the
// lower index wins. The comparison uses the queued times, without the offsets that startPes
// applies.
int TSMux::chooseFrame() {
    bool anyQueue = false;
    bool anyFrame = false;
    int32_t best = -1;
    int64_t bestTime = 0;
    for (size_t i = 0; i < programs_.size(); ++i) {
        Program& p = programs_[i];
        bool atOnce = false;
        for (int32_t index : {kAudio, kVideo}) {
            ESBufferQueue* q = p.streams[index].queue;
            ESBufferQueue* media = p.mediaQueue(index);
            if (!media) continue;
            anyQueue = true;
            // A configuration frame or marker ends the search at once whatever its time, since the
            // frames behind it depend on it.
            if (q && q->size() > 0 && q->front()->value.frameType() != codec::kEsMediaFrame) {
                anyFrame = true;
                atOnce = true;
                break;
            }
            if (media->size() <= 0) continue;
            anyFrame = true;
            const ESBufferFrameHeader& h = media->front()->value;
            const int64_t t = to90k(h.pts, clockOf(media));
            if (best < 0 || t < bestTime) {
                best = static_cast<int32_t>(i);
                bestTime = t;
            }
        }
        if (atOnce) {
            best = static_cast<int32_t>(i);
            break;
        }
    }
    if (!anyQueue) return kNoQueue;
    if (!anyFrame || best < 0) return kQueueEmpty;
    // Must be set before chooseStream: followAudioCodec and takeMarker reach their program through
    // current_.
    current_ = best;
    int32_t stream = -1;
    return chooseStream(programs_[static_cast<size_t>(best)], &stream);
}

// Goes from the most urgent to the ordinary: discard unused streams, take side frames and markers,
// hold early sound, wait for a key frame, and lastly compare times. Each call takes one decision;
// where it drops a frame it answers kPacket, and the next call looks again.
int TSMux::chooseStream(Program& program, int32_t* chosen) {
    Stream& a = program.streams[kAudio];
    Stream& v = program.streams[kVideo];
    // Frames of a stream the program does not carry are discarded.
    if (program.mode == kVideoOnly && a.queue) {
        while (a.queue->size() > 0) a.queue->dropFront();
    }
    if (program.mode == kAudioOnly && v.queue) {
        while (v.queue->size() > 0) v.queue->dropFront();
    }
    // Read after the discarding above, since a pointer to a dropped frame would dangle.
    const ESBufferFrameHeader* ha = a.queue && a.queue->size() > 0 ? &a.queue->front()->value : nullptr;
    const ESBufferFrameHeader* hv = v.queue && v.queue->size() > 0 ? &v.queue->front()->value : nullptr;
    for (int32_t index : {kVideo, kAudio}) {
        const ESBufferFrameHeader* h = index == kVideo ? hv : ha;
        if (!h) continue;
        if (h->frameType() == codec::kEsSideFrame) return takeConfigFrame(program, index);
        if (h->frameType() != codec::kEsMediaFrame) return takeMarker(program, index);
    }
    // Sound that waits for the first key frame goes to the hold as it
    // comes; the oldest sound is the hold's, when it holds any.
    if (audioHold_ && program.mode == kAudioVideo && program.startState != 2) holdAudio(program);
    ESBufferQueue* sound = program.mediaQueue(kAudio);
    ha = sound && sound->size() > 0 ? &sound->front()->value : nullptr;
    // Everything of the old codec is out once the frame that names the new
    // one is at the front: the switch comes before the choice, so that tables
    // written ahead of this frame already declare it.
    if (ha) followAudioCodec(*ha);
    if (program.mode == kAudioOnly) {
        if (!ha) return kNothingYet;
        *chosen = kAudio;
        return startPes(program, kAudio);
    }
    if (hv && program.waitForI) {
        if (!hv->isI()) {
            dropFront(program, kVideo);
            return kPacket;
        }
        program.waitForI = false;
    }
    const int32_t videoClock = clockOf(v.queue);
    const int32_t audioClock = clockOf(sound);
    if (program.startState != 2) {
        if (!hv) {
            // Audio waits for the first key frame, up to a limit: in the
            // writer's hold, or in its queue.
            if (audioHold_) return kNothingYet;
            // Without a hold, the oldest frame is dropped once 118 have gathered, so waiting sound
            // stays at 117 frames.
            if (!ha || sound->size() < kAudioWaitFrames) return kNothingYet;
            sound->dropFront();
            return kPacket;
        }
        const bool shown = hv->isVirtualI() || (hv->isI() && !hv->isDecodeOnlyI());
        if (program.startState == 0) {
            if (!hv->isI()) {
                dropFront(program, kVideo);
                return kPacket;
            }
            program.startState = hv->isDecodeOnlyI() ? 1 : 2;
        } else if (shown) {
            program.startState = 2;
        }
        // Set by the first video frame taken and set again when the start is completed. After a
        // decode-only start, sound is thus measured against the first shown frame, not the one
        // before it.
        if (program.startState == 2 || program.firstVideoPts < 0) {
            program.firstVideoPts = to90k(hv->pts, videoClock);
            program.firstVideoDts = to90k(hv->dts >= 0 ? hv->dts : hv->pts, videoClock);
        }
        *chosen = kVideo;
        return startPes(program, kVideo);
    }
    if (ha && to90k(ha->pts, audioClock) < program.firstVideoPts) {
        sound->dropFront();
        return kPacket;
    }
    int32_t index = -1;
    if (ha && hv) {
        // Video goes first until it is more than 3000 ticks ahead. With audio at 90000, video at
        // 93000 is still taken; at 93001 audio gets its turn.
        index = to90k(hv->pts, videoClock) - to90k(ha->pts, audioClock) > kVideoLeadLimit ? kAudio : kVideo;
    } else if (hv) {
        index = kVideo;
    } else if (ha) {
        index = kAudio;
    }
    if (index < 0) return kNothingYet;
    *chosen = index;
    return startPes(program, index);
}

// Takes codec configuration without writing a packet. Parameter sets are stored here and go out
// with the next key frame in startPes. A frame that was taken stays in the queue for the caller to
// remove, while the audio error answers have already dropped theirs.
int TSMux::takeConfigFrame(Program& program, int32_t index) {
    Stream& s = program.streams[index];
    const uint8_t* data = reinterpret_cast<const uint8_t*>(s.queue->frontData());
    const int32_t size = s.queue->frontSize();
    lastProgram_ = current_;
    if (index == kVideo) {
        int32_t count = 0;
        int32_t offsets[kMaxNalUnits], sizes[kMaxNalUnits], types[kMaxNalUnits];
        const bool h265 = program.videoCodecH265();
        const int split = !data || size <= 0 ? -1
                          : h265 ? codec::splitH265NalUnits(data, size, true, kMaxNalUnits, &count, offsets, sizes, types)
                                 : codec::splitH264NalUnits(data, size, true, kMaxNalUnits, &count, offsets, sizes, types);
        for (int32_t i = 0; split == 0 && i < count; ++i) {
            const uint8_t* unit = data + offsets[i];
            // Units end where the next start code begins: trailing zeros belong to it.
            int32_t n = sizes[i];
            while (n > 1 && unit[n - 1] == 0) --n;
            if (types[i] == (h265 ? 33 : 7)) storeSet(unit, n, s.sps, sizeof s.sps, &s.spsLength);
            if (types[i] == (h265 ? 34 : 8)) storeSet(unit, n, s.pps, sizeof s.pps, &s.ppsLength);
            if (h265 && types[i] == 32) storeSet(unit, n, s.vps, sizeof s.vps, &s.vpsLength);
        }
        return answerConfig_ ? kConfigTaken : kVideoDone;
    }
    if (!data || size < static_cast<int32_t>(sizeof(demux::CSAudioInfo))) {
        dropFront(program, index);
        return kUnknownCodec;
    }
    demux::CSAudioInfo info;
    // Copied out because the queue's bytes need not be aligned for the struct.
    std::memcpy(&info, data, sizeof info);
    if (info.sampleRate < 0) {
        dropFront(program, index);
        return kBadAudioInfo;
    }
    // Zero means not given: the value known so far is kept.
    if (info.sampleRate > 0) s.audio.sampleRate = info.sampleRate;
    if (info.channels > 0) s.audio.channels = info.channels;
    if (info.bits > 0) s.audio.bits = info.bits;
    // Comes after the three values above because configureAudio, if the codec changes, starts from
    // the description they are stored in.
    followAudioCodec(s.queue->front()->value);
    // Needed when the codec stayed the same, since followAudioCodec then returns early and the
    // header would keep the old values.
    if (s.streamType == 0x92 && s.wavFramed) codec::makeWavHeader(s.audio, s.wavHeader);
    return answerConfig_ ? kConfigTaken : kAudioDone;
}

// Switches the current program's audio when a frame header names another codec that has a stream
// type. Sample rate, channels and bits carry over from the old description.
void TSMux::followAudioCodec(const ESBufferFrameHeader& header) {
    if (!header.hasExtra32()) return;
    const int32_t codecCode = header.extra32();
    const demux::CSAudioInfo& current = programs_[static_cast<size_t>(current_)].streams[kAudio].audio;
    if (codecCode == current.codec || streamTypeOfCodec(codecCode) == 0) return;
    // A copy, because current refers to the very description that configureAudio overwrites.
    demux::CSAudioInfo info = current;
    info.codec = codecCode;
    configureAudio(current_, info);
}

// Applies what a marker announces and removes it from the owner's queue. An unknown codec is
// reported after the flags have taken effect, and the stream keeps its old type.
int TSMux::takeMarker(Program& program, int32_t index) {
    Stream& s = program.streams[index];
    // Copied by value because dropFront ends the life of the header in the queue.
    const ESBufferFrameHeader h = s.queue->front()->value;
    dropFront(program, index);
    if (h.hasFlag26()) s.discontinuity = true;
    if (index == kVideo && h.hasFlag22()) program.waitForI = true;
    if (h.hasExtra32()) {
        const int32_t type = streamTypeOfCodec(h.extra32());
        if (type == 0) return kUnknownCodec;
        if (index == kAudio) {
            demux::CSAudioInfo info = s.audio;
            info.codec = h.extra32();
            configureAudio(current_, info);
        } else {
            // The old codec's parameter sets are no use to the new one's
            // key frames (an H.265 VPS ahead of an H.264 picture stops a
            // reader's split there): the new ones come as side frames.
            if (type != s.streamType) s.vpsLength = s.spsLength = s.ppsLength = 0;
            s.streamType = type;
        }
    }
    return kPacket;
}

// A time in the frame itself comes first and is remembered as an anchor; then the base time plus
// PTS, then the anchor plus the distance from it, and 0 if none is known. With the anchor at 5000
// ms and PTS 180000, a frame at 270000 gets 6000 ms.
int64_t TSMux::wallClockMs(const ESBufferFrameHeader& header, int64_t pts90k) {
    if (header.hasExtra64()) {
        rememberedMs_ = header.extra64();
        rememberedPts_ = pts90k;
        return rememberedMs_;
    }
    if (baseTimeMs_ >= 0) return baseTimeMs_ + pts90k * 1000 / 90000;
    if (rememberedMs_ >= 0) return rememberedMs_ + (pts90k - rememberedPts_) * 1000 / 90000;
    return 0;
}

// Prepares the front frame for writePesPacket: it maps the times, collects the prefix and builds
// the PES header in pesStart_. No packet is written here. A frame that cannot be sent is dropped
// from the queue it was read from, be it the hold or the owner's.
int TSMux::startPes(Program& program, int32_t index) {
    Stream& s = program.streams[index];
    ESBufferQueue* queue = program.mediaQueue(index);
    const ESBufferFrameHeader h = queue->front()->value;
    const int32_t size = queue->frontSize();
    if (s.streamType == 0) {
        queue->dropFront();
        return kUnknownCodec;
    }
    if (size <= 0 || size > kMaxFrameBytes || !queue->frontData()) {
        queue->dropFront();
        return kPacket;
    }
    const int32_t clock = clockOf(queue);
    const int64_t pts = to90k(h.pts, clock);
    const int64_t dts = h.dts >= 0 ? to90k(h.dts, clock) : pts;
    int64_t written = pts - s.ptsOffset;
    if (s.lastPts >= 0) {
        const int64_t step = written - s.lastPts;
        if (s.discontinuity || (folding_ && std::llabs(step) > kFoldJump)) {
            // The written times go on from the last one by the usual step.
            s.ptsOffset += step - s.lastStep;
            written = s.lastPts + s.lastStep;
        } else if (step > 0) {
            s.lastStep = step;
        }
    }
    s.discontinuity = false;
    // Uses the offset already corrected for the PTS, so the distance between the two stays the
    // same.
    const int64_t writtenDts = dts - s.ptsOffset;
    s.lastPts = written;

    // Prefix: access unit delimiter, parameter sets after the tables, ADTS
    // or WAV header.
    std::vector<uint8_t> prefix;
    const uint8_t* data = reinterpret_cast<const uint8_t*>(queue->frontData());
    keyMarkDue_ = false;
    if (index == kVideo) {
        if (s.headerFlag && s.streamType == 0x1B) appendBytes(prefix, kAccessUnitDelimiter, sizeof kAccessUnitDelimiter);
        keyMarkDue_ = h.isI() || h.isVirtualI();
        if (keyMarkDue_) {
            // Sent with each key frame in the order VPS, SPS, PPS, so that a decoder can begin
            // there.
            for (auto [set, length] : {std::pair<const uint8_t*, int32_t>{s.vps, s.vpsLength}, {s.sps, s.spsLength},
                                       {s.pps, s.ppsLength}}) {
                if (length <= 0) continue;
                appendBytes(prefix, kStartCode, sizeof kStartCode);
                appendBytes(prefix, set, static_cast<size_t>(length));
            }
        }
        keyFlags_ = static_cast<uint8_t>((h.isVirtualI() ? 0x80 : 0) | (h.isDecodeOnlyI() ? 0x40 : 0));
    } else {
        // Raw AAC gets an ADTS header; a frame that already begins with the sync word is left
        // alone, since a second header would spoil it.
        if (s.streamType == 0x0F && !(size >= 2 && codec::isAdtsSync(data))) {
            uint8_t adts[7];
            if (codec::makeAdtsHeader(1, size, s.audio.sampleRate, s.audio.channels, adts)) {
                appendBytes(prefix, adts, sizeof adts);
            }
        } else if (s.wavFramed) {
            uint8_t wav[codec::kWavHeaderBytes];
            std::memcpy(wav, s.wavHeader, sizeof wav);
            const uint32_t dataSize = static_cast<uint32_t>(size);
            // Bytes 40 to 43 of a WAV header hold the data size, lowest byte first, and it differs
            // from frame to frame. The copy keeps the stored header unchanged.
            for (int i = 0; i < 4; ++i) wav[40 + i] = static_cast<uint8_t>(dataSize >> (8 * i));
            appendBytes(prefix, wav, sizeof wav);
        }
        keyFlags_ = 0;
        // Without video there are no key frames, so the first PES and each 64th after it bring
        // mark and tables: counts 0, 64, 128.
        if (program.mode == kAudioOnly) keyMarkDue_ = s.pesCount % kAudioOnlyMarkEvery == 0;
    }
    if (keyMarkDue_) keyTimeMs_ = wallClockMs(h, written);
    ++s.pesCount;

    const bool withDts = writtenDts != written;
    const int32_t headerData = withDts ? 10 : 5;
    // Counts what follows the length field: two flag bytes, the header length byte, the
    // timestamps, the prefix and the frame. A bare 100-byte frame with PTS alone gives 3 + 5 + 100
    // = 108. Above 65535 the field is 0, which stands for an unbounded length.
    const int64_t pesLength = 3 + headerData + static_cast<int64_t>(prefix.size()) + size;
    pesStart_.clear();
    const uint8_t start[] = {0, 0, 1, static_cast<uint8_t>(s.streamId),
                             static_cast<uint8_t>(pesLength > 0xFFFF ? 0 : pesLength >> 8),
                             static_cast<uint8_t>(pesLength > 0xFFFF ? 0 : pesLength & 0xFF), 0x80,
                             static_cast<uint8_t>(withDts ? 0xC0 : 0x80), static_cast<uint8_t>(headerData)};
    appendBytes(pesStart_, start, sizeof start);
    // Marker 2 stands for a PTS alone, 3 for a PTS with a DTS behind it, and 1 for that DTS.
    appendTimestamp(pesStart_, withDts ? 3 : 2, written);
    if (withDts) appendTimestamp(pesStart_, 1, writtenDts);
    headersDue_ = !prefix.empty();
    pesStart_.insert(pesStart_.end(), prefix.begin(), prefix.end());
    pesStartSent_ = 0;
    frameSent_ = 0;
    frameSize_ = size;
    // Points into the queue; writePesPacket compares it with the front frame before each use.
    frameData_ = data;
    frameHeld_ = queue != s.queue;
    // The clock reference is the frame's decoding time. Masking keeps it from being negative, so
    // -1 can stand for no PCR.
    pcr_ = index == program.pcrStream() ? (withDts ? writtenDts : written) & kTimestampMask : -1;
    currentStream_ = index;
    kind_ = kPes;
    return kPacket;
}

// Writes the next piece of the PES that startPes prepared. pesStartSent_ and frameSent_ hold the
// progress, so tables and marks can come between the packets of one frame.
int TSMux::writePesPacket(uint8_t* packet) {
    Program& program = programs_[static_cast<size_t>(current_)];
    Stream& s = program.streams[currentStream_];
    const uint8_t* data = frameData_;
    ESBufferQueue* queue = frameHeld_ ? s.held.queue() : s.queue;
    if (!queue || reinterpret_cast<const uint8_t*>(queue->frontData()) != data) {
        // The front frame went away under the writer: the PES is given up.
        kind_ = kChoose;
        return kPacket;
    }
    const bool first = pesStartSent_ == 0 && frameSent_ == 0;
    const int32_t remaining = static_cast<int32_t>(pesStart_.size()) - pesStartSent_ + frameSize_ - frameSent_;
    int32_t adaptation = first && pcr_ >= 0 ? 8 : 0;  // length byte, flags, PCR
    // The last packet is filled up through the adaptation field, since the payload has to end at
    // the packet's end. With 100 bytes remaining, the field takes 84 of the 184.
    if (remaining < kPayloadBytes - adaptation) adaptation = kPayloadBytes - remaining;
    packet[0] = 0x47;
    packet[1] = static_cast<uint8_t>((first ? 0x40 : 0) | (s.pid >> 8));
    packet[2] = static_cast<uint8_t>(s.pid);
    packet[3] = static_cast<uint8_t>((adaptation > 0 ? 0x30 : 0x10) | s.continuity);
    int32_t at = 4;
    if (adaptation > 0) {
        // The length does not count its own byte. A field of one byte therefore has length 0 and
        // no flags, which fills a gap of exactly one.
        packet[at] = static_cast<uint8_t>(adaptation - 1);
        if (adaptation > 1) {
            uint8_t* field = packet + at + 1;
            std::memset(field, 0xFF, static_cast<size_t>(adaptation - 1));
            field[0] = 0x00;
            if (first && pcr_ >= 0) {
                field[0] = 0x10;
                const uint64_t base = static_cast<uint64_t>(pcr_);
                field[1] = static_cast<uint8_t>(base >> 25);
                field[2] = static_cast<uint8_t>(base >> 17);
                field[3] = static_cast<uint8_t>(base >> 9);
                field[4] = static_cast<uint8_t>(base >> 1);
                // The lowest bit of the 33-bit base, six reserved bits set to 1, and the
                // extension, which is 0 here.
                field[5] = static_cast<uint8_t>(((base & 1) << 7) | 0x7E);
                field[6] = 0x00;
            }
        }
        at += adaptation;
    }
    // The PES header and prefix first, then the frame.
    int32_t room = kPacketSize - at;
    const int32_t head = std::min(room, static_cast<int32_t>(pesStart_.size()) - pesStartSent_);
    if (head > 0) {
        std::memcpy(packet + at, pesStart_.data() + pesStartSent_, static_cast<size_t>(head));
        pesStartSent_ += head;
        at += head;
        room -= head;
    }
    const int32_t body = std::min(room, frameSize_ - frameSent_);
    std::memcpy(packet + at, data + frameSent_, static_cast<size_t>(body));
    frameSent_ += body;
    const int32_t continuity = s.continuity;
    s.continuity = (s.continuity + 1) & 0x0F;
    emitPacket(packet, continuity);
    // Both parts must be out before the frame counts as done; until then kind_ stays as it is and
    // the next call goes on here.
    if (frameSent_ < frameSize_ || pesStartSent_ < static_cast<int32_t>(pesStart_.size())) return kPacket;
    kind_ = kChoose;
    lastProgram_ = current_;
    // The answer is kPacket because a done result would make the caller remove a frame from its
    // own queue that was not written.
    if (frameHeld_) {
        // The writer's own copy: the owner's queue has no part in it.
        queue->dropFront();
        return kPacket;
    }
    return currentStream_ == kVideo ? kVideoDone : kAudioDone;
}

// Newest written time of either stream in milliseconds: 183600 gives 2040. A program with video
// answers -1 until its video has started.
int64_t TSMux::lastTime(int32_t program) const {
    if (program < 0 || program >= static_cast<int32_t>(programs_.size())) return -1;
    const Program& p = programs_[static_cast<size_t>(program)];
    if (p.mode != kAudioOnly && p.startState == 0) return -1;
    const int64_t newest = std::max(p.streams[kAudio].lastPts, p.streams[kVideo].lastPts);
    return newest < 0 ? -1 : newest * 1000 / 90000;
}

// The time as queued, converted to 90 kHz but without the stream's offset, so it can differ from
// the one written. It is -1 before the first video frame.
int64_t TSMux::firstPts(int32_t program) const {
    if (program < 0 || program >= static_cast<int32_t>(programs_.size())) return -1;
    return programs_[static_cast<size_t>(program)].firstVideoPts;
}

bool TSMux::allProgramsHaveMode(int32_t mode) const {
    return std::all_of(programs_.begin(), programs_.end(), [&](const Program& p) { return p.mode == mode; });
}

bool TSMux::anyVideoStarted() const {
    return std::any_of(programs_.begin(), programs_.end(), [](const Program& p) { return p.startState > 0; });
}

bool TSMux::pmtPidInUse(int32_t pid) const {
    return std::any_of(programs_.begin(), programs_.end(), [&](const Program& p) { return p.pmtPid == pid; });
}

}  // namespace kmedia::mux
