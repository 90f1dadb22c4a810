/*
 * Reads MPEG audio as a state machine that takes one small step at a time: it passes an ID3v2 tag,
 * finds the first frame, reports the stream's properties and then writes one frame per step to the
 * output queue. Handlers peek at the input and consume only what they have finished with, so a
 * step that lacks bytes or queue room can simply be repeated. `position_` follows the stream
 * offset of the next unread byte, and both the seek logic and the timestamps build on it. A seek
 * guesses a byte offset from the time, returns to the sync state and derives the new timestamp
 * from the place where a frame was found.
 */
#include "media/demux/mp3_demux.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "media/codec/frame_split.h"
#include "util/log/log.h"

namespace kmedia::demux {

namespace {

const char* const kTag = "MP3Demux";
// With this scale a frame lasts a whole number of units: 1152 samples are 368640 units, and at
// 44100 Hz the queue's clock rate is 14112000.
constexpr int32_t kTimestampScale = 320;  // timestamp units per sample
constexpr int32_t kId3HeaderBytes = 10;

// Rows are indexed by the raw version bits: 0 is MPEG-2.5, 2 is MPEG-2, 3 is MPEG-1. Row 1 is the
// reserved value, which parseFrameHeader refuses before it looks anything up.
constexpr int32_t kSampleRates[4][3] = {
    {11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
// kbit/s: MPEG-1 Layers I, II, III; MPEG-2/2.5 Layer I; MPEG-2/2.5 Layers II and III.
constexpr int32_t kBitRates[5][15] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
};

uint32_t be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Bit rate, padding and channel mode are left out because they may change from frame to frame
// within one stream.
bool sameStream(const MPEGAudioHeader& a, const MPEGAudioHeader& b) {
    return a.version == b.version && a.layer == b.layer && a.sampleRateIndex == b.sampleRateIndex;
}

}  // namespace

// Needs four readable bytes. Either output may be null, and neither is touched on failure. For FF
// FB 90 00 the version bits are 3 and the layer bits 1, so this is MPEG-1 Layer III at 128 kbit/s
// and 44100 Hz: 1152 * 128000 / 44100 / 8 gives a frame of 417 bytes.
bool MP3Demux::parseFrameHeader(const uint8_t* b, MPEGAudioHeader* h, MPEGAudioFrameInfo* f) {
    if (b[0] != 0xFF || b[1] < 0xE0) return false;
    MPEGAudioHeader x;
    x.sync = 0x7FF;
    x.version = (b[1] >> 3) & 3;
    x.layer = (b[1] >> 1) & 3;
    x.protection = b[1] & 1;
    x.bitRateIndex = b[2] >> 4;
    x.sampleRateIndex = (b[2] >> 2) & 3;
    x.padding = (b[2] >> 1) & 1;
    x.privateBit = b[2] & 1;
    x.channelMode = b[3] >> 6;
    x.modeExtension = (b[3] >> 4) & 3;
    x.copyright = (b[3] >> 3) & 1;
    x.original = (b[3] >> 2) & 1;
    x.emphasis = b[3] & 3;
    if (x.version == 1 || x.layer == 0 || x.bitRateIndex == 15 || x.sampleRateIndex == 3) return false;
    const bool mpeg1 = x.version == 3;
    const int layerNumber = 4 - x.layer;  // 1, 2 or 3
    const int row = mpeg1 ? layerNumber - 1 : (layerNumber == 1 ? 3 : 4);
    MPEGAudioFrameInfo i;
    i.sampleRate = kSampleRates[x.version][x.sampleRateIndex];
    i.bitRate = kBitRates[row][x.bitRateIndex] * 1000;
    i.samplesPerFrame = layerNumber == 1 ? 384 : (layerNumber == 2 || mpeg1) ? 1152 : 576;
    i.frameLength = static_cast<int32_t>(int64_t{i.samplesPerFrame} * i.bitRate / i.sampleRate / 8) +
                    x.padding * (layerNumber == 1 ? 4 : 1);
    // Bit rate index 0 leaves the rate open, so no length can be worked out from the header. The
    // length must also exceed the four header bytes, since examineFirstFrame looks at what follows
    // them.
    if (i.bitRate == 0 || i.frameLength <= 4) return false;
    i.channels = x.channelMode == 3 ? 1 : 2;
    i.durationMs = i.samplesPerFrame * 1000.0 / i.sampleRate;
    i.sideInfoSize = mpeg1 ? (i.channels == 1 ? 17 : 32) : (i.channels == 1 ? 9 : 17);
    if (h) *h = x;
    if (f) *f = i;
    return true;
}

// Taking bytes from the input anywhere else would leave `position_` behind and shift
// `firstAudioAt_` and the timestamps after a seek.
void MP3Demux::consume(int32_t n) {
    input_->consume(n);
    position_ += n;
}

// Only the input side starts afresh here; the parse state, stream properties and timestamps stay
// as they were. If attaching fails, `input_` remains null and parse() answers kNoInput.
bool MP3Demux::setInputStream(kutil::AsyncFile* stream) {
    input_.reset();
    if (!stream_.attach(stream)) return false;
    input_ = stream_.buffer();
    position_ = 0;
    inputEnded_ = false;
    return true;
}

void MP3Demux::release() {
    // The assignment below puts every member back to its default, so the queue pointer has to be
    // saved first.
    kutil::container::ESBufferQueue* queue = queue_;
    *this = MP3Demux();
    queue_ = queue;
}

int MP3Demux::parse() {
    if (!input_) return kNoInput;
    // With no stream attached, a call makes a single step on whatever `input_` holds.
    if (!stream_.attached()) return step();
    // This reader never asks to be fed from elsewhere: its seeks move the stream.
    constexpr int kNoReposition = INT32_MIN;
    return stream_.run({kNeedInput, kNoReposition, kError}, [this] { return step(); },
                       [this] { return position_; }, [this] { inputEnded_ = true; });
}

int MP3Demux::step() {
    switch (state_) {
    case kStart: {
        // Once the input has ended, fewer than ten bytes still go to readId3v2Header, which
        // answers 3 for them, so a very short input moves on to the sync state instead of waiting.
        if (input_->readableSize() < kId3HeaderBytes && !inputEnded_) return kNeedInput;
        const int r = readId3v2Header();
        if (r == 3) {
            info_.hasId3v2 = false;
            state_ = kSync;
            return kProgress;
        }
        return r;
    }
    case kCopyTag: return copyTag();
    case kWalkTag: {
        const int r = parseId3v2();
        if (r != 0) return r;
        state_ = kSync;
        return kProgress;
    }
    case kFrames: {
        const int r = headerNeeded_ ? checkNextFrame() : readFrame();
        // 8, 7 and 6 are signals between the handlers and this switch: an APE tag, an ID3v1 tag
        // and the end of the audio. They only select the next state, whose handler runs on the
        // following step.
        if (r == 8) state_ = kApeHeader;
        else if (r == 7) state_ = kId3v1;
        else if (r == 6) state_ = kDone;
        else return r;
        return kProgress;
    }
    case kSync: {
        const int r = syncFirstFrame();
        if (r == 0) {
            state_ = kFrames;
            return kProgress;
        }
        if (r == 6) {
            state_ = kDone;
            return kProgress;
        }
        // Without an ID3v2 tag the input has to begin with a frame, so the first mismatch settles
        // the matter. After a tag, after a seek or once a first frame was examined, a mismatch
        // costs one byte and the search goes on.
        if (r == kError && !info_.hasId3v2 && !seekPending_ && !firstFrameExamined_) return kNotMpegAudio;
        return r == kNeedInput ? kNeedInput : kProgress;
    }
    case kId3v1: return readId3v1();
    case kApeHeader: return readApeHeader();
    case kApeSkip: return skipApe();
    case kDone: return kEnd;
    }
    return kError;
}

int MP3Demux::readId3v2Header() {
    uint8_t b[kId3HeaderBytes];
    if (input_->readableSize() < kId3HeaderBytes) return 3;  // too short for a tag at the end of the input
    input_->peek(0, kId3HeaderBytes, b);
    if (std::memcmp(b, "ID3", 3) != 0) return 3;
    consume(kId3HeaderBytes);
    if (b[3] == 0xFF || b[4] == 0xFF) return kError;
    if ((b[6] | b[7] | b[8] | b[9]) & 0x80) return kError;
    id3Version_ = b[3];
    id3Flags_ = b[5];
    info_.hasId3v2 = true;
    // Each size byte carries seven bits, which is why a set top bit was refused above: 00 00 02 01
    // means 2 * 128 + 1 = 257 bytes, not counting the ten-byte header.
    info_.id3v2Size = (uint32_t{b[6]} << 21) | (uint32_t{b[7]} << 14) | (uint32_t{b[8]} << 7) | b[9];
    if (info_.id3v2Size > kMaxCopiedTagBytes) {
        // A non-zero `skipLeft_` tells copyTag to discard the tag instead of storing it.
        skipLeft_ = info_.id3v2Size;
        tag_.clear();
    } else {
        tag_.clear();  // grown as the bytes arrive
        skipLeft_ = 0;
    }
    tagFilled_ = 0;
    state_ = kCopyTag;
    return kProgress;
}

int MP3Demux::copyTag() {
    if (skipLeft_ > 0) {
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(skipLeft_, input_->readableSize()));
        if (n == 0) return inputEnded_ ? kError : kNeedInput;
        consume(n);
        skipLeft_ -= n;
        if (skipLeft_ == 0) state_ = kSync;  // too large to walk
        return kProgress;
    }
    // `tagFilled_` lasts across calls, so the tag may arrive in pieces, and memory grows with the
    // bytes received rather than with the declared size. An empty tag passes straight to the
    // walking state.
    const int32_t n = static_cast<int32_t>(std::min<size_t>(info_.id3v2Size - tagFilled_, input_->readableSize()));
    if (n > 0) {
        tag_.resize(tagFilled_ + static_cast<size_t>(n));
        input_->peek(0, n, tag_.data() + tagFilled_);
        consume(n);
        tagFilled_ += static_cast<size_t>(n);
    }
    if (tagFilled_ < info_.id3v2Size) return inputEnded_ && n == 0 ? kError : kNeedInput;
    state_ = kWalkTag;
    return kProgress;
}

int MP3Demux::parseId3v2() {
    size_t left = tag_.size();
    size_t at = 0;
    size_t frameHeader = 10;
    if (id3Version_ == 2) {
        if (id3Flags_ & 0x40) {
            kutil::Log::print(kutil::Log::Debug, kTag, "ID3v2Parse failure: reason is compression");
            return kError;
        }
        frameHeader = 6;
    } else if (id3Version_ < 2 || id3Version_ > 4) {
        kutil::Log::print(kutil::Log::Debug, kTag, "ID3v2Parse failure: reason is version");
        return kError;
    } else if (id3Flags_ & 0x40) {
        if (left < 4) return kError;
        uint32_t size = be32(tag_.data());
        // Version 4 counts the four size bytes in this size and version 3 does not. Both are
        // brought to the bytes after the field: a stored 6 in version 4 becomes 2, and the frames
        // start at offset 6.
        if (id3Version_ == 4) size = size >= 4 ? size - 4 : 0;
        // The sum is made in 64 bits because a size near the 32-bit limit would wrap to a small
        // number and pass the check.
        if (uint64_t{left} < uint64_t{size} + 4) {
            kutil::Log::print(kutil::Log::Debug, kTag, "ID3v2Parse failure: reason is extended header too long");
            return kError;
        }
        at = 4 + size;
        left -= 4 + size;
    }
    if (left < frameHeader && tag_.size() > 0 && at == 0) return kError;
    // The frames are walked over only: their contents are not used.
    while (left >= frameHeader) {
        const uint8_t* h = tag_.data() + at;
        const uint32_t size = frameHeader == 6 ? (uint32_t{h[3]} << 16) | (uint32_t{h[4]} << 8) | h[5] : be32(h + 4);
        const bool named = std::all_of(h, h + (frameHeader == 6 ? 3 : 4),
                                       [](uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
        at += frameHeader;
        left -= frameHeader;
        if (size == 0 || !named || size > left) break;  // padding or damage: the rest is skipped
        at += size;
        left -= size;
    }
    return 0;
}

// Accepts an offset only if a second header of the same stream follows exactly one frame length
// later, since four bytes inside other data can look like a header by chance. Nothing is consumed
// on success: the frame stays in the input for readFrame. The input buffer must be able to hold a
// whole frame plus four bytes, or the wait for the second header never ends.
int MP3Demux::syncFirstFrame() {
    const int32_t readable = input_->readableSize();
    if (readable < 4) return inputEnded_ ? 6 : kNeedInput;
    uint8_t b[4];
    input_->peek(0, 4, b);
    MPEGAudioHeader first;
    MPEGAudioFrameInfo info;
    bool ok = parseFrameHeader(b, &first, &info);
    // When the input has ended before a second header could arrive, neither branch applies and the
    // first header is accepted alone.
    if (ok && readable >= info.frameLength + 4) {
        input_->peek(info.frameLength, 4, b);
        MPEGAudioHeader second;
        ok = parseFrameHeader(b, &second, nullptr) && sameStream(first, second);
    } else if (ok && !inputEnded_ && readable < info.frameLength + 4) {
        return kNeedInput;  // the second header decides
    }
    if (!ok) {
        // Dropping a single byte makes the next call test the next offset.
        consume(1);
        return kError;
    }
    header_ = first;
    frame_ = info;
    headerNeeded_ = false;
    if (seekPending_) {
        // The stamp follows from where the search landed.
        seekPending_ = false;
        // The frame total of the Xing header can end playback only if frames are counted from the
        // first one; after any other landing the count is an estimate.
        countFromStart_ = position_ == firstAudioAt_;
        if (firstAudioAt_ >= 0 && position_ >= firstAudioAt_) {
            // The mean stays fractional, because whole frame lengths would add up to a drift over
            // a long file. At 128 kbit/s and 44100 Hz it is 417.96 bytes, so landing 41796 bytes
            // past the first frame gives index 100 and the stamp 100 * 1152 * 320 = 36864000.
            double meanLength = double(frame_.samplesPerFrame) * frame_.bitRate / 8.0 / frame_.sampleRate;
            if (xingFrames_ > 0 && info_.fileSize > firstAudioAt_) {
                meanLength = double(info_.fileSize - firstAudioAt_) / double(xingFrames_);
            }
            const int64_t index = std::llround(double(position_ - firstAudioAt_) / meanLength);
            seekTimestamp_ = index * frame_.samplesPerFrame * kTimestampScale;
            framesWritten_ = index;
        }
    }
    if (firstAudioAt_ < 0) firstAudioAt_ = position_;
    return 0;
}

int MP3Demux::checkNextFrame() {
    if (countFromStart_ && xingFrames_ >= 0 && framesWritten_ >= xingFrames_) return 6;
    // Eight bytes are needed to recognise the longer tag name. The tags are only peeked at here,
    // as their own handlers check and consume them.
    if (input_->readableSize() < 8) return inputEnded_ ? 6 : kNeedInput;
    uint8_t b[8];
    input_->peek(0, 8, b);
    if (std::memcmp(b, "APETAGEX", 8) == 0) return 8;
    if (std::memcmp(b, "TAG", 3) == 0) return 7;
    if (!parseFrameHeader(b, &header_, &frame_)) {
        // Damaged data between frames leads back to the byte-by-byte search instead of ending the
        // stream.
        state_ = kSync;
        return 0;
    }
    // Cleared before the length check, so that a call repeated after a wait goes straight to
    // readFrame with the header already parsed.
    headerNeeded_ = false;
    if (input_->readableSize() < frame_.frameLength) return inputEnded_ ? 6 : kNeedInput;
    return readFrame();
}

// `data` starts after the four header bytes. The tag lies behind the side information, and behind
// a two-byte checksum when the protection bit is 0: for MPEG-1 stereo at offset 32, or 34 with the
// checksum. `vbrKind_` becomes 1 for an ordinary audio frame and 2 for a frame that carries the
// tag.
int MP3Demux::parseXingHeader(const uint8_t* data, int32_t size) {
    int32_t at = frame_.sideInfoSize + (header_.protection == 0 ? 2 : 0);
    if (size < at + 4) return kError;
    if ((std::memcmp(data + at, "Xing", 4) != 0 && std::memcmp(data + at, "Info", 4) != 0) || size < at + 8 ||
        data[at + 4] != 0) {
        vbrKind_ = 1;
        return 0;
    }
    // The optional fields follow in the order of their flag bits, so even an unused one must be
    // stepped over. With all four present, the frame count is at 8 from the tag's start, the byte
    // count at 12, the 100-byte table at 16 and the last field at 116.
    const uint32_t flags = be32(data + at + 4);
    at += 8;
    if (flags & 1) {
        if (size < at + 4) return kError;
        xingFrames_ = be32(data + at);
        at += 4;
    }
    if (flags & 2) {
        if (size < at + 4) return kError;
        xingBytes_ = be32(data + at);
        at += 4;
    }
    if (flags & 4) {
        if (size < at + 100) return kError;
        at += 100;
    }
    if ((flags & 8) && size < at + 4) return kError;
    vbrKind_ = 2;
    return 0;
}

void MP3Demux::updateInfo() {
    if (info_.fileSize == 0) {
        info_.fileSize = (info_.hasId3v2 ? int64_t{info_.id3v2Size} + kId3HeaderBytes : 0) + std::max<int64_t>(xingBytes_, 0);
    }
    // Without a stored count the total is an estimate that takes all frames to be as long as this
    // one: 4170000 bytes at 417 give 10000 frames, or 261224 ms at 44100 Hz.
    if (xingFrames_ >= 0) info_.frameCount = xingFrames_;
    else info_.frameCount = frame_.frameLength > 0 ? info_.fileSize / frame_.frameLength : 0;
    info_.sampleRate = frame_.sampleRate;
    info_.channels = frame_.channels;
    info_.reserved = frame_.reserved;
    info_.samplesPerFrame = frame_.samplesPerFrame;
    info_.durationMs = static_cast<uint64_t>(double(info_.frameCount) * frame_.durationMs);
}

int MP3Demux::examineFirstFrame() {
    const int32_t length = frame_.frameLength;
    if (input_->readableSize() < length) return inputEnded_ ? 6 : kNeedInput;
    scratch_.resize(static_cast<size_t>(length));
    input_->peek(0, length, scratch_.data());
    const int r = parseXingHeader(scratch_.data() + 4, length - 4);
    if (r < 0) return r;
    updateInfo();
    // The tag frame holds no sound, so it is consumed and the audio begins after it. An ordinary
    // first frame stays in the input and is written later like the others.
    if (vbrKind_ == 2) {
        consume(length);
        firstAudioAt_ = position_;
    }
    firstFrameExamined_ = true;
    headerNeeded_ = true;
    return kInfoReady;
}

int MP3Demux::readFrame() {
    // Comes before the queue check, so the stream's properties can be had with no queue set;
    // probeFile depends on that.
    if (!firstFrameExamined_) return examineFirstFrame();
    if (!queue_) return kNoQueue;
    if (!headerPushed_) {
        kutil::container::ESBufferFrame marker;
        marker.setFrameType(kmedia::codec::kEsMarkerFrame);
        marker.setHasExtra32(true);
        marker.setExtra32(kCodec);
        if (!queue_->push(&marker)) return kQueueFull;
        headerPushed_ = true;
    }
    const int32_t length = frame_.frameLength;
    // Room is secured before any input is consumed. On kQueueFull the frame stays in the input and
    // `headerNeeded_` stays false, so the next call tries the same frame again.
    if (queue_->size() >= kMaxQueuedFrames || !queue_->reserve(length, true)) return kQueueFull;
    if (input_->readableSize() < length) return inputEnded_ ? 6 : kNeedInput;
    scratch_.resize(static_cast<size_t>(length));
    input_->peek(0, length, scratch_.data());
    if (!queue_->write(scratch_.data(), static_cast<unsigned>(length), true)) {
        kutil::Log::print(kutil::Log::Debug, kTag, "should not copy audio data fail");
        return kQueueFull;
    }
    consume(length);
    // The first frame after a start or a seek takes the seek's stamp, or 0; later ones add the
    // length of a frame, 368640 units for 1152 samples.
    const int64_t ts = lastTimestamp_ < 0 ? (seekTimestamp_ >= 0 ? seekTimestamp_ : 0)
                                          : lastTimestamp_ + int64_t{frame_.samplesPerFrame} * kTimestampScale;
    seekTimestamp_ = -1;
    if (lastTimestamp_ < 0) queue_->setClockRate(frame_.sampleRate * kTimestampScale);
    kutil::container::ESBufferFrameHeader h;
    h.setFrameType(kmedia::codec::kEsMediaFrame);
    h.setI(true);
    h.pts = h.dts = ts;
    queue_->setTailHeader(h);
    queue_->markEnd();
    lastTimestamp_ = ts;
    ++framesWritten_;
    headerNeeded_ = true;
    return kFrameWritten;
}

int MP3Demux::readId3v1() {
    if (input_->readableSize() < 128) return inputEnded_ ? kEnd : kNeedInput;
    uint8_t b[3];
    input_->peek(0, 3, b);
    if (std::memcmp(b, "TAG", 3) != 0) return kError;
    consume(128);
    state_ = kDone;
    return kProgress;
}

// Size and flags are little-endian, so the size bytes 00 01 00 00 mean 256. That size leaves out
// the 32 bytes consumed here. Parsing returns to the frame state afterwards, because an ID3v1 tag
// may still follow.
int MP3Demux::readApeHeader() {
    if (input_->readableSize() < 32) return inputEnded_ ? kEnd : kNeedInput;
    uint8_t b[32];
    input_->peek(0, 32, b);
    if (std::memcmp(b, "APETAGEX", 8) != 0) return kError;
    consume(32);
    skipLeft_ = (int64_t{b[15]} << 24) | (int64_t{b[14]} << 16) | (int64_t{b[13]} << 8) | b[12];
    const uint32_t flags = (uint32_t{b[23]} << 24) | (uint32_t{b[22]} << 16) | (uint32_t{b[21]} << 8) | b[20];
    // A footer (no header flag) ends the tag: nothing of it is left to skip.
    if (!(flags & (1u << 29))) skipLeft_ = 0;
    state_ = kApeSkip;
    return kProgress;
}

int MP3Demux::skipApe() {
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(skipLeft_, input_->readableSize()));
    if (n == 0 && skipLeft_ > 0) return inputEnded_ ? kEnd : kNeedInput;
    consume(n);
    skipLeft_ -= n;
    if (skipLeft_ == 0) {
        state_ = kFrames;
        headerNeeded_ = true;
    }
    return kProgress;
}

// Works only once the duration is known, that is after kInfoReady. The offset is proportional to
// the time: in an untagged file of 1000000 bytes lasting 60000 ms, 30000 ms leads to byte 500000.
// It rarely hits a frame boundary, so syncFirstFrame searches on from there and corrects the
// stamp.
int MP3Demux::seek(int64_t ms) {
    if (info_.durationMs == 0 || info_.frameCount == 0 || ms < 0 || static_cast<uint64_t>(ms) > info_.durationMs) {
        return kError;
    }
    const int64_t d = info_.hasId3v2 ? int64_t{info_.id3v2Size} + kId3HeaderBytes : 0;
    seekPosition_ = d + static_cast<int64_t>(double(ms) / double(info_.durationMs) * double(info_.fileSize - d));
    if (ms <= 0 && firstAudioAt_ >= 0) seekPosition_ = firstAudioAt_;
    seekPending_ = true;
    countFromStart_ = false;
    seekTimestamp_ = 0;
    lastTimestamp_ = -1;
    framesWritten_ = 0;
    headerNeeded_ = true;
    inputEnded_ = false;
    state_ = kSync;
    // Bytes buffered from the old place must go before the stream moves, or they would be parsed
    // as if they lay at the new offset. Without an attached stream, whoever fills `input_` has to
    // continue from `seekPosition_`.
    if (input_) input_->reset();
    if (stream_.attached()) stream_.moveTo(seekPosition_);
    position_ = seekPosition_;
    return 0;
}

// `state_`, `position_` and the stream's properties are kept, as are the bytes in the input.
void MP3Demux::reset() {
    headerNeeded_ = true;
    header_ = MPEGAudioHeader();
    frame_ = MPEGAudioFrameInfo();
    lastTimestamp_ = -1;
    framesWritten_ = 0;
    inputEnded_ = false;
}

void MP3Demux::clearOutput() {
    if (queue_) queue_->clear();
    // The codec marker went with the queue's contents, so readFrame has to push it again ahead of
    // the next frame.
    headerPushed_ = false;
}

int MP3Demux::probeFile(const std::string& path, MP3Info* out) {
    if (!out) return -1;
    static const std::string kScheme = "file://";
    const std::string file = path.compare(0, kScheme.size(), kScheme) == 0 ? path.substr(kScheme.size()) : path;
    kutil::AsyncFile stream;
    if (stream.open(file, std::ios_base::in | std::ios_base::binary) != kutil::AsyncFile::Ok) return -1;
    const int64_t size = stream.size();
    // Declared after the stream it reads from, and so destroyed before it.
    MP3Demux reader;
    if (size < 0 || !reader.setInputStream(&stream)) return -1;
    reader.setFileSize(size);
    int r = kProgress;
    while (r == kProgress || r == kFrameWritten) r = reader.parse();
    // No queue is set, so a good file stops the loop at kInfoReady; any other answer means that no
    // usable first frame was found.
    if (r != kInfoReady) return -1;
    reader.updateInfo();
    *out = reader.info();
    return 0;
}

}  // namespace kmedia::demux
