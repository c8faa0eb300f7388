#include "registration/registration.h"

#include "registration/surf.h"

#include <QElapsedTimer>

#include <opencv2/calib3d.hpp>
#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/flann.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include <algorithm>
#include <cmath>
#include <new>

// The colour conversions read QImage's 32-bit pixels as the bytes blue, green, red, alpha.
static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "32-bit pixels are read as bytes B, G, R, A");

namespace {

constexpr double WorkingPixels = 600000.0;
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
constexpr int WarpBandRows = 32;
// The grid of points followed at full resolution after the fit to the features.
constexpr int GridColumns = 24;
constexpr int GridRows = 18;
constexpr int TrackingWindow = 31; // pixels, a side of the window the tracker compares
constexpr int TrackingLevels = 1;  // pyramid levels above full resolution
constexpr int TrackingMargin = 16; // pixels the tracker may move a point on the finest level
constexpr double MinimumTrackingSpread = 8.0; // grey levels, the standard deviation of a crop
constexpr double GridTukeyWidth = 2.0;        // full-resolution pixels
constexpr int MinimumGridPoints = 24;
// How far the grid may move a corner from where the features put it before it is distrusted.
constexpr double MaximumGridCorrection = 16.0; // full-resolution pixels

double millisecondsSince(const QElapsedTimer& timer)
{
    return timer.nsecsElapsed() / 1e6;
}

std::array<QPointF, 4> rectangleOf(const QSize& size)
{
    const qreal w = size.width(), h = size.height();
    return {QPointF(0, 0), QPointF(w, 0), QPointF(w, h), QPointF(0, h)};
}

// The corners of a width x height photo as points: top-left, top-right, bottom-right, bottom-left.
std::vector<cv::Point2f> cornerPoints(int width, int height)
{
    const float w = float(width), h = float(height);
    return {{0, 0}, {w, 0}, {w, h}, {0, h}};
}

// The pixel routines need 0xAARRGGBB values; any other layout is converted once.
QImage with32BitPixels(const QImage& image)
{
    switch (image.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
        return image;
    default:
        return image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32
                                                             : QImage::Format_RGB32);
    }
}

// image itself when it has no alpha channel (its alpha bytes are 0xFF), else a copy with alpha 255.
QImage opaque(const QImage& image)
{
    if (!image.hasAlphaChannel())
        return image;
    QImage copy = image.copy();
    for (int y = 0; y < copy.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(copy.scanLine(y));
        for (int x = 0; x < copy.width(); ++x)
            line[x] |= 0xFF000000u;
    }
    return copy;
}

// (11 R + 16 G + 5 B) / 32 of one row of B, G, R, A bytes. The sum never exceeds 8160, so
// wrapping 16-bit products are exact and whole vectors are done at once.
void greyRow(const uchar* pixels, uchar* grey, int width)
{
    int x = 0;
#if CV_SIMD
    const cv::v_uint16 red = cv::vx_setall_u16(11), green = cv::vx_setall_u16(16),
                       blue = cv::vx_setall_u16(5);
    for (; x + cv::v_uint8::nlanes <= width; x += cv::v_uint8::nlanes) {
        cv::v_uint8 b, g, r, a;
        cv::v_load_deinterleave(pixels + 4 * x, b, g, r, a);
        cv::v_uint16 b0, b1, g0, g1, r0, r1;
        cv::v_expand(b, b0, b1);
        cv::v_expand(g, g0, g1);
        cv::v_expand(r, r0, r1);
        const cv::v_uint16 low =
            (cv::v_mul_wrap(r0, red) + cv::v_mul_wrap(g0, green) + cv::v_mul_wrap(b0, blue)) >> 5;
        const cv::v_uint16 high =
            (cv::v_mul_wrap(r1, red) + cv::v_mul_wrap(g1, green) + cv::v_mul_wrap(b1, blue)) >> 5;
        cv::v_store(grey + x, cv::v_pack(low, high));
    }
#endif
    for (; x < width; ++x) {
        const uchar* p = pixels + 4 * x;
        grey[x] = uchar((11 * p[2] + 16 * p[1] + 5 * p[0]) / 32);
    }
}

// Alpha is ignored; rows are shared between the cores.
cv::Mat toGrey(const QImage& image)
{
    cv::Mat grey(image.height(), image.width(), CV_8UC1);
    cv::parallel_for_(cv::Range(0, image.height()), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y)
            greyRow(image.constScanLine(y), grey.ptr<uchar>(y), image.width());
    });
    return grey;
}

// A matrix over the image's own rows, without copying.
cv::Mat wrapPixels(const QImage& image)
{
    return cv::Mat(image.height(), image.width(), CV_8UC4, const_cast<uchar*>(image.constBits()),
                   size_t(image.bytesPerLine()));
}

struct Features
{
    std::vector<cv::KeyPoint> keypoints;
    cv::Mat descriptors;
    double scale = 1.0;
    cv::Mat grey; // the whole image, at full resolution
};

Features computeFeatures(const QImage& image, cv::Feature2D& detector, cv::Feature2D& extractor)
{
    Features features;
    features.grey = toGrey(image);
    const cv::Mat& grey = features.grey;
    features.scale = workingScale(image.width(), image.height());
    cv::Mat working = grey;
    if (features.scale < 1.0)
        cv::resize(grey, working, cv::Size(), features.scale, features.scale, cv::INTER_LINEAR);
    detector.detect(working, features.keypoints);
    if (!features.keypoints.empty())
        extractor.compute(working, features.keypoints, features.descriptors);
    if (features.descriptors.rows == 0)
        features.keypoints.clear();
    return features;
}

// A position in a working copy made by cv::resize, in the pixels of the image it was made from.
// The resize lines up pixel centres, not pixel corners: dividing by the scale alone would shift
// every position by half a working pixel less one photo pixel, a different amount for each
// photo size, and so shift the donor by up to a pixel against the main image.
cv::Point2f toFullResolution(const cv::Point2f& position, double scale)
{
    return {float((position.x + 0.5) / scale - 0.5), float((position.y + 0.5) / scale - 0.5)};
}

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
        cv::Mat fitted64;
        fitted.convertTo(fitted64, CV_64F);
        const cv::Matx33d candidate(fitted64.ptr<double>());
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

// The matches' distances from where a homography carries them, each multiplied by the square root
// of its weight, and their derivatives by the homography's first eight entries (the last is held
// at 1): what OpenCV's Levenberg-Marquardt solver minimises.
class WeightedReprojection : public cv::LMSolver::Callback
{
public:
    WeightedReprojection(const std::vector<cv::Point2f>& from, const std::vector<cv::Point2f>& to,
                         std::vector<double> roots)
        : from(from)
        , to(to)
        , roots(std::move(roots))
    {
    }

    bool compute(cv::InputArray parameters, cv::OutputArray errors, cv::OutputArray jacobian) const override
    {
        const cv::Mat p = parameters.getMat();
        const double* h = p.ptr<double>();
        const int n = int(from.size());
        errors.create(2 * n, 1, CV_64F);
        double* e = errors.getMat().ptr<double>();
        double* j = nullptr;
        if (jacobian.needed()) {
            jacobian.create(2 * n, 8, CV_64F);
            j = jacobian.getMat().ptr<double>();
        }
        for (int i = 0; i < n; ++i) {
            const double x = from[size_t(i)].x, y = from[size_t(i)].y, root = roots[size_t(i)];
            const double depth = h[6] * x + h[7] * y + 1.0;
            const double d = std::abs(depth) > 1e-12 ? 1.0 / depth : 0.0;
            const double u = (h[0] * x + h[1] * y + h[2]) * d;
            const double v = (h[3] * x + h[4] * y + h[5]) * d;
            e[2 * i] = root * (u - to[size_t(i)].x);
            e[2 * i + 1] = root * (v - to[size_t(i)].y);
            if (j) {
                const double du[8] = {x * d, y * d, d, 0, 0, 0, -x * u * d, -y * u * d};
                const double dv[8] = {0, 0, 0, x * d, y * d, d, -x * v * d, -y * v * d};
                for (int k = 0; k < 8; ++k) {
                    j[16 * i + k] = root * du[k];
                    j[16 * i + 8 + k] = root * dv[k];
                }
            }
        }
        return true;
    }

private:
    const std::vector<cv::Point2f>& from;
    const std::vector<cv::Point2f>& to;
    std::vector<double> roots;
};

// A least-squares fit takes every inlier at full weight, so a few wrong matches just inside the
// threshold, far out in the photo, still tip its corners by a pixel or more. The fit is repeated
// with Tukey's biweight, whose weights fall smoothly from 1 for a match that fits exactly to
// nothing at TukeyWidth, and the weights follow the fit for a few rounds.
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
bool trackPoint(const cv::Mat& mainGrey, const cv::Mat& alternateGrey, const cv::Matx33d& homography,
                const cv::Matx33d& inverse, const cv::Point2f& mainPoint, cv::Point2f& found)
{
    constexpr int half = TrackingWindow + TrackingMargin;
    const cv::Rect crop(int(mainPoint.x) - half, int(mainPoint.y) - half, 2 * half + 1, 2 * half + 1);
    if ((crop & cv::Rect(0, 0, mainGrey.cols, mainGrey.rows)) != crop)
        return false;
    // The crop's corners must come from inside the alternate photo.
    const float right = float(crop.x + crop.width), bottom = float(crop.y + crop.height);
    std::vector<cv::Point2f> corners{{float(crop.x), float(crop.y)}, {right, float(crop.y)},
                                     {right, bottom}, {float(crop.x), bottom}};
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

// The homography fitted to the features rests on positions found in copies reduced to about
// 0.6 megapixels, and where the features crowd into one part of the photo its far corners are
// extrapolated. A grid of points spread over the whole main image is therefore followed into
// the alternate photo at full resolution, and the homography is fitted again to the grid; points
// on things that moved, or on plain surfaces, drop out. The features' homography stands when too
// few points are followed or the grid would move a corner far from it.
cv::Matx33d followedOnGrid(const cv::Matx33d& homography, const cv::Mat& mainGrey,
                           const cv::Mat& alternateGrey)
{
    constexpr int margin = TrackingWindow + TrackingMargin + 1;
    if (mainGrey.cols <= 2 * margin || mainGrey.rows <= 2 * margin || alternateGrey.empty())
        return homography;
    const cv::Matx33d inverse = homography.inv();
    for (const double value : inverse.val) {
        if (!std::isfinite(value))
            return homography;
    }
    std::vector<cv::Point2f> mainPoints(size_t(GridColumns * GridRows));
    for (int row = 0; row < GridRows; ++row) {
        for (int column = 0; column < GridColumns; ++column) {
            mainPoints[size_t(row * GridColumns + column)] = cv::Point2f(
                float(margin + (mainGrey.cols - 1 - 2 * margin) * column / (GridColumns - 1.0)),
                float(margin + (mainGrey.rows - 1 - 2 * margin) * row / (GridRows - 1.0)));
        }
    }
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
    cv::Mat start64;
    start.convertTo(start64, CV_64F);
    const cv::Matx33d grid = refined(cv::Matx33d(start64.ptr<double>()), from, to, GridTukeyWidth);
    const std::vector<cv::Point2f> corners = cornerPoints(alternateGrey.cols, alternateGrey.rows);
    std::vector<cv::Point2f> before, after;
    cv::perspectiveTransform(corners, before, cv::Mat(homography));
    cv::perspectiveTransform(corners, after, cv::Mat(grid));
    for (size_t i = 0; i < corners.size(); ++i) {
        if (!(cv::norm(after[i] - before[i]) <= MaximumGridCorrection))
            return homography;
    }
    return grid;
}

void markUnregistered(RegistrationResult& result, const QString& reason, const QSize& alternateSize)
{
    result.status = RegistrationStatus::Unregistered;
    result.reason = reason;
    result.homography = cv::Matx33d::eye();
    result.corners = rectangleOf(alternateSize);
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
        const double depth = homography(2, 0) * corner.x + homography(2, 1) * corner.y + homography(2, 2);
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

RegistrationResult registerMatchesUnguarded(const std::vector<cv::KeyPoint>& mainKeypoints,
                                            double mainScale,
                                            const std::vector<cv::KeyPoint>& alternateKeypoints,
                                            double alternateScale,
                                            const std::vector<cv::DMatch>& matches,
                                            const QSize& mainSize, QImage& alternate,
                                            const cv::Mat& mainGrey = cv::Mat(),
                                            const cv::Mat& alternateGrey = cv::Mat())
{
    RegistrationResult result;
    markUnregistered(result, {}, alternate.size());
    result.matches = int(matches.size());
    result.passing = countPassingMatches(matches);
    if (result.passing < MinimumPassingMatches) {
        result.reason = QStringLiteral("%1 of %2 matches pass the distance gate, %3 needed")
                            .arg(result.passing)
                            .arg(result.matches)
                            .arg(MinimumPassingMatches);
        return result;
    }
    if (mainSize.isEmpty()) {
        result.reason = QStringLiteral("the main image is empty");
        return result;
    }

    QElapsedTimer timer;
    timer.start();
    // Every match takes part, not only those that passed the gate: RANSAC sorts them out.
    std::vector<cv::Point2f> mainPoints, alternatePoints;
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
    const cv::Mat found = cv::findHomography(alternatePoints, mainPoints, cv::RANSAC,
                                             RansacThreshold, cv::noArray(), MaximumRansacDraws);
    if (found.empty() || found.rows != 3 || found.cols != 3) {
        result.msHomography = millisecondsSince(timer);
        result.reason = QStringLiteral("no homography found");
        return result;
    }
    cv::Mat found64;
    found.convertTo(found64, CV_64F);
    std::vector<cv::Point2f> corners;
    cv::Matx33d homography = refined(
        polished(cv::Matx33d(found64.ptr<double>()), alternatePoints, mainPoints), alternatePoints,
        mainPoints, TukeyWidth);
    QString problem = checkHomography(homography, alternate.size(), mainSize, corners);
    // A photo of another scene still gets a homography from a handful of chance agreements
    // (about ten, seen on every unrelated pair tried); photos of one scene agree in forty or more.
    const size_t agreeing = inliersOf(homography, alternatePoints, mainPoints).size();
    if (problem.isEmpty() && agreeing < MinimumInliers)
        problem = QStringLiteral("%1 matches agree with the homography, %2 needed")
                      .arg(agreeing)
                      .arg(MinimumInliers);
    if (problem.isEmpty() && mainGrey.cols == mainSize.width() && mainGrey.rows == mainSize.height()) {
        homography = followedOnGrid(homography, mainGrey, alternateGrey);
        problem = checkHomography(homography, alternate.size(), mainSize, corners);
    }
    result.msHomography = millisecondsSince(timer);
    if (!problem.isEmpty()) {
        result.reason = problem;
        return result;
    }

    timer.restart();
    // The photo's own alpha is not part of it: a photo with an alpha channel is warped from an
    // opaque copy, so that only the footprint decides the warped alpha below.
    const QImage source = opaque(with32BitPixels(alternate));
    const cv::Mat pixels = wrapPixels(source);
    // The main image's size, so that the whole footprint of a smaller or turned photo survives.
    QImage output(mainSize, source.format());
    if (output.isNull()) {
        result.reason = QStringLiteral("out of memory");
        return result;
    }
    // Straight from the photo's own 32-bit pixels into the output, without a colour copy of the
    // whole photo: each channel is interpolated on its own, so blue, green and red come out as
    // from a warp of a three-channel copy. Outside the photo alpha is 0, and the fixed-point
    // bilinear weights sum exactly to one, so alpha comes out 255 only where every tap lay inside
    // the photo. Anything less is a pixel mixed with the black outside: it is made transparent
    // black, no part of the footprint, so the tools never copy it. Band by band, so that this
    // pass finds each band still in the cache.
    cv::Mat target = wrapPixels(output);
    const int bands = (mainSize.height() + WarpBandRows - 1) / WarpBandRows;
    cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range& range) {
        for (int b = range.start; b < range.end; ++b) {
            const int top = b * WarpBandRows;
            const int rows = std::min(WarpBandRows, mainSize.height() - top);
            const cv::Matx33d shifted = cv::Matx33d(1, 0, 0, 0, 1, -top, 0, 0, 1) * homography;
            cv::Mat band = target.rowRange(top, top + rows);
            cv::warpPerspective(pixels, band, shifted, band.size(), cv::INTER_LINEAR,
                                cv::BORDER_CONSTANT, cv::Scalar::all(0));
            CV_Assert(band.data == target.ptr(top));
            for (int y = top; y < top + rows; ++y) {
                auto* line = target.ptr<QRgb>(y);
                for (int x = 0; x < mainSize.width(); ++x)
                    line[x] = line[x] >= 0xFF000000u ? line[x] : 0u;
            }
        }
    });
    result.msWarp = millisecondsSince(timer);

    alternate = output;
    result.status = RegistrationStatus::Registered;
    result.homography = homography;
    for (size_t i = 0; i < 4; ++i)
        result.corners[i] = QPointF(corners[i].x, corners[i].y);
    return result;
}

// Runs step, turning every failure into an unregistered result; alternate is only ever replaced
// by a successful run.
template<typename Step>
RegistrationResult guarded(RegistrationResult& partial, const QSize& alternateSize, Step step)
{
    try {
        return step();
    } catch (const cv::Exception& e) {
        markUnregistered(partial, QStringLiteral("OpenCV error: %1").arg(QString::fromStdString(e.msg)),
                         alternateSize);
    } catch (const std::bad_alloc&) {
        markUnregistered(partial, QStringLiteral("out of memory"), alternateSize);
    } catch (const std::exception& e) {
        markUnregistered(partial, QStringLiteral("error: %1").arg(QString::fromLocal8Bit(e.what())),
                         alternateSize);
    } catch (...) {
        markUnregistered(partial, QStringLiteral("unknown error"), alternateSize);
    }
    return partial;
}

} // namespace

double workingScale(int width, int height)
{
    if (width <= 0 || height <= 0)
        return 1.0;
    const double scale = std::sqrt(WorkingPixels / (double(width) * double(height)));
    return scale >= 1.0 ? 1.0 : scale;
}

int countPassingMatches(const std::vector<cv::DMatch>& matches)
{
    float smallest = 100.0f;
    for (const cv::DMatch& match : matches)
        smallest = std::min(smallest, match.distance);
    const float threshold = 3.0f * (smallest + 0.01f);
    return int(std::count_if(matches.begin(), matches.end(),
                             [threshold](const cv::DMatch& match) { return match.distance < threshold; }));
}

RegistrationResult registerMatches(const std::vector<cv::KeyPoint>& mainKeypoints, double mainScale,
                                   const std::vector<cv::KeyPoint>& alternateKeypoints,
                                   double alternateScale, const std::vector<cv::DMatch>& matches,
                                   const QSize& mainSize, QImage& alternate)
{
    RegistrationResult partial;
    markUnregistered(partial, {}, alternate.size());
    partial.matches = int(matches.size());
    return guarded(partial, alternate.size(), [&] {
        return registerMatchesUnguarded(mainKeypoints, mainScale, alternateKeypoints,
                                        alternateScale, matches, mainSize, alternate);
    });
}

RegistrationResult registerAlternateWith(const cv::Ptr<cv::Feature2D>& detector,
                                         const cv::Ptr<cv::Feature2D>& extractor,
                                         const QImage& mainImage, FeatureCache& cache,
                                         QImage& alternate, const RegistrationProgress& progress,
                                         const std::atomic_bool* cancelled)
{
    RegistrationResult result;
    markUnregistered(result, {}, alternate.size());
    const QSize alternateSize = alternate.size();

    // Reports a checkpoint; true when the run is to stop there.
    const auto checkpoint = [&](int percent) {
        if (progress)
            progress(percent);
        if (cancelled && cancelled->load()) {
            result.status = RegistrationStatus::Cancelled;
            result.reason.clear();
            return true;
        }
        return false;
    };

    return guarded(result, alternateSize, [&]() -> RegistrationResult {
        if (!detector || !extractor) {
            result.reason = QStringLiteral("no feature detector");
            return result;
        }
        if (alternate.isNull()) {
            result.reason = QStringLiteral("the alternate photo is empty");
            return result;
        }
        if (mainImage.isNull()) {
            result.reason = QStringLiteral("the main image is empty");
            return result;
        }

        QElapsedTimer timer;
        timer.start();
        const Features features = computeFeatures(with32BitPixels(alternate), *detector, *extractor);
        result.alternateFeatures = int(features.keypoints.size());
        result.msAlternateFeatures = millisecondsSince(timer);
        if (checkpoint(25))
            return result;

        if (cache.isEmpty()) {
            timer.restart();
            Features mainFeatures = computeFeatures(with32BitPixels(mainImage), *detector, *extractor);
            cache.descriptors = mainFeatures.descriptors;
            cache.keypoints = std::move(mainFeatures.keypoints);
            cache.scale = mainFeatures.scale;
            cache.grey = mainFeatures.grey;
            result.msMainFeatures = millisecondsSince(timer);
        }
        result.mainFeatures = cache.descriptors.rows;
        if (checkpoint(50))
            return result;

        timer.restart();
        std::vector<cv::DMatch> matches;
        if (!cache.isEmpty() && features.descriptors.rows > 0) {
            cv::FlannBasedMatcher matcher(cv::makePtr<cv::flann::KDTreeIndexParams>(4),
                                          cv::makePtr<cv::flann::SearchParams>(32, 0.0f, true));
            matcher.match(cache.descriptors, features.descriptors, matches);
        }
        result.msMatch = millisecondsSince(timer);
        if (checkpoint(75))
            return result;

        if (features.descriptors.rows == 0) {
            result.reason = QStringLiteral("no features found in the alternate photo");
            return result;
        }
        if (cache.isEmpty()) {
            result.reason = QStringLiteral("no features found in the main image");
            return result;
        }

        const RegistrationResult registered =
            registerMatchesUnguarded(cache.keypoints, cache.scale, features.keypoints,
                                     features.scale, matches, mainImage.size(), alternate,
                                     cache.grey, features.grey);
        result.status = registered.status;
        result.reason = registered.reason;
        result.homography = registered.homography;
        result.corners = registered.corners;
        result.matches = registered.matches;
        result.passing = registered.passing;
        result.msHomography = registered.msHomography;
        result.msWarp = registered.msWarp;
        return result;
    });
}

RegistrationResult registerAlternate(const QImage& mainImage, FeatureCache& cache, QImage& alternate,
                                     const RegistrationProgress& progress,
                                     const std::atomic_bool* cancelled)
{
    RegistrationResult result;
    markUnregistered(result, {}, alternate.size());
    return guarded(result, alternate.size(), [&] {
        return registerAlternateWith(Surf::create(400, 4, 2, true, false), Surf::create(), mainImage,
                                     cache, alternate, progress, cancelled);
    });
}
