/*
 * Gives speexdsp's resampler a mono and an interleaved stereo form. A mono object owns one library
 * state; a stereo object owns none and hands each side to a mono child of its own. Creation,
 * processing, reset and destruction therefore recurse one level, and null children end the
 * recursion. Processing keeps filter history between calls, so blocks of a stream must arrive in
 * order until a reset. Reconfiguring keeps the object and only clears its history when the
 * settings match, and otherwise replaces it through the caller's pointer.
 */
#include "media/avprocess/audio_process_utility/lum_sinc_resampler.h"

#include <speex/speex_resampler.h>

#include <algorithm>
#include <cstdlib>
#include <numeric>

struct LumSincResampler {
    int inRate;
    int outRate;
    int channels;
    int quality;
    SpeexResamplerState* state;  // one-channel objects only
    LumSincResampler* left;      // two-channel objects only: the children do the work
    LumSincResampler* right;
};

namespace {

constexpr int kMaxQuality = 10;

// Zeroed memory leaves state and both children null, which lets LumSinc_Destroy take an object at
// any stage of construction.
LumSincResampler* newObject(int channels, int inRate, int outRate, int quality) {
    auto* r = static_cast<LumSincResampler*>(std::calloc(1, sizeof(LumSincResampler)));
    if (!r) return nullptr;
    r->inRate = inRate;
    r->outRate = outRate;
    r->channels = channels;
    r->quality = quality;
    return r;
}

void setError(int* error, int value) {
    if (error) *error = value;
}

}  // namespace

LumSincResampler* LumSinc_Create(int channels, uint32_t ratioNum, uint32_t ratioDen, int inRate, int outRate,
                                 int quality, int* error) {
    if (quality > kMaxQuality || quality < 0 || (channels != 1 && channels != 2) || inRate <= 0 || outRate <= 0 ||
        ratioNum == 0 || ratioDen == 0) {
        setError(error, kLumSincInvalidArgument);
        return nullptr;
    }
    LumSincResampler* r = newObject(channels, inRate, outRate, quality);
    if (!r) {
        setError(error, RESAMPLER_ERR_ALLOC_FAILED);
        return nullptr;
    }
    if (channels == 2) {
        int err = 0;
        // The right child is tried only after the left succeeds, so err holds the reason of the
        // one that failed.
        r->left = LumSinc_Create(1, ratioNum, ratioDen, inRate, outRate, quality, &err);
        if (r->left) r->right = LumSinc_Create(1, ratioNum, ratioDen, inRate, outRate, quality, &err);
        if (!r->left || !r->right) {
            LumSinc_Destroy(r);
            setError(error, err);
            return nullptr;
        }
        setError(error, 0);
        return r;
    }
    // For example 48000:16000 has the common factor 16000 and reaches the library as 3:1.
    const uint32_t g = std::gcd(ratioNum, ratioDen);
    int err = 0;
    r->state = speex_resampler_init_frac(1, ratioNum / g, ratioDen / g, static_cast<spx_uint32_t>(inRate),
                                         static_cast<spx_uint32_t>(outRate), quality, &err);
    if (!r->state) {
        std::free(r);
        // A null result must not come with code 0, which callers read as success, hence the
        // fallback.
        setError(error, err != 0 ? err : RESAMPLER_ERR_ALLOC_FAILED);
        return nullptr;
    }
    setError(error, 0);
    return r;
}

LumSincResampler* LumSinc_CreateSimple(int channels, int inRate, int outRate, int quality, int* error) {
    // A negative rate is clamped to 0 instead of wrapping to a huge unsigned ratio; Create then
    // refuses it.
    return LumSinc_Create(channels, static_cast<uint32_t>(std::max(inRate, 0)), static_cast<uint32_t>(std::max(outRate, 0)),
                          inRate, outRate, quality, error);
}

void LumSinc_Destroy(LumSincResampler* resampler) {
    if (!resampler) return;
    if (resampler->state) speex_resampler_destroy(resampler->state);
    LumSinc_Destroy(resampler->left);
    LumSinc_Destroy(resampler->right);
    std::free(resampler);
}

int LumSinc_Process(LumSincResampler* resampler, int channel, const int16_t* in, uint32_t* inCount, int16_t* out,
                    uint32_t* outCount) {
    if (!resampler || !in || !inCount || !out || !outCount) return -1;
    if (resampler->channels == 1) {
        // The speexdsp state has one channel; another index would reach past it.
        if (channel != 0 || !resampler->state) return -1;
        // The library overwrites these lengths with what it really consumed and produced, and they
        // go back to the caller whatever the return code.
        spx_uint32_t inLen = *inCount, outLen = *outCount;
        const int rc = speex_resampler_process_int(resampler->state, 0, in, &inLen, out, &outLen);
        *inCount = inLen;
        *outCount = outLen;
        return rc;
    }
    // Counts cover both channels, so an odd one rounds down: 7 values make 3 per side and the last
    // stays unconsumed.
    const uint32_t inHalf = *inCount / 2;
    const uint32_t outHalf = *outCount / 2;
    // The extra element keeps a request for zero frames from being malloc(0), whose permitted null
    // result would look like a failed allocation.
    auto* inBuf = static_cast<int16_t*>(std::malloc(sizeof(int16_t) * (inHalf + 1)));
    auto* outBuf = static_cast<int16_t*>(std::malloc(sizeof(int16_t) * (outHalf + 1)));
    int rc = (inBuf && outBuf) ? 0 : -1;
    uint32_t consumed = 0, produced = 0;
    LumSincResampler* sides[2] = {resampler->left, resampler->right};
    for (int side = 0; side < 2 && rc == 0; ++side) {
        for (uint32_t i = 0; i < inHalf; ++i) inBuf[i] = in[2 * i + side];
        uint32_t inLen = inHalf, outLen = outHalf;
        if (LumSinc_Process(sides[side], 0, inBuf, &inLen, outBuf, &outLen) != 0) {
            rc = -1;
            break;
        }
        for (uint32_t i = 0; i < outLen && 2 * i + side < *outCount; ++i) out[2 * i + side] = outBuf[i];
        // Summing both sides turns per-channel counts back into interleaved ones: 160 consumed by
        // each gives 320.
        consumed += inLen;
        produced += outLen;
    }
    std::free(inBuf);
    std::free(outBuf);
    if (rc == 0) {
        *inCount = consumed;
        *outCount = produced;
    }
    return rc;
}

int LumSinc_Reset(LumSincResampler* resampler) {
    if (!resampler) return 0;
    if (resampler->state) speex_resampler_reset_mem(resampler->state);
    LumSinc_Reset(resampler->left);
    LumSinc_Reset(resampler->right);
    return 0;
}

// The old object goes first, so after a failure *held is null and the previous stream state is
// gone. A null *held is accepted on entry.
int LumSinc_Recreate(LumSincResampler** held, int channels, int inRate, int outRate, int quality) {
    if (!held) return -1;
    LumSinc_Destroy(*held);
    int err = 0;
    *held = LumSinc_CreateSimple(channels, inRate, outRate, quality, &err);
    return *held ? 0 : -1;
}

int LumSinc_Reconfigure(LumSincResampler** held, int channels, int inRate, int outRate, int quality) {
    if (!held || !*held) return -1;
    // This refers into the object that Recreate frees, so r must not be read after that call.
    const LumSincResampler& r = **held;
    if (r.inRate == inRate && r.outRate == outRate && r.channels == channels && r.quality == quality) {
        return LumSinc_Reset(*held);
    }
    return LumSinc_Recreate(held, channels, inRate, outRate, quality);
}
