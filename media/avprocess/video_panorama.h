#pragma once

#include <cstdint>
#include <string>

#include "media/avprocess/video_processor.h"

namespace kmedia::avprocess {

namespace panorama {
struct PanoramaHandle;
}

// Builds one panorama picture out of a series of frames (a camera turned
// step by step) with the panorama library, one library step per process()
// call. After each stitched frame the panorama so far goes to the output,
// as wide as the whole canvas row; the last one is complete and, with a
// save path, also written there as a JPEG.
class VideoPanorama : public VideoProcessor {
public:
    VideoPanorama();
    ~VideoPanorama() override;
    int32_t type() const override { return kVideoPanorama; }
    int32_t process() override;
    // Clears the news flag.
    int32_t progress() const override;
    // Before the first process(). k1 -1 asks the library to estimate it.
    void setConfig(int32_t imageCount, double overlayPercent, double k1, double k2, const std::string& savePath);

    // The processor's own steps.
    static constexpr int32_t kStepNone = 0;
    static constexpr int32_t kStepConfigure = 1;
    static constexpr int32_t kStepLoad = 2;
    static constexpr int32_t kStepRun = 3;
    static constexpr int32_t kStepFetch = 4;
    static constexpr int32_t kStepDone = 5;
    int32_t step() const { return step_; }

private:
    int32_t noMoreInput();
    int32_t configure();
    int32_t load();
    int32_t fetch();
    int32_t fail(const char* message);

    panorama::PanoramaHandle* handle_ = nullptr;  // owned; from the first process() until finishing
    int32_t imageCount_ = 0;
    double overlayPercent_ = 0;
    double k1_ = 0;
    double k2_ = 0;
    std::string savePath_;
    int32_t progress_ = 0;
    mutable bool progressChanged_ = false;
    int32_t step_ = kStepNone;
    // The colour description of the series, taken from its first frame: the
    // library hands back bare planes, and the panorama is made of the same
    // samples, so it is labelled the same.
    AVColorRange colorRange_ = AVCOL_RANGE_UNSPECIFIED;
    AVColorSpace colorSpace_ = AVCOL_SPC_UNSPECIFIED;
    AVColorPrimaries colorPrimaries_ = AVCOL_PRI_UNSPECIFIED;
    AVColorTransferCharacteristic colorTrc_ = AVCOL_TRC_UNSPECIFIED;
};

}  // namespace kmedia::avprocess
