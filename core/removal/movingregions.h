#pragma once

#include <QImage>
#include <QPolygon>
#include <QVector>

// The connected areas of what moved, as findMovingObjects labels them, one at a time: their
// outlines for the automatic tool, and the labels of one area alone, so that
// applyMovingObjectRemoval replaces that area and nothing else. Needs no widget.

// The outer contours (simple chain approximation) of the labels' non-zero pixels, kept when their
// bounding box is at least W/100 wide and H/100 high as foregroundPolygons keeps its own, in the
// order the contour search returns them. labels is Format_Grayscale8; any other gives none.
QVector<QPolygon> movingRegionOutlines(const QImage& labels);

// labels where they lie inside region or on its outline (as the contour was traced: the region's
// own outer pixels), 0 elsewhere; of labels' size and format. Null for labels of another format.
QImage labelsInside(const QImage& labels, const QPolygon& region);
