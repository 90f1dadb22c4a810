/*
 * Takes one frame from each of two queues, stacks them into one picture and emits it. process()
 * checks that both inputs hold a frame and that an output slot is free, choosePair() picks the two
 * frames and splice() builds the picture. The mark on a queued frame links the calls: splice()
 * sets it on the frames it used, and the next choosePair() tells used frames from new ones by it.
 * Times are compared relative to each input's first frame, kept in basePts_.
 */
#include "media/avprocess/video_splice.h"

#include <algorithm>

#include "media/codec/frame_convert.h"
#include "util/log/log.h"

namespace kmedia::avprocess {

namespace {
const char* const kTag = "VideoSplice";
constexpr int32_t kSupportedInputs = 2;

int64_t ptsOf(const Frame* f) { return f->avFrame()->pts; }
}  // namespace

VideoSplice::VideoSplice(int32_t inputCount, int32_t maxHeight, int32_t maxWidth)
    : maxHeight_(maxHeight), maxWidth_(maxWidth), inputCount_(inputCount) {}

int32_t VideoSplice::setInputs(Queues inputs) {
    // Counted before the move, which takes the list's contents away.
    const size_t added = inputs.size();
    if (Processor::setInputs(std::move(inputs)) != 0) return -1;
    // -1 stands for "no first frame yet"; choosePair() fills in the real start times.
    basePts_.insert(basePts_.end(), added, -1);
    inputEnded_.insert(inputEnded_.end(), added, false);
    return 0;
}

// Matches by queue pointer and does not stop at the first hit, so a queue used for both inputs
// ends both.
void VideoSplice::onInputFinished(const std::shared_ptr<FrameQueue>& queue) {
    for (size_t i = 0; i < inputs_.size() && i < inputEnded_.size(); ++i) {
        if (inputs_[i] == queue) inputEnded_[i] = true;
    }
}

int32_t VideoSplice::process() {
    if (!output_) return kNeedsInput;
    // Outside running and draining there is nothing to do: answering 0 here
    // would have the chain call again for ever.
    if (state_ != kStateRunning && state_ != kStateInputFinished) return kNeedsInput;
    bool inputsReady = static_cast<int32_t>(inputs_.size()) == inputCount_;
    // The used frame that stays queued counts here too, so an input that has ended does not block
    // the other one.
    for (const auto& input : inputs_) inputsReady = inputsReady && input && input->size() >= 1;
    if (!inputsReady) return endOfInput();
    // Must come before choosePair(), which pops frames and records start times: a pair chosen
    // without a slot to write to would be lost.
    FrameQueue::Slot* slot = output_->writeSlot();
    if (!slot) return kNeedsInput;
    if (inputs_.size() != kSupportedInputs) {
        kutil::Log::print(kutil::Log::Error, kTag, "[%p], not support %d video split now", static_cast<void*>(this),
                          static_cast<int>(inputs_.size()));
        return kFailed;
    }
    const Choice choice = choosePair();
    if (choice.code != 0) {
        // With the input ended there is no point in waiting for a partner, so having no pair means
        // the end.
        if (state_ == kStateInputFinished) {
            state_ = kStateStopped;
            return kFinished;
        }
        return choice.code;
    }
    if (!choice.first || !choice.second) return kNeedsInput;
    return splice(choice.first, choice.second, choice.pts, slot);
}

VideoSplice::Choice VideoSplice::choosePair() {
    Choice c;
    FrameQueue& a = *inputs_[0];
    FrameQueue& b = *inputs_[1];
    if (basePts_.size() < 2) basePts_.resize(2, -1);
    if (inputEnded_.size() < 2) inputEnded_.resize(2, false);
    // The first pair is simply the two front frames, whatever their times. Nothing is popped:
    // splice() marks both, and they stay as the last used frames for the next choice.
    if (basePts_[0] == -1 && basePts_[1] == -1) {
        Frame* fa = a.front();
        Frame* fb = b.front();
        if (!fa || !fb) {
            c.code = kNeedsInput;
            return c;
        }
        basePts_[0] = ptsOf(fa);
        basePts_[1] = ptsOf(fb);
        c.first = fa;
        c.second = fb;
        c.pts = std::min(ptsOf(fa), ptsOf(fb));
        return c;
    }
    Frame* prevA = a.lastMarked();
    Frame* prevB = b.lastMarked();
    if (!prevA || !prevB) {
        kutil::Log::print(kutil::Log::Error, kTag, "[%p], Should not run here: no ready frame in queue",
                          static_cast<void*>(this));
        c.code = kFailed;
        return c;
    }
    Frame* nextA = a.findFirstUnmarked();
    Frame* nextB = b.findFirstUnmarked();
    const bool finishing = state_ == kStateFinishing;
    // Both queues hold only used frames, so a new picture would repeat the last one.
    if (!nextA && !nextB) {
        if (finishing) {
            a.pop();
            b.pop();
        }
        c.code = kNeedsInput;
        return c;
    }
    if (!nextA) {
        // While input 0 is still open, its next frame might be nearer in time than the last used
        // one, so the choice waits. Once it has ended, its last picture is repeated beside each
        // new frame of input 1.
        if (!finishing && !inputEnded_[0]) {
            c.code = kNeedsInput;
            return c;
        }
        c.first = prevA;
        c.second = nextB;
        c.pts = ptsOf(nextB);
        // Removes the old used frame at the front of the queue; nextB stays queued and takes over
        // its role once marked.
        b.pop();
        return c;
    }
    if (!nextB) {
        if (!finishing && !inputEnded_[1]) {
            c.code = kNeedsInput;
            return c;
        }
        c.first = nextA;
        c.second = prevB;
        c.pts = ptsOf(nextA);
        a.pop();
        return c;
    }
    // Subtracting the start times lines up inputs whose clocks differ: with starts of 1000 and
    // 5000, frames at 1040 and 5040 both count as 40.
    const int64_t ta = ptsOf(nextA) - basePts_[0];
    const int64_t tb = ptsOf(nextB) - basePts_[1];
    const int64_t pa = ptsOf(prevA) - basePts_[0];
    const int64_t pb = ptsOf(prevB) - basePts_[1];
    if (ta < tb) {
        c.pts = ptsOf(nextA);
        c.first = nextA;
        // The earlier new frame leads and takes the nearer partner. With pb 0, ta 10 and tb 40 the
        // distances are 10 and 30, so prevB is used again and nextB waits. With ta 30 they are 30
        // and 10, so nextB is used and both queues advance.
        if (ta - pb < tb - ta) {
            c.second = prevB;
            a.pop();
        } else {
            c.second = nextB;
            a.pop();
            b.pop();
        }
    } else {
        c.pts = ptsOf(nextB);
        c.second = nextB;
        // The mirror case, which also takes equal times. A tie goes to the newer frame, as it does
        // above.
        if (tb - pa >= ta - tb) {
            c.first = nextA;
            a.pop();
            b.pop();
        } else {
            c.first = prevA;
            b.pop();
        }
    }
    return c;
}

int32_t VideoSplice::fail(const char* format, int32_t a, int32_t b) {
    kutil::Log::print(kutil::Log::Error, kTag, format, static_cast<void*>(this), a, b);
    state_ = kStateStopped;
    resultCode_ = kFailed;
    return kFailed;
}

// Limits the width first, then the height, keeping the proportions and never enlarging. For 1920 x
// 2160 into 1280 x 720, the width step gives 1280 x 1440 and the height step 640 x 720. The 64-bit
// products avoid overflow.
void VideoSplice::fitSize(int32_t w, int32_t h, int32_t maxWidth, int32_t maxHeight, int32_t* fitWidth,
                          int32_t* fitHeight) {
    int32_t fh = w > maxWidth ? static_cast<int32_t>(int64_t{h} * maxWidth / w) : h;
    int32_t fw = std::min(w, maxWidth);
    if (fh > maxHeight) {
        fw = static_cast<int32_t>(int64_t{fw} * maxHeight / fh);
        fh = maxHeight;
    }
    *fitWidth = fw;
    *fitHeight = fh;
}

int32_t VideoSplice::splice(Frame* first, Frame* second, int64_t pts, FrameQueue::Slot* slot) {
    // Fixed by the first frame and kept for the whole run; later frames in another format are
    // converted to it. VideoToolbox frames are brought to NV12.
    if (outputFormat_ == -1) outputFormat_ = first->format == format::kVideoToolbox ? format::kNV12 : first->format;
    // These own the converted pictures. `top` may point into `upper`, so both must live until the
    // splice is done.
    Frame upper;
    Frame lower;
    const AVFrame* top = first->avFrame();
    if (outputFormat_ != first->format) {
        upper.setFormat(outputFormat_);
        if (!first->avFrame()->data[0] || codec::convertAVFrame(first->avFrame(), upper.avFrame(), false) != 0) {
            return fail("[%p], convert pixel format fail %d -> %d", second->format, first->format);
        }
        top = upper.avFrame();
    }
    const AVFrame* s = second->avFrame();
    if (outputFormat_ != second->format) {
        if (s->width < 1 || !s->data[0]) return fail("[%p], convert pixel format fail %d -> %d", second->format,
                                                     first->format);
        lower.setFormat(outputFormat_);
        lower.avFrame()->width = top->width;
        // Scaled to the top picture's width with its proportions kept: 1280 x 720 under a width of
        // 1920 becomes 1920 x 1080.
        lower.avFrame()->height = static_cast<int32_t>(int64_t{top->width} * s->height / s->width);
        if (codec::convertAVFrame(s, lower.avFrame(), true) != 0) {
            return fail("[%p], convert pixel format fail %d -> %d", second->format, first->format);
        }
    } else if (av_frame_ref(lower.avFrame(), s) < 0) {
        // The splice may rescale its lower picture: never the queued frame itself.
        return fail("[%p], convert pixel format fail %d -> %d", second->format, first->format);
    }
    AVFrame* out = slot->avFrame();
    av_frame_unref(out);
    // Takes the other time properties from the first frame; its pts is replaced below by the one
    // chosen for the pair.
    copyTimes(*first, *slot);
    slot->setFormat(outputFormat_);
    if (codec::spliceFramesVertically(top, lower.avFrame(), out) != 0) {
        av_frame_unref(out);
        kutil::Log::print(kutil::Log::Error, kTag, "[%p], Video stitch frame fail", static_cast<void*>(this));
        state_ = kStateStopped;
        resultCode_ = kFailed;
        return kFailed;
    }
    out->pts = pts;
    // Marked only after the splice has succeeded. Without the marks the next choosePair() would
    // find no last used frame and fail.
    first->mark = 1;
    second->mark = 1;
    // A limit of 0 or less in either direction turns the fitting off altogether.
    if (maxHeight_ > 0 && maxWidth_ > 0 && (out->width > maxWidth_ || out->height > maxHeight_)) {
        int32_t w = 0;
        int32_t h = 0;
        fitSize(out->width, out->height, maxWidth_, maxHeight_, &w, &h);
        if (codec::scaleAVFrame(w, h, out) != 0) {
            av_frame_unref(out);
            kutil::Log::print(kutil::Log::Debug, kTag, "Video stitch frame fail (scale to %dx%d)", w, h);
            state_ = kStateStopped;
            resultCode_ = kFailed;
            return kFinished;
        }
    }
    // The planes were built afresh, bare of the source's colour description:
    // unlabelled, a full-range picture would be encoded as video range and
    // its levels stretched by whoever shows or saves it.
    out->color_range = top->color_range;
    out->colorspace = top->colorspace;
    out->color_primaries = top->color_primaries;
    out->color_trc = top->color_trc;
    emitFrame(slot);
    return kProgress;
}

}  // namespace kmedia::avprocess
