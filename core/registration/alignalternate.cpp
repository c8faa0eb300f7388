#include "core/registration/alignalternate.h"

#include "core/outofmemory.h"
#include "core/registration/tonematch.h"

#include <QElapsedTimer>

namespace {

// Where each stage ends on the progress bar, in percent, after the stages' shares of the time on
// 5-megapixel handheld photos: registration about 40 %, the local refinement 48 %, the tone fit
// 12 %. Registration's own quarters fill the first stretch.
constexpr int RegistrationEnd = 40;
constexpr int RefinementEnd = 88;

bool isCancelled(const std::atomic_bool* cancelled)
{
    return cancelled && *cancelled;
}

void report(const AlignProgress& progress, int percent)
{
    if (progress)
        progress(percent);
}

} // namespace

AlignmentReport alignAlternate(const QImage& mainImage, FeatureCache& cache,
                               AlternateImage& alternate, const AlignOptions& options,
                               const AlignProgress& progress, const std::atomic_bool* cancelled)
{
    AlignmentReport result;
    // The photo as read: the refinement resamples it once more, through homography and field.
    const QImage original = alternate.image;
    result.registration = registerAlternate(
        mainImage, cache, alternate.image,
        [&progress](int percent) { report(progress, percent * RegistrationEnd / 100); }, cancelled);
    result.cancelled = result.registration.status == RegistrationStatus::Cancelled;
    if (result.cancelled)
        return result;
    alternate.corners =
        QVector<QPointF>(result.registration.corners.begin(), result.registration.corners.end());
    alternate.aligned = result.registration.status == RegistrationStatus::Registered;
    alternate.reason = result.registration.reason;
    alternate.problem = result.registration.problem;
    report(progress, RegistrationEnd);
    // An unaligned photo is neither refined nor fitted: its pixels do not lie over the main
    // image's.
    if (!alternate.aligned)
        return result;
    if (options.refine && !isCancelled(cancelled))
        result.local =
            refineAlignment(mainImage, alternate.image, original, result.registration.homography);
    report(progress, RefinementEnd);
    if (options.matchTones && !isCancelled(cancelled)) {
        QElapsedTimer timer;
        timer.start();
        const ToneMatch match = ToneMatch::fit(mainImage, alternate.image);
        if (!match.isIdentity()) {
            alternate.matched = OutOfMemory::checked(alternate.image.copy());
            match.apply(alternate.matched);
        }
        result.msToneMatch = timer.nsecsElapsed() / 1e6;
    }
    result.cancelled = isCancelled(cancelled);
    report(progress, 100);
    return result;
}
