/*
 * Finds SURF keypoints in a picture's luma plane and describes the surroundings of those it can
 * measure with 64 or 128 floats. The public functions check their arguments and build an integral
 * image, which makes the cost of a box sum independent of its size. Detection fills layers of
 * box-filter responses at growing sizes, keeps local maxima over position and size, and appends
 * them to the caller's list. Description then reads that list, writes the angle back into it, and
 * fills one matrix row per keypoint, in list order. Detection must therefore come first, on the
 * same picture.
 */
#include "media/avprocess/panorama/surf_feature.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "media/avprocess/panorama/panorama_log.h"

namespace kmedia::avprocess::panorama {

namespace {

constexpr float kPi = 3.1415927f;
constexpr int kPatch = 20;          // descriptor samples per side
constexpr float kDescriptorSigma = 3.3f;
constexpr float kOrientationSigma = 2.5f;
constexpr int kOrientationRadius = 6;
constexpr int kOrientationWindow = 60;  // degrees
constexpr int kOrientationStep = 5;
constexpr float kUprightAngle = 270;

// A box of a Haar pattern in a 9 x 9 (or other) window, with its weight.
struct Box {
    int x0, y0, x1, y1;
    float weight;
};
// Integral-image corner offsets of a scaled box, with the weight divided by
// its area.
struct ScaledBox {
    int p0, p1, p2, p3;
    float weight;
};

int roundHalfAway(float v) { return static_cast<int>(v < 0 ? v - 0.5f : v + 0.5f); }

// Stretches a pattern from oldSize to newSize and turns its corners into offsets for one stride,
// so the result fits only integral images of that stride. The first kDxx box at size 15 has ratio
// 15 / 9 and becomes x 0 to 5, y 3 to 12, with weight 1 / 45. Dividing by the area keeps responses
// of different filter sizes comparable.
std::vector<ScaledBox> scaleBoxes(const Box* boxes, int count, int oldSize, int newSize, int stride) {
    std::vector<ScaledBox> out(static_cast<size_t>(count));
    const float ratio = static_cast<float>(newSize) / oldSize;
    for (int k = 0; k < count; ++k) {
        const int x0 = roundHalfAway(boxes[k].x0 * ratio), y0 = roundHalfAway(boxes[k].y0 * ratio);
        const int x1 = roundHalfAway(boxes[k].x1 * ratio), y1 = roundHalfAway(boxes[k].y1 * ratio);
        const int area = std::max((x1 - x0) * (y1 - y0), 1);
        out[static_cast<size_t>(k)] = {y0 * stride + x0, y0 * stride + x1, y1 * stride + x0, y1 * stride + x1,
                                       boxes[k].weight / area};
    }
    return out;
}

// The origin is the window's top left corner in the integral image. Nothing is checked here: the
// caller must make sure that the whole window lies inside the picture.
inline float applyBoxes(const int32_t* origin, const std::vector<ScaledBox>& boxes) {
    float sum = 0;
    for (const ScaledBox& b : boxes) sum += b.weight * (origin[b.p0] - origin[b.p1] - origin[b.p2] + origin[b.p3]);
    return sum;
}

// The second-derivative patterns of the 9 x 9 filter.
constexpr Box kDxx[] = {{0, 2, 3, 7, 1}, {3, 2, 6, 7, -2}, {6, 2, 9, 7, 1}};
// kDxx with x and y exchanged. In these patterns the weighted areas cancel, so a uniformly bright
// window gives 0.
constexpr Box kDyy[] = {{2, 0, 7, 3, 1}, {2, 3, 7, 6, -2}, {2, 6, 7, 9, 1}};
constexpr Box kDxy[] = {{1, 1, 4, 4, 1}, {5, 1, 8, 4, -1}, {1, 5, 4, 8, -1}, {5, 5, 8, 8, 1}};
// The first-derivative (Haar wavelet) patterns of a 4 x 4 window.
constexpr Box kHaarX[] = {{0, 0, 2, 4, -1}, {2, 0, 4, 4, 1}};
// Positive when the upper half is brighter, that is, when brightness falls with growing y; the
// orientation step negates the sum for this reason.
constexpr Box kHaarY[] = {{0, 0, 4, 2, 1}, {0, 2, 4, 4, -1}};

// The integral image: (width + 1) x (height + 1) sums, first row and column 0.
struct Integral {
    int width = 0, height = 0, stride = 0;
    std::vector<int32_t> sums;
    // Sum of the pixels with x0 <= x < x1 and y0 <= y < y1. The extra zero row and column let a
    // box start at 0 without a special case.
    int32_t box(int x0, int y0, int x1, int y1) const {
        return sums[static_cast<size_t>(y1 * stride + x1)] - sums[static_cast<size_t>(y0 * stride + x1)] -
               sums[static_cast<size_t>(y1 * stride + x0)] + sums[static_cast<size_t>(y0 * stride + x0)];
    }
};

bool buildIntegral(const PanoramaImage& image, Integral* integral) {
    // Tests the worst case, an all-white picture, so that no sum can overflow int32. 3840 x 2160
    // passes with 8294400 pixels, while 4096 x 2160 with 8847360 is refused.
    if (int64_t{image.width} * image.height * 255 > INT32_MAX) return false;
    integral->width = image.width;
    integral->height = image.height;
    integral->stride = image.width + 1;
    integral->sums.assign(static_cast<size_t>(integral->stride) * (image.height + 1), 0);
    for (int y = 0; y < image.height; ++y) {
        int32_t row = 0;
        const uint8_t* src = image.Y + int64_t{y} * image.linesize;
        int32_t* above = &integral->sums[static_cast<size_t>(y * integral->stride)];
        int32_t* here = above + integral->stride;
        for (int x = 0; x < image.width; ++x) {
            row += src[x];
            // The sum of all rows above up to this column, plus the current row's running sum.
            // Column 0 keeps the zero from assign.
            here[x + 1] = above[x + 1] + row;
        }
    }
    return true;
}

// Responses of one filter size, one cell per step pixels. The caller sets size and step before
// computeLayer. Layers of one octave share the step and hence the grid, so the same (i, j) means
// the same place in each.
struct Layer {
    int size = 0, step = 0, rows = 0, cols = 0;
    std::vector<float> det, trace;
};

void computeLayer(const Integral& sum, Layer& layer) {
    layer.rows = sum.height / layer.step;
    layer.cols = sum.width / layer.step;
    layer.det.assign(static_cast<size_t>(layer.rows) * layer.cols, 0);
    layer.trace.assign(layer.det.size(), 0);
    // A filter larger than the picture leaves the whole layer at 0, and the sample counts below
    // rely on the filter fitting.
    if (layer.size > sum.height || layer.size > sum.width) return;
    const auto dxx = scaleBoxes(kDxx, 3, 9, layer.size, sum.stride);
    const auto dyy = scaleBoxes(kDyy, 3, 9, layer.size, sum.stride);
    const auto dxy = scaleBoxes(kDxy, 4, 9, layer.size, sum.stride);
    const int samplesRows = 1 + (sum.height - layer.size) / layer.step;
    const int samplesCols = 1 + (sum.width - layer.size) / layer.step;
    // Windows are placed by their top left corner but stored at their centre cell. With size 15
    // and step 1 the margin is 7, so the window at (0, 0) fills cell (7, 7); border cells without
    // a full window stay 0.
    const int margin = (layer.size / 2) / layer.step;
    for (int i = 0; i < samplesRows && i + margin < layer.rows; ++i) {
        for (int j = 0; j < samplesCols && j + margin < layer.cols; ++j) {
            const int32_t* origin = &sum.sums[static_cast<size_t>(i * layer.step * sum.stride + j * layer.step)];
            const float xx = applyBoxes(origin, dxx);
            const float yy = applyBoxes(origin, dyy);
            const float xy = applyBoxes(origin, dxy);
            const size_t at = static_cast<size_t>((i + margin) * layer.cols + j + margin);
            // Determinant of the approximated Hessian, with the mixed term weighted by 0.9
            // squared. It is large where the brightness curves the same way in both directions, as
            // on a blob.
            layer.det[at] = xx * yy - 0.81f * xy * xy;
            layer.trace[at] = xx + yy;
        }
    }
}

// Solves the 3 x 3 system a x = b by Cramer's rule; false when singular.
bool solve3(const float a[3][3], const float b[3], float x[3]) {
    // Worked in double, because the products of three float responses partly cancel in the
    // subtraction.
    const double det = double{a[0][0]} * (double{a[1][1]} * a[2][2] - double{a[1][2]} * a[2][1]) -
                       double{a[0][1]} * (double{a[1][0]} * a[2][2] - double{a[1][2]} * a[2][0]) +
                       double{a[0][2]} * (double{a[1][0]} * a[2][1] - double{a[1][1]} * a[2][0]);
    // Rejected before the division below, which would otherwise blow up the offsets.
    if (std::fabs(det) < 1e-12) return false;
    for (int k = 0; k < 3; ++k) {
        double m[3][3];
        for (int r = 0; r < 3; ++r) {
            // Cramer's rule: column k is replaced by the right-hand side.
            for (int c = 0; c < 3; ++c) m[r][c] = c == k ? b[r] : a[r][c];
        }
        const double dk = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                          m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                          m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
        x[k] = static_cast<float>(dk / det);
    }
    return true;
}

// A threshold of 0 is allowed, while a NaN fails the comparison and is refused.
bool configurationValid(const SurfParams& p) { return p.threshold >= 0 && p.octaveCount > 0 && p.layerCount > 0; }

bool checkDetectArguments(const SurfParams* params, const PanoramaImage* image, const SurfKeypointList* list) {
    if (!params || !image || !image->Y || !list || image->width <= 0 || image->height <= 0) {
        PANORAMA_LOG(kLogDebug, "parameter invalid!\n");
        return false;
    }
    if (!configurationValid(*params)) {
        PANORAMA_LOG(kLogDebug, "surf configuration invalid!\n");
        return false;
    }
    return true;
}

int32_t detect(const SurfParams& params, const Integral& sum, SurfKeypointList* list) {
    // The sizes are worked out in 64 bits before any layer is made, so a huge
    // count stops at the first octave whose largest filter leaves the picture
    // instead of wrapping round. An octave that passes had its largest filter
    // within the picture, so the step and the sizes stay far inside int.
    const int64_t largestFilter = 9 + 6 * (int64_t{params.layerCount} + 1);
    for (int o = 0; o < params.octaveCount; ++o) {
        const int step = 1 << o;
        // With layerCount 2 the largest filter is 9 + 6 * 3 = 27 at step 1. A 640 x 480 picture
        // then gets steps 1, 2, 4, 8 and 16 (432 pixels) and stops at 32, which would need 864.
        if (largestFilter * step > std::min(sum.width, sum.height)) break;
        // The first and last layers serve only as neighbours: with layerCount 2 and step 1 the
        // sizes are 9, 15, 21 and 27, and maxima are sought in 15 and 21.
        const int layersPerOctave = params.layerCount + 2;
        std::vector<Layer> layers(static_cast<size_t>(layersPerOctave));
        for (int l = 0; l < layersPerOctave; ++l) {
            layers[static_cast<size_t>(l)].size = (9 + 6 * l) * step;
            layers[static_cast<size_t>(l)].step = step;
            computeLayer(sum, layers[static_cast<size_t>(l)]);
        }
        for (int l = 1; l <= params.layerCount; ++l) {
            const Layer& below = layers[static_cast<size_t>(l - 1)];
            const Layer& layer = layers[static_cast<size_t>(l)];
            const Layer& above = layers[static_cast<size_t>(l + 1)];
            // Taken from the largest of the three filters, plus one cell for the 3 x 3
            // neighbourhood, so that the comparison reads only cells with a full window in all
            // three layers.
            const int margin = (above.size / 2) / step + 1;
            const int cols = layer.cols;
            for (int i = margin; i < layer.rows - margin; ++i) {
                for (int j = margin; j < cols - margin; ++j) {
                    const size_t at = static_cast<size_t>(i * cols + j);
                    const float value = layer.det[at];
                    if (!(value > params.threshold)) continue;
                    // The picture itself as mask: a black box holds no feature.
                    const int half = layer.size / 2;
                    const int x0 = std::clamp(j * step - half, 0, sum.width);
                    const int y0 = std::clamp(i * step - half, 0, sum.height);
                    const int x1 = std::clamp(j * step - half + layer.size, 0, sum.width);
                    const int y1 = std::clamp(i * step - half + layer.size, 0, sum.height);
                    const int area = std::max((x1 - x0) * (y1 - y0), 1);
                    // The mean luma under the filter, clipped to the picture, must reach 0.5: a
                    // full 15 x 15 window needs a sum of at least 113.
                    if (static_cast<float>(sum.box(x0, y0, x1, y1)) / area < 0.5f) continue;
                    bool isMax = true;
                    for (int dl = -1; dl <= 1 && isMax; ++dl) {
                        const Layer& n = layers[static_cast<size_t>(l + dl)];
                        for (int di = -1; di <= 1 && isMax; ++di) {
                            for (int dj = -1; dj <= 1; ++dj) {
                                if (dl == 0 && di == 0 && dj == 0) continue;
                                // Strictly greater than all 26 neighbours, so a plateau of equal
                                // values yields no keypoint.
                                if (!(value > n.det[static_cast<size_t>((i + di) * cols + j + dj)])) {
                                    isMax = false;
                                    break;
                                }
                            }
                        }
                    }
                    if (!isMax) continue;
                    auto d = [&](const Layer& n, int di, int dj) {
                        return n.det[static_cast<size_t>((i + di) * cols + j + dj)];
                    };
                    // Negated gradient by central differences. Together with the second
                    // derivatives below it gives the system whose solution is the peak of a
                    // quadratic fitted around the cell: x[0] in columns, x[1] in rows, x[2] in
                    // layers.
                    const float b[3] = {-(d(layer, 0, 1) - d(layer, 0, -1)) / 2,
                                        -(d(layer, 1, 0) - d(layer, -1, 0)) / 2, -(d(above, 0, 0) - d(below, 0, 0)) / 2};
                    const float dxx = d(layer, 0, -1) - 2 * value + d(layer, 0, 1);
                    const float dyy = d(layer, -1, 0) - 2 * value + d(layer, 1, 0);
                    const float dss = d(below, 0, 0) - 2 * value + d(above, 0, 0);
                    const float dxy = (d(layer, 1, 1) - d(layer, 1, -1) - d(layer, -1, 1) + d(layer, -1, -1)) / 4;
                    const float dxs = (d(above, 0, 1) - d(above, 0, -1) - d(below, 0, 1) + d(below, 0, -1)) / 4;
                    const float dys = (d(above, 1, 0) - d(above, -1, 0) - d(below, 1, 0) + d(below, -1, 0)) / 4;
                    const float a[3][3] = {{dxx, dxy, dxs}, {dxy, dyy, dys}, {dxs, dys, dss}};
                    float x[3] = {0, 0, 0};
                    if (!solve3(a, b, x)) continue;
                    if (x[0] == 0 && x[1] == 0 && x[2] == 0) continue;
                    // A peak more than one cell or layer away lies outside the samples the
                    // quadratic was fitted to.
                    if (std::fabs(x[0]) > 1 || std::fabs(x[1]) > 1 || std::fabs(x[2]) > 1) continue;
                    const float size = static_cast<float>(layer.size);
                    SurfKeypoint k;
                    // From cell to pixels: left edge of the window, plus half its extent, plus the
                    // fitted offset. Step 2, size 30, j = 20 and x[0] = 0.25 give 26 + 14.5 + 0.5
                    // = 41.
                    k.x = static_cast<float>((j - (layer.size / 2) / step) * step) + (size - 1) / 2 + x[0] * step;
                    k.y = static_cast<float>((i - (layer.size / 2) / step) * step) + (size - 1) / 2 + x[1] * step;
                    // The offset in layers is scaled by the size gap to the layer below: size 15
                    // over 9 with x[2] = 0.5 gives 18.
                    k.size = std::round(size + x[2] * (size - static_cast<float>(below.size)));
                    k.response = value;
                    k.octave = o;
                    const float t = layer.trace[at];
                    // The sign tells dark blobs on a bright ground (1) from bright ones on a dark
                    // ground (-1), since the patterns weigh their centre negatively.
                    k.laplacian = t > 0 ? 1 : (t < 0 ? -1 : 0);
                    // Only a failed allocation ends the search with -1; keypoints pushed before it
                    // remain in the list.
                    if (!keypointPush(list, k)) return -1;
                }
            }
        }
    }
    return 0;
}

// Degrees, 0..360, from a polynomial of the ratio of the smaller to the
// larger component.
float fastAtan2Degrees(float y, float x) {
    const float ax = std::fabs(x), ay = std::fabs(y);
    float a;
    if (ax >= ay) {
        // The tiny addend avoids 0 / 0, so a zero vector gives angle 0. The polynomial covers 0 to
        // 45 degrees and the steps below unfold it: y = 1, x = -1 gives about 45, then 180 - 45 =
        // 135.
        const float c = ay / (ax + 1e-10f);
        const float c2 = c * c;
        a = (((-2.5397246f * c2 + 8.9140005f) * c2 - 18.667446f) * c2 + 57.283627f) * c;
    } else {
        const float c = ax / (ay + 1e-10f);
        const float c2 = c * c;
        a = 90.f - (((-2.5397246f * c2 + 8.9140005f) * c2 - 18.667446f) * c2 + 57.283627f) * c;
    }
    if (x < 0) a = 180.f - a;
    if (y < 0) a = 360.f - a;
    return a;
}

std::vector<float> gaussian(int n, float sigma) {
    std::vector<float> k(static_cast<size_t>(n));
    float total = 0;
    for (int i = 0; i < n; ++i) {
        // Measured from the middle of the window, which for n = 20 lies at 9.5, between two
        // samples, so the weights stay symmetric.
        const float x = i - (n - 1) * 0.5f;
        k[static_cast<size_t>(i)] = std::exp(-x * x / (2 * sigma * sigma));
        total += k[static_cast<size_t>(i)];
    }
    for (float& v : k) v /= total;
    return k;
}

// Coordinates outside the picture take the nearest border pixel, which lets a descriptor window
// hang over the edge.
uint8_t pixelClamped(const PanoramaImage& image, int x, int y) {
    x = std::clamp(x, 0, image.width - 1);
    y = std::clamp(y, 0, image.height - 1);
    return image.Y[int64_t{y} * image.linesize + x];
}

float bilinear(const PanoramaImage& image, float x, float y) {
    // Floor rather than a cast, so that -0.25 lies between pixels -1 and 0 with fraction 0.75.
    const int x0 = static_cast<int>(std::floor(x));
    const int y0 = static_cast<int>(std::floor(y));
    const float fx = x - x0, fy = y - y0;
    const float a = pixelClamped(image, x0, y0), b = pixelClamped(image, x0 + 1, y0);
    const float c = pixelClamped(image, x0, y0 + 1), d = pixelClamped(image, x0 + 1, y0 + 1);
    return (a * (1 - fx) + b * fx) * (1 - fy) + (c * (1 - fx) + d * fx) * fy;
}

// Fills one row per keypoint and writes angles, or a size of -1, back into the list. An empty slot
// receives a new matrix that the caller releases with descriptorsFree; an existing one is reused
// if it has enough rows and the exact column count, and is otherwise left untouched with -1
// returned.
int32_t compute(const SurfParams& params, const PanoramaImage& image, const Integral& sum, SurfKeypointList* list,
                SurfDescriptors** slot) {
    if (!list || list->count <= 0) return -1;
    const int cols = params.extendedDescriptor ? 128 : 64;
    if (!*slot) {
        auto* m = static_cast<SurfDescriptors*>(std::calloc(1, sizeof(SurfDescriptors)));
        if (!m) return -1;
        m->data = static_cast<float*>(std::calloc(static_cast<size_t>(list->count) * cols, sizeof(float)));
        if (!m->data) {
            std::free(m);
            return -1;
        }
        m->rows = list->count;
        m->cols = cols;
        *slot = m;
    }
    SurfDescriptors& out = **slot;
    if (out.rows < list->count || out.cols != cols) return -1;

    // The 113 orientation offsets and their weights.
    const std::vector<float> g13 = gaussian(2 * kOrientationRadius + 1, kOrientationSigma);
    std::vector<int> offX, offY;
    std::vector<float> offWeight;
    for (int i = -kOrientationRadius; i <= kOrientationRadius; ++i) {
        for (int j = -kOrientationRadius; j <= kOrientationRadius; ++j) {
            if (i * i + j * j > kOrientationRadius * kOrientationRadius) continue;
            offX.push_back(j);
            offY.push_back(i);
            offWeight.push_back(g13[static_cast<size_t>(i + kOrientationRadius)] *
                                g13[static_cast<size_t>(j + kOrientationRadius)]);
        }
    }
    const std::vector<float> g20 = gaussian(kPatch, kDescriptorSigma);
    float maxSize = 0;
    for (int k = 0; k < list->count; ++k) maxSize = std::max(maxSize, list->entries[k].size);
    // One buffer sized for the largest keypoint serves them all, so the loop need not allocate a
    // window each time.
    const int maxWindow = std::max(1, static_cast<int>(std::ceil((kPatch + 1) * 1.2f * maxSize / 9)));
    std::vector<float> window(static_cast<size_t>(maxWindow) * maxWindow);
    std::vector<float> responsesX, responsesY, angles;

    for (int k = 0; k < list->count; ++k) {
        SurfKeypoint& kp = list->entries[k];
        float* row = out.data + static_cast<size_t>(k) * cols;
        const float s = kp.size * 1.2f / 9;
        // An even size splits the two-halves pattern into equal parts. Keypoint size 18 gives s =
        // 2.4 and a wavelet of 2 * 5 = 10 pixels.
        const int haar = 2 * roundHalfAway(2 * s);
        if (haar <= 0 || haar > sum.width || haar > sum.height) {
            // Marks a keypoint whose wavelet vanishes or does not fit in the picture. The entry
            // keeps its place, so that list index and matrix row still match.
            kp.size = -1;
            continue;
        }
        float angleRadians = 0;
        if (params.uprightOnly) {
            // Only recorded: upright windows are read parallel to the picture's axes.
            kp.angle = kUprightAngle;
        } else {
            const auto hx = scaleBoxes(kHaarX, 2, 4, haar, sum.stride);
            const auto hy = scaleBoxes(kHaarY, 2, 4, haar, sum.stride);
            responsesX.clear();
            responsesY.clear();
            angles.clear();
            for (size_t n = 0; n < offX.size(); ++n) {
                // Sample points lie on a grid spaced by s around the keypoint. Subtracting half
                // the wavelet turns the sample's centre into the corner that applyBoxes expects.
                const int x = roundHalfAway(kp.x + offX[n] * s - (haar - 1) * 0.5f);
                const int y = roundHalfAway(kp.y + offY[n] * s - (haar - 1) * 0.5f);
                // Wavelets that would cross the border are left out, because applyBoxes would read
                // past the sums.
                if (x < 0 || y < 0 || x + haar > sum.width || y + haar > sum.height) continue;
                const int32_t* origin = &sum.sums[static_cast<size_t>(y * sum.stride + x)];
                const float rx = offWeight[n] * applyBoxes(origin, hx);
                const float ry = offWeight[n] * applyBoxes(origin, hy);
                responsesX.push_back(rx);
                responsesY.push_back(ry);
                angles.push_back(fastAtan2Degrees(ry, rx));
            }
            float best = 0, bestX = 0, bestY = 0;
            // A 60-degree sector is moved round in 5-degree steps, and the sector with the longest
            // summed response vector sets the direction. On a tie the first sector stays.
            for (int start = 0; start < 360; start += kOrientationStep) {
                float sx = 0, sy = 0;
                for (size_t n = 0; n < angles.size(); ++n) {
                    const float diff = std::fabs(angles[n] - start);
                    // The second test handles the wrap at 360: angle 350 and start 5 differ by
                    // 345, which is more than 330, so they are really 15 degrees apart.
                    if (diff < kOrientationWindow / 2.0f || diff > 360 - kOrientationWindow / 2.0f) {
                        sx += responsesX[n];
                        sy += responsesY[n];
                    }
                }
                const float power = sx * sx + sy * sy;
                if (power > best) {
                    best = power;
                    bestX = sx;
                    bestY = sy;
                }
            }
            // With y negated, the angle points towards growing brightness in picture coordinates,
            // where y runs downwards. If no sample was usable, both sums are 0 and the angle is 0.
            kp.angle = fastAtan2Degrees(-bestY, bestX);
            angleRadians = kp.angle * kPi / 180;
        }
        // Size 18 gives s = 2.4 and a window of 50 pixels a side.
        const int side = static_cast<int>((kPatch + 1) * s);
        if (side > maxWindow || side <= 0) continue;
        // The window around the keypoint, turned by the angle.
        const float c = std::cos(angleRadians), sn = std::sin(angleRadians);
        const float half = (side - 1) * 0.5f;
        for (int i = 0; i < side; ++i) {
            for (int j = 0; j < side; ++j) {
                float v;
                if (params.uprightOnly) {
                    v = pixelClamped(image, roundHalfAway(kp.x + j - half), roundHalfAway(kp.y + i - half));
                } else {
                    const float dx = j - half, dy = i - half;
                    // Turns the window offset by the keypoint's angle, so the window's own x axis
                    // follows the dominant direction and the descriptor does not change when the
                    // picture is rotated.
                    v = bilinear(image, kp.x + dx * c - dy * sn, kp.y + dx * sn + dy * c);
                }
                window[static_cast<size_t>(i * side + j)] = v;
            }
        }
        // Reduced to (kPatch + 1)^2 samples, so that kPatch^2 differences
        // follow; each sample is the mean of the window cell it covers.
        float patch[kPatch + 1][kPatch + 1];
        for (int i = 0; i <= kPatch; ++i) {
            const int i0 = i * side / (kPatch + 1);
            // Integer cell bounds: for side 50 the first cells cover pixels 0 to 1, 2 to 3 and 4
            // to 6. When side is below 21 the maximum keeps a cell from being empty, and
            // neighbouring samples may share a pixel.
            const int i1 = std::max(i0 + 1, (i + 1) * side / (kPatch + 1));
            for (int j = 0; j <= kPatch; ++j) {
                const int j0 = j * side / (kPatch + 1);
                const int j1 = std::max(j0 + 1, (j + 1) * side / (kPatch + 1));
                float total = 0;
                for (int y = i0; y < i1 && y < side; ++y) {
                    for (int x = j0; x < j1 && x < side; ++x) total += window[static_cast<size_t>(y * side + x)];
                }
                patch[i][j] = total / static_cast<float>((std::min(i1, side) - i0) * (std::min(j1, side) - j0));
            }
        }
        std::memset(row, 0, sizeof(float) * static_cast<size_t>(cols));
        for (int i = 0; i < kPatch; ++i) {
            for (int j = 0; j < kPatch; ++j) {
                const float w = g20[static_cast<size_t>(i)] * g20[static_cast<size_t>(j)];
                // Horizontal difference averaged in effect over two rows, and vy likewise over two
                // columns; this is why the patch needs one sample more per side than the
                // differences.
                const float vx = (patch[i][j + 1] - patch[i][j] + patch[i + 1][j + 1] - patch[i + 1][j]) * w;
                const float vy = (patch[i + 1][j] - patch[i][j] + patch[i + 1][j + 1] - patch[i][j + 1]) * w;
                // Splits the 20 x 20 differences into 4 x 4 regions of 5 x 5: i = 7, j = 12 falls
                // in region 6, whose values start at float 24 of 64 or 48 of 128.
                const int region = (i / 5) * 4 + j / 5;
                if (!params.extendedDescriptor) {
                    float* r = row + region * 4;
                    r[0] += vx;
                    r[1] += vy;
                    r[2] += std::fabs(vx);
                    r[3] += std::fabs(vy);
                } else {
                    float* r = row + region * 8;
                    // The extended form keeps separate sums of vx by the sign of vy, and of vy by
                    // the sign of vx, which doubles the four values per region to eight.
                    if (vy >= 0) {
                        r[0] += vx;
                        r[1] += std::fabs(vx);
                    } else {
                        r[2] += vx;
                        r[3] += std::fabs(vx);
                    }
                    if (vx >= 0) {
                        r[4] += vy;
                        r[5] += std::fabs(vy);
                    } else {
                        r[6] += vy;
                        r[7] += std::fabs(vy);
                    }
                }
            }
        }
    }
    return 0;
}

}  // namespace

bool keypointPush(SurfKeypointList* list, const SurfKeypoint& point) {
    if (list->count == list->capacity) {
        const int32_t capacity = list->capacity > 0 ? list->capacity * 2 : 64;
        // Kept in a separate pointer, because on failure realloc leaves the old block valid and
        // the list must still own it. Entries must come from the malloc family; a null pointer
        // makes this a first allocation of 64.
        auto* grown = static_cast<SurfKeypoint*>(std::realloc(list->entries, sizeof(SurfKeypoint) * capacity));
        if (!grown) return false;
        list->entries = grown;
        list->capacity = capacity;
    }
    list->entries[list->count++] = point;
    return true;
}

// Accepts null, and resets the list after freeing so that it can be filled again.
void keypointListFree(SurfKeypointList* list) {
    if (!list) return;
    std::free(list->entries);
    *list = SurfKeypointList{};
}

void descriptorsFree(SurfDescriptors** slot) {
    if (!slot || !*slot) return;
    // The data goes first, since its pointer lives in the record freed next.
    std::free((*slot)->data);
    std::free(*slot);
    *slot = nullptr;
}

// Appends to the list without clearing it. A picture without features still returns 0.
int32_t surfFeatureDetect(const SurfParams* params, const PanoramaImage* image, SurfKeypointList* keypoints) {
    if (!checkDetectArguments(params, image, keypoints)) return -1;
    Integral sum;
    if (!buildIntegral(*image, &sum)) return -1;
    return detect(*params, sum, keypoints);
}

int32_t surfFeatureCompute(const SurfParams* params, const PanoramaImage* image, SurfKeypointList* keypoints,
                           SurfDescriptors** slot) {
    if (!params || !image || !image->Y || !keypoints || !slot) {
        PANORAMA_LOG(kLogDebug, "parameter invalid!\n");
        return -1;
    }
    // Checked before the integral image is built, so an empty list costs no pass over the picture.
    if (keypoints->count <= 0) return -1;
    Integral sum;
    if (!buildIntegral(*image, &sum)) return -1;
    return compute(*params, *image, sum, keypoints, slot);
}

int32_t surfFeatureDetectAndCompute(const SurfParams* params, const PanoramaImage* image,
                                    SurfKeypointList* keypoints, SurfDescriptors** slot) {
    if (!checkDetectArguments(params, image, keypoints) || !slot) return -1;
    Integral sum;
    if (!buildIntegral(*image, &sum)) return -1;
    // One integral image serves both stages. If the list is still empty after detection, compute
    // returns -1, unlike detection alone.
    if (detect(*params, sum, keypoints) != 0) return -1;
    return compute(*params, *image, sum, keypoints, slot);
}

// Intersection over union of two circles whose diameters are the keypoint sizes: 1 for identical
// circles, 0 for separate ones.
float keypointOverlap(const SurfKeypoint& a, const SurfKeypoint& b) {
    // In double, so that the areas of tiny circles do not vanish and turn the
    // ratios into 0 / 0; the ratio does not depend on the scale.
    const double ra = a.size / 2.0, rb = b.size / 2.0;
    const double d = std::hypot(double{a.x} - b.x, double{a.y} - b.y);
    // Two points without area: the same keypoint when at one place.
    if (ra == 0 && rb == 0) return d == 0 ? 1 : 0;
    const double areaA = kPi * ra * ra, areaB = kPi * rb * rb;
    if (d >= ra + rb) return 0;
    // One circle lies inside the other, so the ratio of areas is the answer: sizes 10 and 20 at
    // the same place give 0.25.
    if (d <= std::fabs(ra - rb)) return static_cast<float>(std::min(areaA, areaB) / std::max(areaA, areaB));
    // Here the circles cross, so d and both radii are non-zero. The clamp absorbs rounding that
    // would push the cosine outside acos's range.
    const double alpha = std::acos(std::clamp((d * d + ra * ra - rb * rb) / (2 * d * ra), -1.0, 1.0));
    const double beta = std::acos(std::clamp((d * d + rb * rb - ra * ra) / (2 * d * rb), -1.0, 1.0));
    // The common area is two circular segments, one cut from each circle by the shared chord;
    // alpha and beta are half the angles they span.
    const double intersection = ra * ra * (alpha - std::sin(2 * alpha) / 2) + rb * rb * (beta - std::sin(2 * beta) / 2);
    return static_cast<float>(intersection / (areaA + areaB - intersection));
}

}  // namespace kmedia::avprocess::panorama
