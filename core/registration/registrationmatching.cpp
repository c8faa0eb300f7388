#include "core/registration/registrationstages.h"

#include <opencv2/flann.hpp>

#include <algorithm>

namespace {

// A position in a working copy made by cv::resize, in the pixels of the image it was made from.
// The resize lines up pixel centres, not pixel corners: dividing by the scale alone would shift
// every position by half a working pixel less one photo pixel, a different amount for each
// photo size, and so shift the donor by up to a pixel against the main image.
cv::Point2f toFullResolution(const cv::Point2f& position, double scale)
{
    return {float((position.x + 0.5) / scale - 0.5), float((position.y + 0.5) / scale - 0.5)};
}

} // namespace

std::vector<cv::DMatch> matchFeatures(const FeatureCache& main, const FeatureCache& alternate)
{
    std::vector<cv::DMatch> matches;
    if (main.isEmpty() || alternate.isEmpty())
        return matches;
    cv::FlannBasedMatcher matcher(cv::makePtr<cv::flann::KDTreeIndexParams>(4),
                                  cv::makePtr<cv::flann::SearchParams>(32, 0.0f, true));
    matcher.match(main.descriptors, alternate.descriptors, matches);
    return matches;
}

int countPassingMatches(const std::vector<cv::DMatch>& matches)
{
    float smallest = 100.0f;
    for (const cv::DMatch& match : matches)
        smallest = std::min(smallest, match.distance);
    const float threshold = 3.0f * (smallest + 0.01f);
    return int(std::count_if(matches.begin(), matches.end(), [threshold](const cv::DMatch& match) {
        return match.distance < threshold;
    }));
}

bool passesDistanceGate(const std::vector<cv::DMatch>& matches, RegistrationResult& result)
{
    result.matches = int(matches.size());
    result.passing = countPassingMatches(matches);
    if (result.passing >= MinimumPassingMatches)
        return true;
    result.problem = RegistrationProblem::FewDetails;
    result.reason = QStringLiteral("%1 of %2 matches pass the distance gate, %3 needed")
                        .arg(result.passing)
                        .arg(result.matches)
                        .arg(MinimumPassingMatches);
    return false;
}

// Every match takes part, not only those that passed the gate: RANSAC sorts them out.
void matchedPoints(const std::vector<cv::KeyPoint>& mainKeypoints, double mainScale,
                   const std::vector<cv::KeyPoint>& alternateKeypoints, double alternateScale,
                   const std::vector<cv::DMatch>& matches, std::vector<cv::Point2f>& mainPoints,
                   std::vector<cv::Point2f>& alternatePoints)
{
    mainPoints.clear();
    alternatePoints.clear();
    mainPoints.reserve(matches.size());
    alternatePoints.reserve(matches.size());
    for (const cv::DMatch& match : matches) {
        if (match.queryIdx < 0 || size_t(match.queryIdx) >= mainKeypoints.size()
            || match.trainIdx < 0 || size_t(match.trainIdx) >= alternateKeypoints.size())
            continue;
        const cv::Point2f& m = mainKeypoints[size_t(match.queryIdx)].pt;
        const cv::Point2f& a = alternateKeypoints[size_t(match.trainIdx)].pt;
        mainPoints.push_back(toFullResolution(m, mainScale));
        alternatePoints.push_back(toFullResolution(a, alternateScale));
    }
}
