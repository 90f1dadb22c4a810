/*
 * Parses a WAV stream and cuts its samples into frames through a state machine that does one small
 * piece of work per step call. The header states find the fmt chunk, then the data chunk, and skip
 * whatever lies between; the data state fills one frame at a time and writes it to the queue. A
 * step that lacks input or queue space keeps its state, so the owner simply calls again later.
 * position_ ties the buffer to a file offset, and a mismatch with the next frame's offset is what
 * makes the reader ask for a seek.
 */
#include "media/demux/wav_demux.h"

#include <algorithm>
#include <cstring>

#include "media/codec/frame_split.h"
#include "media/codec/media_codec_type.h"
#include "media/codec/wav_header.h"
#include "media/demux/file_probe.h"

namespace kmedia::demux {

namespace {

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// The upper half becomes unsigned before the shift, since a value such as 0x8000 moved up 16 bits
// does not fit an int. The bytes 44 AC 00 00 give 44100.
uint32_t le32(const uint8_t* p) { return le16(p) | (static_cast<uint32_t>(le16(p + 2)) << 16); }

constexpr int32_t kFmtTagPcm = 1;
constexpr int32_t kFmtTagAlaw = 6;
constexpr int32_t kFmtTagMulaw = 7;
constexpr uint32_t kFmtBytesWithExtra = 18;

// The codec this reader accepts for a fmt chunk: PCM by depth, and A-law and
// mu-law only in the 18-byte form that carries the extra-size field.
int32_t acceptedCodec(uint16_t tag, int32_t bits, uint32_t fmtSize) {
    kmedia::codec::WavHeaderInfo h;
    h.format = tag;
    h.bitsPerSample = static_cast<uint16_t>(bits);
    const int32_t codec = kmedia::codec::wavCodecOf(h);
    if (tag == kFmtTagPcm) return codec;
    if ((tag == kFmtTagAlaw || tag == kFmtTagMulaw) && fmtSize == kFmtBytesWithExtra) return codec;
    return kmedia::kCodecNone;
}

}  // namespace

// Every removal of parsed bytes goes through here so that position_ stays in step with the buffer.
// An unknown position stays -1, however much is consumed.
void WAVDemux::consume(int32_t n) {
    input_->consume(n);
    if (position_ >= 0) position_ += n;
}

int WAVDemux::step() {
    if (!input_) return kNoInput;
    switch (state_) {
    case kRiff: return readRiff();
    case kChunkHeader: return readChunkHeader();
    case kFmtBody: return copyFmt();
    case kFmtParse: return parseFmt();
    case kSkipChunk: return skipChunk();
    case kDataHeader: return readDataHeader();
    case kData: return readData();
    case kDone: return kEnd;
    }
    return kError;
}

int WAVDemux::readRiff() {
    uint8_t b[12];
    if (input_->readableSize() < 12) return inputEnded_ ? kError : kNeedInput;
    input_->peek(0, 12, b);
    if (std::memcmp(b, "RIFF", 4) != 0 || std::memcmp(b + 8, "WAVE", 4) != 0) return kNotPcm;
    consume(12);
    state_ = kChunkHeader;
    return kProgress;
}

int WAVDemux::readChunkHeader() {
    uint8_t b[8];
    if (input_->readableSize() < 8) return inputEnded_ ? kError : kNeedInput;
    input_->peek(0, 8, b);
    const uint32_t size = le32(b + 4);
    if (std::memcmp(b, "fmt ", 4) == 0) {
        // parseFmt reads body bytes 0 to 15 without further checks, so 16 is the least it can work
        // with; the upper bound limits the allocation below.
        if (size < 16 || size > kMaxFmtBytes) return kError;
        // The chunk header was only peeked at, so copyFmt copies its 8 bytes too and the body
        // starts at offset 8.
        fmt_.assign(size + 8u, 0);
        fmtFilled_ = 0;
        state_ = kFmtBody;
        return kProgress;
    }
    // RIFF chunks are padded to an even length.
    skipCount_ = int64_t{size} + 8 + (size & 1u);
    state_ = kSkipChunk;
    return kProgress;
}

// Takes whatever part of the chunk has arrived, so a chunk split over several feeds is gathered
// over several steps.
int WAVDemux::copyFmt() {
    const int32_t want = static_cast<int32_t>(fmt_.size() - fmtFilled_);
    const int32_t n = std::min(want, input_->readableSize());
    if (n <= 0) return inputEnded_ ? kError : kNeedInput;
    input_->peek(0, n, fmt_.data() + fmtFilled_);
    consume(n);
    fmtFilled_ += static_cast<size_t>(n);
    if (fmtFilled_ == fmt_.size()) state_ = kFmtParse;
    return kProgress;
}

int WAVDemux::parseFmt() {
    const uint8_t* body = fmt_.data() + 8;
    const uint32_t size = le32(fmt_.data() + 4);
    formatTag_ = le16(body);
    channels_ = le16(body + 2);
    sampleRate_ = le32(body + 4);
    byteRate_ = le32(body + 8);
    if (formatTag_ == kFmtTagPcm || size == 16 || size == 18 || size == 50) {
        blockAlign_ = le16(body + 12);
        bitsPerSample_ = le16(body + 14);
    } else if (size == 20) {
        blockAlign_ = 0;
        bitsPerSample_ = 0;
    } else {
        return kError;
    }
    codec_ = acceptedCodec(formatTag_, bitsPerSample_, size);
    if (codec_ == kmedia::kCodecNone) return kError;
    // Byte rate, block size and sample rate are divisors in later steps, so a zero must not get
    // past the header.
    if (byteRate_ == 0 || blockAlign_ == 0 || channels_ == 0 || sampleRate_ == 0) return kError;
    // A chunk padded to even length carries one more byte.
    if (size & 1u) {
        skipCount_ = 1;
        // Set before the padding byte is skipped, so that skipChunk goes on to look for the data
        // chunk and not for another fmt chunk.
        fmtSeen_ = true;
        state_ = kSkipChunk;
        return kProgress;
    }
    fmtSeen_ = true;
    state_ = kDataHeader;
    return kProgress;
}

int WAVDemux::skipChunk() {
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(skipCount_, input_->readableSize()));
    if (n <= 0 && skipCount_ > 0) return inputEnded_ ? kError : kNeedInput;
    consume(n);
    skipCount_ -= n;
    // Until a fmt chunk has been parsed, other chunks, even a data chunk, are skipped and the
    // search for fmt goes on.
    if (skipCount_ == 0) state_ = fmtSeen_ ? kDataHeader : kChunkHeader;
    return kProgress;
}

int WAVDemux::readDataHeader() {
    uint8_t b[8];
    if (input_->readableSize() < 8) return inputEnded_ ? kError : kNeedInput;
    input_->peek(0, 8, b);
    const uint32_t size = le32(b + 4);
    if (std::memcmp(b, "data", 4) != 0) {
        // The 8 header bytes are still unread and count as part of the skip: a chunk of size 5
        // takes 5 + 8 + 1 = 14 bytes. The sum is 64-bit because a size near 4 GiB would wrap.
        skipCount_ = int64_t{size} + 8 + (size & 1u);
        state_ = kSkipChunk;
        return kProgress;
    }
    consume(8);
    dataSize_ = size;
    // position_ is now just past the chunk header. With a 16-byte fmt chunk directly followed by
    // data, that is 12 + 24 + 8 = 44.
    dataStart_ = position_;
    // In exact milliseconds: dividing by the byte rate first would cut every
    // duration to whole seconds, and the end of a 2.5 s file could then not
    // be sought to.
    durationMs_ = dataSize_ * 1000 / byteRate_;
    // Whole sample frames only: a frame that split a sample frame would hand
    // the next frame a shifted channel order.
    samplesPerFrame_ = std::max<int32_t>(1, static_cast<int32_t>(int64_t{sampleRate_} * kFrameMs / 1000));
    // At 44100 Hz with 4-byte sample frames this is 882 * 4 = 3528 bytes. The 64 MiB limit also
    // keeps the value within 32 bits.
    const int64_t frameBytes = int64_t{samplesPerFrame_} * blockAlign_;
    if (frameBytes <= 0 || frameBytes > (64 << 20)) return kError;
    frameSize_ = static_cast<int32_t>(frameBytes);
    frame_.resize(static_cast<size_t>(frameSize_));
    headerDone_ = true;
    state_ = kData;
    return kHeaderDone;
}

// Queues the codec, rate, channels and depth as a side frame ahead of the first samples. The flag
// is set only after the write succeeds, so a full queue leads to another try on the next step.
bool WAVDemux::writeDescription() {
    const int32_t record[4] = {codec_, static_cast<int32_t>(sampleRate_), channels_, bitsPerSample_};
    if (!queue_->write(record, sizeof(record), true)) return false;
    kutil::container::ESBufferFrameHeader h;
    h.setFrameType(kmedia::codec::kEsSideFrame);
    queue_->setTailHeader(h);
    queue_->markEnd();
    descriptionSent_ = true;
    return true;
}

int WAVDemux::beginFrame() {
    const int64_t end = dataStart_ + dataSize_;
    const int64_t expected = dataStart_ + int64_t{frameSize_} * frameIndex_;
    if (expected >= end) {
        state_ = kDone;
        return kEnd;
    }
    // Sequential reading arrives at the expected offset by itself, while the -1 left by reset
    // never matches. With data at 44 and 3528-byte frames, frame 10 belongs at 35324. The request
    // repeats on each step until applySeek moves position_.
    if (position_ != expected) {
        seekTarget_ = expected;
        return kSeekNeeded;
    }
    int64_t wanted = std::min<int64_t>(frameSize_, end - expected);
    wanted -= wanted % blockAlign_;
    if (wanted <= 0) {
        state_ = kDone;
        return kEnd;
    }
    frameWanted_ = static_cast<int32_t>(wanted);
    frameFilled_ = 0;
    return kProgress;
}

int WAVDemux::writeFrame() {
    // A full queue leaves the filled frame and its index untouched, so the next step writes the
    // same frame again.
    if (!queue_->write(frame_.data(), static_cast<unsigned>(frameFilled_), true)) return kQueueFull;
    kutil::container::ESBufferFrameHeader h;
    h.setFrameType(kmedia::codec::kEsMediaFrame);
    // Computed from the sample count so that rounding does not add up: at 11025 Hz a frame has 220
    // samples, and frame 100 starts at 1995 ms, not 2000.
    h.pts = h.dts = frameIndex_ * samplesPerFrame_ * 1000 / sampleRate_;
    queue_->setTailHeader(h);
    queue_->markEnd();
    ++frameIndex_;
    frameWanted_ = 0;
    frameFilled_ = 0;
    return kFrameQueued;
}

int WAVDemux::readData() {
    // A-law and mu-law files pass the header states, so a probe can report them, but their samples
    // are not read here.
    if (formatTag_ != kFmtTagPcm) return kNotPcm;
    if (!queue_) return kNoQueue;
    if (frameWanted_ == 0) {
        const int r = beginFrame();
        if (r != kProgress) return r;
    }
    // Comes after beginFrame, so an empty data chunk ends the stream without queuing a
    // description.
    if (!descriptionSent_ && !writeDescription()) return kQueueFull;
    const int32_t n = std::min(frameWanted_ - frameFilled_, input_->readableSize());
    if (n > 0) {
        input_->peek(0, n, frame_.data() + frameFilled_);
        consume(n);
        frameFilled_ += n;
    }
    if (frameFilled_ < frameWanted_) {
        if (!inputEnded_ || input_->readableSize() > 0) return kNeedInput;
        // The file holds less than its header claims: queue what is whole.
        frameFilled_ -= frameFilled_ % blockAlign_;
        state_ = kDone;
        if (frameFilled_ > 0) {
            const int r = writeFrame();
            // The trimmed frame is kept and the state goes back to kData, so the next step gets
            // here again and repeats the write.
            if (r == kQueueFull) state_ = kData;
            return r;
        }
        return kEnd;
    }
    return writeFrame();
}

int WAVDemux::seek(int64_t ms) {
    if (!headerDone_ || ms < 0 || ms > durationMs_ || frameSize_ <= 0) return -1;
    // A frame is whole sample frames, not exactly 20 ms at every rate (220
    // samples at 11025 Hz): count frames in samples, or a long seek lands
    // seconds early.
    frameIndex_ = ms * sampleRate_ / (int64_t{1000} * samplesPerFrame_);
    seekTarget_ = dataStart_ + int64_t{frameSize_} * frameIndex_;
    if (state_ == kDone) state_ = kData;
    return 0;
}

// Call this once the input is repositioned and before new bytes are fed, because it empties the
// buffer. The end-of-input mark is cleared too, as more bytes will follow.
void WAVDemux::applySeek() {
    if (input_) input_->reset();
    position_ = seekTarget_;
    inputEnded_ = false;
    frameWanted_ = 0;
    frameFilled_ = 0;
}

// frameIndex_ is kept, so the frame that was being filled is asked for again from its start.
// Before the header is done, parsing continues where it was.
void WAVDemux::reset() {
    frameWanted_ = 0;
    frameFilled_ = 0;
    inputEnded_ = false;
    if (headerDone_) {
        position_ = -1;
        if (state_ == kDone) state_ = kData;
    }
}

void WAVDemux::clearQueue() {
    if (queue_) queue_->clear();
}

int WAVDemux::probe(const std::string& path, WavProbeInfo& info) {
    WAVDemux reader;
    int64_t size = 0;
    const bool found = probeFileWith(
        path, 64 * 1024 + 1, &size,
        [&reader](kutil::container::SystemBuffer* buffer) {
            // The shared pointer is built on an empty owner, so it points at the buffer without
            // ever deleting it.
            if (!reader.input_) reader.setInput(std::shared_ptr<kutil::container::SystemBuffer>(
                                    std::shared_ptr<kutil::container::SystemBuffer>(), buffer));
            const int r = reader.step();
            if (r == kHeaderDone) return ProbeStep::kDone;
            // Once the input has ended, a header state that lacks bytes returns kError, so a
            // truncated file fails here and does not wait for more.
            if (r == kError || r == kNotPcm) return ProbeStep::kFailed;
            return r == kNeedInput ? ProbeStep::kNeedInput : ProbeStep::kGoOn;
        },
        [&reader] { reader.setEndOfInput(); });
    if (!found) return -1;
    info.codec = reader.codec();
    info.bitsPerSample = reader.bitsPerSample();
    info.channels = reader.channels();
    info.sampleRate = reader.sampleRate();
    info.durationMs = reader.durationMs();
    info.fileSize = size;
    return 0;
}

}  // namespace kmedia::demux
