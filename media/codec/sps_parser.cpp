/*
 * Reads picture size and frame rate, and for H.265 also a few coding parameters, out of sequence
 * parameter sets. Both parsers walk the bits strictly in syntax order, since a field's position
 * depends on the fields before it; the skip helpers must therefore consume exactly the right
 * number of bits. SpsReader does not stop at a value out of range or an overrun but remembers it,
 * and each parser checks that before computing sizes. Results are built in a local and copied out
 * only on success, so a failed parse leaves the caller's struct alone.
 */
#include "media/codec/sps_parser.h"

#include <algorithm>
#include <climits>

#include "media/codec/bit_reader.h"
#include "media/codec/nal_units.h"

namespace kmedia::codec {

namespace {

// A bit reader that remembers the first value out of its range; the parsers
// check `bad` where a value drives a loop or a size, and once at the end.
class SpsReader {
public:
    SpsReader(const uint8_t* data, int32_t length) : bits_(data, length) {}

    uint32_t u(int n) { return bits_.readBits(n); }
    bool flag() { return bits_.readBit() != 0; }
    void skip(int n) { bits_.skipBits(n); }
    // ue(v) that must not exceed `max`.
    uint32_t ue(uint32_t max = UINT32_MAX - 1) {
        // A refused value comes back as 0, so a loop count or array index taken from it stays
        // small until bad() is tested. The default limit refuses only UINT32_MAX.
        const uint32_t v = readUe(bits_);
        if (v > max) bad_ = true;
        return v > max ? 0 : v;
    }
    int32_t se(int32_t min = INT32_MIN + 1, int32_t max = INT32_MAX) {
        const int32_t v = readSe(bits_);
        if (v < min || v > max) bad_ = true;
        return v < min || v > max ? 0 : v;
    }
    // Covers both a value out of range and a read past the end. Loops test it so that a large
    // count in a truncated set ends early.
    bool bad() const { return bad_ || bits_.overrun(); }

private:
    BitReader bits_;
    bool bad_ = false;
};

// 7.3.2.1.1.1: the list's values are not kept.
void skipH264ScalingList(SpsReader& r, int size) {
    int lastScale = 8;
    int nextScale = 8;
    for (int j = 0; j < size && !r.bad(); ++j) {
        // Deltas are coded only until nextScale becomes 0; the rest of the list takes no bits.
        // From the start value 8 a delta of -8 gives (8 - 8 + 256) % 256 = 0, so a list of 16 may
        // consume a single code. The scales are tracked for this reason alone.
        if (nextScale != 0) {
            const int32_t delta = r.se(-128, 127);
            nextScale = (lastScale + delta + 256) % 256;
        }
        lastScale = nextScale == 0 ? lastScale : nextScale;
    }
}

// Profiles whose set carries chroma format, bit depths and scaling lists right after its id. For
// other profiles the caller keeps chroma format 1 (4:2:0). A wrong answer here shifts every later
// field.
bool hasChromaInfo(uint32_t profile) {
    switch (profile) {
    case 44: case 83: case 86: case 100: case 110: case 118: case 122:
    case 128: case 134: case 135: case 138: case 139: case 144: case 244:
        return true;
    default:
        return false;
    }
}

// The aspect-ratio, overscan, signal-type and chroma-location fields that
// open the VUI of both standards.
void skipVuiHead(SpsReader& r) {
    if (r.flag()) {                // aspect_ratio_info_present_flag
        // 255 announces an explicit ratio of two 16-bit numbers; other codes have nothing behind
        // them.
        if (r.u(8) == 255) r.skip(32);  // sar_width, sar_height
    }
    if (r.flag()) r.skip(1);  // overscan_appropriate_flag
    if (r.flag()) {           // video_signal_type_present_flag
        r.skip(4);            // video_format, video_full_range_flag
        if (r.flag()) r.skip(24);  // colour description
    }
    if (r.flag()) {  // chroma_loc_info_present_flag
        r.ue(5);
        r.ue(5);
    }
}

// A cropped size: `full` less `unit` x (a + b), which must leave a picture.
bool croppedSize(int64_t full, int64_t unit, uint32_t a, uint32_t b, int32_t* out) {
    // Widened to 64 bits because a and b may each come close to 2^32. With full 1088, unit 2 and
    // offsets 0 and 4 the result is 1088 - 2 x 4 = 1080.
    const int64_t size = full - unit * (static_cast<int64_t>(a) + b);
    if (full <= 0 || full > kMaxPictureSide || size <= 0) return false;
    *out = static_cast<int32_t>(size);
    return true;
}

}  // namespace

int parseH264Sps(const uint8_t* rbsp, int32_t length, H264SpsInfo* info) {
    if (!rbsp || length <= 0 || !info) return kH264SpsNoData;
    SpsReader r(rbsp, length);
    r.skip(3);  // forbidden_zero_bit, nal_ref_idc
    if (r.u(5) != 7) return kH264SpsNotSps;
    const uint32_t profile = r.u(8);
    r.skip(16);  // constraint flags, level_idc
    r.ue(31);    // seq_parameter_set_id
    uint32_t chromaFormat = 1;
    bool separatePlanes = false;
    if (hasChromaInfo(profile)) {
        chromaFormat = r.ue(3);
        if (chromaFormat == 3) separatePlanes = r.flag();
        r.ue(6);    // bit_depth_luma_minus8
        r.ue(6);    // bit_depth_chroma_minus8
        r.skip(1);  // qpprime_y_zero_transform_bypass_flag
        if (r.flag()) {  // seq_scaling_matrix_present_flag
            // The first six lists have 16 entries, those after them 64; 4:4:4 has six of the
            // larger ones instead of two.
            const int lists = chromaFormat == 3 ? 12 : 8;
            for (int i = 0; i < lists && !r.bad(); ++i) {
                if (r.flag()) skipH264ScalingList(r, i < 6 ? 16 : 64);
            }
        }
    }
    r.ue(12);  // log2_max_frame_num_minus4
    const uint32_t pocType = r.ue(2);
    if (pocType == 0) {
        r.ue(12);  // log2_max_pic_order_cnt_lsb_minus4
    } else if (pocType == 1) {
        r.skip(1);  // delta_pic_order_always_zero_flag
        r.se();     // offset_for_non_ref_pic
        r.se();     // offset_for_top_to_bottom_field
        const uint32_t cycle = r.ue(255);
        for (uint32_t i = 0; i < cycle && !r.bad(); ++i) r.se();
    }
    r.ue(16);   // max_num_ref_frames
    r.skip(1);  // gaps_in_frame_num_value_allowed_flag
    // Sizes are coded in 16-pixel units minus one: 119 means 120 x 16 = 1920. A refused value
    // reads as 0 and becomes 1 here; the bad() check below then rejects the set.
    const uint32_t widthMbs = r.ue(kMaxPictureSide / 16 - 1) + 1;
    const uint32_t heightMapUnits = r.ue(kMaxPictureSide / 16 - 1) + 1;
    const bool frameMbsOnly = r.flag();
    if (!frameMbsOnly) r.skip(1);  // mb_adaptive_frame_field_flag
    r.skip(1);                     // direct_8x8_inference_flag
    uint32_t crop[4] = {0, 0, 0, 0};  // left, right, top, bottom
    if (r.flag()) {
        // Offsets count crop units, not pixels, and get their real limit in croppedSize(), once
        // the picture size is known.
        for (uint32_t& c : crop) c = r.ue();
    }
    int32_t frameRate = 0;
    if (r.flag()) {  // vui_parameters_present_flag
        skipVuiHead(r);
        if (r.flag()) {  // timing_info_present_flag
            const int32_t unitsInTick = static_cast<int32_t>(r.u(32));
            const int32_t timeScale = static_cast<int32_t>(r.u(32));
            r.skip(1);  // fixed_frame_rate_flag
            // H.264 counts two ticks per frame, hence the halving. Integer division drops
            // fractions: 60000 / 1001 gives 59, then 29. Without timing information, or with zero
            // units, the rate stays 0. The VUI fields behind it are not read, as no result depends
            // on them.
            if (unitsInTick > 0) frameRate = timeScale / unitsInTick / 2;
        }
    }
    if (r.bad()) return kH264SpsMalformed;

    // 7.4.2.1.1: the crop units of the chroma format.
    const int fieldFactor = frameMbsOnly ? 1 : 2;
    // These values hold for monochrome and separately coded planes. For 4:2:0 with frameMbsOnly
    // false the vertical unit is 2 x 2 = 4 lines: 34 map units make 2 x 34 x 16 = 1088 lines, and
    // a bottom offset of 2 leaves 1080.
    int cropUnitX = 1;
    int cropUnitY = fieldFactor;
    if (!separatePlanes && chromaFormat != 0) {
        const int subWidth = chromaFormat == 3 ? 1 : 2;
        const int subHeight = chromaFormat == 1 ? 2 : 1;
        cropUnitX = subWidth;
        cropUnitY = subHeight * fieldFactor;
    }
    H264SpsInfo out;
    // The range check above saw the map units before the field factor doubled them, so the height
    // limit is enforced here.
    if (!croppedSize(int64_t{widthMbs} * 16, cropUnitX, crop[0], crop[1], &out.width) ||
        !croppedSize(int64_t{fieldFactor} * heightMapUnits * 16, cropUnitY, crop[2], crop[3],
                     &out.height)) {
        return kH264SpsMalformed;
    }
    out.frameRate = frameRate;
    *info = out;
    return 0;
}

namespace {

constexpr int kMaxSubLayers = 8;
constexpr uint32_t kMaxShortTermSets = 64;

void skipProfileTierLevel(SpsReader& r, int maxSubLayersMinus1) {
    r.skip(88);  // general profile
    r.skip(8);   // general_level_idc
    // The presence flags of all sub-layers come before any sub-layer data, so they are kept for
    // the second loop. The count comes from a 3-bit field, at most 7, and fits the arrays.
    bool profilePresent[kMaxSubLayers] = {};
    bool levelPresent[kMaxSubLayers] = {};
    for (int i = 0; i < maxSubLayersMinus1; ++i) {
        profilePresent[i] = r.flag();
        levelPresent[i] = r.flag();
    }
    if (maxSubLayersMinus1 > 0) {
        // Pads the flag pairs to eight: with two sub-layer entries, six reserved pairs follow.
        // With none, the padding is absent as well.
        for (int i = maxSubLayersMinus1; i < 8; ++i) r.skip(2);  // reserved_zero_2bits
    }
    for (int i = 0; i < maxSubLayersMinus1; ++i) {
        if (profilePresent[i]) r.skip(88);
        if (levelPresent[i]) r.skip(8);
    }
}

// 7.3.4
void skipScalingListData(SpsReader& r) {
    for (int sizeId = 0; sizeId < 4 && !r.bad(); ++sizeId) {
        // The largest size has only matrices 0 and 3, hence the step of 3.
        for (int matrixId = 0; matrixId < 6 && !r.bad(); matrixId += sizeId == 3 ? 3 : 1) {
            // A clear flag means the list is copied from another one, so only the reference is
            // coded and no coefficients follow.
            if (!r.flag()) {  // scaling_list_pred_mode_flag
                r.ue(matrixId);  // scaling_list_pred_matrix_id_delta
                continue;
            }
            // 16 coefficients for sizeId 0 and 64 for the others, since larger matrices are coded
            // as an upsampled 8x8 list.
            const int coefficients = std::min(64, 1 << (4 + (sizeId << 1)));
            if (sizeId > 1) r.se(-7, 247);  // scaling_list_dc_coef_minus8
            for (int i = 0; i < coefficients && !r.bad(); ++i) r.se(-128, 127);
        }
    }
}

// 7.3.7, answering NumDeltaPocs of the set.
uint32_t readShortTermSet(SpsReader& r, uint32_t index, const uint32_t* numDeltaPocs) {
    if (index != 0 && r.flag()) {  // inter_ref_pic_set_prediction_flag
        r.skip(1);                 // delta_rps_sign
        r.ue(32767);               // abs_delta_rps_minus1
        uint32_t count = 0;
        // Predicts from the set just before this one. The loop runs once more than that set's
        // count, because the reference picture itself is a candidate too: a count of 4 means 5
        // rounds.
        for (uint32_t j = 0; j <= numDeltaPocs[index - 1] && !r.bad(); ++j) {
            const bool used = r.flag();
            // The second flag is in the stream only when the first is 0; the short-circuit keeps
            // it from being read otherwise.
            const bool useDelta = used || r.flag();
            if (useDelta) ++count;
        }
        return count;
    }
    const uint32_t negative = r.ue(16);
    const uint32_t positive = r.ue(16);
    for (uint32_t i = 0; i < negative + positive && !r.bad(); ++i) {
        r.ue(32767);  // delta_poc_sN_minus1
        r.skip(1);    // used_by_curr_pic_sN_flag
    }
    // At most 32; the next set may need this count to know how many flags it holds.
    return negative + positive;
}

void skipSubLayerHrd(SpsReader& r, uint32_t cpbCountMinus1, bool subPicParams) {
    for (uint32_t j = 0; j <= cpbCountMinus1 && !r.bad(); ++j) {
        r.ue();  // bit_rate_value_minus1
        r.ue();  // cpb_size_value_minus1
        if (subPicParams) {
            r.ue();  // cpb_size_du_value_minus1
            r.ue();  // bit_rate_du_value_minus1
        }
        r.skip(1);  // cbr_flag
    }
}

// E.2.2 with commonInfPresentFlag 1.
void skipHrdParameters(SpsReader& r, int maxSubLayersMinus1) {
    const bool nal = r.flag();
    const bool vcl = r.flag();
    bool subPicParams = false;
    if (nal || vcl) {
        subPicParams = r.flag();
        if (subPicParams) r.skip(8 + 5 + 1 + 5);
        r.skip(8);  // bit_rate_scale, cpb_size_scale
        if (subPicParams) r.skip(4);
        r.skip(15);  // three delay lengths
    }
    for (int i = 0; i <= maxSubLayersMinus1 && !r.bad(); ++i) {
        const bool fixedGeneral = r.flag();
        // A fixed general rate implies a fixed rate within the sequence, so the second flag is
        // read only when the first is 0.
        const bool fixedWithinCvs = fixedGeneral || r.flag();
        bool lowDelay = false;
        if (fixedWithinCvs) {
            r.ue(2047);  // elemental_duration_in_tc_minus1
        } else {
            lowDelay = r.flag();
        }
        // With low delay the count is not coded and one entry is assumed.
        const uint32_t cpbCountMinus1 = lowDelay ? 0 : r.ue(31);
        if (nal) skipSubLayerHrd(r, cpbCountMinus1, subPicParams);
        if (vcl) skipSubLayerHrd(r, cpbCountMinus1, subPicParams);
    }
}

}  // namespace

int parseH265Sps(const uint8_t* rbsp, int32_t length, H265SpsInfo* info) {
    if (!rbsp || length <= 0 || !info) return kH265SpsNoData;
    SpsReader r(rbsp, length);
    r.skip(1);  // forbidden_zero_bit
    if (r.u(6) != 33) return kH265SpsNotSps;
    r.skip(9);  // nuh_layer_id, nuh_temporal_id_plus1
    r.skip(4);  // sps_video_parameter_set_id
    const int maxSubLayersMinus1 = static_cast<int>(r.u(3));
    r.skip(1);  // sps_temporal_id_nesting_flag
    skipProfileTierLevel(r, maxSubLayersMinus1);
    r.ue(15);  // sps_seq_parameter_set_id
    const uint32_t chromaFormat = r.ue(3);
    bool separatePlanes = false;
    if (chromaFormat == 3) separatePlanes = r.flag();
    const uint32_t fullWidth = r.ue(kMaxPictureSide);
    const uint32_t fullHeight = r.ue(kMaxPictureSide);
    uint32_t window[4] = {0, 0, 0, 0};  // left, right, top, bottom
    if (r.flag()) {
        for (uint32_t& w : window) w = r.ue();
    }
    const uint32_t bitDepthLuma = r.ue(8);
    const uint32_t bitDepthChroma = r.ue(8);
    const uint32_t log2PocLsbMinus4 = r.ue(12);
    const bool orderingForAll = r.flag();
    // Without the flag only the highest sub-layer is coded: for maxSubLayersMinus1 = 2 that is one
    // round instead of three.
    for (int i = orderingForAll ? 0 : maxSubLayersMinus1; i <= maxSubLayersMinus1 && !r.bad(); ++i) {
        r.ue();
        r.ue();
        r.ue();
    }
    for (int i = 0; i < 6; ++i) r.ue(32);  // coding and transform block sizes and depths
    // The second flag exists only when scaling lists are enabled, so the order of the two reads
    // matters.
    if (r.flag() && r.flag()) skipScalingListData(r);
    r.skip(2);       // amp_enabled_flag, sample_adaptive_offset_enabled_flag
    if (r.flag()) {  // pcm_enabled_flag
        r.skip(8);
        r.ue();
        r.ue();
        r.skip(1);
    }
    const uint32_t shortTermSets = r.ue(kMaxShortTermSets);
    // The limit given to ue() equals the array size, so the index stays inside. Sets must be read
    // in ascending order, as each may refer to the previous count.
    uint32_t numDeltaPocs[kMaxShortTermSets] = {};
    for (uint32_t i = 0; i < shortTermSets && !r.bad(); ++i) {
        numDeltaPocs[i] = readShortTermSet(r, i, numDeltaPocs);
    }
    if (r.flag()) {  // long_term_ref_pics_present_flag
        const uint32_t longTerm = r.ue(32);
        // Each entry is a picture-order value of log2PocLsbMinus4 + 4 bits and one flag: for 4
        // that makes 9 bits.
        for (uint32_t i = 0; i < longTerm && !r.bad(); ++i) r.skip(static_cast<int>(log2PocLsbMinus4) + 4 + 1);
    }
    r.skip(2);  // sps_temporal_mvp_enabled_flag, strong_intra_smoothing_enabled_flag
    int32_t frameRate = 0;
    uint32_t minSpatialSegmentation = 0;
    if (r.flag()) {  // vui_parameters_present_flag
        skipVuiHead(r);
        r.skip(3);       // neutral_chroma_indication, field_seq, frame_field_info_present
        if (r.flag()) {  // default_display_window_flag
            for (int i = 0; i < 4; ++i) r.ue();
        }
        if (r.flag()) {  // vui_timing_info_present_flag
            const int32_t unitsInTick = static_cast<int32_t>(r.u(32));
            const int32_t timeScale = static_cast<int32_t>(r.u(32));
            // No halving as in H.264, since a tick here stands for a whole picture: 30000 / 1001
            // gives 29.
            if (unitsInTick > 0) frameRate = timeScale / unitsInTick;
            if (r.flag()) r.ue();  // vui_num_ticks_poc_diff_one_minus1
            // Has to be walked exactly although nothing of it is kept, because the segmentation
            // value lies behind it.
            if (r.flag()) skipHrdParameters(r, maxSubLayersMinus1);
        }
        if (r.flag()) {  // bitstream_restriction_flag
            r.skip(3);
            minSpatialSegmentation = r.ue(4095);
            for (int i = 0; i < 4; ++i) r.ue();
        }
    }
    if (r.bad()) return kH265SpsMalformed;

    // Table 6-1.
    int subWidth = 1;
    int subHeight = 1;
    // Window offsets count chroma samples: in 4:2:0 a bottom offset of 4 cuts 8 lines, 1088 to
    // 1080. Other formats keep a vertical unit of 1.
    if (!separatePlanes && chromaFormat == 1) subWidth = subHeight = 2;
    if (!separatePlanes && chromaFormat == 2) subWidth = 2;
    H265SpsInfo out;
    if (!croppedSize(fullWidth, subWidth, window[0], window[1], &out.width) ||
        !croppedSize(fullHeight, subHeight, window[2], window[3], &out.height)) {
        return kH265SpsMalformed;
    }
    out.frameRate = frameRate;
    out.minSpatialSegmentation = static_cast<int32_t>(minSpatialSegmentation);
    out.chromaFormat = static_cast<int32_t>(chromaFormat);
    out.bitDepthLumaMinus8 = static_cast<int32_t>(bitDepthLuma);
    out.bitDepthChromaMinus8 = static_cast<int32_t>(bitDepthChroma);
    *info = out;
    return 0;
}

}  // namespace kmedia::codec
