#include "media/codec/parameter_sets.h"

#include <cstring>

#include "media/codec/nal_units.h"
#include "media/codec/stream_probe.h"
#include "util/log/log.h"

namespace kmedia::codec {

void collectParameterSet(int32_t codec, const uint8_t* data, int32_t size, ParameterSets* sets,
                         VideoFormat* format) {
    if (!sets || (codec != kCodecH264 && codec != kCodecH265)) return;
    int type = 0;
    const bool h265 = codec == kCodecH265;
    if ((h265 ? firstH265NalType(data, size, &type) : firstH264NalType(data, size, &type)) != 0) return;
    if (type == (h265 ? 33 : 7)) {
        sets->changed = storeParameterSet(data, size, sets->sps, &sets->spsLength, ParameterSets::kSpsCapacity,
                                          &sets->hasSps) ||
                        sets->changed;
        if (sets->changed && format) probeVideoParameters(codec, data, size, format);
    } else if (type == (h265 ? 34 : 8)) {
        sets->changed = storeParameterSet(data, size, sets->pps, &sets->ppsLength, ParameterSets::kPpsCapacity,
                                          &sets->hasPps) ||
                        sets->changed;
    } else if (h265 && type == 32) {
        sets->changed = storeParameterSet(data, size, sets->vps, &sets->vpsLength, ParameterSets::kVpsCapacity,
                                          &sets->hasVps) ||
                        sets->changed;
    }
}

bool storeParameterSet(const uint8_t* source, int32_t length, uint8_t* destination, int32_t* destinationLength,
                       int32_t capacity, bool* hasFlag) {
    if (!source || !destination || !destinationLength || !hasFlag || length < 0) return false;
    if (length > capacity) {
        kutil::Log::print(kutil::Log::Debug, "Decode", "ps length[%d] abnormal, max[%d]", length, capacity);
        return false;
    }
    // Only the new length's bytes are compared: a shorter set that repeats
    // the start of the stored one is the same set.
    const bool changed = std::memcmp(destination, source, static_cast<size_t>(length)) != 0;
    std::memcpy(destination, source, static_cast<size_t>(length));
    *destinationLength = length;
    *hasFlag = true;
    return changed;
}

bool hasCompleteParameterSets(int32_t codec, const ParameterSets* sets) {
    if (!sets) return false;
    const bool spsPps = sets->hasSps && sets->spsLength > 0 && sets->hasPps && sets->ppsLength > 0;
    if (codec == kCodecH265) return spsPps && sets->hasVps && sets->vpsLength > 0;
    return spsPps;
}

void clearParameterSetFlags(int32_t codec, ParameterSets* sets) {
    if (!sets) return;
    const bool complete = sets->hasSps && sets->hasPps && (codec != kCodecH265 || sets->hasVps);
    if (complete) sets->hasVps = sets->hasSps = sets->hasPps = false;
    sets->changed = false;
}

}  // namespace kmedia::codec
