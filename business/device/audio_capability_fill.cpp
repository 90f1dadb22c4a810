/*
 * Builds one audio capability record from two descriptions and two flags. Most values are copied
 * straight across, while both rate lists pass through ratesInHertz, which limits their length and
 * has hertzOf convert each entry.
 */
#include "business/device/audio_capability_fill.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace kbusiness::device {

namespace {

int32_t hertzOf(float kilohertz) {
    const float hz = kilohertz * 1000.0f;
    if (!(hz == hz)) return 0;  // NaN
    // 2147483520 is the largest float below 2^31. Casting a value outside the 32-bit range is
    // undefined, so such values end at the limits instead.
    if (hz >= 2147483520.0f) return std::numeric_limits<int32_t>::max();
    if (hz <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(hz);
}

std::vector<int32_t> ratesInHertz(const std::vector<float>& rates, int32_t declared) {
    // A negative count becomes 0 before the cast, which would otherwise turn it into a huge size.
    // Three rates with a declared count of 2 give two entries.
    const size_t n = std::min(rates.size(), size_t(std::max(declared, 0)));
    std::vector<int32_t> out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) out.push_back(hertzOf(rates[i]));
    return out;
}

}  // namespace

void fillAudioCapability(IPCAudioCapability& c, const MicrophoneDescription& mic, const SpeakerDescription& speaker,
                         bool quickPlayUserDefine, bool quickPlaySystem) {
    c.getCapabilitySuccess = true;
    c.vad = mic.vad;
    c.aec = mic.aec;
    c.supportMicVolume = mic.volume;
    c.supportInputSetting = mic.inputDeviceType;
    c.micMute = mic.mute;
    c.supportMicAutoInput = mic.inputDeviceSupportAuto;
    c.noiseCancelling = mic.noiseCancelling;
    c.supportSpeakerVolume = speaker.volume;
    c.supportSpeakerMute = speaker.mute;
    c.supportOutputDeviceType = speaker.outputDeviceType;
    c.supportOutputDeviceTypeList = speaker.outputDeviceList;
    c.quickAudioPlayRemoteUserDefine = quickPlayUserDefine;
    c.speakerSampleRates = ratesInHertz(speaker.rates, speaker.rateCount);
    c.micSampleRates = ratesInHertz(mic.rates, mic.rateCount);
    c.micEncodeTypes = mic.encodeTypes;
    // The declared counts are stored unchanged, so they can exceed the length of the lists.
    c.numSpeakerSampleRate = speaker.rateCount;
    c.numMicSampleRate = mic.rateCount;
    c.numMicEncodeType = mic.encodeTypeCount;
    c.supportQuickAudioPlayRemoteSystem = quickPlaySystem;
    c.speakerEncodeTypeList = speaker.decodeTypes;
}

}  // namespace kbusiness::device
