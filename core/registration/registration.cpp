/*
 * Carries an alternate photo through features, matching, homography and warp, in that order. The
 * entry points start from a result that already reads as unregistered and run their stages inside
 * guarded, so a stage that gives up simply returns and an exception becomes a reason. registerWith
 * computes or reuses features and passes the matches to registerFromMatches, which registerMatches
 * enters directly with matches of its own. The state kept between calls is the caller's
 * FeatureCache, filled by the first run that gets as far as the main image.
 */
#include "core/registration/registration.h"

#include "core/imagefile.h"
#include "core/outofmemory.h"
#include "core/registration/registrationstages.h"
#include "core/registration/surf.h"

#include <new>

namespace {

// The corners run clockwise on screen from the top-left, the order RegistrationResult::corners
// promises. They are the outer edges, so a 400 x 300 photo ends at (400, 300), not (399, 299).
std::array<QPointF, 4> rectangleOf(const QSize& size)
{
    const qreal w = size.width(), h = size.height();
    return {QPointF(0, 0), QPointF(w, 0), QPointF(w, h), QPointF(0, h)};
}

// The starting point of every run: an early return then needs to set no more than its reason.
RegistrationResult unregistered(const QSize& alternateSize)
{
    RegistrationResult result;
    markUnregistered(result, {}, alternateSize);
    return result;
}

// Runs the stages of step, turning every failure but memory that runs out into an unregistered
// result that keeps what the stages before it measured; alternate is only ever replaced by a
// successful run.
template <typename Step>
void guarded(RegistrationResult& result, const QSize& alternateSize, Step step)
{
    try {
        step();
    } catch (const cv::Exception& e) {
        // A throw from inside a handler leaves the whole try block, so the catch-alls below cannot
        // turn it into an ordinary failure. This handler must stay ahead of std::exception, from
        // which cv::Exception derives.
        if (OutOfMemory::caused(e))
            throw OutOfMemory();
        markUnregistered(result,
                         QStringLiteral("OpenCV error: %1").arg(QString::fromStdString(e.msg)),
                         alternateSize);
    } catch (const std::exception& e) {
        if (OutOfMemory::caused(e))
            throw OutOfMemory();
        markUnregistered(result, QStringLiteral("error: %1").arg(QString::fromLocal8Bit(e.what())),
                         alternateSize);
    } catch (...) {
        markUnregistered(result, QStringLiteral("unknown error"), alternateSize);
    }
}

// The stages after matching; the greys (may be empty) let the homography follow a grid.
void registerFromMatches(const std::vector<cv::KeyPoint>& mainKeypoints, double mainScale,
                         const std::vector<cv::KeyPoint>& alternateKeypoints, double alternateScale,
                         const std::vector<cv::DMatch>& matches, const QSize& mainSize,
                         QImage& alternate, const cv::Mat& mainGrey, const cv::Mat& alternateGrey,
                         RegistrationResult& result)
{
    if (!passesDistanceGate(matches, result))
        return;
    // With an area of zero the coverage check on the homography would compare against zero and
    // reject nothing, so an empty frame has to stop here.
    if (mainSize.isEmpty()) {
        result.reason = QStringLiteral("the main image is empty");
        return;
    }
    QElapsedTimer timer;
    timer.start();
    std::vector<cv::Point2f> mainPoints, alternatePoints;
    matchedPoints(mainKeypoints, mainScale, alternateKeypoints, alternateScale, matches, mainPoints,
                  alternatePoints);
    // Empty greys have 0 columns and cannot match mainSize, which is not empty here, so the
    // homography then rests on the matches alone. On success this fills homography and corners but
    // leaves status as it is.
    const bool found = estimateHomography(mainPoints, alternatePoints, mainSize, alternate.size(),
                                          mainGrey, alternateGrey, result);
    // Taken before the warp, so it covers the fit alone, and it is recorded for a failed fit too.
    result.msHomography = millisecondsSince(timer);
    if (found)
        warpIntoMainFrame(mainSize, alternate, result);
}

// Every stage, the main image's features taken from cache or computed into it. After each of
// the first three stages progress is reported and a cancellation honoured.
void registerWith(cv::Feature2D& detector, cv::Feature2D& extractor, const QImage& mainImage,
                  FeatureCache& cache, QImage& alternate, const RegistrationProgress& progress,
                  const std::atomic_bool* cancelled, RegistrationResult& result)
{
    // Progress goes out before the flag is read, so a callback that sets cancelled stops the run
    // at that same step.
    const auto stopsAt = [&](int percent) {
        if (progress)
            progress(percent);
        if (!cancelled || !cancelled->load())
            return false;
        result.status = RegistrationStatus::Cancelled;
        result.reason.clear();
        return true;
    };
    QElapsedTimer timer;
    timer.start();
    // The alternate comes first, so a cancellation at 25 saves the work on the main image.
    const FeatureCache features =
        computeFeatures(preparePhoto(alternate).image, detector, extractor);
    result.alternateFeatures = int(features.keypoints.size());
    result.msAlternateFeatures = millisecondsSince(timer);
    if (stopsAt(25))
        return;
    if (cache.isEmpty()) {
        timer.restart();
        // The cache is filled before the next cancellation point, so a run cancelled at 50 still
        // leaves the features for the next alternate.
        cache = computeFeatures(preparePhoto(mainImage).image, detector, extractor);
        result.msMainFeatures = millisecondsSince(timer);
    }
    // Read from the cache, so the count is right for reused features as well, while msMainFeatures
    // then stays 0.
    result.mainFeatures = cache.descriptors.rows;
    if (stopsAt(50))
        return;
    timer.restart();
    const std::vector<cv::DMatch> matches = matchFeatures(cache, features);
    result.msMatch = millisecondsSince(timer);
    if (stopsAt(75))
        return;
    // Checked only after the last report, so a photo without features still yields 25, 50 and 75.
    // When both lack features, the alternate is the one named.
    if (features.isEmpty() || cache.isEmpty()) {
        result.reason = features.isEmpty()
            ? QStringLiteral("no features found in the alternate photo")
            : QStringLiteral("no features found in the main image");
        result.problem = RegistrationProblem::FewDetails;
    } else {
        registerFromMatches(cache.keypoints, cache.scale, features.keypoints, features.scale,
                            matches, mainImage.size(), alternate, cache.grey, features.grey,
                            result);
    }
}

// Why registerWith cannot start, or an empty string.
QString missingInput(const QImage& mainImage, const QImage& alternate)
{
    if (alternate.isNull())
        return QStringLiteral("the alternate photo is empty");
    if (mainImage.isNull())
        return QStringLiteral("the main image is empty");
    return {};
}

} // namespace

// Counts in nanoseconds to keep fractions: 2,500,000 ns gives 2.5, where whole milliseconds would
// give 2.
double millisecondsSince(const QElapsedTimer& timer)
{
    return timer.nsecsElapsed() / 1e6;
}

// Same order as rectangleOf. The convexity check needs the corners to follow the outline; swapping
// two neighbours would make the quadrilateral cross itself.
std::vector<cv::Point2f> cornerPoints(int width, int height)
{
    const float w = float(width), h = float(height);
    return {{0, 0}, {w, 0}, {w, h}, {0, h}};
}

// Leaves feature counts, matches and timings alone, so they survive a late failure. Failure is the
// general problem; a stage that knows better must set its own afterwards.
void markUnregistered(RegistrationResult& result, const QString& reason, const QSize& alternateSize)
{
    result.status = RegistrationStatus::Unregistered;
    result.reason = reason;
    result.problem = RegistrationProblem::Failure;
    result.homography = cv::Matx33d::eye();
    result.corners = rectangleOf(alternateSize);
}

RegistrationResult registerMatches(const std::vector<cv::KeyPoint>& mainKeypoints, double mainScale,
                                   const std::vector<cv::KeyPoint>& alternateKeypoints,
                                   double alternateScale, const std::vector<cv::DMatch>& matches,
                                   const QSize& mainSize, QImage& alternate)
{
    RegistrationResult result = unregistered(alternate.size());
    result.matches = int(matches.size());
    // The size is taken before the step runs. A warp replaces alternate by an image of the main
    // photo's size, which would give the wrong corners.
    guarded(result, alternate.size(), [&] {
        registerFromMatches(mainKeypoints, mainScale, alternateKeypoints, alternateScale, matches,
                            mainSize, alternate, cv::Mat(), cv::Mat(), result);
    });
    return result;
}

RegistrationResult registerAlternateWith(const cv::Ptr<cv::Feature2D>& detector,
                                         const cv::Ptr<cv::Feature2D>& extractor,
                                         const QImage& mainImage, FeatureCache& cache,
                                         QImage& alternate, const RegistrationProgress& progress,
                                         const std::atomic_bool* cancelled)
{
    RegistrationResult result = unregistered(alternate.size());
    guarded(result, alternate.size(), [&] {
        // The pointers are tested first because both are dereferenced below; an empty reason means
        // that the run may start.
        result.reason = !detector || !extractor ? QStringLiteral("no feature detector")
                                                : missingInput(mainImage, alternate);
        if (result.reason.isEmpty())
            registerWith(*detector, *extractor, mainImage, cache, alternate, progress, cancelled,
                         result);
    });
    return result;
}

RegistrationResult registerAlternate(const QImage& mainImage, FeatureCache& cache,
                                     QImage& alternate, const RegistrationProgress& progress,
                                     const std::atomic_bool* cancelled)
{
    RegistrationResult result = unregistered(alternate.size());
    guarded(result, alternate.size(), [&] {
        result.reason = missingInput(mainImage, alternate);
        // The temporary detector and extractor live until registerWith returns, which is as long
        // as its references need them.
        if (result.reason.isEmpty())
            registerWith(*Surf::create(400, 4, 2, true, false), *Surf::create(), mainImage, cache,
                         alternate, progress, cancelled, result);
    });
    return result;
}
