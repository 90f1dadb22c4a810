/*
 * Computes and applies a time-varying gain to 10 ms frames. A configuration change turns the
 * compressor curve into 32 gains, one for each doubling of the squared signal level. For each
 * frame the activity tracker measures the lowest band, its result sets how fast the slow envelope
 * may decay, and the larger of the two envelopes picks a gain for every millisecond. Those gains
 * pass the gate, then the limiter, and are ramped over all bands. The last one is carried into the
 * next frame, so frames must come in order and the table must be built before the first.
 */
#include "media/avprocess/audio_process_utility/lum_agc_digital.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "media/avprocess/audio_process_utility/lum_resample.h"
#include "media/avprocess/audio_process_utility/lum_spl.h"
#include "media/avprocess/audio_process_utility/lum_spl_div_copy.h"

// The compressor curve is read at n + 1 for n up to the compression range + 2,
// so the table runs two entries past the largest range of 127 dB.
const uint16_t kLumAgcGenerator[kLumAgcGeneratorSize] = {
    256, 485, 786, 1126, 1484, 1849, 2217, 2586, 2955, 3324, 3693, 4063,
    4432, 4801, 5171, 5540, 5909, 6279, 6648, 7017, 7387, 7756, 8125, 8495,
    8864, 9233, 9603, 9972, 10341, 10711, 11080, 11449, 11819, 12188, 12557, 12927,
    13296, 13665, 14035, 14404, 14773, 15143, 15512, 15881, 16251, 16620, 16989, 17359,
    17728, 18097, 18466, 18836, 19205, 19574, 19944, 20313, 20682, 21052, 21421, 21790,
    22160, 22529, 22898, 23268, 23637, 24006, 24376, 24745, 25114, 25484, 25853, 26222,
    26592, 26961, 27330, 27700, 28069, 28438, 28808, 29177, 29546, 29916, 30285, 30654,
    31024, 31393, 31762, 32132, 32501, 32870, 33240, 33609, 33978, 34348, 34717, 35086,
    35456, 35825, 36194, 36564, 36933, 37302, 37672, 38041, 38410, 38780, 39149, 39518,
    39888, 40257, 40626, 40996, 41365, 41734, 42104, 42473, 42842, 43212, 43581, 43950,
    44320, 44689, 45058, 45428, 45797, 46166, 46536, 46905, 47274, 47644, 48013,
};

namespace {

// Caps the weight of the past in the long-term averages: once it is reached, a new frame still
// counts for 1/251.
constexpr int16_t kVadMaxCount = 250;
constexpr int32_t kMaxInt32 = std::numeric_limits<int32_t>::max();
constexpr int32_t kLog10_2Q14 = 49321;  // 10 * log10(2)
constexpr int32_t kLog2_10Q14 = 54426;  // log2(10)
constexpr int32_t kLog2eQ14 = 23637;    // log2(e)
constexpr int kMaxCompressionRange = 127;

// The builtin is undefined for zero, so zero is answered separately.
int clz32(uint32_t v) { return v == 0 ? 32 : __builtin_clz(v); }

// Multiplies for left shifts, which keeps negative values well defined; right shifts round towards
// minus infinity.
int64_t shift64(int64_t v, int s) { return s >= 0 ? v * (int64_t{1} << s) : v >> -s; }

// c + b * a / 65536, with b split so that the product stays in 32 bits.
int32_t scaleDiff(int32_t a, int32_t b, int32_t c) {
    // For a = -1000 and b = c = 65536 this gives 65536 - 1000 = 64536, a loss of about 1.5
    // percent.
    return c + (b >> 16) * a + (((b & 0xFFFF) * a) >> 16);
}

// Compressor curve at |inLevel| (Q14), by linear interpolation in the
// generator; for a negative level log2(1 + 2^-x) = log2(1 + 2^x) - x.
uint32_t curveAt(int32_t inLevel) {
    // The whole part of the level picks the table entry and the 14 fraction bits interpolate to
    // the next one. Level 0 reads 256, which is 1.0 in Q8, and returns 16384, which is 1.0 in Q14.
    const uint32_t absLevel = static_cast<uint32_t>(std::abs(inLevel));
    const uint32_t n = absLevel >> 14;
    const uint32_t frac = absLevel & 0x3FFF;
    uint32_t v = uint32_t{kLumAgcGenerator[n]} << 14;
    v += static_cast<uint32_t>(kLumAgcGenerator[n + 1] - kLumAgcGenerator[n]) * frac;  // Q22
    if (inLevel >= 0) return v >> 8;
    // w is the level times log2(e), brought to the same scale as v. Large levels are shifted down
    // first so that the product fits 32 bits; when that costs too many bits, v is shifted down as
    // well and the final shift is shortened by the same amount. Level -16384 gives v = 7946240 and
    // w = 6051072, so the result is 1895168 >> 8 = 7403, about 0.45.
    const int z = clz32(absLevel);
    int scale = 0;
    uint32_t w;
    if (z > 14) {
        w = (absLevel * uint32_t{kLog2eQ14}) >> 6;
    } else {
        w = (absLevel >> (15 - z)) * uint32_t{kLog2eQ14};
        if (z > 8) {
            w >>= z - 9;
        } else {
            scale = 9 - z;
            v >>= scale;
        }
    }
    // The difference is unsigned, so rounding that makes w reach v must yield 0 here instead of
    // wrapping.
    return w < v ? (v - w) >> (8 - scale) : 0;
}

// 2^(e / 2^14) with a piecewise linear fraction; saturated to int32.
int32_t powerOfTwo(int64_t e) {
    if (e <= 0) return 0;
    const int64_t n = e >> 14;
    const int64_t f = e & 0x3FFF;
    // Two straight lines replace the curve between powers of two; they meet at f = 8192, where
    // both give 6433. An exponent of 16 * 16384 has no fraction and returns exactly 65536.
    const int64_t b = f >= 8192 ? 16384 - (((16384 - f) * 9951) >> 13) : (f * 6433) >> 13;
    if (n >= 31) return kMaxInt32;
    const int64_t v = (int64_t{1} << n) + shift64(b, static_cast<int>(n) - 14);
    return static_cast<int32_t>(std::min<int64_t>(v, kMaxInt32));
}

int32_t sqrtOfSpread(int32_t varianceQ8, int16_t meanQ10) {
    // Variance in Q8 times 4096 and the squared Q10 mean are both Q20, so the root comes out in
    // Q10.
    const int64_t spread = int64_t{varianceQ8} * 4096 - int64_t{meanQ10} * meanQ10;
    return LumSpl_Sqrt(static_cast<int32_t>(std::clamp<int64_t>(spread, std::numeric_limits<int32_t>::min(), kMaxInt32)));
}

}  // namespace

void LumAgc_VadReset(LumAgcVad* vad) {
    std::memset(vad->downState, 0, sizeof(vad->downState));
    vad->hpState = 0;
    // A low start lets the first frames move the long-term averages quickly: the first update
    // raises it to 4 and weighs the new frame 1/5. LumAgc_ApplyDigitalGain also reads it to tell
    // whether enough far-end frames have been seen.
    vad->counter = 3;
    vad->logRatio = 0;
    vad->meanLongTerm = 15360;
    vad->varianceLongTerm = 128000;
    vad->stdLongTerm = 0;
    vad->meanShortTerm = 15360;
    vad->varianceShortTerm = 128000;
    vad->stdShortTerm = 0;
}

int16_t LumAgc_VadUpdate(LumAgcVad* vad, const int16_t* samples, size_t count) {
    uint32_t energy = 0;
    int16_t hp = vad->hpState;
    for (int sub = 0; sub < 10; ++sub) {
        int16_t pairs[8];
        const int16_t* block = samples;
        // Each pass covers 1 ms. A 160-sample frame is averaged in pairs to 8 samples, so both
        // frame sizes reach the halving filter at the same rate; any other count is read as 80
        // samples.
        if (count == 160) {
            for (int k = 0; k < 8; ++k) pairs[k] = static_cast<int16_t>((int32_t{samples[2 * k]} + samples[2 * k + 1]) >> 1);
            block = pairs;
            samples += 16;
        } else {
            samples += 8;
        }
        int16_t quarter[4];
        LumResample_DownBy2(block, 8, quarter, vad->downState);
        for (int16_t x : quarter) {
            // First-order high-pass: the output is the change in input plus 600/1024 of the
            // previous output, so a constant offset fades out. The state is carried across frames.
            const int32_t o = int32_t{x} + hp;
            hp = static_cast<int16_t>(((600 * o) >> 10) - x);
            energy += (static_cast<uint32_t>(o) * static_cast<uint32_t>(o)) >> 6;
        }
    }
    vad->hpState = hp;

    // Each doubling of the energy adds 2.0 in Q10: 2^20 has 11 leading zeros and gives 4 * 2048 =
    // 8192. Capping the zeros at 31 keeps silence at -32768, the lowest value a 16-bit mean can
    // hold.
    const int zeros = std::min(31, clz32(energy));
    const int32_t dB = (15 - zeros) * 2048;  // Q10
    if (vad->counter < kVadMaxCount) ++vad->counter;

    vad->meanShortTerm = static_cast<int16_t>((vad->meanShortTerm * 15 + dB) >> 4);
    vad->varianceShortTerm = (vad->varianceShortTerm * 15 + ((dB * dB) >> 12)) / 16;
    vad->stdShortTerm = static_cast<int16_t>(sqrtOfSpread(vad->varianceShortTerm, vad->meanShortTerm));

    const int32_t counter = vad->counter;
    // A running mean in which the new frame weighs 1 / (counter + 1), unlike the fixed 1/16 of the
    // short-term mean above.
    vad->meanLongTerm = static_cast<int16_t>((vad->meanLongTerm * counter + dB) / (counter + 1));
    vad->varianceLongTerm = static_cast<int32_t>(
        (((dB * dB) >> 12) + int64_t{vad->varianceLongTerm} * counter) / (counter + 1));
    vad->stdLongTerm = static_cast<int16_t>(sqrtOfSpread(vad->varianceLongTerm, vad->meanLongTerm));

    const int32_t deviation = static_cast<int16_t>(dB - vad->meanLongTerm);
    // After the shift by 6 the update is 192 * deviation / stdLongTerm plus 52/64 of the old
    // ratio. A frame that stays one standard deviation above the mean therefore settles just under
    // 1024, or 1.0 in Q10. The zero test avoids a division by zero.
    const int32_t q = vad->stdLongTerm == 0 ? kMaxInt32 : (12288 * deviation) / vad->stdLongTerm;
    // The sum wraps modulo 2^32 as the tracker's arithmetic defines.
    const int32_t sum = static_cast<int32_t>(static_cast<uint32_t>(q) + static_cast<uint32_t>(52 * vad->logRatio));
    vad->logRatio = static_cast<int16_t>(std::clamp<int32_t>(sum >> 6, -2048, 2048));
    return vad->logRatio;
}

void LumAgc_DigitalReset(LumAgcDigital* digital, int16_t mode) {
    // Outside mode 3 the slow envelope starts at 2^27, an eighth of a full-scale square, so the
    // first gains are chosen as if the signal had been fairly loud. The gain table is not touched
    // here.
    digital->capacitorSlow = mode == 3 ? 0 : 134217728;
    digital->capacitorFast = 0;
    digital->gain = 65536;
    digital->gatePrevious = 0;
    digital->mode = mode;
    LumAgc_VadReset(&digital->vadNearEnd);
    LumAgc_VadReset(&digital->vadFarEnd);
}

int LumAgc_BuildGainTable(int32_t* table32, int16_t compressionGain, int16_t targetLevel, uint8_t limiterOn,
                          int16_t analogTarget) {
    const int32_t gain = compressionGain;
    const int32_t target = targetLevel;
    const int32_t analog = analogTarget;
    // Two thirds of the compression gain, rounded: 9 dB gives 6. This is how much less gain a
    // full-scale signal gets than a very quiet one.
    const int32_t diffGain = (2 * gain + 1) / 3;
    if (diffGain < 0 || diffGain > kMaxCompressionRange) return -1;
    const int64_t constMaxGain = kLumAgcGenerator[diffGain];  // Q8
    const int32_t maxGain = std::max(analog - target + (2 * (gain - analog) + 1) / 3, analog - target);  // dB
    // Entries are 3.01 dB apart. An analog target of 8 gives 2 + 2 = 4, so the limiter line
    // replaces entries 0 to 3.
    const int32_t limiterIndex = 2 + (analog * 8192) / (kLog10_2Q14 / 2);
    const int64_t den = 20 * constMaxGain;  // Q8

    for (int i = 0; i < kLumAgcGainTableSize; ++i) {
        const int32_t inLevel = diffGain * 16384 - ((2 * (i - 1)) * kLog10_2Q14 + 1) / 3;  // Q14
        const int64_t logApprox = curveAt(inLevel);                                       // Q14
        // With gain 9, target 3 and analog target 8, maxGain and diffGain are both 6. Entry 1,
        // full scale, then comes to 0 dB before the limiter, and the quietest entries approach 6
        // dB, about twice the amplitude.
        int64_t num = maxGain * constMaxGain * 64 - logApprox * diffGain;                 // Q14
        int zeros;
        if (num > (den >> 8) || -num > (den >> 8)) {
            zeros = LumSpl_Norm32(static_cast<int32_t>(num));
        } else {
            zeros = LumSpl_Norm32(static_cast<int32_t>(den)) + 8;
        }
        // Numerator and denominator are scaled up together to keep precision, the latter by 8 bits
        // less because it is Q8. It starts at 5120 or more, so even shifted down by 8 it never
        // becomes zero.
        num *= int64_t{1} << zeros;
        const int64_t d = shift64(den, zeros - 8);
        int64_t y = num >= 0 ? (num + d / 2) / d : (num - d / 2) / d;  // Q14, half away from zero
        if (limiterOn && i < limiterIndex) {
            // A straight line that holds the output at the target level: for a target of 3, entry
            // 1 gets -2457, which is -3 / 20 in Q14.
            y = ((i - 1) * kLog10_2Q14 - target * 16384 + 10) / 20;
        }
        // Turns a base-10 exponent into base 2; the 16 added below makes an exponent of 0 come out
        // as 65536, unity in Q16.
        int64_t e = y <= 39000 ? (y * kLog2_10Q14 + 8192) >> 14 : ((y >> 1) * kLog2_10Q14 + 4096) >> 13;
        e += 16 * 16384;  // Q16 result
        table32[i] = powerOfTwo(e);
    }
    return 0;
}

namespace {

// Gains per 1 ms sub-frame boundary from the two envelope followers.
void followEnvelopes(LumAgcDigital* dg, const int32_t* env, int16_t decay, int64_t* gains, int* lastZeros,
                     int* lastFrac) {
    for (int k = 0; k < 10; ++k) {
        // The quick envelope jumps to each peak and loses about 1.5 percent per millisecond. The
        // slow one closes 500/65536 of the gap upwards and falls only as fast as the decay allows.
        dg->capacitorFast = scaleDiff(-1000, dg->capacitorFast, dg->capacitorFast);
        if (env[k] > dg->capacitorFast) dg->capacitorFast = env[k];
        if (env[k] > dg->capacitorSlow) {
            dg->capacitorSlow = scaleDiff(500, env[k] - dg->capacitorSlow, dg->capacitorSlow);
        } else {
            dg->capacitorSlow = scaleDiff(decay, dg->capacitorSlow, dg->capacitorSlow);
        }
        const int32_t level = std::max(dg->capacitorFast, dg->capacitorSlow);
        // A level is at most 2^30 (a full-scale square), so zeros >= 1.
        const int zeros = level == 0 ? 31 : std::max(1, clz32(static_cast<uint32_t>(level)));
        // The bits below the leading one say how far the level lies between two table entries. A
        // level of 3 * 2^27 has 3 leading zeros and a fraction of 2048, so its gain is halfway
        // between entries 3 and 2.
        const int32_t frac = static_cast<int32_t>(((static_cast<uint32_t>(level) << zeros) & 0x7FFFFFFF) >> 19);  // Q12
        const int64_t step = int64_t{dg->gainTable[zeros - 1]} - dg->gainTable[zeros];
        gains[k + 1] = dg->gainTable[zeros] + ((step * frac) >> 12);
        *lastZeros = zeros;
        *lastFrac = frac;
    }
}

// Lowers the gain towards table[0] while the quick follower says there is no speech.
void applyGate(LumAgcDigital* dg, int lastZeros, int lastFrac, int64_t* gains) {
    // Both envelopes are expressed as logarithms with 512 steps per doubling, where larger means
    // quieter. Their difference grows once the sound has stopped and the quick envelope has
    // dropped below the slow one.
    const int32_t zl = (lastZeros << 9) - (lastFrac >> 3);
    const int zf0 = dg->capacitorFast == 0 ? 31 : clz32(static_cast<uint32_t>(dg->capacitorFast));
    const int32_t zf =
        (zf0 << 9) - static_cast<int32_t>(((static_cast<uint32_t>(dg->capacitorFast) << zf0) & 0x7FFFFFFF) >> 22);
    int32_t gate = 1000 + zf - zl - dg->vadNearEnd.stdShortTerm;
    // A negative value also clears the smoothing history, so the gate opens at once when speech
    // returns but closes gradually.
    if (gate < 0) {
        dg->gatePrevious = 0;
    } else {
        gate = (gate + dg->gatePrevious * 7) >> 3;
        dg->gatePrevious = static_cast<int16_t>(gate);
    }
    if (gate <= 0) return;
    // A gate of 190 gives 72, so 250/256 of the distance to table[0] is kept; from 2500 upwards
    // only 178/256 is.
    const int64_t adj = gate < 2500 ? (2500 - gate) >> 5 : 0;
    for (int k = 0; k < 10; ++k) {
        const int64_t diff = gains[k + 1] - dg->gainTable[0];
        const int64_t scaled = diff > 8388608 ? (diff >> 8) * (178 + adj) : (diff * (178 + adj)) >> 8;
        gains[k + 1] = dg->gainTable[0] + scaled;
    }
}

// Steps each gain down by 0.1 dB until the sub-frame's peak fits in 16 bits.
void applyLimiter(const int32_t* env, int64_t* gains) {
    for (int k = 0; k < 10; ++k) {
        int64_t& g = gains[k + 1];
        // Larger gains are shifted down further before squaring, and the limit is scaled to match.
        // At unity gain with a peak of 32767 the test yields 135192 against a limit of 131068; one
        // step lowers the gain from 65536 to 64768, and 131064 passes.
        const int zeros = g > 47453132 ? 16 - LumSpl_Norm32(static_cast<int32_t>(std::min<int64_t>(g, kMaxInt32))) : 10;
        const int64_t limit = shift64(32767, 2 * (11 - zeros));
        const int64_t a = (env[k] >> 12) + 1;
        for (;;) {
            int64_t q = (g >> zeros) + 1;
            q *= q;
            if ((q >> 13) * a + (((q & 0x1FFF) * a) >> 13) <= limit || g <= 0) break;
            g = g > 8388607 ? (g / 256) * 253 : (g * 253) / 256;
        }
    }
}

// Per-ms decay of the slow envelope (Q16): towards the level during speech;
// held in silence, on low-level frames and, outside mode 3, while the
// long-term deviation says there has been no speech for a while.
int16_t decayFor(const LumAgcDigital& dg, int32_t r, int16_t lowLevel) {
    int16_t decay;
    if (r > 1024) {
        decay = -65;
    } else if (r < 0) {
        decay = 0;
    } else {
        decay = static_cast<int16_t>(((0 - r) * 65) >> 10);
    }
    if (dg.mode != 3) {
        // Between 4000 and 8096 the decay is scaled in proportion, the span of 4096 being the
        // shift by 12: a deviation of 6048 turns -65 into -33.
        const int32_t deviation = dg.vadNearEnd.stdLongTerm;
        if (deviation < 4000) {
            decay = 0;
        } else if (deviation < 8096) {
            decay = static_cast<int16_t>(((deviation - 4000) * decay) >> 12);
        }
        if (lowLevel != 0) decay = 0;
    }
    return decay;
}

// The gains ramp linearly inside each sub-frame; every band gets the same.
void applyGains(int16_t* const* out, size_t bands, int perMs, int perMsShift, const int64_t* gains) {
    // Sub-frame 0 starts from the carried gain, which the limiter has not
    // seen against this frame: loud samples saturate there instead of wrapping.
    for (int k = 0; k < 10; ++k) {
        // The ramp runs in Q20, and the factor already includes the division by the samples per
        // millisecond: 2 for 8 samples, 1 for 16.
        const int64_t delta = (gains[k + 1] - gains[k]) * (int64_t{16} >> perMsShift);
        int64_t g = gains[k] * 16;
        for (int n = 0; n < perMs; ++n) {
            const size_t at = static_cast<size_t>(k * perMs + n);
            for (size_t b = 0; b < bands; ++b) {
                const int64_t x = out[b][at];
                if (k == 0) {
                    // The probe is the output divided by 8, so values above 4095 or below -4096
                    // lie outside 16 bits. The continue skips one band's sample only; the gain
                    // still advances for all bands.
                    const int64_t probe = (x * ((g + 127) >> 7)) >> 16;
                    if (probe > 4095) {
                        out[b][at] = 32767;
                        continue;
                    }
                    if (probe < -4096) {
                        out[b][at] = -32768;
                        continue;
                    }
                }
                out[b][at] = static_cast<int16_t>(std::clamp<int64_t>((x * (g >> 4)) >> 16, -32768, 32767));
            }
            g += delta;
        }
    }
}

}  // namespace

int LumAgc_ApplyDigitalGain(LumAgcDigital* dg, const int16_t* const* in, size_t bands, int16_t* const* out,
                            uint32_t rate, int16_t lowLevel) {
    int perMs;
    int perMsShift;
    if (rate == 8000) {
        perMs = 8;
        perMsShift = 3;
    } else if (rate == 16000 || rate == 32000 || rate == 48000) {
        perMs = 16;
        perMsShift = 4;
    } else {
        return -1;
    }
    const size_t frame = 10 * static_cast<size_t>(perMs);
    for (size_t b = 0; b < bands; ++b) {
        if (in[b] != out[b]) std::memmove(out[b], in[b], frame * sizeof(int16_t));
    }

    // Runs on the signal before any gain, and before decayFor, which reads the deviation updated
    // here.
    int32_t r = LumAgc_VadUpdate(&dg->vadNearEnd, out[0], frame);
    // Far-end activity makes near-end speech less believable: a ratio of 1024 against a far end of
    // 2048 drops to 256. The far end counts only after eight frames since the reset.
    if (dg->vadFarEnd.counter > 10) r = (3 * r - dg->vadFarEnd.logRatio) >> 2;

    const int16_t decay = decayFor(*dg, r, lowLevel);

    int32_t env[10];
    for (int k = 0; k < 10; ++k) {
        int32_t peak = 0;
        const int16_t* s = out[0] + k * perMs;
        for (int n = 0; n < perMs; ++n) peak = std::max(peak, int32_t{s[n]} * s[n]);
        env[k] = peak;
    }

    // gains[k] and gains[k + 1] are the values at the start and end of sub-frame k; entry 0 is
    // where the previous frame ended.
    int64_t gains[11];
    gains[0] = dg->gain;
    int lastZeros = 31;
    int lastFrac = 0;
    followEnvelopes(dg, env, decay, gains, &lastZeros, &lastFrac);
    applyGate(dg, lastZeros, lastFrac, gains);
    // Comes after the gate so that nothing raises a gain again. The loop below only lowers gains,
    // and it makes each ramp from sub-frame 1 on start no higher than the limited gain at its end.
    applyLimiter(env, gains);
    // Falls take effect one sub-frame early; rises do not.
    for (int k = 1; k < 10; ++k) gains[k] = std::min(gains[k], gains[k + 1]);
    dg->gain = static_cast<int32_t>(std::clamp<int64_t>(gains[10], 0, kMaxInt32));

    applyGains(out, bands, perMs, perMsShift, gains);
    return 0;
}
