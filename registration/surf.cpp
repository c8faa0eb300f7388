// Speeded-Up Robust Features, written from the published method: H. Bay, A. Ess, T. Tuytelaars and
// L. Van Gool, "Speeded-Up Robust Features (SURF)", Computer Vision and Image Understanding 110(3),
// 2008.
//
// Conventions of this implementation:
// - The integral image holds 32-bit unsigned sums, so a box sum is computed with wrap-around
//   arithmetic and is exact whatever the image size (a box of 255-valued pixels fits in 32 bits).
// - Filter size L (9, 15, 21, ... ) at octave o, layer i: L = 3 * ((i + 1) * 2^(o + 1) + 1); the
//   lobe is l = L / 3; the sampling step is 2^o. The Gaussian scale of a filter is s = 1.2 * L / 9.
// - Responses are box sums on 0..255 intensities divided by the filter area L * L (times the
//   constant 81 / 15, see kResponseScale), and det = Dxx * Dyy - (0.9 * Dxy)^2.
// - KeyPoint: pt in input pixels (pixel centres at integer coordinates), size = interpolated filter
//   size L (so s = 1.2 * size / 9), response = det at the detected sample, octave = o, class_id =
//   sign of the Laplacian Dxx + Dyy (+1 or -1), angle = dominant orientation in degrees in image
//   coordinates (x right, y down), filled when descriptors are computed (detect() alone sets -1; an
//   upright descriptor sets 0).
// - compute() always finds the orientation itself (unless upright); it uses only pt and size of the
//   given keypoints. Haar wavelets that would reach outside the image contribute nothing, so no
//   pixel outside the image is ever read. Keypoints whose centre lies outside the image, or whose
//   descriptor would be zero, are removed.

#include "registration/surf.h"

#include <opencv2/core.hpp>
#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

// ---------------------------------------------------------------------------------------------
// Integral image

struct Integral
{
    // (rows + 1) x (cols + 1); value (r, c) is the sum of pixels in rows < r and columns < c.
    std::vector<uint32_t> data;
    int rows = 0;   // image rows
    int cols = 0;   // image columns
    int stride = 0; // cols + 1

    const uint32_t* at(int r, int c) const { return data.data() + static_cast<size_t>(r) * stride + c; }
};

void buildIntegral(const cv::Mat& grey, Integral& integral)
{
    integral.rows = grey.rows;
    integral.cols = grey.cols;
    integral.stride = grey.cols + 1;
    integral.data.assign(static_cast<size_t>(grey.rows + 1) * integral.stride, 0u);
    for (int r = 0; r < grey.rows; ++r) {
        const uint8_t* src = grey.ptr<uint8_t>(r);
        const uint32_t* above = integral.data.data() + static_cast<size_t>(r) * integral.stride;
        uint32_t* out = integral.data.data() + static_cast<size_t>(r + 1) * integral.stride;
        uint32_t rowSum = 0;
        out[0] = 0;
        for (int c = 0; c < grey.cols; ++c) {
            rowSum += src[c];
            out[c + 1] = above[c + 1] + rowSum;
        }
    }
}

// A box as four offsets into the integral image relative to the centre's entry (y, x).
struct Box
{
    int a, b, c, d; // sum = p[a] - p[b] - p[c] + p[d]
};

inline int boxSum(const uint32_t* p, const Box& box)
{
    return static_cast<int>(p[box.a] - p[box.b] - p[box.c] + p[box.d]);
}

// Box over pixel rows [r0, r1] and columns [c0, c1] (inclusive), relative to the centre pixel.
Box makeBox(int r0, int c0, int r1, int c1, int stride)
{
    Box box;
    box.a = (r1 + 1) * stride + (c1 + 1);
    box.b = r0 * stride + (c1 + 1);
    box.c = (r1 + 1) * stride + c0;
    box.d = r0 * stride + c0;
    return box;
}

// Responses are box sums divided by the filter area L * L (scale normalisation), times 81 / 15, so
// that the 9 x 9 filters give differences of lobe means (a lobe of the 9 x 9 filter has 15 pixels)
// on 0..255 intensities. With this scale a Hessian threshold of 400 keeps on the order of 1,000 to
// 3,000 keypoints on a natural photo of 0.6 megapixels.
constexpr double kResponseScale = 81.0 / 15.0;

// The box filters of one filter size.
struct HessianFilter
{
    int size = 0;      // L
    int margin = 0;    // (L - 1) / 2: the filter reaches this far from its centre
    float norm = 0.f;  // kResponseScale / (L * L)
    Box xxAll, xxMid;  // Dxx = all - 3 * mid
    Box yyAll, yyMid;  // Dyy = all - 3 * mid
    Box xyTL, xyTR, xyBL, xyBR; // Dxy = TL - TR - BL + BR
};

HessianFilter makeFilter(int size, int stride)
{
    HessianFilter f;
    const int lobe = size / 3;
    const int half = (size - 1) / 2;
    f.size = size;
    f.margin = half;
    f.norm = static_cast<float>(kResponseScale / (static_cast<double>(size) * size));
    // Dxx: three lobes side by side (width l each, height 2l - 1), weights +1 -2 +1.
    f.xxAll = makeBox(-(lobe - 1), -half, lobe - 1, half, stride);
    f.xxMid = makeBox(-(lobe - 1), -(lobe - 1) / 2, lobe - 1, (lobe - 1) / 2, stride);
    // Dyy: the same, transposed.
    f.yyAll = makeBox(-half, -(lobe - 1), half, lobe - 1, stride);
    f.yyMid = makeBox(-(lobe - 1) / 2, -(lobe - 1), (lobe - 1) / 2, lobe - 1, stride);
    // Dxy: four l x l lobes around the centre, leaving the centre row and column out.
    f.xyTL = makeBox(-lobe, -lobe, -1, -1, stride);
    f.xyTR = makeBox(-lobe, 1, -1, lobe, stride);
    f.xyBL = makeBox(1, -lobe, lobe, -1, stride);
    f.xyBR = makeBox(1, 1, lobe, lobe, stride);
    return f;
}

inline void hessianAt(const uint32_t* p, const HessianFilter& f, float& dxx, float& dyy, float& dxy)
{
    dxx = static_cast<float>(boxSum(p, f.xxAll) - 3 * boxSum(p, f.xxMid)) * f.norm;
    dyy = static_cast<float>(boxSum(p, f.yyAll) - 3 * boxSum(p, f.yyMid)) * f.norm;
    dxy = static_cast<float>(boxSum(p, f.xyTL) - boxSum(p, f.xyTR) - boxSum(p, f.xyBL)
                             + boxSum(p, f.xyBR))
          * f.norm;
}

// det of one row of samples at step 1: out[c] for the centres p0 + c, c in [0, n).
void detRowStep1(const uint32_t* p0, const HessianFilter& f, float* out, int n)
{
    int c = 0;
#if CV_SIMD128
    const cv::v_float32x4 norm = cv::v_setall_f32(f.norm);
    const cv::v_float32x4 mixed = cv::v_setall_f32(0.81f);
    auto box = [](const uint32_t* p, const Box& b) {
        return cv::v_reinterpret_as_s32(cv::v_load(p + b.a) - cv::v_load(p + b.b) - cv::v_load(p + b.c)
                                        + cv::v_load(p + b.d));
    };
    for (; c + 4 <= n; c += 4) {
        const uint32_t* p = p0 + c;
        const cv::v_int32x4 xxMid = box(p, f.xxMid);
        const cv::v_int32x4 yyMid = box(p, f.yyMid);
        const cv::v_float32x4 dxx = cv::v_cvt_f32(box(p, f.xxAll) - (xxMid + xxMid + xxMid)) * norm;
        const cv::v_float32x4 dyy = cv::v_cvt_f32(box(p, f.yyAll) - (yyMid + yyMid + yyMid)) * norm;
        const cv::v_float32x4 dxy
            = cv::v_cvt_f32(box(p, f.xyTL) - box(p, f.xyTR) - box(p, f.xyBL) + box(p, f.xyBR)) * norm;
        cv::v_store(out + c, dxx * dyy - mixed * (dxy * dxy));
    }
#endif
    for (; c < n; ++c) {
        float dxx, dyy, dxy;
        hessianAt(p0 + c, f, dxx, dyy, dxy);
        out[c] = dxx * dyy - 0.81f * (dxy * dxy);
    }
}

// The same at a step of 2 or more: out[c] for the centres p0 + c * step.
void detRowStrided(const uint32_t* p0, int step, const HessianFilter& f, float* out, int n)
{
    int c = 0;
#if CV_SIMD128
    if (step == 2) {
        const cv::v_float32x4 norm = cv::v_setall_f32(f.norm);
        const cv::v_float32x4 mixed = cv::v_setall_f32(0.81f);
        auto load = [](const uint32_t* p) { // p[0], p[2], p[4], p[6]
            cv::v_uint32x4 even, odd;
            cv::v_load_deinterleave(p, even, odd);
            return even;
        };
        auto box = [&](const uint32_t* p, const Box& b) {
            return cv::v_reinterpret_as_s32(load(p + b.a) - load(p + b.b) - load(p + b.c) + load(p + b.d));
        };
        // The deinterleaving load reads p[0 .. 7]: stop while the last centre read stays inside
        // the valid range (the next centre, p + 8, is read only when c + 4 < n).
        for (; c + 5 <= n; c += 4) {
            const uint32_t* p = p0 + 2 * c;
            const cv::v_int32x4 xxMid = box(p, f.xxMid);
            const cv::v_int32x4 yyMid = box(p, f.yyMid);
            const cv::v_float32x4 dxx = cv::v_cvt_f32(box(p, f.xxAll) - (xxMid + xxMid + xxMid)) * norm;
            const cv::v_float32x4 dyy = cv::v_cvt_f32(box(p, f.yyAll) - (yyMid + yyMid + yyMid)) * norm;
            const cv::v_float32x4 dxy
                = cv::v_cvt_f32(box(p, f.xyTL) - box(p, f.xyTR) - box(p, f.xyBL) + box(p, f.xyBR)) * norm;
            cv::v_store(out + c, dxx * dyy - mixed * (dxy * dxy));
        }
    }
#endif
    for (; c < n; ++c) {
        float dxx, dyy, dxy;
        hessianAt(p0 + c * step, f, dxx, dyy, dxy);
        out[c] = dxx * dyy - 0.81f * (dxy * dxy);
    }
}

inline int filterSize(int octave, int layer)
{
    return 3 * ((layer + 1) * (2 << octave) + 1);
}

// ---------------------------------------------------------------------------------------------
// Detection

struct OctaveGrid
{
    int step = 1;
    int gridRows = 0, gridCols = 0; // samples (i, j) at pixel (i * step, j * step)
    int i0 = 0, i1 = -1, j0 = 0, j1 = -1; // samples where every layer's filter fits (inclusive)
};

void detectKeypoints(const Integral& integral, const cv::Mat& mask, double threshold, int nOctaves,
                     int nLayers, std::vector<cv::KeyPoint>& keypoints)
{
    keypoints.clear();
    const int rows = integral.rows;
    const int cols = integral.cols;
    const int nMaps = nLayers + 2;
    const float thresh = static_cast<float>(threshold);

    // The previous octave's maps: its layers 1, 3 (filter sizes 15, 27 at octave 0, ...) are the
    // current octave's layers 0, 1, sampled twice as far apart, and are copied from there.
    OctaveGrid previous;
    std::vector<std::unique_ptr<float[]>> previousMaps;
    int previousCols = 0;

    for (int octave = 0; octave < nOctaves; ++octave) {
        OctaveGrid g;
        g.step = 1 << octave;
        const int largest = filterSize(octave, nMaps - 1);
        const int margin = (largest - 1) / 2;
        if (rows < largest || cols < largest)
            break;
        g.gridRows = (rows - 1) / g.step + 1;
        g.gridCols = (cols - 1) / g.step + 1;
        g.i0 = (margin + g.step - 1) / g.step;
        g.i1 = (rows - 1 - margin) / g.step;
        g.j0 = (margin + g.step - 1) / g.step;
        g.j1 = (cols - 1 - margin) / g.step;
        // Non-maximum suppression needs one sample on each side.
        if (g.i1 - g.i0 < 2 || g.j1 - g.j0 < 2)
            break;

        // Every filter of the octave, centred on any sample of the range, stays inside the image.
        CV_Assert(g.i0 * g.step - margin >= 0 && g.i1 * g.step + margin <= rows - 1);
        CV_Assert(g.j0 * g.step - margin >= 0 && g.j1 * g.step + margin <= cols - 1);

        std::vector<HessianFilter> filters(nMaps);
        std::vector<int> reused(nMaps, -1); // layer of the previous octave with the same filter
        for (int layer = 0; layer < nMaps; ++layer) {
            filters[layer] = makeFilter(filterSize(octave, layer), integral.stride);
            if (octave > 0 && 2 * layer + 1 < nMaps)
                reused[layer] = 2 * layer + 1;
        }

        const int nCols = g.j1 - g.j0 + 1;
        const int nRows = g.i1 - g.i0 + 1;
        // Response maps, compact over the valid samples: map[layer][(i - i0) * nCols + (j - j0)].
        std::vector<std::unique_ptr<float[]>> maps(nMaps);
        for (auto& map : maps)
            map.reset(new float[static_cast<size_t>(nRows) * nCols]);

        cv::parallel_for_(cv::Range(0, nRows), [&](const cv::Range& range) {
            for (int r = range.start; r < range.end; ++r) {
                const int y = (g.i0 + r) * g.step;
                const uint32_t* rowBase = integral.at(y, 0);
                for (int layer = 0; layer < nMaps; ++layer) {
                    const HessianFilter& f = filters[layer];
                    float* out = maps[layer].get() + static_cast<size_t>(r) * nCols;
                    if (reused[layer] >= 0) {
                        // Same pixel grid at twice the previous step; the previous octave's valid
                        // range is wider since its filters are smaller.
                        const float* in = previousMaps[reused[layer]].get()
                                          + static_cast<size_t>(2 * (g.i0 + r) - previous.i0) * previousCols
                                          + (2 * g.j0 - previous.j0);
                        for (int c = 0; c < nCols; ++c)
                            out[c] = in[2 * c];
                    } else if (g.step == 1) {
                        detRowStep1(rowBase + g.j0, f, out, nCols);
                    } else {
                        detRowStrided(rowBase + g.j0 * g.step, g.step, f, out, nCols);
                    }
                }
            }
        });

        // Non-maximum suppression over 3 x 3 x 3 and interpolation, one output list per map row.
        std::vector<std::vector<cv::KeyPoint>> found(static_cast<size_t>(nRows));
        cv::parallel_for_(cv::Range(1, nRows - 1), [&](const cv::Range& range) {
            for (int r = range.start; r < range.end; ++r) {
                std::vector<cv::KeyPoint>& out = found[r];
                for (int layer = 1; layer <= nLayers; ++layer) {
                    const float* mid = maps[layer].get() + static_cast<size_t>(r) * nCols;
                    for (int c = 1; c < nCols - 1; ++c) {
#if CV_SIMD128
                        // Skip four samples at a time while none is above the threshold.
                        if (c + 4 <= nCols - 1
                            && !cv::v_check_any(cv::v_load(mid + c) > cv::v_setall_f32(thresh))) {
                            c += 3;
                            continue;
                        }
#endif
                        const float v = mid[c];
                        if (!(v > thresh))
                            continue;
                        bool isMax = true;
                        for (int dl = -1; dl <= 1 && isMax; ++dl) {
                            const float* m = maps[layer + dl].get() + static_cast<size_t>(r) * nCols + c;
                            for (int dr = -1; dr <= 1 && isMax; ++dr) {
                                const float* q = m + dr * nCols;
                                for (int dc = -1; dc <= 1; ++dc) {
                                    // Ties: a sample beats equal neighbours that come before it
                                    // (in layer, row, column order) and loses to those after it,
                                    // so that one of two equal samples survives.
                                    const int order = dl != 0 ? dl : dr != 0 ? dr : dc;
                                    if (order == 0)
                                        continue;
                                    if (order < 0 ? !(v >= q[dc]) : !(v > q[dc])) {
                                        isMax = false;
                                        break;
                                    }
                                }
                            }
                        }
                        if (!isMax)
                            continue;

                        // Quadratic fit in x, y and layer.
                        auto D = [&](int dl, int dr, int dc) {
                            return static_cast<double>(
                                maps[layer + dl][static_cast<size_t>(r + dr) * nCols + c + dc]);
                        };
                        const double vc = v;
                        const double gx = 0.5 * (D(0, 0, 1) - D(0, 0, -1));
                        const double gy = 0.5 * (D(0, 1, 0) - D(0, -1, 0));
                        const double gs = 0.5 * (D(1, 0, 0) - D(-1, 0, 0));
                        const double hxx = D(0, 0, 1) + D(0, 0, -1) - 2 * vc;
                        const double hyy = D(0, 1, 0) + D(0, -1, 0) - 2 * vc;
                        const double hss = D(1, 0, 0) + D(-1, 0, 0) - 2 * vc;
                        const double hxy = 0.25 * (D(0, 1, 1) - D(0, 1, -1) - D(0, -1, 1) + D(0, -1, -1));
                        const double hxs = 0.25 * (D(1, 0, 1) - D(1, 0, -1) - D(-1, 0, 1) + D(-1, 0, -1));
                        const double hys = 0.25 * (D(1, 1, 0) - D(1, -1, 0) - D(-1, 1, 0) + D(-1, -1, 0));
                        // Solve H * o = -g by Cramer's rule.
                        const double det = hxx * (hyy * hss - hys * hys) - hxy * (hxy * hss - hys * hxs)
                                           + hxs * (hxy * hys - hyy * hxs);
                        if (!(std::fabs(det) > 1e-12))
                            continue;
                        const double bx = -gx, by = -gy, bs = -gs;
                        const double ox = (bx * (hyy * hss - hys * hys) - hxy * (by * hss - hys * bs)
                                           + hxs * (by * hys - hyy * bs))
                                          / det;
                        const double oy = (hxx * (by * hss - hys * bs) - bx * (hxy * hss - hys * hxs)
                                           + hxs * (hxy * bs - by * hxs))
                                          / det;
                        const double os = (hxx * (hyy * bs - by * hys) - hxy * (hxy * bs - by * hxs)
                                           + bx * (hxy * hys - hyy * hxs))
                                          / det;
                        if (!(std::fabs(ox) < 1.0 && std::fabs(oy) < 1.0 && std::fabs(os) < 1.0))
                            continue;

                        const int gi = g.i0 + r;
                        const int gj = g.j0 + c;
                        const float x = static_cast<float>((gj + ox) * g.step);
                        const float y = static_cast<float>((gi + oy) * g.step);
                        const int sizeHere = filters[layer].size;
                        const int sizeStep = filters[layer + 1].size - sizeHere;
                        const float size = static_cast<float>(sizeHere + os * sizeStep);
                        if (!mask.empty()) {
                            const int mx = std::min(std::max(cvRound(x), 0), cols - 1);
                            const int my = std::min(std::max(cvRound(y), 0), rows - 1);
                            if (mask.at<uint8_t>(my, mx) == 0)
                                continue;
                        }
                        float dxx, dyy, dxy;
                        hessianAt(integral.at(gi * g.step, gj * g.step), filters[layer], dxx, dyy, dxy);
                        out.emplace_back(cv::Point2f(x, y), size, -1.f, v, octave,
                                         dxx + dyy >= 0 ? 1 : -1);
                    }
                }
            }
        });
        for (const auto& list : found)
            keypoints.insert(keypoints.end(), list.begin(), list.end());
        previous = g;
        previousMaps = std::move(maps);
        previousCols = nCols;
    }
}

// ---------------------------------------------------------------------------------------------
// Description

// Haar wavelet responses of side 2 * half centred on the pixel corner nearest to (x, y)'s pixel
// grid point; returns false (and no response) when the wavelet would reach outside the image.
// Without the check (Checked false) the caller guarantees that the wavelet fits: see fits().
template <bool Checked = true>
inline bool haar(const Integral& integral, float x, float y, int half, float& dx, float& dy)
{
    const int cx = cvFloor(x) + 1; // the wavelet's centre lies at cx - 0.5, within 0.5 of x
    const int cy = cvFloor(y) + 1;
    const int c0 = cx - half, c1 = cx + half;
    const int r0 = cy - half, r1 = cy + half;
    if (Checked && (c0 < 0 || r0 < 0 || c1 > integral.cols || r1 > integral.rows))
        return false;
#if defined(__SANITIZE_ADDRESS__)
    // Sanitizer builds also prove the unchecked calls right (columns past the image's right edge
    // would still lie inside the integral image's buffer, where AddressSanitizer cannot see them).
    CV_Assert(c0 >= 0 && r0 >= 0 && c1 <= integral.cols && r1 <= integral.rows);
#endif
    const uint32_t* top = integral.at(r0, 0);
    const uint32_t* mid = integral.at(cy, 0);
    const uint32_t* bot = integral.at(r1, 0);
    const uint32_t t0 = top[c0], t1 = top[cx], t2 = top[c1];
    const uint32_t m0 = mid[c0], m2 = mid[c1];
    const uint32_t b0 = bot[c0], b1 = bot[cx], b2 = bot[c1];
    const int right = static_cast<int>(b2 - t2 - b1 + t1);
    const int left = static_cast<int>(b1 - t1 - b0 + t0);
    const int lower = static_cast<int>(b2 - m2 - b0 + m0);
    const int upper = static_cast<int>(m2 - t2 - m0 + t0);
    dx = static_cast<float>(right - left);
    dy = static_cast<float>(lower - upper);
    return true;
}

// Whether every wavelet of half side `half` centred within `radius` of (x, y) fits in the image:
// haar() reads columns floor(x') + 1 - half .. floor(x') + 1 + half of the integral image, for
// |x' - x| <= radius.
inline bool fits(const Integral& integral, float x, float y, float radius, int half)
{
    const float reach = radius + static_cast<float>(half) + 2.f; // with a margin for rounding
    return x - reach >= 0.f && y - reach >= 0.f && x + reach <= static_cast<float>(integral.cols)
           && y + reach <= static_cast<float>(integral.rows);
}

struct OrientationSample
{
    int u, v;     // offset in units of s
    float weight; // Gaussian of sigma 2s
};

const std::vector<OrientationSample>& orientationSamples()
{
    static const std::vector<OrientationSample> samples = [] {
        std::vector<OrientationSample> list;
        for (int v = -6; v <= 6; ++v)
            for (int u = -6; u <= 6; ++u)
                if (u * u + v * v <= 36)
                    list.push_back({u, v, static_cast<float>(std::exp(-(u * u + v * v) / (2.0 * 2.0 * 2.0)))});
        return list;
    }();
    return samples;
}

// Gaussian of sigma 3.3s over the 20 x 20 descriptor samples (offsets -9.5 .. 9.5 in units of s).
const std::array<float, 400>& descriptorWeights()
{
    static const std::array<float, 400> weights = [] {
        std::array<float, 400> w {};
        for (int k = 0; k < 20; ++k)
            for (int l = 0; l < 20; ++l) {
                const double u = l - 9.5, v = k - 9.5;
                w[k * 20 + l] = static_cast<float>(std::exp(-(u * u + v * v) / (2.0 * 3.3 * 3.3)));
            }
        return w;
    }();
    return weights;
}

// atan2 by a polynomial (error below 2e-5 radians), in (-pi, pi].
inline float fastAtan2(float y, float x)
{
    const float ax = std::fabs(x), ay = std::fabs(y);
    if (ax == 0.f && ay == 0.f)
        return 0.f;
    const bool swap = ay > ax;
    const float z = swap ? ax / ay : ay / ax; // in [0, 1]
    const float z2 = z * z;
    float a = z * (0.99997726f
                   + z2 * (-0.33262347f + z2 * (0.19354346f + z2 * (-0.11643287f + z2 * (0.05265332f + z2 * -0.01172120f)))));
    if (swap)
        a = static_cast<float>(CV_PI / 2) - a;
    if (x < 0.f)
        a = static_cast<float>(CV_PI) - a;
    return y < 0.f ? -a : a;
}

// Dominant orientation in radians, or 0 when no wavelet response could be measured. The weighted
// responses are gathered in angle bins of 3 degrees; a window of pi / 3 (20 bins) slides over them
// bin by bin, and the orientation is that of the longest sum of responses in a window.
float dominantOrientation(const Integral& integral, float x, float y, float s)
{
    constexpr int kBins = 120;
    constexpr int kWindow = kBins / 6;
    const auto& samples = orientationSamples();
    const int half = std::max(1, cvRound(2.f * s)); // wavelet side 4s
    float binX[kBins] = {}, binY[kBins] = {};
    bool any = false;
    const float toBin = static_cast<float>(kBins / (2 * CV_PI));
    const bool inside = fits(integral, x, y, 6.f * s, half);
    for (const OrientationSample& sample : samples) {
        float dx, dy;
        if (inside)
            haar<false>(integral, x + sample.u * s, y + sample.v * s, half, dx, dy);
        else if (!haar(integral, x + sample.u * s, y + sample.v * s, half, dx, dy))
            continue;
        if (dx == 0.f && dy == 0.f)
            continue;
        dx *= sample.weight;
        dy *= sample.weight;
        int bin = static_cast<int>((fastAtan2(dy, dx) + static_cast<float>(CV_PI)) * toBin);
        bin = std::min(std::max(bin, 0), kBins - 1);
        binX[bin] += dx;
        binY[bin] += dy;
        any = true;
    }
    if (!any)
        return 0.f;
    float sumX = 0, sumY = 0;
    for (int i = 0; i < kWindow; ++i) {
        sumX += binX[i];
        sumY += binY[i];
    }
    float bestX = sumX, bestY = sumY, best = sumX * sumX + sumY * sumY;
    for (int start = 1; start < kBins; ++start) {
        const int in = (start + kWindow - 1) % kBins;
        sumX += binX[in] - binX[start - 1];
        sumY += binY[in] - binY[start - 1];
        const float len = sumX * sumX + sumY * sumY;
        if (len > best) {
            best = len;
            bestX = sumX;
            bestY = sumY;
        }
    }
    return std::atan2(bestY, bestX);
}

// Sums of one sub-region: 5 x 5 samples starting at sample (k0, l0) of the 20 x 20 grid.
template <bool Checked, bool Extended>
inline void describeCell(const Integral& integral, float x, float y, float s, float co, float si, int half,
                         int k0, int l0, const float* weights, float* d)
{
    float sums[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    for (int k = k0; k < k0 + 5; ++k) {
        const float v = (k - 9.5f) * s;
        for (int l = l0; l < l0 + 5; ++l) {
            const float u = (l - 9.5f) * s;
            float dx, dy;
            if (!haar<Checked>(integral, x + u * co - v * si, y + u * si + v * co, half, dx, dy))
                continue;
            const float w = weights[k * 20 + l];
            const float du = w * (dx * co + dy * si);
            const float dv = w * (dy * co - dx * si);
            if (!Extended) {
                sums[0] += du;
                sums[1] += dv;
                sums[2] += std::fabs(du);
                sums[3] += std::fabs(dv);
            } else {
                if (dv >= 0) {
                    sums[0] += du;
                    sums[1] += std::fabs(du);
                } else {
                    sums[2] += du;
                    sums[3] += std::fabs(du);
                }
                if (du >= 0) {
                    sums[4] += dv;
                    sums[5] += std::fabs(dv);
                } else {
                    sums[6] += dv;
                    sums[7] += std::fabs(dv);
                }
            }
        }
    }
    std::copy(sums, sums + (Extended ? 8 : 4), d);
}

template <bool Checked, bool Extended>
void describeCells(const Integral& integral, float x, float y, float s, float co, float si, int half, float* desc)
{
    const float* weights = descriptorWeights().data();
    for (int cell = 0; cell < 16; ++cell)
        describeCell<Checked, Extended>(integral, x, y, s, co, si, half, (cell / 4) * 5, (cell % 4) * 5, weights,
                                        desc + cell * (Extended ? 8 : 4));
}

// Fills desc (64 or 128 values); returns false when the descriptor is zero. Sample (k, l) of the
// 20 x 20 grid lies at (l - 9.5, k - 9.5) * s in the keypoint's frame, turned by the angle.
bool describe(const Integral& integral, float x, float y, float s, float angle, bool extended, float* desc)
{
    const float co = std::cos(angle), si = std::sin(angle);
    const int half = std::max(1, cvRound(s)); // wavelet side 2s
    const int length = extended ? 128 : 64;
    const bool inside = fits(integral, x, y, 9.5f * 1.41421356f * s, half);
    if (inside) {
        if (extended)
            describeCells<false, true>(integral, x, y, s, co, si, half, desc);
        else
            describeCells<false, false>(integral, x, y, s, co, si, half, desc);
    } else {
        if (extended)
            describeCells<true, true>(integral, x, y, s, co, si, half, desc);
        else
            describeCells<true, false>(integral, x, y, s, co, si, half, desc);
    }
    double norm = 0;
    for (int i = 0; i < length; ++i)
        norm += static_cast<double>(desc[i]) * desc[i];
    if (!(norm > 1e-12))
        return false;
    const float scale = static_cast<float>(1.0 / std::sqrt(norm));
    for (int i = 0; i < length; ++i)
        desc[i] *= scale;
    return true;
}

bool keypointOrder(const cv::KeyPoint& a, const cv::KeyPoint& b)
{
    if (a.response != b.response)
        return a.response > b.response;
    if (a.pt.y != b.pt.y)
        return a.pt.y < b.pt.y;
    if (a.pt.x != b.pt.x)
        return a.pt.x < b.pt.x;
    if (a.size != b.size)
        return a.size < b.size;
    if (a.octave != b.octave)
        return a.octave < b.octave;
    return a.class_id < b.class_id;
}

// ---------------------------------------------------------------------------------------------

class SurfImpl final : public Surf
{
public:
    SurfImpl(double threshold, int nOctaves, int nLayers, bool extended, bool upright)
        : threshold_(threshold), nOctaves_(nOctaves), nLayers_(nLayers), extended_(extended), upright_(upright)
    {
        CV_Assert(nOctaves >= 1 && nOctaves <= 10);
        CV_Assert(nLayers >= 1 && nLayers <= 20);
    }

    double hessianThreshold() const override { return threshold_; }
    int octaves() const override { return nOctaves_; }
    int octaveLayers() const override { return nLayers_; }
    bool extended() const override { return extended_; }
    bool upright() const override { return upright_; }

    int descriptorSize() const override { return extended_ ? 128 : 64; }
    int descriptorType() const override { return CV_32F; }
    int defaultNorm() const override { return cv::NORM_L2; }
    bool empty() const override { return false; }

    void detectAndCompute(cv::InputArray image, cv::InputArray mask, std::vector<cv::KeyPoint>& keypoints,
                          cv::OutputArray descriptors, bool useProvidedKeypoints) override
    {
        cv::Mat grey = toGrey(image.getMat());
        cv::Mat maskMat = mask.getMat();
        if (!maskMat.empty()) {
            CV_Assert(maskMat.type() == CV_8UC1 && maskMat.size() == grey.size());
        }
        const bool wantDescriptors = descriptors.needed();
        if (grey.empty()) {
            if (!useProvidedKeypoints)
                keypoints.clear();
            else
                keypoints.clear();
            if (wantDescriptors)
                descriptors.release();
            return;
        }

        Integral integral;
        buildIntegral(grey, integral);

        if (!useProvidedKeypoints) {
            detectKeypoints(integral, maskMat, threshold_, nOctaves_, nLayers_, keypoints);
            std::sort(keypoints.begin(), keypoints.end(), keypointOrder);
        }
        if (!wantDescriptors)
            return;

        const int length = descriptorSize();
        const int n = static_cast<int>(keypoints.size());
        cv::Mat desc(n, length, CV_32F);
        std::vector<uint8_t> keep(static_cast<size_t>(n), 0);
        cv::parallel_for_(cv::Range(0, n), [&](const cv::Range& range) {
            for (int i = range.start; i < range.end; ++i) {
                cv::KeyPoint& kp = keypoints[i];
                float* row = desc.ptr<float>(i);
                if (!(kp.pt.x >= 0.f && kp.pt.y >= 0.f && kp.pt.x <= grey.cols - 1 && kp.pt.y <= grey.rows - 1)
                    || !(kp.size > 0.f && kp.size < 1e5f)) { // also rejects NaN and infinity
                    continue;
                }
                const float s = 1.2f * kp.size / 9.f;
                float angle = 0.f;
                if (!upright_)
                    angle = dominantOrientation(integral, kp.pt.x, kp.pt.y, s);
                keep[i] = describe(integral, kp.pt.x, kp.pt.y, s, angle, extended_, row) ? 1 : 0;
                float degrees = static_cast<float>(angle * 180.0 / CV_PI);
                if (degrees < 0.f)
                    degrees += 360.f;
                if (degrees >= 360.f)
                    degrees -= 360.f;
                kp.angle = degrees;
            }
        }, std::max(1, n / 64));

        int kept = 0;
        for (int i = 0; i < n; ++i)
            kept += keep[i];
        if (kept == n) {
            desc.copyTo(descriptors);
            return;
        }
        std::vector<cv::KeyPoint> survivors;
        survivors.reserve(kept);
        cv::Mat out(kept, length, CV_32F);
        for (int i = 0, j = 0; i < n; ++i) {
            if (!keep[i])
                continue;
            survivors.push_back(keypoints[i]);
            desc.row(i).copyTo(out.row(j++));
        }
        keypoints.swap(survivors);
        out.copyTo(descriptors);
    }

private:
    static cv::Mat toGrey(const cv::Mat& image)
    {
        if (image.empty())
            return cv::Mat();
        CV_Assert(image.depth() == CV_8U);
        cv::Mat grey;
        switch (image.channels()) {
        case 1:
            grey = image;
            break;
        case 3:
            cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
            break;
        case 4:
            cv::cvtColor(image, grey, cv::COLOR_BGRA2GRAY);
            break;
        default:
            CV_Error(cv::Error::StsBadArg, "Surf: the image must have 1, 3 or 4 channels");
        }
        return grey;
    }

    double threshold_;
    int nOctaves_;
    int nLayers_;
    bool extended_;
    bool upright_;
};

} // namespace

cv::Ptr<Surf> Surf::create(double hessianThreshold, int nOctaves, int nOctaveLayers, bool extended, bool upright)
{
    return cv::makePtr<SurfImpl>(hessianThreshold, nOctaves, nOctaveLayers, extended, upright);
}
