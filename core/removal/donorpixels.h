#pragma once

#include <QImage>
#include <QPointF>
#include <QPolygon>
#include <QRect>
#include <QVector>

#include <utility>
#include <vector>

// Pixel routines shared by the canvas tools. They need no widget and walk rows through scanLine.

// The pixels of row y inside polygon by the odd-even rule, as half-open column ranges [first,
// second) clipped to [xMin, xMax], sorted and disjoint. Gives exactly what
// QPolygon::containsPoint(QPoint(x, y), Qt::OddEvenFill) gives for every x in that range.
std::vector<std::pair<int, int>> polygonRowSpans(const QPolygon& polygon, int y, int xMin,
                                                 int xMax);

// The same, filling spans in place; crossings is scratch space. Lets row loops reuse both buffers.
void polygonRowSpans(const QPolygon& polygon, int y, int xMin, int xMax,
                     std::vector<std::pair<int, int>>& spans, std::vector<int>& crossings);

// The polygons filled with 255 by the odd-even rule, each on its own, on 0: Format_Grayscale8 of
// size. area (may be null) receives how many pixels are 255.
QImage filledPolygons(const QSize& size, const QVector<QPolygon>& polygons, qint64* area = nullptr);

// A coordinate of a mapped donor corner as a point of the integer donor area: corners far outside
// the image are clamped so the polygon never overflows, and one that is not a number becomes 0.
int donorAreaCoordinate(double value);

// The donor area of a registered alternate: its mapped corners (top-left, top-right, bottom-right,
// bottom-left) as integer points, through donorAreaCoordinate.
QPolygon donorArea(const QVector<QPointF>& corners);

// Copies the donor's 32-bit pixels into image where mask is non-zero and the donor pixel's alpha
// is not 0 (alpha 0 is outside the footprint of a warped photo), inside rect (clipped to the
// donor's bounds) and inside region by the odd-even rule. All three images are 32 bits per pixel;
// mask has image's size. An empty region copies nothing. Pixels image shares with another image
// are copied first, or OutOfMemory is thrown before any is written.
void copyDonorPixels(QImage& image, const QImage& donor, const QImage& mask, const QRect& rect,
                     const QPolygon& region);

// The donor as a preview draws it: for a 32-bit RGB donor, the same memory read as ARGB32, so that
// pixels outside the footprint (alpha 0) let what is beneath show through; other donors as they
// are. The view copies nothing and must not outlive donor.
QImage footprintView(const QImage& donor);
