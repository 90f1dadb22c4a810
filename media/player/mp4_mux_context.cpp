/*
 * Turns queued audio and video frames into MP4 samples, at most one per writeNextSample() call,
 * and sends their bytes to a byte ring or, through a memory buffer, to a file. create() sizes the
 * tables first; the ftyp and mdat headers must precede the samples, because fileOffset_ counts
 * from them. Each call picks a track, checks codec changes and limits, corrects the time stamps,
 * writes the payload and lets finishSample() record the slot. When a limit or codec change ends a
 * file, resetForNewFile() and applyPendingCodecs() prepare the next one. The file route ends with
 * flushPendingData(), then finishFile().
 */
#include "media/player/mp4_mux_context.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <new>

#include "media/codec/adts_header.h"
#include "media/codec/frame_split.h"
#include "media/codec/media_codec_type.h"
#include "media/codec/nal_units.h"
#include "media/codec/wav_header.h"
#include "media/player/mp4_info_file.h"
#include "util/log/log.h"

namespace kmedia::player {

using kutil::Log;
using kutil::container::ByteBuffer;
using kutil::container::ESBufferFrameHeader;
using kutil::container::ESBufferQueue;
using mp4util::fourcc;

namespace {

constexpr const char* kTag = "MP4Mux";
// The ftyp, free and mdat headers take at most 32 + 16 = 48 bytes of this.
constexpr int32_t kHeaderBufferBytes = 128;
// Serves twice: as the largest time stamp step that is believed, and doubled as the reserve
// durationFull() keeps for the next sample's step and delta.
constexpr int64_t kTimestampJumpSeconds = 10;
constexpr int64_t kResumeSlackMs = 1000;
// Eight 32-bit words, with the avc1 brand; the short form leaves that brand out and has seven, 28
// bytes.
constexpr uint32_t kFtypLongBytes = 32;
constexpr uint32_t kFtypShortBytes = 28;

int64_t utcSeconds() { return static_cast<int64_t>(::time(nullptr)); }

uint16_t readBe16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// a before b, timestamps in two clock rates compared by cross-multiplication.
bool earlier(int64_t aPts, int64_t aRate, int64_t bPts, int64_t bRate) {
    // The products need 128 bits, since a 64-bit stamp times a clock rate can overflow. Example:
    // 7900 at 8000 Hz against 90000 at 90000 Hz gives 711,000,000 < 720,000,000, so the first is
    // earlier. Equal times give false.
    return static_cast<__int128>(aPts) * bRate < static_cast<__int128>(bPts) * aRate;
}

bool isH26x(int32_t codec) { return codec == kCodecH264 || codec == kCodecH265; }

// The correction of the stamp `pts` after `lastRawPts`: a jump of more than
// 10 s, or any step at a discontinuity, is taken away.
int64_t correctionAt(int64_t correction, int64_t lastRawPts, int64_t pts, bool discontinuity, int64_t clockRate) {
    const int64_t jump = mp4util::sub(pts, lastRawPts);
    const int64_t limit = kTimestampJumpSeconds * clockRate;
    // Adding the whole jump puts the new stamp on the previous one's corrected value. At 90000 Hz
    // the limit is 900000: after raw 900000, a raw 2700000 jumps by 1800000, the correction grows
    // by that much, and the result is 900000 again. A jump of exactly 10 s is let through.
    if (discontinuity || jump > limit || jump < -limit) return mp4util::add(correction, jump);
    return correction;
}

// Leaves both outputs untouched for any other codec, so a rate and channel count set earlier
// survive the call.
void describeG711(int32_t codec, int32_t* sampleRateIndex, int32_t* channels) {
    if (codec == kCodecG711A) {
        *sampleRateIndex = codec::aacSampleRateIndex(8000);
        *channels = 1;
    } else if (codec == kCodecG711U) {
        // mu-law of unknown rate is taken as 16 kHz.
        *sampleRateIndex = codec::aacSampleRateIndex(16000);
        *channels = 1;
    }
}

}  // namespace

// Holds no sample slots until create() sizes them.
MP4MuxContext::MP4MuxContext() { resetFields(kDefaultCapacity); }

MP4MuxContext::~MP4MuxContext() = default;

// Track kind 1 is audio alone, 2 video alone and 3 both; -1 leaves the tables for a later
// allocateTables() call. Everything set before this call is lost, as resetFields() runs first, so
// codecs, queues and the output have to be set afterwards.
void MP4MuxContext::create(int32_t capacity, int32_t trackKind) {
    resetFields(capacity);
    for (Track& t : tracks_) t.ring.assignZeroed(static_cast<size_t>(capacity_));
    allocateTables(trackKind);
}

void MP4MuxContext::resetFields(int32_t capacity) {
    // Must come first: destroy() also releases header_, which is created anew further down.
    destroy();
    // A capacity of zero or less falls back to the default, so the ring and the tables never get a
    // size of zero from here.
    capacity_ = capacity > 0 ? capacity : kDefaultCapacity;
    route_ = MP4OutputRoute::ByteRing;
    splitAllNalUnits_ = false;
    durationCapEnabled_ = false;
    durationCapSeconds_ = 0;
    fileSizeLimit_ = kFileSizeLimit;
    infoRefreshSeconds_ = kInfoRefreshSeconds;
    trackCount_ = 0;
    trackKind_ = -1;
    wavAudioCodec_ = -1;
    for (Track& t : tracks_) t = Track();
    parameterSets_ = codec::ParameterSets();
    width_ = height_ = 0;
    minSpatialSegmentation_ = chromaFormat_ = bitDepthLumaMinus8_ = bitDepthChromaMinus8_ = 0;
    configFramesSeen_ = false;
    channels_ = 0;
    sampleRateIndex_ = -1;
    aacHeaderSeen_ = wavHeaderSeen_ = false;
    audioRecordHeld_ = false;
    maxBitrate_ = avgBitrate_ = 0;
    // The queues, and file_ and ring_ below, are just forgotten here, neither closed nor freed.
    videoQueue_ = audioQueue_ = nullptr;
    audioHold_ = mux::AudioHold(mux::AudioHold::Headers::Mapped);
    audioHoldOn_ = false;
    file_ = nullptr;
    ring_ = nullptr;
    header_ = std::make_unique<ByteBuffer>(nullptr, kHeaderBufferBytes, ByteBuffer::WriteMode);
    nalCount_ = 0;
    // -1 in both means that no NAL unit is half written; writeNextSample() relies on it to choose
    // a track freely.
    pendingNalIndex_ = pendingNalDone_ = -1;
    fileOffset_ = 0;
    lastTrack_ = 0;
    mdatHeaderPosition_ = 0;
    std::memset(mdatSize_, 0, sizeof mdatSize_);
    flushedSize_ = 0;
    creationTime_ = 0;
    waitForKey_ = started_ = keyFrameWritten_ = false;
    firstKeyPts_ = -1;
    maxElapsedMs_ = -1;
    gopSampleCount_ = 0;
    uri_.clear();
    infoPath_.clear();
    valueA_ = valueB_ = 0;
    lastKeyTime_ = 0;
    // Stands until two key frames with rising times have given a measured distance.
    gopTime_ = 2000;
    resumeTime_ = 0;
    lastInfoWriteTime_ = 0;
    splitIndex_ = 0;
}

void MP4MuxContext::destroy() {
    for (Track& t : tracks_) t = Track();
    syncSamples_.clear();
    ctts_.clear();
    syncCount_ = cttsCount_ = 0;
    memory_.reset();
    memoryCapacity_ = 0;
    memoryUsed_ = 0;
    header_.reset();
    uri_.clear();
    infoPath_.clear();
}

// May be called again when a second track turns up: kind 3 widens an earlier 1 or 2, while any
// other kind is ignored once one is set. Tables that already exist keep their contents.
void MP4MuxContext::allocateTables(int32_t trackKind) {
    if (trackKind == -1) return;
    if (trackKind_ == -1 || trackKind == 3) {
        trackKind_ = trackKind;
        trackCount_ = trackKind == 3 ? 2 : 1;
    }
    const size_t n = static_cast<size_t>(capacity_);
    for (int32_t i = 0; i < 2; ++i) {
        // Index 0 is video and index 1 audio throughout the class.
        const bool present = trackKind_ == 3 || (i == 0 && trackKind_ == 2) || (i == 1 && trackKind_ == 1);
        Track& t = tracks_[i];
        if (!present || t.tablesAllocated) continue;
        t.chunks.assignZeroed(n);
        t.stsc.assignZeroed(n);
        t.stts.assignZeroed(n);
        t.tablesAllocated = true;
    }
    // The composition offsets and the sync sample list exist once, not per track, so a repeated
    // call must not allocate them again.
    if (ctts_.empty()) {
        ctts_.assignZeroed(n);
        syncSamples_.assignZeroed(n);
    }
}

// A codec can be set once; repeating the same one succeeds, a different one is refused. A change
// in mid-stream goes through pendingCodec instead.
bool MP4MuxContext::setVideoCodec(int32_t codec) {
    if (tracks_[0].codec != -1 && tracks_[0].codec != codec) return false;
    tracks_[0].codec = codec;
    return true;
}

// Refuses a change just as the video setter does. For G.711 it also fills in rate and channels, so
// a setAudioFormat() call meant to override them has to come later.
bool MP4MuxContext::setAudioCodec(int32_t codec) {
    if (tracks_[1].codec != -1 && tracks_[1].codec != codec) return false;
    tracks_[1].codec = codec;
    describeG711(codec, &sampleRateIndex_, &channels_);
    return true;
}

void MP4MuxContext::setAudioFormat(int32_t sampleRate, int32_t channels) {
    sampleRateIndex_ = codec::aacSampleRateIndex(sampleRate);
    channels_ = channels;
}

// MP4 times count seconds from the start of 1904, Unix times from 1970; the constant is the
// distance between the two.
void MP4MuxContext::setCreationTime() { creationTime_ = utcSeconds() + 2082844800LL; }

// Gives null outside 0..sampleCount-1. The track is masked to 0 or 1, and the number wraps around
// the ring.
const MP4SampleRecord* MP4MuxContext::sampleAt(int32_t track, int32_t n) const {
    const Track& t = tracks_[track & 1];
    if (n < 0 || n >= t.sampleCount || t.ring.empty()) return nullptr;
    return &t.ring[static_cast<size_t>(n) % t.ring.size()];
}

// Unlike sampleAt(), this accepts n == sampleCount, the slot of the sample about to be written.
// The slot counts for nothing until finishSample() raises sampleCount.
MP4SampleRecord* MP4MuxContext::slotAt(int32_t track, int32_t n) {
    Track& t = tracks_[track & 1];
    if (n < 0 || t.ring.empty()) return nullptr;
    return &t.ring[static_cast<size_t>(n) % t.ring.size()];
}

// ---------------------------------------------------------------------------
// File header

void MP4MuxContext::writeFtyp() {
    const bool h264 = tracks_[0].codec == kCodecH264;
    // The size has to match the words written below, avc1 included; fileOffset_ and with it every
    // sample offset depend on it.
    const uint32_t size = h264 ? kFtypLongBytes : kFtypShortBytes;
    ByteBuffer& b = *header_;
    b.writeUInt32(size);
    b.writeUInt32(fourcc("ftyp"));
    b.writeUInt32(fourcc("isom"));
    b.writeUInt32(0x00000200);
    b.writeUInt32(fourcc("isom"));
    b.writeUInt32(fourcc("iso2"));
    if (h264) b.writeUInt32(fourcc("avc1"));
    b.writeUInt32(fourcc("mp41"));
    fileOffset_ += size;
}

void MP4MuxContext::writeMdatHeader() {
    ByteBuffer& b = *header_;
    b.writeUInt32(8);
    b.writeUInt32(fourcc("free"));
    // The mdat box starts behind the 8-byte free box. After a 32-byte ftyp it lies at 40 and the
    // first sample at 48. finishFile() comes back to this position to fill in the size.
    mdatHeaderPosition_ = fileOffset_ + 8;
    b.writeUInt32(0);  // patched when the file is completed
    b.writeUInt32(fourcc("mdat"));
    fileOffset_ += 16;
}

// Sends what header_ holds to the current route: the file headers at the start, and the movie box
// when finishFile() calls it.
bool MP4MuxContext::flushBuffer() {
    ByteBuffer& b = *header_;
    b.flip();
    const int32_t n = b.available();
    const uint8_t* data = b.data() + b.position();
    if (route_ == MP4OutputRoute::ByteRing) {
        // Asks for strictly more room than n bytes, so a ring with exactly n free is refused.
        // Nothing has been written to the ring at that point.
        if (!ring_ || ring_->writableSize() <= n) return false;
        if (n > 0) ring_->write(data, n);
        return true;
    }
    if (!file_) return false;
    if (n > 0) fwrite(data, 1, static_cast<size_t>(n), file_);
    fflush(file_);
    // Taking the position from the file itself makes flushedSize_ include the header bytes;
    // storeMemoryBuffer() then adds to it.
    const long at = ftell(file_);
    if (at >= 0) flushedSize_ = static_cast<uint32_t>(at);
    return !ferror(file_);
}

// ---------------------------------------------------------------------------
// Output helpers

int32_t MP4MuxContext::ringWritable() const { return ring_ ? ring_->writableSize() : 0; }

bool MP4MuxContext::ringWrite(const void* data, int32_t length) {
    // The ring's write() gives 0 on success; this turns it into true for success. Without a ring
    // the result is false.
    return ring_ && !ring_->write(data, length);
}

bool MP4MuxContext::appendToMemory(const void* data, int32_t length) {
    if (length <= 0) return true;
    const size_t need = static_cast<size_t>(memoryUsed_) + static_cast<size_t>(length);
    // memoryUsed_ is a 32-bit signed count, so the buffer must not grow past what it can hold.
    if (need > static_cast<size_t>(INT32_MAX)) return false;
    if (need > memoryCapacity_) {
        size_t grown = memoryCapacity_;
        while (grown < need) grown += kMemoryBufferStep;
        // An allocation failure is reported as false rather than thrown, and the old buffer with
        // its contents stays in place.
        std::unique_ptr<uint8_t[]> fresh(new (std::nothrow) uint8_t[grown]);
        if (!fresh) return false;
        if (memoryUsed_ > 0) std::memcpy(fresh.get(), memory_.get(), static_cast<size_t>(memoryUsed_));
        memory_ = std::move(fresh);
        memoryCapacity_ = grown;
    }
    std::memcpy(memory_.get() + memoryUsed_, data, static_cast<size_t>(length));
    memoryUsed_ += length;
    return true;
}

void MP4MuxContext::emptyMemoryBuffer() { memoryUsed_ = 0; }

// Stores the memory buffer (whole GOPs, or an audio-only stretch) and
// commits the samples it held.
bool MP4MuxContext::storeMemoryBuffer() {
    if (!file_) return false;
    if (memoryUsed_ > 0) {
        fwrite(memory_.get(), 1, static_cast<size_t>(memoryUsed_), file_);
        fflush(file_);
        // On failure the bytes stay in memory and the committed counts keep their old values, so
        // the counts never include samples whose write failed.
        if (ferror(file_)) return false;
        flushedSize_ += static_cast<uint32_t>(memoryUsed_);
        emptyMemoryBuffer();
    }
    // Valid because callers store before they append the current frame: each counted sample then
    // has its bytes in the file, and the current one is not yet counted.
    tracks_[0].committedCount = tracks_[0].sampleCount;
    tracks_[1].committedCount = tracks_[1].sampleCount;
    return true;
}

// ---------------------------------------------------------------------------
// Track selection

ESBufferQueue* MP4MuxContext::audioSource() const {
    if (audioHold_.size() <= 0) return audioQueue_;
    // A configuration or other non-media frame at the front of the live queue goes ahead of held
    // sound, so that the format is known before the sound is written.
    if (audioQueue_ && audioQueue_->size() > 0 && audioQueue_->front()->value.frameType() != codec::kEsMediaFrame)
        return audioQueue_;
    return audioHold_.queue();
}

// Returns 0 with the track set, kNoFrame if nothing can be written yet, or kCallAgain after
// dropping a frame. The order of the tests matters: configuration frames first, then the wait for
// a key frame, then the comparison of times.
int32_t MP4MuxContext::selectNextTrack(int32_t* track) {
    // Sound that waits for the first key frame goes to the hold as it comes.
    if (audioHoldOn_ && !started_ && trackKind_ != 1 && videoQueue_ && audioQueue_) audioHold_.take(*audioQueue_);
    ESBufferQueue* sound = audioSource();
    ESBufferFrameHeader vh, ah;
    const bool v = videoQueue_ && videoQueue_->size() > 0 && videoQueue_->frontHeader(&vh) == 0;
    const bool a = sound && sound->size() > 0 && sound->frontHeader(&ah) == 0;
    const uint32_t tv = v ? vh.frameType() : 0;
    const uint32_t ta = a ? ah.frameType() : 0;
    const int64_t vRate = videoQueue_ ? videoQueue_->clockRate() : 90000;
    const int64_t aRate = sound ? sound->clockRate() : 90000;

    // Audio alone has no key frame to wait for, so it never needs started_.
    if (trackKind_ == 1) {
        if (!a) return kNoFrame;
        *track = 1;
        return 0;
    }
    // Before the start, video alone takes the general path below, which drops pictures up to the
    // first key frame.
    if (trackKind_ == 2 && started_) {
        if (!v) return kNoFrame;
        // A decode-only key frame is not shown, so its stamp cannot mark the beginning; the first
        // media frame after it that is not decode-only does.
        if (!vh.isDecodeOnlyI() && tv == 0 && firstKeyPts_ < 0) firstKeyPts_ = vh.pts;
        *track = 0;
        return 0;
    }
    if (a && (ta == 1 || ta == 2)) {
        *track = 1;
        return 0;
    }
    // Sound from before the first shown picture would begin ahead of the video, so it is dropped
    // one frame per call.
    if (a && videoQueue_ && started_ && firstKeyPts_ >= 0 && earlier(ah.pts, aRate, firstKeyPts_, vRate)) {
        sound->dropFront();
        return kCallAgain;
    }
    if (v && (tv == 1 || tv == 2)) {
        *track = 0;
        return 0;
    }
    if (v && !started_) {
        // A file has to begin with a picture that can be decoded by itself.
        if (!vh.isI()) {
            videoQueue_->dropFront();
            return kCallAgain;
        }
        started_ = true;
        if (!vh.isDecodeOnlyI()) firstKeyPts_ = vh.pts;
        *track = 0;
        return 0;
    }
    if (v && started_ && !vh.isDecodeOnlyI() && tv == 0 && firstKeyPts_ < 0) firstKeyPts_ = vh.pts;
    if (!started_) return kNoFrame;
    // With both at hand the earlier one goes first, and a tie goes to video. If one queue is
    // empty, the other is written without waiting for it.
    if (v) {
        *track = (a && earlier(ah.pts, aRate, vh.pts, vRate)) ? 1 : 0;
        return 0;
    }
    if (a) {
        *track = 1;
        return 0;
    }
    return kNoFrame;
}

// ---------------------------------------------------------------------------
// writeNextSample

bool MP4MuxContext::durationFull(int32_t track, int32_t samples) const {
    const Track& t = tracks_[track];
    const int64_t timescale = timescaleOf(track);
    if (t.sampleCount <= 0 || t.ring.empty() || timescale <= 0) return false;
    // The first and the last sample with a time; decode-only ones have none.
    constexpr int32_t kLookAround = 8;
    const MP4SampleRecord* first = nullptr;
    const MP4SampleRecord* last = nullptr;
    for (int32_t i = 0; i < t.sampleCount && i < kLookAround && !first; ++i)
        if (sampleAt(track, i)->pts >= 0) first = sampleAt(track, i);
    for (int32_t i = t.sampleCount - 1; i >= 0 && i >= t.sampleCount - kLookAround && !last; --i)
        if (sampleAt(track, i)->pts >= 0) last = sampleAt(track, i);
    // With no timed sample among the first or last eight, the span is unknown and the track is
    // treated as not full.
    if (!first || !last) return false;
    const int64_t rate = t.clockRate > 0 ? t.clockRate : 90000;
    // The movie box's deltas add up to the samples' span and the last one's
    // delta, each at most a step the correction lets through; a longer
    // stretch is taken away or capped. The next sample adds its step and
    // its own delta on top.
    const __int128 span = last->pts > first->pts ? static_cast<__int128>(last->pts) - first->pts : 0;
    const __int128 meanStep = t.sampleCount > 1 ? span / (t.sampleCount - 1) : 0;
    const __int128 room = span + meanStep * samples + static_cast<__int128>(2 * kTimestampJumpSeconds) * rate;
    return mp4util::scale(room, timescale, rate) > static_cast<int64_t>(UINT32_MAX);
}

// Handles the frame at the front of one queue; track -1 lets selectNextTrack() choose. After
// kVideoWritten or kAudioWritten a frame of the owner's queues is still at the front. It also
// stays there on kRingFull and on the limit codes, to be offered again.
int32_t MP4MuxContext::writeNextSample(int32_t track) {
    if (!videoQueue_ && !audioQueue_) return kNoQueue;
    // The queue of a track that is not recorded loses one frame per call, so that it does not pile
    // up.
    if (trackKind_ == 1 && videoQueue_ && videoQueue_->size() > 0) videoQueue_->dropFront();
    if (trackKind_ == 2 && audioQueue_ && audioQueue_->size() > 0) audioQueue_->dropFront();

    // A NAL unit is half in the ring. Its remaining bytes must come next, or audio would land in
    // the middle of the picture.
    if (pendingNalIndex_ != -1) {
        track = 0;
    } else if (track == -1) {
        const int32_t rc = selectNextTrack(&track);
        if (rc != 0) return rc;
    }
    track &= 1;
    ESBufferQueue* queue = queueOf(track);
    if (!queue) return kNoQueue;
    Track& t = tracks_[track];
    t.clockRate = queue->clockRate();

    ESBufferFrameHeader h;
    if (queue->frontHeader(&h) != 0) return kNoFrame;
    const uint32_t type = h.frameType();

    if (h.isI() && h.hasExtra64()) {
        const int64_t at = h.extra64();
        // Just rising times are measured; a first or backward one merely becomes the new
        // reference.
        if (lastKeyTime_ > 0 && at > lastKeyTime_) gopTime_ = mp4util::sub(at, lastKeyTime_);
        lastKeyTime_ = at;
    }
    // Skips media frames whose last key time lies more than a second before the resume point. For
    // a resume time of 50000, a key time of 48999 is skipped and 49000 is kept. Configuration
    // frames pass, so the parameter sets are still learned.
    if (type == 0 && resumeTime_ > 0 && lastKeyTime_ < resumeTime_ - kResumeSlackMs) {
        queue->dropFront();
        emptyMemoryBuffer();
        return kCallAgain;
    }
    if (h.hasExtra32()) {
        const int32_t announced = h.extra32();
        queue->setFrontExtra32(announced);
        if (announced != t.codec) {
            // An audio format record that names the new codec is all there
            // is of its rate and channels: it stays at the front, so that the
            // file of the new codec takes it in.
            const bool formatRecord = track == 1 && type == 1;
            if (!formatRecord) queue->dropFront();
            // With samples already written the file cannot change its codec: the new one is parked
            // for applyPendingCodecs(). With none written it is adopted on the spot, and a format
            // record left at the front is read by the next call.
            if (t.sampleCount > 0) {
                t.pendingCodec = announced;
                if (formatRecord) audioRecordHeld_ = true;
                return kCodecChanged;
            }
            if (track == 1) {
                adoptAudioCodec(announced);
            } else {
                t.codec = announced;
            }
            return kCallAgain;
        }
    }

    // Capacity and size limits. Offsets and durations are 32-bit, so a file
    // must be split before they wrap: at configuration frames, and where a
    // stream has none (MJPEG, parameter sets inside the pictures, audio
    // only) at its key or audio frames.
    if (track == 1) {
        if (t.sampleCount >= capacity_ || durationFull(1, 0)) return kCapacityFull;
        if (trackKind_ == 1 && type == 0 && sizeLimitReached()) return kSizeLimitReached;
    } else if (type == 1 && h.isI()) {
        // Only the configuration frames ahead of a key picture begin a
        // file; the delimiters of other pictures come as such frames too.
        if (sizeLimitReached()) return kSizeLimitReached;
        // Splits early when the remaining slots cannot take another GOP. With a capacity of 1000
        // and GOPs of 50, a file with 950 samples goes on, one with 951 is full.
        if (gopSampleCount_ > 0 ? capacity_ - t.sampleCount < gopSampleCount_ : t.sampleCount >= capacity_)
            return kCapacityFull;
        if (durationFull(0, gopSampleCount_)) return kCapacityFull;
    } else {
        // Once configuration frames have been seen the split is left to them. Splitting at the key
        // picture would put its parameter sets in the old file.
        const bool gopStart = type == 0 && h.isI() && !configFramesSeen_;
        if (gopStart && sizeLimitReached()) return kSizeLimitReached;
        if (t.sampleCount >= capacity_ || durationFull(0, gopStart ? gopSampleCount_ : 0)) return kCapacityFull;
    }

    if (h.hasFlag26()) t.discontinuity = true;
    if (track == 0 && h.hasFlag22()) waitForKey_ = true;
    // A codec of -1 means none is set yet, so there is no way to know how to write the payload.
    if (type == 2 || t.codec == -1) {
        queue->dropFront();
        return kDropped;
    }
    // Ended by a media frame that is a key frame. Configuration frames pass meanwhile without
    // ending the wait.
    if (waitForKey_ && type == 0) {
        if (h.isI()) {
            waitForKey_ = false;
        } else {
            queue->dropFront();
            return kDropped;
        }
    }

    MP4SampleRecord* slot = slotAt(track, t.sampleCount);
    if (!slot) return kFailed;
    const int64_t pts = h.pts;
    // A dts of -1 means the stream gave none; decoding order then equals display order.
    const int64_t dts = h.dts == -1 ? h.pts : h.dts;
    // Configuration frames never become samples, so they do not move the time line.
    if (type == 0) {
        const bool discontinuity = t.discontinuity;
        if (t.joinPending) {
            // A resumed recording continues after its stored samples.
            t.correction = mp4util::sub(pts, t.joinPts);
            t.joinPending = false;
        } else {
            t.correction = correctionAt(t.correction, t.lastRawPts, pts, discontinuity, t.clockRate);
        }
        t.discontinuity = false;
        if (t.lineJoinPending) {
            // The new file's first sample: where the line would have put it.
            const int64_t line = correctionAt(t.lineCorrection, t.lineLastRawPts, pts, discontinuity, t.clockRate);
            // Stored stamp plus lineShift gives the time on the whole recording's line. If the
            // last file ended at raw 1800000 with line correction 900000, and this one starts at
            // raw 1803000, it stores 0 with correction 1803000. The shift is 903000, about 10.03 s
            // at 90000 Hz.
            t.lineShift = mp4util::sub(t.correction, line);
            t.lineJoinPending = false;
        }
        if (track == 0 && h.isDecodeOnlyI()) {
            // -1 marks a sample without a time; durationFull() and currentDuration() test for it.
            slot->pts = slot->dts = -1;
        } else {
            slot->pts = mp4util::sub(pts, t.correction);
            slot->dts = mp4util::sub(dts, t.correction);
        }
        // Keeps the raw stamp, as correctionAt() compares raw with raw.
        t.lastRawPts = pts;
    }

    int32_t rc;
    if (track == 1) {
        rc = writeAudioPayload(queue, h, slot);
    } else if (isH26x(t.codec)) {
        rc = writeVideoPayload(h, slot);
    } else if (t.codec == kCodecMjpeg) {
        rc = writeMjpegPayload(h, slot);
    } else {
        // No payload handling for other video codecs.
        queue->dropFront();
        return kDropped;
    }
    // 1 means the payload is completely written and the sample can be recorded. Configuration
    // frames return a written code directly and so never reach finishSample().
    if (rc == 1) rc = finishSample(track, h, slot);
    if (rc == kAudioWritten && queue == audioHold_.queue()) {
        // The writer's own copy: the owner's queue has no part in it.
        queue->dropFront();
        return kCallAgain;
    }
    return rc;
}

int32_t MP4MuxContext::finishSample(int32_t track, const ESBufferFrameHeader& h, MP4SampleRecord* slot) {
    Track& t = tracks_[track];
    // In the file route fileOffset_ runs ahead of the file by the bytes still in memory, so this
    // is the place the sample will have once stored.
    slot->fileOffset = fileOffset_;
    slot->reserved = 0;
    // At a key frame writeVideoPayload() has already stored the earlier GOPs, and this sample is
    // not yet counted. The information file is thus written while the stored bytes and the
    // committed counts agree.
    if (route_ == MP4OutputRoute::File && h.isI()) {
        const int64_t now = utcSeconds();
        if (now - lastInfoWriteTime_ > infoRefreshSeconds_) {
            if (!writeInfoFile()) return kFailed;
            lastInfoWriteTime_ = now;
        }
    }
    fileOffset_ += slot->size;
    t.sampleCount += 1;
    lastTrack_ = track;
    // currentDuration() reports nothing until this is set. With video it takes the first shown key
    // frame, recognised by its stamp.
    if (!keyFrameWritten_) {
        // An audio-only file is complete from its first sample on.
        if ((firstKeyPts_ >= 0 && track == 0 && h.pts == firstKeyPts_) || trackKind_ == 1)
            keyFrameWritten_ = true;
    }
    return track == 0 ? kVideoWritten : kAudioWritten;
}

// ---------------------------------------------------------------------------
// Audio

int32_t MP4MuxContext::writeAudioPayload(ESBufferQueue* queue, const ESBufferFrameHeader& h, MP4SampleRecord* slot) {
    const uint8_t* data = nullptr;
    int32_t size = 0;
    codec::frontFrameData(queue, &data, &size);
    const int32_t codecId = tracks_[1].codec;

    if (h.frameType() == 1) {
        // A format record is four 32-bit words in the machine's byte order; the second is the
        // sample rate and the third the channel count.
        if (!data || size < 16) return kFailed;
        uint32_t record[4];
        std::memcpy(record, data, sizeof record);
        const int32_t index = codec::aacSampleRateIndex(static_cast<int32_t>(record[1]));
        // Tested before anything is stored, so a rate without an index leaves the earlier format
        // intact.
        if (index < 0) return kUnsupported;
        sampleRateIndex_ = index;
        channels_ = static_cast<int32_t>(record[2]);
        return kAudioWritten;
    }

    int32_t skip = 0;
    // AAC without a sync word is taken as raw and stored whole. With one, the ADTS header is cut
    // off each frame, because the sample table already gives the sizes.
    if (codecId == kCodecAac && data && size >= 7 && codec::isAdtsSync(data)) {
        if (!aacHeaderSeen_) {
            // Read from the first header alone. Bytes 0x50 and 0x80 give index (0x50 >> 2) & 15 =
            // 4, which is 44100 Hz, and (0 << 2) | (0x80 >> 6) = 2 channels.
            sampleRateIndex_ = (data[2] >> 2) & 0x0F;
            channels_ = ((data[2] & 1) << 2) | (data[3] >> 6);
            aacHeaderSeen_ = true;
        }
        // protection_absent 0: a CRC follows the 7 header bytes.
        skip = (data[1] & 1) ? 7 : 9;
    } else if (codecId == kCodecWavFramed) {
        if (!wavHeaderSeen_ && data) {
            codec::WavHeaderInfo wav;
            if (codec::parseWavHeader(data, size, &wav)) {
                wavAudioCodec_ = codec::wavCodecOf(wav);
                channels_ = wav.channels;
                sampleRateIndex_ = codec::aacSampleRateIndex(static_cast<int32_t>(wav.sampleRate));
                wavHeaderSeen_ = true;
            }
        }
        // Every frame of this codec carries its own header, so it is cut off each time, also after
        // the format is known.
        skip = codec::kWavHeaderBytes;
    }
    // A frame shorter than its header becomes a sample of length 0 instead of giving a negative
    // length.
    if (skip > size) skip = size;
    const int32_t length = size - skip;
    const uint8_t* bytes = data ? data + skip : nullptr;

    if (route_ == MP4OutputRoute::File) {
        // Audio alone has no key frames to store at: store every megabyte.
        if (trackKind_ == 1 && memoryUsed_ >= kAudioOnlyFlushBytes) {
            // Stores before the current frame is appended, so that the committed counts cover
            // exactly the bytes that went out.
            if (!storeMemoryBuffer()) return kFailed;
            const int64_t now = utcSeconds();
            if (now - lastInfoWriteTime_ > infoRefreshSeconds_) {
                if (!writeInfoFile()) return kFailed;
                lastInfoWriteTime_ = now;
            }
        }
        if (!appendToMemory(bytes, length)) return kFailed;
    } else {
        // Audio frames are not split over calls: without room for the whole frame nothing is
        // written and the same frame is tried again.
        if (ringWritable() < length) return kRingFull;
        if (length > 0 && !ringWrite(bytes, length)) return kFailed;
    }
    slot->size = static_cast<uint32_t>(length);
    slot->key = 0;
    return 1;
}

// ---------------------------------------------------------------------------
// Video

int32_t MP4MuxContext::splitNalUnitsFrom(const uint8_t* payload, int32_t size, int32_t from) {
    int32_t count = 0;
    const int rc = tracks_[0].codec == kCodecH265
                       ? codec::splitH265NalUnits(payload + from, size - from, splitAllNalUnits_, kNalTableSize,
                                                  &count, nalOffsets_, nalSizes_, nalTypes_)
                       : codec::splitH264NalUnits(payload + from, size - from, splitAllNalUnits_, kNalTableSize,
                                                  &count, nalOffsets_, nalSizes_, nalTypes_);
    if (rc != 0 || count <= 0) {
        nalCount_ = 0;
        return -1;
    }
    // The splitter counts from `from`; adding it makes the offsets count from the payload start
    // again. With from = 5000, a unit found at 4 is stored as 5004.
    for (int32_t i = 0; i < count; ++i) nalOffsets_[i] += from;
    nalCount_ = count;
    return 0;
}

// Stores the first parameter set of each type and compares later ones with it. Other NAL types
// return 0 at once.
int32_t MP4MuxContext::takeParameterSet(const uint8_t* nal, int32_t length, int32_t type) {
    const bool h265 = tracks_[0].codec == kCodecH265;
    uint8_t* stored = nullptr;
    int32_t* storedLength = nullptr;
    int32_t bound = 0;
    const char* changed = nullptr;
    codec::ParameterSets& p = parameterSets_;
    if (!h265 && type == 7) {
        stored = p.sps, storedLength = &p.spsLength, bound = codec::ParameterSets::kSpsCapacity;
        changed = "[%p] h264 sps changed, the video may be broken";
    } else if (!h265 && type == 8) {
        stored = p.pps, storedLength = &p.ppsLength, bound = codec::ParameterSets::kPpsCapacity;
        changed = "[%p] h264 pps changed";
    } else if (h265 && type == 32) {
        stored = p.vps, storedLength = &p.vpsLength, bound = codec::ParameterSets::kVpsCapacity;
        changed = "[%p] h265 vps changed";
    } else if (h265 && type == 33) {
        stored = p.sps, storedLength = &p.spsLength, bound = codec::ParameterSets::kSpsCapacity;
        changed = "[%p] h265 sps changed";
    } else if (h265 && type == 34) {
        stored = p.pps, storedLength = &p.ppsLength, bound = codec::ParameterSets::kPpsCapacity;
        changed = "[%p] h265 pps changed";
    } else {
        return 0;
    }
    // An empty set, or one larger than its array, is ignored rather than cut.
    if (length > bound || length <= 0) return 0;
    // The changed set is not stored: the old one still describes the samples already written. The
    // caller leaves the frame in the queue, and clearParameterSets() is what makes room for the
    // new set.
    if (*storedLength > 0 && std::memcmp(stored, nal, static_cast<size_t>(length)) != 0) {
        Log::print(Log::Warning, kTag, changed, static_cast<void*>(this));
        return kParameterSetChanged;
    }
    std::memcpy(stored, nal, static_cast<size_t>(length));
    // The zeros behind the set matter to the comparison above: a longer set later on differs at
    // its first extra byte that is not zero.
    if (length < bound) std::memset(stored + length, 0, static_cast<size_t>(bound - length));
    *storedLength = length;
    return 0;
}

// Looks at every parameter set of a frame before any of its bytes is
// written, so that a frame refused for a changed set leaves nothing behind.
int32_t MP4MuxContext::checkParameterSets(const uint8_t* payload, int32_t size, bool* tableFromStart) {
    *tableFromStart = false;
    // Nothing to split is no error here; writeVideoPayload() sees the flag unset, tries once more
    // and drops the frame.
    if (splitNalUnitsFrom(payload, size, 0) != 0) return 0;
    *tableFromStart = true;
    const bool h265 = tracks_[0].codec == kCodecH265;
    for (int32_t i = 0; i < nalCount_; ++i) {
        if (nalCount_ == kNalTableSize && i == nalCount_ - 1) {
            *tableFromStart = false;
            // Goes back over the three bytes of the start code so that the splitter finds this
            // unit again. The new table no longer begins at the frame start, hence the cleared
            // flag.
            if (splitNalUnitsFrom(payload, size, nalOffsets_[i] - 3) != 0) break;
            i = -1;
            continue;
        }
        const uint8_t* nal = payload + nalOffsets_[i];
        const int32_t type = h265 ? codec::h265NalType(nal[0]) : codec::h264NalType(nal[0]);
        const int32_t rc = takeParameterSet(nal, nalSizes_[i], type);
        if (rc != 0) return rc;
    }
    return 0;
}

// Writes the unit with a 4-byte big-endian length in place of its start code; 300 becomes 00 00 01
// 2C. In the ring route it can stop halfway and go on in a later call. For 1000 bytes with 404
// free, it writes the length and 400 bytes, sets pendingNalDone_ to 400, and later writes the
// other 600; slot->size ends at 1004.
int32_t MP4MuxContext::writeNalUnit(const uint8_t* nal, int32_t length, int32_t index, MP4SampleRecord* slot) {
    uint8_t lengthField[4] = {static_cast<uint8_t>(length >> 24), static_cast<uint8_t>(length >> 16),
                              static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
    if (route_ == MP4OutputRoute::File) {
        if (!appendToMemory(lengthField, 4) || !appendToMemory(nal, length)) return kFailed;
        slot->size += 4 + static_cast<uint32_t>(length);
        return 0;
    }
    int32_t writable = ringWritable();
    int32_t done = 0;
    if (pendingNalIndex_ == index && pendingNalDone_ != -1) {
        done = pendingNalDone_;
    } else {
        // The length field is never split. pendingNalDone_ stays -1 to say that it is still to be
        // written, while 0 or more says that it is already out.
        if (writable < 4) {
            pendingNalIndex_ = index;
            pendingNalDone_ = -1;
            return kRingFull;
        }
        if (!ringWrite(lengthField, 4)) return kFailed;
        pendingNalDone_ = 0;
        slot->size += 4;
        writable = ringWritable();
    }
    const int32_t remaining = length - done;
    if (remaining > writable) {
        if (writable > 0 && !ringWrite(nal + done, writable)) return kFailed;
        slot->size += static_cast<uint32_t>(writable);
        pendingNalIndex_ = index;
        // Counts payload bytes, without the length field, from the start of the unit.
        pendingNalDone_ = done + writable;
        return kRingFull;
    }
    if (remaining > 0 && !ringWrite(nal + done, remaining)) return kFailed;
    slot->size += static_cast<uint32_t>(remaining);
    pendingNalIndex_ = -1;
    pendingNalDone_ = -1;
    return 0;
}

int32_t MP4MuxContext::writeVideoPayload(const ESBufferFrameHeader& h, MP4SampleRecord* slot) {
    const uint8_t* data = nullptr;
    int32_t size = 0;
    codec::frontFrameData(videoQueue_, &data, &size);
    const uint32_t type = h.frameType();
    Track& t = tracks_[0];

    // Must run before this frame's bytes are appended: the buffer then ends on a GOP boundary, and
    // a key frame begins the next stretch.
    if (route_ == MP4OutputRoute::File && h.isI() && memoryUsed_ > 0) {
        if (!storeMemoryBuffer()) return kFailed;
    }
    int32_t first = 0;
    // A continued frame skips the checks and the split. It relies on the NAL table of the earlier
    // call and on the same frame still being at the front.
    if (pendingNalIndex_ == -1) {
        if (!data || size <= 0) {
            videoQueue_->dropFront();
            return kDropped;
        }
        bool tableFromStart = false;
        const int32_t rc = checkParameterSets(data, size, &tableFromStart);
        // The refused frame stays in the queue and can be offered again to the next file.
        if (rc != 0) return rc;
        // A configuration frame has done its work once its sets are taken; no bytes and no sample
        // come of it.
        if (type == 1) {
            configFramesSeen_ = true;
        } else if (!tableFromStart && splitNalUnitsFrom(data, size, 0) != 0) {
            // Nothing behind a start code: nothing to write.
            videoQueue_->dropFront();
            return kDropped;
        }
        // writeNalUnit() adds to the size, so it starts at 0 here, but not for a continued frame,
        // whose earlier bytes still count.
        slot->size = 0;
    } else {
        first = pendingNalIndex_;
    }
    if (type != 1) {
        for (int32_t i = first; i < nalCount_; ++i) {
            // A full table: its last entry still holds the rest of the
            // frame, start codes included; cut that rest again.
            if (nalCount_ == kNalTableSize && i == nalCount_ - 1) {
                if (splitNalUnitsFrom(data, size, nalOffsets_[i] - 3) != 0) break;
                i = -1;
                continue;
            }
            const int32_t rc = writeNalUnit(data + nalOffsets_[i], nalSizes_[i], i, slot);
            if (rc != 0) return rc;
        }
    }
    pendingNalIndex_ = -1;
    pendingNalDone_ = -1;
    slot->key = h.isI() ? 1 : 0;
    // Measures the GOP once per file, at the second key position: with key frames at samples 0 and
    // 50 it becomes 50. The limit checks use it to judge whether another GOP fits.
    if (h.isI() && gopSampleCount_ == 0 && t.sampleCount > 0) gopSampleCount_ = t.sampleCount;
    if (type == 1) return kVideoWritten;
    return 1;
}

// Ring route only. The whole picture has to fit at once, as there is no state for continuing a
// half-written one.
int32_t MP4MuxContext::writeMjpegPayload(const ESBufferFrameHeader& h, MP4SampleRecord* slot) {
    if (route_ == MP4OutputRoute::File) return kUnsupported;
    const uint8_t* data = nullptr;
    int32_t size = 0;
    codec::frontFrameData(videoQueue_, &data, &size);
    if (size > ringWritable()) return kRingFull;
    if (data && width_ == 0 && height_ == 0) {
        // Looks for the baseline frame header, marker FF C0. Behind the marker come two length
        // bytes and one precision byte, so height is at +5 and width at +7. The bound keeps those
        // reads inside the frame. Without a match the sizes stay 0 and the next picture is
        // searched.
        for (int32_t i = 0; i + 9 < size; ++i) {
            if (data[i] == 0xFF && data[i + 1] == 0xC0) {
                height_ = readBe16(data + i + 5);
                width_ = readBe16(data + i + 7);
                break;
            }
        }
    }
    if (size > 0 && !ringWrite(data, size)) return kFailed;
    slot->size = static_cast<uint32_t>(size);
    slot->key = h.isI() ? 1 : 0;
    if (h.isI() && gopSampleCount_ == 0 && tracks_[0].sampleCount > 0) gopSampleCount_ = tracks_[0].sampleCount;
    if (h.frameType() == 1) return kVideoWritten;
    return 1;
}

// ---------------------------------------------------------------------------
// Duration

int64_t MP4MuxContext::currentDuration() {
    if (!keyFrameWritten_) return -1;
    const int32_t track = trackKind_ == 1 ? 1 : 0;
    const Track& t = tracks_[track];
    const MP4SampleRecord* last = sampleAt(track, t.sampleCount - 1);
    const int64_t rate = t.clockRate > 0 ? t.clockRate : 90000;
    int64_t ms = -1;
    if (last) {
        // Where the sample lies on the recording's line; a decode-only one has no time.
        const int64_t pts = last->pts >= 0 ? mp4util::add(last->pts, t.lineShift) : last->pts;
        ms = mp4util::scale(pts, 1000, rate);
    }
    // Display order can differ from writing order, so the last sample's stamp may step back; the
    // maximum keeps the result from falling. resetForNewFile() leaves it alone, so it carries on
    // over a split.
    if (ms > maxElapsedMs_) maxElapsedMs_ = ms;
    return maxElapsedMs_;
}

// ---------------------------------------------------------------------------
// File route

bool MP4MuxContext::startFileRecording(bool resume, const std::string& mediaPath, int64_t valueA, int64_t valueB) {
    infoPath_ = infoFilePath(mediaPath);
    if (resume) {
        if (!file_) return false;
        // The stored records describe the first flushedSize bytes; a shorter
        // file cannot hold them, and bytes past them are cut off.
        fflush(file_);
        // The file is flushed first so that its size on disk includes bytes still in the stream
        // buffer.
        struct stat st {};
        if (fstat(fileno(file_), &st) != 0) return false;
        if (!restoreFromInfoFile(infoPath_, static_cast<int64_t>(st.st_size))) return false;
        if (ftruncate(fileno(file_), static_cast<off_t>(flushedSize_)) != 0) return false;
        fileOffset_ = flushedSize_;
        // Cutting the file does not move the stream position, so it is set to the new end before
        // anything is appended.
        if (fseek(file_, static_cast<long>(fileOffset_), SEEK_SET) != 0 || ferror(file_)) return false;
    } else {
        uri_ = mediaPath;
        valueA_ = valueA;
        valueB_ = valueB;
    }
    route_ = MP4OutputRoute::File;
    // Counts from now, so the first information file comes after one refresh interval, not at the
    // first key frame.
    lastInfoWriteTime_ = utcSeconds();
    std::unique_ptr<uint8_t[]> fresh(new (std::nothrow) uint8_t[kMemoryBufferStart]);
    if (!fresh) return false;
    memory_ = std::move(fresh);
    memoryCapacity_ = static_cast<size_t>(kMemoryBufferStart);
    memoryUsed_ = 0;
    return true;
}

void MP4MuxContext::setUri(const std::string& mediaPath, int32_t splitIndex) {
    // Names the file the recording goes on in; flushedSize_ already counts
    // the bytes stored in it, its header included.
    uri_ = mediaPath;
    splitIndex_ = splitIndex;
}

// Has to run before finishFile(), which does not store the memory buffer itself. Without it the
// movie box would be placed behind bytes that never reached the file.
bool MP4MuxContext::flushPendingData() {
    if (route_ != MP4OutputRoute::File) return true;
    if (!file_) return false;
    if (!storeMemoryBuffer()) return false;
    const long at = ftell(file_);
    // The real end of the file is where finishFile() puts the movie box.
    if (at >= 0) fileOffset_ = static_cast<uint32_t>(at);
    // The information file stays until the movie box is written: a crash
    // before that must still find it.
    return true;
}

bool MP4MuxContext::finishFile() {
    if (route_ != MP4OutputRoute::File) return true;
    // No movie box means there is nothing to complete: the information file is removed and the
    // call counts as a success.
    if (!buildMoov()) {
        if (!infoPath_.empty()) ::unlink(infoPath_.c_str());
        return true;
    }
    if (!file_) return false;
    fseek(file_, static_cast<long>(fileOffset_), SEEK_SET);
    const bool moovWritten = flushBuffer();
    // The mdat size is patched after the movie box is out. The file position is then near the
    // start, so nothing may be appended without another seek.
    fseek(file_, static_cast<long>(mdatHeaderPosition_), SEEK_SET);
    fwrite(mdatSize_, 1, sizeof mdatSize_, file_);
    fflush(file_);
    const bool ok = moovWritten && !ferror(file_);
    // Removed just when both writes succeeded; after a failure it stays available for a resume.
    if (ok && !infoPath_.empty()) ::unlink(infoPath_.c_str());
    return ok;
}

// ---------------------------------------------------------------------------
// Next file

void MP4MuxContext::resetForNewFile() {
    cttsCount_ = 0;
    cttsNeeded_ = false;
    syncCount_ = 0;
    for (Track& t : tracks_) {
        // The recording's line goes on from this file's last stamp, unless
        // this file had no sample to set it.
        if (!t.lineJoinPending) {
            // Taking the file's own shift off its correction gives back the correction of the
            // recording's line, the starting point for the next file's lineShift.
            t.lineCorrection = mp4util::sub(t.correction, t.lineShift);
            t.lineLastRawPts = t.lastRawPts;
            t.lineJoinPending = true;
        }
        // The new file has stored none of its samples yet.
        t.sampleCount = t.committedCount = 0;
        t.sttsCount = t.stscCount = t.chunkCount = 0;
        t.durationMs = t.totalDuration = 0;
        t.editDelayMs = 0;
        // From these zeros, a first stamp of more than 10 s is corrected to 0 in the new file, and
        // a smaller one keeps its value.
        t.lastRawPts = t.correction = 0;
        t.discontinuity = false;
        t.joinPending = false;
        t.clockRate = 90000;
    }
    fileOffset_ = 0;
    flushedSize_ = 0;
    lastTrack_ = 0;
    mdatHeaderPosition_ = 0;
    gopSampleCount_ = 0;
    nalCount_ = 0;
    std::memset(nalSizes_, 0, sizeof nalSizes_);
    std::memset(nalOffsets_, 0, sizeof nalOffsets_);
    std::memset(nalTypes_, 0, sizeof nalTypes_);
    started_ = keyFrameWritten_ = false;
    firstKeyPts_ = -1;
    // A frame cut off in the old file is started again from its first NAL unit.
    pendingNalIndex_ = pendingNalDone_ = -1;
    header_ = std::make_unique<ByteBuffer>(nullptr, kHeaderBufferBytes, ByteBuffer::WriteMode);
}

// Call this between files, as it changes codecs without looking at sampleCount. A keep flag holds
// on to the track's present codec; either way the pending one is used up.
void MP4MuxContext::applyPendingCodecs(bool keepVideo, bool keepAudio) {
    Track& a = tracks_[1];
    if (a.pendingCodec != -1 && !keepAudio) {
        // A held format record stays at the front here, and the new file reads its rate and
        // channels from it.
        adoptAudioCodec(a.pendingCodec);
    } else if (a.pendingCodec != -1 && audioRecordHeld_) {
        // The kept codec keeps its rate; the other codec's record would
        // otherwise be taken as an announcement in the new file.
        ESBufferQueue* queue = queueOf(1);
        if (queue && queue->size() > 0) queue->dropFront();
    }
    audioRecordHeld_ = false;
    Track& v = tracks_[0];
    if (v.pendingCodec != -1 && !keepVideo) v.codec = v.pendingCodec;
    a.pendingCodec = v.pendingCodec = -1;
}

void MP4MuxContext::adoptAudioCodec(int32_t codec) {
    tracks_[1].codec = codec;
    describeG711(codec, &sampleRateIndex_, &channels_);
    // What the old codec's frame headers said does not describe the new one.
    aacHeaderSeen_ = wavHeaderSeen_ = false;
}

// With the lengths at 0 the next set of each type is stored without a comparison, which lets a new
// file take parameter sets that the last one refused.
void MP4MuxContext::clearParameterSets() {
    codec::ParameterSets& p = parameterSets_;
    p.vpsLength = p.spsLength = p.ppsLength = 0;
    std::memset(p.vps, 0, sizeof p.vps);
    std::memset(p.sps, 0, sizeof p.sps);
    std::memset(p.pps, 0, sizeof p.pps);
}

}  // namespace kmedia::player
