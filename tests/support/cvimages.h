#pragma once

// Conversions between Qt and OpenCV images and the generated scenes that the registration needs,
// shared by the tests and benchmarks that use OpenCV.

#include "core/cvimage.h"

#include <QImage>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace testsupport {

inline QImage toImage(const cv::Mat& bgr)
{
    QImage image(bgr.cols, bgr.rows, QImage::Format_RGB32);
    cv::Mat target = cvWritableView(image);
    cv::cvtColor(bgr, target, cv::COLOR_BGR2BGRA);
    return image;
}

inline cv::Mat toMat(const QImage& image)
{
    const QImage pixels = image.convertToFormat(QImage::Format_RGB32);
    const cv::Mat source = cvView(pixels);
    cv::Mat bgr;
    cv::cvtColor(source, bgr, cv::COLOR_BGRA2BGR);
    return bgr;
}

// A finely textured scene: blurred noise gives SURF plenty of blobs at small scales.
inline QImage textureScene(int width, int height, unsigned seed)
{
    cv::Mat noise(height, width, CV_8UC3);
    cv::RNG rng(seed);
    rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(noise, noise, cv::Size(0, 0), 2.5);
    cv::normalize(noise, noise, 0, 255, cv::NORM_MINMAX);
    return toImage(noise);
}

} // namespace testsupport
