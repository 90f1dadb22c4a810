#include "media/avprocess/audio_process_utility/lum_linear_converter.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "media/avprocess/audio_process_utility/lum_spl.h"

namespace {

// Output length in 64 bits; 0 for bad rates or a result that does not fit an int.
int outputLength(int n, int inRate, int outRate) {
    if (n <= 0 || inRate <= 0 || outRate <= 0) return 0;
    const int64_t m = int64_t{n} * outRate / inRate;
    return m > std::numeric_limits<int>::max() ? 0 : static_cast<int>(m);
}

// Interpolates m samples from the n samples at `in`; reads past `available`
// samples take the last available one.
void interpolate(int16_t* out, const int16_t* in, int n, int available, int m) {
    for (int i = 0; i < m; ++i) {
        const int64_t pos = int64_t{i} * n;
        const int k = static_cast<int>(pos / m);
        const int64_t f = pos % m;
        const int64_t a = in[std::min(k, available - 1)];
        const int64_t b = in[std::min(k + 1, available - 1)];
        // Half is added, then the division truncates toward zero like the
        // rest of the chain's fixed-point steps: a negative sample comes out
        // up to 1 LSB higher than a rounding would give.
        const int64_t num = (m >> 1) + (m - f) * a + f * b;
        out[i] = static_cast<int16_t>(num / m);
    }
}

}  // namespace

int LumLinear_Convert(int16_t* out, const int16_t* in, int n, int inRate, int outRate) {
    if (!out || !in) return 0;
    const int m = outputLength(n, inRate, outRate);
    if (m == 0) return 0;
    interpolate(out, in, n, n, m);
    return m;
}

int LumLinearConverter_Init(int inRate, int outRate, LumLinearConverter* converter) {
    if (!converter) return -1;
    LumLinearConverter_Clear(converter);
    converter->inRate = inRate;
    converter->outRate = outRate;
    converter->up = inRate < outRate ? 1 : 0;
    converter->initialised = 1;
    return 0;
}

int LumLinearConverter_Clear(LumLinearConverter* converter) {
    if (!converter) return -1;
    std::memset(converter, 0, sizeof(*converter));
    return 0;
}

int LumLinearConverter_Process(int16_t* out, const int16_t* in, int n, LumLinearConverter* converter) {
    if (!out || !in || !converter || n < 0 || !converter->initialised) return -1;
    LumLinearConverter& c = *converter;
    if (c.fill + n >= kLumLinearHistorySamples) {
        const int unread = c.fill - c.readPosition;
        std::memmove(c.history, c.history + c.readPosition, sizeof(int16_t) * static_cast<size_t>(unread));
        c.readPosition = 0;
        c.fill = unread;
    }
    // A block the history cannot hold is refused rather than written past its end.
    if (c.fill + n > kLumLinearHistorySamples) return -1;
    std::memcpy(c.history + c.fill, in, sizeof(int16_t) * static_cast<size_t>(n));
    c.fill += n;
    if (c.fill - c.readPosition < n + c.up) return 0;
    const int m = outputLength(n, c.inRate, c.outRate);
    if (m > 0) interpolate(out, c.history + c.readPosition, n, c.fill - c.readPosition, m);
    c.readPosition += n;
    return m;
}

void LumSpl_ScaleAdd(int16_t* x, int n, int a, int b, const int16_t* add, int addCount) {
    if (!x) return;
    for (int i = 0; i < n; ++i) {
        int64_t v = x[i];
        v = a >= b ? static_cast<int64_t>(static_cast<uint64_t>(v) << std::min(a - b, 40)) : v >> std::min(b - a, 40);
        if (add && i < addCount) v += add[i];
        x[i] = static_cast<int16_t>(std::min<int64_t>(32767, std::max<int64_t>(-32768, v)));
    }
}
