#pragma once

#include <cstdint>

#include "media/avprocess/panorama/panorama_types.h"

namespace kmedia::avprocess::panorama {

// How imageConstruct treats the buffers it is given.
enum class ImageMode {
    kCopy,       // duplicated into new allocations, freed with the picture
    kTake,       // adopted and freed with the picture (they must come from malloc)
    kReference,  // used in place, never freed
    kAllocate,   // one zeroed buffer of the whole picture
};

// Fills the record in *slot (allocating one when the slot is empty) and sets
// its plane pointers from the buffers. 0, or -1 with *slot as it was: bad
// arguments, buffers too small for the planes of width x height at linesize,
// or no memory.
int32_t imageConstruct(PanoramaImage** slot, uint8_t* const* buffers, const int32_t* sizes, int32_t bufferCount,
                       int32_t width, int32_t height, int32_t linesize, int32_t format, ImageMode mode);
// Frees what the picture owns, and the record when it owns that; *slot
// becomes null when the record went.
void imageFree(PanoramaImage** slot);

// Plane bytes of a 4:2:0 picture: planar chroma planes of (height / 2) x
// (linesize / 2), the interleaved one of (height / 2) x linesize.
int64_t lumaBytes(int32_t linesize, int32_t height);
int64_t planarChromaBytes(int32_t linesize, int32_t height);
int64_t interleavedChromaBytes(int32_t linesize, int32_t height);
bool isInterleaved(int32_t format);

// Every luma byte fillY; the chroma of every even row and column fillU/fillV.
void imageFill(PanoramaImage& image, uint8_t fillY, uint8_t fillU, uint8_t fillV);

}  // namespace kmedia::avprocess::panorama
