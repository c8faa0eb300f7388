#pragma once

#include "core/registration/alternateimage.h"
#include "core/registration/localalignment.h"
#include "core/registration/registration.h"

#include <atomic>
#include <functional>

// The road of an alternate photo into the main photo's frame: registration (features, matches,
// homography, warp), the local refinement where near ground moved against the far scene, and the
// fit of the main photo's tones. The editor's worker and the command-line tools all go this way.

struct AlignOptions
{
    bool refine = true;
    bool matchTones = true;
};

// What each stage did, for the command-line tools' reports.
struct AlignmentReport
{
    RegistrationResult registration;
    LocalAlignment local;
    double msToneMatch = 0;
    // The run was cancelled at some stage; the alternate is then of no use.
    bool cancelled = false;
};

// Overall percent of an alignment: registration's checkpoints (25, 50, 75, 100 of its own) and
// the later stages, weighted by the time they take on a photo of some megapixels.
using AlignProgress = std::function<void(int percent)>;

// Aligns alternate.image (32 bits per pixel, the main image's format) to mainImage: fills image
// (warped and refined when registered), matched, corners, aligned and reason. The main image's
// features are computed into cache when it is empty and reused after. cancelled is polled between
// stages and inside registration.
AlignmentReport alignAlternate(const QImage& mainImage, FeatureCache& cache,
                               AlternateImage& alternate, const AlignOptions& options = {},
                               const AlignProgress& progress = {},
                               const std::atomic_bool* cancelled = nullptr);
