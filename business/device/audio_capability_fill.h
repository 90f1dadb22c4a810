#pragma once

#include "business/device/ipc_audio_capability.h"
#include "business/device/microphone_description.h"
#include "business/device/speaker_description.h"

namespace kbusiness::device {

// Fills an audio capability from the microphone and speaker descriptions of
// a capability reply and the two quick-play flags (user-defined remote
// audio, remote system audio). Sample rates are kept up to the declared
// count and turned from kHz into whole Hz (cut toward zero, in single
// precision, so 44.1 gives 44100). `nvrAudioCapabilityValue` is untouched.
void fillAudioCapability(IPCAudioCapability& capability, const MicrophoneDescription& microphone,
                         const SpeakerDescription& speaker, bool quickPlayUserDefine, bool quickPlaySystem);

}  // namespace kbusiness::device
