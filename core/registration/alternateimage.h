#pragma once

#include "core/registration/registration.h"

#include <QImage>
#include <QPointF>
#include <QString>
#include <QVector>

// One alternate photo of the image set. Once aligned, image holds the photo warped into the main
// image's frame, matched the same with the main image's tones (when they could be fitted), and
// corners the photo's corners mapped into main-image coordinates (its footprint); unaligned, the
// photo is used in place and reason says why.
struct AlternateImage
{
    // The donor the tools use: the tone-matched photo when wanted and there is one.
    const QImage* donor(bool matchTones) const
    {
        return matchTones && !matched.isNull() ? &matched : &image;
    }

    QImage image;
    QImage matched;
    QVector<QPointF> corners = QVector<QPointF>(4, QPointF(0, 0));
    QString fileName;
    bool aligned = false;
    // Why it is not aligned: in technical terms, and what a person can act on.
    QString reason;
    RegistrationProblem problem = RegistrationProblem::None;
    // The list's picture of the photo as it was read.
    QImage thumbnail;
};
