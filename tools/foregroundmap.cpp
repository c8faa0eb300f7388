#include "tools/foregroundmap.h"

#include "tools/donorpixels.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>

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
