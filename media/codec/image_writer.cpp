/*
 * Writes frames to disk as JPEG, PNG, BMP, TIFF or raw bytes, and converts pixel formats and
 * sensor samples on the way. Except for raw, the save functions bring the picture to a form the
 * file can hold, then either run it through an FFmpeg encoder in encodeOne or lay the file out by
 * hand in a byte vector. All of them end in writeFileBytes, which normally fills a temporary file
 * and renames it over the target. File failures travel as errno values until fileErrorCode turns
 * them into image codes. writeEncoded passes its value on through errno itself, so callers must
 * read it before another call can change it.
 */
#include "media/codec/image_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/dict.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "media/codec/disk_full_error.h"
#include "media/codec/frame_convert.h"
#include "media/codec/surface_copy.h"
#include "util/log/log.h"

namespace kmedia::codec {

namespace {

// Format codes as Frame carries them. 28 is also the target of codes 24 to 27 in kUnpackRows,
// which lets the TIFF writer treat unpacked samples as 16-bit grey.
constexpr int32_t kRGB24 = 13;
constexpr int32_t kBGR24 = 17;
constexpr int32_t kGray8 = 23;
constexpr int32_t kGray16 = 28;

// Writes all of the bytes to an open file, then closes it. 0, or the errno
// of the write or close that failed.
int writeAndClose(int fd, const uint8_t* data, size_t size) {
    int error = 0;
    size_t done = 0;
    // write may take fewer bytes than it was offered, so the loop goes on from where it stopped.
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0) {
            // A signal arrived before anything was written; the same bytes are simply offered
            // again.
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        // No progress and no error would repeat forever, so it counts as an I/O error.
        if (n == 0) {
            error = EIO;
            break;
        }
        done += static_cast<size_t>(n);
    }
    // The descriptor is closed on every path. A close failure matters because some file systems
    // report a full disk only here, but it does not replace an earlier write error.
    if (::close(fd) != 0 && error == 0) error = errno != 0 ? errno : EIO;
    return error;
}

// Writes the bytes as the whole file. 0, or the errno of the open, write or
// close that failed. The image is written beside the file and renamed over
// it when complete: a picture written again under the same name (a window's
// last frame) keeps its previous copy when the disk is full, and a reader
// never sees a truncated image. Where no file can be made beside it, the
// file itself is written, and removed when it could not be completed.
// The process's file mode mask, read without changing it (umask() would, for
// a moment, for every thread).
mode_t currentUmask() {
    // Used when the status file cannot be opened or has no such line.
    mode_t mask = 022;
    if (FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[128];
        while (std::fgets(line, sizeof line, status)) {
            unsigned value = 0;
            // The value is printed in octal and read as octal, and the space in the pattern also
            // matches a tab. A line with 0022 gives 022.
            if (std::sscanf(line, "Umask: %o", &value) == 1) {
                mask = static_cast<mode_t>(value & 0777);
                break;
            }
        }
        std::fclose(status);
    }
    return mask;
}

// The mode the picture takes: that of the file it replaces (a private file
// stays private), else what a plain create would give under the user's mask.
mode_t pictureMode(const std::string& path) {
    // With no file there and a mask of 022 the picture gets 0644; replacing a file of mode 0600
    // keeps 0600.
    struct stat existing {};
    if (::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) return existing.st_mode & 07777;
    return 0666 & ~currentUmask();
}

int writeFileBytes(const std::string& path, const uint8_t* data, size_t size) {
    // The temporary name shares the target's directory because rename works only within one file
    // system.
    std::string temp = path + ".XXXXXX.tmp";
    // The 4 is the length of the ".tmp" ending, which tells mkostemps where the six X characters
    // to replace are.
    const int tempFd = ::mkostemps(&temp[0], 4, O_CLOEXEC);
    // mkostemps creates the file readable by its owner only, so the final mode is set on the
    // descriptor and the rename carries it to the real name.
    if (tempFd >= 0) {
        ::fchmod(tempFd, pictureMode(path));
        int error = writeAndClose(tempFd, data, size);
        if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0) error = errno != 0 ? errno : EIO;
        // This also covers a failed rename, so no temporary file stays behind. The cause is
        // already in `error`, which unlink cannot change.
        if (error != 0) ::unlink(temp.c_str());
        return error;
    }
    // Here the kernel applies the process mask to 0666, and a file that already exists keeps its
    // mode. Truncation destroys the old content at once, unlike in the path above.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return errno != 0 ? errno : EIO;
    const int error = writeAndClose(fd, data, size);
    if (error != 0) ::unlink(path.c_str());
    return error;
}

// The writers' file step: 0, or fileErrorCode of the failure.
int writeImageFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    const int error = writeFileBytes(path, bytes.data(), bytes.size());
    return error == 0 ? 0 : fileErrorCode(error);
}

// A picture in memory whose first plane holds `rowBytes` bytes per row.
bool hasPicture(const AVFrame* av, size_t rowBytes) {
    // A negative line size, which FFmpeg uses for bottom-up pictures, is refused because copyRows
    // multiplies it as an unsigned number.
    return av && av->data[0] && av->width > 0 && av->height > 0 && av->linesize[0] > 0 &&
           static_cast<size_t>(av->linesize[0]) >= rowBytes;
}

// Stores the low byte first whatever the host's byte order: 0x1234 becomes 34 12. There is no
// bounds check, so the vector must already have its full size.
void put16(std::vector<uint8_t>& out, size_t at, uint32_t value) {
    out[at] = static_cast<uint8_t>(value);
    out[at + 1] = static_cast<uint8_t>(value >> 8);
}

// The low half goes first as well: 0x00010036 becomes 36 00 01 00.
void put32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
    put16(out, at, value & 0xFFFF);
    put16(out, at + 2, value >> 16);
}

// Runs one frame through a freshly opened encoder and copies its packet out.
int encodeOne(const AVCodec* codec, const AVFrame* frame, AVPixelFormat format, int quality, bool png,
              uint8_t** buffer, size_t* size) {
    // The frame must already be in `format`. On 0 the caller owns `*buffer`, which comes from
    // malloc and must go back through free. A codec that FFmpeg was built without arrives as null
    // and ends as -3.
    if (!codec) return -3;
    AVCodecContext* context = avcodec_alloc_context3(codec);
    if (!context) return -3;
    context->pix_fmt = format;
    context->width = frame->width;
    context->height = frame->height;
    // One picture has no timing, but avcodec_open2 refuses a video encoder without a time base.
    context->time_base = AVRational{1, 25};
    if (png) {
        context->flags |= AV_CODEC_FLAG_LOW_DELAY;
        // PNG loses nothing, so quality only trades file size for time: 100 gives level 0, 70
        // gives 3 and 40 gives 6. A value outside 1 to 100 gives 0.
        context->compression_level = quality >= 1 && quality <= 100 ? (100 - quality) / 10 : 0;
    } else {
        context->color_range = AVCOL_RANGE_JPEG;
        // 100 is capped to 99 and gives 0.99, 40 gives 0.40. Zero or less, such as the -1 from
        // imageQuality, leaves the encoder's defaults.
        if (quality > 0) {
            context->qcompress = static_cast<float>(std::min(quality, 99)) / 100.0f;
            context->qmin = 2;
            context->qmax = 31;
        }
    }
    AVDictionary* options = nullptr;
    if (!png) av_dict_set(&options, "threads", "auto", 0);
    int result = -3;
    AVPacket* packet = nullptr;
    if (avcodec_open2(context, codec, &options) >= 0 && (packet = av_packet_alloc()) != nullptr) {
        int rc = avcodec_send_frame(context, frame);
        if (rc >= 0) {
            rc = avcodec_receive_packet(context, packet);
            // An encoder that holds frames back asks for more input first. The null frame
            // announces the end of the stream, which makes it release the one picture it has.
            if (rc == AVERROR(EAGAIN)) {
                avcodec_send_frame(context, nullptr);
                rc = avcodec_receive_packet(context, packet);
            }
        }
        if (rc >= 0 && packet->size > 0) {
            *buffer = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(packet->size)));
            // The packet's bytes belong to the packet, which is freed below, so the caller gets a
            // copy.
            if (*buffer) {
                std::memcpy(*buffer, packet->data, static_cast<size_t>(packet->size));
                *size = static_cast<size_t>(packet->size);
                result = 0;
            }
        }
    }
    // avcodec_open2 leaves the options it did not use in the dictionary, so it is freed whether or
    // not the encoder opened. These three calls accept null.
    av_dict_free(&options);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    return result;
}

// The MJPEG encoder's form of a picture: full-range planar YUV. Sampling is
// kept where the encoder takes it; limited-range pictures are converted
// (relabelling them would lift black to grey).
AVPixelFormat jpegFormatFor(const AVFrame* frame, bool* convert) {
    // A format returned with `convert` set must be in convertAVFrame's target table, or that call
    // answers -2. Limited-range YUV422P gives YUVJ422P with a conversion; the same picture in full
    // range gives YUVJ422P without one, and only its name changes. NV12 and RGB are always
    // converted to YUVJ420P.
    const auto format = static_cast<AVPixelFormat>(frame->format);
    const bool full = frame->color_range == AVCOL_RANGE_JPEG;
    *convert = false;
    switch (format) {
        case AV_PIX_FMT_YUVJ420P:
        case AV_PIX_FMT_YUVJ422P:
        case AV_PIX_FMT_YUVJ444P:
            return format;
        case AV_PIX_FMT_YUV420P:
            *convert = !full;
            return AV_PIX_FMT_YUVJ420P;
        case AV_PIX_FMT_YUV422P:
            *convert = !full;
            return AV_PIX_FMT_YUVJ422P;
        case AV_PIX_FMT_YUV444P:
            *convert = !full;
            return AV_PIX_FMT_YUVJ444P;
        default:
            *convert = true;
            return AV_PIX_FMT_YUVJ420P;
    }
}

// Formats handed to the PNG encoder as they are. Anything else goes through RGB24 in writePngFile,
// so BGRA, which is not listed, loses its alpha.
bool isPngFormat(int format) {
    switch (format) {
        case AV_PIX_FMT_RGB24:
        case AV_PIX_FMT_RGBA:
        case AV_PIX_FMT_RGB48BE:
        case AV_PIX_FMT_RGBA64BE:
        case AV_PIX_FMT_PAL8:
        case AV_PIX_FMT_GRAY8:
        case AV_PIX_FMT_YA8:
        case AV_PIX_FMT_GRAY16BE:
        case AV_PIX_FMT_YA16BE:
        case AV_PIX_FMT_MONOBLACK:
            return true;
        default:
            return false;
    }
}

// Writes encoded data; 0 or -4 with errno telling why.
int writeEncoded(const std::string& path, uint8_t* buffer, size_t size) {
    // Takes over the buffer: it is freed on success and on failure alike. errno is set last,
    // because the clean-up calls before it may have changed it.
    const int error = writeFileBytes(path, buffer, size);
    std::free(buffer);
    if (error == 0) return 0;
    errno = error;
    return -4;
}

// The Shift kinds hold one sample in two bytes and are moved up by that many bits. The Packed
// kinds hold two samples in three bytes. Either way the result is a 16-bit word with the sample at
// its top end.
enum class Packing { Shift6, Shift4, Packed10, Packed12 };

// Both codes are Frame format codes. A source code may appear only once, since the lookup takes
// the first match.
struct UnpackRow {
    int32_t source;
    Packing packing;
    int32_t target;
};

// Each target is reached from four sources, one for each packing.
constexpr UnpackRow kUnpackRows[] = {
    {24, Packing::Shift6, 28},   {34, Packing::Shift6, 36},   {30, Packing::Shift6, 32},
    {40, Packing::Shift6, 44},   {46, Packing::Shift6, 50},   {26, Packing::Shift4, 28},
    {42, Packing::Shift4, 44},   {53, Packing::Shift4, 36},   {51, Packing::Shift4, 32},
    {48, Packing::Shift4, 50},   {25, Packing::Packed10, 28}, {35, Packing::Packed10, 36},
    {31, Packing::Packed10, 32}, {41, Packing::Packed10, 44}, {47, Packing::Packed10, 50},
    {27, Packing::Packed12, 28}, {43, Packing::Packed12, 44}, {54, Packing::Packed12, 36},
    {52, Packing::Packed12, 32}, {49, Packing::Packed12, 50},
};

const UnpackRow* unpackRowOf(int32_t code) {
    for (const auto& row : kUnpackRows) {
        if (row.source == code) return &row;
    }
    return nullptr;
}

void shiftSamples(const uint8_t* in, uint8_t* out, size_t bytes, unsigned shift) {
    // Byte-wise little-endian access keeps the loop free of alignment
    // assumptions; the compiler vectorises it.
    for (size_t i = 0; i + 1 < bytes; i += 2) {
        // A 10-bit 0x03FF shifted by 6 becomes 0xFFC0 and is stored as C0 FF. The cast drops
        // whatever is pushed beyond 16 bits.
        const auto sample = static_cast<uint16_t>((in[i] | (in[i + 1] << 8)) << shift);
        out[i] = static_cast<uint8_t>(sample);
        out[i + 1] = static_cast<uint8_t>(sample >> 8);
    }
}

void unpackGroups(const uint8_t* in, uint8_t* out, size_t bytes, bool twelve) {
    // An incomplete group at the end is skipped; unpackRaw lets only multiples of three through.
    for (size_t i = 0, o = 0; i + 2 < bytes; i += 3, o += 4) {
        const unsigned b0 = in[i], b1 = in[i + 1], b2 = in[i + 2];
        // The outer bytes are the high eight bits of the two samples, and the middle byte holds
        // the low bits of both. Bytes AB 21 CD give 0xAB10 and 0xCD20 for twelve bits, 0xAB40 and
        // 0xCD80 for ten.
        const unsigned s0 = twelve ? (b0 << 8) + ((b1 & 0x0F) << 4) : (b0 << 8) + ((b1 & 0x03) << 6);
        const unsigned s1 = twelve ? (b2 << 8) + (b1 & 0xF0) : (b2 << 8) + ((b1 & 0x30) << 2);
        out[o] = static_cast<uint8_t>(s0);
        out[o + 1] = static_cast<uint8_t>(s0 >> 8);
        out[o + 2] = static_cast<uint8_t>(s1);
        out[o + 3] = static_cast<uint8_t>(s1 >> 8);
    }
}

// Pixel rows (top first) of the written picture, copied row by row so line
// padding never reaches the file.
void copyRows(const AVFrame* av, size_t rowBytes, uint8_t* out, size_t outStride) {
    // Bytes between rowBytes and outStride are not touched. The writers' vectors start out zeroed,
    // so BMP padding is zero.
    for (int y = 0; y < av->height; ++y) {
        std::memcpy(out + static_cast<size_t>(y) * outStride,
                    av->data[0] + static_cast<size_t>(y) * static_cast<size_t>(av->linesize[0]), rowBytes);
    }
}

}  // namespace

// An unknown level is not an error further on: -1 means encoder defaults for JPEG and compression
// level 0 for PNG.
int imageQuality(int level) {
    switch (level) {
        case 0:
            return 40;
        case 1:
            return 70;
        case 2:
            return 100;
        default:
            return -1;
    }
}

int fileErrorCode(int error) { return isDiskFullError(error) ? image::kErrorDiskFull : image::kErrorFile; }

// Call it right after the failure, before another call can change errno.
int fileErrorCode() { return fileErrorCode(errno); }

// On 0 the caller frees `*buffer` with free. The outputs are cleared first, so a failure leaves a
// null pointer and size 0. Conversion errors are returned as convertAVFrame gave them.
int encodeJpeg(const AVFrame* frame, uint8_t** buffer, size_t* size, int quality) {
    if (!frame || !buffer || !size) return -1;
    *buffer = nullptr;
    *size = 0;
    bool convert = false;
    const AVPixelFormat format = jpegFormatFor(frame, &convert);
    AVFrame* converted = nullptr;
    const AVFrame* input = frame;
    // A full-range YUV420P picture needs no new pixels, only the J name. The caller's frame is
    // const, so the name goes on a second reference to the same buffers.
    if (convert || format != frame->format) {
        converted = av_frame_alloc();
        if (!converted) return -3;
        if (convert) {
            converted->format = format;
            const int rc = convertAVFrame(frame, converted, false);
            if (rc != 0) {
                av_frame_free(&converted);
                return rc;
            }
        } else if (av_frame_ref(converted, frame) < 0) {
            av_frame_free(&converted);
            return -3;
        } else {
            converted->format = format;  // already full range: the J form names it
        }
        // convertAVFrame sets this label only for sources already marked full range, so it is set
        // here for both branches.
        converted->color_range = AVCOL_RANGE_JPEG;
        input = converted;
    }
    const int rc = encodeOne(avcodec_find_encoder(AV_CODEC_ID_MJPEG), input, format, quality, false, buffer, size);
    av_frame_free(&converted);
    return rc;
}

// The result tells the failing step: -4 is the file step with its cause in errno, while other
// negative values mean a missing argument or a failed conversion or encoding.
int writeJpegFile(const AVFrame* frame, const std::string& path, int quality) {
    if (!frame || path.empty()) return -1;
    uint8_t* buffer = nullptr;
    size_t size = 0;
    const int rc = encodeJpeg(frame, &buffer, &size, quality);
    if (rc != 0) return rc;
    return writeEncoded(path, buffer, size);
}

int writePngFile(const AVFrame* frame, const std::string& path, int quality) {
    if (!frame || path.empty()) return -1;
    AVFrame* converted = nullptr;
    const AVFrame* input = frame;
    if (!isPngFormat(frame->format)) {
        converted = av_frame_alloc();
        if (!converted) return -3;
        converted->format = AV_PIX_FMT_RGB24;
        const int rc = convertAVFrame(frame, converted, false);
        if (rc != 0) {
            av_frame_free(&converted);
            return rc;
        }
        input = converted;
    }
    uint8_t* buffer = nullptr;
    size_t size = 0;
    const int rc = encodeOne(avcodec_find_encoder(AV_CODEC_ID_PNG), input,
                             static_cast<AVPixelFormat>(input->format), quality, true, &buffer, &size);
    // The encoded bytes are a copy of their own, so the converted picture can go before the file
    // is written.
    av_frame_free(&converted);
    if (rc != 0) return -3;
    return writeEncoded(path, buffer, size);
}

// `av` moves on to each new form of the picture. `copied` and `planar` live at function level
// because `av` points into them until the file is written.
int saveFrameAsImage(const Frame* frame, const std::string& path, int qualityLevel) {
    if (!frame || path.empty() || !planesFitOwnBuffer(*frame)) return image::kErrorMissing;
    Frame copied;
    const AVFrame* av = frame->avFrame();
    if (frame->format == format::kHardware) {
        copied.copyProperties(*frame);
        if (!copyFromSurface(*frame, &copied)) return image::kErrorSurfaceCopy;
        av = copied.avFrame();
    }
    if (!av || !av->data[0] || av->width < 1 || av->height < 1) return image::kErrorMissing;
    Frame planar;
    // This tests the caller's frame, so one copied from a surface, still marked kHardware there,
    // skips the block. jpegFormatFor then decides whether it needs converting.
    if (frame->format == format::kNV12 || frame->format == format::kVideoToolbox) {
        if (av->format != AV_PIX_FMT_NV12) {
            kutil::Log::print(kutil::Log::Error, "Common", "snapshot failed unkonw format");
            return image::kErrorFormat;
        }
        planar.avFrame()->format = AV_PIX_FMT_YUVJ420P;
        if (convertAVFrame(av, planar.avFrame(), false) != 0) return image::kErrorConvert;
        planar.avFrame()->color_range = AVCOL_RANGE_JPEG;
        planar.format = format::kYUV420P;
        av = planar.avFrame();
    }
    const int rc = writeJpegFile(av, path, imageQuality(qualityLevel));
    if (rc == 0) return image::kOk;
    // Only the file step answers -4, and nothing has run since it set errno.
    return rc == -4 ? fileErrorCode(errno) : image::kErrorConvert;
}

// There is no surface copy here as in saveFrameAsImage, so the picture must already be in memory.
int saveFrameAsPng(const Frame* frame, const std::string& path, int qualityLevel) {
    if (!frame || path.empty() || !planesFitOwnBuffer(*frame)) return image::kErrorMissing;
    const AVFrame* av = frame->avFrame();
    if (!av || !av->data[0] || av->width < 1 || av->height < 1) return image::kErrorMissing;
    const int rc = writePngFile(av, path, imageQuality(qualityLevel));
    if (rc == 0) return image::kOk;
    return rc == -4 ? fileErrorCode(errno) : image::kErrorConvert;
}

// The destination's format is the request. With kNone it takes the source's format, and
// convertAVFrame then shares the buffers instead of converting. The size is always the source's.
int convertPixelFormat(const Frame* source, Frame* destination) {
    if (!source || !destination) return image::kErrorMissing;
    if (source->format == format::kHardware) return image::kErrorHardwareFrame;
    const AVFrame* av = source->avFrame();
    if (!av || !av->data[0] || !planesFitOwnBuffer(*source)) return image::kErrorMissing;
    AVFrame* out = destination->avFrame();
    if (destination->format == format::kNone) {
        destination->format = pixelFormatToMediaFormat(av->format);
        out->format = av->format;
    } else {
        const int wanted = mediaFormatToPixelFormat(destination->format);
        if (wanted < 0) return image::kErrorFormat;
        out->format = wanted;
    }
    if (convertAVFrame(av, out, false) != 0) {
        kutil::Log::print(kutil::Log::Error, "ImageFormatConvert", "convertPixelFormat failed");
        return image::kErrorConvert;
    }
    // convertAVFrame carries the stamp over only when it shares buffers, so converted pictures get
    // it here.
    out->pts = av->pts;
    destination->clockRate = source->clockRate;
    return image::kOk;
}

// Checks that every plane lies within the bufferSize bytes the frame claims. True also means there
// was nothing to check: no buffer size, no planes, an unknown or hardware format, or no picture
// size. Callers therefore test for data themselves.
bool planesFitOwnBuffer(const Frame& frame) {
    const AVFrame* av = frame.avFrame();
    if (frame.bufferSize <= 0 || !av || !av->data[0]) return true;
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(av->format));
    if (!desc || (desc->flags & AV_PIX_FMT_FLAG_HWACCEL) || av->width < 1 || av->height < 1) return true;
    const uint8_t* start = av->buf[0] ? av->buf[0]->data : av->data[0];
    const auto end = static_cast<uint64_t>(frame.bufferSize);
    for (int plane = 0; plane < av_pix_fmt_count_planes(static_cast<AVPixelFormat>(av->format)); ++plane) {
        const int rowBytes = av_image_get_linesize(static_cast<AVPixelFormat>(av->format), av->width, plane);
        if (!av->data[plane] || rowBytes <= 0 || av->linesize[plane] < rowBytes) return false;
        // The unsigned difference below would wrap for a plane that starts before the buffer.
        if (av->data[plane] < start) return false;
        const int chroma = plane == 1 || plane == 2 ? desc->log2_chroma_h : 0;
        // Negating around the shift rounds up, so 5 luma rows give 3 chroma rows. Only planes 1
        // and 2 are subsampled; an alpha plane has full height.
        const uint64_t rows = static_cast<uint64_t>(-((-av->height) >> chroma));
        // The last row counts only its pixels, since padding after it need not exist. A 4x4
        // YUV420P picture without padding ends its planes at 16, 20 and 24, so a bufferSize of 24
        // passes and 23 fails.
        const uint64_t last = static_cast<uint64_t>(av->data[plane] - start) +
                              static_cast<uint64_t>(av->linesize[plane]) * (rows - 1) + static_cast<uint64_t>(rowBytes);
        if (last > end) return false;
    }
    return true;
}

// The samples are read as one run over the whole buffer, not row by row, so source lines must
// follow each other without padding. The result has two bytes per sample and a line size of twice
// the width.
bool unpackRaw(const Frame& source, Frame* destination) {
    const AVFrame* av = source.avFrame();
    if (!destination || !av || av->width < 1 || av->height < 1 || av->linesize[0] < 1) return false;
    const UnpackRow* row = unpackRowOf(source.format);
    if (!row || !av->data[0] || source.bufferSize < 1) return false;
    const size_t size = static_cast<size_t>(source.bufferSize);
    const size_t samples = static_cast<size_t>(av->width) * static_cast<size_t>(av->height);
    const bool packed = row->packing == Packing::Packed10 || row->packing == Packing::Packed12;
    size_t outSize = size;
    if (packed) {
        // Two samples in three bytes: the data must hold every pixel.
        if (size % 3 != 0 || size / 3 * 2 < samples) return false;
        // Twelve bytes hold the 8 samples of a 4x2 picture and unpack to 16.
        outSize = size / 3 * 4;
    } else if (size % 2 != 0 || size / 2 < samples) {
        return false;
    }
    // resizeBuffer is given a 32-bit size, so a larger one must stop before the cast.
    if (outSize > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return false;
    if (!destination->resizeBuffer(static_cast<int32_t>(outSize))) return false;
    uint8_t* out = destination->avFrame()->data[0];
    if (!out) return false;
    switch (row->packing) {
        case Packing::Shift6:
            shiftSamples(av->data[0], out, size, 6);
            break;
        case Packing::Shift4:
            shiftSamples(av->data[0], out, size, 4);
            break;
        case Packing::Packed10:
            unpackGroups(av->data[0], out, size, false);
            break;
        case Packing::Packed12:
            unpackGroups(av->data[0], out, size, true);
            break;
    }
    AVFrame* d = destination->avFrame();
    d->width = av->width;
    d->height = av->height;
    d->pts = av->pts;
    destination->clockRate = source.clockRate;
    destination->setLineSize(0, av->width * 2);
    destination->setFormat(row->target);
    return true;
}

// 8-bit grey is stored as it is with a palette. Every other format must be BGR24, the byte order
// of BMP pixels, and is converted when it is not.
int saveFrameAsBmp(const Frame* frame, const std::string& path) {
    if (!frame || path.empty() || !planesFitOwnBuffer(*frame)) return image::kErrorMissing;
    const bool grey = frame->format == kGray8;
    Frame converted;
    const AVFrame* av = frame->avFrame();
    if (!grey) {
        // Hardware frames skip these two checks so that convertPixelFormat answers them with
        // kErrorHardwareFrame.
        if (frame->format != format::kHardware && (!av || !av->data[0])) return image::kErrorMissing;
        if (frame->format != format::kHardware && av->format < 0) return image::kErrorFormat;
        if (frame->format != kBGR24) {
            converted.setFormat(kBGR24);
            const int rc = convertPixelFormat(frame, &converted);
            if (rc != 0) return rc;
            av = converted.avFrame();
        }
    }
    const size_t pixelBytes = grey ? 1 : 3;
    if (!hasPicture(av, static_cast<size_t>(av ? av->width : 0) * pixelBytes)) return image::kErrorMissing;
    const size_t rowBytes = static_cast<size_t>(av->width) * pixelBytes;
    // BMP rows end on a multiple of four bytes: 5 pixels take 15 bytes in colour and are stored in
    // 16, or 5 in grey and stored in 8.
    const size_t stride = (rowBytes + 3) & ~static_cast<size_t>(3);
    // The two headers take 14 + 40 bytes. Grey adds 256 palette entries of 4 bytes, which gives
    // 1078.
    const size_t offset = grey ? 1078 : 54;
    const size_t fileSize = offset + stride * static_cast<size_t>(av->height);
    if (fileSize > std::numeric_limits<uint32_t>::max()) return image::kErrorMissing;
    std::vector<uint8_t> out(fileSize, 0);
    out[0] = 'B';
    out[1] = 'M';
    put32(out, 2, static_cast<uint32_t>(fileSize));
    put32(out, 10, static_cast<uint32_t>(offset));
    // Header fields not written here stay zero, which stands for no compression and, in grey, a
    // full palette.
    put32(out, 14, 40);
    put32(out, 18, static_cast<uint32_t>(av->width));
    put32(out, 22, static_cast<uint32_t>(-av->height));  // negative: rows stored top first
    put16(out, 26, 1);
    put16(out, 28, grey ? 8 : 24);
    if (grey) {
        // Entry i is grey level i, so a pixel byte serves as its own index. The fourth byte of an
        // entry stays zero.
        for (uint32_t i = 0; i < 256; ++i) {
            out[54 + i * 4] = out[54 + i * 4 + 1] = out[54 + i * 4 + 2] = static_cast<uint8_t>(i);
        }
    }
    copyRows(av, rowBytes, out.data() + offset, stride);
    return writeImageFile(path, out);
}

// Grey is written with 8 or 16 bits and everything else as RGB24. The file is laid out as header,
// one strip of pixels, directory, then the bit depths for colour.
int saveFrameAsTiff(const Frame* frame, const std::string& path) {
    if (!frame || path.empty() || !planesFitOwnBuffer(*frame)) return image::kErrorMissing;
    Frame other;
    const Frame* written = frame;
    const int32_t code = frame->format;
    // Exactly the codes whose unpacked form is 28; convertPixelFormat handles the rest.
    if (code >= 24 && code <= 27) {
        if (!unpackRaw(*frame, &other)) return image::kErrorMissing;
        written = &other;
    } else if (code != kRGB24 && code != kGray8 && code != kGray16) {
        const AVFrame* av = frame->avFrame();
        if (code != format::kHardware && (!av || !av->data[0])) return image::kErrorMissing;
        if (code != format::kHardware && av->format < 0) return image::kErrorFormat;
        other.setFormat(kRGB24);
        const int rc = convertPixelFormat(frame, &other);
        if (rc != 0) return rc;
        written = &other;
    }
    const bool grey = written->format == kGray8 || written->format == kGray16;
    const size_t sampleBytes = written->format == kGray16 ? 2 : 1;
    const size_t pixelBytes = grey ? sampleBytes : 3;
    const AVFrame* av = written->avFrame();
    if (!hasPicture(av, static_cast<size_t>(av ? av->width : 0) * pixelBytes)) return image::kErrorMissing;
    const size_t rowBytes = static_cast<size_t>(av->width) * pixelBytes;
    const size_t length = rowBytes * static_cast<size_t>(av->height);
    // A grey frame that carries its own buffer must hold every row it claims.
    if (grey && written->bufferSize > 0 && static_cast<size_t>(written->bufferSize) < length) {
        return image::kErrorMissing;
    }
    // The directory must start on a word boundary: one pad byte after odd data.
    const size_t directory = 8 + length + (length & 1);
    // The directory is an entry count of 2 bytes, eight entries of 12, and a next-directory offset
    // of 4 that stays zero because there is none. A 3x3 RGB picture has 27 data bytes, so its
    // directory starts at 36, its values at 138, and the file is 144 bytes long.
    const size_t valuesAt = directory + 2 + 8 * 12 + 4;
    // Three 16-bit depths do not fit an entry's four-byte value field, so they follow the
    // directory. The single grey depth fits.
    const size_t fileSize = valuesAt + (grey ? 0 : 6);
    if (fileSize > std::numeric_limits<uint32_t>::max()) return image::kErrorMissing;
    std::vector<uint8_t> out(fileSize, 0);
    // "II" announces little-endian numbers, which is what put16 and put32 write.
    out[0] = 'I';
    out[1] = 'I';
    put16(out, 2, 42);
    put32(out, 4, static_cast<uint32_t>(directory));
    // The rows follow each other without padding as a single strip at offset 8, which entries 273
    // and 279 describe.
    copyRows(av, rowBytes, out.data() + 8, rowBytes);
    constexpr uint16_t kShort = 3, kLong = 4;
    // 1920 is stored as short and 70000 as long. In little-endian order a short sits in the first
    // two bytes of the value field, so put32 suits both types.
    const auto sizeType = [&](int value) { return value > 0xFFFF ? kLong : kShort; };
    struct Entry {
        uint16_t tag, type;
        uint32_t count, value;
    };
    // TIFF wants the entries in ascending tag order. Another entry also means changing the 8 in
    // the directory size, the written count and the loop.
    const Entry entries[8] = {
        {256, sizeType(av->width), 1, static_cast<uint32_t>(av->width)},
        {257, sizeType(av->height), 1, static_cast<uint32_t>(av->height)},
        {258, kShort, grey ? 1u : 3u, grey ? static_cast<uint32_t>(sampleBytes * 8) : static_cast<uint32_t>(valuesAt)},
        {259, kShort, 1, 1},
        {262, kShort, 1, grey ? 1u : 2u},
        {273, kLong, 1, 8},
        {277, kShort, 1, grey ? 1u : 3u},
        {279, kLong, 1, static_cast<uint32_t>(length)},
    };
    put16(out, directory, 8);
    for (size_t i = 0; i < 8; ++i) {
        const size_t at = directory + 2 + i * 12;
        put16(out, at, entries[i].tag);
        put16(out, at + 2, entries[i].type);
        put32(out, at + 4, entries[i].count);
        put32(out, at + 8, entries[i].value);
    }
    if (!grey) {
        put16(out, valuesAt, 8);
        put16(out, valuesAt + 2, 8);
        put16(out, valuesAt + 4, 8);
    }
    return writeImageFile(path, out);
}

// Writes bufferSize bytes from the first plane on, line padding included and with no header, so a
// reader must know the size and format. The buffer size must count from that plane's start.
int saveFrameAsRaw(const Frame* frame, const std::string& path) {
    if (!frame || path.empty() || frame->bufferSize < 1) return image::kErrorMissing;
    const AVFrame* av = frame->avFrame();
    if (!av || !av->data[0]) return image::kErrorMissing;
    const int error = writeFileBytes(path, av->data[0], static_cast<size_t>(frame->bufferSize));
    return error == 0 ? image::kOk : fileErrorCode(error);
}

// An unknown kind is written as JPEG. The quality level has no effect on raw, BMP and TIFF.
int saveFrameAs(int kind, const Frame* frame, const std::string& path, int qualityLevel) {
    switch (kind) {
        case image::kKindRaw:
            return saveFrameAsRaw(frame, path);
        case image::kKindBmp:
            return saveFrameAsBmp(frame, path);
        case image::kKindPng:
            return saveFrameAsPng(frame, path, qualityLevel);
        case image::kKindTiff:
            return saveFrameAsTiff(frame, path);
        default:
            return saveFrameAsImage(frame, path, qualityLevel);
    }
}

}  // namespace kmedia::codec
