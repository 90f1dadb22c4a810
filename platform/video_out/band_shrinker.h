#pragma once

#include <cstdint>
#include <memory>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

namespace platform::video_out {

// What a display averages of a picture by blocks before it scales it (see
// PictureScaler): the picture's size and format, the area of it (on whole
// chroma samples) and the block.
struct ShrinkRequest {
    int32_t pictureWidth = 0, pictureHeight = 0;
    int32_t format = -1;  // AVPixelFormat
    int32_t left = 0, top = 0, width = 0, height = 0;
    int32_t blockWidth = 0, blockHeight = 0;
    bool operator==(const ShrinkRequest& o) const {
        return pictureWidth == o.pictureWidth && pictureHeight == o.pictureHeight && format == o.format &&
               left == o.left && top == o.top && width == o.width && height == o.height &&
               blockWidth == o.blockWidth && blockHeight == o.blockHeight;
    }
};

// A picture averaged by blocks: its planes, their strides and its size.
struct ShrunkPlanes {
    const uint8_t* planes[4] = {};
    int strides[4] = {};
    int32_t width = 0, height = 0;
};

// Averages a decoder's pictures by blocks band by band, as the decoder
// finishes their rows, for the display that shrinks them: a large picture
// read back long after its decoding comes from memory, and that reading
// cost a display four to five times the averaging itself; a band just
// finished is still in the processor's caches.
//
// The decoder reports each band of final rows (onBand) and attaches what
// was averaged to the picture it gives out (attach). A display asks for the
// planes of a picture it draws (lookUp) with the request it would shrink it
// by; the request also goes back to the decoder, which averages the next
// pictures by it. A picture whose bands were not all seen in order, whose
// request, size or planes differ from the display's, or that the decoder
// marks as damaged or concealed gives nothing, and the display averages it
// itself, so what a display shows is the same either way.
//
// Threads: onBand, stop, reset and attach on the decoder's one thread at a
// time; lookUp on any thread, for a picture it holds a reference to.
class BandShrinker {
public:
    // Pictures averaged but not yet given out, at most (a decoder holds a
    // few pictures back for reordering).
    static constexpr int kKept = 16;

    BandShrinker();
    ~BandShrinker();
    BandShrinker(const BandShrinker&) = delete;
    BandShrinker& operator=(const BandShrinker&) = delete;

    // Rows [y, y + rows) of `picture`, a picture being decoded (before any
    // cropping), are final; `wholeFrame` false for a band of a field. A band
    // at row 0 starts a picture.
    void onBand(const AVFrame* picture, int32_t y, int32_t rows, bool wholeFrame);
    // The decoder's bands cannot be trusted from now on (they may come out
    // of order, or rows may change after their band); nothing is averaged
    // or attached again.
    void stop();
    bool stopped() const { return stopped_; }
    // Drops the pictures in progress, as after a flush.
    void reset();
    // Attaches to a picture the decoder gives out (its opaque_ref, which
    // must be free) what was averaged of it, or only the way for displays to
    // ask. Nothing once stopped.
    void attach(AVFrame* decoded);

    // The planes averaged ahead for `picture` by `request`; false when
    // there are none. Asks the decoder that made the picture to average by
    // `request` from now on.
    static bool lookUp(const AVFrame* picture, const ShrinkRequest& request, ShrunkPlanes* planes);

private:
    struct Share;
    struct Picture;
    struct Work;
    void startPicture(const AVFrame* picture);
    void averageReady(Work& work, const AVFrame* picture);
    void dropWork(Work& work);

    std::shared_ptr<Share> share_;
    std::vector<Work> works_;
    int32_t current_ = -1;  // index in works_ of the picture taking bands
    uint64_t started_ = 0;
    bool stopped_ = false;
    std::vector<uint16_t> sums_;
};

}  // namespace platform::video_out
