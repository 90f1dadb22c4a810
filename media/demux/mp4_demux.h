#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "media/demux/mp4_movie.h"
#include "media/demux/stream_input.h"
#include "util/container/es_buffer_queue.h"
#include "util/container/system_buffer.h"

namespace kmedia::demux {

// Reads an MP4 file that its owner feeds into a byte buffer, or that it
// reads itself from an opened file (stream input): loads the
// movie box wherever it lies (asking to be fed from another offset when the
// media data comes first), then hands out the samples of the first video
// and the first audio track in file order, in the forms the decoders take:
// H.264 and H.265 with start codes and the parameter sets ahead of each key
// frame, AAC with an ADTS header, MJPEG, G.711 and PCM unchanged. Timestamps
// count in the movie's time scale.
//
// Threads: one driving thread; the buffer and the queues lock themselves.
class MP4Demux {
public:
    enum Result : int {
        kProgress = 0,
        kVideoSample = 1,
        kAudioSample = 2,
        kReposition = 3,  // feed from repositionOffset(); the buffer has been emptied
        kMovieParsed = 4,
        kEnd = 5,
        kError = -1,
        kNoInput = -2,
        kNeedInput = -3,
        kNoQueue = -4,
        kQueueFull = -5,
    };
    // The movie box is copied whole; none is larger than this.
    static constexpr uint64_t kMaxMovieBytes = 256u << 20;
    // A queue holding this many frames takes no more for now.
    static constexpr int kMaxQueuedFrames = 119;
    // Gaps up to this many bytes are read over instead of asking for a new offset.
    static constexpr int64_t kMaxReadOverBytes = 4095;

    void setInputBuffer(std::shared_ptr<kutil::container::SystemBuffer> input) {
        stream_.release();
        input_ = std::move(input);
    }
    // Reads `stream` (the caller's, kept open while in use) from its start;
    // parse() then never answers kNeedInput or kReposition. False when the
    // scratch buffer cannot be had.
    bool setInputStream(kutil::AsyncFile* stream);
    void setQueues(kutil::container::ESBufferQueue* video, kutil::container::ESBufferQueue* audio) {
        videoQueue_ = video;
        audioQueue_ = audio;
    }
    // No more bytes will come (until the next reposition).
    void setEndOfInput() { inputEnded_ = true; }

    int parse();
    // Stream input: parse() until the movie box is parsed. kMovieParsed, or
    // kError (also without stream input).
    int parseUntilInfo();
    // Video samples per second over the track's duration; 0 without a
    // video track or a duration.
    float frameRate() const;
    // Stream input: the parameter sets with start codes and the first video
    // sample in start-code form, written into `out`. The byte count, kNeedInput
    // when `out` has less room, kError without a video track or on a read
    // failure. Sample reading carries on where it stood.
    int readFirstVideoFrame(kutil::container::SystemBuffer* out);
    // Frees the movie, its tables and the sample buffers and drops the
    // input: the reader is as new (the queues stay bound) for another file.
    void release();
    int64_t repositionOffset() const { return repositionOffset_; }
    // Positions both tracks at the key frame at or before `ms` (the audio
    // track alone when there is no video); then feed from repositionOffset().
    int seek(int64_t ms);
    // Back to the first samples, fed from their offset.
    void rewind();

    bool movieParsed() const { return parsed_; }
    bool movieSeen() const { return movieSeen_; }
    int32_t videoCodec() const;
    int32_t width() const;
    int32_t height() const;
    // {codec, sample rate, channels, bits per sample}; codec -1 without audio.
    void audioInfo(int32_t* codec, int32_t* rate, int32_t* channels, int32_t* bits) const;
    const MP4Movie& movie() const { return movie_; }

private:
    enum State { kTopBox, kSkipBox, kCopyMovie, kSamples, kDone };

    int topBox();
    int skipBox();
    int copyMovie();
    int readSample();
    int chooseTrack() const;
    int64_t endTime(int track) const;
    int reposition(int64_t offset);
    int finishSample();
    bool pushHeaderFrame(int k, const MP4Track& track, kutil::container::ESBufferQueue* queue);
    bool makePrefix(const MP4Track& track, const MP4Sample& sample, int32_t payloadBytes);
    int startDirect(const MP4Track& track, const MP4Sample& sample, kutil::container::ESBufferQueue* queue);
    int continueDirect();
    int commitSample(int k, const MP4Track& track, const MP4Sample& sample, kutil::container::ESBufferQueue* queue);
    void dropOpenFrame();
    void writePrefix(const MP4Track& track, const MP4Sample& sample);
    bool appendConverted(const MP4Track& track);
    void consume(int32_t n);

    int step();

    std::shared_ptr<kutil::container::SystemBuffer> input_;
    StreamInput stream_;
    kutil::container::ESBufferQueue* videoQueue_ = nullptr;  // the owner's; not owned
    kutil::container::ESBufferQueue* audioQueue_ = nullptr;  // the owner's; not owned
    State state_ = kTopBox;
    bool inputEnded_ = false;
    int64_t position_ = 0;  // file offset of the buffer's first readable byte
    int64_t skipLeft_ = 0;
    int64_t repositionOffset_ = 0;
    std::vector<uint8_t> movieCopy_;
    size_t movieSize_ = 0;    // the bound when the box runs to the end of the input
    bool movieToEnd_ = false;  // a movie box of size 0
    size_t movieFilled_ = 0;
    bool movieSeen_ = false;
    bool parsed_ = false;
    MP4Movie movie_;
    size_t next_[2] = {0, 0};  // next sample of the video (0) and audio (1) track
    bool headerPushed_[2] = {false, false};
    // The sample being read: its track (-1 none), raw bytes so far, output.
    int pending_ = -1;
    std::vector<uint8_t> raw_;
    size_t rawSize_ = 0;
    size_t rawFilled_ = 0;
    std::vector<uint8_t> out_;
    bool direct_ = false;     // the sample goes straight into its queue
    bool frameOpen_ = false;  // its queue holds the sample's open frame
    int32_t prefixBytes_ = 0;
};

}  // namespace kmedia::demux
