#pragma once

// Scenes whose clean version is known, for the tests of the tools that remove objects: objects
// pasted into a photo or a texture, other shots of it with other tones and noise, and how far a
// result lies from the clean scene.

#include "core/cvimage.h"
#include "testdata.h"

#include <QImage>
#include <QImageReader>
#include <QSize>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace testsupport {

struct Blob
{
    cv::Point centre;
    cv::Size axes;
    cv::Scalar colour;
};

inline cv::Mat blobMask(const Blob& blob, const QSize& size)
{
    cv::Mat mask = cv::Mat::zeros(size.height(), size.width(), CV_8UC1);
    cv::ellipse(mask, blob.centre, blob.axes, 0, 0, 360, cv::Scalar(255), cv::FILLED);
    return mask;
}

// An object: the piece of the scene shift columns further on, tinted, pasted with a hard edge.
inline void pasteObject(QImage& image, const QImage& clean, const Blob& blob, int shift)
{
    const cv::Mat scene = cvView(clean);
    cv::Mat shifted;
    cv::hconcat(scene.colRange(shift, scene.cols), scene.colRange(0, shift), shifted);
    cv::addWeighted(shifted, 0.6,
                    cv::Mat(shifted.size(), CV_8UC4, blob.colour + cv::Scalar(0, 0, 0, 255)), 0.4,
                    0, shifted);
    shifted.copyTo(cvWritableView(image), blobMask(blob, image.size()));
}

// Another shot of the clean scene: a gain and an offset, and uniform noise of noise levels around
// zero.
inline QImage otherShot(const QImage& clean, double gain, double offset, int noise, unsigned seed)
{
    QImage image = clean.copy();
    cv::Mat values = cvWritableView(image);
    values.convertTo(values, -1, gain, offset);
    cv::Mat grain(values.size(), CV_8UC4);
    cv::RNG(seed).fill(grain, cv::RNG::UNIFORM, 0, noise);
    cv::add(values, grain, values);
    cv::subtract(values, cv::Scalar::all(noise / 2) - cv::Scalar(0, 0, 0, noise / 2), values);
    values.forEach<cv::Vec4b>([](cv::Vec4b& p, const int*) { p[3] = 255; });
    return image;
}

// The mean absolute difference over the three colour channels where select is set; 0 where
// nothing is.
inline double meanError(const QImage& a, const QImage& b, const cv::Mat& select)
{
    if (cv::countNonZero(select) == 0)
        return 0.0;
    cv::Mat difference;
    cv::absdiff(cvView(a), cvView(b), difference);
    const cv::Scalar mean = cv::mean(difference, select);
    return (mean[0] + mean[1] + mean[2]) / 3.0;
}

// A photo of the shared data folder, upright and scaled to size, as a clean scene.
inline QImage photoScene(const QString& relative, const QSize& size)
{
    QImageReader reader(testDataFile(relative));
    reader.setAutoTransform(true);
    return reader.read()
        .convertToFormat(QImage::Format_RGB32)
        .scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

} // namespace testsupport
