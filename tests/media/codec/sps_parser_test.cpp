/*
 * Exercises the H.264 and H.265 sequence parameter set parsers with three kinds of input: sets
 * written bit by bit with known values, sets from real encoders that ffprobe also describes, and
 * randomly damaged sets. The two builders h264Sps and h265Sps supply the hand-made and the damaged
 * data, so a misplaced bit in them shows up as a parser failure. The encoder cases run a generated
 * stream through the NAL splitter and the removal of emulation prevention before it reaches a
 * parser. They need ffmpeg with libx264 and libx265, and ffprobe, to be runnable.
 */
#include "media/codec/sps_parser.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "media/codec/nal_units.h"
#include "tests/media/codec/bit_writer.h"
#include "tests/support/child_process.h"
#include "tests/support/fixed_seed.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace kmedia::codec;
using Bytes = std::vector<uint8_t>;
using halvo::test::BitWriter;

// profile_idc 66 (no chroma fields), 4:2:0, progressive, cropped by
// `cropBottom` lines of two, timing time_scale / num_units_in_tick.
Bytes h264Sps(uint32_t widthMbsMinus1, uint32_t heightUnitsMinus1, uint32_t cropBottom, uint32_t unitsInTick,
              uint32_t timeScale) {
    // The calls follow the H.264 syntax order bit for bit. Nothing in the stream marks where a
    // field starts, so adding, dropping or moving one line shifts the meaning of all that follow.
    BitWriter w;
    // NAL header: 0x67 & 0x1F = 7, the type of a sequence parameter set.
    w.bits(0x67, 8);
    // Profile 66 has no chroma format or bit depth fields after the set id, so a parser that reads
    // them here loses its place.
    w.bits(66, 8);
    w.bits(0, 8);
    w.bits(40, 8);
    w.ue(0);  // seq_parameter_set_id
    w.ue(0);  // log2_max_frame_num_minus4
    // Type 2 carries no further fields; types 0 and 1 would need more codes before the reference
    // frame count.
    w.ue(2);  // pic_order_cnt_type
    w.ue(1);  // max_num_ref_frames
    w.bit(false);
    // Width counts macroblocks of 16 samples, less one: 119 gives 120 * 16 = 1920.
    w.ue(widthMbsMinus1);
    // Because frame_mbs_only_flag is set below, a height unit is one row of 16 lines: 67 gives 68
    // * 16 = 1088.
    w.ue(heightUnitsMinus1);
    w.bit(true);  // frame_mbs_only_flag
    w.bit(true);  // direct_8x8_inference_flag
    w.bit(cropBottom != 0);
    // The offsets go out as left, right, top, bottom. In 4:2:0 progressive video the vertical unit
    // is two lines, so a bottom offset of 4 cuts 8 lines and 1088 becomes 1080. With the flag at 0
    // the four codes must be absent.
    if (cropBottom) {
        w.ue(0);
        w.ue(0);
        w.ue(0);
        w.ue(cropBottom);
    }
    w.bit(true);  // vui_parameters_present_flag
    // Each of these flags announces a group of fields, so writing 0 also means that none of those
    // groups follows.
    w.bits(0, 4);  // aspect, overscan, signal type, chroma location
    w.bit(true);   // timing_info_present_flag
    w.bits(unitsInTick, 32);
    w.bits(timeScale, 32);
    w.bit(true);
    w.bits(0, 5);  // no HRD, no pic_struct, no restrictions
    return w.finish();
}

// Main profile, 4:2:0, two short-term sets (the second predicted), HRD
// parameters and bitstream restrictions in the VUI.
Bytes h265Sps(uint32_t width, uint32_t height, uint32_t windowBottom, uint32_t unitsInTick, uint32_t timeScale) {
    // As above, the order is the syntax itself. The optional parts are filled in on purpose deep
    // into the VUI, since a parser has to step over each of them exactly to reach the fields the
    // tests check.
    BitWriter w;
    // Two-byte NAL header: (0x42 >> 1) & 0x3F = 33, the sequence parameter set; the low bits give
    // layer 0 and temporal id plus one = 1.
    w.bits(0x4201, 16);
    w.bits(0, 4);  // sps_video_parameter_set_id
    // With a single sub-layer, no per-sub-layer profile and level flags follow the general level
    // byte.
    w.bits(0, 3);  // sps_max_sub_layers_minus1
    w.bit(true);
    w.bits(0, 2);  // profile space
    w.bit(false);
    w.bits(1, 5);  // Main
    // Compatibility flags count from the top bit: 0x6 is 0110, which sets flags 1 and 2, Main and
    // Main 10.
    w.bits(0x60000000u, 32);
    // These 4 bits and the 44 after them make up the 48 constraint bits between the compatibility
    // flags and the level.
    w.bits(0x9, 4);
    w.bits(0, 44);
    w.bits(93, 8);  // level 3.1
    w.ue(0);        // sps_seq_parameter_set_id
    w.ue(1);        // 4:2:0
    // Unlike H.264, width and height are in samples and not reduced by one.
    w.ue(width);
    w.ue(height);
    w.bit(windowBottom != 0);
    // The window offsets are in chroma units, two lines vertically for 4:2:0, so 4 takes 8 lines
    // off.
    if (windowBottom) {
        w.ue(0);
        w.ue(0);
        w.ue(0);
        w.ue(windowBottom);
    }
    // Luma and chroma bit depth, both written as the depth minus 8.
    w.ue(0);
    w.ue(0);
    w.ue(4);       // log2_max_pic_order_cnt_lsb_minus4
    w.bit(true);   // sub-layer ordering for all
    // One group of three codes is enough here, because there is only one sub-layer to describe.
    w.ue(4);
    w.ue(0);
    w.ue(0);
    // Block sizes as base and difference: coding blocks from 8 up to 8 << 3 = 64, transforms from
    // 4 up to 4 << 3 = 32, then two hierarchy depths of 0.
    for (uint32_t v : {0u, 3u, 0u, 3u, 0u, 0u}) w.ue(v);
    w.bit(false);  // scaling_list_enabled_flag
    w.bit(false);
    w.bit(true);
    w.bit(false);  // pcm
    w.ue(2);       // num_short_term_ref_pic_sets
    w.ue(1);       // set 0: one negative picture
    w.ue(0);
    w.ue(0);
    w.bit(true);
    // A predicted set has one entry for each picture of the set it refers to plus one more. Set 0
    // has one picture, so j runs over 0 and 1. The second flag of an entry is present only when
    // the first is 0, which is why j = 0 takes one bit and j = 1 takes two.
    w.bit(true);   // set 1: predicted
    w.bit(false);
    w.ue(0);
    w.bit(true);   // j = 0 used
    w.bit(false);  // j = 1 not used ...
    w.bit(true);   // ... but kept
    w.bit(false);  // long_term_ref_pics_present_flag
    w.bit(true);
    w.bit(true);
    w.bit(true);       // vui_parameters_present_flag
    w.bits(0, 4);      // aspect, overscan, signal type, chroma location
    w.bits(0, 3);      // neutral chroma, field seq, frame field info
    w.bit(false);      // default display window
    w.bit(true);       // vui_timing_info_present_flag
    w.bits(unitsInTick, 32);
    w.bits(timeScale, 32);
    w.bit(false);
    w.bit(true);       // vui_hrd_parameters_present_flag
    w.bit(true);       // nal
    w.bit(false);      // vcl
    w.bit(false);      // sub_pic_hrd_params_present_flag
    // Bit rate and buffer size scales of 4 bits each; the next line holds three delay lengths of 5
    // bits each.
    w.bits(0, 8);
    w.bits(0, 15);
    // A fixed general rate implies a fixed rate within the sequence, so that flag is left out and
    // the duration code comes next.
    w.bit(true);       // fixed_pic_rate_general_flag
    w.ue(0);
    w.ue(0);           // cpb_cnt_minus1
    // Rate, size and the constant-rate bit of the single buffer entry; they appear once because
    // only the NAL kind is switched on.
    w.ue(1000);
    w.ue(2000);
    w.bit(false);
    w.bit(true);       // bitstream_restriction_flag
    w.bits(0, 3);
    // This lies behind the HRD parameters, so a test that reads back 5 also shows that these were
    // skipped with the right length.
    w.ue(5);           // min_spatial_segmentation_idc
    for (int i = 0; i < 4; ++i) w.ue(1);
    w.bit(false);      // sps_extension_present_flag
    return w.finish();
}

TEST(SpsParserTest, H264CroppingAndFrameRate) {
    H264SpsInfo info;
    // 68 * 16 - 4 * 2 = 1080 lines, and 50 / (2 * 1) = 25 frames.
    const Bytes hd = h264Sps(119, 67, 4, 1, 50);
    ASSERT_EQ(parseH264Sps(hd.data(), static_cast<int32_t>(hd.size()), &info), 0);
    EXPECT_EQ(info.width, 1920);
    EXPECT_EQ(info.height, 1080);
    EXPECT_EQ(info.frameRate, 25);  // the field rate halved
    // 44 * 16 = 704 and 36 * 16 = 576. The rate is 60000 / (2 * 1001) = 29.97, and the fraction is
    // dropped.
    const Bytes noCrop = h264Sps(43, 35, 0, 1001, 60000);
    ASSERT_EQ(parseH264Sps(noCrop.data(), static_cast<int32_t>(noCrop.size()), &info), 0);
    EXPECT_EQ(info.width, 704);
    EXPECT_EQ(info.height, 576);
    EXPECT_EQ(info.frameRate, 29);
    // A tick count that is negative as a signed value gives no rate.
    const Bytes badTick = h264Sps(43, 35, 0, 0x80000000u, 50);
    ASSERT_EQ(parseH264Sps(badTick.data(), static_cast<int32_t>(badTick.size()), &info), 0);
    // The record still held 29 from the parse before, so the 0 must have been written by this one.
    EXPECT_EQ(info.frameRate, 0);
}

TEST(SpsParserTest, H265ConformanceWindowAndFrameRate) {
    const Bytes sps = h265Sps(1920, 1088, 4, 1, 25);
    H265SpsInfo info;
    ASSERT_EQ(parseH265Sps(sps.data(), static_cast<int32_t>(sps.size()), &info), 0);
    EXPECT_EQ(info.width, 1920);
    EXPECT_EQ(info.height, 1080);
    EXPECT_EQ(info.frameRate, 25);  // no halving for H.265
    EXPECT_EQ(info.minSpatialSegmentation, 5);
    EXPECT_EQ(info.chromaFormat, 1);
    EXPECT_EQ(info.bitDepthLumaMinus8, 0);
}

// Feeds each row to both parsers, so data meant for one codec also checks how the other turns it
// down. 0x67 read as an H.265 header gives type 51, and 0x42 read as an H.264 header gives type 2;
// neither is a sequence parameter set.
TEST(SpsParserTest, RefusalsLeaveTheRecordAlone) {
    struct Row {
        const char* name;
        Bytes data;
        int h264, h265;
    };
    Bytes sps264 = h264Sps(119, 67, 4, 1, 50);
    Bytes sps265 = h265Sps(1920, 1088, 4, 1, 25);
    Bytes pps = {0x68, 0xCE, 0x38, 0x80};
    Bytes zeros(64, 0);
    Bytes zeroSps264 = zeros;
    zeroSps264[0] = 0x67;
    Bytes zeroSps265 = zeros;
    zeroSps265[0] = 0x42;
    zeroSps265[1] = 0x01;
    // The 9-byte cut keeps 72 bits, which end after the left and right crop offsets, so top and
    // bottom are missing. The crop of 8 units takes 16 lines from a picture of 16 and leaves none.
    // A width field of 1024 means 1025 * 16 = 16400 samples.
    const Row rows[] = {
        {"pps", pps, kH264SpsNotSps, kH265SpsNotSps},
        {"64 zero bytes", zeros, kH264SpsNotSps, kH265SpsNotSps},
        // A header followed by zeros: Exp-Golomb codes without their 1 bit.
        {"h264 header then zeros", zeroSps264, kH264SpsMalformed, kH265SpsNotSps},
        {"h265 header then zeros", zeroSps265, kH264SpsNotSps, kH265SpsMalformed},
        {"h264 cut after the sizes", Bytes(sps264.begin(), sps264.begin() + 9), kH264SpsMalformed, kH265SpsNotSps},
        {"h265 cut in the VUI", Bytes(sps265.begin(), sps265.end() - 12), kH264SpsNotSps, kH265SpsMalformed},
        {"h264 crop eats the picture", h264Sps(0, 0, 8, 1, 50), kH264SpsMalformed, kH265SpsNotSps},
        {"h264 too wide", h264Sps(1024, 67, 0, 1, 50), kH264SpsMalformed, kH265SpsNotSps},
        {"no data", Bytes(), kH264SpsNoData, kH265SpsNoData},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The sevens are markers: a refused parse must leave them, and a partly filled record
        // would show as another number.
        H264SpsInfo a{7, 7, 7};
        H265SpsInfo b{7, 7, 7, 7, 7, 7, 7};
        // The empty row passes a plain null pointer, as data() of an empty vector may or may not
        // be null.
        EXPECT_EQ(parseH264Sps(row.data.empty() ? nullptr : row.data.data(), static_cast<int32_t>(row.data.size()), &a),
                  row.h264);
        EXPECT_EQ(parseH265Sps(row.data.empty() ? nullptr : row.data.data(), static_cast<int32_t>(row.data.size()), &b),
                  row.h265);
        EXPECT_EQ(a.width, 7);
        EXPECT_EQ(b.height, 7);
    }
    // 16392 is 2049 * 8, a whole number of the smallest coding blocks, which leaves the size
    // itself as the ground for refusal.
    const Bytes wide265 = h265Sps(16392, 1088, 4, 1, 25);
    H265SpsInfo b;
    EXPECT_EQ(parseH265Sps(wide265.data(), static_cast<int32_t>(wide265.size()), &b), kH265SpsMalformed);
}

// What ffprobe says of a stream ffmpeg made.
std::map<std::string, std::string> probeStream(const std::string& path) {
    // This output style prints bare key=value lines without section marks, which the loop below
    // relies on. The exit code is not looked at: a failed probe gives an empty map, and the caller
    // checks for a width.
    auto r = halvo::test::runCommand({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                      "stream=width,height,r_frame_rate,pix_fmt", "-of", "default=nw=1", path});
    std::map<std::string, std::string> out;
    size_t at = 0;
    while (at < r.out.size()) {
        size_t end = r.out.find('\n', at);
        // A last line without a newline ends at the end of the text; `at` then moves past it and
        // the loop stops.
        if (end == std::string::npos) end = r.out.size();
        const std::string line = r.out.substr(at, end - at);
        const size_t eq = line.find('=');
        if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
        at = end + 1;
    }
    return out;
}

Bytes readFile(const std::string& path) {
    // A file that cannot be opened reads as empty, which the caller notices when no parameter set
    // is found.
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The RBSP of the first NAL unit of `type` in an Annex B stream.
Bytes firstUnitRbsp(const Bytes& stream, bool h265, int type) {
    constexpr int kMax = 64;
    int32_t count = 0, offsets[kMax], sizes[kMax], types[kMax];
    // Only the first 64 KiB are searched, which is enough for the parameter sets at the head of a
    // stream.
    const int32_t n = static_cast<int32_t>(std::min<size_t>(stream.size(), 1 << 16));
    const int r = h265 ? splitH265NalUnits(stream.data(), n, true, kMax, &count, offsets, sizes, types)
                       : splitH264NalUnits(stream.data(), n, true, kMax, &count, offsets, sizes, types);
    if (r != 0) return {};
    for (int i = 0; i < count; ++i) {
        if (types[i] != type) continue;
        Bytes rbsp(static_cast<size_t>(sizes[i]));
        // Removing emulation prevention only shortens data, so a buffer of the unit's size is
        // large enough and is cut to the returned length afterwards.
        rbsp.resize(static_cast<size_t>(removeEmulationPrevention(stream.data() + offsets[i], sizes[i], rbsp.data())));
        return rbsp;
    }
    return {};
}

// Turns a fraction such as "30000/1001" into 29 by integer division, to match the parser's
// truncated rate. Text without a slash and a zero denominator, as in "0/0", give 0.
int floorRate(const std::string& rational) {
    const size_t slash = rational.find('/');
    if (slash == std::string::npos) return 0;
    const long num = std::stol(rational.substr(0, slash));
    const long den = std::stol(rational.substr(slash + 1));
    return den > 0 ? static_cast<int>(num / den) : 0;
}

struct EncodedRow {
    const char* name;
    bool h265;
    std::vector<std::string> encode;  // ffmpeg arguments after the input
    const char* bsf;                  // a metadata filter run over the stream, or null
    int chromaFormat;                 // H.265 rows: expected chroma and bit depth
    int bitDepthMinus8;
};

// GoogleTest finds this through the argument's namespace, so it has to stay beside EncodedRow; it
// makes failures show the row's name.
void PrintTo(const EncodedRow& row, std::ostream* os) { *os << row.name; }

class SpsAgainstFfprobe : public ::testing::TestWithParam<EncodedRow> {};

// Encodes a picture, optionally rewrites its timing, then compares the parser's answer with
// ffprobe's for the same file.
TEST_P(SpsAgainstFfprobe, SizeAndRateMatch) {
    const EncodedRow& row = GetParam();
    halvo::test::TempDir dir;
    const std::string raw = dir.file(row.h265 ? "v.h265" : "v.h264");
    // The list ends in "-i", so the first entry of row.encode has to be the lavfi source.
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i"};
    argv.insert(argv.end(), row.encode.begin(), row.encode.end());
    argv.push_back(raw);
    auto made = halvo::test::runCommand(argv);
    ASSERT_EQ(made.exitCode, 0) << made.err;
    std::string probed = raw;
    // The filter works on a copied stream without encoding again, so only the metadata changes;
    // both ffprobe and the parser then read the filtered file.
    if (row.bsf) {
        probed = dir.file(row.h265 ? "m.h265" : "m.h264");
        auto filtered = halvo::test::runCommand(
            {"ffmpeg", "-v", "error", "-y", "-i", raw, "-c", "copy", "-bsf:v", row.bsf, probed});
        ASSERT_EQ(filtered.exitCode, 0) << filtered.err;
    }
    auto expected = probeStream(probed);
    ASSERT_FALSE(expected["width"].empty());
    // Type 33 is the sequence parameter set in H.265, type 7 in H.264.
    const Bytes rbsp = firstUnitRbsp(readFile(probed), row.h265, row.h265 ? 33 : 7);
    ASSERT_FALSE(rbsp.empty());
    int width = 0, height = 0, rate = 0;
    if (row.h265) {
        H265SpsInfo info;
        ASSERT_EQ(parseH265Sps(rbsp.data(), static_cast<int32_t>(rbsp.size()), &info), 0);
        width = info.width, height = info.height, rate = info.frameRate;
        EXPECT_EQ(info.chromaFormat, row.chromaFormat);
        EXPECT_EQ(info.bitDepthLumaMinus8, row.bitDepthMinus8);
        EXPECT_EQ(info.bitDepthChromaMinus8, row.bitDepthMinus8);
    } else {
        H264SpsInfo info;
        ASSERT_EQ(parseH264Sps(rbsp.data(), static_cast<int32_t>(rbsp.size()), &info), 0);
        width = info.width, height = info.height, rate = info.frameRate;
    }
    EXPECT_EQ(std::to_string(width), expected["width"]);
    EXPECT_EQ(std::to_string(height), expected["height"]);
    EXPECT_EQ(rate, floorRate(expected["r_frame_rate"])) << expected["r_frame_rate"];
}

std::vector<std::string> lavfi(const std::string& size, std::vector<std::string> codec) {
    // One frame is enough, since the parameter sets come with the first picture.
    std::vector<std::string> args = {"testsrc2=s=" + size + ":r=25", "-frames:v", "1"};
    args.insert(args.end(), codec.begin(), codec.end());
    return args;
}

const std::vector<std::string> x264 = {"-c:v", "libx264", "-x264-params", "log-level=error"};
// `base` is taken by value, so the shared argument lists stay unchanged when a row extends them.
std::vector<std::string> with(std::vector<std::string> base, const std::vector<std::string>& more) {
    base.insert(base.end(), more.begin(), more.end());
    return base;
}
const std::vector<std::string> x265 = {"-c:v", "libx265", "-x265-params", "log-level=error"};

// An H.264 tick rate counts fields, so 30 means 15 frames and 100 means 50, while the H.265 row
// expects 30000/1001 unhalved. The 4:2:2 and 4:4:4 rows check that the crop unit follows the
// chroma format: 720 lines cut to 718 take two units of one line in H.264, which a 4:2:0 reading
// would turn into 716. The lambda's names become test names, so they must be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Encoders, SpsAgainstFfprobe,
    ::testing::Values(
        EncodedRow{"h264_1080p_cropped", false, lavfi("1920x1080", x264), nullptr, 0, 0},
        EncodedRow{"h264_576i", false,
                   lavfi("720x576", with(x264, {"-flags", "+ildct+ilme", "-x264opts", "interlaced=1:tff=1"})),
                   nullptr, 0, 0},
        EncodedRow{"h264_422_cropped", false, lavfi("1280x718", with(x264, {"-pix_fmt", "yuv422p"})), nullptr, 0, 0},
        EncodedRow{"h264_444_cropped", false, lavfi("638x478", with(x264, {"-pix_fmt", "yuv444p"})), nullptr, 0, 0},
        EncodedRow{"h264_rate_30000_1001", false, lavfi("320x240", x264), "h264_metadata=tick_rate=60000/1001", 0,
                   0},
        EncodedRow{"h264_rate_15", false, lavfi("320x240", x264), "h264_metadata=tick_rate=30", 0, 0},
        EncodedRow{"h264_rate_50", false, lavfi("320x240", x264), "h264_metadata=tick_rate=100",
                   0, 0},
        EncodedRow{"hevc_conformance_window", true, lavfi("1276x714", x265), nullptr, 1, 0},
        EncodedRow{"hevc_1080p", true, lavfi("1920x1080", x265), nullptr, 1, 0},
        EncodedRow{"hevc_422_10bit_window", true, lavfi("1278x718", with(x265, {"-pix_fmt", "yuv422p10le"})), nullptr,
                   2, 2},
        EncodedRow{"hevc_rate_30000_1001", true, lavfi("320x240", x265), "hevc_metadata=tick_rate=30000/1001", 1,
                   0}),
    [](const ::testing::TestParamInfo<EncodedRow>& info) { return std::string(info.param.name); });

// Seeded random damage to real parameter sets: every parse ends, and a
// parse that succeeds gives a picture within the bounds.
TEST(SpsParserTest, SurvivesRandomDamage) {
    const uint32_t seed = halvo::test::testSeed();
    // Attaches the seed to failures, so that the same damage can be made again.
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    const Bytes bases[] = {h264Sps(119, 67, 4, 1, 50), h265Sps(1920, 1088, 4, 1, 25)};
    for (int round = 0; round < 20000; ++round) {
        // Even rounds damage the H.264 set and odd ones the H.265 set, and both parsers get the
        // result.
        Bytes data = bases[round % 2];
        const int edits = 1 + static_cast<int>(rng() % 6);
        for (int e = 0; e < edits; ++e) {
            const size_t at = rng() % data.size();
            switch (rng() % 4) {
            case 0: data[at] = static_cast<uint8_t>(rng()); break;
            case 1: data[at] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
            // At least one byte stays, because the next edit takes a remainder by data.size().
            case 2: data.resize(std::max<size_t>(1, at)); break;
            default: data.insert(data.begin() + static_cast<long>(at), static_cast<uint8_t>(rng())); break;
            }
        }
        // Exactly sized on the heap, so a read past the end shows under ASan.
        std::vector<uint8_t> heap(data);
        H264SpsInfo a;
        H265SpsInfo b;
        // A refusal with any code is fine here; the bounds hold for accepted sets only.
        if (parseH264Sps(heap.data(), static_cast<int32_t>(heap.size()), &a) == 0) {
            ASSERT_GT(a.width, 0);
            ASSERT_LE(a.width, kMaxPictureSide);
            ASSERT_GT(a.height, 0);
            ASSERT_LE(a.height, kMaxPictureSide);
        }
        if (parseH265Sps(heap.data(), static_cast<int32_t>(heap.size()), &b) == 0) {
            ASSERT_GT(b.width, 0);
            ASSERT_LE(b.width, kMaxPictureSide);
            ASSERT_GT(b.height, 0);
            ASSERT_LE(b.height, kMaxPictureSide);
        }
    }
}

}  // namespace
