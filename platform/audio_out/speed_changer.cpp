/*
 * Feeds PCM frames to a sonic stream and takes out whatever it has ready, so a call can yield
 * fewer or more frames than it was given. Both process methods share that stream and replace *out;
 * true with an empty *out means sonic is still holding samples back. A stream that could not be
 * created shows up as false from either method.
 */
#include "platform/audio_out/speed_changer.h"

#include <sonic.h>

#include <cmath>

namespace platform {

SpeedChanger::SpeedChanger(int sampleRate, int channels)
    : stream_(sonicCreateStream(sampleRate, channels)), sampleRate_(sampleRate), channels_(channels) {}

SpeedChanger::~SpeedChanger() {
    if (stream_) sonicDestroyStream(stream_);
}

void SpeedChanger::setSpeed(float speed) {
    // Zero, negative, NaN and infinite speeds are ignored, so speed() keeps the last accepted
    // value.
    if (!(speed > 0.0f) || !std::isfinite(speed)) return;
    speed_ = speed;
    if (stream_) sonicSetSpeed(stream_, speed);
}

bool SpeedChanger::process16(const int16_t* in, int frames, std::vector<uint8_t>* out) {
    out->clear();
    if (!stream_ || frames < 0) return false;
    // sonic takes a non-const pointer but only reads the input.
    if (frames > 0 && !sonicWriteShortToStream(stream_, const_cast<short*>(in), frames)) return false;
    const int n = sonicSamplesAvailable(stream_);
    if (n <= 0) return true;
    // sonic counts frames, not bytes: 100 stereo frames need 100 * 2 * 2 = 400 bytes.
    out->assign(static_cast<size_t>(n) * channels_ * 2, 0);
    const int got = sonicReadShortFromStream(stream_, reinterpret_cast<short*>(out->data()), n);
    out->resize(static_cast<size_t>(got > 0 ? got : 0) * channels_ * 2);
    return true;
}

bool SpeedChanger::process8(const uint8_t* in, int frames, std::vector<uint8_t>* out) {
    out->clear();
    if (!stream_ || frames < 0) return false;
    if (frames > 0 &&
        !sonicWriteUnsignedCharToStream(stream_, const_cast<unsigned char*>(in), frames))
        return false;
    const int n = sonicSamplesAvailable(stream_);
    if (n <= 0) return true;
    out->assign(static_cast<size_t>(n) * channels_, 0);
    const int got = sonicReadUnsignedCharFromStream(stream_, out->data(), n);
    out->resize(static_cast<size_t>(got > 0 ? got : 0) * channels_);
    return true;
}

}  // namespace platform
