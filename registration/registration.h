#pragma once

#include <QImage>
#include <QPointF>
#include <QString>

#include <opencv2/core.hpp>

#include <array>
#include <atomic>
#include <functional>
#include <vector>

// Registration of an alternate photo to the main photo: SURF features on reduced grey copies,
// FLANN matching, a distance gate, a RANSAC homography, and the warp into the main photo's frame.

// The main image's features, computed once per main image and reused for every alternate.
struct FeatureCache
{
    cv::Mat descriptors;                 // one row of 64 floats per feature
    std::vector<cv::KeyPoint> keypoints; // in working-copy pixels, row-aligned with descriptors
    double scale = 1.0;                  // main image to working copy, at most 1

    bool isEmpty() const { return descriptors.rows == 0; }
    void clear()
    {
        descriptors = cv::Mat();
        keypoints.clear();
        scale = 1.0;
    }
};

enum class RegistrationStatus { Registered, Unregistered, Cancelled };

struct RegistrationResult
{
    RegistrationStatus status = RegistrationStatus::Unregistered;
    QString reason;                        // why it is unregistered; empty otherwise
    cv::Matx33d homography = cv::Matx33d::eye(); // alternate pixels to main pixels
    std::array<QPointF, 4> corners;        // top-left, top-right, bottom-right, bottom-left
    int mainFeatures = 0;
    int alternateFeatures = 0;
    int matches = 0;
    int passing = 0;
    // Milliseconds per stage.
    double msAlternateFeatures = 0, msMainFeatures = 0, msMatch = 0, msHomography = 0, msWarp = 0;
};

using RegistrationProgress = std::function<void(int percent)>;

// Registers alternate (32 bits per pixel, the main image's format) to mainImage. mainImage is
// read only when cache is empty, which then gets filled. progress (may be empty) receives 25, 50
// and 75; cancelled (may be null) is polled right after each. When registered, alternate is
// replaced by the warped photo: the main image's size, alpha 255, black outside the footprint.
// Otherwise alternate is left as it was and corners are its own rectangle. Never throws.
RegistrationResult registerAlternate(const QImage& mainImage, FeatureCache& cache, QImage& alternate,
                                     const RegistrationProgress& progress = {},
                                     const std::atomic_bool* cancelled = nullptr);

// Working scale of a w x h image: sqrt(600000 / (w * h)), at most 1.
double workingScale(int width, int height);

// The distance gate: the number of matches whose distance is strictly below 3 * (d_min + 0.01),
// d_min being the smallest distance and at most 100. Registration needs at least 15.
int countPassingMatches(const std::vector<cv::DMatch>& matches);
constexpr int MinimumPassingMatches = 15;
