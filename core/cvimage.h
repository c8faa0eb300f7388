#pragma once

#include <QImage>

#include <opencv2/core/mat.hpp>

// OpenCV matrices over a QImage's own rows, without copying: CV_8UC1 for an 8-bit image, CV_8UC4
// for a 32-bit one (blue, green, red and alpha in bytes 0 to 3).

// To read: the image is not detached, so the matrix must not be written.
inline cv::Mat cvView(const QImage& image)
{
    return cv::Mat(image.height(), image.width(), image.depth() == 8 ? CV_8UC1 : CV_8UC4,
                   const_cast<uchar*>(image.constBits()), size_t(image.bytesPerLine()));
}

// To write: the image is detached first, so that no other copy of it changes.
inline cv::Mat cvWritableView(QImage& image)
{
    return cv::Mat(image.height(), image.width(), image.depth() == 8 ? CV_8UC1 : CV_8UC4,
                   image.bits(), size_t(image.bytesPerLine()));
}
