#pragma once

#include <QImage>
#include <QPointF>
#include <QString>
#include <QVector>

// One alternate photo of the image set. After registration image holds the photo warped into the
// main image's frame, matched the same with the main image's tones (when they could be fitted), and
// corners the photo's corners mapped into main-image coordinates (its footprint); unregistered, the
// photo is used in place and reason says why.
class AlternateImage
{
public:
    explicit AlternateImage(QImage* image);
    ~AlternateImage();

    AlternateImage(const AlternateImage&) = delete;
    AlternateImage& operator=(const AlternateImage&) = delete;

    // The donor the tools use: the tone-matched photo when wanted and there is one.
    QImage* donor(bool matchTones) const { return matchTones && matched ? matched : image; }

    QImage* image;
    QImage* matched = nullptr;
    QVector<QPointF> corners;
    QString fileName;
    bool aligned = false;
    QString reason;
};
