#pragma once

#include <cstdint>
#include <vector>

#include "media/avprocess/video_processor.h"

namespace kmedia::avprocess {

// Joins the frames of two inputs into one picture, input 0 on top, pairing
// them by time: each new frame of one input goes with whichever frame of the
// other input is nearer in time, the last used one or its next. The last
// used frame of each input stays queued, marked, until a newer one is used.
// The result is shrunk to fit maxWidth x maxHeight when both are positive.
class VideoSplice : public VideoProcessor {
public:
    VideoSplice(int32_t inputCount, int32_t maxHeight, int32_t maxWidth);
    int32_t type() const override { return kVideoSplice; }
    int32_t process() override;
    int32_t setInputs(Queues inputs) override;
    void onInputFinished(const std::shared_ptr<FrameQueue>& queue) override;

    int32_t outputFormat() const { return outputFormat_; }

    // The size a w x h picture is fitted to (integer arithmetic).
    static void fitSize(int32_t w, int32_t h, int32_t maxWidth, int32_t maxHeight, int32_t* fitWidth,
                        int32_t* fitHeight);

private:
    struct Choice {
        int32_t code = 0;  // 0 chosen, else -2 or -1
        Frame* first = nullptr;
        Frame* second = nullptr;
        int64_t pts = 0;
    };
    Choice choosePair();
    int32_t splice(Frame* first, Frame* second, int64_t pts, FrameQueue::Slot* slot);
    int32_t fail(const char* format, int32_t a, int32_t b);

    const int32_t maxHeight_;
    const int32_t maxWidth_;
    int32_t outputFormat_ = -1;
    const int32_t inputCount_;
    std::vector<int64_t> basePts_;
    std::vector<bool> inputEnded_;
};

}  // namespace kmedia::avprocess
