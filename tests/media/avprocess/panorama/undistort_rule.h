#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "media/avprocess/panorama/panorama_image.h"
#include "media/avprocess/panorama/panorama_lens.h"

namespace halvo::test::avprocess {

namespace panorama = kmedia::avprocess::panorama;

// The lens rule applied one source pixel at a time, as the model states it:
// every pixel, in row order, writes its value to the floor and ceil rows and
// columns of its moved point that lie in the output, and its chroma sample to
// the chroma samples of those targets; a later pixel overwrites an earlier.
inline std::vector<uint8_t> plainUndistort(double k1, double k2, const panorama::PanoramaImage& in,
                                           const panorama::PanoramaImage& out, uint8_t fillY, uint8_t fillU,
                                           uint8_t fillV) {
    const int step = panorama::isInterleaved(in.format) ? 2 : 1;
    const int inRow = step == 2 ? in.linesize : in.linesize / 2;
    const int samples = out.linesize / 2;
    const size_t chroma = static_cast<size_t>(out.height / 2) * samples;
    std::vector<uint8_t> y(static_cast<size_t>(panorama::lumaBytes(out.linesize, out.height)), fillY);
    std::vector<uint8_t> u(chroma, fillU);
    std::vector<uint8_t> v(chroma, fillV);
    for (int i = 0; i < in.height; ++i) {
        for (int j = 0; j < in.width; ++j) {
            const double x = j - in.width / 2;
            const double yy = i - in.height / 2;
            const double f = panorama::lensFactor(k1, k2, x, yy);
            // Rounded before the move to the output's corner, which would
            // round again.
            const double X = f * x;
            const double Y = f * yy;
            const int cx = out.width / 2, cy = out.height / 2;
            const bool hasChroma = i / 2 < in.height / 2 && j / 2 < in.linesize / 2;
            for (double r = std::max(std::floor(Y) + cy, 0.0); r <= std::min(std::ceil(Y) + cy, out.height - 1.0);
                 ++r) {
                for (double c = std::max(std::floor(X) + cx, 0.0); c <= std::min(std::ceil(X) + cx, out.width - 1.0);
                     ++c) {
                    const int row = static_cast<int>(r), column = static_cast<int>(c);
                    y[static_cast<size_t>(row * out.linesize + column)] = in.Y[i * in.linesize + j];
                    if (!hasChroma) continue;
                    const size_t to = static_cast<size_t>((row / 2) * samples + column / 2);
                    u[to] = in.U[(i / 2) * inRow + (j / 2) * step];
                    v[to] = in.V[(i / 2) * inRow + (j / 2) * step];
                }
            }
        }
    }
    y.insert(y.end(), u.begin(), u.end());
    y.insert(y.end(), v.begin(), v.end());
    return y;
}

// Every luma byte, then every U and every V sample, of a picture.
inline std::vector<uint8_t> planesOf(const panorama::PanoramaImage& p) {
    const int step = panorama::isInterleaved(p.format) ? 2 : 1;
    const int row = step == 2 ? p.linesize : p.linesize / 2;
    std::vector<uint8_t> bytes(p.Y, p.Y + panorama::lumaBytes(p.linesize, p.height));
    for (const uint8_t* plane : {p.U, p.V}) {
        for (int r = 0; r < p.height / 2; ++r) {
            for (int c = 0; c < p.linesize / 2; ++c) bytes.push_back(plane[r * row + c * step]);
        }
    }
    return bytes;
}

}  // namespace halvo::test::avprocess
