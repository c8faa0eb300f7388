#include "tools/foregroundmap.h"

#include "tools/donorpixels.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <limits>

namespace {

// One span of one row: kept as a plain loop over bytes so the compiler vectorises it. A donor
// pixel with alpha 0 lies outside the footprint and never differs.
inline void markSpan(const uchar* mainRow, const uchar* donorRow, uchar* mapRow, int first,
                     int second, int threshold)
{
    const uchar* m = mainRow + 4 * first;
    const uchar* d = donorRow + 4 * first;
    uchar* out = mapRow + first;
    const int count = second - first;
    for (int i = 0; i < count; ++i) {
        const int db = int(m[4 * i]) - int(d[4 * i]);
        const int dg = int(m[4 * i + 1]) - int(d[4 * i + 1]);
        const int dr = int(m[4 * i + 2]) - int(d[4 * i + 2]);
        out[i] = d[4 * i + 3] != 0 && db * db + dg * dg + dr * dr >= threshold ? 255 : 0;
    }
}

// The box over which differences are averaged before they count as movement: sensor noise, JPEG
// blocks and the one-sided strips of a sub-pixel misalignment average out, an object does not.
constexpr int SmoothRadius = 2;
constexpr int SmoothSide = 2 * SmoothRadius + 1;
constexpr int SmoothArea = SmoothSide * SmoothSide;
// How far beyond a moved pixel the exact per-pixel difference still draws the outline.
constexpr int ReachRadius = 2 * SmoothRadius;
constexpr int BandRows = 64;
// The narrowest moved thing, as a share of the photo's shorter side: 10 pixels at 3000.
constexpr int BodyDivisor = 300;

// One row of signed differences main minus donor (blue, green, red), 0 outside the spans and where
// the donor pixel lies outside its footprint.
inline void differenceSpan(const uchar* mainRow, const uchar* donorRow, short* out, int first,
                           int second)
{
    const uchar* m = mainRow + 4 * first;
    const uchar* d = donorRow + 4 * first;
    short* o = out + 3 * first;
    const int count = second - first;
    for (int i = 0; i < count; ++i) {
        const bool inside = d[4 * i + 3] != 0;
        for (int c = 0; c < 3; ++c)
            o[3 * i + c] = inside ? short(int(m[4 * i + c]) - int(d[4 * i + c])) : short(0);
    }
}

// 255 where the differences averaged over the box still reach the threshold.
cv::Mat smoothedForegroundMap(const QImage& main, const QImage& donor, const QPolygon& donorArea,
                              int threshold)
{
    const int width = main.width();
    const int height = main.height();
    cv::Mat map = cv::Mat::zeros(height, width, CV_8UC1);
    const int rows = std::min(height, donor.height());
    const int xMax = std::min(width, donor.width()) - 1;
    if (rows <= 0 || xMax < 0)
        return map;
    // The box sums, not means: the threshold scales by the box's area squared instead. A sum is at
    // most 25 x 255, so three squared sums fit 32 bits.
    const qint64 scaled = qint64(threshold) * SmoothArea * SmoothArea;
    const int limit = int(std::min<qint64>(scaled, std::numeric_limits<int>::max()));
    const int bands = (rows + BandRows - 1) / BandRows;
    cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range& range) {
        std::vector<std::pair<int, int>> spans;
        std::vector<int> crossings;
        cv::Mat difference, sums;
        for (int b = range.start; b < range.end; ++b) {
            const int top = b * BandRows;
            const int bottom = std::min(rows, top + BandRows);
            const int from = std::max(0, top - SmoothRadius);
            const int to = std::min(rows, bottom + SmoothRadius);
            difference.create(to - from, xMax + 1, CV_16SC3);
            difference.setTo(cv::Scalar::all(0));
            for (int y = from; y < to; ++y) {
                polygonRowSpans(donorArea, y, 0, xMax, spans, crossings);
                for (const auto& span : spans)
                    differenceSpan(main.constScanLine(y), donor.constScanLine(y),
                                   difference.ptr<short>(y - from), span.first, span.second);
            }
            cv::boxFilter(difference, sums, CV_16S, cv::Size(SmoothSide, SmoothSide), cv::Point(-1, -1),
                          false, cv::BORDER_CONSTANT);
            for (int y = top; y < bottom; ++y) {
                const short* s = sums.ptr<short>(y - from);
                uchar* out = map.ptr<uchar>(y);
                for (int x = 0; x <= xMax; ++x) {
                    const int d = int(s[3 * x]) * s[3 * x] + int(s[3 * x + 1]) * s[3 * x + 1] +
                                  int(s[3 * x + 2]) * s[3 * x + 2];
                    out[x] = d >= limit ? 255 : 0;
                }
            }
        }
    });
    return map;
}

} // namespace

cv::Mat foregroundMap(const QImage& main, const QImage& donor, const QPolygon& donorArea,
                      int threshold)
{
    const int width = main.width();
    const int height = main.height();
    cv::Mat map = cv::Mat::zeros(height, width, CV_8UC1);
    if (main.depth() != 32 || donor.depth() != 32 || donorArea.isEmpty())
        return map;
    const int rows = std::min(height, donor.height());
    const int xMax = std::min(width, donor.width()) - 1;
    if (rows <= 0 || xMax < 0)
        return map;

    cv::parallel_for_(cv::Range(0, rows), [&](const cv::Range& range) {
        std::vector<std::pair<int, int>> spans;
        std::vector<int> crossings;
        for (int y = range.start; y < range.end; ++y) {
            polygonRowSpans(donorArea, y, 0, xMax, spans, crossings);
            const uchar* mainRow = main.constScanLine(y);
            const uchar* donorRow = donor.constScanLine(y);
            uchar* mapRow = map.ptr<uchar>(y);
            for (const auto& span : spans)
                markSpan(mainRow, donorRow, mapRow, span.first, span.second, threshold);
        }
    });
    return map;
}

QVector<QPolygon> foregroundPolygons(const QImage& main, const QImage& donor,
                                     const QPolygon& donorArea, int threshold)
{
    cv::Mat map = foregroundMap(main, donor, donorArea, threshold);
    if (main.depth() == 32 && donor.depth() == 32 && !donorArea.isEmpty()) {
        // Only where something moved: the exact difference draws the outline, near pixels whose
        // smoothed difference also reaches the threshold.
        cv::Mat moved = smoothedForegroundMap(main, donor, donorArea, threshold);
        // Moved things have a body; the strips that a misalignment leaves along edges, and thin
        // dark gaps whose tones the donor's matching cannot follow, do not.
        const int body = std::max(3, (std::min(main.width(), main.height()) / BodyDivisor) | 1);
        cv::morphologyEx(moved, moved, cv::MORPH_OPEN,
                         cv::getStructuringElement(cv::MORPH_RECT, cv::Size(body, body)));
        cv::dilate(moved, moved,
                   cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * ReachRadius + 1, 2 * ReachRadius + 1)));
        cv::bitwise_and(map, moved, map);
    }

    // At 3x3 the ellipse is the plus-shaped kernel: opening drops specks and one-pixel lines,
    // closing then bridges one-pixel gaps and fills pinholes.
    const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(3, 3));
    cv::morphologyEx(map, map, cv::MORPH_OPEN, kernel, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
                     cv::morphologyDefaultBorderValue());
    cv::morphologyEx(map, map, cv::MORPH_CLOSE, kernel, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
                     cv::morphologyDefaultBorderValue());

    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(map, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE, cv::Point(0, 0));

    const int minWidth = main.width() / 100;
    const int minHeight = main.height() / 100;
    QVector<QPolygon> polygons;
    for (const auto& contour : contours) {
        const cv::Rect box = cv::boundingRect(contour);
        if (box.width < minWidth || box.height < minHeight)
            continue;
        QPolygon polygon(static_cast<int>(contour.size()));
        for (size_t i = 0; i < contour.size(); ++i)
            polygon[static_cast<int>(i)] = QPoint(contour[i].x, contour[i].y);
        polygons.append(polygon);
    }
    return polygons;
}
