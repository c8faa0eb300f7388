#include "core/removal/foregroundmap.h"

#include "core/cvimage.h"
#include "core/outofmemory.h"
#include "core/removal/donorpixels.h"
#include "core/removal/regionoutlines.h"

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

// Movement is judged at half resolution, on the differences of 2x2 means summed over a 3x3 box of
// them, 6x6 pixels: sensor noise, JPEG blocks and the one-sided strips of a sub-pixel misalignment
// average out, an object does not. Half resolution keeps this gate cheap; the outline itself comes
// from the exact per-pixel difference.
constexpr int BoxSide = 3;
constexpr int BoxArea = BoxSide * BoxSide;
// How far, in half-resolution pixels, beyond a moved patch the exact difference still draws the
// outline.
constexpr int ReachRadius = 2;
constexpr int BandRows = 32;
// The narrowest moved thing, as a share of the photo's shorter side: 10 pixels at 3000.
constexpr int BodyDivisor = 300;

// At half resolution, 255 where the box's summed differences still reach the threshold and its
// centre lies inside the donor's footprint. A box that mixes in the black outside it makes at
// most a strip along the footprint's edge, which the body's opening removes.
cv::Mat movedMap(const QImage& main, const QImage& donor, int threshold)
{
    cv::Mat moved = cv::Mat::zeros((main.height() + 1) / 2, (main.width() + 1) / 2, CV_8UC1);
    const int columns = std::min(main.width(), donor.width()) / 2;
    const int rows = std::min(main.height(), donor.height()) / 2;
    if (columns <= 0 || rows <= 0)
        return moved;
    cv::Mat mainHalf, donorHalf;
    cv::resize(cvView(main)(cv::Rect(0, 0, 2 * columns, 2 * rows)), mainHalf,
               cv::Size(columns, rows), 0, 0, cv::INTER_AREA);
    cv::resize(cvView(donor)(cv::Rect(0, 0, 2 * columns, 2 * rows)), donorHalf,
               cv::Size(columns, rows), 0, 0, cv::INTER_AREA);
    // Sums, not means: the threshold scales by the box's area squared instead. A box sum is at
    // most 9 x 255, so three squared sums fit 32 bits.
    const int limit = int(
        std::min<qint64>(qint64(threshold) * BoxArea * BoxArea, std::numeric_limits<int>::max()));
    const int bands = (rows + BandRows - 1) / BandRows;
    cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range& range) {
        cv::Mat difference, sums;
        for (int b = range.start; b < range.end; ++b) {
            const int top = b * BandRows;
            const int bottom = std::min(rows, top + BandRows);
            const int from = std::max(0, top - BoxSide / 2);
            const int to = std::min(rows, bottom + BoxSide / 2);
            cv::subtract(mainHalf.rowRange(from, to), donorHalf.rowRange(from, to), difference,
                         cv::noArray(), CV_16S);
            cv::boxFilter(difference, sums, CV_16S, cv::Size(BoxSide, BoxSide), cv::Point(-1, -1),
                          false, cv::BORDER_CONSTANT);
            for (int y = top; y < bottom; ++y) {
                const short* s = sums.ptr<short>(y - from);
                const uchar* d = donorHalf.ptr<uchar>(y);
                uchar* out = moved.ptr<uchar>(y);
                for (int x = 0; x < columns; ++x) {
                    const int e = int(s[4 * x]) * s[4 * x] + int(s[4 * x + 1]) * s[4 * x + 1]
                        + int(s[4 * x + 2]) * s[4 * x + 2];
                    out[x] = d[4 * x + 3] == 255 && e >= limit ? 255 : 0;
                }
            }
        }
    });
    return moved;
}

// The exact map of foregroundMap; with a gate (half resolution, 0 or 255), only where the gate is
// set, and rows or their ends where it is clear are not even read.
cv::Mat exactMap(const QImage& main, const QImage& donor, const QPolygon& donorArea, int threshold,
                 const cv::Mat& gate)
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
        std::vector<std::pair<int, int>> runs;
        for (int y = range.start; y < range.end; ++y) {
            polygonRowSpans(donorArea, y, 0, xMax, spans, crossings);
            const uchar* mainRow = main.constScanLine(y);
            const uchar* donorRow = donor.constScanLine(y);
            uchar* mapRow = map.ptr<uchar>(y);
            if (gate.empty()) {
                for (const auto& span : spans)
                    markSpan(mainRow, donorRow, mapRow, span.first, span.second, threshold);
                continue;
            }
            // The gate's open runs in full-resolution columns, then their overlaps with the spans.
            const uchar* open = gate.ptr<uchar>(y / 2);
            runs.clear();
            for (int x = 0; x <= xMax / 2;) {
                if (!open[x]) {
                    ++x;
                    continue;
                }
                const int start = x;
                while (x <= xMax / 2 && open[x])
                    ++x;
                runs.emplace_back(2 * start, std::min(2 * x, xMax + 1));
            }
            size_t i = 0, j = 0;
            while (i < spans.size() && j < runs.size()) {
                const int first = std::max(spans[i].first, runs[j].first);
                const int second = std::min(spans[i].second, runs[j].second);
                if (first < second)
                    markSpan(mainRow, donorRow, mapRow, first, second, threshold);
                if (spans[i].second < runs[j].second)
                    ++i;
                else
                    ++j;
            }
        }
    });
    return map;
}

} // namespace

cv::Mat foregroundMap(const QImage& main, const QImage& donor, const QPolygon& donorArea,
                      int threshold)
{
    return exactMap(main, donor, donorArea, threshold, cv::Mat());
}

QVector<QPolygon> foregroundPolygons(const QImage& main, const QImage& donor,
                                     const QPolygon& donorArea, int threshold)
{
    cv::Mat map;
    if (main.depth() == 32 && donor.depth() == 32 && !donorArea.isEmpty()) {
        // Only where something moved: the exact difference draws the outline, near patches whose
        // smoothed difference also reaches the threshold.
        cv::Mat moved = movedMap(main, donor, threshold);
        // Moved things have a body; the strips that a misalignment leaves along edges, and thin
        // dark gaps whose tones the donor's matching cannot follow, do not.
        const int body =
            std::max(3, (std::min(main.width(), main.height()) / (2 * BodyDivisor)) | 1);
        cv::morphologyEx(moved, moved, cv::MORPH_OPEN,
                         cv::getStructuringElement(cv::MORPH_RECT, cv::Size(body, body)));
        const int reach = 2 * ReachRadius + 1;
        cv::dilate(moved, moved, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(reach, reach)));
        map = exactMap(main, donor, donorArea, threshold, moved);
    } else {
        map = foregroundMap(main, donor, donorArea, threshold);
    }

    // At 3x3 the ellipse is the plus-shaped kernel: opening drops specks and one-pixel lines,
    // closing then bridges one-pixel gaps and fills pinholes.
    const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(3, 3));
    cv::morphologyEx(map, map, cv::MORPH_OPEN, kernel, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
                     cv::morphologyDefaultBorderValue());
    cv::morphologyEx(map, map, cv::MORPH_CLOSE, kernel, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
                     cv::morphologyDefaultBorderValue());
    return regionOutlines(map, main.size());
}

FillRegion grownFillRegion(const QImage& main, const QImage& donor, const QPolygon& region,
                           int threshold, int reach)
{
    FillRegion result;
    const QRect rect = region.boundingRect().adjusted(-reach - 1, -reach - 1, reach + 1, reach + 1)
        & main.rect() & donor.rect();
    if (rect.isEmpty() || main.depth() != 32 || donor.depth() != 32)
        return result;
    result.rect = rect;
    // Views of the rectangle, without copies; the smoothing reads one pixel beyond it where
    // there is one.
    const cv::Mat mainView = cvView(main);
    const cv::Mat donorView = cvView(donor);
    const cv::Rect area(rect.x(), rect.y(), rect.width(), rect.height());
    cv::Mat mainSmooth, donorSmooth;
    cv::blur(mainView(area), mainSmooth, cv::Size(3, 3), cv::Point(-1, -1), cv::BORDER_REPLICATE);
    cv::blur(donorView(area), donorSmooth, cv::Size(3, 3), cv::Point(-1, -1), cv::BORDER_REPLICATE);
    cv::Mat faint(area.size(), CV_8U);
    const int weak = threshold / 4;
    for (int y = 0; y < area.height; ++y) {
        const uchar* m = mainSmooth.ptr<uchar>(y);
        const uchar* d = donorSmooth.ptr<uchar>(y);
        const uchar* alpha = donorView.ptr<uchar>(area.y + y) + 4 * area.x + 3;
        uchar* out = faint.ptr<uchar>(y);
        for (int x = 0; x < area.width; ++x) {
            const int db = int(m[4 * x]) - int(d[4 * x]);
            const int dg = int(m[4 * x + 1]) - int(d[4 * x + 1]);
            const int dr = int(m[4 * x + 2]) - int(d[4 * x + 2]);
            out[x] = alpha[4 * x] != 0 && db * db + dg * dg + dr * dr >= weak ? 255 : 0;
        }
    }

    result.mask = OutOfMemory::checked(QImage(rect.size(), QImage::Format_Grayscale8));
    result.mask.fill(0);
    cv::Mat grown = cvWritableView(result.mask);
    std::vector<std::pair<int, int>> spans;
    std::vector<int> crossings;
    for (int y = 0; y < area.height; ++y) {
        polygonRowSpans(region, area.y + y, area.x, area.x + area.width - 1, spans, crossings);
        uchar* row = grown.ptr<uchar>(y) - area.x;
        for (const auto& span : spans)
            std::fill(row + span.first, row + span.second, uchar(255));
    }
    // The contour's own pixels on its right and bottom sides, which the odd-even rule leaves out.
    std::vector<cv::Point> outline;
    outline.reserve(size_t(region.size()));
    for (const QPoint& p : region)
        outline.emplace_back(p.x() - area.x, p.y() - area.y);
    cv::polylines(grown, std::vector<std::vector<cv::Point>>{outline}, true, cv::Scalar(255));

    // Growth through the faint difference, one pixel a step, as far as reach.
    const cv::Mat step = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3));
    cv::Mat next;
    for (int i = 0; i < reach; ++i) {
        cv::dilate(grown, next, step);
        cv::bitwise_and(next, faint, next);
        cv::bitwise_or(grown, next, next);
        if (cv::countNonZero(next != grown) == 0)
            break;
        next.copyTo(grown);
    }
    cv::dilate(grown, grown, step);
    return result;
}
