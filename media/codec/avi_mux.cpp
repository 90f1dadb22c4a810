/*
 * Writes one AVI file at a time from a video and an audio frame queue into an output buffer.
 * open() reserves a fixed-size header as zeros, writeNext() turns the front frame of a queue into
 * a chunk, and writeIndex() and finishHeader() later describe what was written. A chunk may need
 * several writeNext() calls, so its pieces and position live in members while the frame stays in
 * its queue. Limits, codec changes and changed parameter sets end a file through return codes;
 * restart() and then applyPendingCodecs() prepare the next one, the latter calling open().
 */
#include "media/codec/avi_mux.h"

#include <algorithm>
#include <cstring>

#include "media/codec/adts_header.h"
#include "media/codec/frame_split.h"
#include "media/codec/media_codec_type.h"
#include "media/codec/nal_units.h"
#include "media/codec/sps_parser.h"
#include "media/codec/wav_header.h"
#include "util/log/log.h"
#include "util/time/stamp_arithmetic.h"

namespace kmedia::mux {

using kutil::container::ByteBuffer;
using kutil::container::ESBufferFrameHeader;
using kutil::container::ESBufferQueue;

namespace {

constexpr const char* kTag = "AVIMux";
constexpr int32_t kHeaderCapacity = 6144;
// Payload of a stream's LIST, the same for pictures and sound. With the 8 bytes of tag and size it
// fills 2048, and JUNK pads whatever the format leaves over.
constexpr int32_t kStreamListBytes = 2040;
constexpr uint32_t kSuggestedBuffer = 0x100000;
constexpr uint32_t kMainFlags = 0x910;  // has index, interleaved, trust chunk type
constexpr int32_t kMaxNalUnits = 136;
constexpr int32_t kMaxFrameBytes = 64 << 20;
constexpr uint32_t kKeyFrameFlag = 0x10;
constexpr int32_t kAacSamplesPerFrame = 1024;
// Chunk pieces keep pointers to these two arrays between calls, so they need static lifetime.
constexpr uint8_t kStartCode[] = {0, 0, 0, 1};
constexpr uint8_t kZero[1] = {0};

// Indexes sets_, whose rows in the constructor stand in this order. writeVideo walks the slots
// from first to last, so this is also the order in the stream: a set must come after the one it
// refers to.
enum SetIndex { kDelimiter = 0, kVps = 1, kSps = 2, kPps = 3 };

// Packs the first character into the lowest byte, so a little-endian write gives the tag in
// reading order: "00dc" is 0x63643030.
constexpr uint32_t fourcc(const char* s) {
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
           uint32_t(uint8_t(s[3])) << 24;
}

bool isAac(int32_t codec) { return codec == kCodecAac || codec == kCodecAac201 || codec == kCodecAac202; }
bool isG711(int32_t codec) { return codec == kCodecG711A || codec == kCodecG711U; }

// The slot a NAL unit type belongs in, -1 for other units.
int setIndexOf(int32_t videoCodec, int32_t type) {
    // H.265 numbers its sets 32 to 34. In H.264, which has no VPS, 7 is the SPS, 8 the PPS and 9
    // the delimiter.
    if (videoCodec == kCodecH265) return type == 32 ? kVps : type == 33 ? kSps : type == 34 ? kPps : -1;
    return type == 7 ? kSps : type == 8 ? kPps : type == 9 ? kDelimiter : -1;
}

// Little-endian writer over the header buffer; it has room for the whole header.
struct HeaderWriter {
    ByteBuffer& b;
    void u32(uint32_t v) { b.write(v, 4, false); }
    void u16(uint16_t v) { b.write(v, 2, false); }
    void tag(const char* s) { b.write(s, 4); }
    void zeros(int32_t n) {
        static const uint8_t none[4096] = {};
        while (n > 0) {
            const int32_t k = std::min<int32_t>(n, sizeof none);
            b.write(none, k);
            n -= k;
        }
    }
};

}  // namespace

AVIMux::AVIMux(int32_t maxEntries, int32_t mode)
    : maxEntries_(maxEntries > 0 ? maxEntries : kDefaultEntries),
      sets_{{{}, 128, false, "delimiter"}, {{}, 128, false, "vps"}, {{}, 512, false, "sps"}, {{}, 128, false, "pps"}} {
    setMode(mode);
    header_.reset(nullptr, kHeaderCapacity, ByteBuffer::WriteMode);
}

void AVIMux::setLimits(int32_t maxEntries, int64_t maxFileBytes) {
    if (maxEntries > 0) maxEntries_ = maxEntries;
    if (maxFileBytes > 0) maxFileBytes_ = maxFileBytes;
}

AVIMux::~AVIMux() = default;

void AVIMux::setMode(int32_t mode) {
    // Once a mode is set it can only widen to kAudioVideo; a later request for a single stream is
    // ignored, as is -1.
    if (mode == -1 || (mode_ != -1 && mode != kAudioVideo)) return;
    if (mode < kAudioOnly || mode > kAudioVideo) return;
    mode_ = mode;
}

bool AVIMux::setVideoCodec(int32_t codec) {
    if (codec == videoCodec_) return false;
    videoCodec_ = codec;
    return true;
}

bool AVIMux::setAudioCodec(int32_t codec) {
    if (codec == audioCodec_) return false;
    audioCodec_ = codec;
    // Makes the next ADTS or WAV header set the format again, since the old values belong to the
    // previous codec.
    audioFormatKnown_ = false;
    switch (codec) {
    case kCodecG711A:
        formatTag_ = 6;
        setAudioFormat(8000, 1, 8);
        break;
    case kCodecG711U:
        formatTag_ = 7;
        setAudioFormat(16000, 1, 8);
        break;
    case kCodecAac:
    case kCodecAac201:
    case kCodecAac202:
        formatTag_ = 255;
        if (bits_ == 0) bits_ = 16;
        blockAlign_ = 1536;
        break;
    default:
        // WAV-framed audio takes its format from the first frame's header.
        formatTag_ = 0;
        break;
    }
    return true;
}

void AVIMux::setAudioFormat(int32_t sampleRate, int32_t channels, int32_t bits) {
    sampleRate_ = static_cast<uint32_t>(std::max(sampleRate, 0));
    channels_ = static_cast<uint16_t>(std::clamp(channels, 0, 0xFFFF));
    bits_ = static_cast<uint16_t>(std::clamp(bits, 0, 0xFFFF));
    // G.711 is 8 bits a sample whatever the caller says.
    if (isG711(audioCodec_)) bits_ = 8;
    // The byte rate builds on the block align, so the order matters: 8000 Hz, one channel and 8
    // bits give an align of 1 and 8000 bytes a second.
    blockAlign_ = static_cast<uint16_t>(channels_ * bits_ / 8);
    byteRate_ = sampleRate_ * blockAlign_;
}

void AVIMux::setQueues(ESBufferQueue* video, ESBufferQueue* audio) {
    queues_[kVideo] = video;
    queues_[kAudio] = audio;
}

bool AVIMux::open() {
    header_.reset(nullptr, kHeaderCapacity, ByteBuffer::WriteMode);
    HeaderWriter w{header_};
    w.tag("RIFF");
    w.u32(0);
    w.tag("AVI ");
    w.tag("LIST");
    w.u32(kHeaderBytes - 32);
    w.tag("hdrl");
    // The header goes out in one piece or not at all. The zeros only hold its place: sizes, counts
    // and rates are known once the last frame is in, when finishHeader() builds exactly as many
    // bytes.
    if (!output_ || output_->writableSize() < kHeaderBytes) return false;
    static const uint8_t zeros[kHeaderBytes] = {};
    return !output_->write(zeros, kHeaderBytes);
}

// Counts 16 bytes for each index entry and 8 for the index chunk's own head, so the limit covers
// the file as it will be after writeIndex().
int64_t AVIMux::fileBytes() const { return static_cast<int64_t>(index_.size()) * 16 + kHeaderBytes + moviSize_ + 8; }

bool AVIMux::startsGroup(int stream, const ESBufferFrameHeader& header) const {
    // A side frame already opened the group for the picture behind it. Answering false until that
    // picture is written keeps a file from being cut between parameter sets and their picture.
    if (stream != kVideo || afterSideFrame_) return false;
    const int type = header.frameType();
    // The parameter sets and delimiters of a picture travel ahead of it and
    // carry its key-frame flag.
    if (type == codec::kEsSideFrame) return header.isI();
    return type == codec::kEsMediaFrame && (header.isI() || videoCodec_ == kCodecMjpeg);
}

// Decides, before the frame is touched, whether it must go to a new file. Where a group starts,
// the longest group seen so far serves as the forecast for the coming one, so the cut falls on a
// key frame: with 1000 entries allowed, 960 written and a longest group of 50, 1010 is too many
// and the file ends here. Inside a group only the hard limits below apply.
int AVIMux::checkLimits(int stream, const ESBufferFrameHeader& header) {
    // Every audio frame stands alone without pictures; with pictures the
    // sound goes with the group it falls in.
    const bool audioAlone = stream == kAudio && (mode_ == kAudioOnly || !queues_[kVideo]);
    if (startsGroup(stream, header) || audioAlone) {
        for (int s : {kAudio, kVideo}) {
            longestGroup_[s] = std::max(longestGroup_[s], groupFrames_[s]);
            groupFrames_[s] = 0;
        }
        if (audioAlone) longestGroup_[kAudio] = std::max(longestGroup_[kAudio], 1);
        // A file without frames is never full; otherwise a long forecast could end one empty file
        // after another.
        if (frames_[kVideo] + frames_[kAudio] == 0) return 0;
        if (fileBytes() > maxFileBytes_) return kFileFull;
        for (int s : {kAudio, kVideo}) {
            if (frames_[s] > 0 && frames_[s] + longestGroup_[s] > maxEntries_) return kIndexFull;
        }
        return 0;
    }
    constexpr int64_t kHardFileBytes = 0x7FFFFFFF;
    // Reached only where no group starts. A stream without key frames would otherwise grow past
    // the 32-bit sizes and offsets of the format, so twice the entry limit or 2 GB forces a cut.
    const bool hard = frames_[stream] >= 2 * static_cast<int64_t>(maxEntries_) || fileBytes() > kHardFileBytes;
    if (!hard) return 0;
    kutil::Log::print(kutil::Log::Warning, kTag, "[%p] no key frame for a whole file, cut inside a group",
                      static_cast<void*>(this));
    // restart() turns this into a wait for the next key frame, because the rest of the group
    // cannot be decoded without its start.
    cutInsideGroup_ = true;
    return fileBytes() > kHardFileBytes ? kFileFull : kIndexFull;
}

uint32_t AVIMux::audioChunkId() const {
    // The digits are the stream number. The header describes the pictures first, so beside them
    // the sound is stream 1.
    return fourcc(frames_[kVideo] > 0 || mode_ == kAudioVideo ? "01wb" : "00wb");
}

void AVIMux::dropFront(int stream) {
    if (queues_[stream]) queues_[stream]->dropFront();
}

// Handles one frame or resumes an unfinished chunk. After kVideoDone, kAudioDone, kOutputFull,
// kSetChanged, kFileFull and kIndexFull the frame is still at the front of its queue: the caller
// drops it after the first two, and after the others the same frame is offered again. Marker,
// refused and codec frames are taken off the queue here.
int AVIMux::writeNext(int32_t stream) {
    if (!queues_[kAudio] && !queues_[kVideo]) return kNoQueues;
    // This comes before any look at the queues: the pieces point into the frame's own bytes, so
    // that frame must not be dropped or another one started until its chunk is out.
    if (chunkActive_) {
        // A chunk the output had no room for goes on first.
        if (!continueChunk()) return kOutputFull;
        finishEntry(chunkStream_, chunkHeader_, chunkId_, chunkSize_);
        return chunkStream_ == kVideo ? kVideoDone : kAudioDone;
    }
    // With no mode set, the queues that are present decide which streams take part.
    const int32_t mode = mode_ > 0 ? mode_ : (queues_[kVideo] && queues_[kAudio] ? kAudioVideo
                                              : queues_[kVideo]                  ? kVideoOnly
                                                                                 : kAudioOnly);
    StreamChoice::dropUnused(mode, queues_[kAudio], queues_[kVideo]);
    if (stream != kAudio && stream != kVideo) {
        const int chosen = choice_.choose(mode, queues_[kAudio], queues_[kVideo]);
        if (chosen == StreamChoice::kNoData) return kNoData;
        if (chosen == StreamChoice::kDropped) return kDropped;
        stream = chosen;
    }
    ESBufferQueue* queue = queues_[stream];
    if (!queue || queue->size() <= 0) return kNoData;
    const ESBufferFrameHeader header = queue->front()->value;
    const uint8_t* data = reinterpret_cast<const uint8_t*>(queue->frontData());
    const int32_t size = data ? queue->frontSize() : 0;

    // A frame with this field announces a codec and carries nothing to write. It is dropped at
    // once, so a change in the middle of a file has to be remembered in the pending field until
    // applyPendingCodecs().
    if (header.hasExtra32()) {
        const int32_t codec = header.extra32();
        dropFront(stream);
        const int32_t current = stream == kVideo ? videoCodec_ : audioCodec_;
        if (codec == current) return kDropped;
        if (frames_[stream] == 0) {
            // Nothing of the stream written yet: the file takes the new codec.
            if (stream == kVideo) {
                videoCodec_ = codec;
            } else {
                setAudioCodec(codec);
            }
            return kDropped;
        }
        (stream == kVideo ? pendingVideoCodec_ : pendingAudioCodec_) = codec;
        return kCodecChanged;
    }
    // Checked before the stamps and flags are used, so a frame that does not fit leaves the timing
    // untouched and can open the next file.
    if (const int full = checkLimits(stream, header)) return full;
    if (header.hasFlag26()) discontinuity_[stream] = true;
    if (stream == kVideo && header.hasFlag22()) waitForI_ = true;
    const int32_t codec = stream == kVideo ? videoCodec_ : audioCodec_;
    if (header.frameType() == codec::kEsMarkerFrame || codec < 0) {
        dropFront(stream);
        return kConsumed;
    }
    if (size < 0 || size > kMaxFrameBytes || (size > 0 && !data)) {
        dropFront(stream);
        return kDropped;
    }
    // Set by a flagged frame or after a cut inside a group. Pictures are consumed until a key
    // frame comes; MJPEG pictures all stand alone, so the first one ends the wait.
    if (stream == kVideo && header.frameType() == codec::kEsMediaFrame && waitForI_) {
        if (!header.isI() && videoCodec_ != kCodecMjpeg) {
            dropFront(stream);
            return kConsumed;
        }
        waitForI_ = false;
    }
    if (header.frameType() == codec::kEsMediaFrame && !header.isDecodeOnlyI()) {
        // Stamps and the offset count modulo 2^64: after a jump to the far
        // end of the range the times still go on exactly.
        int64_t pts = kutil::time::wrappingSub(header.pts, ptsOffset_[stream]);
        if (discontinuity_[stream] && lastPts_[stream] >= 0) {
            // The times go on from the last one.
            ptsOffset_[stream] =
                kutil::time::wrappingAdd(ptsOffset_[stream], kutil::time::wrappingSub(pts, lastPts_[stream]));
            pts = lastPts_[stream];
            discontinuity_[stream] = false;
        }
        const int64_t clock = queue->clockRate() > 0 ? queue->clockRate() : 90000;
        if (stream == kVideo && lastPts_[stream] >= 0 && pts > lastPts_[stream]) {
            // The step between the last two pictures, which finishHeader() uses when the SPS names
            // no rate. On a 90000 clock a step of 3600 is 40000 microseconds.
            usPerFrame_ = kutil::time::scale(pts - lastPts_[stream], 1000000, clock);
        }
        lastPts_[stream] = pts;
    }
    return stream == kVideo ? writeVideo(header, data, size) : writeAudio(header, data, size);
}

int AVIMux::writeAudio(const ESBufferFrameHeader& header, const uint8_t* data, int32_t size) {
    if (header.frameType() == codec::kEsSideFrame) {
        demux::CSAudioInfo info;
        if (size < static_cast<int32_t>(sizeof info)) {
            dropFront(kAudio);
            return kBadAudioInfo;
        }
        std::memcpy(&info, data, sizeof info);
        if (info.sampleRate < 1) {
            dropFront(kAudio);
            return kBadAudioInfo;
        }
        // The format is not marked as known here, so a later ADTS or WAV header still has the last
        // word.
        setAudioFormat(info.sampleRate, info.channels, info.bits);
        return kAudioDone;
    }
    if (isAac(audioCodec_) && !audioFormatKnown_ && size >= 7 && codec::isAdtsSync(data)) {
        // The rate index is four bits of byte 2; the channel count takes the lowest bit of byte 2
        // and the top two of byte 3. Bytes 0x50 and 0x80 give index 4, 44100 Hz, and 2 channels.
        sampleRate_ = static_cast<uint32_t>(codec::aacSampleRate((data[2] >> 2) & 0x0F));
        channels_ = static_cast<uint16_t>(((data[2] & 1) << 2) | (data[3] >> 6));
        audioFormatKnown_ = true;
    }
    if (audioCodec_ == kCodecWavFramed) {
        // Every frame carries a WAV header; the first one gives the format.
        codec::WavHeaderInfo wav;
        if (size < codec::kWavHeaderBytes || !codec::parseWavHeader(data, size, &wav)) {
            dropFront(kAudio);
            return kDropped;
        }
        if (!audioFormatKnown_) {
            formatTag_ = wav.format;
            channels_ = wav.channels;
            sampleRate_ = wav.sampleRate;
            bits_ = wav.bitsPerSample;
            blockAlign_ = wav.blockAlign;
            byteRate_ = wav.bitRate / 8;
            audioFormatKnown_ = true;
        }
        // The file header describes the format once for the whole stream, so each frame's own WAV
        // header is left out of the chunk.
        data += codec::kWavHeaderBytes;
        size -= codec::kWavHeaderBytes;
    }
    // Asks only for the chunk head. The sound itself may go out over several calls, with the place
    // kept by continueChunk().
    if (output_ == nullptr || output_->writableSize() < 8) return kOutputFull;
    pieces_.clear();
    pieces_.push_back({data, size});
    beginChunk(audioChunkId(), size);
    chunkHeader_ = header;
    chunkStream_ = kAudio;
    audioBytes_ += size;
    if (!continueChunk()) return kOutputFull;
    finishEntry(kAudio, header, chunkId_, chunkSize_);
    return kAudioDone;
}

// Stores the parameter sets of a frame: from a side frame they are also
// written ahead of the next picture; those inside a picture go out with it.
int AVIMux::storeSets(const uint8_t* data, int32_t size, bool fromSideFrame) {
    int32_t count = 0;
    int32_t offsets[kMaxNalUnits], sizes[kMaxNalUnits], types[kMaxNalUnits];
    const bool h265 = videoCodec_ == kCodecH265;
    const int split = h265 ? codec::splitH265NalUnits(data, size, splitAll_, kMaxNalUnits, &count, offsets, sizes, types)
                           : codec::splitH264NalUnits(data, size, splitAll_, kMaxNalUnits, &count, offsets, sizes, types);
    // No units found is told apart from a changed set: writeVideo drops a picture for the first
    // and ends the file for the second.
    if (split != 0) return -1;
    for (int32_t i = 0; i < count; ++i) {
        const int slotIndex = setIndexOf(videoCodec_, types[i]);
        if (slotIndex < 0) continue;
        SetSlot& slot = sets_[slotIndex];
        const uint8_t* unit = data + offsets[i];
        int32_t n = sizes[i];
        while (n > 1 && unit[n - 1] == 0) --n;  // zeros of the next start code
        // The first set of a kind holds for the whole file, as the picture size in the header
        // comes from the stored SPS. A different one leaves its slot alone and asks for a new
        // file, where cleared slots will accept it.
        if (!slot.bytes.empty() &&
            (static_cast<int32_t>(slot.bytes.size()) != n || std::memcmp(slot.bytes.data(), unit, n) != 0)) {
            kutil::Log::print(kutil::Log::Warning, kTag, "[%p] %s %s changed", static_cast<void*>(this),
                              h265 ? "h265" : "h264", slot.name);
            return kSetChanged;
        }
        // Such a set is not repeated from a side frame, and since its slot stays empty, later ones
        // are not compared either.
        if (n > slot.capacity) continue;  // too long to be kept
        slot.bytes.assign(unit, unit + n);
        if (fromSideFrame) slot.pending = true;
    }
    return 0;
}

namespace {

// The picture size of a JPEG from its start-of-frame segment; false when
// none is found.
bool jpegSize(const uint8_t* data, int32_t size, int32_t* width, int32_t* height) {
    // Walks the segments from the start-of-image marker. A segment's length counts its own two
    // bytes but not the two of the marker, so one of length 16 at offset 2 is followed by the next
    // at 20.
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) return false;
    int32_t at = 2;
    while (at + 4 <= size) {
        if (data[at] != 0xFF) return false;
        const uint8_t marker = data[at + 1];
        if (marker == 0xFF) {
            ++at;  // fill byte
            continue;
        }
        const int32_t length = (data[at + 2] << 8) | data[at + 3];
        // Start of frame: every kind but the huffman table, JPEG-LS extension
        // and arithmetic conditioning markers.
        const bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (sof) {
            // Height and width sit at offsets 5 to 8 from the marker, behind the length and the
            // precision byte.
            if (at + 9 > size) return false;
            *height = (data[at + 5] << 8) | data[at + 6];
            *width = (data[at + 7] << 8) | data[at + 8];
            return true;
        }
        if (marker == 0xDA || length < 2) return false;  // scan data: no frame header before it
        at += 2 + length;
    }
    return false;
}

}  // namespace

int AVIMux::writeJpeg(const ESBufferFrameHeader& header, const uint8_t* data, int32_t size) {
    if (header.frameType() == codec::kEsSideFrame) return kVideoDone;
    if (size < 1) {
        dropFront(kVideo);
        return kDropped;
    }
    // A width of 0 means not found yet, so a picture without a readable frame header leaves the
    // search to the next one.
    if (jpegWidth_ == 0) jpegSize(data, size, &jpegWidth_, &jpegHeight_);
    if (!output_ || output_->writableSize() < 12) return kOutputFull;
    pieces_.clear();
    pieces_.push_back({data, size});
    beginChunk(fourcc("00dc"), size);
    chunkHeader_ = header;
    // Set on the stored copy, which writeNext() also uses when it finishes a resumed chunk, so the
    // index gets the key-frame flag either way.
    chunkHeader_.setI(true);  // every picture stands alone
    chunkStream_ = kVideo;
    if (!continueChunk()) return kOutputFull;
    finishEntry(kVideo, chunkHeader_, chunkId_, chunkSize_);
    return kVideoDone;
}

int AVIMux::writeVideo(const ESBufferFrameHeader& header, const uint8_t* data, int32_t size) {
    if (videoCodec_ == kCodecMjpeg) return writeJpeg(header, data, size);
    const bool side = header.frameType() == codec::kEsSideFrame;
    // Run for pictures as well as side frames: finishHeader() needs an SPS even when the sets come
    // only inside the pictures.
    const int stored = size > 0 ? storeSets(data, size, side) : -1;
    if (stored == kSetChanged) return kSetChanged;
    if (side) {
        afterSideFrame_ = true;
        return kVideoDone;
    }
    if (stored != 0) {
        // No start code: nothing a decoder could take.
        dropFront(kVideo);
        return kDropped;
    }
    // Each pending set costs its bytes plus a 4-byte start code: sets of 20 and 6 bytes make a
    // prefix of 34.
    int32_t prefix = 0;
    for (const SetSlot& slot : sets_) {
        if (slot.pending && !slot.bytes.empty()) prefix += 4 + static_cast<int32_t>(slot.bytes.size());
    }
    // Must stand before the loop that clears the pending marks. Returning later without a chunk
    // begun would lose the sets, as the retry would no longer see them as pending.
    if (!output_ || output_->writableSize() < prefix + 12) return kOutputFull;
    pieces_.clear();
    for (SetSlot& slot : sets_) {
        if (!slot.pending || slot.bytes.empty()) continue;
        pieces_.push_back({kStartCode, 4});
        pieces_.push_back({slot.bytes.data(), static_cast<int32_t>(slot.bytes.size())});
        slot.pending = false;
    }
    pieces_.push_back({data, size});
    beginChunk(fourcc("00dc"), prefix + size);
    chunkHeader_ = header;
    chunkStream_ = kVideo;
    if (!continueChunk()) return kOutputFull;
    finishEntry(kVideo, header, chunkId_, chunkSize_);
    return kVideoDone;
}

// Puts the 8-byte head in front of the pieces the caller has already listed and fixes the chunk's
// place in the file. The size in the head and the index leaves out the pad byte that keeps chunks
// on even offsets.
void AVIMux::beginChunk(uint32_t chunkId, int32_t payloadBytes) {
    chunkHead_.resize(8);
    std::memcpy(chunkHead_.data(), &chunkId, 4);
    const uint32_t size = static_cast<uint32_t>(payloadBytes);
    for (int i = 0; i < 4; ++i) chunkHead_[4 + i] = static_cast<uint8_t>(size >> (8 * i));
    pieces_.insert(pieces_.begin(), Piece{chunkHead_.data(), 8});
    if (payloadBytes & 1) pieces_.push_back({kZero, 1});
    pieceIndex_ = 0;
    pieceOffset_ = 0;
    chunkId_ = chunkId;
    chunkSize_ = size;
    // Offsets count from the "movi" tag, whose 4 bytes moviSize_ starts with. The first chunk is
    // at 4; with 101 bytes of payload it takes 8 + 101 + 1 = 110, so the next is at 114.
    chunkOffset_ = static_cast<uint32_t>(moviSize_);
    // The whole chunk is counted before its bytes are out, so a chunk once begun must be completed
    // for the sizes in the header to hold.
    moviSize_ += 8 + payloadBytes + (payloadBytes & 1);
    chunkActive_ = true;
}

// Hands over as much as the output takes and returns false with the piece and offset kept, so the
// next call goes on at the same byte. Empty pieces are passed over. The output must be set, which
// the callers check before they begin a chunk.
bool AVIMux::continueChunk() {
    while (pieceIndex_ < pieces_.size()) {
        const Piece& piece = pieces_[pieceIndex_];
        const int32_t n = std::min(piece.size - pieceOffset_, output_->writableSize());
        if (n > 0) {
            output_->write(piece.data + pieceOffset_, n);
            pieceOffset_ += n;
        }
        if (pieceOffset_ < piece.size) return false;
        ++pieceIndex_;
        pieceOffset_ = 0;
    }
    chunkActive_ = false;
    return true;
}

// Called once the chunk is completely out, so the index and the frame counts never include a
// partial one.
void AVIMux::finishEntry(int stream, const ESBufferFrameHeader& header, uint32_t chunkId, uint32_t size) {
    index_.push_back({chunkId, header.isI() ? kKeyFrameFlag : 0, chunkOffset_, size});
    ++frames_[stream];
    ++groupFrames_[stream];
    if (stream == kVideo) afterSideFrame_ = false;
}

int AVIMux::writeIndex() {
    const int64_t bytes = 8 + 16 * static_cast<int64_t>(index_.size());
    // The index goes out in one write, so it needs room for all of it: 100 entries take 1608
    // bytes. When that is lacking nothing changes and the call can be repeated.
    if (!output_ || output_->writableSize() < bytes) return kOutputFull;
    std::vector<uint8_t> out(static_cast<size_t>(bytes));
    uint8_t* p = out.data();
    auto put = [&p](uint32_t v) {
        for (int i = 0; i < 4; ++i) *p++ = static_cast<uint8_t>(v >> (8 * i));
    };
    put(fourcc("idx1"));
    put(static_cast<uint32_t>(bytes - 8));
    for (const Entry& e : index_) {
        put(e.chunkId);
        put(e.flags);
        put(e.offset);
        put(e.size);
    }
    output_->write(out.data(), static_cast<int32_t>(bytes));
    return 0;
}

// Builds the real header in header_ from what the file turned out to hold and lends it through
// `out`; the bytes stay valid until header_ is reset by open(), restart() or another call. A file
// without frames has no header.
bool AVIMux::finishHeader(ByteBuffer** out) {
    const bool video = frames_[kVideo] > 0;
    const bool audio = frames_[kAudio] > 0;
    if (!video && !audio) return false;
    const int streams = video && audio ? 2 : 1;

    int32_t width = 0, height = 0, rate = 0;
    if (video && !sets_[kSps].bytes.empty()) {
        // The parsers read bit by bit, so the escape bytes inserted in the NAL unit have to go
        // first or the fields behind them would shift.
        std::vector<uint8_t> rbsp(sets_[kSps].bytes.size());
        const int32_t n = codec::removeEmulationPrevention(sets_[kSps].bytes.data(),
                                                           static_cast<int32_t>(rbsp.size()), rbsp.data());
        if (videoCodec_ == kCodecH265) {
            codec::H265SpsInfo info;
            if (codec::parseH265Sps(rbsp.data(), n, &info) == 0) {
                width = info.width;
                height = info.height;
                rate = info.frameRate;
            }
        } else {
            codec::H264SpsInfo info;
            if (codec::parseH264Sps(rbsp.data(), n, &info) == 0) {
                width = info.width;
                height = info.height;
                rate = info.frameRate;
            }
        }
    }
    // Without a rate in the SPS, the last step of the pictures; else 25.
    int64_t usPerFrame = rate > 0 ? 1000000 / rate : usPerFrame_ > 0 ? usPerFrame_ : 40000;
    // 33333 microseconds give 30 pictures a second. The lower bound of 1 covers steps longer than
    // a second, which would divide down to 0.
    if (rate <= 0) rate = static_cast<int32_t>(std::max<int64_t>(1, 1000000 / usPerFrame));
    uint32_t byteRate = byteRate_;
    if (isAac(audioCodec_) && sampleRate_ > 0) {
        // Whole seconds only: 469 frames at 48000 Hz are 10 seconds, so 160000 bytes make 16000 a
        // second. Below one second the earlier byte rate stays.
        const int64_t seconds = int64_t(frames_[kAudio]) * kAacSamplesPerFrame / sampleRate_;
        if (seconds > 0) byteRate = static_cast<uint32_t>(audioBytes_ / double(seconds));
    }

    header_.reset(nullptr, kHeaderCapacity, ByteBuffer::WriteMode);
    HeaderWriter w{header_};
    const uint32_t indexBytes = 16 * static_cast<uint32_t>(index_.size());
    w.tag("RIFF");
    // The file is kHeaderBytes + (moviSize_ - 4) + 8 + indexBytes long, since the "movi" tag is in
    // both of the first two terms, and the RIFF size leaves out the first 8 bytes.
    w.u32(static_cast<uint32_t>(kHeaderBytes - 4 + moviSize_ + indexBytes));
    w.tag("AVI ");
    w.tag("LIST");
    // The list begins at byte 12 and its contents at 20, and the "movi" list head takes the last
    // 12 bytes, hence 32. The closing JUNK therefore lies inside this list.
    w.u32(kHeaderBytes - 32);
    w.tag("hdrl");
    w.tag("avih");
    w.u32(56);
    w.u32(static_cast<uint32_t>(video ? usPerFrame : 0));
    w.u32(audio ? byteRate : 0);
    w.u32(0);
    w.u32(kMainFlags);
    w.u32(static_cast<uint32_t>(frames_[kVideo]));
    w.u32(0);
    w.u32(static_cast<uint32_t>(streams));
    w.u32(kSuggestedBuffer);
    w.u32(static_cast<uint32_t>(width));
    w.u32(static_cast<uint32_t>(height));
    w.zeros(16);
    const char* handler = videoCodec_ == kCodecH265 ? "HEVC" : videoCodec_ == kCodecMjpeg ? "MJPG" : "H264";
    if (video && videoCodec_ == kCodecMjpeg) {
        width = jpegWidth_;
        height = jpegHeight_;
    }
    if (video) {
        w.tag("LIST");
        w.u32(kStreamListBytes);
        w.tag("strl");
        w.tag("strh");
        w.u32(56);
        w.tag("vids");
        w.tag(handler);
        w.zeros(12);  // flags, priority, language, initial frames
        // Scale 1 makes the next field plain pictures a second.
        w.u32(1);
        w.u32(static_cast<uint32_t>(rate));
        w.u32(0);
        w.u32(static_cast<uint32_t>(frames_[kVideo]));
        w.u32(kSuggestedBuffer);
        w.zeros(8);  // quality, sample size
        w.u16(0);
        w.u16(0);
        w.u16(static_cast<uint16_t>(width));
        w.u16(static_cast<uint16_t>(height));
        w.tag("strf");
        w.u32(40);
        w.u32(40);
        w.u32(static_cast<uint32_t>(width));
        w.u32(static_cast<uint32_t>(height));
        w.u16(1);
        w.u16(24);
        w.tag(handler);
        w.u32(static_cast<uint32_t>(int64_t(width) * height * 3));
        w.zeros(16);
        w.tag("JUNK");
        // 84 is the "strl" tag, 64 bytes of stream header and the 8-byte heads of the format and
        // JUNK chunks.
        w.u32(kStreamListBytes - 40 - 84);
        w.zeros(kStreamListBytes - 40 - 84);
    }
    if (audio) {
        // AAC travels a frame per chunk; everything else is cut into
        // blocks of the block align, timed by the byte rate.
        const bool aac = isAac(audioCodec_);
        const uint32_t align = blockAlign_ > 0 ? blockAlign_ : 1;
        w.tag("LIST");
        w.u32(kStreamListBytes);
        w.tag("strl");
        w.tag("strh");
        w.u32(56);
        w.tag("auds");
        w.u32(0);
        w.zeros(12);
        // Scale over rate is the duration of one unit: 1024 samples for AAC, one block otherwise.
        // The length below counts the same units, and a sample size of 0 tells readers that a
        // chunk is one unit of varying size.
        w.u32(aac ? kAacSamplesPerFrame : align);
        w.u32(aac ? sampleRate_ : byteRate);
        w.u32(0);
        w.u32(aac ? static_cast<uint32_t>(frames_[kAudio]) : static_cast<uint32_t>(audioBytes_ / align));
        w.u32(kSuggestedBuffer);
        w.u32(0);
        w.u32(aac ? 0 : align);
        w.zeros(8);
        w.tag("strf");
        w.u32(18);
        w.u16(formatTag_);
        w.u16(channels_);
        w.u32(sampleRate_);
        w.u32(byteRate);
        w.u16(blockAlign_);
        w.u16(bits_);
        w.u16(0);
        w.tag("JUNK");
        w.u32(kStreamListBytes - 18 - 84);
        w.zeros(kStreamListBytes - 18 - 84);
    }
    // A missing second stream list leaves 2048 bytes, and 1016 + 2048 = 3064, so the header has
    // the same length with one stream or two.
    const int32_t junk = streams == 2 ? 1016 : 3064;
    w.tag("JUNK");
    w.u32(static_cast<uint32_t>(junk));
    w.zeros(junk);
    w.tag("LIST");
    w.u32(static_cast<uint32_t>(moviSize_));
    w.tag("movi");
    // Any other length would not match the space open() reserved, and the first chunk would be
    // overwritten or no longer follow the header.
    if (header_.position() != kHeaderBytes) return false;
    if (out) *out = &header_;
    return true;
}

void AVIMux::restart() {
    // Counts the "movi" tag itself. Codecs, limits, parameter sets, pending codecs and the longest
    // group seen are kept across files.
    moviSize_ = 4;
    index_.clear();
    frames_[0] = frames_[1] = 0;
    audioBytes_ = 0;
    lastPts_[0] = lastPts_[1] = -1;
    ptsOffset_[0] = ptsOffset_[1] = 0;
    discontinuity_[0] = discontinuity_[1] = false;
    // A file cut inside a group begins with the next key frame.
    waitForI_ = cutInsideGroup_;
    cutInsideGroup_ = false;
    groupFrames_[0] = groupFrames_[1] = 0;
    afterSideFrame_ = false;
    jpegWidth_ = jpegHeight_ = 0;
    usPerFrame_ = 0;
    choice_ = StreamChoice();
    chunkActive_ = false;
    pieces_.clear();
    header_.reset(nullptr, kHeaderCapacity, ByteBuffer::WriteMode);
}

// Call after restart(), when the old file is complete. Pending codecs are forgotten even where the
// caller keeps the current one, and the sets are cleared so that the frame that reported a changed
// set is accepted when it is offered again.
bool AVIMux::applyPendingCodecs(bool keepVideo, bool keepAudio) {
    if (pendingVideoCodec_ >= 0 && !keepVideo) videoCodec_ = pendingVideoCodec_;
    if (pendingAudioCodec_ >= 0 && !keepAudio) setAudioCodec(pendingAudioCodec_);
    pendingVideoCodec_ = pendingAudioCodec_ = -1;
    clearParameterSets();
    return open();
}

void AVIMux::clearParameterSets() {
    for (SetSlot& slot : sets_) {
        slot.bytes.clear();
        slot.pending = false;
    }
}

}  // namespace kmedia::mux
