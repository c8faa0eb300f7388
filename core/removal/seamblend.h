#pragma once

#include <QImage>
#include <QPoint>
#include <QPolygon>
#include <QRect>

// Joins a patch copied from a donor to the pixels around it, in the gradient domain: the patch
// keeps the donor's detail and takes a smooth correction that meets its surroundings without a
// step. Needs no widget; walks rows through scanLine.

// Which pixels of rect a copy of donor into an image through mask and region replaced (see
// copyDonorPixels): 255 where the 32-bit mask is non-zero, the donor pixel's alpha is not 0 and
// the pixel lies inside region by the odd-even rule, 0 elsewhere. Format_Grayscale8 of the size of
// rect clipped to the mask's and the donor's bounds; its top-left pixel is that rectangle's.
QImage replacedPixels(const QImage& donor, const QImage& mask, const QRect& rect,
                      const QPolygon& region);

// The marked pixels of rect (32-bit mask non-zero) that such a copy did not replace, because no
// donor pixel shows the scene there, given replaced as replacedPixels gives it for the same mask
// and rect (an empty one: nothing replaced): 255 in a Format_Grayscale8 image of the size of rect
// clipped to the mask, whose top-left pixel is that rectangle's, 0 elsewhere; null when every
// marked pixel was replaced.
QImage unreplacedMarks(const QImage& mask, const QRect& rect, const QImage& replaced);

// Blends the replaced pixels of image into their surroundings. replaced is Format_Grayscale8,
// non-zero where image holds donor pixels, its top-left pixel at topLeft in image. Each replaced
// pixel gets a correction, smooth across the patch, that equals at the patch's border the
// difference between the image and the donor just outside it; border pixels whose difference is
// far from their neighbours' along it (an object the patch did not cover, the footprint's edge)
// do not steer it. Pixels that are not replaced are never written. image and donor are 32 bits
// per pixel, of the same size. Returns the bounding rectangle of the pixels written. Memory that
// runs out throws (a std::bad_alloc) before a pixel is written.
QRect blendReplacement(QImage& image, const QImage& donor, const QImage& replaced,
                       const QPoint& topLeft);
