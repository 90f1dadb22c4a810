#include "media/avprocess/panorama/panorama_lens.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "media/avprocess/panorama/panorama_image.h"
#include "media/avprocess/panorama/panorama_log.h"

namespace kmedia::avprocess::panorama {

namespace {

constexpr int kMaxBisectionSteps = 5000;

struct Point {
    double x, y;
};

Point moved(double k1, Point p) {
    const double f = lensFactor(k1, 0, p.x, p.y);
    return {f * p.x, f * p.y};
}

// Which side of the line through a and b the point lies on, scaled by the
// line's length.
double side(Point a, Point b, Point p) {
    const double dx = b.x - a.x;
    const double dy = b.y - a.y;
    return p.x * dy - p.y * dx + (dx * a.y - dy * a.x);
}

// ceil(v) as int32 when it lies in (0, kMaxDimension], else 0.
int32_t boundedCeil(double v) {
    if (!(v > 0) || v > kMaxDimension) return 0;
    return static_cast<int32_t>(std::ceil(v));
}

}  // namespace

double lensFactor(double k1, double k2, double x, double y) {
    const double rho = static_cast<float>(x * x + y * y);
    return 1 + k1 * rho + k2 * rho * rho;
}

LensSizes lensSizes(int32_t width, int32_t height, double k1, double k2) {
    LensSizes s;
    const int32_t hw = width / 2;
    const int32_t hh = height / 2;
    const double corner = lensFactor(k1, k2, hw, hh);
    s.cx = boundedCeil(hw * corner);
    s.cy = boundedCeil(hh * corner);
    s.cornerWidth = 2 * s.cx;
    s.cornerHeight = 2 * s.cy;
    const int32_t midX = boundedCeil(hw * lensFactor(k1, k2, hw, 0));
    const int32_t midY = boundedCeil(hh * lensFactor(k1, k2, 0, hh));
    s.midWidth = 2 * midX;
    s.midHeight = 2 * midY;
    s.ok = s.cx > 0 && s.cy > 0 && midX > 0 && midY > 0 && s.midWidth <= kMaxDimension &&
           s.midHeight <= kMaxDimension;
    return s;
}

namespace {

// Where the lens puts every source pixel of one source layout, and what a
// target of it is written from.
struct Splat {
    int32_t width = 0, height = 0, linesize = 0;  // source
    int32_t Wm = 0, Hm = 0, outLinesize = 0;
    double k1 = 0, k2 = 0;
    bool chroma = false;
    int64_t srcChromaStep = 0;  // bytes from one source chroma row to the next
    int32_t srcChromaRows = 0, srcChromaSamples = 0, srcPairStep = 1;
};

// Runs the lens over every source pixel in row order. Each pixel (i, j)
// goes to the floor and ceil rows and columns of its moved point that lie
// in the output: luma(r, c, i, j) for each, then chroma(r / 2, c / 2, i, j)
// for each when the pixel has a chroma sample. A later call for the same
// target overrides an earlier one.
template <typename Luma, typename Chroma>
void runSplat(const Splat& g, Luma&& luma, Chroma&& chroma) {
    const int32_t hw = g.width / 2;
    const int32_t hh = g.height / 2;
    // Target row' = row - (cy - Hm / 2) = floor or ceil of Y, plus Hm / 2;
    // columns likewise.
    const int32_t halfWidth = g.Wm / 2;
    const int32_t halfHeight = g.Hm / 2;
    std::vector<int32_t> columnFirst(static_cast<size_t>(g.width));
    std::vector<int32_t> columnLast(columnFirst.size());
    std::vector<int32_t> rowFirst(columnFirst.size());
    std::vector<int32_t> rowLast(columnFirst.size());
    const double limit = 4.0 * kMaxDimension;
    for (int32_t i = 0; i < g.height; ++i) {
        const bool rowHasChroma = g.chroma && i / 2 < g.srcChromaRows;
        const int32_t y = i - hh;
        // First the targets of the whole row, without branches, so that the
        // compiler can keep the arithmetic in vector registers.
        for (int32_t j = 0; j < g.width; ++j) {
            const int32_t x = j - hw;
            // The model takes x^2 + y^2 in single precision.
            const double rho = static_cast<float>(int64_t{x} * x + int64_t{y} * y);
            const double f = 1 + g.k1 * rho + g.k2 * rho * rho;
            // Clamped far outside the picture: such targets are dropped below.
            const double X = std::min(std::max(f * x, -limit), limit);
            const double Y = std::min(std::max(f * y, -limit), limit);
            const int32_t truncX = static_cast<int32_t>(X);
            const int32_t truncY = static_cast<int32_t>(Y);
            const int32_t floorX = truncX - (X < truncX ? 1 : 0);
            const int32_t floorY = truncY - (Y < truncY ? 1 : 0);
            columnFirst[j] = std::max(floorX + halfWidth, 0);
            columnLast[j] = std::min(floorX + (X > floorX ? 1 : 0) + halfWidth, g.Wm - 1);
            rowFirst[j] = std::max(floorY + halfHeight, 0);
            rowLast[j] = std::min(floorY + (Y > floorY ? 1 : 0) + halfHeight, g.Hm - 1);
        }
        for (int32_t j = 0; j < g.width; ++j) {
            const int64_t rowFirstJ = rowFirst[j];
            const int64_t rowLastJ = rowLast[j];
            const int64_t columnFirstJ = columnFirst[j];
            const int64_t columnLastJ = columnLast[j];
            if (rowFirstJ > rowLastJ || columnFirstJ > columnLastJ) continue;
            for (int64_t r = rowFirstJ; r <= rowLastJ; ++r) {
                for (int64_t c = columnFirstJ; c <= columnLastJ; ++c) luma(r, c, i, j);
            }
            if (!rowHasChroma || j / 2 >= g.srcChromaSamples) continue;
            // Every luma target writes the chroma sample it falls in; the
            // samples of the targets above are these, each written once.
            for (int64_t r = rowFirstJ >> 1; r <= rowLastJ >> 1; ++r) {
                for (int64_t c = columnFirstJ >> 1; c <= columnLastJ >> 1; ++c) chroma(r, c, i, j);
            }
        }
    }
}

// The splat turned round: for every output luma byte (Wm a row) and chroma
// sample (outLinesize / 2 a row) the source offset that the splat writes
// there last, or -1 where it writes nothing and the fill stays. The same
// for every picture of one layout and lens, so pictures after the first
// are a gather, as from a prebuilt remap table.
struct UndistortMap {
    Splat key;
    std::vector<int32_t> luma;
    std::vector<int32_t> chroma;  // offsets into the U plane, the same into V
};

bool sameLayout(const Splat& a, const Splat& b) {
    return a.width == b.width && a.height == b.height && a.linesize == b.linesize && a.chroma == b.chroma &&
           a.srcPairStep == b.srcPairStep && a.k1 == b.k1 && a.k2 == b.k2;
}

// Above this many output pixels the map (five bytes a pixel) would cost
// more memory than it saves time; such pictures are splatted directly.
constexpr int64_t kMaxMappedPixels = int64_t{1} << 25;

std::shared_ptr<const UndistortMap> buildMap(const Splat& g) {
    auto map = std::make_shared<UndistortMap>();
    map->key = g;
    map->luma.assign(static_cast<size_t>(int64_t{g.Wm} * g.Hm), -1);
    const int64_t samples = g.outLinesize / 2;
    if (g.chroma) map->chroma.assign(static_cast<size_t>(int64_t{g.Hm / 2} * samples), -1);
    int32_t* const luma = map->luma.data();
    int32_t* const chroma = map->chroma.data();
    const int64_t Wm = g.Wm;
    const int32_t linesize = g.linesize;
    const int64_t chromaStep = g.srcChromaStep;
    const int32_t pairStep = g.srcPairStep;
    runSplat(
        g, [&](int64_t r, int64_t c, int32_t i, int32_t j) { luma[r * Wm + c] = i * linesize + j; },
        [&](int64_t r, int64_t c, int32_t i, int32_t j) {
            chroma[r * samples + c] = static_cast<int32_t>((i / 2) * chromaStep + (j / 2) * pairStep);
        });
    return map;
}

// The map of the last layout and lens undistorted: callers repeat the same
// pair picture after picture.
std::shared_ptr<const UndistortMap> mapFor(const Splat& g) {
    static std::mutex lock;
    static std::shared_ptr<const UndistortMap> last;  // guarded by lock
    {
        std::lock_guard<std::mutex> hold(lock);
        if (last && sameLayout(last->key, g)) return last;
    }
    std::shared_ptr<const UndistortMap> map = buildMap(g);
    std::lock_guard<std::mutex> hold(lock);
    last = map;
    return map;
}

void gather(const UndistortMap& map, const PanoramaImage& source, PanoramaImage& out, uint8_t fillY, uint8_t fillU,
            uint8_t fillV) {
    const Splat& g = map.key;
    const int32_t* m = map.luma.data();
    for (int32_t r = 0; r < g.Hm; ++r, m += g.Wm) {
        uint8_t* row = out.Y + int64_t{r} * out.linesize;
        for (int32_t c = 0; c < g.Wm; ++c) {
            const int32_t from = m[c];
            row[c] = from >= 0 ? source.Y[from] : fillY;
        }
        std::memset(row + g.Wm, fillY, static_cast<size_t>(out.linesize - g.Wm));
    }
    if (!g.chroma) return;
    const int32_t samples = out.linesize / 2;
    const int64_t outChromaStep = isInterleaved(out.format) ? out.linesize : out.linesize / 2;
    const int32_t step = out.chromaStep;
    m = map.chroma.data();
    for (int32_t r = 0; r < g.Hm / 2; ++r, m += samples) {
        uint8_t* u = out.U + r * outChromaStep;
        uint8_t* v = out.V + r * outChromaStep;
        for (int32_t c = 0; c < samples; ++c) {
            const int32_t from = m[c];
            u[c * step] = from >= 0 ? source.U[from] : fillU;
            v[c * step] = from >= 0 ? source.V[from] : fillV;
        }
    }
}

}  // namespace

int32_t imageUndistort(double k1, double k2, const PanoramaImage& source, PanoramaImage** slot, uint8_t fillY,
                       uint8_t fillU, uint8_t fillV) {
    const LensSizes s = lensSizes(source.width, source.height, k1, k2);
    if (!s.ok || !source.Y) return -1;
    const int32_t Wm = s.midWidth;
    const int32_t Hm = s.midHeight;
    int32_t linesize = Wm + (source.linesize - source.width);
    if (linesize % 2 != 0) ++linesize;
    PanoramaImage* out = nullptr;
    if (imageConstruct(&out, nullptr, nullptr, 0, Wm, Hm, linesize, source.format, ImageMode::kAllocate) != 0) {
        return -1;
    }

    const bool planar = source.format == kFormatI420 || source.format == kFormatYV12;
    const bool interleaved = isInterleaved(source.format);
    Splat g;
    g.width = source.width;
    g.height = source.height;
    g.linesize = source.linesize;
    g.Wm = Wm;
    g.Hm = Hm;
    g.outLinesize = linesize;
    g.k1 = k1;
    g.k2 = k2;
    g.chroma = (planar || interleaved) && source.U && source.V && out->U && out->V;
    g.srcChromaStep = interleaved ? source.linesize : source.linesize / 2;
    g.srcChromaRows = source.height / 2;
    g.srcChromaSamples = source.linesize / 2;
    g.srcPairStep = source.chromaStep;

    if (int64_t{Wm} * Hm <= kMaxMappedPixels) {
        const std::shared_ptr<const UndistortMap> map = mapFor(g);
        // The gather writes every luma byte, and every chroma sample when
        // there is chroma to carry.
        if (!g.chroma) imageFill(*out, fillY, fillU, fillV);
        gather(*map, source, *out, fillY, fillU, fillV);
    } else {
        imageFill(*out, fillY, fillU, fillV);
        const int64_t outChromaStep = interleaved ? linesize : linesize / 2;
        const int32_t outPairStep = out->chromaStep;
        uint8_t* const outY = out->Y;
        uint8_t* const outU = out->U;
        uint8_t* const outV = out->V;
        runSplat(
            g,
            [&](int64_t r, int64_t c, int32_t i, int32_t j) {
                outY[r * linesize + c] = source.Y[int64_t{i} * source.linesize + j];
            },
            [&](int64_t r, int64_t c, int32_t i, int32_t j) {
                const int64_t from = (i / 2) * g.srcChromaStep + (j / 2) * g.srcPairStep;
                const int64_t to = r * outChromaStep + c * outPairStep;
                outU[to] = source.U[from];
                outV[to] = source.V[from];
            });
    }
    if (*slot) imageFree(slot);
    if (*slot) {
        // A record owned by the caller: it takes the new picture's contents.
        const int32_t ownsRecord = (*slot)->ownsRecord;
        **slot = *out;
        (*slot)->ownsRecord = ownsRecord;
        out->ownsBuffers = 0;
        out->bufferCount = 0;
        for (uint8_t*& b : out->buffer) b = nullptr;
        imageFree(&out);
        return 0;
    }
    *slot = out;
    return 0;
}

int32_t distortCalcK1K2(double level, int32_t width, int32_t height, double* k1, double* k2) {
    const double hw = width / 2;
    const double hh = height / 2;
    const Point p1{-hw, (1 + level) * hh};
    const Point p2{hw, (1 + level) * hh};
    const Point p3{0, hh};
    const Point origin{0, 0};
    double lo = 0;
    double hi = 1;
    double k = 0;
    for (int step = 1; lo < hi; ++step) {
        k = (lo + hi) / 2;
        const Point a = moved(k, p1);
        const Point b = moved(k, p2);
        const Point c = moved(k, p3);
        const double length = std::hypot(b.x - a.x, b.y - a.y);
        const double d = length > 0 ? side(a, b, c) / length : 0;
        if (std::fabs(d) <= 1e-15) {
            PANORAMA_LOG(kLogDebug, "curD = %10.20f\n", d);
            break;
        }
        if (step == kMaxBisectionSteps) {
            PANORAMA_LOG(kLogDebug, "reach max count %d\n", kMaxBisectionSteps);
            break;
        }
        const double so = side(a, b, origin);
        const double sc = side(a, b, c);
        const bool sameSide = (so < 0 && sc < 0) || (so > 0 && sc > 0);
        const double before = k;
        if ((level < 0) == sameSide) {
            hi = k;
        } else {
            lo = k;
        }
        // Bisection has run out of doubles between the bounds.
        if ((lo + hi) / 2 == before) break;
    }
    if (k1) *k1 = k;
    if (k2) *k2 = 0;
    return 0;
}

int32_t distortCalcK1FromCoor(double* k1) {
    static constexpr double kX[] = {100, 82, 63, 46, 34, 24, 17, 14, 14, 18, 26, 35, 49, 66, 82};
    static constexpr double kY[] = {5, 62, 138, 214, 291, 372, 455, 540, 623, 708, 790, 870, 947, 1018, 1073};
    constexpr int kCount = 15;
    const Point centre{640, 360};
    double lo = 0;
    double hi = 10;
    double k = 0;
    for (int step = 1; step <= kMaxBisectionSteps && lo < hi; ++step) {
        k = (lo + hi) / 2;
        Point p[kCount];
        for (int i = 0; i < kCount; ++i) p[i] = moved(k, {kX[i] - centre.x, kY[i] - centre.y});
        const Point a = p[0];
        const Point b = p[kCount - 1];
        const double length = std::hypot(b.x - a.x, b.y - a.y);
        if (!(length > 0)) break;
        const double centreSide = side(a, b, {0, 0});
        double sum = 0;
        for (int i = 1; i < kCount - 1; ++i) {
            const double sp = side(a, b, p[i]);
            const double d = std::fabs(sp) / length;
            sum += (sp < 0) == (centreSide < 0) ? -d : d;
        }
        if (std::fabs(sum) <= 1e-20) break;
        const double before = k;
        if (sum < 0) {
            hi = k;
        } else {
            lo = k;
        }
        if ((lo + hi) / 2 == before) break;
    }
    if (k1) *k1 = k;
    return 0;
}

}  // namespace kmedia::avprocess::panorama
