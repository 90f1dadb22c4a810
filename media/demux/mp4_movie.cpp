/*
 * Turns a movie box held in memory into a flat list of samples for each playable track. parse()
 * starts a recursive descent: walk() finds the bounds of each box, and box() reads it or walks
 * into it, filling the track last added to tracks_. Sample tables are not copied on the way;
 * table() checks their bounds and notes where they lie in data_. Only after the whole walk does
 * buildSamples() join sizes, chunk offsets and run lengths into samples, so the caller's bytes
 * must stay in place until parse() returns.
 */
#include "media/demux/mp4_movie.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "media/codec/adts_header.h"
#include "media/codec/media_codec_type.h"

namespace kmedia::demux {

namespace {

// Packs the characters first byte highest, so the result compares directly with RD32 of a box
// type: "moov" gives 0x6D6F6F76. Being constexpr, it can serve as a case label.
constexpr uint32_t fourcc(const char (&s)[5]) {
    return (static_cast<uint32_t>(static_cast<uint8_t>(s[0])) << 24) |
           (static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 8) | static_cast<uint32_t>(static_cast<uint8_t>(s[3]));
}

// Bounds the recursion between walk() and box(), so nested boxes cannot use up the stack.
constexpr int kMaxDepth = 16;
// Bytes of fixed fields between an entry's 8-byte box header and its first child box; the audio
// figure below is for version 0 entries.
constexpr size_t kVisualEntryBytes = 78;
constexpr size_t kAudioEntryBytes = 28;
constexpr uint32_t kAacObjectType = 0x40;

// Run-length tables ("stts", "ctts"): the value of each sample in turn.
class RunReader {
public:
    // Keeps a bare pointer and checks no bounds itself: table() must have verified the entries.
    // With zero runs load() is never reached, so a null `at` is allowed and every value is 0.
    RunReader(const uint8_t* at, uint32_t runs) : at_(at), runs_(runs) {}
    // The next sample's value; the last value again once the runs are used up.
    uint32_t next() {
        while (left_ == 0 && run_ < runs_) load();
        // Runs with a count of 0 are passed over by the loop above, so left_ is 0 here only when
        // the table is used up; value_ then stays as it was.
        if (left_ > 0) --left_;
        return value_;
    }
    // Sum of the next `n` values.
    uint64_t advance(uint64_t n) {
        // Works run by run instead of sample by sample. With runs (3, 1024) and (2, 512),
        // advance(4) adds 3 * 1024 and 1 * 512, returns 3584 and leaves one sample in the second
        // run.
        uint64_t sum = 0;
        while (n > 0) {
            while (left_ == 0 && run_ < runs_) load();
            // The table ended early: the remaining samples take the last value, as in next().
            if (left_ == 0) return sum + n * value_;
            const uint64_t take = std::min<uint64_t>(n, left_);
            sum += take * value_;
            left_ -= static_cast<uint32_t>(take);
            n -= take;
        }
        return sum;
    }

private:
    // Each run is 8 bytes, a big-endian count and then the value. Callers check run_ < runs_
    // first.
    void load() {
        const uint8_t* p = at_ + size_t{run_} * 8;
        left_ = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
        value_ = (uint32_t{p[4]} << 24) | (uint32_t{p[5]} << 16) | (uint32_t{p[6]} << 8) | p[7];
        ++run_;
    }
    const uint8_t* at_;
    uint32_t runs_;
    uint32_t run_ = 0;
    uint32_t left_ = 0;
    uint32_t value_ = 0;
};

// A range test, so it depends on the numeric order of the codec constants: a codec numbered
// between these two would be treated as raw sound and cut into pieces by buildSamples().
bool isPcmLike(int32_t codec) { return codec >= kmedia::kCodecG711A && codec <= kmedia::kCodecPcmS32Be; }

}  // namespace

// These macros evaluate their argument several times, so it must have no side effects, and they
// read without a bounds check.
#define RD16(p) static_cast<uint32_t>((uint32_t{(p)[0]} << 8) | (p)[1])
#define RD32(p) ((uint32_t{(p)[0]} << 24) | (uint32_t{(p)[1]} << 16) | (uint32_t{(p)[2]} << 8) | (p)[3])
#define RD64(p) ((uint64_t{RD32(p)} << 32) | RD32((p) + 4))

// Null until the first "trak". The pointer goes into a vector, so adding another track may
// invalidate it; fetch it anew rather than keep it.
MP4Track* MP4Movie::current() {
    if (tracks_.empty()) return nullptr;
    return &tracks_.back();
}

// False means a malformed box, a zero time scale or sample tables over the limits; the tracks may
// then be partly filled. A track of an unsupported kind does not fail the movie.
bool MP4Movie::parse(const uint8_t* data, size_t size) {
    data_ = data;
    size_ = size;
    tracks_.clear();
    trakCount_ = 0;
    video_ = audio_ = -1;
    timeScale_ = 0;
    if (!walk(0, size, 0) || timeScale_ == 0) return false;
    for (size_t i = 0; i < tracks_.size(); ++i) {
        MP4Track& t = tracks_[i];
        // buildSamples() reads these four tables without testing for them, so a track that lacks
        // one must be passed over here.
        if (!t.stsz.present || !t.stco.present || !t.stsc.present || !t.stts.present) continue;
        if ((!t.video && !t.audio) || t.codec < 0) continue;
        if (t.timeScale == 0) return false;
        if (!buildSamples(&t)) return false;
        // An empty track is not chosen, which leaves the place to a later track of the same kind.
        if (t.samples.empty()) continue;
        // The first usable track of each kind wins. One marked as both video and sound counts as
        // video only.
        if (t.video && video_ < 0) video_ = static_cast<int>(i);
        if (t.audio && !t.video && audio_ < 0) audio_ = static_cast<int>(i);
    }
    return true;
}

// Needs begin <= end, since the differences are unsigned. Fewer than 8 bytes left over at the end
// are ignored.
bool MP4Movie::walk(size_t begin, size_t end, int depth) {
    if (depth > kMaxDepth) return false;
    size_t at = begin;
    while (end - at >= 8) {
        uint64_t boxSize = RD32(data_ + at);
        const uint32_t type = RD32(data_ + at + 4);
        size_t header = 8;
        // A size of 1 means that a 64-bit size follows the type, making the header 16 bytes; a
        // size of 0 means that the box runs to the end of its parent.
        if (boxSize == 1) {
            if (end - at < 16) return false;
            boxSize = RD64(data_ + at + 8);
            header = 16;
        } else if (boxSize == 0) {
            boxSize = end - at;
        }
        // The lower bound makes each turn advance by at least 8 bytes. Comparing with end - at,
        // not adding to `at`, keeps a huge 64-bit size from wrapping round.
        if (boxSize < header || boxSize > end - at) return false;
        if (!box(type, at + header, at + static_cast<size_t>(boxSize), depth)) return false;
        at += static_cast<size_t>(boxSize);
    }
    return true;
}

// The entry count is the last 4 bytes of the head: for a 12-byte "stsz" head it is at body + 8 and
// the entries start at body + 12. This is the one bounds check on the entries; buildSamples()
// indexes them relying on it.
bool MP4Movie::table(MP4Track::Table* t, size_t body, size_t end, size_t headBytes, size_t entryBytes) {
    if (end - body < headBytes) return false;
    t->count = RD32(data_ + body + headBytes - 4);
    t->at = body + headBytes;
    // The product is taken in 64 bits so that a large count cannot wrap. An entryBytes of 0 means
    // that no entries follow, and then nothing here limits the count.
    if (entryBytes > 0 && uint64_t{t->count} * entryBytes > end - t->at) return false;
    t->present = true;
    return true;
}

bool MP4Movie::box(uint32_t type, size_t body, size_t end, int depth) {
    const uint8_t* p = data_ + body;
    const size_t n = end - body;
    MP4Track* t = current();
    switch (type) {
    case fourcc("moov"):
    case fourcc("mdia"):
    case fourcc("minf"):
    case fourcc("stbl"):
    case fourcc("edts"):
        return walk(body, end, depth + 1);
    case fourcc("trak"): {
        // Tracks beyond the limit are accepted but not walked; otherwise their boxes would
        // overwrite the last track kept.
        if (++trakCount_ > kMaxTracks) return true;
        // This may move the tracks, so `t` from above must not be used in this case any more.
        tracks_.emplace_back();
        const bool ok = walk(body, end, depth + 1);
        return ok;
    }
    case fourcc("mvhd"):
        if (n < 1) return false;
        // Version 1 has 64-bit times, which shifts the time scale from byte 12 to byte 20.
        // Clearing the top bit of the duration keeps the signed value from being negative.
        if (p[0] == 1) {
            if (n < 32) return false;
            timeScale_ = RD32(p + 20);
            duration_ = static_cast<int64_t>(RD64(p + 24) & 0x7fffffffffffffffull);
        } else {
            if (n < 20) return false;
            timeScale_ = RD32(p + 12);
            duration_ = RD32(p + 16);
        }
        return timeScale_ != 0;
    case fourcc("tkhd"): {
        if (!t) return true;
        // Width and height are 16.16 fixed-point numbers; reading just their first two bytes gives
        // the whole pixels.
        const size_t at = (n >= 1 && p[0] == 1) ? 88 : 76;
        if (n < at + 8) return false;
        t->width = static_cast<int32_t>(RD16(p + at));
        t->height = static_cast<int32_t>(RD16(p + at + 4));
        return true;
    }
    case fourcc("mdhd"):
        if (!t) return true;
        if (n >= 1 && p[0] == 1) {
            if (n < 24) return false;
            if (n < 24) return false;
            t->timeScale = RD32(p + 20);
            // The duration is optional: a box that ends after the time scale is accepted and
            // leaves t->duration unchanged.
            if (n >= 32) t->duration = static_cast<int64_t>(RD64(p + 24) & 0x7fffffffffffffffull);
        } else {
            if (n < 16) return false;
            t->timeScale = RD32(p + 12);
            if (n >= 20) t->duration = RD32(p + 16);
        }
        return true;
    case fourcc("vmhd"):
        // The media header box, not the sample entry, decides the kind of a track; parse() ignores
        // a track with neither mark.
        if (t) t->video = true;
        return true;
    case fourcc("smhd"):
        if (t) t->audio = true;
        return true;
    case fourcc("elst"): {
        if (!t) return true;
        if (n < 8) return false;
        const bool v1 = p[0] == 1;
        const uint32_t count = RD32(p + 4);
        const size_t entry = v1 ? 20 : 12;
        if (uint64_t{count} * entry > n - 8) return false;
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* e = p + 8 + size_t{i} * entry;
            const uint64_t segment = v1 ? RD64(e) : RD32(e);
            // The 32-bit form goes through int32_t so that 0xFFFFFFFF becomes -1, the mark of an
            // empty edit, just as in the 64-bit form.
            const int64_t mediaTime = v1 ? static_cast<int64_t>(RD64(e + 8)) : static_cast<int32_t>(RD32(e + 4));
            // Only empty edits count, and their lengths are in the movie's time scale, not the
            // track's: at 1000 units a second, a segment of 500 delays the track by half a second.
            // Segments of 2^40 or more are ignored to keep the sum in range.
            if (mediaTime == -1 && segment < (uint64_t{1} << 40)) t->emptyEditMovie += static_cast<int64_t>(segment);
        }
        return true;
    }
    case fourcc("stsd"):
        if (!t) return true;
        if (n < 8) return false;
        // Skips the version, the flags and the entry count; sampleEntries() does not need the
        // count.
        return sampleEntries(body + 8, end, depth + 1);
    case fourcc("stts"):
        // A table found before any track is ignored rather than treated as an error.
        return !t || table(&t->stts, body, end, 8, 8);
    case fourcc("ctts"):
        return !t || table(&t->ctts, body, end, 8, 8);
    case fourcc("stsc"):
        return !t || table(&t->stsc, body, end, 8, 12);
    case fourcc("stss"):
        return !t || table(&t->stss, body, end, 8, 4);
    case fourcc("stco"):
        if (!t) return true;
        // "stco" and "co64" share one table slot. The flag must match the entry width checked by
        // table(), because buildSamples() picks 4-byte or 8-byte reads by it.
        t->co64 = false;
        return table(&t->stco, body, end, 8, 4);
    case fourcc("co64"):
        if (!t) return true;
        t->co64 = true;
        return table(&t->stco, body, end, 8, 8);
    case fourcc("stsz"):
        if (!t) return true;
        if (n < 12) return false;
        t->constantSize = RD32(p + 4);
        // A nonzero constant size means that the box carries no size entries, so there are none to
        // check.
        return table(&t->stsz, body, end, 12, t->constantSize == 0 ? 4 : 0);
    default:
        return true;
    }
}

// An unknown entry type is no error; it leaves the track's codec as it was.
bool MP4Movie::sampleEntries(size_t body, size_t end, int depth) {
    size_t at = body;
    // Only the first sample entry describes the samples this reader plays.
    if (end - at < 8) return true;
    const uint32_t size = RD32(data_ + at);
    const uint32_t type = RD32(data_ + at + 4);
    if (size < 8 || size > end - at) return false;
    const size_t entryEnd = at + size;
    switch (type) {
    case fourcc("avc1"):
    case fourcc("avc3"):
    case fourcc("hev1"):
    case fourcc("hvc1"):
    case fourcc("mp4v"):
    case fourcc("jpeg"):
        return visualEntry(type, at + 8, entryEnd, depth);
    case fourcc("mp4a"):
    case fourcc("alaw"):
    case fourcc("ulaw"):
    case fourcc("sowt"):
    case fourcc("twos"):
    case fourcc("raw "):
    case fourcc("in24"):
    case fourcc("in32"):
        return audioEntry(type, at + 8, entryEnd, depth);
    default:
        return true;
    }
}

bool MP4Movie::visualEntry(uint32_t type, size_t body, size_t end, int depth) {
    MP4Track* t = current();
    t->sampleEntry = type;
    // H.264 and H.265 stay without a codec until avcC() or hvcC() has read the configuration,
    // because the samples cannot be split into NAL units without its length size.
    t->codec = (type == fourcc("mp4v") || type == fourcc("jpeg")) ? kmedia::kCodecMjpeg : kmedia::kCodecNone;
    if (end - body < kVisualEntryBytes) return false;
    size_t at = body + kVisualEntryBytes;
    while (end - at >= 8) {
        const uint32_t size = RD32(data_ + at);
        const uint32_t child = RD32(data_ + at + 4);
        // Unlike walk(), this list takes no size of 0 or 1; either one fails the movie.
        if (size < 8 || size > end - at) return false;
        if (child == fourcc("avcC") && !avcC(at + 8, at + size)) return false;
        if (child == fourcc("hvcC") && !hvcC(at + 8, at + size)) return false;
        at += size;
    }
    (void)depth;
    return true;
}

bool MP4Movie::avcC(size_t body, size_t end) {
    MP4Track* t = current();
    const uint8_t* p = data_ + body;
    const size_t n = end - body;
    if (n < 6) return false;
    // The two low bits hold the size less one: 0xFF gives 3 + 1 = 4 bytes ahead of each NAL unit.
    t->nalLengthSize = (p[4] & 3) + 1;
    size_t at = 5;
    // The first pass reads the SPS list, whose count is in the low 5 bits, and the second the PPS
    // list, whose count takes the full byte. Each set replaces the one before, so the last of each
    // kind is kept.
    for (int kind = 0; kind < 2; ++kind) {
        if (at >= n) return false;
        const uint32_t count = kind == 0 ? (p[at] & 31u) : p[at];
        ++at;
        for (uint32_t i = 0; i < count; ++i) {
            if (n - at < 2) return false;
            const size_t len = RD16(p + at);
            at += 2;
            if (len > n - at) return false;
            (kind == 0 ? t->sps : t->pps).assign(p + at, p + at + len);
            at += len;
        }
    }
    t->codec = kmedia::kCodecH264;
    return true;
}

bool MP4Movie::hvcC(size_t body, size_t end) {
    MP4Track* t = current();
    const uint8_t* p = data_ + body;
    const size_t n = end - body;
    // The fixed part is 23 bytes and ends with the number of arrays. Each array has a type byte, a
    // 16-bit count and that many NAL units with 16-bit lengths.
    if (n < 23) return false;
    t->nalLengthSize = (p[21] & 3) + 1;
    const uint32_t arrays = p[22];
    size_t at = 23;
    for (uint32_t a = 0; a < arrays; ++a) {
        if (n - at < 3) return false;
        const uint32_t nalType = p[at] & 0x3fu;
        const uint32_t count = RD16(p + at + 1);
        at += 3;
        for (uint32_t i = 0; i < count; ++i) {
            if (n - at < 2) return false;
            const size_t len = RD16(p + at);
            at += 2;
            if (len > n - at) return false;
            // NAL types 32, 33 and 34 are VPS, SPS and PPS. Other types are stepped over, and a
            // later set replaces an earlier one.
            if (nalType == 32) t->vps.assign(p + at, p + at + len);
            if (nalType == 33) t->sps.assign(p + at, p + at + len);
            if (nalType == 34) t->pps.assign(p + at, p + at + len);
            at += len;
        }
    }
    t->codec = kmedia::kCodecH265;
    return true;
}

bool MP4Movie::audioEntry(uint32_t type, size_t body, size_t end, int depth) {
    MP4Track* t = current();
    const uint8_t* p = data_ + body;
    const size_t n = end - body;
    if (n < kAudioEntryBytes) return false;
    t->sampleEntry = type;
    const uint32_t version = RD16(p + 8);
    t->channels = static_cast<int32_t>(RD16(p + 16));
    t->bitsPerSample = static_cast<int32_t>(RD16(p + 18));
    // The whole part of a 16.16 number; esds() or the version 2 fields may replace it.
    t->sampleRate = static_cast<int32_t>(RD16(p + 24));
    size_t children = kAudioEntryBytes;
    // QuickTime versions of the entry: version 1 adds 16 bytes before the children, and version 2
    // has its own rate, channels and bits in a 64-byte layout.
    if (version == 1) {
        children += 16;
    } else if (version == 2) {
        if (n < 64) return false;
        uint64_t bits = RD64(p + 32);
        double rate = 0;
        std::memcpy(&rate, &bits, sizeof(rate));
        // The range is tested before the cast because converting a double that does not fit is
        // undefined; NaN fails the test too and gives 0.
        t->sampleRate = rate > 0 && rate < 1e7 ? static_cast<int32_t>(rate) : 0;
        t->channels = static_cast<int32_t>(std::min<uint32_t>(RD32(p + 40), 64));
        t->bitsPerSample = static_cast<int32_t>(std::min<uint32_t>(RD32(p + 48), 64));
        children = 64;
    }
    if (children > n) return false;
    // Children, and those of a "wave" box: the AAC configuration and the
    // byte order of 24- and 32-bit PCM.
    if (!audioChildren(body + children, end, true)) return false;
    (void)depth;
    // Must follow audioChildren(): "in24" and "in32" need the byte order from "enda", and "mp4a"
    // has its codec from esds() by now.
    switch (type) {
    case fourcc("alaw"): t->codec = kmedia::kCodecG711A; break;
    case fourcc("ulaw"): t->codec = kmedia::kCodecG711U; break;
    case fourcc("sowt"): t->codec = t->bitsPerSample == 8 ? kmedia::kCodecPcmS8 : kmedia::kCodecPcmS16Le; break;
    case fourcc("twos"): t->codec = t->bitsPerSample == 8 ? kmedia::kCodecPcmS8 : kmedia::kCodecPcmS16Be; break;
    case fourcc("raw "): t->codec = kmedia::kCodecPcmU8; break;
    case fourcc("in24"): t->codec = t->pcmLittleEndian ? kmedia::kCodecPcmS24Le : kmedia::kCodecPcmS24Be; break;
    case fourcc("in32"): t->codec = t->pcmLittleEndian ? kmedia::kCodecPcmS32Le : kmedia::kCodecPcmS32Be; break;
    default: break;  // "mp4a": set by its "esds"
    }
    // These types fix the sample width whatever the entry's own field says; buildSamples()
    // computes the frame size from it.
    if (type == fourcc("raw ") || type == fourcc("alaw") || type == fourcc("ulaw")) t->bitsPerSample = 8;
    if (type == fourcc("in24")) t->bitsPerSample = 24;
    if (type == fourcc("in32")) t->bitsPerSample = 32;
    // A rate over 65535 Hz cannot be held by the 16.16 field, which is then
    // 0: the media time scale gives it.
    if (t->sampleRate == 0 && version != 2 && t->timeScale > 0xFFFF && t->timeScale < 10000000)
        t->sampleRate = static_cast<int32_t>(t->timeScale);
    if (t->sampleRate <= 0 || t->channels <= 0) t->codec = kmedia::kCodecNone;
    return true;
}

// `inEntry` is true just for the outer call, so a "wave" inside a "wave" is not entered and the
// recursion stops at one level.
bool MP4Movie::audioChildren(size_t at, size_t end, bool inEntry) {
    MP4Track* t = current();
    while (end - at >= 8) {
        const uint32_t size = RD32(data_ + at);
        const uint32_t child = RD32(data_ + at + 4);
        if (size < 8 || size > end - at) return true;  // a terminator or padding ends the list
        if (child == fourcc("wave") && inEntry && !audioChildren(at + 8, at + size, false)) return false;
        if (child == fourcc("esds") && !esds(at + 8, at + size)) return false;
        if (child == fourcc("enda") && size >= 10) t->pcmLittleEndian = RD16(data_ + at + 8) != 0;
        at += size;
    }
    return true;
}

bool MP4Movie::esds(size_t body, size_t end) {
    MP4Track* t = current();
    if (end - body < 4) return false;
    size_t at = body + 4;
    // Remembered from descriptor 4, since descriptor 5 can be judged only together with it.
    uint32_t objectType = 0;
    // Descriptors nest; the walk goes down into 3 and 4 and reads 5.
    while (end - at >= 2) {
        const uint32_t tag = data_[at++];
        uint32_t length = 0;
        // The length has 7 bits a byte, with the high bit set while more follow, in at most 4
        // bytes: 80 80 80 22 gives 34.
        for (int i = 0; i < 4 && at < end; ++i) {
            const uint8_t b = data_[at++];
            length = (length << 7) | (b & 0x7fu);
            if (!(b & 0x80)) break;
        }
        // Clamped to the bytes left, so descEnd never passes `end`.
        const size_t descEnd = at + std::min<size_t>(length, end - at);
        if (tag == 3) {
            if (descEnd - at < 3) return true;
            const uint8_t flags = data_[at + 2];
            // Two bytes of id and one of flags, then up to three optional fields, the middle one a
            // string with its length in front.
            at += 3;
            if (flags & 0x80) at += 2;
            if ((flags & 0x40) && at < descEnd) at += 1 + data_[at];
            if (flags & 0x20) at += 2;
            // The optional fields may have carried `at` past the descriptor; going on would make
            // end - at wrap round.
            if (at > descEnd) return true;
            // Narrows the walk to this descriptor's inside, so whatever follows it is not visited.
            end = descEnd;
        } else if (tag == 4) {
            if (descEnd - at < 13) return true;
            objectType = data_[at];
            at += 13;
            end = descEnd;
        } else if (tag == 5) {
            if (descEnd - at < 2) return true;
            // From the top: 5 bits of object type, 4 of rate index, 4 of channels. 0x1210 gives
            // type 2, index 4 and 2 channels, so aacProfile becomes 1.
            const uint32_t word = RD16(data_ + at);
            const uint32_t aot = word >> 11;
            const int32_t rateIndex = static_cast<int32_t>((word >> 7) & 15u);
            const int32_t channels = static_cast<int32_t>((word >> 3) & 15u);
            // An ADTS header has only 2 bits for the profile, hence types 1 to 4, and it needs a
            // rate from the table and a plain channel count. Anything else leaves the codec unset
            // here.
            if (objectType == kAacObjectType && aot >= 1 && aot <= 4 && rateIndex < 13 && channels > 0) {
                t->codec = kmedia::kCodecAac;
                t->aacRateIndex = rateIndex;
                t->aacProfile = static_cast<int32_t>(aot) - 1;
                // The configuration overrides the rate and channels that audioEntry() took from
                // the entry's fields.
                t->sampleRate = kmedia::codec::aacSampleRate(rateIndex);
                t->channels = channels;
                t->bitsPerSample = 16;
            }
            return true;
        } else {
            at = descEnd;
        }
    }
    return true;
}

// Expands the tables into one MP4Sample per table sample or, for raw sound of constant size, per
// piece of a chunk. The track may end up with fewer samples than the count, or none, when the
// chunks run out first.
bool MP4Movie::buildSamples(MP4Track* t) {
    const uint32_t count = t->stsz.count;
    const bool chunked = t->audio && t->constantSize > 0 && isPcmLike(t->codec);
    if (t->constantSize > kMaxSampleBytes) return false;
    // With a constant size the count is not backed by any bytes in the box, so it is limited
    // before memory is reserved. For chunked sound the limit applies to the pieces instead.
    if (t->constantSize > 0 && !chunked && count > kMaxConstantSizeSamples) return false;
    RunReader durations(data_ + t->stts.at, t->stts.count);
    // Without a "ctts" table the reader has no runs and gives each sample an offset of 0.
    RunReader offsets(t->ctts.present ? data_ + t->ctts.at : nullptr, t->ctts.present ? t->ctts.count : 0);
    const uint8_t* sizes = data_ + t->stsz.at;
    const uint8_t* stsc = data_ + t->stsc.at;
    const uint8_t* stss = t->stss.present ? data_ + t->stss.at : nullptr;
    uint32_t stssAt = 0;
    // Table units per piece of a cut chunk: about kPcmPieceBytes, and a
    // whole number of sample frames whatever a unit holds.
    uint64_t pieceUnits = 1;
    if (chunked) {
        const uint64_t sampleBytes = (static_cast<uint64_t>(std::max(t->bitsPerSample, 8)) + 7) / 8;
        const uint64_t frameBytes = static_cast<uint64_t>(std::max(t->channels, 1)) * sampleBytes;
        const uint64_t unit = t->constantSize;
        // The least common multiple of unit and frame: 4-byte units with 6-byte frames give 12
        // bytes, so a piece is a multiple of 3 units. The maximum below allows one such group even
        // when it exceeds kPcmPieceBytes.
        const uint64_t wholeBytes = unit / std::gcd(unit, frameBytes) * frameBytes;  // whole units and frames
        pieceUnits = std::max<uint64_t>(1, kPcmPieceBytes / wholeBytes) * (wholeBytes / unit);
    }
    t->samples.clear();
    t->samples.reserve(chunked ? t->stco.count : count);
    uint64_t sampleNumber = 0;  // 0-based, over the whole track
    int64_t dts = 0;
    uint32_t stscAt = 0;
    uint32_t perChunk = 0;
    for (uint32_t chunk = 0; chunk < t->stco.count && sampleNumber < count; ++chunk) {
        // Each entry holds a 1-based first chunk and a samples-per-chunk count valid until the
        // next entry. With (1, 10) and (3, 5), `chunk` 0 and 1 hold 10 samples and those from 2 on
        // hold 5.
        while (stscAt < t->stsc.count && RD32(stsc + size_t{stscAt} * 12) <= chunk + 1) {
            perChunk = RD32(stsc + size_t{stscAt} * 12 + 4);
            ++stscAt;
        }
        uint64_t offset = t->co64 ? RD64(data_ + t->stco.at + size_t{chunk} * 8)
                                  : RD32(data_ + t->stco.at + size_t{chunk} * 4);
        // Cuts the last chunk to the samples left, which also keeps the index into `sizes` inside
        // the checked table.
        const uint64_t inChunk = std::min<uint64_t>(perChunk, count - sampleNumber);
        if (chunked) {
            const uint64_t bytes = inChunk * t->constantSize;
            if (bytes == 0) continue;
            if (bytes > kMaxSampleBytes) return false;
            // A chunk of sound alone may hold seconds of it (a megabyte): it
            // is cut into pieces of whole sample frames, since a frame larger
            // than an audio queue's pool would never be taken.
            for (uint64_t left = inChunk; left > 0;) {
                if (t->samples.size() >= kMaxConstantSizeSamples) return false;
                const uint64_t n = std::min(left, pieceUnits);
                MP4Sample s;
                s.offset = offset;
                s.size = static_cast<uint32_t>(n * t->constantSize);
                s.dts = dts;
                const uint64_t d = durations.advance(n);
                s.duration = static_cast<uint32_t>(std::min<uint64_t>(d, UINT32_MAX));
                s.key = true;
                // Moves by the sum rather than the 32-bit s.duration, so clamping a duration does
                // not shift later pieces; one step is held to 2^40.
                dts += static_cast<int64_t>(std::min<uint64_t>(d, uint64_t{1} << 40));
                t->samples.push_back(s);
                offset += s.size;
                left -= n;
            }
            sampleNumber += inChunk;
            continue;
        }
        for (uint64_t i = 0; i < inChunk; ++i, ++sampleNumber) {
            MP4Sample s;
            s.offset = offset;
            s.size = t->constantSize ? t->constantSize : RD32(sizes + sampleNumber * 4);
            if (s.size > kMaxSampleBytes) return false;
            s.duration = durations.next();
            // Read as signed, so 0xFFFFFFFF is an offset of -1.
            s.ctsOffset = static_cast<int32_t>(offsets.next());
            s.dts = dts;
            // Without a "stss" table every sample is a key frame; a table that is present but
            // empty gives none.
            if (!t->video || !stss || t->codec == kmedia::kCodecMjpeg) {
                s.key = true;
            } else {
                while (stssAt < t->stss.count && RD32(stss + size_t{stssAt} * 4) < sampleNumber + 1) ++stssAt;
                // Sync numbers count from 1 and are expected in rising order, as stssAt only moves
                // forward: entries 1 and 31 mark sampleNumber 0 and 30.
                s.key = stssAt < t->stss.count && RD32(stss + size_t{stssAt} * 4) == sampleNumber + 1;
            }
            dts += s.duration;
            // Samples of a chunk lie back to back, so only the chunk's start comes from the table.
            offset += s.size;
            t->samples.push_back(s);
        }
    }
    return true;
}

}  // namespace kmedia::demux
