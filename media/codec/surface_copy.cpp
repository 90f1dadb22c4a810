/*
 * Refuses each copy, logging a line just when the destination has an AVFrame and the source a
 * surface lock.
 */
#include "media/codec/surface_copy.h"

#include "util/log/log.h"

namespace kmedia::codec {

bool copyFromSurface(const Frame& source, Frame* destination) {
    if (!destination || !destination->avFrame() || !source.surfaceLock()) return false;
    kutil::Log::print(kutil::Log::Debug, "DecoderMFT", "copyToFFmpegFrame failed, IMFSample is null");
    return false;
}

}  // namespace kmedia::codec
