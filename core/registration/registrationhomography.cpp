#include "core/registration/registrationstages.h"
#include "core/registration/weightedreprojection.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace {

constexpr double MinimumCoverage = 0.01;
constexpr double RansacThreshold = 3.0; // full-resolution pixels
// Matches within RANSAC's threshold of the final homography that a registration needs.
constexpr size_t MinimumInliers = 20;
// Of the matches between photos taken from different places, as few as one in ten may be right;
// 2000 draws then miss every clean sample about one time in five. Draws stop early as soon as
// RANSAC is confident, so photos that match well pay nothing for the higher limit.
constexpr int MaximumRansacDraws = 10000;
constexpr int MaximumPolishRounds = 10;
// Beyond RANSAC's threshold, so that every match it accepted keeps some weight in the final fit.
constexpr double TukeyWidth = 5.0; // full-resolution pixels
constexpr int RefinementRounds = 5;

// The indices of the matches that homography carries within RansacThreshold of their partners.
std::vector<int> inliersOf(const cv::Matx33d& homography, const std::vector<cv::Point2f>& from,
                           const std::vector<cv::Point2f>& to)
{
    std::vector<int> inliers;
    for (size_t i = 0; i < from.size(); ++i) {
        const cv::Vec3d p = homography * cv::Vec3d(from[i].x, from[i].y, 1.0);
        const double dx = p[0] / p[2] - to[i].x, dy = p[1] / p[2] - to[i].y;
        if (dx * dx + dy * dy < RansacThreshold * RansacThreshold)
            inliers.push_back(int(i));
    }
    return inliers;
}

// RANSAC keeps the first model that its confidence accepts and fits it to that model's inliers
// only; on photos reduced to a third, the corners of such a model are often several pixels off.
// Its inliers are therefore fitted again by least squares and chosen again under the new fit,
// at the same threshold, until the set no longer grows.
cv::Matx33d polished(const cv::Matx33d& found, const std::vector<cv::Point2f>& from,
                     const std::vector<cv::Point2f>& to)
{
    cv::Matx33d homography = found;
    std::vector<int> inliers = inliersOf(homography, from, to);
    for (int round = 0; round < MaximumPolishRounds && inliers.size() >= 4; ++round) {
        std::vector<cv::Point2f> inlierFrom, inlierTo;
        inlierFrom.reserve(inliers.size());
        inlierTo.reserve(inliers.size());
        for (const int i : inliers) {
            inlierFrom.push_back(from[size_t(i)]);
            inlierTo.push_back(to[size_t(i)]);
        }
        const cv::Mat fitted = cv::findHomography(inlierFrom, inlierTo, 0);
        if (fitted.rows != 3 || fitted.cols != 3)
            break;
        const cv::Matx33d candidate = toMatx33d(fitted);
        std::vector<int> candidateInliers = inliersOf(candidate, from, to);
        if (candidateInliers.size() < inliers.size())
            break;
        const bool settled = candidateInliers == inliers;
        homography = candidate;
        inliers = std::move(candidateInliers);
        if (settled)
            break;
    }
    return homography;
}

// Why homography is unusable for a photo of alternateSize shown in a main image of mainSize, or
// an empty string. Fills corners with the mapped photo corners.
QString checkHomography(const cv::Matx33d& homography, const QSize& alternateSize,
                        const QSize& mainSize, std::vector<cv::Point2f>& corners)
{
    for (int i = 0; i < 9; ++i) {
        if (!std::isfinite(homography.val[i]))
            return QStringLiteral("the homography is not finite");
    }
    corners = cornerPoints(alternateSize.width(), alternateSize.height());
    // The photo stays a bounded quadrilateral only when no corner lies beyond the horizon line.
    int positive = 0, negative = 0;
    for (const cv::Point2f& corner : corners) {
        const double depth =
            homography(2, 0) * corner.x + homography(2, 1) * corner.y + homography(2, 2);
        positive += depth > 0;
        negative += depth < 0;
    }
    cv::perspectiveTransform(std::vector<cv::Point2f>(corners), corners, cv::Mat(homography));
    for (const cv::Point2f& corner : corners) {
        if (!std::isfinite(corner.x) || !std::isfinite(corner.y))
            return QStringLiteral("the homography maps a corner to infinity");
    }
    if ((positive != 4 && negative != 4) || !cv::isContourConvex(corners))
        return QStringLiteral("the photo's corners do not map to a convex quadrilateral");
    const float mw = float(mainSize.width()), mh = float(mainSize.height());
    const std::vector<cv::Point2f> mainRectangle = {{0, 0}, {mw, 0}, {mw, mh}, {0, mh}};
    std::vector<cv::Point2f> overlap;
    const double covered = cv::intersectConvexConvex(corners, mainRectangle, overlap, true);
    if (!(covered >= MinimumCoverage * double(mw) * double(mh)))
        return QStringLiteral("the mapped photo covers %1% of the main image, less than 1%")
            .arg(100.0 * std::max(covered, 0.0) / (double(mw) * double(mh)), 0, 'f', 2);
    return {};
}

// A photo of another scene still gets a homography from a handful of chance agreements
// (about ten, seen on every unrelated pair tried); photos of one scene agree in forty or more.
QString checkAgreement(const cv::Matx33d& homography, const std::vector<cv::Point2f>& from,
                       const std::vector<cv::Point2f>& to)
{
    const size_t agreeing = inliersOf(homography, from, to).size();
    if (agreeing >= MinimumInliers)
        return {};
    return QStringLiteral("%1 matches agree with the homography, %2 needed")
        .arg(agreeing)
        .arg(MinimumInliers);
}

} // namespace

cv::Matx33d toMatx33d(const cv::Mat& homography)
{
    cv::Mat converted;
    homography.convertTo(converted, CV_64F);
    return cv::Matx33d(converted.ptr<double>());
}

// A least-squares fit takes every inlier at full weight, so a few wrong matches just inside the
// threshold, far out in the photo, still tip its corners by a pixel or more. The fit is repeated
// with Tukey's biweight, whose weights fall smoothly from 1 for a match that fits exactly to
// nothing at the width, and the weights follow the fit for a few rounds.
cv::Matx33d refined(const cv::Matx33d& found, const std::vector<cv::Point2f>& from,
                    const std::vector<cv::Point2f>& to, double width)
{
    if (!(std::abs(found(2, 2)) > 1e-12))
        return found;
    cv::Matx33d homography = found * (1.0 / found(2, 2));
    for (int round = 0; round < RefinementRounds; ++round) {
        std::vector<double> roots(from.size());
        int counted = 0;
        for (size_t i = 0; i < from.size(); ++i) {
            const cv::Vec3d p = homography * cv::Vec3d(from[i].x, from[i].y, 1.0);
            const double r = std::hypot(p[0] / p[2] - to[i].x, p[1] / p[2] - to[i].y) / width;
            roots[i] = r < 1.0 ? 1.0 - r * r : 0.0;
            counted += roots[i] > 0.0;
        }
        if (counted < 4)
            break;
        cv::Mat parameters(8, 1, CV_64F, homography.val);
        cv::LMSolver::create(cv::makePtr<WeightedReprojection>(from, to, std::move(roots)), 20)
            ->run(parameters);
        homography(2, 2) = 1.0;
    }
    for (const double value : homography.val) {
        if (!std::isfinite(value))
            return found;
    }
    return homography;
}

bool estimateHomography(const std::vector<cv::Point2f>& mainPoints,
                        const std::vector<cv::Point2f>& alternatePoints, const QSize& mainSize,
                        const QSize& alternateSize, const cv::Mat& mainGrey,
                        const cv::Mat& alternateGrey, RegistrationResult& result)
{
    const cv::Mat found = cv::findHomography(alternatePoints, mainPoints, cv::RANSAC,
                                             RansacThreshold, cv::noArray(), MaximumRansacDraws);
    if (found.empty() || found.rows != 3 || found.cols != 3) {
        result.reason = QStringLiteral("no homography found");
        result.problem = RegistrationProblem::OtherScene;
        return false;
    }
    cv::Matx33d homography = refined(polished(toMatx33d(found), alternatePoints, mainPoints),
                                     alternatePoints, mainPoints, TukeyWidth);
    std::vector<cv::Point2f> corners;
    QString problem = checkHomography(homography, alternateSize, mainSize, corners);
    if (problem.isEmpty())
        problem = checkAgreement(homography, alternatePoints, mainPoints);
    if (problem.isEmpty() && mainGrey.cols == mainSize.width()
        && mainGrey.rows == mainSize.height()) {
        homography = followedOnGrid(homography, mainGrey, alternateGrey);
        problem = checkHomography(homography, alternateSize, mainSize, corners);
    }
    if (!problem.isEmpty()) {
        result.reason = problem;
        result.problem = RegistrationProblem::OtherScene;
        return false;
    }
    result.homography = homography;
    for (size_t i = 0; i < 4; ++i)
        result.corners[i] = QPointF(corners[i].x, corners[i].y);
    return true;
}
