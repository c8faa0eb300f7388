#include "core/registration/registrationstages.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include <cmath>

namespace {

// The grid of points followed at full resolution after the fit to the features.
constexpr int GridColumns = 24;
constexpr int GridRows = 18;
constexpr int TrackingWindow = 31; // pixels, a side of the window the tracker compares
constexpr int TrackingLevels = 1; // pyramid levels above full resolution
constexpr int TrackingMargin = 16; // pixels the tracker may move a point on the finest level
constexpr double MinimumTrackingSpread = 8.0; // grey levels, the standard deviation of a crop
constexpr double GridTukeyWidth = 2.0; // full-resolution pixels
constexpr int MinimumGridPoints = 24;
// How far the grid may move a corner from where the features put it before it is distrusted.
constexpr double MaximumGridCorrection = 16.0; // full-resolution pixels
// Grid points lie this far inside the main image, so that every crop around them fits.
constexpr int GridMargin = TrackingWindow + TrackingMargin + 1;

// A crop of grey pixels stretched to a fixed mean and spread, so that the tracker, which compares
// pixel values, sees past a change of exposure between the photos. Empty for a crop too plain to
// follow, whose stretched noise would only mislead the tracker.
cv::Mat normalised(const cv::Mat& crop)
{
    cv::Scalar mean, spread;
    cv::meanStdDev(crop, mean, spread);
    if (!(spread[0] >= MinimumTrackingSpread))
        return {};
    const double gain = 40.0 / spread[0];
    cv::Mat result;
    crop.convertTo(result, CV_8U, gain, 128.0 - gain * mean[0]);
    return result;
}

// Where the scene point at mainPoint of the main image lies in the alternate photo. The
// alternate's pixels around it are first warped by homography into the main image's frame, so
// that the tracker need only find a small shift between two crops of the same size; it works on
// crops alone, so that it costs the same on any photo.
bool trackPoint(const cv::Mat& mainGrey, const cv::Mat& alternateGrey,
                const cv::Matx33d& homography, const cv::Matx33d& inverse,
                const cv::Point2f& mainPoint, cv::Point2f& found)
{
    constexpr int Half = TrackingWindow + TrackingMargin;
    const cv::Rect crop(int(mainPoint.x) - Half, int(mainPoint.y) - Half, 2 * Half + 1,
                        2 * Half + 1);
    if ((crop & cv::Rect(0, 0, mainGrey.cols, mainGrey.rows)) != crop)
        return false;
    // The crop's corners must come from inside the alternate photo.
    const float right = float(crop.x + crop.width), bottom = float(crop.y + crop.height);
    std::vector<cv::Point2f> corners{{float(crop.x), float(crop.y)},
                                     {right, float(crop.y)},
                                     {right, bottom},
                                     {float(crop.x), bottom}};
    cv::perspectiveTransform(std::vector<cv::Point2f>(corners), corners, cv::Mat(inverse));
    for (const cv::Point2f& corner : corners) {
        if (!(corner.x >= 0 && corner.y >= 0 && corner.x <= alternateGrey.cols - 1
              && corner.y <= alternateGrey.rows - 1))
            return false;
    }
    const cv::Matx33d toCrop(1, 0, -crop.x, 0, 1, -crop.y, 0, 0, 1);
    cv::Mat warped;
    cv::warpPerspective(alternateGrey, warped, cv::Mat(toCrop * homography), crop.size(),
                        cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    const cv::Mat from = normalised(mainGrey(crop)), to = normalised(warped);
    if (from.empty() || to.empty())
        return false;
    const cv::Point2f origin(crop.tl());
    const std::vector<cv::Point2f> previous{mainPoint - origin};
    std::vector<cv::Point2f> next = previous;
    std::vector<uchar> status;
    std::vector<float> error;
    const cv::TermCriteria settled(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 30, 0.01);
    cv::calcOpticalFlowPyrLK(from, to, previous, next, status, error,
                             cv::Size(TrackingWindow, TrackingWindow), TrackingLevels, settled,
                             cv::OPTFLOW_USE_INITIAL_FLOW);
    if (!status[0] || !(cv::norm(next[0] - previous[0]) < TrackingMargin))
        return false;
    const cv::Vec3d p = inverse * cv::Vec3d(next[0].x + origin.x, next[0].y + origin.y, 1.0);
    found = cv::Point2f(float(p[0] / p[2]), float(p[1] / p[2]));
    return std::isfinite(found.x) && std::isfinite(found.y);
}

// The grid's points, row by row, spread evenly over the main image within GridMargin of its edges.
std::vector<cv::Point2f> gridPoints(const cv::Size& size)
{
    std::vector<cv::Point2f> points(size_t(GridColumns * GridRows));
    for (int row = 0; row < GridRows; ++row) {
        for (int column = 0; column < GridColumns; ++column) {
            points[size_t(row * GridColumns + column)] = cv::Point2f(
                float(GridMargin
                      + (size.width - 1 - 2 * GridMargin) * column / (GridColumns - 1.0)),
                float(GridMargin + (size.height - 1 - 2 * GridMargin) * row / (GridRows - 1.0)));
        }
    }
    return points;
}

// Whether grid moves no corner of a width x height photo more than MaximumGridCorrection away
// from where homography puts it.
bool closeToFeatures(const cv::Matx33d& grid, const cv::Matx33d& homography, int width, int height)
{
    const std::vector<cv::Point2f> corners = cornerPoints(width, height);
    std::vector<cv::Point2f> before, after;
    cv::perspectiveTransform(corners, before, cv::Mat(homography));
    cv::perspectiveTransform(corners, after, cv::Mat(grid));
    for (size_t i = 0; i < corners.size(); ++i) {
        if (!(cv::norm(after[i] - before[i]) <= MaximumGridCorrection))
            return false;
    }
    return true;
}

} // namespace

// The homography fitted to the features rests on positions found in copies reduced to about
// 0.6 megapixels, and where the features crowd into one part of the photo its far corners are
// extrapolated. A grid of points spread over the whole main image is therefore followed into
// the alternate photo at full resolution, and the homography is fitted again to the grid; points
// on things that moved, or on plain surfaces, drop out. The features' homography stands when too
// few points are followed or the grid would move a corner far from it.
cv::Matx33d followedOnGrid(const cv::Matx33d& homography, const cv::Mat& mainGrey,
                           const cv::Mat& alternateGrey)
{
    if (mainGrey.cols <= 2 * GridMargin || mainGrey.rows <= 2 * GridMargin || alternateGrey.empty())
        return homography;
    const cv::Matx33d inverse = homography.inv();
    for (const double value : inverse.val) {
        if (!std::isfinite(value))
            return homography;
    }
    const std::vector<cv::Point2f> mainPoints = gridPoints(mainGrey.size());
    std::vector<cv::Point2f> found(mainPoints.size());
    std::vector<uchar> followed(mainPoints.size(), 0);
    cv::parallel_for_(cv::Range(0, int(mainPoints.size())), [&](const cv::Range& range) {
        for (int i = range.start; i < range.end; ++i)
            followed[size_t(i)] = trackPoint(mainGrey, alternateGrey, homography, inverse,
                                             mainPoints[size_t(i)], found[size_t(i)]);
    });
    std::vector<cv::Point2f> from, to;
    for (size_t i = 0; i < mainPoints.size(); ++i) {
        if (followed[i]) {
            from.push_back(found[i]);
            to.push_back(mainPoints[i]);
        }
    }
    if (int(from.size()) < MinimumGridPoints)
        return homography;
    cv::Mat inliers;
    const cv::Mat start = cv::findHomography(from, to, cv::RANSAC, GridTukeyWidth / 2, inliers);
    if (start.rows != 3 || start.cols != 3 || cv::countNonZero(inliers) < MinimumGridPoints)
        return homography;
    const cv::Matx33d grid = refined(toMatx33d(start), from, to, GridTukeyWidth);
    return closeToFeatures(grid, homography, alternateGrey.cols, alternateGrey.rows) ? grid
                                                                                     : homography;
}
