#pragma once

#include <QImage>
#include <QPolygon>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

// One photo as the removal of moving objects decides on it: reduced, smoothed, with where it can
// be used. Main's frame is first, each donor's after it.
struct ReducedFrame
{
    cv::Mat small; // CV_8UC4, smoothed
    cv::Mat reduced; // CV_8UC4, the area average alone, whose steps the smoothing would halve
    cv::Mat valid; // CV_8UC1, 255 inside the footprint and area (always set for main)
    const QImage* image = nullptr;
    QPolygon area;
};

// The squared distance of two 32-bit pixels' colours (blue, green, red), as frames are compared.
inline int colourDistance2(const uchar* a, const uchar* b)
{
    const int db = int(a[0]) - int(b[0]);
    const int dg = int(a[1]) - int(b[1]);
    const int dr = int(a[2]) - int(b[2]);
    return db * db + dg * dg + dr * dr;
}

// The bounding box of component c from connectedComponentsWithStats' statistics.
inline cv::Rect componentBox(const cv::Mat& stats, int c)
{
    return cv::Rect(stats.at<int>(c, cv::CC_STAT_LEFT), stats.at<int>(c, cv::CC_STAT_TOP),
                    stats.at<int>(c, cv::CC_STAT_WIDTH), stats.at<int>(c, cv::CC_STAT_HEIGHT));
}
