// The movie box of MP4MuxContext: sample tables derived from the sample
// records, and the serialised moov box.
#include <cstring>
#include <limits>

#include "media/codec/adts_header.h"
#include "media/codec/media_codec_type.h"
#include "media/codec/nal_units.h"
#include "media/codec/sps_parser.h"
#include "media/player/mp4_mux_context.h"

namespace kmedia::player {

using kutil::container::ByteBuffer;
using mp4util::fourcc;

namespace {

// With one sample per chunk, each video sample gets its own stco offset, so video samples need not
// be contiguous in the file.
constexpr int32_t kVideoSamplesPerChunk = 1;
// An upper bound: buildChunks ends an audio chunk earlier when the next sample does not follow
// directly in the file.
constexpr int32_t kAudioSamplesPerChunk = 20;
// Room in the moov buffer for everything that does not grow with the number of samples: box
// headers, the fixed fields and the sample entries with their parameter sets. buildMoov adds the
// table bytes to it.
constexpr int32_t kFixedBoxRoom = 4096;
constexpr uint32_t kVideoTimescale = 90000;
// Neighbours looked at on each side for the next presentation time.
constexpr int32_t kReorderWindow = 8;
// The identity transformation of mvhd and tkhd: 1.0 is 0x00010000 in the 16.16 columns and
// 0x40000000 in the last column, which is 2.30 fixed point.
constexpr uint32_t kMatrix[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};

// Opens a box: writes a size placeholder and the type; closeBox patches the size.
int32_t openBox(ByteBuffer& b, const char* type) {
    // The returned start offset is what closeBox needs. Boxes nest by keeping one such offset per
    // open box.
    const int32_t at = b.position();
    b.writeUInt32(0);
    b.writeUInt32(fourcc(type));
    return at;
}

// Must run when the write position is exactly at the end of the box, since the size is taken as
// position minus start and so covers the eight header bytes and all boxes nested inside. An empty
// box opened at 100 and closed at 108 gets size 8.
void closeBox(ByteBuffer& b, int32_t at) {
    const uint32_t size = static_cast<uint32_t>(b.position() - at);
    // Without a buffer, or with the size field outside it, nothing is patched and no memory is
    // touched.
    if (!b.data() || at + 4 > b.capacity()) return;
    uint8_t* p = b.data() + at;
    p[0] = static_cast<uint8_t>(size >> 24);
    p[1] = static_cast<uint8_t>(size >> 16);
    p[2] = static_cast<uint8_t>(size >> 8);
    p[3] = static_cast<uint8_t>(size);
}

void writeZeros(ByteBuffer& b, int32_t n) {
    for (int32_t i = 0; i < n; ++i) b.writeUInt8(0);
}

// The version and flags that follow the header of a full box: one byte and then the low three
// bytes of flags, four bytes together.
void writeFullBoxHeader(ByteBuffer& b, uint8_t version, uint32_t flags) {
    b.writeUInt8(version);
    b.writeUInt32(flags, 3);
}

// An MPEG-4 descriptor head with the four-byte length form.
void writeDescriptor(ByteBuffer& b, uint8_t tag, uint8_t length) {
    // The three 0x80 bytes are continuation bytes that add nothing to the value, so the last byte
    // carries the whole length and must stay below 128. A length of 0x22 is written as 80 80 80
    // 22, and every head takes five bytes.
    b.writeUInt8(tag);
    b.writeUInt8(0x80);
    b.writeUInt8(0x80);
    b.writeUInt8(0x80);
    b.writeUInt8(length);
}

// How an audio codec is described, as FFmpeg's readers expect each PCM layout.
struct AudioEntry {
    const char* type;  // null: four zero bytes
    // The 24- and 32-bit formats also say 16 here: a version 1 sound description carries the real
    // width in its extra fields, which are filled from bytesPerSample.
    uint16_t sampleSize;
    bool extended;      // version 1 sound description
    bool littleEndian;  // with an enda box
    uint32_t bytesPerSample;
};

// The mapping for writeAudioSampleEntry. A codec not listed yields a null type, and the entry is
// then written with four zero bytes in place of its name.
AudioEntry audioEntryOf(int32_t codec) {
    switch (codec) {
    case kCodecAac:
    case kCodecAac201:
    case kCodecAac202: return {"mp4a", 16, false, false, 0};
    case kCodecG711A: return {"alaw", 16, false, false, 0};
    case kCodecG711U: return {"ulaw", 16, false, false, 0};
    case kCodecPcmS8: return {"sowt", 8, false, false, 0};
    case kCodecPcmU8: return {"raw ", 8, false, false, 0};
    case kCodecPcmS16Le: return {"sowt", 16, false, false, 0};
    case kCodecPcmS16Be: return {"twos", 16, false, false, 0};
    case kCodecPcmS24Le: return {"in24", 16, true, true, 3};
    case kCodecPcmS24Be: return {"in24", 16, true, false, 3};
    case kCodecPcmS32Le: return {"in32", 16, true, true, 4};
    case kCodecPcmS32Be: return {"in32", 16, true, false, 4};
    default: return {nullptr, 16, false, false, 0};
    }
}

// An esds box: ES descriptor, decoder configuration (with a two-byte
// decoder-specific configuration when `config` is not 0) and SL descriptor.
void writeEsds(ByteBuffer& b, uint8_t objectType, uint8_t streamType, uint32_t maxBitrate, uint32_t avgBitrate,
               uint16_t config) {
    // Both enclosing lengths grow by these seven bytes, five of head and two of configuration, so
    // this value must change together with the block that writes tag 0x05.
    const uint8_t specific = config ? 7 : 0;  // its descriptor head and two bytes
    const int32_t esds = openBox(b, "esds");
    writeFullBoxHeader(b, 0, 0);
    // 0x1B is 27: three bytes of ES_ID and flags, 18 for the decoder configuration (head 5, body
    // 13) and 6 for the SL descriptor (head 5, body 1).
    writeDescriptor(b, 0x03, static_cast<uint8_t>(0x1B + specific));
    b.writeUInt16(0);  // ES_ID
    b.writeUInt8(0);
    // The 13 bytes counted here are the object type, the stream type, three bytes of buffer size
    // and two four-byte bitrates.
    writeDescriptor(b, 0x04, static_cast<uint8_t>(0x0D + specific));
    b.writeUInt8(objectType);
    b.writeUInt8(streamType);
    b.writeUInt32(0, 3);  // bufferSizeDB
    b.writeUInt32(maxBitrate);
    b.writeUInt32(avgBitrate);
    if (config) {
        writeDescriptor(b, 0x05, 0x02);
        b.writeUInt16(config);
    }
    writeDescriptor(b, 0x06, 0x01);
    b.writeUInt8(0x02);
    closeBox(b, esds);
}

bool isAac(int32_t codec) { return codec == kCodecAac || codec == kCodecAac201 || codec == kCodecAac202; }

}  // namespace

// Video runs at a fixed 90000 units per second. Audio uses its sample rate as the time scale,
// looked up through the AAC rate index whatever the audio codec is.
uint32_t MP4MuxContext::timescaleOf(int32_t track) const {
    return track == 0 ? kVideoTimescale : static_cast<uint32_t>(codec::aacSampleRate(sampleRateIndex_));
}

// Reads kind as two bits, 1 for audio and 2 for video, so 3 means both. A track that has samples
// but whose codec is still -1 is left out of the movie box.
bool MP4MuxContext::trackWritten(int32_t track, int32_t kind) const {
    const bool present = kind == 3 || (track == 0 && kind == 2) || (track == 1 && kind == 1);
    return present && tracks_[track].codec != -1;
}

// Fills the fields that the tkhd and the video sample entry read later, so it runs before any box
// is written. Codecs other than H.264 and H.265 return at once and leave width_ and height_ as
// they were.
void MP4MuxContext::prepareVideoParameters(int32_t kind) {
    const int32_t codecId = tracks_[0].codec;
    if (codecId != kCodecH264 && codecId != kCodecH265) return;
    // Cleared first because the hvcC writer copies a fixed 12 bytes out of this buffer. After a
    // missing, oversized or short SPS those bytes are zeros and not remains of an earlier one.
    std::memset(spsRbsp_, 0, sizeof spsRbsp_);
    const int32_t spsLength = parameterSets_.spsLength;
    int32_t rbspLength = 0;
    if (spsLength > 0 && spsLength <= codec::ParameterSets::kSpsCapacity)
        rbspLength = codec::removeEmulationPrevention(parameterSets_.sps, spsLength, spsRbsp_);
    if (kind == 1) return;
    // The size stays 0 by 0 when the SPS cannot be parsed; the H.265 fields below keep their
    // previous values in that case.
    width_ = height_ = 0;
    if (codecId == kCodecH264) {
        codec::H264SpsInfo info;
        if (codec::parseH264Sps(spsRbsp_, rbspLength, &info) == 0) {
            width_ = info.width;
            height_ = info.height;
        }
    } else {
        codec::H265SpsInfo info;
        if (codec::parseH265Sps(spsRbsp_, rbspLength, &info) == 0) {
            width_ = info.width;
            height_ = info.height;
            minSpatialSegmentation_ = info.minSpatialSegmentation;
            chromaFormat_ = info.chromaFormat;
            bitDepthLumaMinus8_ = info.bitDepthLumaMinus8;
            bitDepthChromaMinus8_ = info.bitDepthChromaMinus8;
        }
    }
}

// Walks the sample records in order and groups neighbours into chunks, each stored as a sample
// count and the file offset of its first sample. buildDerivedTables turns the counts into stsc
// runs and writeSampleTables writes the offsets as stco.
void MP4MuxContext::buildChunks() {
    for (int32_t track = 0; track < 2; ++track) {
        Track& t = tracks_[track];
        t.chunkCount = 0;
        if (!t.tablesAllocated) continue;
        const int32_t most = track == 0 ? kVideoSamplesPerChunk : kAudioSamplesPerChunk;
        const int32_t n = t.sampleCount;
        int32_t i = 0;
        while (i < n && t.chunkCount < static_cast<int32_t>(t.chunks.size())) {
            const MP4SampleRecord& first = t.ring[static_cast<size_t>(i)];
            // Widened to 64 bits before adding, so that a sample near the 4 GiB mark does not wrap
            // its end offset around.
            uint64_t end = static_cast<uint64_t>(first.fileOffset) + first.size;
            int32_t taken = 1;
            int32_t j = i + 1;
            // A reader finds samples inside a chunk by adding up their sizes, so a gap must start
            // a new chunk. Audio samples of 200 bytes at 1000, 1200 and 1500 give a chunk of two
            // at 1000 (the first run ends at 1400) and a new chunk at 1500.
            while (taken < most && j < n && t.ring[static_cast<size_t>(j)].fileOffset <= end) {
                end = static_cast<uint64_t>(t.ring[static_cast<size_t>(j)].fileOffset) + t.ring[static_cast<size_t>(j)].size;
                ++taken;
                ++j;
            }
            t.chunks[static_cast<size_t>(t.chunkCount++)] = ChunkEntry{taken, first.fileOffset};
            i = j;
        }
    }
}

// Derives decode durations from presentation times and run-length codes them into stts. The
// records are in decode order, so a sample's duration is its distance to the next higher pts
// nearby, not to the next record. With both rates 90000, pts 0, 9000, 3000, 6000 gives 3000 for
// each sample, hence one entry of count 4 and a total of 12000. Needs t.timescale to be set.
void MP4MuxContext::buildTimeToSample() {
    for (int32_t track = 0; track < 2; ++track) {
        Track& t = tracks_[track];
        t.sttsCount = 0;
        t.totalDuration = 0;
        if (!t.tablesAllocated || t.sampleCount <= 0) continue;
        const int32_t n = t.sampleCount;
        const int64_t T = t.timescale;
        const int64_t R = t.clockRate > 0 ? t.clockRate : 90000;
        const uint64_t cap = static_cast<uint64_t>(T) * static_cast<uint64_t>(durationCapSeconds_);
        int64_t lastD = 0;
        for (int32_t i = 0; i + 1 < n; ++i) {
            const int64_t pts = t.ring[static_cast<size_t>(i)].pts;
            int64_t d = 0;
            // A negative pts gives a duration of 0 and takes no part in the search.
            if (pts >= 0) {
                // The window is clipped to the records that exist, so samples near either end look
                // at fewer neighbours.
                const int32_t from = i - kReorderWindow < 0 ? 0 : i - kReorderWindow;
                const int32_t to = i + kReorderWindow > n - 1 ? n - 1 : i + kReorderWindow;
                bool found = false;
                int64_t next = 0;
                for (int32_t k = from; k <= to; ++k) {
                    if (k == i) continue;
                    const int64_t p = t.ring[static_cast<size_t>(k)].pts;
                    // Keeps the smallest pts that is strictly greater than this one. Samples with
                    // an equal pts are skipped, so they cannot produce a zero distance.
                    if (p > pts && (!found || p < next)) {
                        next = p;
                        found = true;
                    }
                }
                if (found) {
                    d = mp4util::scale(static_cast<__int128>(next) - pts, T, R);
                } else if (t.sttsCount > 0) {
                    // The last picture shown need not be the last decoded
                    // (an encoder's final P frame before its B frames): it
                    // lasts a frame like the one before it, not nothing,
                    // which would cut the file short and give two samples
                    // one time.
                    d = t.stts[static_cast<size_t>(t.sttsCount - 1)].delta;
                }
            }
            // A gap longer than the cap, such as a pause in the source, is replaced by the
            // previous duration, or by the cap itself when there is no earlier entry. With a time
            // scale of 90000 and a cap of 10 seconds, anything above 900000 is replaced.
            if (durationCapEnabled_ && static_cast<uint64_t>(d) > cap)
                d = t.sttsCount > 0 ? t.stts[static_cast<size_t>(t.sttsCount - 1)].delta : static_cast<int64_t>(cap);
            const uint32_t delta = static_cast<uint32_t>(d);
            if (t.sttsCount > 0 && t.stts[static_cast<size_t>(t.sttsCount - 1)].delta == delta) {
                t.stts[static_cast<size_t>(t.sttsCount - 1)].count += 1;
            } else {
                t.stts[static_cast<size_t>(t.sttsCount++)] = SttsEntry{1, delta};
            }
            t.totalDuration += delta;
            lastD = delta;
        }
        // The loop stops before the last sample, which has no successor to measure against. It
        // repeats the last duration by raising the count of the last entry, so the counts add up
        // to sampleCount.
        if (t.sttsCount > 0) {
            t.stts[static_cast<size_t>(t.sttsCount - 1)].count += 1;
            t.totalDuration += static_cast<uint32_t>(lastD);
        } else {
            // A track with a single sample gets one entry of duration 0, so the table still
            // accounts for that sample.
            t.stts[0] = SttsEntry{1, 0};
            t.sttsCount = 1;
        }
    }
}

// Builds the tables that depend on earlier results: stsc needs the chunks from buildChunks, while
// sync samples, composition offsets and bitrates come straight from the records. The counts left
// here also feed the buffer size in buildMoov.
void MP4MuxContext::buildDerivedTables(int32_t kind) {
    Track& v = tracks_[0];
    Track& a = tracks_[1];
    // Sync samples.
    syncCount_ = 0;
    if (kind != 1) {
        // Sample numbers in stss start at 1, hence the i + 1.
        for (int32_t i = 0; i < v.sampleCount; ++i)
            if (v.ring[static_cast<size_t>(i)].key) syncSamples_[static_cast<size_t>(syncCount_++)] = static_cast<uint32_t>(i + 1);
    }
    // Sample-to-chunk runs.
    for (Track& t : tracks_) {
        t.stscCount = 0;
        for (int32_t c = 0; c < t.chunkCount; ++c) {
            const uint32_t perChunk = static_cast<uint32_t>(t.chunks[static_cast<size_t>(c)].count);
            // An stsc entry holds from its first chunk until the next entry, so one is written
            // just where the count changes. Chunks of 20, 20 and 7 samples give the entries (1,
            // 20) and (3, 7), with chunk numbers starting at 1.
            if (c == 0 || perChunk != static_cast<uint32_t>(t.chunks[static_cast<size_t>(c - 1)].count))
                t.stsc[static_cast<size_t>(t.stscCount++)] = StscEntry{static_cast<uint32_t>(c + 1), perChunk, 1};
        }
    }
    // Composition offsets.
    cttsCount_ = 0;
    cttsNeeded_ = false;
    const int64_t vRate = v.clockRate > 0 ? v.clockRate : 90000;
    for (int32_t i = 0; i < v.sampleCount && kind != 1; ++i) {
        const MP4SampleRecord& r = v.ring[static_cast<size_t>(i)];
        // The subtraction is done in 128 bits so that distant pts and dts values cannot overflow,
        // and the result is brought to the video time scale.
        const int32_t offset = static_cast<int32_t>(mp4util::scale(static_cast<__int128>(r.pts) - r.dts, kVideoTimescale, vRate));
        // One nonzero offset is enough to need the table. When pts equals dts throughout,
        // writeSampleTables leaves the ctts box out.
        if (offset != 0) cttsNeeded_ = true;
        if (cttsCount_ > 0 && ctts_[static_cast<size_t>(cttsCount_ - 1)].offset == offset) {
            ctts_[static_cast<size_t>(cttsCount_ - 1)].count += 1;
        } else {
            ctts_[static_cast<size_t>(cttsCount_++)] = CttsEntry{1, offset};
        }
    }
    // Audio bitrates, bits per second of each sample, saturated to 32 bits.
    if (kind != 2 && a.sampleCount > 0) {
        uint64_t sum = 0;
        for (int32_t i = 0; i + 1 < a.sampleCount; ++i) {
            const MP4SampleRecord& r = a.ring[static_cast<size_t>(i)];
            const uint32_t d = static_cast<uint32_t>(mp4util::sub(a.ring[static_cast<size_t>(i + 1)].pts, r.pts));
            // Stays 0 for two samples with the same pts, which avoids a division by zero. For 200
            // bytes lasting 1920 ticks at 90000 per second the rate is 90000 * 200 * 8 / 1920 =
            // 75000 bits per second.
            uint64_t rate = 0;
            if (d != 0) rate = static_cast<uint64_t>(static_cast<uint32_t>(a.clockRate)) * r.size * 8 / d;
            if (rate > std::numeric_limits<uint32_t>::max()) rate = std::numeric_limits<uint32_t>::max();
            if (rate > maxBitrate_) maxBitrate_ = static_cast<uint32_t>(rate);
            sum += rate;
        }
        avgBitrate_ = static_cast<uint32_t>(sum / static_cast<uint64_t>(a.sampleCount));
    }
}

// Builds the complete movie box in memory from the records gathered so far and sets the matching
// mdat size. Returns false when neither track has samples or when the box would be larger than a
// 32-bit buffer size can express.
bool MP4MuxContext::buildMoov() {
    Track& v = tracks_[0];
    Track& a = tracks_[1];
    const int32_t nv = v.tablesAllocated ? v.sampleCount : 0;
    const int32_t na = a.tablesAllocated ? a.sampleCount : 0;
    int32_t kind;
    if (nv > 0 && na > 0) {
        kind = 3;
    } else if (nv > 0) {
        kind = 2;
    } else if (na > 0) {
        kind = 1;
    } else {
        return false;
    }
    // The order matters: the time scales are inputs of buildTimeToSample, the chunks are inputs of
    // buildDerivedTables, and the durations below need the totals from buildTimeToSample.
    prepareVideoParameters(kind);
    v.timescale = timescaleOf(0);
    a.timescale = timescaleOf(1);
    buildChunks();
    buildTimeToSample();
    buildDerivedTables(kind);
    v.durationMs = static_cast<uint32_t>(static_cast<uint64_t>(v.totalDuration) * 1000 / v.timescale);
    // The audio time scale comes from a lookup and may be 0, so it is tested before dividing. The
    // video one is a nonzero constant.
    a.durationMs = a.timescale ? static_cast<uint32_t>(static_cast<uint64_t>(a.totalDuration) * 1000 / a.timescale) : 0;

    int64_t size = kFixedBoxRoom;
    for (int32_t track = 0; track < 2; ++track) {
        if (!trackWritten(track, kind)) continue;
        const Track& t = tracks_[track];
        // Counts the four-byte fields per entry: three for stsc, two for stts, one for a chunk
        // offset and one for a sample size. Any table added or widened in writeSampleTables must
        // be counted here as well.
        size += 4LL * (3LL * t.stscCount + 2LL * t.sttsCount + t.chunkCount + t.sampleCount);
        if (track == 0) size += 4LL * (syncCount_ + 2LL * cttsCount_);
    }
    if (size > std::numeric_limits<int32_t>::max()) return false;
    header_ = std::make_unique<ByteBuffer>(nullptr, static_cast<int32_t>(size), ByteBuffer::WriteMode);

    // Cleared on every build, so that a delay from an earlier call does not remain when the
    // conditions below do not hold.
    v.editDelayMs = a.editDelayMs = 0;
    if (kind == 3 && v.codec != -1 && a.codec != -1) {
        const MP4SampleRecord& first = v.ring[0];
        // When the first video record has no valid time, the second one gives the start of the
        // track.
        const MP4SampleRecord& vs = (first.pts < 0 && nv >= 2) ? v.ring[1] : first;
        const MP4SampleRecord& as = a.ring[0];
        if (vs.pts >= 0 && as.pts >= 0) {
            const int64_t vRate = v.clockRate > 0 ? v.clockRate : 90000;
            const int64_t aRate = a.clockRate > 0 ? a.clockRate : 90000;
            // The start of video minus the start of audio in milliseconds, the unit of the movie
            // time scale. The track that starts later gets the delay: video at 500 ms and audio at
            // 300 ms give 200, so the video track opens with an empty edit of 200 ms.
            const int32_t l = static_cast<int32_t>(mp4util::sub(mp4util::scale(vs.pts, 1000, vRate), mp4util::scale(as.pts, 1000, aRate)));
            if (l < 0) {
                a.editDelayMs = -l;
            } else {
                v.editDelayMs = l;
            }
        }
    }

    ByteBuffer& b = *header_;
    const int32_t moov = openBox(b, "moov");
    {
        const int32_t mvhd = openBox(b, "mvhd");
        writeFullBoxHeader(b, 0, 0);
        b.writeUInt32(static_cast<uint32_t>(creationTime_));
        b.writeUInt32(static_cast<uint32_t>(creationTime_));
        // The movie time scale. The tkhd durations and the elst segment durations are expressed in
        // it, which is why they are written in milliseconds.
        b.writeUInt32(1000);
        b.writeUInt32(v.durationMs > a.durationMs ? v.durationMs : a.durationMs);
        b.writeUInt32(0x00010000);
        b.writeUInt16(0x0100);
        writeZeros(b, 2 + 8);
        for (uint32_t m : kMatrix) b.writeUInt32(m);
        writeZeros(b, 24);
        // The next free track ID. Audio has ID 2 even when it is the sole track, so any file with
        // audio continues at 3.
        b.writeUInt32(trackWritten(1, kind) ? 3 : 2);
        closeBox(b, mvhd);
    }
    for (int32_t track = 0; track < 2; ++track)
        if (trackWritten(track, kind)) writeTrak(b, track, kind);
    closeBox(b, moov);

    // The mdat size runs from its header to the current end of the media data. It is kept as four
    // big-endian bytes, ready to be placed into the size field of that header.
    const uint32_t mdat = fileOffset_ - mdatHeaderPosition_;
    mdatSize_[0] = static_cast<uint8_t>(mdat >> 24);
    mdatSize_[1] = static_cast<uint8_t>(mdat >> 16);
    mdatSize_[2] = static_cast<uint8_t>(mdat >> 8);
    mdatSize_[3] = static_cast<uint8_t>(mdat);
    return true;
}

// Both output pointers may be null. On failure *moov is null and *endOffset is untouched. The
// returned buffer belongs to this object and is replaced by the next buildMoov that gets as far as
// allocating, so it must not be kept beyond that.
bool MP4MuxContext::buildMoovForFixup(uint32_t* endOffset, const ByteBuffer** moov) {
    if (moov) *moov = nullptr;
    if (!buildMoov()) return false;
    if (endOffset) *endOffset = fileOffset_;
    if (moov) *moov = header_.get();
    return true;
}

// Writes one track from values that buildMoov has already settled. Nothing is computed here apart
// from the edit list, so the tables, the durations and the edit delays must be final before the
// call.
void MP4MuxContext::writeTrak(ByteBuffer& b, int32_t track, int32_t kind) {
    (void)kind;
    const Track& t = tracks_[track];
    const bool video = track == 0;
    const int32_t trak = openBox(b, "trak");

    const int32_t tkhd = openBox(b, "tkhd");
    // Flags 1 and 2: the track is enabled and used in the movie.
    writeFullBoxHeader(b, 0, 0x000003);
    b.writeUInt32(static_cast<uint32_t>(creationTime_));
    b.writeUInt32(static_cast<uint32_t>(creationTime_));
    b.writeUInt32(video ? 1 : 2);
    b.writeUInt32(0);
    b.writeUInt32(t.durationMs);
    writeZeros(b, 8);
    b.writeUInt16(0);
    b.writeUInt16(0);
    b.writeUInt16(video ? 0 : 0x0100);
    b.writeUInt16(0);
    for (uint32_t m : kMatrix) b.writeUInt32(m);
    // Width and height are 16.16 fixed point, so 1920 is written as 0x07800000.
    b.writeUInt32(video ? static_cast<uint32_t>(width_) << 16 : 0);
    b.writeUInt32(video ? static_cast<uint32_t>(height_) << 16 : 0);
    closeBox(b, tkhd);

    const int32_t edts = openBox(b, "edts");
    const int32_t elst = openBox(b, "elst");
    writeFullBoxHeader(b, 0, 0);
    // An entry with media time -1 shows nothing for its duration, which pushes the real media back
    // by the delay. The entry count must match: two with the delay, one without.
    if (t.editDelayMs > 0) {
        b.writeUInt32(2);
        b.writeUInt32(static_cast<uint32_t>(t.editDelayMs));
        b.writeUInt32(0xFFFFFFFF);  // an empty edit
        b.writeUInt32(0x00010000);
    } else {
        b.writeUInt32(1);
    }
    b.writeUInt32(t.durationMs);
    // With reordered pictures the first one is shown at its composition
    // offset; an edit from media time 0 would cut as much off the end.
    b.writeUInt32(video && cttsNeeded_ && cttsCount_ > 0 && ctts_[0].offset > 0
                      ? static_cast<uint32_t>(ctts_[0].offset)
                      : 0);
    b.writeUInt32(0x00010000);
    closeBox(b, elst);
    closeBox(b, edts);

    const int32_t mdia = openBox(b, "mdia");
    const int32_t mdhd = openBox(b, "mdhd");
    writeFullBoxHeader(b, 0, 0);
    b.writeUInt32(static_cast<uint32_t>(creationTime_));
    b.writeUInt32(static_cast<uint32_t>(creationTime_));
    // mdhd has its own time scale, so the duration after it is in track units, unlike the
    // millisecond duration in tkhd.
    b.writeUInt32(t.timescale);
    b.writeUInt32(t.totalDuration);
    b.writeUInt16(0x55C4);  // "und"
    b.writeUInt16(0);
    closeBox(b, mdhd);

    const int32_t hdlr = openBox(b, "hdlr");
    writeFullBoxHeader(b, 0, 0);
    b.writeUInt32(0);
    b.writeUInt32(fourcc(video ? "vide" : "soun"));
    writeZeros(b, 12);
    b.write(video ? "VideoHandler" : "AudioHandler", 12);
    b.writeUInt8(0);
    closeBox(b, hdlr);

    const int32_t minf = openBox(b, "minf");
    if (video) {
        const int32_t vmhd = openBox(b, "vmhd");
        writeFullBoxHeader(b, 0, 0x000001);
        writeZeros(b, 8);
        closeBox(b, vmhd);
    } else {
        const int32_t smhd = openBox(b, "smhd");
        writeFullBoxHeader(b, 0, 0);
        writeZeros(b, 4);
        closeBox(b, smhd);
    }
    const int32_t dinf = openBox(b, "dinf");
    const int32_t dref = openBox(b, "dref");
    writeFullBoxHeader(b, 0, 0);
    b.writeUInt32(1);
    const int32_t url = openBox(b, "url ");
    writeFullBoxHeader(b, 0, 0x000001);  // media in this file
    closeBox(b, url);
    closeBox(b, dref);
    closeBox(b, dinf);
    writeSampleTables(b, track);
    closeBox(b, minf);
    closeBox(b, mdia);
    closeBox(b, trak);
}

// Writes the tables as the earlier steps left them. The stts counts, the stsz entries and the
// samples spread over the chunks must describe the same samples, because readers combine the
// tables by sample number.
void MP4MuxContext::writeSampleTables(ByteBuffer& b, int32_t track) {
    const Track& t = tracks_[track];
    const bool video = track == 0;
    const int32_t stbl = openBox(b, "stbl");

    const int32_t stsd = openBox(b, "stsd");
    writeFullBoxHeader(b, 0, 0);
    b.writeUInt32(1);
    if (video) {
        writeVideoSampleEntry(b);
    } else {
        writeAudioSampleEntry(b);
    }
    closeBox(b, stsd);

    const int32_t stts = openBox(b, "stts");
    writeFullBoxHeader(b, 0, 0);
    b.writeUInt32(static_cast<uint32_t>(t.sttsCount));
    for (int32_t i = 0; i < t.sttsCount; ++i) {
        b.writeUInt32(t.stts[static_cast<size_t>(i)].count);
        b.writeUInt32(t.stts[static_cast<size_t>(i)].delta);
    }
    closeBox(b, stts);

    if (video) {
        const int32_t stss = openBox(b, "stss");
        writeFullBoxHeader(b, 0, 0);
        b.writeUInt32(static_cast<uint32_t>(syncCount_));
        for (int32_t i = 0; i < syncCount_; ++i) b.writeUInt32(syncSamples_[static_cast<size_t>(i)]);
        closeBox(b, stss);
    }

    const int32_t stsc = openBox(b, "stsc");
    writeFullBoxHeader(b, 0, 0);
    b.writeUInt32(static_cast<uint32_t>(t.stscCount));
    for (int32_t i = 0; i < t.stscCount; ++i) {
        const StscEntry& e = t.stsc[static_cast<size_t>(i)];
        b.writeUInt32(e.firstChunk);
        b.writeUInt32(e.samplesPerChunk);
        b.writeUInt32(e.descriptionIndex);
    }
    closeBox(b, stsc);

    const int32_t stsz = openBox(b, "stsz");
    writeFullBoxHeader(b, 0, 0);
    // A common sample size of 0 tells readers that a list with one size per sample follows.
    b.writeUInt32(0);
    b.writeUInt32(static_cast<uint32_t>(t.sampleCount));
    for (int32_t i = 0; i < t.sampleCount; ++i) b.writeUInt32(t.ring[static_cast<size_t>(i)].size);
    closeBox(b, stsz);

    const int32_t stco = openBox(b, "stco");
    writeFullBoxHeader(b, 0, 0);
    b.writeUInt32(static_cast<uint32_t>(t.chunkCount));
    for (int32_t i = 0; i < t.chunkCount; ++i) b.writeUInt32(t.chunks[static_cast<size_t>(i)].offset);
    closeBox(b, stco);

    if (video && cttsNeeded_) {
        const int32_t ctts = openBox(b, "ctts");
        writeFullBoxHeader(b, 0, 0);
        b.writeUInt32(static_cast<uint32_t>(cttsCount_));
        for (int32_t i = 0; i < cttsCount_; ++i) {
            b.writeUInt32(ctts_[static_cast<size_t>(i)].count);
            b.writeInt32(ctts_[static_cast<size_t>(i)].offset);
        }
        closeBox(b, ctts);
    }
    closeBox(b, stbl);
}

void MP4MuxContext::writeVideoSampleEntry(ByteBuffer& b) {
    const int32_t codecId = tracks_[0].codec;
    const char* type = codecId == kCodecH264 ? "avc1" : codecId == kCodecH265 ? "hvc1" : codecId == kCodecMjpeg ? "mp4v" : nullptr;
    // Opened by hand and not with openBox, because an unknown codec has no type string to pass.
    // closeBox works on it all the same, as it needs nothing but the start offset.
    const int32_t entry = b.position();
    b.writeUInt32(0);
    b.writeUInt32(type ? fourcc(type) : 0);
    writeZeros(b, 6);
    b.writeUInt16(1);  // data_reference_index
    writeZeros(b, 2 + 2 + 12);
    b.writeUInt16(static_cast<uint16_t>(width_));
    b.writeUInt16(static_cast<uint16_t>(height_));
    b.writeUInt32(0x00480000);
    b.writeUInt32(0x00480000);
    b.writeUInt32(0);
    b.writeUInt16(1);  // frame_count
    writeZeros(b, 32);
    b.writeUInt16(0x0018);
    b.writeUInt16(0xFFFF);

    const codec::ParameterSets& p = parameterSets_;
    if (codecId == kCodecH264) {
        const int32_t avcC = openBox(b, "avcC");
        b.writeUInt8(1);
        // Profile, compatibility flags and level are the three bytes after the one-byte NAL header
        // of the SPS. Each is 0 when the SPS is too short to hold it.
        b.writeUInt8(p.spsLength > 1 ? p.sps[1] : 0);
        b.writeUInt8(p.spsLength > 2 ? p.sps[2] : 0);
        b.writeUInt8(p.spsLength > 3 ? p.sps[3] : 0);
        // The low two bits of 0xFF say that NAL units in the samples carry four-byte length
        // prefixes. 0xE1 in the next byte announces one SPS. The upper bits of both are reserved
        // ones.
        b.writeUInt8(0xFF);
        b.writeUInt8(0xE1);
        b.writeUInt16(static_cast<uint16_t>(p.spsLength));
        b.write(p.sps, p.spsLength);
        b.writeUInt8(1);
        b.writeUInt16(static_cast<uint16_t>(p.ppsLength));
        b.write(p.pps, p.ppsLength);
        closeBox(b, avcC);
    } else if (codecId == kCodecH265) {
        const int32_t hvcC = openBox(b, "hvcC");
        b.writeUInt8(1);
        // general_profile_space .. general_level_idc, from the RBSP: the
        // NAL unit's own bytes may hold emulation-prevention bytes there.
        b.write(spsRbsp_ + 3, 12);
        b.writeUInt16(static_cast<uint16_t>(0xF000 | (minSpatialSegmentation_ & 0x0FFF)));
        b.writeUInt8(0xFC);
        b.writeUInt8(static_cast<uint8_t>(0xFC | (chromaFormat_ & 0x03)));
        b.writeUInt8(static_cast<uint8_t>(0xF8 | (bitDepthLumaMinus8_ & 0x07)));
        b.writeUInt8(static_cast<uint8_t>(0xF8 | (bitDepthChromaMinus8_ & 0x07)));
        b.writeUInt16(0);
        // 0x0F packs one temporal layer, temporal ID nesting and four-byte NAL length prefixes.
        b.writeUInt8(0x0F);
        b.writeUInt8(3);
        const struct {
            uint8_t type;
            const uint8_t* bytes;
            int32_t length;
        } arrays[3] = {{0xA0, p.vps, p.vpsLength}, {0xA1, p.sps, p.spsLength}, {0xA2, p.pps, p.ppsLength}};
        for (const auto& a : arrays) {
            b.writeUInt8(a.type);
            b.writeUInt16(1);
            b.writeUInt16(static_cast<uint16_t>(a.length));
            b.write(a.bytes, a.length);
        }
        closeBox(b, hvcC);
    } else if (codecId == kCodecMjpeg) {
        writeEsds(b, 0x6C, 0x11, maxBitrate_, avgBitrate_, 0);
    }
    closeBox(b, entry);
}

void MP4MuxContext::writeAudioSampleEntry(ByteBuffer& b) {
    // WAV-framed audio is described by the codec found inside the WAV data, not by the framing.
    const int32_t codecId = tracks_[1].codec == kCodecWavFramed ? wavAudioCodec_ : tracks_[1].codec;
    const AudioEntry e = audioEntryOf(codecId);
    const uint32_t rate = static_cast<uint32_t>(codec::aacSampleRate(sampleRateIndex_));
    const int32_t entry = b.position();
    b.writeUInt32(0);
    b.writeUInt32(e.type ? fourcc(e.type) : 0);
    writeZeros(b, 6);
    b.writeUInt16(1);  // data_reference_index
    b.writeUInt16(e.extended ? 1 : 0);  // sound description version
    writeZeros(b, 6);
    b.writeUInt16(static_cast<uint16_t>(channels_));
    b.writeUInt16(e.sampleSize);
    b.writeUInt16(0);
    b.writeUInt16(0);
    // A rate over 65535 Hz does not fit the 16.16 field: 0 there, and
    // readers take the rate from the AAC configuration or the time scale.
    b.writeUInt32(rate <= 0xFFFF ? rate << 16 : 0);
    if (e.extended) {
        // At least one channel is assumed here so that the bytes per frame do not become 0.
        const uint32_t channels = channels_ > 0 ? static_cast<uint32_t>(channels_) : 1;
        b.writeUInt32(1);  // samples per packet: uncompressed
        b.writeUInt32(e.bytesPerSample);
        b.writeUInt32(e.bytesPerSample * channels);
        b.writeUInt32(2);
        // Big-endian is the default for in24 and in32, so the wave box with enda set to 1 is
        // needed just for little-endian samples. Without it a reader would swap their bytes.
        if (e.littleEndian) {
            const int32_t wave = openBox(b, "wave");
            const int32_t frma = openBox(b, "frma");
            b.writeUInt32(fourcc(e.type));
            closeBox(b, frma);
            const int32_t enda = openBox(b, "enda");
            b.writeUInt16(1);
            closeBox(b, enda);
            // A size of 8 with type 0 is the empty terminator atom that ends the wave box.
            b.writeUInt32(8);
            b.writeUInt32(0);
            closeBox(b, wave);
        }
    }
    if (isAac(codecId)) {
        // AAC LC; frameLengthFlag, dependsOnCoreCoder and extensionFlag 0.
        const uint16_t config =
            static_cast<uint16_t>((2 << 11) | ((sampleRateIndex_ & 0x0F) << 7) | ((channels_ & 0x0F) << 3));
        writeEsds(b, 0x40, 0x15, maxBitrate_, avgBitrate_, config);
    }
    closeBox(b, entry);
}

}  // namespace kmedia::player
