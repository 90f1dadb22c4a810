/*
 * Averages pictures into smaller ones band by band while the decoder still works on them, so a
 * display can find the small planes ready. A display's lookUp leaves its request in the shared
 * state; the next picture whose format and size fit it is started with a copy, averaged as its
 * bands arrive, and attach hangs the result on the outgoing frame. When the frame's last reference
 * goes, the buffer's callback returns the object to the spares. Only the shared state is locked;
 * the list of works and its current index are used without a lock.
 */
#include "platform/video_out/band_shrinker.h"

#include <algorithm>
#include <mutex>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/pixdesc.h>
}

#include "platform/video_out/picture_scaler.h"

namespace platform::video_out {

namespace {
// Marks the pictures' buffers as ours: a frame's opaque_ref may be anyone's.
const char kPictureTag = 0;
// Spare pictures a decoder keeps for the next ones.
constexpr size_t kSpares = 24;
}  // namespace

// What a decoder and the displays of its pictures share.
struct BandShrinker::Share {
    std::mutex lock;
    // Guarded by lock: what the displays last asked for, and pictures
    // given back.
    bool asked = false;
    // Stays in force for later pictures until another lookUp replaces it; the last one to ask
    // wins.
    ShrinkRequest request;
    std::vector<std::unique_ptr<Picture>> spares;

    // A spare picture, or a new one.
    std::unique_ptr<Picture> takeSpare() {
        std::unique_ptr<Picture> picture;
        {
            std::lock_guard<std::mutex> hold(lock);
            if (!spares.empty()) {
                picture = std::move(spares.back());
                spares.pop_back();
            }
        }
        // Allocated after the lock is released. A spare still has its old memory and fields, so
        // whoever takes it must set the fields anew.
        return picture ? std::move(picture) : std::make_unique<Picture>();
    }
};

// One picture's averages, attached to it as it goes out.
struct BandShrinker::Picture {
    std::shared_ptr<Share> share;  // set while attached
    // False for a picture that carries no averages and only lets lookUp recognise the frame and
    // pass a request back.
    bool complete = false;
    ShrinkRequest request;
    // The planes of the picture given out that these are averages of.
    const uint8_t* source[4] = {};
    int sourceStrides[4] = {};
    std::unique_ptr<uint8_t[]> memory;
    size_t capacity = 0;
    ShrunkPlanes shrunk;
};

// A picture taking bands, or averaged and waiting to go out.
struct BandShrinker::Work {
    std::unique_ptr<Picture> picture;
    uint64_t serial = 0;
    bool failed = false;
    // The decoder's picture: its planes before cropping, and its rows.
    const uint8_t* data[4] = {};
    int linesize[4] = {};
    int32_t codedHeight = 0;
    int32_t rowsDone = 0;
    // The area in the decoder's picture, and how many block rows of each
    // plane are averaged.
    int32_t left = 0, top = 0;
    int32_t blocksDone[4] = {};
    int32_t planes = 0;
    int32_t log2ChromaW = 0, log2ChromaH = 0;

    bool complete() const {
        if (failed || !picture) return false;
        for (int32_t c = 0; c < planes; ++c) {
            const int32_t sy = (c == 1 || c == 2) ? log2ChromaH : 0;
            // Chroma rows round up: a shrunken height of 5 with halved chroma needs 5 luma rows
            // and 3 chroma rows.
            if (blocksDone[c] < AV_CEIL_RSHIFT(picture->shrunk.height, sy)) return false;
        }
        return true;
    }
};

BandShrinker::BandShrinker() : share_(std::make_shared<Share>()) { works_.reserve(kKept); }

BandShrinker::~BandShrinker() = default;

// The flag goes first; from then on onBand and attach return at once, while pictures already
// attached stay usable through their own hold on the shared state.
void BandShrinker::stop() {
    stopped_ = true;
    reset();
}

void BandShrinker::reset() {
    for (Work& w : works_) dropWork(w);
    works_.clear();
    current_ = -1;
}

void BandShrinker::dropWork(Work& work) {
    if (!work.picture) return;
    std::lock_guard<std::mutex> hold(share_->lock);
    if (share_->spares.size() < kSpares) share_->spares.push_back(std::move(work.picture));
    // Frees the picture when the spares are full; after the move above it is already null.
    work.picture.reset();
}

// Bands must come from the top down without gaps, beginning at y 0, which opens a new work. The
// first plane's address tells which picture a band belongs to.
void BandShrinker::onBand(const AVFrame* picture, int32_t y, int32_t rows, bool wholeFrame) {
    if (stopped_ || !picture || rows <= 0) return;
    if (y == 0) startPicture(picture);
    if (current_ < 0) return;
    Work& work = works_[static_cast<size_t>(current_)];
    if (work.failed) return;
    if (work.data[0] != picture->data[0]) {
        // A band of a picture whose first band was not seen.
        current_ = -1;
        return;
    }
    // With 64 rows done the next band must start at 64. Anything else fails the work for good, and
    // attach then sends the picture out without averages.
    if (!wholeFrame || y != work.rowsDone) {
        work.failed = true;
        return;
    }
    // The last band may reach past the picture: rows 1072 to 1088 of a 1080-row picture count as
    // 1080.
    work.rowsDone = std::min(y + rows, work.codedHeight);
    averageReady(work, picture);
}

void BandShrinker::startPicture(const AVFrame* picture) {
    // Cleared first, so an early return leaves no stale work to feed, and the erasures below
    // cannot leave the index pointing at another entry.
    current_ = -1;
    ShrinkRequest request;
    {
        std::lock_guard<std::mutex> hold(share_->lock);
        if (!share_->asked) return;
        request = share_->request;
    }
    const auto* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(picture->format));
    if (picture->format != request.format || !PictureScaler::hasBytePlanes(desc) || !picture->data[0]) return;
    const int64_t cropLeft = static_cast<int64_t>(picture->crop_left);
    const int64_t cropTop = static_cast<int64_t>(picture->crop_top);
    // The request speaks of the picture as shown: 1088 decoded rows with 8 cropped at the bottom
    // match a request for 1080.
    const int64_t shownWidth = int64_t{picture->width} - cropLeft - static_cast<int64_t>(picture->crop_right);
    const int64_t shownHeight = int64_t{picture->height} - cropTop - static_cast<int64_t>(picture->crop_bottom);
    if (shownWidth != request.pictureWidth || shownHeight != request.pictureHeight) return;
    // The sums are made in 64 bits so that they cannot overflow. A block of 1 by 1 is turned down,
    // as it would shrink nothing.
    if (request.left < 0 || request.top < 0 || request.width <= 0 || request.height <= 0 ||
        int64_t{request.left} + request.width > shownWidth || int64_t{request.top} + request.height > shownHeight ||
        request.blockWidth < 1 || request.blockHeight < 1 || request.blockWidth > PictureScaler::kLargestBlock ||
        request.blockHeight > PictureScaler::kLargestBlock || (request.blockWidth < 2 && request.blockHeight < 2))
        return;
    const int32_t alignX = 1 << desc->log2_chroma_w, alignY = 1 << desc->log2_chroma_h;
    // The area's corner must fall on a whole chroma sample. With chroma halved both ways an odd
    // left or top is refused, which lets the later shifts of the corner be exact.
    if ((request.left + cropLeft) % alignX || (request.top + cropTop) % alignY) return;

    // The oldest picture never given out makes room.
    if (works_.size() >= static_cast<size_t>(kKept)) {
        auto oldest = std::min_element(works_.begin(), works_.end(),
                                       [](const Work& a, const Work& b) { return a.serial < b.serial; });
        dropWork(*oldest);
        works_.erase(oldest);
    }
    // Another picture's work on the same planes is over: the decoder got
    // them back, so that picture is gone.
    for (auto it = works_.begin(); it != works_.end();) {
        if (it->data[0] == picture->data[0]) {
            dropWork(*it);
            it = works_.erase(it);
        } else {
            ++it;
        }
    }

    Work work;
    work.serial = ++started_;
    work.codedHeight = picture->height;
    work.left = request.left + static_cast<int32_t>(cropLeft);
    work.top = request.top + static_cast<int32_t>(cropTop);
    work.planes = desc->nb_components;
    work.log2ChromaW = desc->log2_chroma_w;
    work.log2ChromaH = desc->log2_chroma_h;
    for (int c = 0; c < 4; ++c) {
        work.data[c] = picture->data[c];
        work.linesize[c] = picture->linesize[c];
    }
    work.picture = share_->takeSpare();
    Picture& p = *work.picture;
    p.complete = false;
    p.request = request;
    p.shrunk = ShrunkPlanes{};
    // Rounded up, so a partial block at the edge gets its own sample: 1000 columns in blocks of 3
    // give 334, the last averaging one column.
    p.shrunk.width = (request.width + request.blockWidth - 1) / request.blockWidth;
    p.shrunk.height = (request.height + request.blockHeight - 1) / request.blockHeight;
    size_t bytes = 0;
    int32_t heights[4] = {};
    for (int c = 0; c < 4; ++c) {
        // A plane the format lacks keeps a null source, which lookUp skips.
        p.source[c] = nullptr;
        p.sourceStrides[c] = 0;
        if (c >= work.planes) continue;
        const bool chroma = c == 1 || c == 2;
        const int sx = chroma ? desc->log2_chroma_w : 0, sy = chroma ? desc->log2_chroma_h : 0;
        // Where the planes of the picture given out start: cropping moves
        // them by whole chroma samples.
        p.source[c] = picture->data[c] + (cropTop >> sy) * picture->linesize[c] + (cropLeft >> sx);
        p.sourceStrides[c] = picture->linesize[c];
        // Rows are padded to a multiple of 64 bytes: a chroma row of 167 takes 192.
        p.shrunk.strides[c] = (AV_CEIL_RSHIFT(p.shrunk.width, sx) + 63) & ~63;
        heights[c] = AV_CEIL_RSHIFT(p.shrunk.height, sy);
        bytes += static_cast<size_t>(p.shrunk.strides[c]) * heights[c];
    }
    // The 64 extra bytes leave room to move the start up to an aligned address. Memory from an
    // earlier use is kept when it is large enough.
    if (p.capacity < bytes + 64) {
        p.memory.reset(new uint8_t[bytes + 64]);
        p.capacity = bytes + 64;
    }
    // An address 16 past a boundary moves on by 48, an aligned one by 0. As the strides are
    // multiples of 64, the planes that follow start aligned too.
    uint8_t* next = p.memory.get() + (64 - reinterpret_cast<uintptr_t>(p.memory.get()) % 64) % 64;
    for (int c = 0; c < work.planes; ++c) {
        p.shrunk.planes[c] = next;
        next += static_cast<size_t>(p.shrunk.strides[c]) * heights[c];
    }
    const size_t sums = 2 * static_cast<size_t>(request.width);
    if (sums_.size() < sums) sums_.resize(sums);
    works_.push_back(std::move(work));
    current_ = static_cast<int32_t>(works_.size()) - 1;
}

// Averages, in each plane, the block rows whose source rows have all arrived since the last call.
// With blocks of 3 and 16 luma rows done from the area's top, five block rows are ready and the
// sixth waits for row 18; halved chroma has 8 rows and two block rows.
void BandShrinker::averageReady(Work& work, const AVFrame* picture) {
    Picture& p = *work.picture;
    const ShrinkRequest& r = p.request;
    for (int32_t c = 0; c < work.planes; ++c) {
        const bool chroma = c == 1 || c == 2;
        const int sx = chroma ? work.log2ChromaW : 0, sy = chroma ? work.log2ChromaH : 0;
        // A chroma row is final with the luma rows it goes with; only the
        // picture's last band ends on an odd luma row.
        const int32_t rowsDone = AV_CEIL_RSHIFT(work.rowsDone, sy);
        const int32_t areaTop = work.top >> sy;
        const int32_t areaHeight = AV_CEIL_RSHIFT(r.height, sy);
        // Agrees with the chroma area cut into blocks: 1000 rows in blocks of 3 give 334 luma and
        // 167 chroma rows, and 500 chroma rows in blocks of 3 give 167 as well.
        const int32_t blockRows = AV_CEIL_RSHIFT(p.shrunk.height, sy);
        const int32_t first = work.blocksDone[c];
        int32_t last = first;
        while (last < blockRows && areaTop + std::min((last + 1) * r.blockHeight, areaHeight) <= rowsDone) ++last;
        if (last == first) continue;
        const int32_t top = first * r.blockHeight;
        // The last block row may be short, so the height ends at the area's edge.
        const int32_t height = std::min(last * r.blockHeight, areaHeight) - top;
        PictureScaler::shrinkPlane(picture->data[c] + static_cast<ptrdiff_t>(areaTop + top) * picture->linesize[c] +
                                       (work.left >> sx),
                                   picture->linesize[c], AV_CEIL_RSHIFT(r.width, sx), height, r.blockWidth,
                                   r.blockHeight,
                                   const_cast<uint8_t*>(p.shrunk.planes[c]) +
                                       static_cast<ptrdiff_t>(first) * p.shrunk.strides[c],
                                   p.shrunk.strides[c], sums_.data(), true);
        work.blocksDone[c] = last;
    }
}

// Gives the frame a picture object even when no averages are ready, since lookUp can pass a
// request back only through one. A frame whose opaque_ref is already set is left as it is.
void BandShrinker::attach(AVFrame* decoded) {
    if (stopped_ || !decoded || decoded->opaque_ref) return;
    std::unique_ptr<Picture> picture;
    for (auto it = works_.begin(); it != works_.end(); ++it) {
        if (!it->picture || it->picture->source[0] != decoded->data[0]) continue;
        const Picture& p = *it->picture;
        // The frame arrives here cropped, so its size is held against the request's and its planes
        // against the starts worked out in startPicture. A frame flagged as damaged goes out
        // without averages.
        bool same = it->complete() && decoded->format == p.request.format &&
                    decoded->width == p.request.pictureWidth && decoded->height == p.request.pictureHeight &&
                    decoded->decode_error_flags == 0 && !(decoded->flags & AV_FRAME_FLAG_CORRUPT);
        for (int c = 0; same && c < it->planes; ++c)
            same = decoded->data[c] == p.source[c] && decoded->linesize[c] == p.sourceStrides[c];
        if (same) picture = std::move(it->picture);
        const int32_t index = static_cast<int32_t>(it - works_.begin());
        // Does nothing when the picture was just moved out; otherwise it goes back to the spares.
        dropWork(*it);
        works_.erase(it);
        if (current_ == index) {
            current_ = -1;
        } else if (current_ > index) {
            // The erasure moved later works down by one: with index 1 gone, a current index of 3
            // becomes 2.
            --current_;
        }
        break;
    }
    if (picture) {
        picture->complete = true;
    } else {
        picture = share_->takeSpare();
        picture->complete = false;
        for (int c = 0; c < 4; ++c) {
            picture->source[c] = decoded->data[c];
            picture->sourceStrides[c] = decoded->linesize[c];
        }
    }
    picture->share = share_;
    Picture* raw = picture.get();
    AVBufferRef* ref = av_buffer_create(
        reinterpret_cast<uint8_t*>(raw), sizeof(Picture),
        [](void*, uint8_t* data) {
            std::unique_ptr<Picture> back(reinterpret_cast<Picture*>(data));
            // Taken out before the picture joins the spares, or the shared state would own a
            // picture that owns it and neither would be freed. The local copy also keeps the mutex
            // alive until the lock on it is released.
            const std::shared_ptr<Share> share = std::move(back->share);
            std::lock_guard<std::mutex> hold(share->lock);
            if (share->spares.size() < kSpares) share->spares.push_back(std::move(back));
        },
        const_cast<char*>(&kPictureTag), AV_BUFFER_FLAG_READONLY);
    if (!ref) {
        picture->share.reset();
        return;
    }
    // Ownership passes to the buffer only once it exists; on the failure path above, the
    // unique_ptr still frees the picture.
    picture.release();
    decoded->opaque_ref = ref;
}

// On success the planes point into memory of the attached object, so they last only while a
// reference to the frame's opaque_ref is held. On a miss the request is noted for pictures started
// later; this one never gains averages.
bool BandShrinker::lookUp(const AVFrame* picture, const ShrinkRequest& request, ShrunkPlanes* planes) {
    // The tag's address is compared, not its value, before the data is read as a Picture.
    if (!picture || !picture->opaque_ref || av_buffer_get_opaque(picture->opaque_ref) != &kPictureTag) return false;
    const auto* p = reinterpret_cast<const Picture*>(picture->opaque_ref->data);
    // A copy of the picture's properties on other planes (a converted
    // picture) is not the decoder's picture, nor drawn as one.
    for (int c = 0; c < 4; ++c) {
        if (p->source[c] && (picture->data[c] != p->source[c] || picture->linesize[c] != p->sourceStrides[c]))
            return false;
    }
    // Read without the lock, since these fields do not change while the object is attached.
    if (p->complete && p->request == request) {
        if (planes) *planes = p->shrunk;
        return true;
    }
    if (p->share) {
        std::lock_guard<std::mutex> hold(p->share->lock);
        p->share->asked = true;
        p->share->request = request;
    }
    return false;
}

}  // namespace platform::video_out
