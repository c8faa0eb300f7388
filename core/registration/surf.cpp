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
//   constant 81 / 15, see ResponseScale), and det = Dxx * Dyy - (0.9 * Dxy)^2.
// - KeyPoint: pt in input pixels (pixel centres at integer coordinates), size = filter size L (so
//   s = 1.2 * size / 9), both from the re-localisation on continuously scaled filters (see
//   relocate()), response = det at the detected sample, octave = o, class_id =
//   sign of the Laplacian Dxx + Dyy (+1 or -1), angle = dominant orientation in degrees in image
//   coordinates (x right, y down), filled when descriptors are computed (detect() alone sets -1; an
//   upright descriptor sets 0).
// - compute() always finds the orientation itself (unless upright); it uses only pt and size of the
//   given keypoints. Haar wavelets that would reach outside the image contribute nothing, so no
//   pixel outside the image is ever read. Keypoints whose centre lies outside the image, or whose
//   descriptor would be zero, are removed.

#include "core/registration/surf.h"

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
    int rows = 0; // image rows
    int cols = 0; // image columns
    int stride = 0; // cols + 1

    const uint32_t* at(int r, int c) const
    {
        return data.data() + static_cast<size_t>(r) * stride + c;
    }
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
constexpr double ResponseScale = 81.0 / 15.0;

// The box filters of one filter size.
struct HessianFilter
{
    int size = 0; // L
    int margin = 0; // (L - 1) / 2: the filter reaches this far from its centre
    float norm = 0.f; // ResponseScale / (L * L)
    Box xxAll, xxMid; // Dxx = all - 3 * mid
    Box yyAll, yyMid; // Dyy = all - 3 * mid
    Box xyTL, xyTR, xyBL, xyBR; // Dxy = TL - TR - BL + BR
};

HessianFilter makeFilter(int size, int stride)
{
    HessianFilter f;
    const int lobe = size / 3;
    const int half = (size - 1) / 2;
    f.size = size;
    f.margin = half;
    f.norm = static_cast<float>(ResponseScale / (static_cast<double>(size) * size));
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

#if CV_SIMD128
// det of four samples whose integral-image entries load() gathers from p, as hessianAt computes
// them one at a time.
template <typename Load>
CV_ALWAYS_INLINE cv::v_float32x4 det4(const uint32_t* p, const HessianFilter& f, Load load)
{
    auto box = [&](const Box& b) {
        return cv::v_reinterpret_as_s32(load(p + b.a) - load(p + b.b) - load(p + b.c)
                                        + load(p + b.d));
    };
    const cv::v_float32x4 norm = cv::v_setall_f32(f.norm);
    const cv::v_int32x4 xxMid = box(f.xxMid);
    const cv::v_int32x4 yyMid = box(f.yyMid);
    const cv::v_float32x4 dxx = cv::v_cvt_f32(box(f.xxAll) - (xxMid + xxMid + xxMid)) * norm;
    const cv::v_float32x4 dyy = cv::v_cvt_f32(box(f.yyAll) - (yyMid + yyMid + yyMid)) * norm;
    const cv::v_float32x4 dxy =
        cv::v_cvt_f32(box(f.xyTL) - box(f.xyTR) - box(f.xyBL) + box(f.xyBR)) * norm;
    return dxx * dyy - cv::v_setall_f32(0.81f) * (dxy * dxy);
}
#endif

// det of one row of samples: out[c] for the centres p0 + c * step, c in [0, n).
void detRow(const uint32_t* p0, int step, const HessianFilter& f, float* out, int n)
{
    int c = 0;
#if CV_SIMD128
    if (step == 1) {
        const auto load = [](const uint32_t* p) { return cv::v_load(p); };
        for (; c + 4 <= n; c += 4)
            cv::v_store(out + c, det4(p0 + c, f, load));
    } else if (step == 2) {
        const auto load = [](const uint32_t* p) { // p[0], p[2], p[4], p[6]
            cv::v_uint32x4 even, odd;
            cv::v_load_deinterleave(p, even, odd);
            return even;
        };
        // The deinterleaving load reads p[0 .. 7]: stop while the last centre read stays inside
        // the valid range (the next centre, p + 8, is read only when c + 4 < n).
        for (; c + 5 <= n; c += 4)
            cv::v_store(out + c, det4(p0 + 2 * c, f, load));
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

// The samples of an octave whose filters, up to the largest, stay inside a rows x cols image;
// false when too few remain for the local-maximum test.
bool octaveGrid(int octave, int largest, int rows, int cols, OctaveGrid& g)
{
    g.step = 1 << octave;
    const int margin = (largest - 1) / 2;
    if (rows < largest || cols < largest)
        return false;
    g.gridRows = (rows - 1) / g.step + 1;
    g.gridCols = (cols - 1) / g.step + 1;
    g.i0 = (margin + g.step - 1) / g.step;
    g.i1 = (rows - 1 - margin) / g.step;
    g.j0 = (margin + g.step - 1) / g.step;
    g.j1 = (cols - 1 - margin) / g.step;
    // The local-maximum test needs one sample on each side.
    if (g.i1 - g.i0 < 2 || g.j1 - g.j0 < 2)
        return false;
    // Every filter of the octave, centred on any sample of the range, stays inside the image.
    CV_Assert(g.i0 * g.step - margin >= 0 && g.i1 * g.step + margin <= rows - 1);
    CV_Assert(g.j0 * g.step - margin >= 0 && g.j1 * g.step + margin <= cols - 1);
    return true;
}

// The det responses of one octave's layers, compact over the grid's valid samples.
struct ResponseMaps
{
    int octave = 0;
    OctaveGrid grid;
    int rows = 0, cols = 0;
    std::vector<HessianFilter> filters; // one per layer
    std::vector<std::unique_ptr<float[]>> maps; // map[layer][(i - i0) * cols + (j - j0)]

    const float* row(int layer, int r) const
    {
        return maps[layer].get() + static_cast<size_t>(r) * cols;
    }
};

// Fills the maps of an octave whose grid is set. The previous octave's layers 1, 3 (filter sizes
// 15, 27 at octave 0, ...) are this octave's layers 0, 1, sampled twice as far apart, and are
// copied from there.
void computeResponses(const Integral& integral, const ResponseMaps& previous, ResponseMaps& m)
{
    const OctaveGrid& g = m.grid;
    const int nMaps = static_cast<int>(m.filters.size());
    m.rows = g.i1 - g.i0 + 1;
    m.cols = g.j1 - g.j0 + 1;
    std::vector<int> reused(nMaps, -1); // layer of the previous octave with the same filter
    for (int layer = 0; layer < nMaps; ++layer) {
        m.filters[layer] = makeFilter(filterSize(m.octave, layer), integral.stride);
        if (m.octave > 0 && 2 * layer + 1 < nMaps)
            reused[layer] = 2 * layer + 1;
    }
    m.maps.resize(nMaps);
    for (auto& map : m.maps)
        map.reset(new float[static_cast<size_t>(m.rows) * m.cols]);

    cv::parallel_for_(cv::Range(0, m.rows), [&](const cv::Range& range) {
        for (int r = range.start; r < range.end; ++r) {
            const uint32_t* rowBase = integral.at((g.i0 + r) * g.step, 0);
            for (int layer = 0; layer < nMaps; ++layer) {
                float* out = m.maps[layer].get() + static_cast<size_t>(r) * m.cols;
                if (reused[layer] < 0) {
                    detRow(rowBase + g.j0 * g.step, g.step, m.filters[layer], out, m.cols);
                    continue;
                }
                // Same pixel grid at twice the previous step; the previous octave's valid range
                // is wider since its filters are smaller.
                const float* in = previous.row(reused[layer], 2 * (g.i0 + r) - previous.grid.i0)
                    + (2 * g.j0 - previous.grid.j0);
                for (int c = 0; c < m.cols; ++c)
                    out[c] = in[2 * c];
            }
        }
    });
}

// Whether sample (r, c) of the layer is above all 26 neighbours in the layers, rows and columns
// around it. Ties: a sample beats equal neighbours that come before it (in layer, row, column
// order) and loses to those after it, so that one of two equal samples survives.
bool isLocalMaximum(const ResponseMaps& m, int layer, int r, int c)
{
    const float v = m.row(layer, r)[c];
    for (int dl = -1; dl <= 1; ++dl) {
        for (int dr = -1; dr <= 1; ++dr) {
            const float* q = m.row(layer + dl, r + dr) + c;
            for (int dc = -1; dc <= 1; ++dc) {
                const int order = dl != 0 ? dl : dr != 0 ? dr : dc;
                if (order != 0 && (order < 0 ? !(v >= q[dc]) : !(v > q[dc])))
                    return false;
            }
        }
    }
    return true;
}

// The maximum of the quadratic through sample (r, c) of the layer and its neighbours, as an
// offset in columns, rows and layers; false when it lies a whole sample or more away, or the fit
// has no single maximum.
bool interpolate(const ResponseMaps& m, int layer, int r, int c, cv::Vec3d& offset)
{
    auto D = [&](int dl, int dr, int dc) {
        return static_cast<double>(m.row(layer + dl, r + dr)[c + dc]);
    };
    const double v = D(0, 0, 0);
    const cv::Vec3d g(0.5 * (D(0, 0, 1) - D(0, 0, -1)), 0.5 * (D(0, 1, 0) - D(0, -1, 0)),
                      0.5 * (D(1, 0, 0) - D(-1, 0, 0)));
    const double hxx = D(0, 0, 1) + D(0, 0, -1) - 2 * v;
    const double hyy = D(0, 1, 0) + D(0, -1, 0) - 2 * v;
    const double hss = D(1, 0, 0) + D(-1, 0, 0) - 2 * v;
    const double hxy = 0.25 * (D(0, 1, 1) - D(0, 1, -1) - D(0, -1, 1) + D(0, -1, -1));
    const double hxs = 0.25 * (D(1, 0, 1) - D(1, 0, -1) - D(-1, 0, 1) + D(-1, 0, -1));
    const double hys = 0.25 * (D(1, 1, 0) - D(1, -1, 0) - D(-1, 1, 0) + D(-1, -1, 0));
    const cv::Matx33d h(hxx, hxy, hxs, hxy, hyy, hys, hxs, hys, hss);
    // Not necessarily definite at a sampled maximum, so LU rather than Cholesky.
    if (!(std::fabs(cv::determinant(h)) > 1e-12) || !cv::solve(h, -g, offset, cv::DECOMP_LU))
        return false;
    return std::fabs(offset[0]) < 1.0 && std::fabs(offset[1]) < 1.0 && std::fabs(offset[2]) < 1.0;
}

// The keypoint at sample (r, c) of the layer moved by offset; false when the mask rules it out.
bool keypointAt(const Integral& integral, const cv::Mat& mask, const ResponseMaps& m, int layer,
                int r, int c, const cv::Vec3d& offset, cv::KeyPoint& kp)
{
    const OctaveGrid& g = m.grid;
    const int gi = g.i0 + r, gj = g.j0 + c;
    const float x = static_cast<float>((gj + offset[0]) * g.step);
    const float y = static_cast<float>((gi + offset[1]) * g.step);
    const int sizeHere = m.filters[layer].size;
    const int sizeStep = m.filters[layer + 1].size - sizeHere;
    if (!mask.empty()) {
        const int mx = std::min(std::max(cvRound(x), 0), integral.cols - 1);
        const int my = std::min(std::max(cvRound(y), 0), integral.rows - 1);
        if (mask.at<uint8_t>(my, mx) == 0)
            return false;
    }
    float dxx, dyy, dxy;
    hessianAt(integral.at(gi * g.step, gj * g.step), m.filters[layer], dxx, dyy, dxy);
    kp = cv::KeyPoint(cv::Point2f(x, y), static_cast<float>(sizeHere + offset[2] * sizeStep), -1.f,
                      m.row(layer, r)[c], m.octave, dxx + dyy >= 0 ? 1 : -1);
    return true;
}

// The keypoints of map row r in the inner layers: local maxima above the threshold, interpolated.
void extremaInRow(const Integral& integral, const cv::Mat& mask, const ResponseMaps& m,
                  float threshold, int r, std::vector<cv::KeyPoint>& out)
{
    const int nLayers = static_cast<int>(m.filters.size()) - 2;
    for (int layer = 1; layer <= nLayers; ++layer) {
        const float* mid = m.row(layer, r);
        for (int c = 1; c < m.cols - 1; ++c) {
#if CV_SIMD128
            // Skip four samples at a time while none is above the threshold.
            if (c + 4 <= m.cols - 1
                && !cv::v_check_any(cv::v_load(mid + c) > cv::v_setall_f32(threshold))) {
                c += 3;
                continue;
            }
#endif
            if (!(mid[c] > threshold) || !isLocalMaximum(m, layer, r, c))
                continue;
            cv::Vec3d offset;
            cv::KeyPoint kp;
            if (interpolate(m, layer, r, c, offset)
                && keypointAt(integral, mask, m, layer, r, c, offset, kp))
                out.push_back(kp);
        }
    }
}

void detectKeypoints(const Integral& integral, const cv::Mat& mask, double threshold, int nOctaves,
                     int nLayers, std::vector<cv::KeyPoint>& keypoints)
{
    keypoints.clear();
    const int nMaps = nLayers + 2;
    ResponseMaps previous;
    for (int octave = 0; octave < nOctaves; ++octave) {
        ResponseMaps current;
        current.octave = octave;
        current.filters.resize(nMaps);
        if (!octaveGrid(octave, filterSize(octave, nMaps - 1), integral.rows, integral.cols,
                        current.grid))
            break;
        computeResponses(integral, previous, current);
        // One output list per map row, joined in row order whatever the threads did.
        std::vector<std::vector<cv::KeyPoint>> found(static_cast<size_t>(current.rows));
        cv::parallel_for_(cv::Range(1, current.rows - 1), [&](const cv::Range& range) {
            for (int r = range.start; r < range.end; ++r)
                extremaInRow(integral, mask, current, static_cast<float>(threshold), r, found[r]);
        });
        for (const auto& list : found)
            keypoints.insert(keypoints.end(), list.begin(), list.end());
        previous = std::move(current);
    }
}

// ---------------------------------------------------------------------------------------------
// Re-localisation on continuously scaled filters
//
// The layers are far apart in scale (9, 15, 21, 27 at octave 0, twice that an octave up), and the
// box filters of two sizes are not exact copies of each other. Where a feature lies between two
// layers, the quadratic fit through their samples places it up to half a pixel off, and
// differently in a scaled copy of the image, which is what registration compares. So each
// keypoint is located again on the 9 x 9 filters with every box edge scaled by t = L / 9 (exact
// copies at any t, at any sub-pixel centre), by Newton steps on a quadratic fit in x, y and log t.

constexpr double RelocateStep = 0.7; // position step of the fit, in units of t
constexpr double RelocateScaleStep = 0.2; // step in log t
constexpr int RelocateIterations = 8;
constexpr double RelocateMaxShift = 2.0; // in units of the detected t
constexpr double RelocateMaxScaleShift = 0.4; // in log t

// The integral of the image, each pixel a constant unit square around its integer coordinates,
// over x' < x, y' < y: the summed-area table holds it at pixel corners, and it is bilinear in
// between. The caller keeps x + 0.5 in [0, cols) and y + 0.5 in [0, rows).
inline double areaBelow(const Integral& integral, double x, double y)
{
    const double c = x + 0.5, r = y + 0.5;
    const int c0 = static_cast<int>(c), r0 = static_cast<int>(r);
    const double fc = c - c0, fr = r - r0;
    const uint32_t* p = integral.at(r0, c0);
    const uint32_t* q = p + integral.stride;
    // Differences before conversion: wrap-around sums stay exact.
    const double top =
        static_cast<double>(p[0]) + fc * static_cast<double>(static_cast<int64_t>(p[1]) - p[0]);
    const double bottom =
        static_cast<double>(q[0]) + fc * static_cast<double>(static_cast<int64_t>(q[1]) - q[0]);
    return top + fr * (bottom - top);
}

inline double areaSum(const Integral& integral, double x0, double y0, double x1, double y1)
{
    return areaBelow(integral, x1, y1) - areaBelow(integral, x0, y1) - areaBelow(integral, x1, y0)
        + areaBelow(integral, x0, y0);
}

// det of the 9 x 9 filters scaled by t about (x, y), normalised like the detection's responses.
double scaledDet(const Integral& integral, double x, double y, double t)
{
    const double outer = 4.5 * t, middle = 1.5 * t, side = 2.5 * t, gap = 0.5 * t, lobe = 3.5 * t;
    const double dxx = areaSum(integral, x - outer, y - side, x + outer, y + side)
        - 3 * areaSum(integral, x - middle, y - side, x + middle, y + side);
    const double dyy = areaSum(integral, x - side, y - outer, x + side, y + outer)
        - 3 * areaSum(integral, x - side, y - middle, x + side, y + middle);
    const double dxy = areaSum(integral, x - lobe, y - lobe, x - gap, y - gap)
        - areaSum(integral, x + gap, y - lobe, x + lobe, y - gap)
        - areaSum(integral, x - lobe, y + gap, x - gap, y + lobe)
        + areaSum(integral, x + gap, y + gap, x + lobe, y + lobe);
    const double norm = ResponseScale / (81.0 * t * t);
    return (dxx * dyy - 0.81 * dxy * dxy) * norm * norm;
}

// The gradient g and Hessian h of the scaled filters' det at (x, y) and scale t, in steps of d in
// position and RelocateScaleStep in log t, by central differences.
void quadraticFit(const Integral& integral, double x, double y, double t, double d, cv::Vec3d& g,
                  cv::Matx33d& h)
{
    const double tUp = t * std::exp(RelocateScaleStep), tDown = t * std::exp(-RelocateScaleStep);
    const double v = scaledDet(integral, x, y, t);
    const double xp = scaledDet(integral, x + d, y, t), xm = scaledDet(integral, x - d, y, t);
    const double yp = scaledDet(integral, x, y + d, t), ym = scaledDet(integral, x, y - d, t);
    const double sp = scaledDet(integral, x, y, tUp), sm = scaledDet(integral, x, y, tDown);
    g = cv::Vec3d(0.5 * (xp - xm), 0.5 * (yp - ym), 0.5 * (sp - sm));
    const double hxx = xp + xm - 2 * v, hyy = yp + ym - 2 * v, hss = sp + sm - 2 * v;
    const double hxy = 0.25
        * (scaledDet(integral, x + d, y + d, t) - scaledDet(integral, x - d, y + d, t)
           - scaledDet(integral, x + d, y - d, t) + scaledDet(integral, x - d, y - d, t));
    const double hxs = 0.25
        * (scaledDet(integral, x + d, y, tUp) - scaledDet(integral, x - d, y, tUp)
           - scaledDet(integral, x + d, y, tDown) + scaledDet(integral, x - d, y, tDown));
    const double hys = 0.25
        * (scaledDet(integral, x, y + d, tUp) - scaledDet(integral, x, y - d, tUp)
           - scaledDet(integral, x, y + d, tDown) + scaledDet(integral, x, y - d, tDown));
    h = cv::Matx33d(hxx, hxy, hxs, hxy, hyy, hys, hxs, hys, hss);
}

// Moves kp to the maximum of the scaled filters' det near it. False when there is no maximum
// close by (the feature has no stable position) or when it lies outside the detection's filter
// sizes [9, maxSize], where the filters have no meaning; a keypoint whose filters would reach
// outside the image keeps its detected place.
bool relocate(const Integral& integral, double maxSize, cv::KeyPoint& kp)
{
    const double x0 = kp.pt.x, y0 = kp.pt.y, u0 = std::log(kp.size / 9.0);
    double x = x0, y = y0, u = u0;
    for (int iteration = 0; iteration < RelocateIterations; ++iteration) {
        const double t = std::exp(u);
        const double d = RelocateStep * t;
        const double reach = 4.5 * t * std::exp(RelocateScaleStep) + d + 1.0;
        if (x - reach < 0 || y - reach < 0 || x + reach > integral.cols - 1
            || y + reach > integral.rows - 1)
            break;
        cv::Vec3d g;
        cv::Matx33d h;
        quadraticFit(integral, x, y, t, d, g, h);
        // Only a maximum is followed; elsewhere the step would lead to a saddle. A keypoint that is
        // no maximum of the scaled filters at all has no position that a scaled copy would repeat.
        if (!(h(0, 0) < 0 && h(0, 0) * h(1, 1) - h(0, 1) * h(0, 1) > 0 && cv::determinant(h) < 0)) {
            if (iteration == 0)
                return false;
            break;
        }
        cv::Vec3d o;
        if (!cv::solve(h, -g, o, cv::DECOMP_LU))
            break;
        // At most one step per axis at a time: the quadratic holds only near its samples.
        for (int i = 0; i < 3; ++i)
            o[i] = std::min(1.0, std::max(-1.0, o[i]));
        x += o[0] * d;
        y += o[1] * d;
        u += o[2] * RelocateScaleStep;
        if (std::fabs(o[0]) < 0.05 && std::fabs(o[1]) < 0.05 && std::fabs(o[2]) < 0.05)
            break;
    }
    if (std::hypot(x - x0, y - y0) > RelocateMaxShift * std::exp(u0)
        || std::fabs(u - u0) > RelocateMaxScaleShift || !(u >= 0 && 9.0 * std::exp(u) <= maxSize))
        return false;
    kp.pt = cv::Point2f(static_cast<float>(x), static_cast<float>(y));
    kp.size = static_cast<float>(9.0 * std::exp(u));
    return true;
}

// Relocates every keypoint; removes those without a stable position and, with a mask, those
// that moved off it. Order is kept.
void relocateKeypoints(const Integral& integral, const cv::Mat& mask, double maxSize,
                       std::vector<cv::KeyPoint>& keypoints)
{
    const int n = static_cast<int>(keypoints.size());
    std::vector<uint8_t> keep(static_cast<size_t>(n), 0);
    cv::parallel_for_(
        cv::Range(0, n),
        [&](const cv::Range& range) {
            for (int i = range.start; i < range.end; ++i) {
                cv::KeyPoint& kp = keypoints[i];
                bool ok = relocate(integral, maxSize, kp);
                if (ok && !mask.empty()) {
                    const int mx = std::min(std::max(cvRound(kp.pt.x), 0), integral.cols - 1);
                    const int my = std::min(std::max(cvRound(kp.pt.y), 0), integral.rows - 1);
                    ok = mask.at<uint8_t>(my, mx) != 0;
                }
                keep[i] = ok ? 1 : 0;
            }
        },
        std::max(1, n / 64));
    int kept = 0;
    for (int i = 0; i < n; ++i) {
        if (keep[i])
            keypoints[kept++] = keypoints[i];
    }
    keypoints.resize(static_cast<size_t>(kept));
}

// ---------------------------------------------------------------------------------------------
// Description

// Haar wavelets: a wavelet of side 2 * half for a sample at (x', y') is centred on the pixel corner
// nearest to the pixel grid point: at (cx - 0.5, cy - 0.5) with cx = floor(x') + 1 (within 0.5 of
// x') and likewise cy; dx = right half - left half, dy = lower half - upper half. It reads columns
// cx - half .. cx + half and rows cy - half .. cy + half of the integral image.

// Whether every wavelet of half side `half` for samples within `radius` of (x, y) fits in the
// image.
inline bool fits(const Integral& integral, float x, float y, float radius, int half)
{
    const float reach = radius + static_cast<float>(half) + 2.f; // with a margin for rounding
    return x - reach >= 0.f && y - reach >= 0.f && x + reach <= static_cast<float>(integral.cols)
        && y + reach <= static_cast<float>(integral.rows);
}

// Haar wavelet responses of four wavelets of half side `half`, with centres at (cx[i] - 0.5,
// cy[i] - 0.5): dx[i], dy[i]; zero, with valid[i] = 0, for a wavelet that would reach
// outside the image (valid[i] = 1 otherwise). Checked false: the caller guarantees that all fit.
template <bool Checked>
CV_ALWAYS_INLINE void haar4(const Integral& integral, const int* cx, const int* cy, int half,
                            float* dx, float* dy, float* valid)
{
    const uint32_t* base = integral.data.data();
    const int stride = integral.stride;
    const int offH = half, offV = half * stride; // from the wavelet's top left corner
    // The integral image at the 3 x 3 corners of each wavelet: t top, m middle, b bottom row;
    // 0 left, 1 middle, 2 right column.
    alignas(16) uint32_t t0[4], t1[4], t2[4], m0[4], m2[4], b0[4], b1[4], b2[4];
    for (int i = 0; i < 4; ++i) {
        valid[i] = 1.f;
        // Sanitizer builds also prove the unchecked calls right below (columns past the image's
        // right edge would still lie inside the integral image's buffer, unseen by the sanitizer).
        if (Checked
            && (cx[i] - half < 0 || cy[i] - half < 0 || cx[i] + half > integral.cols
                || cy[i] + half > integral.rows)) {
            valid[i] = 0.f;
            t0[i] = t1[i] = t2[i] = m0[i] = m2[i] = b0[i] = b1[i] = b2[i] = 0;
            continue;
        }
#if defined(__SANITIZE_ADDRESS__)
        CV_Assert(cx[i] - half >= 0 && cy[i] - half >= 0 && cx[i] + half <= integral.cols
                  && cy[i] + half <= integral.rows);
#endif
        const uint32_t* p = base + static_cast<ptrdiff_t>(cy[i] - half) * stride + (cx[i] - half);
        t0[i] = p[0];
        t1[i] = p[offH];
        t2[i] = p[2 * offH];
        m0[i] = p[offV];
        m2[i] = p[offV + 2 * offH];
        b0[i] = p[2 * offV];
        b1[i] = p[2 * offV + offH];
        b2[i] = p[2 * offV + 2 * offH];
    }
#if CV_SIMD128
    const cv::v_uint32x4 T0 = cv::v_load(t0), T1 = cv::v_load(t1), T2 = cv::v_load(t2);
    const cv::v_uint32x4 M0 = cv::v_load(m0), M2 = cv::v_load(m2);
    const cv::v_uint32x4 B0 = cv::v_load(b0), B1 = cv::v_load(b1), B2 = cv::v_load(b2);
    const cv::v_int32x4 right = cv::v_reinterpret_as_s32(B2 - T2 - B1 + T1);
    const cv::v_int32x4 left = cv::v_reinterpret_as_s32(B1 - T1 - B0 + T0);
    const cv::v_int32x4 lower = cv::v_reinterpret_as_s32(B2 - M2 - B0 + M0);
    const cv::v_int32x4 upper = cv::v_reinterpret_as_s32(M2 - T2 - M0 + T0);
    cv::v_store(dx, cv::v_cvt_f32(right - left));
    cv::v_store(dy, cv::v_cvt_f32(lower - upper));
#else
    for (int i = 0; i < 4; ++i) {
        dx[i] = static_cast<float>(static_cast<int>(b2[i] - t2[i] - b1[i] + t1[i])
                                   - static_cast<int>(b1[i] - t1[i] - b0[i] + t0[i]));
        dy[i] = static_cast<float>(static_cast<int>(b2[i] - m2[i] - b0[i] + m0[i])
                                   - static_cast<int>(m2[i] - t2[i] - m0[i] + t0[i]));
    }
#endif
}

// The orientation's samples: offsets (u, v) in units of s within radius 6, with their Gaussian
// weight of sigma 2s, padded with zero-weight samples to a multiple of 4.
struct OrientationSamples
{
    static constexpr int MaxSamples = 116;
    int count = 0;
    alignas(16) float u[MaxSamples], v[MaxSamples], weight[MaxSamples];
};

const OrientationSamples& orientationSamples()
{
    static const OrientationSamples samples = [] {
        OrientationSamples list;
        for (int v = -6; v <= 6; ++v)
            for (int u = -6; u <= 6; ++u)
                if (u * u + v * v <= 36) {
                    list.u[list.count] = static_cast<float>(u);
                    list.v[list.count] = static_cast<float>(v);
                    list.weight[list.count] =
                        static_cast<float>(std::exp(-(u * u + v * v) / (2.0 * 2.0 * 2.0)));
                    ++list.count;
                }
        while (list.count % 4 != 0) {
            list.u[list.count] = list.v[list.count] = list.weight[list.count] = 0.f;
            ++list.count;
        }
        return list;
    }();
    return samples;
}

// Gaussian of sigma 3.3s over the 20 x 20 descriptor samples (offsets -9.5 .. 9.5 in units of s).
const std::array<float, 400>& descriptorWeights()
{
    static const std::array<float, 400> weights = [] {
        std::array<float, 400> w{};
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
    float a = z
        * (0.99997726f
           + z2
               * (-0.33262347f
                  + z2
                      * (0.19354346f
                         + z2 * (-0.11643287f + z2 * (0.05265332f + z2 * -0.01172120f)))));
    if (swap)
        a = static_cast<float>(CV_PI / 2) - a;
    if (x < 0.f)
        a = static_cast<float>(CV_PI) - a;
    return y < 0.f ? -a : a;
}

// Dominant orientation in radians, or 0 when no wavelet response could be measured. The weighted
// responses are gathered in angle bins of 3 degrees; a window of pi / 3 (20 bins) slides over them
// bin by bin, and the orientation is that of the longest sum of responses in a window.
template <bool Checked>
bool orientationBins(const Integral& integral, float x, float y, float s, int half, float* binX,
                     float* binY, int nBins)
{
    const OrientationSamples& samples = orientationSamples();
    const float toBin = static_cast<float>(nBins / (2 * CV_PI));
    bool any = false;
    for (int i0 = 0; i0 < samples.count; i0 += 4) {
        alignas(16) int cx[4], cy[4];
        alignas(16) float dx[4], dy[4], valid[4];
        for (int i = 0; i < 4; ++i) {
            cx[i] = cvFloor(x + samples.u[i0 + i] * s) + 1;
            cy[i] = cvFloor(y + samples.v[i0 + i] * s) + 1;
        }
        haar4<Checked>(integral, cx, cy, half, dx, dy, valid);
        for (int i = 0; i < 4; ++i) {
            const float wx = dx[i] * samples.weight[i0 + i], wy = dy[i] * samples.weight[i0 + i];
            if (wx == 0.f && wy == 0.f)
                continue;
            int bin = static_cast<int>((fastAtan2(wy, wx) + static_cast<float>(CV_PI)) * toBin);
            bin = std::min(std::max(bin, 0), nBins - 1);
            binX[bin] += wx;
            binY[bin] += wy;
            any = true;
        }
    }
    return any;
}

float dominantOrientation(const Integral& integral, float x, float y, float s)
{
    constexpr int Bins = 120;
    constexpr int WindowBins = Bins / 6;
    const int half = std::max(1, cvRound(2.f * s)); // wavelet side 4s
    float binX[Bins] = {}, binY[Bins] = {};
    const bool any = fits(integral, x, y, 6.f * s, half)
        ? orientationBins<false>(integral, x, y, s, half, binX, binY, Bins)
        : orientationBins<true>(integral, x, y, s, half, binX, binY, Bins);
    if (!any)
        return 0.f;
    float sumX = 0, sumY = 0;
    for (int i = 0; i < WindowBins; ++i) {
        sumX += binX[i];
        sumY += binY[i];
    }
    float bestX = sumX, bestY = sumY, best = sumX * sumX + sumY * sumY;
    for (int start = 1; start < Bins; ++start) {
        const int end = start + WindowBins - 1;
        const int in = end < Bins ? end : end - Bins;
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

// Weighted wavelet responses of the 20 x 20 samples in the keypoint's frame: du, dv (zero where
// the wavelet would reach outside the image). Sample (k, l) lies at (l - 9.5, k - 9.5) * s in the
// keypoint's frame, turned by the angle (cosine co, sine si), and its wavelet has half side `half`.
// Checked false: the caller guarantees that every wavelet fits (see fits()).
template <bool Checked>
void sampleResponses(const Integral& integral, float x, float y, float s, float co, float si,
                     int half, float* du, float* dv)
{
    const float* weights = descriptorWeights().data();
    alignas(16) float offsets[20];
    for (int l = 0; l < 20; ++l)
        offsets[l] = (l - 9.5f) * s;
    for (int k = 0; k < 20; ++k) {
        const float v = offsets[k];
        const float rowX =
            x - v * si; // the row's centre line: (x, y) + v * (-si, co) + u * (co, si)
        const float rowY = y + v * co;
        for (int l0 = 0; l0 < 20; l0 += 4) {
            alignas(16) int cx[4], cy[4];
            alignas(16) float dx[4], dy[4], valid[4];
#if CV_SIMD128
            const cv::v_float32x4 u = cv::v_load(offsets + l0);
            cv::v_store(cx,
                        cv::v_floor(cv::v_setall_f32(rowX) + u * cv::v_setall_f32(co))
                            + cv::v_setall_s32(1));
            cv::v_store(cy,
                        cv::v_floor(cv::v_setall_f32(rowY) + u * cv::v_setall_f32(si))
                            + cv::v_setall_s32(1));
#else
            for (int i = 0; i < 4; ++i) {
                cx[i] = cvFloor(rowX + offsets[l0 + i] * co) + 1;
                cy[i] = cvFloor(rowY + offsets[l0 + i] * si) + 1;
            }
#endif
            haar4<Checked>(integral, cx, cy, half, dx, dy, valid);
#if CV_SIMD128
            const cv::v_float32x4 DX = cv::v_load(dx), DY = cv::v_load(dy);
            const cv::v_float32x4 w = cv::v_load(weights + k * 20 + l0) * cv::v_load(valid);
            const cv::v_float32x4 vco = cv::v_setall_f32(co), vsi = cv::v_setall_f32(si);
            cv::v_store(du + k * 20 + l0, w * (DX * vco + DY * vsi));
            cv::v_store(dv + k * 20 + l0, w * (DY * vco - DX * vsi));
#else
            for (int i = 0; i < 4; ++i) {
                const float w = weights[k * 20 + l0 + i] * valid[i];
                du[k * 20 + l0 + i] = w * (dx[i] * co + dy[i] * si);
                dv[k * 20 + l0 + i] = w * (dy[i] * co - dx[i] * si);
            }
#endif
        }
    }
}

// Sums over the 4 x 4 sub-regions of 5 x 5 of the 20 x 20 responses du, dv: 4 values per
// sub-region, or 8 when extended.
void subRegionSums(const float* du, const float* dv, bool extended, float* desc)
{
    for (int cell = 0; cell < 16; ++cell) {
        const int k0 = (cell / 4) * 5, l0 = (cell % 4) * 5;
        float sums[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        for (int k = k0; k < k0 + 5; ++k) {
            for (int l = l0; l < l0 + 5; ++l) {
                const float u = du[k * 20 + l], v = dv[k * 20 + l];
                if (!extended) {
                    sums[0] += u;
                    sums[1] += v;
                    sums[2] += std::fabs(u);
                    sums[3] += std::fabs(v);
                } else {
                    // dx and |dx| split by the sign of dy, and dy and |dy| by the sign of dx.
                    if (v >= 0) {
                        sums[0] += u;
                        sums[1] += std::fabs(u);
                    } else {
                        sums[2] += u;
                        sums[3] += std::fabs(u);
                    }
                    if (u >= 0) {
                        sums[4] += v;
                        sums[5] += std::fabs(v);
                    } else {
                        sums[6] += v;
                        sums[7] += std::fabs(v);
                    }
                }
            }
        }
        std::copy(sums, sums + (extended ? 8 : 4), desc + cell * (extended ? 8 : 4));
    }
}

// Fills desc (64 or 128 values); returns false when the descriptor is zero.
bool describe(const Integral& integral, float x, float y, float s, float angle, bool extended,
              float* desc)
{
    const float co = std::cos(angle), si = std::sin(angle);
    const int half = std::max(1, cvRound(s)); // wavelet side 2s
    const int length = extended ? 128 : 64;
    alignas(16) float du[400], dv[400];
    if (fits(integral, x, y, 9.5f * 1.41421356f * s, half))
        sampleResponses<false>(integral, x, y, s, co, si, half, du, dv);
    else
        sampleResponses<true>(integral, x, y, s, co, si, half, du, dv);
    subRegionSums(du, dv, extended, desc);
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

// The orientation (unless upright) and descriptor of every keypoint inside the image; those
// without a descriptor are removed.
void describeKeypoints(const Integral& integral, bool upright, bool extended,
                       std::vector<cv::KeyPoint>& keypoints, cv::OutputArray descriptors)
{
    const int length = extended ? 128 : 64;
    const int n = static_cast<int>(keypoints.size());
    cv::Mat desc(n, length, CV_32F);
    std::vector<uint8_t> keep(static_cast<size_t>(n), 0);
    cv::parallel_for_(
        cv::Range(0, n),
        [&](const cv::Range& range) {
            for (int i = range.start; i < range.end; ++i) {
                cv::KeyPoint& kp = keypoints[i];
                if (!(kp.pt.x >= 0.f && kp.pt.y >= 0.f && kp.pt.x <= integral.cols - 1
                      && kp.pt.y <= integral.rows - 1)
                    || !(kp.size > 0.f && kp.size < 1e5f)) { // also rejects NaN and infinity
                    continue;
                }
                const float s = 1.2f * kp.size / 9.f;
                const float angle =
                    upright ? 0.f : dominantOrientation(integral, kp.pt.x, kp.pt.y, s);
                keep[i] =
                    describe(integral, kp.pt.x, kp.pt.y, s, angle, extended, desc.ptr<float>(i))
                    ? 1
                    : 0;
                float degrees = static_cast<float>(angle * 180.0 / CV_PI);
                if (degrees < 0.f)
                    degrees += 360.f;
                if (degrees >= 360.f)
                    degrees -= 360.f;
                kp.angle = degrees;
            }
        },
        std::max(1, n / 64));
    const int kept = static_cast<int>(std::count(keep.begin(), keep.end(), uint8_t(1)));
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
        : m_threshold(threshold)
        , m_nOctaves(nOctaves)
        , m_nLayers(nLayers)
        , m_extended(extended)
        , m_upright(upright)
    {
        CV_Assert(nOctaves >= 1 && nOctaves <= 10);
        CV_Assert(nLayers >= 1 && nLayers <= 20);
    }

    double hessianThreshold() const override { return m_threshold; }
    int octaves() const override { return m_nOctaves; }
    int octaveLayers() const override { return m_nLayers; }
    bool extended() const override { return m_extended; }
    bool upright() const override { return m_upright; }

    int descriptorSize() const override { return m_extended ? 128 : 64; }
    int descriptorType() const override { return CV_32F; }
    int defaultNorm() const override { return cv::NORM_L2; }
    bool empty() const override { return false; }

    void detectAndCompute(cv::InputArray image, cv::InputArray mask,
                          std::vector<cv::KeyPoint>& keypoints, cv::OutputArray descriptors,
                          bool useProvidedKeypoints) override
    {
        cv::Mat grey = toGrey(image.getMat());
        cv::Mat maskMat = mask.getMat();
        if (!maskMat.empty()) {
            CV_Assert(maskMat.type() == CV_8UC1 && maskMat.size() == grey.size());
        }
        const bool wantDescriptors = descriptors.needed();
        if (grey.empty()) {
            keypoints.clear();
            if (wantDescriptors)
                descriptors.release();
            return;
        }

        Integral integral;
        buildIntegral(grey, integral);

        if (!useProvidedKeypoints) {
            detectKeypoints(integral, maskMat, m_threshold, m_nOctaves, m_nLayers, keypoints);
            relocateKeypoints(integral, maskMat, filterSize(m_nOctaves - 1, m_nLayers + 1),
                              keypoints);
            std::sort(keypoints.begin(), keypoints.end(), keypointOrder);
        }
        if (!wantDescriptors)
            return;

        describeKeypoints(integral, m_upright, m_extended, keypoints, descriptors);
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

    double m_threshold;
    int m_nOctaves;
    int m_nLayers;
    bool m_extended;
    bool m_upright;
};

} // namespace

cv::Ptr<Surf> Surf::create(double hessianThreshold, int nOctaves, int nOctaveLayers, bool extended,
                           bool upright)
{
    return cv::makePtr<SurfImpl>(hessianThreshold, nOctaves, nOctaveLayers, extended, upright);
}
