#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kmedia::demux {

// One sample (or, for fixed-size PCM, a run of samples within one chunk) of a track.
struct MP4Sample {
    uint64_t offset = 0;
    uint32_t size = 0;
    uint32_t duration = 0;  // track units
    int64_t dts = 0;        // track units, from the start of the media
    int32_t ctsOffset = 0;  // track units
    bool key = false;
};

// A track of the movie box as far as playback needs it.
struct MP4Track {
    bool video = false;  // has a "vmhd"
    bool audio = false;  // has an "smhd"
    int32_t width = 0;
    int32_t height = 0;
    uint32_t timeScale = 0;
    int64_t duration = 0;  // track units ("mdhd")
    int64_t emptyEditMovie = 0;  // empty edits in movie units
    int32_t codec = -1;
    // Audio description.
    int32_t sampleRate = 0;
    int32_t channels = 0;
    int32_t bitsPerSample = 0;
    int32_t aacRateIndex = -1;
    int32_t aacProfile = 1;  // ADTS profile: the object type less one
    bool pcmLittleEndian = false;  // "enda" seen
    uint32_t sampleEntry = 0;      // fourcc of the sample entry
    // H.264/H.265 configuration: NAL length size and the last parameter
    // sets of each kind, whole.
    int32_t nalLengthSize = 4;
    std::vector<uint8_t> vps, sps, pps;
    // Table boxes inside the movie copy: payload position, entry count.
    struct Table {
        size_t at = 0;
        uint32_t count = 0;
        bool present = false;
    };
    Table stts, ctts, stsc, stsz, stco, stss;
    bool co64 = false;
    uint32_t constantSize = 0;  // stsz's sample size; 0: sizes in the table
    std::vector<MP4Sample> samples;
};

// The movie box read into tracks and their sample lists. Every size and
// count is checked against the box that holds it; a table that does not fit
// refuses the file.
class MP4Movie {
public:
    // Tracks beyond this number are ignored.
    static constexpr int kMaxTracks = 4;
    // One sample is never larger than this.
    static constexpr uint32_t kMaxSampleBytes = 64u << 20;
    // A track with samples of one size and no size table holds at most this many.
    static constexpr uint64_t kMaxConstantSizeSamples = 1u << 22;
    // PCM and G.711 chunks are handed out in pieces of about this size.
    static constexpr uint64_t kPcmPieceBytes = 16u << 10;

    // Reads the movie box (its header included). False when it cannot be
    // used: a broken box, a time scale of 0, a table that does not fit.
    bool parse(const uint8_t* data, size_t size);

    uint32_t timeScale() const { return timeScale_; }
    int64_t duration() const { return duration_; }
    // Indexes into tracks(), -1 when the movie has no track of that kind.
    int videoTrack() const { return video_; }
    int audioTrack() const { return audio_; }
    const std::vector<MP4Track>& tracks() const { return tracks_; }
    MP4Track& track(int index) { return tracks_[static_cast<size_t>(index)]; }

private:
    bool walk(size_t begin, size_t end, int depth);
    bool box(uint32_t type, size_t body, size_t end, int depth);
    bool sampleEntries(size_t body, size_t end, int depth);
    bool visualEntry(uint32_t type, size_t body, size_t end, int depth);
    bool audioEntry(uint32_t type, size_t body, size_t end, int depth);
    bool audioChildren(size_t at, size_t end, bool inEntry);
    bool esds(size_t body, size_t end);
    bool avcC(size_t body, size_t end);
    bool hvcC(size_t body, size_t end);
    bool table(MP4Track::Table* table, size_t body, size_t end, size_t headBytes, size_t entryBytes);
    bool buildSamples(MP4Track* track);
    MP4Track* current();

    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    uint32_t timeScale_ = 0;
    int64_t duration_ = 0;
    int trakCount_ = 0;  // "trak" boxes seen
    int video_ = -1;
    int audio_ = -1;
    std::vector<MP4Track> tracks_;
};

}  // namespace kmedia::demux
