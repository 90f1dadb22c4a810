/*
 * Reads picture parameters and key frame status straight from start-code-delimited bytes, without
 * a decoder. For the parameters, the first NAL unit is cut out, stripped of emulation prevention
 * and handed to the SPS parser of its codec. Key frames are recognised from NAL unit headers
 * alone. Nothing is kept between calls.
 */
#include "media/codec/stream_probe.h"

#include <vector>

#include "media/codec/nal_units.h"
#include "media/codec/sps_parser.h"
#include "util/log/log.h"

namespace kmedia::codec {

namespace {

const char* const kTag = "Utils";

// The RBSP of the unit whose header is at `unit`, up to the next start code.
std::vector<uint8_t> unitRbsp(const uint8_t* data, int32_t size, int32_t unit) {
    // unit is the offset of the header byte, so the search begins behind it. The last unit runs to
    // the end of the data.
    int32_t end = findNextStartCode(data, unit + 1, size);
    if (end < 0) end = size;
    // Stripping can only shorten the unit, so its raw size is room enough and resize trims to the
    // count returned.
    std::vector<uint8_t> rbsp(static_cast<size_t>(end - unit));
    rbsp.resize(static_cast<size_t>(removeEmulationPrevention(data + unit, end - unit, rbsp.data())));
    return rbsp;
}

}  // namespace

bool probeVideoParameters(int32_t codec, const uint8_t* data, int32_t size, VideoFormat* format) {
    if (!data || size <= 0 || !format) return false;
    int32_t unit = 0;
    int type = 0;
    if (codec == kCodecH264) {
        if (findH264StartCode(data, size, &unit, &type) != 0 || type != 7) return false;
        const std::vector<uint8_t> rbsp = unitRbsp(data, size, unit);
        H264SpsInfo info;
        if (parseH264Sps(rbsp.data(), static_cast<int32_t>(rbsp.size()), &info) != 0) return false;
        *format = {codec, info.width, info.height, info.frameRate};
        kutil::Log::print(kutil::Log::Debug, kTag, "h264 parse new resolution [width=%d height=%d], frame rate=%d",
                          info.width, info.height, info.frameRate);
        return true;
    }
    if (codec == kCodecH265) {
        if (findH265StartCode(data, size, &unit, &type) != 0 || type != 33) return false;
        const std::vector<uint8_t> rbsp = unitRbsp(data, size, unit);
        H265SpsInfo info;
        if (parseH265Sps(rbsp.data(), static_cast<int32_t>(rbsp.size()), &info) != 0) return false;
        *format = {codec, info.width, info.height, info.frameRate};
        kutil::Log::print(kutil::Log::Debug, kTag, "h265 parse new resolution [width=%d height=%d], frame rate=%d",
                          info.width, info.height, info.frameRate);
        return true;
    }
    return false;
}

bool isKeyFrame(const uint8_t* data, int32_t size, int32_t codec) {
    if (codec == kCodecMjpeg) return true;
    if ((codec != kCodecH264 && codec != kCodecH265) || !data) return false;
    for (int32_t at = findNextStartCode(data, 0, size); at >= 0; at = findNextStartCode(data, at + 3, size)) {
        const uint8_t header = data[at + 3];
        if (codec == kCodecH264) {
            const int type = h264NalType(header);
            // Header 0x65 has type 5 and nonzero reference bits, so it answers true. Types above
            // 5, such as SEI and parameter sets, decide nothing and the scan goes on.
            if (type == 5 && (header & 0x60) != 0) return true;
            if (type >= 1 && type <= 4) return false;
        } else {
            // Every intra random access point (BLA, IDR, CRA) starts a
            // picture a decoder can begin with; other slices cannot.
            const int type = h265NalType(header);
            if (type >= 16 && type <= 21) return true;
            // Types 22 and up, with the parameter sets 32 to 34 among them, are passed over.
            if (type <= 15) return false;
        }
    }
    return false;
}

}  // namespace kmedia::codec
