/*
 * Turns an MP4 file, fed through a buffer or read from an attached stream, into timed audio and
 * video frames on two queues. parse() advances a small state machine: top-level boxes are walked
 * until the movie box has been copied and parsed, then samples are delivered until both tracks run
 * out. A sample goes either straight from input to queue or, when its NAL units need rebuilding,
 * through raw_ and out_. The next_ indices tell where a track stands, and pending_ tells which
 * track has a sample in progress, so a call that ran out of input can resume. Positions must go
 * through consume() and reposition(), because gaps and jumps are computed from position_.
 */
#include "media/demux/mp4_demux.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "media/codec/adts_header.h"
#include "media/codec/frame_split.h"
#include "media/codec/media_codec_type.h"

namespace kmedia::demux {

namespace {

// Its four bytes are as long as a 4-byte NAL length, which is what lets continueDirect() overwrite
// lengths in place without moving data.
constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};
constexpr int32_t kAdtsBytes = 7;
// Every NAL-unit picture is split from its parameter sets into side frames.
constexpr int32_t kVideoFrameMode = 1;

// The bytes are widened to uint32_t before shifting, since a byte of 0x80 or more shifted by 24
// would not fit a signed int. Bytes 00 00 01 02 give 258.
uint32_t be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// value x to / from, without overflow for 64-bit values and 32-bit scales.
int64_t rescale(int64_t value, uint32_t to, uint32_t from) {
    // The product is formed in 128 bits and the quotient is cut toward zero: 1500 ms to a scale of
    // 600 is 1500 x 600 / 1000 = 900.
    return static_cast<int64_t>(static_cast<__int128>(value) * to / from);
}

// A track time in the movie's time scale, after the track's empty edits.
// Times and scales are fields of the file: a time beyond the 64-bit range
// stops at its end.
int64_t movieTime(const MP4Track& t, uint32_t movieScale, int64_t trackTime) {
    // The empty edit is already in movie units, so it is added after the conversion. Track time
    // 48000 at scale 24000 in a movie scale of 600 gives 1200; with an empty edit of 300 the
    // result is 1500.
    const __int128 v = static_cast<__int128>(trackTime) * movieScale / t.timeScale + t.emptyEditMovie;
    if (v > INT64_MAX) return INT64_MAX;
    if (v < INT64_MIN) return INT64_MIN;
    return static_cast<int64_t>(v);
}

bool isNalCodec(int32_t codec) { return codec == kmedia::kCodecH264 || codec == kmedia::kCodecH265; }

// A queue that holds no frame, over a pool that has lent out no block, has
// all the room it will ever have: a sample it refuses now would be waited
// for for ever.
bool neverTakes(const kutil::container::ESBufferQueue& queue) {
    // Both conditions matter: an empty queue whose pool still has blocks lent out may get room
    // later, so that case must be reported as full and retried instead of losing the sample.
    return queue.size() == 0 && (!queue.pool() || queue.pool()->size() == 0);
}

}  // namespace

int32_t MP4Demux::videoCodec() const {
    const int v = movie_.videoTrack();
    return v >= 0 ? movie_.tracks()[static_cast<size_t>(v)].codec : kmedia::kCodecNone;
}

int32_t MP4Demux::width() const {
    const int v = movie_.videoTrack();
    return v >= 0 ? movie_.tracks()[static_cast<size_t>(v)].width : 0;
}

int32_t MP4Demux::height() const {
    const int v = movie_.videoTrack();
    return v >= 0 ? movie_.tracks()[static_cast<size_t>(v)].height : 0;
}

// Writes all four outputs in either case, so the pointers must be valid. Codec numbers below
// kCodecPcmS8 report 16 bits whatever the track says; from there up the track's own depth is
// given.
void MP4Demux::audioInfo(int32_t* codec, int32_t* rate, int32_t* channels, int32_t* bits) const {
    const int a = movie_.audioTrack();
    if (a < 0) {
        *codec = kmedia::kCodecNone;
        *rate = *channels = *bits = 0;
        return;
    }
    const MP4Track& t = movie_.tracks()[static_cast<size_t>(a)];
    *codec = t.codec;
    *rate = t.sampleRate;
    *channels = t.channels;
    *bits = t.codec >= kmedia::kCodecPcmS8 ? t.bitsPerSample : 16;
}

// Keeps position_ equal to the file offset of the first readable byte. Taking bytes from input_
// without this would make the gap computed in readSample() wrong.
void MP4Demux::consume(int32_t n) {
    input_->consume(n);
    position_ += n;
}

// Buffered bytes belong to the old offset and are thrown away. The end flag is cleared too,
// because input may well follow at the new place. An attached stream is moved here; otherwise the
// owner has to act on kReposition and feed from the new offset.
int MP4Demux::reposition(int64_t offset) {
    if (stream_.attached()) stream_.moveTo(offset);
    input_->reset();
    position_ = offset;
    repositionOffset_ = offset;
    inputEnded_ = false;
    return kReposition;
}

// The old buffer is let go first, so after a failed attach input_ is empty and parse() answers
// kNoInput. Only position and end flag are reset; parsing state and sample indices stay, and
// release() is what clears those.
bool MP4Demux::setInputStream(kutil::AsyncFile* stream) {
    input_.reset();
    if (!stream_.attach(stream)) return false;
    input_ = stream_.buffer();
    position_ = 0;
    inputEnded_ = false;
    return true;
}

int MP4Demux::parse() {
    if (!input_) return kNoInput;
    if (!stream_.attached()) return step();
    // The runner gets this class's own codes for missing input, a jump and an error, plus
    // callbacks to do a step, to learn the jump target and to mark the end of input.
    return stream_.run({kNeedInput, kReposition, kError}, [this] { return step(); },
                       [this] { return repositionOffset_; }, [this] { inputEnded_ = true; });
}

// Needs an attached stream, as nobody else could supply input inside the loop. A result other than
// kProgress or kMovieParsed counts as failure.
int MP4Demux::parseUntilInfo() {
    if (!stream_.attached()) return kError;
    for (;;) {
        const int r = parse();
        if (r == kMovieParsed) return r;
        if (r != kProgress) return kError;
    }
}

float MP4Demux::frameRate() const {
    const int v = movie_.videoTrack();
    if (v < 0) return 0;
    const MP4Track& t = movie_.tracks()[static_cast<size_t>(v)];
    if (t.duration <= 0) return 0;
    // A mean over the whole track: 240 samples lasting 240240 units at scale 24000 give 240 x
    // 24000 / 240240, about 23.976.
    return static_cast<float>(double(t.samples.size()) * double(t.timeScale) / double(t.duration));
}

// Returns the number of bytes written, or kNeedInput when `out` has too little room. It reads the
// file directly and leaves next_ and pending_ alone, so normal sample reading can go on
// afterwards.
int MP4Demux::readFirstVideoFrame(kutil::container::SystemBuffer* out) {
    const int v = movie_.videoTrack();
    if (!out || !stream_.attached() || !parsed_ || v < 0) return kError;
    const MP4Track& t = movie_.tracks()[static_cast<size_t>(v)];
    if (t.samples.empty()) return kError;
    const MP4Sample& s = t.samples.front();
    kutil::AsyncFile* file = stream_.stream();
    if (s.offset > static_cast<uint64_t>(INT64_MAX) || file->seek(0, static_cast<int64_t>(s.offset)) != 0) return kError;
    // The sample reader's bytes are read again from where it stood.
    stream_.moveTo(std::max<int64_t>(position_, 0));
    std::vector<uint8_t> raw(s.size);
    if (s.size > 0 && file->readFile(reinterpret_cast<char*>(raw.data()), s.size) != int64_t{s.size}) return kError;
    // appendConverted() works on raw_, which may hold a half-gathered sample at this moment. The
    // contents are swapped in for the conversion and swapped back before the result is examined,
    // so an early return cannot lose them.
    raw_.swap(raw);
    MP4Sample first = s;
    first.key = true;  // the parameter sets go ahead of it in any case
    writePrefix(t, first);
    const bool whole = appendConverted(t);
    raw_.swap(raw);
    if (!whole || out_.empty() || out_.size() > static_cast<size_t>(INT32_MAX)) return kError;
    const int32_t size = static_cast<int32_t>(out_.size());
    if (out->writableSize() < size) return kNeedInput;
    if (out->write(out_.data(), size)) return kError;
    return size;
}

void MP4Demux::release() {
    kutil::container::ESBufferQueue* video = videoQueue_;
    kutil::container::ESBufferQueue* audio = audioQueue_;
    // Must come before the assignment below, which clears pending_ and the queue pointers:
    // afterwards a half-written frame could no longer be found and would stay at the tail of the
    // owner's queue.
    dropOpenFrame();
    *this = MP4Demux();
    setQueues(video, audio);
}

// Queues are demanded only in the sample state, so the movie box can be parsed, and codec and size
// asked for, before a queue is bound.
int MP4Demux::step() {
    switch (state_) {
    case kTopBox: return topBox();
    case kSkipBox: return skipBox();
    case kCopyMovie: return copyMovie();
    case kSamples:
        if (!videoQueue_ && !audioQueue_) return kNoQueue;
        return readSample();
    case kDone: return kEnd;
    }
    return kError;
}

int MP4Demux::topBox() {
    const int32_t readable = input_->readableSize();
    // A box starts with a 4-byte size and a 4-byte type. They are peeked, not consumed, because
    // the size counts the header as well and the whole box is skipped or copied from its first
    // byte.
    if (readable < 8) return inputEnded_ ? kError : kNeedInput;
    uint8_t h[16];
    input_->peek(0, std::min(readable, 16), h);
    uint64_t size = be32(h);
    const uint32_t type = be32(h + 4);
    uint64_t header = 8;
    // Size 1 announces a 64-bit size in the eight bytes after the type, which makes the header 16
    // bytes long.
    if (size == 1) {
        if (readable < 16) return inputEnded_ ? kError : kNeedInput;
        size = (uint64_t{be32(h + 8)} << 32) | be32(h + 12);
        header = 16;
    }
    const bool isMovie = type == 0x6d6f6f76;  // "moov"
    // Size 0 runs to the end of the file. Only the movie box itself can be
    // such a box: after any other one the movie box cannot come.
    const bool toEnd = header == 8 && size == 0;
    if (toEnd && !isMovie) return kError;
    // A size smaller than the header cannot describe a box; a 64-bit size of 0 would otherwise
    // leave the walk on the same box for ever.
    if (!toEnd && size < header) return kError;
    if (isMovie) {
        if (size > kMaxMovieBytes) return kError;
        // Grown as the bytes arrive: a claimed size allocates nothing by itself.
        movieCopy_.clear();
        // For a box running to the end of the file the bound stands in for the unknown size;
        // copyMovie() then finishes on the end of input, not on this count.
        movieSize_ = toEnd ? kMaxMovieBytes : static_cast<size_t>(size);
        movieToEnd_ = toEnd;
        movieFilled_ = 0;
        movieSeen_ = true;
        state_ = kCopyMovie;
        return kProgress;
    }
    // Guarantees that position_ + size below stays within 64 bits.
    if (size > static_cast<uint64_t>(INT64_MAX - position_)) return kError;
    // Only bytes not yet buffered count toward the limit: a box of 5000000 bytes with 65536
    // readable leaves 4934464 to read over. Beyond the limit a jump replaces reading.
    if (static_cast<int64_t>(size) - readable > kMaxReadOverBytes) {
        return reposition(position_ + static_cast<int64_t>(size));
    }
    skipLeft_ = static_cast<int64_t>(size);
    state_ = kSkipBox;
    return kProgress;
}

// Skips what is buffered and keeps the rest in skipLeft_, so a box larger than the buffer is
// passed over in several calls.
int MP4Demux::skipBox() {
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(skipLeft_, input_->readableSize()));
    if (n == 0 && skipLeft_ > 0) return inputEnded_ ? kError : kNeedInput;
    consume(n);
    skipLeft_ -= n;
    if (skipLeft_ == 0) state_ = kTopBox;
    return kProgress;
}

int MP4Demux::copyMovie() {
    const int32_t want = static_cast<int32_t>(std::min<size_t>(movieSize_ - movieFilled_, INT32_MAX));
    const int32_t n = std::min(want, input_->readableSize());
    if (n > 0) {
        // The copy grows only by bytes that are really there, and peek writes behind those
        // gathered by earlier calls.
        movieCopy_.resize(movieFilled_ + static_cast<size_t>(n));
        input_->peek(0, n, movieCopy_.data() + movieFilled_);
        consume(n);
        movieFilled_ += static_cast<size_t>(n);
    }
    if (movieToEnd_) {
        // Complete once the input ends; more than the bound is no movie box.
        if (!inputEnded_ || input_->readableSize() > 0) {
            return movieFilled_ == movieSize_ && input_->readableSize() > 0 ? kError : kNeedInput;
        }
    } else if (movieFilled_ < movieSize_) {
        // If this call still brought bytes, more input is asked for even after the end was
        // flagged; the error comes on the next call that finds nothing.
        return inputEnded_ && n == 0 ? kError : kNeedInput;
    }
    if (!movie_.parse(movieCopy_.data(), movieCopy_.size())) return kError;
    parsed_ = true;
    state_ = kSamples;
    return kMovieParsed;
}

// Track 0 is video and 1 is audio, as for next_. The track must exist and have a sample left;
// chooseTrack() checks both before calling.
int64_t MP4Demux::endTime(int k) const {
    const int index = k == 0 ? movie_.videoTrack() : movie_.audioTrack();
    const MP4Track& t = movie_.tracks()[static_cast<size_t>(index)];
    const MP4Sample& s = t.samples[next_[k]];
    return movieTime(t, movie_.timeScale(), s.dts + s.duration);
}

// Returns 0 for video, 1 for audio, or -1 when no queued track has samples left, which ends the
// stream.
int MP4Demux::chooseTrack() const {
    bool has[2];
    for (int k = 0; k < 2; ++k) {
        const int index = k == 0 ? movie_.videoTrack() : movie_.audioTrack();
        // An output may take one kind only (sound alone, pictures alone): a
        // track without a queue is passed over, its bytes read past like any
        // other box data, and the file plays to its end on the other one.
        const bool queued = (k == 0 ? videoQueue_ : audioQueue_) != nullptr;
        has[k] = queued && index >= 0 && next_[k] < movie_.tracks()[static_cast<size_t>(index)].samples.size();
    }
    if (!has[0] && !has[1]) return -1;
    if (!has[0] || !has[1]) return has[0] ? 0 : 1;
    const uint64_t videoAt = movie_.tracks()[static_cast<size_t>(movie_.videoTrack())].samples[next_[0]].offset;
    const uint64_t audioAt = movie_.tracks()[static_cast<size_t>(movie_.audioTrack())].samples[next_[1]].offset;
    const int first = videoAt <= audioAt ? 0 : 1;
    // File order, unless that runs more than a second ahead of the other track.
    if (static_cast<__int128>(endTime(first)) - endTime(1 - first) > movie_.timeScale()) return 1 - first;
    return first;
}

int MP4Demux::readSample() {
    // A sample is chosen only when none is in progress; otherwise the call goes on filling the one
    // begun earlier.
    if (pending_ < 0) {
        const int k = chooseTrack();
        if (k < 0) {
            state_ = kDone;
            return kEnd;
        }
        kutil::container::ESBufferQueue* queue = k == 0 ? videoQueue_ : audioQueue_;
        if (!queue) return kNoQueue;
        if (queue->size() >= kMaxQueuedFrames) return kQueueFull;
        const MP4Track& t = movie_.tracks()[static_cast<size_t>(k == 0 ? movie_.videoTrack() : movie_.audioTrack())];
        const MP4Sample& s = t.samples[next_[k]];
        const int64_t offset = static_cast<int64_t>(std::min<uint64_t>(s.offset, INT64_MAX));
        // Input only runs forward, so a sample behind the current place needs a jump. A negative
        // position, left by rewind(), forces one too.
        if (position_ < 0 || offset < position_) return reposition(offset);
        const int64_t gap = offset - position_;
        // At position 1000 with a sample at 1500, 800 readable bytes let 500 be dropped at once.
        // With 200 readable, those are dropped and input is requested; pending_ is still -1, so
        // the next call recomputes the gap as 300.
        if (gap > 0) {
            const int32_t readable = input_->readableSize();
            if (gap <= readable) {
                consume(static_cast<int32_t>(gap));
            } else if (gap > kMaxReadOverBytes) {
                return reposition(offset);
            } else {
                consume(readable);
                if (inputEnded_) {
                    state_ = kDone;
                    return kEnd;
                }
                return kNeedInput;
            }
        }
        pending_ = k;
        rawSize_ = s.size;
        raw_.clear();
        rawFilled_ = 0;
        // The direct path needs a form whose size does not change. NAL lengths shorter than four
        // bytes grow when replaced by start codes, so those samples, like empty ones, are gathered
        // in raw_ instead.
        direct_ = s.size > 0 && (!isNalCodec(t.codec) || t.nalLengthSize == 4);
        if (direct_) {
            const int r = startDirect(t, s, queue);
            // startDirect() also returns kProgress when it passed the sample over; pending_ is
            // then -1 and there is nothing to continue.
            if (r != kProgress || pending_ < 0) return r;
        }
    }
    if (direct_) return continueDirect();
    const int32_t n = static_cast<int32_t>(std::min<size_t>(rawSize_ - rawFilled_, input_->readableSize()));
    if (n > 0) {
        raw_.resize(rawFilled_ + static_cast<size_t>(n));
        input_->peek(0, n, raw_.data() + rawFilled_);
        consume(n);
        rawFilled_ += static_cast<size_t>(n);
    }
    if (rawFilled_ < rawSize_) {
        if (inputEnded_ && input_->readableSize() == 0) {
            // The file ends inside the sample.
            pending_ = -1;
            state_ = kDone;
            return kEnd;
        }
        return kNeedInput;
    }
    return finishSample();
}

// Starts out_ afresh, even when no prefix is due. Parameter sets precede key samples only, so
// decoding can begin at one of them after a seek.
void MP4Demux::writePrefix(const MP4Track& t, const MP4Sample& s) {
    out_.clear();
    if (isNalCodec(t.codec) && s.key) {
        for (const std::vector<uint8_t>* set : {&t.vps, &t.sps, &t.pps}) {
            if (set->empty()) continue;
            out_.insert(out_.end(), kStartCode, kStartCode + 4);
            out_.insert(out_.end(), set->begin(), set->end());
        }
    }
}

// Length-prefixed NAL units become start-code units; a sample already in
// start-code form is kept. A length running past the sample ends the walk.
bool MP4Demux::appendConverted(const MP4Track& t) {
    const size_t size = raw_.size();
    if (!isNalCodec(t.codec) || (size >= 4 && std::memcmp(raw_.data(), kStartCode, 4) == 0)) {
        out_.insert(out_.end(), raw_.begin(), raw_.end());
        return true;
    }
    const size_t lengthSize = static_cast<size_t>(t.nalLengthSize);
    size_t at = 0;
    // `at` never exceeds `size`, so the subtraction cannot wrap. With 2-byte lengths, 00 03 aa bb
    // cc becomes 00 00 00 01 aa bb cc. Trailing bytes too few for a length are left out and the
    // result is still true.
    while (size - at >= lengthSize) {
        size_t length = 0;
        for (size_t i = 0; i < lengthSize; ++i) length = (length << 8) | raw_[at + i];
        at += lengthSize;
        // The units converted so far stay in out_: finishSample() delivers them, while
        // readFirstVideoFrame() refuses the picture.
        if (length > size - at) return false;
        out_.insert(out_.end(), kStartCode, kStartCode + 4);
        out_.insert(out_.end(), raw_.begin() + static_cast<std::ptrdiff_t>(at),
                    raw_.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
    }
    return true;
}

// Puts one marker frame with the codec ahead of a track's samples and sets the queue's clock to
// the movie scale, the unit movieTime() produces. The flag is set only after a successful push, so
// a full queue leads to another try.
bool MP4Demux::pushHeaderFrame(int k, const MP4Track& t, kutil::container::ESBufferQueue* queue) {
    if (headerPushed_[k]) return true;
    queue->setClockRate(static_cast<int>(std::min<uint32_t>(movie_.timeScale(), INT32_MAX)));
    kutil::container::ESBufferFrame marker;
    marker.setFrameType(kmedia::codec::kEsMarkerFrame);
    marker.setHasExtra32(true);
    marker.setExtra32(t.codec);
    if (!queue->push(&marker)) return false;
    headerPushed_[k] = true;
    return true;
}

// Leaves in out_ what must precede the payload: parameter sets for NAL codecs, an ADTS header for
// AAC, nothing for others. False means no ADTS header could be made for these parameters, and
// callers then skip the sample.
bool MP4Demux::makePrefix(const MP4Track& t, const MP4Sample& s, int32_t payloadBytes) {
    writePrefix(t, s);
    if (t.codec != kmedia::kCodecAac) return true;
    uint8_t adts[kAdtsBytes];
    if (!kmedia::codec::makeAdtsHeader(t.aacProfile, payloadBytes, t.sampleRate, t.channels, adts)) return false;
    out_.insert(out_.end(), adts, adts + kAdtsBytes);
    return true;
}

// Samples whose form needs no rebuilding go from the input straight into
// the queue, the prefix first; 4-byte NAL lengths are turned into start
// codes in place once the sample is whole.
int MP4Demux::startDirect(const MP4Track& t, const MP4Sample& s, kutil::container::ESBufferQueue* queue) {
    // No sample byte has been consumed yet, so a failure here only has to clear pending_: the next
    // call chooses again and finds the sample still in front of it.
    const int k = pending_;
    if (!pushHeaderFrame(k, t, queue)) {
        pending_ = -1;
        return kQueueFull;
    }
    if (!makePrefix(t, s, static_cast<int32_t>(s.size))) {
        ++next_[k];  // nothing a decoder could take
        pending_ = -1;
        return kProgress;
    }
    // Room for prefix and sample together is requested before the first write, since the sample
    // may arrive over many calls.
    if (!queue->reserve(static_cast<int>(out_.size() + s.size), true)) {
        pending_ = -1;
        if (!neverTakes(*queue)) return kQueueFull;
        ++next_[k];  // larger than the queue can ever hold: passed over
        return kProgress;
    }
    // Kept because out_ may be reused before the sample is complete; continueDirect() needs it to
    // find where the payload starts in the queued frame.
    prefixBytes_ = static_cast<int32_t>(out_.size());
    // Without a prefix the frame stays unopened, and the first piece of the sample opens it in
    // continueDirect().
    frameOpen_ = prefixBytes_ > 0 && queue->write(out_.data(), static_cast<unsigned>(out_.size()), true);
    if (prefixBytes_ > 0 && !frameOpen_) {
        pending_ = -1;
        return kQueueFull;
    }
    return kProgress;
}

int MP4Demux::continueDirect() {
    const int k = pending_;
    const MP4Track& t = movie_.tracks()[static_cast<size_t>(k == 0 ? movie_.videoTrack() : movie_.audioTrack())];
    const MP4Sample& s = t.samples[next_[k]];
    kutil::container::ESBufferQueue* queue = k == 0 ? videoQueue_ : audioQueue_;
    int32_t n = static_cast<int32_t>(std::min<size_t>(rawSize_ - rawFilled_, input_->readableSize()));
    while (n > 0) {
        // The readable bytes need not lie in one run of memory, so they are written piece by
        // piece, each as long as the contiguous part.
        const int32_t piece = std::min(n, input_->contiguousReadable(0));
        if (!queue->write(input_->dataAt(0), static_cast<unsigned>(piece), !frameOpen_)) {
            // The queue could not take it after all: the sample is read again later.
            if (frameOpen_) queue->dropTail();
            frameOpen_ = false;
            pending_ = -1;
            // Part of the sample may already be consumed, so reading has to return to its first
            // byte. next_ has not moved, and the same sample is chosen again.
            return reposition(static_cast<int64_t>(s.offset));
        }
        frameOpen_ = true;
        consume(piece);
        rawFilled_ += static_cast<size_t>(piece);
        n -= piece;
    }
    if (rawFilled_ < rawSize_) {
        // The input ended inside the sample: the partial frame is taken off the queue so that no
        // reader gets a truncated one.
        if (inputEnded_ && input_->readableSize() == 0) {
            if (frameOpen_) queue->dropTail();
            frameOpen_ = false;
            pending_ = -1;
            state_ = kDone;
            return kEnd;
        }
        return kNeedInput;
    }
    if (isNalCodec(t.codec)) {
        // The prefix already has start codes, so the walk begins behind it, at the first length
        // field.
        uint8_t* data = reinterpret_cast<uint8_t*>(queue->tailData()) + prefixBytes_;
        const size_t size = rawSize_;
        if (!(size >= 4 && std::memcmp(data, kStartCode, 4) == 0)) {
            size_t at = 0;
            while (size - at >= 4) {
                const size_t length = be32(data + at);
                // The loop condition ensures at least four bytes remain, so the subtraction cannot
                // wrap. A unit of length 5 at offset 0 moves `at` to 9.
                if (length > size - at - 4) break;
                std::memcpy(data + at, kStartCode, 4);
                at += 4 + length;
            }
            // A length running past the sample ends the frame there.
            if (at < size) queue->shrinkTail(static_cast<int>(size - at));
        }
    }
    frameOpen_ = false;
    return commitSample(k, t, s, queue);
}

// Completes the frame at the queue's tail, for both paths. Times are converted to the movie scale;
// pts is dts plus the sample's composition offset, as pictures may be shown in another order than
// they are decoded.
int MP4Demux::commitSample(int k, const MP4Track& t, const MP4Sample& s, kutil::container::ESBufferQueue* queue) {
    kutil::container::ESBufferFrameHeader h;
    h.setFrameType(kmedia::codec::kEsMediaFrame);
    h.setI(s.key);
    h.dts = movieTime(t, movie_.timeScale(), s.dts);
    h.pts = movieTime(t, movie_.timeScale(), s.dts + s.ctsOffset);
    queue->setTailHeader(h);
    // The size includes the prefix, so the splitter sees parameter sets or the ADTS header along
    // with the payload.
    const int32_t size = queue->tailSize();
    if (k == 0) kmedia::codec::splitVideoFrame(kVideoFrameMode, size, t.codec, queue);
    else kmedia::codec::splitAacFrames(size, t.codec, queue);
    ++next_[k];
    pending_ = -1;
    return k == 0 ? kVideoSample : kAudioSample;
}

// When the queue is full, pending_ and raw_ are kept, unlike in startDirect(): the next call finds
// the sample fully gathered and comes straight back here without reading.
int MP4Demux::finishSample() {
    const int k = pending_;
    const MP4Track& t = movie_.tracks()[static_cast<size_t>(k == 0 ? movie_.videoTrack() : movie_.audioTrack())];
    const MP4Sample& s = t.samples[next_[k]];
    kutil::container::ESBufferQueue* queue = k == 0 ? videoQueue_ : audioQueue_;
    if (!queue) return kNoQueue;
    if (!pushHeaderFrame(k, t, queue)) return kQueueFull;
    const bool usable = makePrefix(t, s, static_cast<int32_t>(raw_.size()));
    if (usable) appendConverted(t);
    if (!usable || out_.empty()) {
        // Nothing a decoder could take: the sample is passed over.
        ++next_[k];
        pending_ = -1;
        return kProgress;
    }
    if (!queue->write(out_.data(), static_cast<unsigned>(out_.size()), true)) {
        if (!neverTakes(*queue)) return kQueueFull;
        ++next_[k];  // larger than the queue can ever hold: passed over
        pending_ = -1;
        return kProgress;
    }
    return commitSample(k, t, s, queue);
}

// Needs the queue pointers still in place. Only the direct path leaves an unfinished frame on a
// queue; a sample being gathered in raw_ is simply forgotten.
void MP4Demux::dropOpenFrame() {
    kutil::container::ESBufferQueue* queue = pending_ == 0 ? videoQueue_ : audioQueue_;
    if (pending_ >= 0 && direct_ && frameOpen_ && queue) queue->dropTail();
    frameOpen_ = false;
    pending_ = -1;
}

// Picks the samples to resume from and moves the input there. The result is 0, not kReposition, so
// an owner that feeds the buffer itself must continue from the new reposition offset.
int MP4Demux::seek(int64_t ms) {
    if (!parsed_ || ms < 0) return -1;
    const int v = movie_.videoTrack();
    const int a = movie_.audioTrack();
    const uint32_t scale = movie_.timeScale();
    const int64_t target = rescale(ms, scale, 1000);
    int64_t from = target;
    if (v >= 0) {
        const MP4Track& t = movie_.tracks()[static_cast<size_t>(v)];
        size_t key = 0;
        for (size_t i = 0; i < t.samples.size(); ++i) {
            const MP4Sample& s = t.samples[i];
            // The scan goes on past a later sample, because presentation times need not rise in
            // file order. Without a matching key sample, index 0 remains the choice.
            if (movieTime(t, scale, s.dts + s.ctsOffset) > target) continue;
            if (s.key && i >= key) key = i;
        }
        next_[0] = key;
        // Sound is lined up with the chosen key picture, not with the requested time: for a target
        // of 10 s and a key picture at 8 s, audio starts at the sample still sounding at 8 s.
        from = movieTime(t, scale, t.samples[key].dts);
    }
    if (a >= 0) {
        const MP4Track& t = movie_.tracks()[static_cast<size_t>(a)];
        size_t at = 0;
        if (v >= 0) {
            // Stops at the first sample ending after `from`; the bound on at + 1 keeps the index
            // on the last sample when the sound is shorter.
            while (at + 1 < t.samples.size() &&
                   movieTime(t, scale, t.samples[at].dts + t.samples[at].duration) <= from) {
                ++at;
            }
        } else {
            while (at + 1 < t.samples.size() && movieTime(t, scale, t.samples[at + 1].dts) <= target) ++at;
        }
        next_[1] = at;
    }
    dropOpenFrame();
    state_ = kSamples;
    // The largest value marks "no track", so the minimum below works with one track or two.
    // Starting at the lower offset lets both tracks be reached by reading forward.
    uint64_t offset = UINT64_MAX;
    if (v >= 0) offset = movie_.tracks()[static_cast<size_t>(v)].samples[next_[0]].offset;
    if (a >= 0) offset = std::min(offset, movie_.tracks()[static_cast<size_t>(a)].samples[next_[1]].offset);
    if (offset == UINT64_MAX) offset = 0;
    reposition(static_cast<int64_t>(std::min<uint64_t>(offset, INT64_MAX)));
    return 0;
}

void MP4Demux::rewind() {
    if (!parsed_) return;
    // headerPushed_ is left as it is, so the queues get no second marker frame when reading starts
    // over.
    next_[0] = next_[1] = 0;
    dropOpenFrame();
    state_ = kSamples;
    // No real offset is negative, so the next readSample() jumps to its sample and reports
    // kReposition from parse(), where the owner or the stream runner handles it.
    position_ = -1;
}

}  // namespace kmedia::demux
