#pragma once

#include <QImage>
#include <QPointF>
#include <QString>
#include <QVector>

// One alternate photo of the image set. After registration image holds the photo warped into the
// main image's frame and corners the photo's corners mapped into main-image coordinates (its
// footprint); unregistered, the photo is used in place and reason says why.
class AlternateImage
{
public:
    explicit AlternateImage(QImage* image);
    ~AlternateImage();

    AlternateImage(const AlternateImage&) = delete;
    AlternateImage& operator=(const AlternateImage&) = delete;

    QImage* image;
    QVector<QPointF> corners;
    QString fileName;
    bool aligned = false;
    QString reason;
};
