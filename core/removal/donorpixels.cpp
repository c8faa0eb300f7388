#include "core/removal/donorpixels.h"

#include "core/outofmemory.h"

#include <opencv2/core/hal/intrin.hpp>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace {

// Appends where row y crosses the edge from a to b, exactly as QPolygon::containsPoint counts it:
// horizontal edges never count, the lower end is included and the upper end excluded, and the
// crossing is computed in double precision with the same expression, so that rounding agrees too.
// Column c lies right of the crossing when x <= c, i.e. from ceil(x) on.
inline void addCrossing(const QPoint& a, const QPoint& b, int y, std::vector<int>& crossings)
{
    double x1 = a.x();
    double y1 = a.y();
    double x2 = b.x();
    double y2 = b.y();
    if (a.y() == b.y())
        return;
    if (y2 < y1) {
        std::swap(x1, x2);
        std::swap(y1, y2);
    }
    if (y < y1 || y >= y2)
        return;
    const double x = x1 + ((x2 - x1) / (y2 - y1)) * (y - y1);
    crossings.push_back(
        static_cast<int>(std::clamp(std::ceil(x), double(INT_MIN), double(INT_MAX))));
}

// A pixel is copied where the mask is marked and the donor pixel is part of the footprint (alpha
// not 0). The runs are long (a brush is hundreds of pixels wide), so both scans test four pixels
// at a time before finishing pixel by pixel.
constexpr quint32 AlphaBits = 0xFF000000u;

inline bool copies(quint32 mask, quint32 donor)
{
    return mask != 0 && (donor & AlphaBits) != 0;
}

#if CV_SIMD128
inline cv::v_uint32x4 copies4(const quint32* mask, const quint32* donor)
{
    const cv::v_uint32x4 zero = cv::v_setzero_u32();
    return (cv::v_load(mask) != zero) & ((cv::v_load(donor) & cv::v_setall_u32(AlphaBits)) != zero);
}
#endif

inline int skipKept(const quint32* mask, const quint32* donor, int x, int end)
{
#if CV_SIMD128
    while (x + 4 <= end && !cv::v_check_any(copies4(mask + x, donor + x)))
        x += 4;
#endif
    while (x < end && !copies(mask[x], donor[x]))
        ++x;
    return x;
}

inline int skipCopied(const quint32* mask, const quint32* donor, int x, int end)
{
#if CV_SIMD128
    while (x + 4 <= end && cv::v_check_all(copies4(mask + x, donor + x)))
        x += 4;
#endif
    while (x < end && copies(mask[x], donor[x]))
        ++x;
    return x;
}

// Where the processor has AVX2, a span is done eight pixels at a time without branches: each
// pixel either takes the donor's or is written back as it was, which moves no more memory than
// copying the runs, since a line of image is read before it is written anyway. The scans above are
// held to SSE2's four pixels by the baseline build, which made the footprint test cost a fifth of
// a stroke segment.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QUORVANE_AVX2_SPANS 1

__attribute__((target("avx2"))) void copySpanAvx2(quint32* image, const quint32* mask,
                                                  const quint32* donor, int x, int end)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i alpha = _mm256_set1_epi32(int(AlphaBits));
    for (; x + 8 <= end; x += 8) {
        const __m256i marks = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mask + x));
        const __m256i pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(donor + x));
        const __m256i kept =
            _mm256_or_si256(_mm256_cmpeq_epi32(marks, zero),
                            _mm256_cmpeq_epi32(_mm256_and_si256(pixels, alpha), zero));
        auto* target = reinterpret_cast<__m256i*>(image + x);
        _mm256_storeu_si256(target, _mm256_blendv_epi8(pixels, _mm256_loadu_si256(target), kept));
    }
    for (; x < end; ++x)
        if (copies(mask[x], donor[x]))
            image[x] = donor[x];
}
#else
#define QUORVANE_AVX2_SPANS 0
#endif

} // namespace

int donorAreaCoordinate(double value)
{
    constexpr double Limit = 1.0e7;
    if (!std::isfinite(value))
        return 0;
    return int(std::clamp(value, -Limit, Limit));
}

QPolygon donorArea(const QVector<QPointF>& corners)
{
    QPolygon area;
    for (const QPointF& corner : corners)
        area << QPoint(donorAreaCoordinate(corner.x()), donorAreaCoordinate(corner.y()));
    return area;
}

void polygonRowSpans(const QPolygon& polygon, int y, int xMin, int xMax,
                     std::vector<std::pair<int, int>>& spans, std::vector<int>& crossings)
{
    spans.clear();
    crossings.clear();
    const int n = polygon.size();
    if (n == 0 || xMin > xMax)
        return;
    for (int i = 1; i < n; ++i)
        addCrossing(polygon.at(i - 1), polygon.at(i), y, crossings);
    addCrossing(polygon.at(n - 1), polygon.at(0), y, crossings);
    if (crossings.empty())
        return;
    std::sort(crossings.begin(), crossings.end());

    // Column x is inside when an odd number of crossings lie at or left of it, so the inside
    // stretches from each even-numbered crossing to the next one.
    const long long end = static_cast<long long>(xMax) + 1;
    const size_t count = crossings.size();
    for (size_t i = 0; i < count; i += 2) {
        long long first = std::max<long long>(crossings[i], xMin);
        long long second = i + 1 < count ? std::min<long long>(crossings[i + 1], end) : end;
        if (first >= second)
            continue;
        if (!spans.empty() && spans.back().second == first)
            spans.back().second = static_cast<int>(second);
        else
            spans.emplace_back(static_cast<int>(first), static_cast<int>(second));
    }
}

std::vector<std::pair<int, int>> polygonRowSpans(const QPolygon& polygon, int y, int xMin, int xMax)
{
    std::vector<std::pair<int, int>> spans;
    std::vector<int> crossings;
    polygonRowSpans(polygon, y, xMin, xMax, spans, crossings);
    return spans;
}

QImage filledPolygons(const QSize& size, const QVector<QPolygon>& polygons, qint64* area)
{
    QImage filled = OutOfMemory::checked(QImage(size, QImage::Format_Grayscale8));
    filled.fill(0);
    std::vector<std::pair<int, int>> spans;
    std::vector<int> crossings;
    for (const QPolygon& polygon : polygons) {
        const QRect rows = polygon.boundingRect() & filled.rect();
        for (int y = rows.top(); y <= rows.bottom(); ++y) {
            polygonRowSpans(polygon, y, 0, size.width() - 1, spans, crossings);
            uchar* row = filled.scanLine(y);
            for (const auto& span : spans)
                std::memset(row + span.first, 255, size_t(span.second - span.first));
        }
    }
    if (area) {
        *area = 0;
        for (int y = 0; y < size.height(); ++y) {
            const uchar* row = filled.constScanLine(y);
            *area += std::count(row, row + size.width(), uchar(255));
        }
    }
    return filled;
}

void copyDonorPixels(QImage& image, const QImage& donor, const QImage& mask, const QRect& rect,
                     const QPolygon& region)
{
    if (region.isEmpty())
        return;
    if (image.depth() != 32 || donor.depth() != 32 || mask.depth() != 32)
        return;
    // Shared pixels are copied before the first is written, not halfway.
    OutOfMemory::detach(image);
    const int left = std::max(rect.left(), 0);
    const int top = std::max(rect.top(), 0);
    const int right =
        std::min({rect.right(), donor.width() - 1, image.width() - 1, mask.width() - 1});
    const int bottom =
        std::min({rect.bottom(), donor.height() - 1, image.height() - 1, mask.height() - 1});
    if (left > right || top > bottom)
        return;

#if QUORVANE_AVX2_SPANS
    static const bool hasAvx2 = __builtin_cpu_supports("avx2");
#endif
    std::vector<std::pair<int, int>> spans;
    std::vector<int> crossings;
    for (int y = top; y <= bottom; ++y) {
        polygonRowSpans(region, y, left, right, spans, crossings);
        if (spans.empty())
            continue;
        const quint32* maskRow = reinterpret_cast<const quint32*>(mask.constScanLine(y));
        const quint32* donorRow = reinterpret_cast<const quint32*>(donor.constScanLine(y));
        quint32* imageRow = reinterpret_cast<quint32*>(image.scanLine(y));
        for (const auto& span : spans) {
#if QUORVANE_AVX2_SPANS
            if (hasAvx2) {
                copySpanAvx2(imageRow, maskRow, donorRow, span.first, span.second);
                continue;
            }
#endif
            // Copies each run of marked pixels with a footprint pixel behind them in one go.
            int x = span.first;
            while (x < span.second) {
                x = skipKept(maskRow, donorRow, x, span.second);
                const int runStart = x;
                x = skipCopied(maskRow, donorRow, x, span.second);
                if (x > runStart)
                    std::memcpy(imageRow + runStart, donorRow + runStart,
                                static_cast<size_t>(x - runStart) * sizeof(quint32));
            }
        }
    }
}

QImage footprintView(const QImage& donor)
{
    // Qt draws RGB32 opaque whatever the alpha byte says.
    if (donor.format() != QImage::Format_RGB32)
        return donor;
    return QImage(donor.constBits(), donor.width(), donor.height(), donor.bytesPerLine(),
                  QImage::Format_ARGB32);
}
