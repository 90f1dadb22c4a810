#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct sonicStreamStruct;

namespace platform {

// Plays 8- or 16-bit PCM faster or slower without changing its pitch
// (sonic). Samples the stream holds back stay in it and come out first on
// the next call, also after a pause at speed 1.0.
class SpeedChanger {
public:
    SpeedChanger(int sampleRate, int channels);
    ~SpeedChanger();
    SpeedChanger(const SpeedChanger&) = delete;
    SpeedChanger& operator=(const SpeedChanger&) = delete;

    int sampleRate() const { return sampleRate_; }
    int channels() const { return channels_; }
    void setSpeed(float speed);
    float speed() const { return speed_; }

    // Feeds `frames` sample frames and returns the bytes now available
    // (whole sample frames at the same width); false for other widths or
    // when sonic runs out of memory.
    bool process16(const int16_t* in, int frames, std::vector<uint8_t>* out);
    bool process8(const uint8_t* in, int frames, std::vector<uint8_t>* out);

private:
    sonicStreamStruct* stream_ = nullptr;
    int sampleRate_;
    int channels_;
    float speed_ = 1.0f;
};

}  // namespace platform
