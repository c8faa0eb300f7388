#pragma once

#include <QPolygon>
#include <QSize>
#include <QVector>

#include <opencv2/core/mat.hpp>

// The outer contours (simple chain approximation) of map's non-zero pixels, kept when their
// bounding box is at least a hundredth of frame's width wide and a hundredth of its height high,
// in the order the contour search returns them. map is CV_8UC1; the search writes into it.
QVector<QPolygon> regionOutlines(cv::Mat& map, const QSize& frame);
