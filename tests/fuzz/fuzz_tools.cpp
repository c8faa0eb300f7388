// The automatic tool's outlines and a marker stroke on fuzzed images, with fuzzed donor corners
// converted to the donor area as the window converts them: corners far outside the image, huge,
// infinite or not numbers at all.

#include "core/removal/donorpixels.h"
#include "core/removal/foregroundmap.h"
#include "fuzzinput.h"

#include <QPainter>

#include <QPolygon>
#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <cstdlib>

namespace {

constexpr int MaxSide = 64;

// A corner coordinate: mostly near the image, sometimes raw float bits (huge, NaN, infinite).
float cornerCoordinate(FuzzInput& in, int side)
{
    const uint8_t kind = in.byte();
    if (kind & 1)
        return in.f32();
    return float(int8_t(in.byte())) * float(side) / 32.0f + float(kind >> 1) / 8.0f;
}

// Every row's spans must match QPolygon::containsPoint, which the header promises.
void checkSpans(const QPolygon& polygon, int width, int height)
{
    std::vector<std::pair<int, int>> spans;
    std::vector<int> crossings;
    for (int y = -1; y <= height; ++y) {
        polygonRowSpans(polygon, y, -1, width, spans, crossings);
        int previousEnd = INT_MIN;
        for (const auto& span : spans) {
            if (span.first >= span.second || span.first < -1 || span.second > width + 1
                || span.first <= previousEnd)
                std::abort();
            previousEnd = span.second;
        }
        size_t next = 0;
        for (int x = -1; x <= width; ++x) {
            while (next < spans.size() && spans[next].second <= x)
                ++next;
            const bool inSpan = next < spans.size() && spans[next].first <= x;
            if (inSpan != polygon.containsPoint(QPoint(x, y), Qt::OddEvenFill))
                std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput in(data, size);
    const uint8_t flags = in.byte();
    const int width = in.side(MaxSide);
    const int height = in.side(MaxSide);
    // An unregistered donor keeps its own size; a registered one has the main image's.
    const int donorWidth = flags & 2 ? in.side(MaxSide) : width;
    const int donorHeight = flags & 2 ? in.side(MaxSide) : height;
    const int threshold = int(in.u16()) * (flags & 4 ? 1 : 10);
    const int markerSize = 1 + in.byte() % 80;
    const QPoint strokeFrom(int(int8_t(in.byte())), int(int8_t(in.byte())));
    const QPoint strokeTo(int(int8_t(in.byte())), int(int8_t(in.byte())));

    QPolygon donorArea;
    for (int i = 0; i < 4; ++i) {
        const float x = cornerCoordinate(in, width);
        const float y = cornerCoordinate(in, height);
        donorArea << QPoint(donorAreaCoordinate(x), donorAreaCoordinate(y));
    }
    if (flags & 8)
        donorArea.clear();

    const QImage::Format format = flags & 16 ? QImage::Format_ARGB32 : QImage::Format_RGB32;
    QImage main = in.image(width, height, format, flags & 32);
    const QImage donor = in.image(donorWidth, donorHeight, format, flags & 64);

    checkSpans(donorArea, width, height);

    // Auto mode: the outlines, then one click on each, as the tool replaces a region.
    const QVector<QPolygon> polygons = foregroundPolygons(main, donor, donorArea, threshold);
    QImage mask(main.size(), QImage::Format_ARGB32);
    for (const QPolygon& polygon : polygons) {
        for (const QPoint& p : polygon)
            if (p.x() < 0 || p.y() < 0 || p.x() >= width || p.y() >= height)
                std::abort();
        mask.fill(0);
        {
            QPainter painter(&mask);
            painter.setPen(QPen(QBrush(Qt::red, Qt::SolidPattern), 3.0, Qt::SolidLine,
                                Qt::SquareCap, Qt::BevelJoin));
            painter.setBrush(QBrush(Qt::red, Qt::SolidPattern));
            painter.drawPolygon(polygon, Qt::OddEvenFill);
        }
        copyDonorPixels(main, donor, mask, polygon.boundingRect(), polygon);
    }

    // Manual mode: one segment of the marker, painted on the mask and copied inside the donor area.
    mask.fill(0);
    {
        QPainter painter(&mask);
        painter.setPen(QPen(QBrush(Qt::red, Qt::SolidPattern), qreal(markerSize), Qt::SolidLine,
                            Qt::RoundCap, Qt::RoundJoin));
        if (strokeFrom == strokeTo)
            painter.drawPoint(strokeFrom);
        else
            painter.drawLine(strokeFrom, strokeTo);
    }
    const int grow = markerSize / 2 + 2;
    const QRect stroke =
        QRect(strokeFrom, strokeTo).normalized().adjusted(-grow, -grow, grow, grow) & main.rect();
    copyDonorPixels(main, donor, mask, stroke, donorArea);
    return 0;
}
