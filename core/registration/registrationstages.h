#pragma once

#include "core/registration/registration.h"

#include <QElapsedTimer>

// The stages of a registration, in the order they run. A stage fills in the parts of the
// RegistrationResult it is responsible for and returns false when the registration stops there,
// the reason filled in. None catches: the public entries guard the whole run.

double millisecondsSince(const QElapsedTimer& timer);

// Unregistered for the given reason: the identity homography and the photo's own rectangle.
void markUnregistered(RegistrationResult& result, const QString& reason,
                      const QSize& alternateSize);

// The corners of a width x height photo as points: top-left, top-right, bottom-right, bottom-left.
std::vector<cv::Point2f> cornerPoints(int width, int height);

// Features: the photo in grey, reduced to the working scale, its keypoints and descriptors.
FeatureCache computeFeatures(const QImage& image, cv::Feature2D& detector,
                             cv::Feature2D& extractor);

// Matching: the nearest alternate feature of every main feature, and the distance gate.

std::vector<cv::DMatch> matchFeatures(const FeatureCache& main, const FeatureCache& alternate);
// Fills matches and passing; false when too few matches pass.
bool passesDistanceGate(const std::vector<cv::DMatch>& matches, RegistrationResult& result);
// The matched keypoints' positions at full resolution, alternate and main rows aligned; matches
// that name a keypoint outside the lists are left out.
void matchedPoints(const std::vector<cv::KeyPoint>& mainKeypoints, double mainScale,
                   const std::vector<cv::KeyPoint>& alternateKeypoints, double alternateScale,
                   const std::vector<cv::DMatch>& matches, std::vector<cv::Point2f>& mainPoints,
                   std::vector<cv::Point2f>& alternatePoints);

// The homography: RANSAC, its inliers fitted again, the robust refinement, the checks, and when
// both greys are given (mainGrey of mainSize) the grid followed at full resolution. Fills
// homography and corners; false with the reason when no usable homography is found.

bool estimateHomography(const std::vector<cv::Point2f>& mainPoints,
                        const std::vector<cv::Point2f>& alternatePoints, const QSize& mainSize,
                        const QSize& alternateSize, const cv::Mat& mainGrey,
                        const cv::Mat& alternateGrey, RegistrationResult& result);
// found fitted again with Tukey's biweight of the given width, found itself when that fails.
cv::Matx33d refined(const cv::Matx33d& found, const std::vector<cv::Point2f>& from,
                    const std::vector<cv::Point2f>& to, double width);
// A 3 x 3 matrix that OpenCV returned as a homography.
cv::Matx33d toMatx33d(const cv::Mat& homography);
cv::Matx33d followedOnGrid(const cv::Matx33d& homography, const cv::Mat& mainGrey,
                           const cv::Mat& alternateGrey);

// The warp: alternate replaced by the photo warped by the result's homography into a frame of
// mainSize (see registerMatches), then registered; fills msWarp.
bool warpIntoMainFrame(const QSize& mainSize, QImage& alternate, RegistrationResult& result);
