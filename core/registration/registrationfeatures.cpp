#include "core/registration/registrationstages.h"

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>

// The colour conversions read QImage's 32-bit pixels as the bytes blue, green, red, alpha.
static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "32-bit pixels are read as bytes B, G, R, A");

namespace {

constexpr double WorkingPixels = 600000.0;

// (11 R + 16 G + 5 B) / 32 of one row of B, G, R, A bytes. The sum never exceeds 8160, so
// wrapping 16-bit products are exact and whole vectors are done at once.
void greyRow(const uchar* pixels, uchar* grey, int width)
{
    int x = 0;
#if CV_SIMD
    const cv::v_uint16 red = cv::vx_setall_u16(11), green = cv::vx_setall_u16(16),
                       blue = cv::vx_setall_u16(5);
    for (; x + cv::v_uint8::nlanes <= width; x += cv::v_uint8::nlanes) {
        cv::v_uint8 b, g, r, a;
        cv::v_load_deinterleave(pixels + 4 * x, b, g, r, a);
        cv::v_uint16 b0, b1, g0, g1, r0, r1;
        cv::v_expand(b, b0, b1);
        cv::v_expand(g, g0, g1);
        cv::v_expand(r, r0, r1);
        const cv::v_uint16 low =
            (cv::v_mul_wrap(r0, red) + cv::v_mul_wrap(g0, green) + cv::v_mul_wrap(b0, blue)) >> 5;
        const cv::v_uint16 high =
            (cv::v_mul_wrap(r1, red) + cv::v_mul_wrap(g1, green) + cv::v_mul_wrap(b1, blue)) >> 5;
        cv::v_store(grey + x, cv::v_pack(low, high));
    }
#endif
    for (; x < width; ++x) {
        const uchar* p = pixels + 4 * x;
        grey[x] = uchar((11 * p[2] + 16 * p[1] + 5 * p[0]) / 32);
    }
}

// Alpha is ignored; rows are shared between the cores.
cv::Mat toGrey(const QImage& image)
{
    cv::Mat grey(image.height(), image.width(), CV_8UC1);
    cv::parallel_for_(cv::Range(0, image.height()), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y)
            greyRow(image.constScanLine(y), grey.ptr<uchar>(y), image.width());
    });
    return grey;
}

} // namespace

double workingScale(int width, int height)
{
    if (width <= 0 || height <= 0)
        return 1.0;
    const double scale = std::sqrt(WorkingPixels / (double(width) * double(height)));
    return scale >= 1.0 ? 1.0 : scale;
}

FeatureCache computeFeatures(const QImage& image, cv::Feature2D& detector, cv::Feature2D& extractor)
{
    FeatureCache features;
    features.grey = toGrey(image);
    features.scale = workingScale(image.width(), image.height());
    cv::Mat working = features.grey;
    if (features.scale < 1.0)
        cv::resize(features.grey, working, cv::Size(), features.scale, features.scale,
                   cv::INTER_LINEAR);
    detector.detect(working, features.keypoints);
    if (!features.keypoints.empty())
        extractor.compute(working, features.keypoints, features.descriptors);
    if (features.descriptors.rows == 0)
        features.keypoints.clear();
    return features;
}
