#pragma once

// Images for the SURF tests and benchmark: the registration's working copy of a real photo, and a
// generated textured image.

#include <QImage>
#include <QString>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>

// The registration's grey copy at full size: (11 red + 16 green + 5 blue) / 32. Empty when
// unreadable.
inline cv::Mat surfFullSizeGrey(const QString& path)
{
    QImage photo(path);
    if (photo.isNull())
        return cv::Mat();
    photo = photo.convertToFormat(QImage::Format_RGB32);
    cv::Mat grey(photo.height(), photo.width(), CV_8U);
    for (int y = 0; y < photo.height(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(photo.constScanLine(y));
        uint8_t* out = grey.ptr<uint8_t>(y);
        for (int x = 0; x < photo.width(); ++x)
            out[x] = static_cast<uint8_t>(
                (11 * qRed(line[x]) + 16 * qGreen(line[x]) + 5 * qBlue(line[x])) / 32);
    }
    return grey;
}

// The registration's working scale of a w x h image: sqrt(600000 / (w * h)), at most 1.
inline double surfWorkingScale(const cv::Size& size)
{
    return std::min(1.0, std::sqrt(600000.0 / (static_cast<double>(size.width) * size.height)));
}

// The registration's working copy: the grey copy resized with cv::INTER_LINEAR by the working
// scale when that is below 1. Empty when unreadable.
inline cv::Mat surfWorkingCopy(const QString& path)
{
    const cv::Mat grey = surfFullSizeGrey(path);
    const double s = grey.empty() ? 1.0 : surfWorkingScale(grey.size());
    if (s >= 1)
        return grey;
    cv::Mat small;
    cv::resize(grey, small, cv::Size(), s, s, cv::INTER_LINEAR);
    return small;
}

// Smoothed noise with discs and rectangles of several sizes and grey levels.
inline cv::Mat surfTexturedImage(int width, int height, uint64_t seed)
{
    cv::RNG rng(seed);
    cv::Mat noise(height, width, CV_32F);
    rng.fill(noise, cv::RNG::NORMAL, 0, 1);
    cv::GaussianBlur(noise, noise, cv::Size(), 3.0);
    cv::normalize(noise, noise, 60, 190, cv::NORM_MINMAX);
    cv::Mat image;
    noise.convertTo(image, CV_8U);
    const int shapes = width * height / 900;
    for (int i = 0; i < shapes; ++i) {
        const cv::Point centre(rng.uniform(0, width), rng.uniform(0, height));
        const int radius = rng.uniform(3, 25);
        const int value = rng.uniform(0, 256);
        if (rng.uniform(0, 2) == 0)
            cv::circle(image, centre, radius, cv::Scalar(value), cv::FILLED, cv::LINE_AA);
        else
            cv::rectangle(image, centre, centre + cv::Point(radius, rng.uniform(3, 25)),
                          cv::Scalar(value), cv::FILLED, cv::LINE_AA);
    }
    cv::GaussianBlur(image, image, cv::Size(), 0.8);
    return image;
}
