#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "media/common/frame.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace kmedia::codec {

// Snapshot writers: one frame to one image file. Each answers 0 or a
// negative media error code; nothing is kept between calls, so several may
// run at once on different frames and paths. A failed write never leaves a
// partial file behind.
namespace image {
constexpr int kOk = 0;
constexpr int kErrorMissing = -600801;       // no frame, empty path, no picture or no data
constexpr int kErrorFormat = -600819;        // unrecognised pixel format
constexpr int kErrorSurfaceCopy = -600823;   // a hardware picture could not be copied to memory
constexpr int kErrorConvert = -600824;       // conversion or encoding failed, or no memory
constexpr int kErrorDiskFull = -600865;
constexpr int kErrorHardwareFrame = -600867;  // a hardware picture given to convertPixelFormat
constexpr int kErrorFile = -600868;          // any other failure to open or write the file

// Image kinds of the snapshot task; any other value writes JPEG.
constexpr int kKindRaw = 1;
constexpr int kKindBmp = 2;
constexpr int kKindPng = 3;
constexpr int kKindTiff = 4;
}  // namespace image

// Quality level 0, 1, 2 as encoder quality 40, 70, 100; -1 (no setting)
// for any other level.
int imageQuality(int level);

// JPEG (full range). Level as imageQuality takes it.
int saveFrameAsImage(const Frame* frame, const std::string& path, int qualityLevel);
int saveFrameAsPng(const Frame* frame, const std::string& path, int qualityLevel);
int saveFrameAsBmp(const Frame* frame, const std::string& path);
int saveFrameAsTiff(const Frame* frame, const std::string& path);
// The frame's bufferSize bytes of plane 0 as they are.
int saveFrameAsRaw(const Frame* frame, const std::string& path);
// The writer of an image kind (see image::kKind*).
int saveFrameAs(int kind, const Frame* frame, const std::string& path, int qualityLevel);

// The destination takes the source picture in the format its code names
// (no code: the source's, sharing its buffers), at the source's size.
int convertPixelFormat(const Frame* source, Frame* destination);

// Raw 10- and 12-bit grey (shifted into 16-bit words or packed two samples
// to three bytes) widened to 16-bit samples. False when the source's code
// has no such packing or its size does not fit the packing.
bool unpackRaw(const Frame& source, Frame* destination);
// A frame that carries its own buffer (a raw picture from a device) holds
// every row of every plane its format, size and line sizes claim. A frame
// whose planes are its producer's, or whose format is unknown, is taken as
// it is.
bool planesFitOwnBuffer(const Frame& frame);

// JPEG data of the picture in a buffer from malloc that the caller frees.
// 0; -1 no frame or no output; -3 encoder missing or failed; or the
// conversion's error.
int encodeJpeg(const AVFrame* frame, uint8_t** buffer, size_t* size, int quality);
// 0; -1 no frame or empty path; -3 encoding failed; -4 the file could not be
// opened or written (errno tells why); or the conversion's error.
int writeJpegFile(const AVFrame* frame, const std::string& path, int quality);
int writePngFile(const AVFrame* frame, const std::string& path, int quality);

// image::kErrorDiskFull for a full disk or quota (isDiskFullError), else
// image::kErrorFile.
int fileErrorCode(int error);
// The same for the thread's last system error.
int fileErrorCode();

}  // namespace kmedia::codec
