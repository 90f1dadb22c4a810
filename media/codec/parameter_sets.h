#pragma once

#include <cstdint>

#include "media/codec/video_format.h"

namespace kmedia::codec {

// The last VPS, SPS and PPS of one H.264 or H.265 stream, each the whole
// payload of the side frame that carried it, start code included, so that
// they can be handed to a decoder as they are. Owned by its user and used
// on that user's thread only.
struct ParameterSets {
    static constexpr int32_t kVpsCapacity = 128;
    static constexpr int32_t kSpsCapacity = 512;
    static constexpr int32_t kPpsCapacity = 128;

    int32_t vpsLength = 0;
    uint8_t vps[kVpsCapacity] = {};  // H.265 only
    int32_t spsLength = 0;
    uint8_t sps[kSpsCapacity] = {};
    int32_t ppsLength = 0;
    uint8_t pps[kPpsCapacity] = {};
    bool changed = false;  // a stored set differed from the one before it
    bool hasVps = false;   // a set of that kind was stored since the flags were cleared
    bool hasSps = false;
    bool hasPps = false;
};

// Stores one parameter-set frame by the type of its first NAL unit; a new
// SPS is parsed into `format`.
void collectParameterSet(int32_t codec, const uint8_t* data, int32_t size, ParameterSets* sets,
                         VideoFormat* format);
// Copies a set into its slot; answers whether the stored bytes changed. An
// oversized set is logged and ignored.
bool storeParameterSet(const uint8_t* source, int32_t length, uint8_t* destination, int32_t* destinationLength,
                       int32_t capacity, bool* hasFlag);
// SPS and PPS seen (and for H.265 a VPS) since the flags were cleared.
bool hasCompleteParameterSets(int32_t codec, const ParameterSets* sets);
// Clears `changed`, and the has flags once a complete set was seen.
void clearParameterSetFlags(int32_t codec, ParameterSets* sets);

}  // namespace kmedia::codec
