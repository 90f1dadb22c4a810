/*
 * Builds a new audio processor for a module identifier and hands it out through the common
 * Processor type. Callers must expect a null pointer for an identifier without a case;
 * Manager::addProcessor, for one, answers it with -1.
 */
#include "media/avprocess/create_processor.h"

#include "media/avprocess/audio_aec.h"
#include "media/avprocess/audio_agc.h"
#include "media/avprocess/audio_eq.h"
#include "media/avprocess/audio_hs.h"
#include "media/avprocess/audio_ns.h"
#include "media/avprocess/audio_vad.h"
#include "media/avprocess/audio_vc.h"
#include "util/log/log.h"

namespace kmedia::avprocess {

std::shared_ptr<Processor> createProcessor(int32_t type) {
    switch (type) {
        case Processor::kAudioAEC: return std::make_shared<AudioAEC>();
        case Processor::kAudioNS: return std::make_shared<AudioNS>();
        case Processor::kAudioVAD: return std::make_shared<AudioVAD>();
        case Processor::kAudioEQ: return std::make_shared<AudioEQ>();
        case Processor::kAudioVC: return std::make_shared<AudioVC>();
        case Processor::kAudioAGC: return std::make_shared<AudioAGC>();
        case Processor::kAudioHS: return std::make_shared<AudioHS>();
        // Identifiers without a case, those of video processors among them, fall out of the switch
        // to the log line and the null result.
        default: break;
    }
    kutil::Log::print(kutil::Log::Error, "Processor", "Not support create this module");
    return nullptr;
}

}  // namespace kmedia::avprocess
