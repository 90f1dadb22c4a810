#pragma once

#include <cstdint>

namespace kmedia::avprocess::panorama {

// Picture formats of the panorama library; 4 and above are refused.
constexpr int32_t kFormatI420 = 0;  // Y, U, V planes
constexpr int32_t kFormatYV12 = 1;  // Y, V, U planes
constexpr int32_t kFormatNV12 = 2;  // Y, then interleaved U V
constexpr int32_t kFormatNV21 = 3;  // Y, then interleaved V U
constexpr int32_t kFormatCount = 4;

// A context holds this many source pictures; more are refused.
constexpr int32_t kMaxImages = 12;
// Largest width or height of a source or undistorted picture: keeps every
// plane size and canvas size well inside int32.
constexpr int32_t kMaxDimension = 16384;

// The configuration, copied whole in and out.
struct PanoramaCfg {
    int32_t imageCount = -1;
    int32_t logMask = 31;
    int32_t reserved0[4] = {0, 0, 0, 0};
    double k1 = 0;  // -1 asks for an estimate
    double k2 = 0;
    double overlay = 0;                 // overlap, fraction of the undistorted width
    double interpolationPercent = 0.1;  // part of the overlap that is cross-faded
    int32_t width = -1;
    int32_t height = -1;
    int32_t linesize = -1;
    int32_t format = kFormatI420;
    uint8_t fillY = 0;
    uint8_t fillU = 128;
    uint8_t fillV = 128;
    int32_t reserved1[2] = {-1, -1};
    int32_t panoramaFormat = kFormatI420;
};

// One picture in memory: 4:2:0, luma rows of linesize bytes, chroma planar
// (chromaStep 1) or interleaved (chromaStep 2).
struct PanoramaImage {
    int32_t width = 0;
    int32_t height = 0;
    int32_t linesize = 0;
    int32_t chromaStep = 1;
    int32_t format = 0;
    int32_t ownsRecord = 0;   // freed with the picture
    int32_t ownsBuffers = 0;  // the buffers are freed with the picture
    int32_t bufferCount = 0;
    int32_t bufferSize[4] = {0, 0, 0, 0};
    uint8_t* buffer[3] = {nullptr, nullptr, nullptr};
    uint8_t* Y = nullptr;
    uint8_t* U = nullptr;
    uint8_t* V = nullptr;
};

}  // namespace kmedia::avprocess::panorama
