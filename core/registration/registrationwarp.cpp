#include "core/registration/registrationstages.h"

#include "core/cvimage.h"
#include "core/imagefile.h"
#include "core/outofmemory.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>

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

// Straight from the photo's own 32-bit pixels into the output, without a colour copy of the
// whole photo: each channel is interpolated on its own, so blue, green and red come out as
// from a warp of a three-channel copy. Outside the photo alpha is 0, and the fixed-point
// bilinear weights sum exactly to one, so alpha comes out 255 only where every tap lay inside
// the photo. Anything less is a pixel mixed with the black outside: it is made transparent
// black, no part of the footprint, so the tools never copy it. Band by band, so that this
// pass finds each band still in the cache.
void warpBands(const cv::Mat& pixels, const cv::Matx33d& homography, cv::Mat& target)
{
    const int bands = (target.rows + WarpBandRows - 1) / WarpBandRows;
    cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range& range) {
        for (int b = range.start; b < range.end; ++b) {
            const int top = b * WarpBandRows;
            const int rows = std::min(WarpBandRows, target.rows - top);
            const cv::Matx33d shifted = cv::Matx33d(1, 0, 0, 0, 1, -top, 0, 0, 1) * homography;
            cv::Mat band = target.rowRange(top, top + rows);
            cv::warpPerspective(pixels, band, shifted, band.size(), cv::INTER_LINEAR,
                                cv::BORDER_CONSTANT, cv::Scalar::all(0));
            CV_Assert(band.data == target.ptr(top));
            for (int y = top; y < top + rows; ++y) {
                auto* line = target.ptr<QRgb>(y);
                for (int x = 0; x < target.cols; ++x)
                    line[x] = line[x] >= 0xFF000000u ? line[x] : 0u;
            }
        }
    });
}

} // namespace

bool warpIntoMainFrame(const QSize& mainSize, QImage& alternate, RegistrationResult& result)
{
    QElapsedTimer timer;
    timer.start();
    // The photo's own alpha is not part of it: a photo with an alpha channel is warped from an
    // opaque copy, so that only the footprint decides the warped alpha.
    const QImage source = opaque(preparePhoto(alternate).image);
    // The main image's size, so that the whole footprint of a smaller or turned photo survives.
    QImage output = OutOfMemory::checked(QImage(mainSize, source.format()));
    cv::Mat target = cvWritableView(output);
    warpBands(cvView(source), result.homography, target);
    result.msWarp = millisecondsSince(timer);

    alternate = output;
    result.status = RegistrationStatus::Registered;
    result.problem = RegistrationProblem::None;
    return true;
}
