#pragma once

#include <QImage>
#include <QPolygon>
#include <QRect>
#include <QVector>

#include <opencv2/core/mat.hpp>

// Where the main image differs from the donor: the squared colour distance of each pixel, compared
// with a threshold, cleaned by morphology and outlined. Pure functions of the core library.

// The automatic tool's threshold on the squared colour distance until the user moves its control.
constexpr int DefaultDifferenceThreshold = 300;

// The 8-bit map, 255 where main and donor differ by d = dR² + dG² + dB² >= threshold, 0 elsewhere
// and wherever the pixel lies outside donorArea (odd-even rule), outside the donor image or where
// the donor pixel's alpha is 0 (outside the footprint of a warped photo). Both images are 32 bits
// per pixel with blue, green and red in bytes 0, 1 and 2. Built row-parallel.
cv::Mat foregroundMap(const QImage& main, const QImage& donor, const QPolygon& donorArea,
                      int threshold);

// The map above kept only near patches where something moved, then opened then closed with a 3x3
// ellipse, its outer contours (simple chain approximation) kept when their bounding box is at
// least W/100 wide and H/100 high, in the order the contour search returns them. A patch moved
// where the 2x2 means' differences summed per channel over a 3x3 box of them still reach the
// threshold (as a mean over the box's 36 pixels), in a patch at least a three-hundredth of the
// shorter side across; sensor noise, JPEG artefacts and the thin strips of a sub-pixel
// misalignment do not. Near is within 4 pixels.
QVector<QPolygon> foregroundPolygons(const QImage& main, const QImage& donor,
                                     const QPolygon& donorArea, int threshold);

// The pixels a blended fill of region replaces, Format_Grayscale8 with 255 inside, over rect
// (region's bounding box grown by reach + 1, clipped to main): the region itself, grown by up to
// reach pixels through the pixels next to it whose 3x3-smoothed colours still differ from the
// donor's by half the threshold's distance (a quarter of the squared threshold), and then by one
// more pixel. The outline leaves out an object's faint rim and the parts of it that come close to
// the scene's colours; left behind, they would be a ghost of the object's shape.
struct FillRegion
{
    QImage mask;
    QRect rect;
};
FillRegion grownFillRegion(const QImage& main, const QImage& donor, const QPolygon& region,
                           int threshold, int reach);
