#pragma once

// Echo scenes for the echo canceller: aec_scene.py makes them (raw float32
// files on the 16-bit scale), runAudioAec plays them through the canceller
// the way the AudioAEC processor drives it, aec_metric.py measures the result.

#include <cstdio>
#include <string>
#include <vector>

#include "media/avprocess/audio_process_utility/lum_aec.h"

namespace halvo::test::dsp {

inline std::vector<float> loadF32(const std::string& path) {
    std::vector<float> v;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        float buf[4096];
        size_t got;
        while ((got = std::fread(buf, sizeof(float), 4096, f)) > 0) v.insert(v.end(), buf, buf + got);
        std::fclose(f);
    }
    return v;
}

inline bool saveF32(const std::string& path, const std::vector<float>& v) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(v.data(), sizeof(float), v.size(), f) == v.size();
    return std::fclose(f) == 0 && ok;
}

// One 10 ms frame at a time: the far frame first, then the near frame with
// level 2, drift off, a reported 170 ms and the frame count from 1.
inline std::vector<float> runAudioAec(const std::vector<float>& far, const std::vector<float>& near, int rate) {
    std::vector<float> out(near.size(), 0.0f);
    LumAecInst* aec = LumAec_Create();
    if (!aec) return out;
    LumAec_Init(aec, rate, rate);
    LumAec_SetConfig(aec, LumAecConfig{2, 0, 0, 0});
    const size_t n = static_cast<size_t>(rate / 100);
    int frame = 1;
    for (size_t i = 0; i + n <= near.size() && i + n <= far.size(); i += n, ++frame) {
        LumAec_BufferFarend(aec, &far[i], static_cast<int>(n));
        const float* nearBands[1] = {&near[i]};
        float* outBands[1] = {&out[i]};
        LumAec_Process(aec, nearBands, 1, outBands, static_cast<int>(n), 170, 0, frame);
    }
    LumAec_Free(aec);
    return out;
}

}  // namespace halvo::test::dsp
