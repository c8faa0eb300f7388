#pragma once

// The hand-drawn object masks beside the real handheld series. The street and walkway masks were
// all drawn over one photo of their series and then saved under each photo's name: a person in
// IMG_0217 of the street lies up to 85 pixels beside its outline in objects/IMG_0217.png. Measured
// against what differs from the median of the other photos, every street mask fits IMG_0215 best
// and every walkway mask IMG_0262; the porch masks fit their own photos. A photo's objects in its
// own frame are therefore its mask carried by the registration of that photo onto it.

#include "core/registration/registration.h"

#include <QImage>
#include <QString>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace testsupport {

// The file name of the photo of series folder (ending in series/street, say) whose frame its
// masks were drawn in; empty where each mask fits its own photo.
inline QString maskFrameOf(const QString& folder)
{
    if (folder.endsWith(QLatin1String("series/street")))
        return QStringLiteral("IMG_0215.jpg");
    if (folder.endsWith(QLatin1String("series/walkway")))
        return QStringLiteral("IMG_0262.jpg");
    return {};
}

// mask (CV_8UC1, drawn in framePhoto's frame) carried into photo's frame, both photos at the
// mask's scale; the mask as it is when the two do not register.
inline cv::Mat maskInPhotoFrame(const cv::Mat& mask, const QImage& photo, const QImage& framePhoto)
{
    FeatureCache cache;
    QImage alternate = framePhoto.convertToFormat(photo.format());
    const RegistrationResult registration = registerAlternate(photo, cache, alternate);
    if (registration.status != RegistrationStatus::Registered)
        return mask.clone();
    cv::Mat carried;
    cv::warpPerspective(mask, carried, cv::Mat(registration.homography), mask.size(),
                        cv::INTER_NEAREST, cv::BORDER_CONSTANT, cv::Scalar(0));
    return carried;
}

} // namespace testsupport
