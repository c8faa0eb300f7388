/*
 * Turns a mask's outer contours into polygons, dropping those too narrow or too low for the frame;
 * holes yield none.
 */
#include "core/removal/regionoutlines.h"

#include <opencv2/imgproc.hpp>

#include <vector>

QVector<QPolygon> regionOutlines(cv::Mat& map, const QSize& frame)
{
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(map, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    // Integer division rounds down: 1250 pixels give a minimum of 12, and a side under 100 gives
    // 0, which drops nothing.
    const int minWidth = frame.width() / 100;
    const int minHeight = frame.height() / 100;
    QVector<QPolygon> polygons;
    for (const auto& contour : contours) {
        const cv::Rect box = cv::boundingRect(contour);
        if (box.width < minWidth || box.height < minHeight)
            continue;
        QPolygon polygon(int(contour.size()));
        for (size_t i = 0; i < contour.size(); ++i)
            polygon[int(i)] = QPoint(contour[i].x, contour[i].y);
        polygons.append(polygon);
    }
    return polygons;
}
