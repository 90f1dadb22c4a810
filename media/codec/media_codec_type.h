#pragma once

#include <cstdint>

namespace kmedia {

// Media codec codes, passed as int32 through queues, records and frames.
// Codes 0 to 198 are video codecs, 200 and above audio codecs.
enum MediaCodecType : int32_t {
    kCodecNone = -1,  // no stream of that kind
    kCodecH264 = 100,
    kCodecH265 = 101,
    kCodecMjpeg = 102,
    kCodecRawVideo = 103,  // pictures delivered as they are; nothing to decode
    kCodecAac = 200,
    kCodecAac201 = 201,
    kCodecAac202 = 202,
    kCodecPcm16Raw = 209,  // raw 16-bit PCM, an encode target
    kCodecG711A = 210,
    kCodecG711U = 211,
    kCodecPcmS8 = 212,
    kCodecPcmU8 = 213,
    kCodecPcmS16Le = 214,
    kCodecPcmS16Be = 215,
    kCodecPcmS24Le = 216,
    kCodecPcmS24Be = 217,
    kCodecPcmS32Le = 218,
    kCodecPcmS32Be = 219,
    kCodecWavFramed = 220,  // frames begin with a 44-byte WAV header naming the codec
    kCodecMp3 = 221,
    kCodecG722 = 230,
    kCodecG726 = 231,
    kCodecG726Le = 232,  // G.726 with little-endian packing
    kCodecImaAdpcm = 233,
    kCodecMp2 = 240,
};

}  // namespace kmedia
