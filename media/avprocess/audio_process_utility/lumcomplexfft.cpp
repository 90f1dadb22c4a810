#include "media/avprocess/audio_process_utility/lumcomplexfft.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "media/avprocess/audio_process_utility/lum_spl.h"

namespace {

constexpr int kTableSize = 1024;
// Complex buffer of the real transforms: 1024 int16 pairs on the stack.
constexpr int kRealBufferValues = 2 * 1024;

// 32-bit products and sums that wrap as two's complement, without undefined overflow.
inline int32_t wmul(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b)); }
inline int32_t wadd(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
inline int32_t wsub(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }

struct SineTable {
    int16_t v[kTableSize];
    SineTable() {
        for (int i = 0; i < kTableSize; ++i) {
            v[i] = static_cast<int16_t>(std::trunc(32767.0 * std::sin(2.0 * M_PI * i / kTableSize)));
        }
    }
};

struct WindowTable {
    int16_t v[256];
    WindowTable() {
        for (int i = 0; i <= 96; ++i) v[i] = static_cast<int16_t>(std::lround(16384.0 * std::sin(M_PI * i / 192.0)));
        for (int i = 96; i <= 160; ++i) v[i] = 16384;
        for (int i = 1; i <= 95; ++i) v[256 - i] = v[i];
    }
};

const SineTable kSine;
const WindowTable kWindow;

// One radix-2 pass structure shared by the forward transforms. `bias` is the
// rounding added before the final shift (0 for the real core, which keeps
// only the +1 of the twiddle product).
void forwardButterflies(int16_t* d, int stages, int32_t bias) {
    const int n = 1 << stages;
    const int16_t* table = kSine.v;
    int k = 9;
    for (int l = 1; l < n; l <<= 1, --k) {
        const int istep = l << 1;
        for (int m = 0; m < l; ++m) {
            const int tw = m << k;
            const int32_t wr = table[tw + 256];
            const int32_t wi = -table[tw];
            for (int i = m; i < n; i += istep) {
                const int j = i + l;
                const int32_t tr = wadd(wsub(wmul(wr, d[2 * j]), wmul(wi, d[2 * j + 1])), 1) >> 1;
                const int32_t ti = wadd(wadd(wmul(wr, d[2 * j + 1]), wmul(wi, d[2 * j])), 1) >> 1;
                const int32_t qr = wmul(d[2 * i], 16384);
                const int32_t qi = wmul(d[2 * i + 1], 16384);
                d[2 * j] = static_cast<int16_t>(wadd(wsub(qr, tr), bias) >> 15);
                d[2 * j + 1] = static_cast<int16_t>(wadd(wsub(qi, ti), bias) >> 15);
                d[2 * i] = static_cast<int16_t>(wadd(wadd(qr, tr), bias) >> 15);
                d[2 * i + 1] = static_cast<int16_t>(wadd(wadd(qi, ti), bias) >> 15);
            }
        }
    }
}

int inverseButterflies(int16_t* d, int stages) {
    const int n = 1 << stages;
    const int16_t* table = kSine.v;
    int scale = 0;
    int k = 9;
    for (int l = 1; l < n; l <<= 1, --k) {
        // Scale the stage down when its input could overflow the butterflies.
        const int32_t mx = LumFft_MaxAbs(d, 2 * n);
        int shift = 0;
        int32_t bias = 8192;
        if (mx > 13573) {
            ++shift;
            bias = 16384;
        }
        if (mx > 27146) {
            ++shift;
            bias = 32768;
        }
        scale += shift;
        const int istep = l << 1;
        for (int m = 0; m < l; ++m) {
            const int tw = m << k;
            const int32_t wr = table[tw + 256];
            const int32_t wi = table[tw];
            for (int i = m; i < n; i += istep) {
                const int j = i + l;
                const int32_t tr = wadd(wsub(wmul(wr, d[2 * j]), wmul(wi, d[2 * j + 1])), 1) >> 1;
                const int32_t ti = wadd(wadd(wmul(wr, d[2 * j + 1]), wmul(wi, d[2 * j])), 1) >> 1;
                const int32_t qr = wmul(d[2 * i], 16384);
                const int32_t qi = wmul(d[2 * i + 1], 16384);
                d[2 * j] = static_cast<int16_t>(wadd(wsub(qr, tr), bias) >> (14 + shift));
                d[2 * j + 1] = static_cast<int16_t>(wadd(wsub(qi, ti), bias) >> (14 + shift));
                d[2 * i] = static_cast<int16_t>(wadd(wadd(qr, tr), bias) >> (14 + shift));
                d[2 * i + 1] = static_cast<int16_t>(wadd(wadd(qi, ti), bias) >> (14 + shift));
            }
        }
    }
    return scale;
}

bool validRealOrder(int order) { return order >= 1 && order <= kLumFftMaxOrder; }

}  // namespace

const int16_t* LumFft_SineTable() { return kSine.v; }
const int16_t* LumFft_WindowTable() { return kWindow.v; }

namespace {

// Index pairs (i, reverse(i)) with i < reverse(i), in increasing i, per
// number of stages; the running reversed index of the plain loop makes them once.
struct ReversalPairs {
    std::vector<std::pair<uint16_t, uint16_t>> pairs[kLumFftMaxOrder + 1];
    ReversalPairs() {
        for (int stages = 0; stages <= kLumFftMaxOrder; ++stages) {
            const int n = 1 << stages;
            const int nn = n - 1;
            int mr = 0;
            for (int m = 1; m <= nn; ++m) {
                int l = n;
                do {
                    l >>= 1;
                } while (l > nn - mr);
                mr = (mr & (l - 1)) + l;
                if (mr > m) pairs[stages].emplace_back(static_cast<uint16_t>(m), static_cast<uint16_t>(mr));
            }
        }
    }
};

const ReversalPairs kReversal;

}  // namespace

int LumFft_BitReverse(int16_t* complexData, int stages) {
    if (!complexData || stages < 0 || stages > kLumFftMaxOrder) return -1;
    // Whole (real, imaginary) pairs move together.
    for (const auto& [a, b] : kReversal.pairs[stages]) {
        std::swap(complexData[2 * a], complexData[2 * b]);
        std::swap(complexData[2 * a + 1], complexData[2 * b + 1]);
    }
    return 0;
}

int LumFft_Forward(int16_t* complexData, int stages) {
    if (!complexData || stages < 0 || stages > kLumFftMaxOrder) return -1;
    forwardButterflies(complexData, stages, 16384);
    return 0;
}

int LumFft_Inverse(int16_t* complexData, int stages) {
    if (!complexData || stages < 0 || stages > kLumFftMaxOrder) return -1;
    return inverseButterflies(complexData, stages);
}

int16_t LumFft_MaxAbs(const int16_t* values, int length) {
    if (!values || length <= 0) return 0;
    return LumSpl_MaxAbs16(values, static_cast<size_t>(length));
}

int LumFft_RealForwardCore(int16_t* buffer, int order, int half) {
    if (!buffer || !validRealOrder(order) || half != (1 << (order - 1))) return -1;
    const int n = 1 << order;
    const int m = half;
    forwardButterflies(buffer, order - 1, 0);

    const int32_t c = buffer[0];
    const int32_t d = buffer[1];
    buffer[0] = static_cast<int16_t>((c + d) >> 1);
    buffer[1] = 0;
    buffer[2 * m] = static_cast<int16_t>((c - d) >> 1);
    buffer[2 * m + 1] = 0;

    const int step = kTableSize / n;
    for (int k = 1; k <= m / 2; ++k) {
        const int32_t a = buffer[2 * k];
        const int32_t b = buffer[2 * k + 1];
        const int32_t cc = buffer[2 * (m - k)];
        const int32_t dd = buffer[2 * (m - k) + 1];
        const int32_t cs = kSine.v[k * step + 256];
        const int32_t sn = kSine.v[k * step];
        const int32_t t = wadd(wsub(wmul(cs, dd + b), wmul(sn, a - cc)), 2) >> 2;
        const int32_t u = wsub(wsub(2, wmul(cs, a - cc)), wmul(sn, dd + b)) >> 2;
        const int32_t sum = wmul(cc + a, 8192);
        const int32_t diff = wmul(b - dd, 8192);
        buffer[2 * k] = static_cast<int16_t>(wadd(t, sum) >> 15);
        buffer[2 * k + 1] = static_cast<int16_t>(wadd(diff, u) >> 15);
        buffer[2 * (m - k)] = static_cast<int16_t>(wsub(sum, t) >> 15);
        buffer[2 * (m - k) + 1] = static_cast<int16_t>(wsub(u, diff) >> 15);
    }
    return 0;
}

int LumFft_RealInverseCore(int16_t* buffer, int order, int half) {
    if (!buffer || !validRealOrder(order) || half <= 0 || half != (1 << (order - 1))) return -1;
    const int n = 1 << order;
    const int m = half;
    const int32_t b0 = buffer[0];
    const int32_t c0 = buffer[2 * m];
    buffer[0] = static_cast<int16_t>(b0 + c0);
    buffer[1] = static_cast<int16_t>(b0 - c0);
    buffer[2 * m] = 0;
    buffer[2 * m + 1] = 0;

    const int step = kTableSize / n;
    for (int k = 1; k <= m / 2; ++k) {
        const int32_t e = buffer[2 * k];
        const int32_t g = buffer[2 * k + 1];
        const int32_t d2 = buffer[2 * (m - k)];
        const int32_t f = buffer[2 * (m - k) + 1];
        const int32_t sn = kSine.v[k * step];
        const int32_t cs = kSine.v[k * step + 256];
        const int32_t mm = wsub(wsub(1, wmul(f + g, cs)), wmul(sn, e - d2)) >> 1;
        const int32_t ll = wadd(wsub(wmul(cs, e - d2), wmul(f + g, sn)), 1) >> 1;
        const int32_t sum = wmul(d2 + e, 16384);
        const int32_t diff = wmul(g - f, 16384);
        buffer[2 * k] = static_cast<int16_t>(wadd(wadd(mm, sum), 8192) >> 14);
        buffer[2 * k + 1] = static_cast<int16_t>(wadd(wadd(ll, diff), 8192) >> 14);
        buffer[2 * (m - k)] = static_cast<int16_t>(wadd(wsub(sum, mm), 8192) >> 14);
        buffer[2 * (m - k) + 1] = static_cast<int16_t>(wadd(wsub(ll, diff), 8192) >> 14);
    }
    LumFft_BitReverse(buffer, order - 1);
    return inverseButterflies(buffer, order - 1);
}

int LumFft_RealForward(int order, const int16_t* in, int16_t* out) {
    if (!in || !out || !validRealOrder(order)) return -1;
    const int n = 1 << order;
    int16_t buffer[kRealBufferValues];
    std::memcpy(buffer, in, sizeof(int16_t) * static_cast<size_t>(n));
    LumFft_BitReverse(buffer, order - 1);
    LumFft_RealForwardCore(buffer, order, n / 2);
    std::memcpy(out, buffer, sizeof(int16_t) * static_cast<size_t>(n + 2));
    return 0;
}

int LumFft_RealInverse(int order, const int16_t* spectrum, int16_t* out) {
    if (!spectrum || !out || !validRealOrder(order)) return -1;
    const int n = 1 << order;
    int16_t buffer[kRealBufferValues];
    std::memcpy(buffer, spectrum, sizeof(int16_t) * static_cast<size_t>(n + 2));
    const int scale = LumFft_RealInverseCore(buffer, order, n / 2);
    std::memcpy(out, buffer, sizeof(int16_t) * static_cast<size_t>(n));
    return scale;
}

int LumFft_RealForwardNorm(int count, const int16_t* in, int16_t* out) {
    if (count <= 0 || !in || !out) return -1;
    const int order = LumFft_CeilLog2(count);
    if (!validRealOrder(order)) return -1;
    const int padded = std::max(count, 1 << order);
    auto* buffer = static_cast<int16_t*>(std::calloc(static_cast<size_t>(padded), sizeof(int16_t)));
    if (!buffer) return -1;
    std::memcpy(buffer, in, sizeof(int16_t) * static_cast<size_t>(count));
    const int16_t peak = LumFft_MaxAbs(buffer, count);
    const int shift = peak == 0 ? 0 : LumSpl_Norm16(peak);
    LumFft_ShiftLeft(buffer, buffer, count, shift);
    const int rc = LumFft_RealForward(order, buffer, out);
    std::free(buffer);
    return rc < 0 ? -1 : shift;
}

int LumFft_RealInverseNorm(int count, int shift, const int16_t* spectrum, int16_t* out) {
    if (count <= 0 || !spectrum || !out) return -1;
    const int order = LumFft_CeilLog2(count);
    int16_t samples[1 << kLumFftMaxOrder];
    const int scale = LumFft_RealInverse(order, spectrum, samples);
    if (scale < 0) return -1;
    std::memcpy(out, samples, sizeof(int16_t) * static_cast<size_t>(count));
    LumFft_Rescale(out, count, scale, shift);
    return 0;
}

int LumFft_RealForwardFull(int order, const int16_t* in, int16_t* out) {
    if (!in || !out || !validRealOrder(order)) return -1;
    const int n = 1 << order;
    int16_t buffer[kRealBufferValues];
    for (int i = 0; i < n; ++i) {
        buffer[2 * i] = in[i];
        buffer[2 * i + 1] = 0;
    }
    LumFft_BitReverse(buffer, order);
    LumFft_Forward(buffer, order);
    std::memcpy(out, buffer, sizeof(int16_t) * static_cast<size_t>(n + 2));
    return 0;
}

int LumFft_RealInverseFull(int order, const int16_t* spectrum, int16_t* out) {
    if (!spectrum || !out || !validRealOrder(order)) return -1;
    const int n = 1 << order;
    int16_t buffer[kRealBufferValues];
    std::memcpy(buffer, spectrum, sizeof(int16_t) * static_cast<size_t>(n + 2));
    for (int k = n / 2 + 1; k < n; ++k) {
        buffer[2 * k] = buffer[2 * (n - k)];
        buffer[2 * k + 1] = static_cast<int16_t>(-buffer[2 * (n - k) + 1]);
    }
    LumFft_BitReverse(buffer, order);
    const int scale = LumFft_Inverse(buffer, order);
    for (int i = 0; i < n; ++i) out[i] = buffer[2 * i];
    return scale;
}

int LumFft_ShiftLeft(const int16_t* in, int16_t* out, int n, int s) {
    if (s & 0x8000) return -1;
    if (!in || !out) return -1;
    for (int i = 0; i < n; ++i) {
        out[i] = s >= 16 ? 0 : static_cast<int16_t>(static_cast<uint32_t>(int32_t{in[i]}) << s);
    }
    return 0;
}

void LumFft_Rescale(int16_t* x, int n, int a, int b) {
    if (!x) return;
    for (int i = 0; i < n; ++i) {
        int64_t v = x[i];
        if (a >= b) v = static_cast<int64_t>(static_cast<uint64_t>(v) << std::min(a - b, 40));
        else v >>= std::min(b - a, 40);
        x[i] = LumSpl_Sat16(static_cast<int32_t>(std::min<int64_t>(32767, std::max<int64_t>(-32768, v))));
    }
}

int LumFft_CeilLog2(int32_t v) {
    uint32_t u = static_cast<uint32_t>(v < 0 ? ~v : v);
    int n = 0;
    while (n < 32 && (uint64_t{1} << n) < u) ++n;
    return n;
}

int LumFft_PowerSpectrum(const int16_t* spectrum, int n, int64_t* power) {
    if (!spectrum || !power || n < 2) return -1;
    const int half = n / 2;
    power[0] = int64_t{spectrum[0]} * spectrum[0];
    for (int k = 1; k < half; ++k) {
        power[k] = int64_t{spectrum[2 * k]} * spectrum[2 * k] + int64_t{spectrum[2 * k + 1]} * spectrum[2 * k + 1];
    }
    power[half] = int64_t{spectrum[2 * half]} * spectrum[2 * half];
    return 0;
}

int LumFft_Window(const int16_t* in, int16_t* out) {
    if (!in || !out) return -1;
    for (int i = 0; i < 256; ++i) out[i] = static_cast<int16_t>((int32_t{in[i]} * kWindow.v[i] + 8192) >> 14);
    return 0;
}
