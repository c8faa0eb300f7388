#pragma once

#include <QImage>
#include <QPointF>
#include <QSize>
#include <QString>

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>

#include <array>
#include <atomic>
#include <functional>
#include <vector>

// Registration of an alternate photo to the main photo: SURF features on reduced grey copies,
// FLANN matching, a distance gate, a RANSAC homography refined on a grid of points followed at
// full resolution, and the warp into the main photo's frame.

// A photo's features. The main image's are computed once per main image and reused for every
// alternate.
struct FeatureCache
{
    cv::Mat descriptors; // one row of 64 floats per feature
    std::vector<cv::KeyPoint> keypoints; // in working-copy pixels, row-aligned with descriptors
    double scale = 1.0; // photo to working copy, at most 1
    cv::Mat grey; // the photo in grey at full resolution

    bool isEmpty() const { return descriptors.rows == 0; }
    void clear()
    {
        descriptors = cv::Mat();
        keypoints.clear();
        scale = 1.0;
        grey = cv::Mat();
    }
};

enum class RegistrationStatus { Registered, Unregistered, Cancelled };

// What a person can act on when an alternate is not registered: the photos share too few details
// (no features, too few good matches), the matches agree on no plausible mapping (another scene),
// or the work failed (an error, too little memory).
enum class RegistrationProblem { None, FewDetails, OtherScene, Failure };

struct RegistrationResult
{
    RegistrationStatus status = RegistrationStatus::Unregistered;
    QString reason; // why it is unregistered, in technical terms; empty otherwise
    RegistrationProblem problem = RegistrationProblem::Failure;
    cv::Matx33d homography = cv::Matx33d::eye(); // alternate pixels to main pixels
    std::array<QPointF, 4> corners; // top-left, top-right, bottom-right, bottom-left
    int mainFeatures = 0;
    int alternateFeatures = 0;
    int matches = 0;
    int passing = 0;
    // Milliseconds per stage.
    double msAlternateFeatures = 0, msMainFeatures = 0, msMatch = 0, msHomography = 0, msWarp = 0;
};

using RegistrationProgress = std::function<void(int percent)>;

// Registers alternate (32 bits per pixel, the main image's format) to mainImage. The pixels of
// mainImage are read only when cache is empty, which then gets filled; its size is always the size
// of the warped photo. progress (may be empty) receives 25, 50 and 75; cancelled (may be null) is
// polled right after each. When registered, alternate is replaced by the warped photo (see
// registerMatches). Otherwise alternate is left as it was and corners are its own rectangle. The
// caller makes the list thumbnail beforehand. Throws OutOfMemory (a std::bad_alloc) when memory
// runs out, and nothing else.
RegistrationResult registerAlternate(const QImage& mainImage, FeatureCache& cache,
                                     QImage& alternate, const RegistrationProgress& progress = {},
                                     const std::atomic_bool* cancelled = nullptr);

class LocalAlignment;

// alternate (32 bits per pixel) resampled once into a frame of mainSize: each pixel is read at the
// inverse homography of its place, displaced first by local's field when given, with bicubic
// taps. A pixel whose taps reach outside alternate is transparent black (0x00000000); the rest are
// opaque. Throws OutOfMemory when memory runs out.
QImage warpedIntoMainFrame(const QImage& alternate, const cv::Matx33d& homography,
                           const QSize& mainSize, const LocalAlignment* local = nullptr);

// The same registration with another detector and extractor (whose descriptors must be float),
// to compare feature methods; the cache must hold features of that extractor.
RegistrationResult registerAlternateWith(const cv::Ptr<cv::Feature2D>& detector,
                                         const cv::Ptr<cv::Feature2D>& extractor,
                                         const QImage& mainImage, FeatureCache& cache,
                                         QImage& alternate,
                                         const RegistrationProgress& progress = {},
                                         const std::atomic_bool* cancelled = nullptr);

// The steps after matching: the distance gate, the homography from all matches (keypoints in
// working-copy pixels, divided by their scales), its checks and the warp into an image of
// mainSize. Fills status, reason, homography, corners, passing, matches and the last two timings.
// The warped photo has alternate's format and the main image's size. The photo's own alpha is
// ignored. A pixel whose bicubic taps all lay inside the photo has alpha 255; every other
// pixel, outside the footprint or along its edge where the warp mixed in the outside, is
// 0x00000000, transparent black, and is no part of the footprint: the tools never copy it.
RegistrationResult registerMatches(const std::vector<cv::KeyPoint>& mainKeypoints, double mainScale,
                                   const std::vector<cv::KeyPoint>& alternateKeypoints,
                                   double alternateScale, const std::vector<cv::DMatch>& matches,
                                   const QSize& mainSize, QImage& alternate);

// Working scale of a w x h image: sqrt(600000 / (w * h)), at most 1.
double workingScale(int width, int height);

// The distance gate: the number of matches whose distance is strictly below 3 * (d_min + 0.01),
// d_min being the smallest distance and at most 100. The threshold is computed in the distances'
// own single precision. Registration needs at least 15.
int countPassingMatches(const std::vector<cv::DMatch>& matches);
constexpr int MinimumPassingMatches = 15;
