#include "core/registration/registrationstages.h"

#include "core/cvimage.h"
#include "core/imagefile.h"
#include "core/outofmemory.h"
#include "core/registration/localalignment.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr int WarpBandRows = 32;

// image itself when it has no alpha channel (its alpha bytes are 0xFF), else a copy with alpha 255.
QImage opaque(const QImage& image)
{
    if (!image.hasAlphaChannel())
        return image;
    QImage copy = OutOfMemory::checked(image.copy());
    for (int y = 0; y < copy.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(copy.scanLine(y));
        for (int x = 0; x < copy.width(); ++x)
            line[x] |= 0xFF000000u;
    }
    return copy;
}

// Bicubic taps reach one pixel before and two after the source position, which the map holds to
// 1/32 of a pixel as remap rounds it.
bool tapsInside(float position, int size)
{
    const int at = cvRound(position * float(cv::INTER_TAB_SIZE)) >> cv::INTER_BITS;
    return at >= 1 && at + 2 <= size - 1;
}

// Row y of the source positions: the frame's points, displaced by local's field when given, taken
// through the inverse homography.
void sourceRow(int y, const cv::Matx33d& toAlternate, const LocalAlignment* local,
               const std::vector<LocalAlignment::ColumnPlace>& columns, cv::Vec2f* row)
{
    if (local)
        local->displacedRow(y, columns, row);
    for (int x = 0; x < int(columns.size()); ++x) {
        const cv::Vec2f p = local ? row[x] : cv::Vec2f(float(x), float(y));
        const double w = toAlternate(2, 0) * p[0] + toAlternate(2, 1) * p[1] + toAlternate(2, 2);
        const double u = toAlternate(0, 0) * p[0] + toAlternate(0, 1) * p[1] + toAlternate(0, 2);
        const double v = toAlternate(1, 0) * p[0] + toAlternate(1, 1) * p[1] + toAlternate(1, 2);
        row[x] =
            std::abs(w) > 1e-12 ? cv::Vec2f(float(u / w), float(v / w)) : cv::Vec2f(-1e6f, -1e6f);
    }
}

// Straight from the photo's own 32-bit pixels into the output, without a colour copy of the whole
// photo, in one resampling with bicubic taps: sharper than bilinear ones at a sub-pixel shift, on
// a 4 x 4 footprint (Lanczos' 8 x 8 costs four times the taps and eats twice the border for little
// more at such shifts). A pixel whose taps do not all lie inside the photo would mix in the black
// outside: it is made transparent black, no part of the footprint, so the tools never copy it.
// Band by band, so that each band's map and pixels stay in the cache.
void warpBands(const cv::Mat& pixels, const cv::Matx33d& homography, const LocalAlignment* local,
               cv::Mat& target)
{
    const cv::Matx33d toAlternate = homography.inv();
    std::vector<LocalAlignment::ColumnPlace> columns(size_t(target.cols));
    if (local)
        columns = local->columnPlaces();
    const int bands = (target.rows + WarpBandRows - 1) / WarpBandRows;
    cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range& range) {
        cv::Mat map(WarpBandRows, target.cols, CV_32FC2);
        for (int b = range.start; b < range.end; ++b) {
            const int top = b * WarpBandRows;
            const int rows = std::min(WarpBandRows, target.rows - top);
            for (int r = 0; r < rows; ++r)
                sourceRow(top + r, toAlternate, local, columns, map.ptr<cv::Vec2f>(r));
            cv::Mat band = target.rowRange(top, top + rows);
            cv::remap(pixels, band, map.rowRange(0, rows), cv::noArray(), cv::INTER_CUBIC,
                      cv::BORDER_CONSTANT, cv::Scalar::all(0));
            CV_Assert(band.data == target.ptr(top));
            for (int r = 0; r < rows; ++r) {
                const auto* at = map.ptr<cv::Vec2f>(r);
                auto* line = target.ptr<QRgb>(top + r);
                for (int x = 0; x < target.cols; ++x)
                    line[x] = tapsInside(at[x][0], pixels.cols) && tapsInside(at[x][1], pixels.rows)
                        ? line[x] | 0xFF000000u
                        : 0u;
            }
        }
    });
}

} // namespace

QImage warpedIntoMainFrame(const QImage& alternate, const cv::Matx33d& homography,
                           const QSize& mainSize, const LocalAlignment* local)
{
    // The photo's own alpha is not part of it: a photo with an alpha channel is warped from an
    // opaque copy, so that only the footprint decides the warped alpha.
    const QImage source = opaque(preparePhoto(alternate).image);
    // The main image's size, so that the whole footprint of a smaller or turned photo survives.
    QImage output = OutOfMemory::checked(QImage(mainSize, source.format()));
    cv::Mat target = cvWritableView(output);
    warpBands(cvView(source), homography, local, target);
    return output;
}

bool warpIntoMainFrame(const QSize& mainSize, QImage& alternate, RegistrationResult& result)
{
    QElapsedTimer timer;
    timer.start();
    alternate = warpedIntoMainFrame(alternate, result.homography, mainSize);
    result.msWarp = millisecondsSince(timer);
    result.status = RegistrationStatus::Registered;
    result.problem = RegistrationProblem::None;
    return true;
}
