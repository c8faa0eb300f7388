/*
 * Builds a grayscale map that is 255 where a nonzero mask pixel, a donor pixel with nonzero alpha
 * and the region's row spans coincide.
 */
#include "tools/seamblend.h"

#include "tools/donorpixels.h"

QImage replacedPixels(const QImage& donor, const QImage& mask, const QRect& rect,
                      const QPolygon& region)
{
    // Pixel (0, 0) of the result is the clipped rectangle's corner, not necessarily rect's.
    const QRect r = rect & mask.rect() & donor.rect();
    QImage result(r.size(), QImage::Format_Grayscale8);
    result.fill(0);
    if (r.isEmpty() || region.isEmpty() || mask.depth() != 32 || donor.depth() != 32)
        return result;
    std::vector<std::pair<int, int>> spans;
    std::vector<int> crossings;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        const auto* m = reinterpret_cast<const quint32*>(mask.constScanLine(y));
        const auto* d = reinterpret_cast<const quint32*>(donor.constScanLine(y));
        // Shifted so that x stays an image column: with r.left() at 100, out[100] is the row's
        // first byte.
        uchar* out = result.scanLine(y - r.top()) - r.left();
        polygonRowSpans(region, y, r.left(), r.right(), spans, crossings);
        for (const auto& span : spans)
            for (int x = span.first; x < span.second; ++x)
                out[x] = (m[x] != 0 && (d[x] & 0xFF000000u) != 0) ? 255 : 0;
    }
    return result;
}

QRect blendReplacement(QImage&, const QImage&, const QImage&, const QPoint&)
{
    return QRect();
}
