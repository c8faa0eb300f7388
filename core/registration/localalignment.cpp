#include "core/registration/localalignment.h"

#include "core/cvimage.h"
#include "core/outofmemory.h"
#include "core/reductionfactor.h"
#include "core/registration/registration.h"

#include <QElapsedTimer>

#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

namespace {

// The flow runs on greys of at most about this many pixels, at its finest scale: parallax of a
// few pixels stays above a pixel there, and the flow costs less than a registration.
constexpr double FlowPixels = 400000.0;
// The flow's settings: the medium preset's patches, but down to the finest scale (the preset stops
// at half resolution, too coarse for a sub-pixel field), with a patch every 5 pixels and fewer
// iterations so that the whole refinement costs about what a registration does.
constexpr int PatchStride = 5;
constexpr int DescentIterations = 8;
constexpr int RefinementIterations = 2;
// Flow pixels per side of a field cell; the field changes over tens of cells.
constexpr int GridFactor = 4;
// Local normalisation, in flow pixels and levels: the window, and a floor under the local
// contrast so that the noise of flat areas is not blown up into texture.
constexpr int NormaliseBox = 11; // two passes: about a Gaussian of sigma 6
constexpr float MinimumContrast = 6.0f;
// Normalised greys are stored in 8 bits for the flow at this many levels per unit.
constexpr double FlowLevels = 40.0;
// The smaller eigenvalue of the structure tensor (as cv::cornerMinEigenVal gives it on the
// normalised grey) below which the flow has nothing to lock onto.
constexpr float MinimumTexture = 0.03f;
// Forward-backward disagreement tolerated, in flow pixels, plus a share of the shift. The backward
// flow runs at half the resolution: it only has to tell a consistent flow from a wild one.
constexpr float ConsistencyTolerance = 1.0f;
constexpr float ConsistencyShare = 0.1f;
// The normalised residual after the flow, blurred, above which the photos disagree there.
constexpr double ResidualBlur = 1.5;
constexpr float ResidualTolerance = 0.45f;
// Pixels this close to a disagreeing one (flow pixels, a square) are dropped too: an object's rim.
constexpr int RejectMargin = 2;
// Rounds of the fill; each drops flow that departs from the last field by more than this many
// flow pixels, or this share of the field.
constexpr int Rounds = 3;
constexpr float DeviationTolerance = 0.75f;
constexpr float DeviationShare = 0.2f;
// The fill's two Gaussians, in cells: a fine one that follows the ground as it recedes, and a
// coarse one that bridges wide gaps; the fine one leans on the coarse one where its density of
// kept flow is below about this.
constexpr double FineSigma = 2.0;
constexpr double CoarseSigma = 8.0;
constexpr float FineHalfDensity = 0.15f;
// The coarse density of kept flow below which the field falls back to zero, and above which it
// is whole.
constexpr float FallbackLow = 0.04f;
constexpr float FallbackHigh = 0.12f;
// Shifts about this small (full-resolution pixels) are shrunk toward zero: noise of the flow, or
// the homography's own sub-pixel error, which the field has no business changing.
constexpr double ShrinkPixels = 0.3;
// The largest shift, as a share of the frame's shorter side.
constexpr double LargestShare = 0.02;
// A shift below this (full-resolution pixels) is none.
constexpr float NegligibleShift = 0.05f;
constexpr int ApplyBandRows = 32;

// The reduced grey of a 32-bit image and, when asked, where it lies wholly inside the footprint
// (alpha 255).
cv::Mat reducedGrey(const QImage& image, int factor, cv::Mat* valid = nullptr)
{
    cv::Mat small, grey;
    cv::resize(cvView(image), small, cv::Size(), 1.0 / factor, 1.0 / factor, cv::INTER_AREA);
    cv::cvtColor(small, grey, cv::COLOR_BGRA2GRAY);
    if (valid) {
        cv::Mat alpha;
        cv::extractChannel(small, alpha, 3);
        *valid = alpha >= 250;
    }
    return grey;
}

// The grey less its local mean, over its local contrast: exposure, white balance and contrast
// differences between the photos are gone, the structure stays.
cv::Mat normalised(const cv::Mat& grey)
{
    // Two box passes make a smooth window at a cost that does not grow with its size.
    const auto window = [](const cv::Mat& values) {
        cv::Mat once, twice;
        const cv::Size side(NormaliseBox, NormaliseBox);
        cv::boxFilter(values, once, CV_32F, side, cv::Point(-1, -1), true, cv::BORDER_REFLECT);
        cv::boxFilter(once, twice, CV_32F, side, cv::Point(-1, -1), true, cv::BORDER_REFLECT);
        return twice;
    };
    cv::Mat level, mean, deviation, variance;
    grey.convertTo(level, CV_32F);
    mean = window(level);
    deviation = level - mean;
    variance = window(deviation.mul(deviation));
    cv::sqrt(variance, variance);
    return deviation / (variance + MinimumContrast);
}

cv::Mat flowInput(const cv::Mat& normalisedGrey)
{
    cv::Mat result;
    normalisedGrey.convertTo(result, CV_8U, FlowLevels, 128.0);
    return result;
}

// The flow from one 8-bit grey to another computed at half their resolution, brought back to size.
cv::Mat halfResolutionFlow(cv::DISOpticalFlow& dis, const cv::Mat& from, const cv::Mat& to,
                           const cv::Size& size)
{
    cv::Mat smallFrom, smallTo, flow, result;
    cv::resize(from, smallFrom, cv::Size(), 0.5, 0.5, cv::INTER_AREA);
    cv::resize(to, smallTo, cv::Size(), 0.5, 0.5, cv::INTER_AREA);
    dis.calc(smallFrom, smallTo, flow);
    cv::resize(flow, result, size, 0, 0, cv::INTER_LINEAR);
    return result * 2.0;
}

// Each pixel's position plus its flow: where it reads the other image.
cv::Mat targets(const cv::Mat& flow)
{
    cv::Mat map(flow.size(), CV_32FC2);
    cv::parallel_for_(cv::Range(0, flow.rows), [&](const cv::Range& range) {
        for (int y = range.start; y < range.end; ++y) {
            const auto* f = flow.ptr<cv::Vec2f>(y);
            auto* m = map.ptr<cv::Vec2f>(y);
            for (int x = 0; x < flow.cols; ++x)
                m[x] = cv::Vec2f(float(x) + f[x][0], float(y) + f[x][1]);
        }
    });
    return map;
}

float magnitude(const cv::Vec2f& v)
{
    return std::sqrt(v[0] * v[0] + v[1] * v[1]);
}

// The flow worth keeping (CV_8U, 255): both ends inside the footprint, textured, the same
// forward and backward, and the photos agreeing once it is applied, with a margin around every
// pixel where they do not.
cv::Mat trustworthy(const cv::Mat& mainNorm, const cv::Mat& warpedNorm, const cv::Mat& valid,
                    const cv::Mat& forward, const cv::Mat& backward)
{
    const cv::Mat map = targets(forward);
    cv::Mat backAtTarget, warpedAtTarget, validAtTarget, texture, residual;
    cv::remap(backward, backAtTarget, map, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
              cv::Scalar::all(1e6));
    cv::remap(warpedNorm, warpedAtTarget, map, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
              cv::Scalar::all(0));
    cv::remap(valid, validAtTarget, map, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
              cv::Scalar::all(0));
    cv::cornerMinEigenVal(mainNorm, texture, 5, 3);
    cv::absdiff(mainNorm, warpedAtTarget, residual);
    cv::GaussianBlur(residual, residual, cv::Size(), ResidualBlur);

    // Disagreement marks a moved object, whose rim the margin drops too; texture alone is no
    // sign of one, so a sparse texture keeps its scattered pixels.
    cv::Mat agree(forward.size(), CV_8U);
    cv::parallel_for_(cv::Range(0, forward.rows), [&](const cv::Range& range) {
        for (int y = range.start; y < range.end; ++y) {
            const auto* f = forward.ptr<cv::Vec2f>(y);
            const auto* b = backAtTarget.ptr<cv::Vec2f>(y);
            const uchar* inside = valid.ptr<uchar>(y);
            const uchar* insideAtTarget = validAtTarget.ptr<uchar>(y);
            const float* r = residual.ptr<float>(y);
            uchar* a = agree.ptr<uchar>(y);
            for (int x = 0; x < forward.cols; ++x) {
                const float roundTrip = magnitude(f[x] + b[x]);
                const bool ok = inside[x] == 255 && insideAtTarget[x] == 255
                    && r[x] <= ResidualTolerance
                    && roundTrip <= ConsistencyTolerance + ConsistencyShare * magnitude(f[x]);
                a[x] = ok ? 255 : 0;
            }
        }
    });
    cv::erode(agree, agree,
              cv::getStructuringElement(cv::MORPH_RECT,
                                        cv::Size(2 * RejectMargin + 1, 2 * RejectMargin + 1)));
    cv::Mat keep = texture >= MinimumTexture;
    keep &= agree;
    return keep;
}

// Normalized convolution of the kept flow on the grid: the fine and coarse fields blended by the
// fine density, and the coarse density (CV_32F, the share of kept flow around each cell).
void fill(const cv::Mat& flow, const cv::Mat& keep, const cv::Size& grid, cv::Mat& field,
          cv::Mat& density)
{
    cv::Mat weighted(flow.size(), CV_32FC3);
    cv::parallel_for_(cv::Range(0, flow.rows), [&](const cv::Range& range) {
        for (int y = range.start; y < range.end; ++y) {
            const auto* f = flow.ptr<cv::Vec2f>(y);
            const uchar* k = keep.ptr<uchar>(y);
            auto* w = weighted.ptr<cv::Vec3f>(y);
            for (int x = 0; x < flow.cols; ++x)
                w[x] = k[x] ? cv::Vec3f(1.0f, f[x][0], f[x][1]) : cv::Vec3f(0, 0, 0);
        }
    });
    cv::Mat cells, fine, coarse;
    cv::resize(weighted, cells, grid, 0, 0, cv::INTER_AREA);
    cv::GaussianBlur(cells, fine, cv::Size(), FineSigma);
    cv::GaussianBlur(cells, coarse, cv::Size(), CoarseSigma);
    field.create(grid, CV_32FC2);
    density.create(grid, CV_32F);
    for (int y = 0; y < grid.height; ++y) {
        const auto* a = fine.ptr<cv::Vec3f>(y);
        const auto* c = coarse.ptr<cv::Vec3f>(y);
        auto* out = field.ptr<cv::Vec2f>(y);
        float* d = density.ptr<float>(y);
        for (int x = 0; x < grid.width; ++x) {
            const cv::Vec2f fineShift =
                a[x][0] > 1e-6f ? cv::Vec2f(a[x][1] / a[x][0], a[x][2] / a[x][0]) : cv::Vec2f(0, 0);
            const cv::Vec2f coarseShift =
                c[x][0] > 1e-6f ? cv::Vec2f(c[x][1] / c[x][0], c[x][2] / c[x][0]) : cv::Vec2f(0, 0);
            const float lean = a[x][0] / (a[x][0] + FineHalfDensity);
            out[x] = lean * fineShift + (1.0f - lean) * coarseShift;
            d[x] = c[x][0];
        }
    }
}

// The kept flow that also lies close to the field.
cv::Mat agreeingWithField(const cv::Mat& flow, const cv::Mat& keep, const cv::Mat& field)
{
    cv::Mat expected;
    cv::resize(field, expected, flow.size(), 0, 0, cv::INTER_LINEAR);
    cv::Mat result = keep.clone();
    cv::parallel_for_(cv::Range(0, flow.rows), [&](const cv::Range& range) {
        for (int y = range.start; y < range.end; ++y) {
            const auto* f = flow.ptr<cv::Vec2f>(y);
            const auto* e = expected.ptr<cv::Vec2f>(y);
            uchar* k = result.ptr<uchar>(y);
            for (int x = 0; x < flow.cols; ++x)
                if (magnitude(f[x] - e[x]) > DeviationTolerance + DeviationShare * magnitude(e[x]))
                    k[x] = 0;
        }
    });
    return result;
}

// Where full-resolution pixel x (of full) lies on a grid of cells: the cell and the weight of the
// next one, as cv::resize places cells.
// Where a full-resolution row or column lies between two of the field's cells.
using GridPosition = LocalAlignment::ColumnPlace;

GridPosition gridPosition(double x, int full, int cells)
{
    const double g = std::clamp((x + 0.5) * cells / full - 0.5, 0.0, double(cells - 1));
    return {int(g), std::min(int(g) + 1, cells - 1), float(g - int(g))};
}

cv::Vec2f bilinear(const cv::Vec2f* above, const cv::Vec2f* below, const GridPosition& column,
                   float wy)
{
    const float wx = column.weight;
    return (1 - wy) * ((1 - wx) * above[column.first] + wx * above[column.second])
        + wy * ((1 - wx) * below[column.first] + wx * below[column.second]);
}

// A shift in full-resolution pixels as applied: shrunk where it is about as small as the flow's
// noise, exactly zero where negligible (so that whole bands can be copied), at most largest.
cv::Vec2f limited(const cv::Vec2f& shift, float largest)
{
    const float length = magnitude(shift);
    const float squared = length * length;
    const float shrunk = length * squared / (squared + float(ShrinkPixels * ShrinkPixels));
    if (shrunk < NegligibleShift)
        return {0, 0};
    return shift * (std::min(shrunk, largest) / length);
}

double percentile(std::vector<float>& values, double share)
{
    if (values.empty())
        return 0.0;
    const auto at = values.begin()
        + std::ptrdiff_t(std::min(values.size() - 1, size_t(share * double(values.size()))));
    std::nth_element(values.begin(), at, values.end());
    return *at;
}

} // namespace

LocalAlignment LocalAlignment::estimate(const QImage& main, const QImage& warped)
{
    QElapsedTimer timer;
    timer.start();
    LocalAlignment result;
    result.m_width = warped.width();
    result.m_height = warped.height();
    if (main.size() != warped.size() || main.depth() != 32 || warped.depth() != 32
        || warped.isNull())
        return result;
    const auto fit = [&] {
        const int factor = reductionFactor(warped.width(), warped.height(), FlowPixels);
        cv::Mat valid;
        const cv::Mat mainGrey = reducedGrey(main, factor);
        cv::Mat warpedGrey = reducedGrey(warped, factor, &valid);
        // Outside the footprint the donor shows main's own grey: the flow sees nothing to follow
        // there instead of an edge to black.
        mainGrey.copyTo(warpedGrey, ~valid);
        const cv::Mat mainNorm = normalised(mainGrey), warpedNorm = normalised(warpedGrey);

        const cv::Ptr<cv::DISOpticalFlow> dis =
            cv::DISOpticalFlow::create(cv::DISOpticalFlow::PRESET_MEDIUM);
        dis->setFinestScale(0);
        dis->setPatchStride(PatchStride);
        dis->setGradientDescentIterations(DescentIterations);
        dis->setVariationalRefinementIterations(RefinementIterations);
        const cv::Mat main8 = flowInput(mainNorm), warped8 = flowInput(warpedNorm);
        cv::Mat forward;
        dis->calc(main8, warped8, forward);
        const cv::Mat backward = halfResolutionFlow(*dis, warped8, main8, forward.size());

        const cv::Mat kept = trustworthy(mainNorm, warpedNorm, valid, forward, backward);
        const cv::Size grid(std::max(1, forward.cols / GridFactor),
                            std::max(1, forward.rows / GridFactor));
        cv::Mat field, density, keep = kept;
        for (int round = 0; round < Rounds; ++round) {
            fill(forward, keep, grid, field, density);
            if (round + 1 < Rounds)
                keep = agreeingWithField(forward, kept, field);
        }

        cv::Mat footprint;
        cv::resize(valid, footprint, grid, 0, 0, cv::INTER_AREA);
        const float toFullX = float(warped.width()) / float(forward.cols);
        const float toFullY = float(warped.height()) / float(forward.rows);
        const float largest = float(LargestShare * std::min(warped.width(), warped.height()));
        std::vector<float> shifts;
        int fallen = 0;
        for (int y = 0; y < grid.height; ++y) {
            auto* f = field.ptr<cv::Vec2f>(y);
            const float* d = density.ptr<float>(y);
            const uchar* inside = footprint.ptr<uchar>(y);
            for (int x = 0; x < grid.width; ++x) {
                const float whole =
                    std::clamp((d[x] - FallbackLow) / (FallbackHigh - FallbackLow), 0.0f, 1.0f);
                f[x] = limited(cv::Vec2f(f[x][0] * toFullX, f[x][1] * toFullY) * whole, largest);
                if (inside[x] >= 128) {
                    shifts.push_back(magnitude(f[x]));
                    if (whole < 0.5f)
                        ++fallen;
                }
            }
        }
        result.m_field = field;
        if (!shifts.empty()) {
            result.m_fallbackShare = double(fallen) / double(shifts.size());
            result.m_largestShift = *std::max_element(shifts.begin(), shifts.end());
            result.m_shift90 = percentile(shifts, 0.9);
            result.m_medianShift = percentile(shifts, 0.5);
            result.m_applied = result.m_largestShift > 0;
        }
    };
    if (!OutOfMemory::completes(fit))
        result = LocalAlignment();
    result.m_milliseconds = timer.nsecsElapsed() / 1e6;
    return result;
}

cv::Point2f LocalAlignment::shiftAt(double x, double y) const
{
    if (m_field.empty())
        return {0, 0};
    const GridPosition column = gridPosition(x, m_width, m_field.cols);
    const GridPosition row = gridPosition(y, m_height, m_field.rows);
    const cv::Vec2f v = bilinear(m_field.ptr<cv::Vec2f>(row.first),
                                 m_field.ptr<cv::Vec2f>(row.second), column, row.weight);
    return {v[0], v[1]};
}

std::vector<LocalAlignment::ColumnPlace> LocalAlignment::columnPlaces() const
{
    std::vector<ColumnPlace> columns(static_cast<size_t>(m_width));
    for (int x = 0; x < m_width; ++x)
        columns[size_t(x)] = gridPosition(x, m_width, m_field.cols);
    return columns;
}

void LocalAlignment::displacedRow(int y, const std::vector<ColumnPlace>& columns,
                                  cv::Vec2f* points) const
{
    if (m_field.empty()) {
        for (int x = 0; x < m_width; ++x)
            points[x] = cv::Vec2f(float(x), float(y));
        return;
    }
    const GridPosition row = gridPosition(y, m_height, m_field.rows);
    const auto* above = m_field.ptr<cv::Vec2f>(row.first);
    const auto* below = m_field.ptr<cv::Vec2f>(row.second);
    for (int x = 0; x < m_width; ++x) {
        const cv::Vec2f shift = bilinear(above, below, columns[size_t(x)], row.weight);
        points[x] = cv::Vec2f(float(x) + shift[0], float(y) + shift[1]);
    }
}

void LocalAlignment::apply(QImage& warped) const
{
    if (!m_applied || warped.width() != m_width || warped.height() != m_height)
        return;
    QImage output = OutOfMemory::checked(QImage(warped.size(), warped.format()));
    const std::vector<ColumnPlace> columns = columnPlaces();
    const cv::Mat source = cvView(warped);
    cv::Mat target = cvWritableView(output);
    const int bands = (m_height + ApplyBandRows - 1) / ApplyBandRows;
    cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range& range) {
        cv::Mat map(ApplyBandRows, m_width, CV_32FC2);
        for (int b = range.start; b < range.end; ++b) {
            const int top = b * ApplyBandRows;
            const int rows = std::min(ApplyBandRows, m_height - top);
            cv::Mat band = target.rowRange(top, top + rows);
            for (int r = 0; r < rows; ++r)
                displacedRow(top + r, columns, map.ptr<cv::Vec2f>(r));
            // Nearest taps: this carries masks and labels, whose values must not mix.
            cv::remap(source, band, map.rowRange(0, rows), cv::noArray(), cv::INTER_NEAREST,
                      cv::BORDER_CONSTANT, cv::Scalar::all(0));
            CV_Assert(band.data == target.ptr(top));
        }
    });
    warped = output;
}

LocalAlignment refineAlignment(const QImage& main, QImage& warped, const QImage& alternate,
                               const cv::Matx33d& homography)
{
    QElapsedTimer timer;
    timer.start();
    LocalAlignment result = LocalAlignment::estimate(main, warped);
    if (result.isApplied() && !OutOfMemory::completes([&] {
            warped = warpedIntoMainFrame(alternate, homography, main.size(), &result);
        }))
        result.m_applied = false;
    result.m_milliseconds = timer.nsecsElapsed() / 1e6;
    return result;
}
