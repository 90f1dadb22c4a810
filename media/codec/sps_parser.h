#pragma once

#include <cstdint>

namespace kmedia::codec {

// The values of an H.264 sequence parameter set the program uses.
struct H264SpsInfo {
    int32_t width = 0;  // cropped picture size
    int32_t height = 0;
    int32_t frameRate = 0;  // 0 when the SPS carries no timing information
};

// The values of an H.265 sequence parameter set the program uses, the last
// four for the hvcC box.
struct H265SpsInfo {
    int32_t width = 0;  // after the conformance window
    int32_t height = 0;
    int32_t frameRate = 0;
    int32_t minSpatialSegmentation = 0;
    int32_t chromaFormat = 0;
    int32_t bitDepthLumaMinus8 = 0;
    int32_t bitDepthChromaMinus8 = 0;
};

// Results of parseH264Sps.
enum H264SpsError : int {
    kH264SpsNotSps = -2,     // the NAL unit type is not 7
    kH264SpsMalformed = -3,  // a value out of its range, or the SPS ends too early
    kH264SpsNoData = -4,
};

// Results of parseH265Sps.
enum H265SpsError : int {
    kH265SpsNotSps = -100,     // the NAL unit type is not 33
    kH265SpsMalformed = -101,  // a value out of its range, or the SPS ends too early
    kH265SpsNoData = -102,
};

// Largest picture side either parser accepts, so that nothing is ever
// allocated from a size that a damaged SPS made up.
constexpr int32_t kMaxPictureSide = 16384;

// Both take the RBSP (emulation prevention removed) starting with the NAL
// header. 0 with `info` filled; on any failure `info` is left as it was.
int parseH264Sps(const uint8_t* rbsp, int32_t length, H264SpsInfo* info);
int parseH265Sps(const uint8_t* rbsp, int32_t length, H265SpsInfo* info);

}  // namespace kmedia::codec
