#include "core/removal/movingregions.h"

#include "core/cvimage.h"
#include "core/outofmemory.h"
#include "core/removal/regionoutlines.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <vector>

QVector<QPolygon> movingRegionOutlines(const QImage& labels)
{
    if (labels.format() != QImage::Format_Grayscale8 || labels.isNull())
        return {};
    // The contour search writes into its input.
    cv::Mat moved = cvView(labels) != 0;
    return regionOutlines(moved, labels.size());
}

QImage labelsInside(const QImage& labels, const QPolygon& region)
{
    if (labels.format() != QImage::Format_Grayscale8 || labels.isNull())
        return QImage();
    QImage inside = OutOfMemory::checked(QImage(labels.size(), QImage::Format_Grayscale8));
    inside.fill(0);
    const QRect box = region.boundingRect() & labels.rect();
    if (box.isEmpty())
        return inside;
    // Filled as the contour search traced it, so the region's outer pixels are inside, and any
    // area in one of its holes goes with it, as no other outline offers it.
    std::vector<std::vector<cv::Point>> contour(1);
    contour[0].reserve(size_t(region.size()));
    for (const QPoint& p : region)
        contour[0].emplace_back(p.x() - box.left(), p.y() - box.top());
    cv::Mat mask = cv::Mat::zeros(box.height(), box.width(), CV_8UC1);
    cv::drawContours(mask, contour, 0, cv::Scalar(255), cv::FILLED);
    for (int y = 0; y < box.height(); ++y) {
        const uchar* from = labels.constScanLine(box.top() + y) + box.left();
        const uchar* within = mask.ptr<uchar>(y);
        uchar* to = inside.scanLine(box.top() + y) + box.left();
        for (int x = 0; x < box.width(); ++x)
            to[x] = within[x] ? from[x] : 0;
    }
    return inside;
}
