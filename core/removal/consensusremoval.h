#pragma once

#include <QImage>
#include <QPolygon>
#include <QRect>

#include "core/removal/consensusdonor.h"
#include "core/removal/foregroundmap.h"

#include <atomic>
#include <functional>
#include <vector>

// Removing everything that moves in one step: for every pixel of the main image, whether it shows
// the static scene or something the other photos do not, and which donor shows the scene there,
// with seams where the photos agree. Needs no widget.

struct ConsensusRemoval
{
    // Per pixel of the main image: 0 keeps the main image's pixel, k > 0 takes donor k - 1's.
    // Format_Grayscale8 of the main image's size; null when cancelled or when nothing can be
    // decided (no donor).
    QImage labels;
    // The bounding rectangle of the pixels whose label is not 0; empty when nothing moved.
    QRect changed;
    qint64 replacedPixels = 0;
    // Connected areas that are replaced.
    int regions = 0;
    // Format_Grayscale8 of the main image's size: 255 where main shows an object that no donor
    // shows the scene behind, so it stays; null with labels.
    QImage unshown;
    qint64 unshownPixels = 0;
    // Objects of main that the frames do not agree on what lies behind: they stay whole as main
    // shows them, neither replaced nor in unshown.
    int leftWhole = 0;
    qint64 leftWholePixels = 0;
    double milliseconds = 0;
};

using ConsensusProgress = std::function<void(int percent)>;

// Finds what moved in main and which donor shows the scene there. Frames agree at a pixel when
// their smoothed colours are closer than threshold, a squared distance on 8-bit levels as the
// automatic tool's. progress (may be empty) gets percentages as the work goes on; cancelled (may
// be null) is polled often, and a cancelled run returns null labels. Throws only when memory runs
// out (a std::bad_alloc).
ConsensusRemoval findMovingObjects(const QImage& main, const std::vector<ConsensusDonor>& donors,
                                   int threshold = DefaultDifferenceThreshold,
                                   const ConsensusProgress& progress = {},
                                   const std::atomic_bool* cancelled = nullptr);

// Replaces the labelled pixels of image from their donors and, when blend is set, blends each
// donor's patch into its surroundings. Pixels labelled 0 are never written. Returns the rectangle
// written. Memory that runs out throws (a std::bad_alloc) and leaves image as it was.
QRect applyMovingObjectRemoval(QImage& image, const std::vector<ConsensusDonor>& donors,
                               const QImage& labels, bool blend);
