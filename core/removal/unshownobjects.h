#pragma once

#include "core/removal/consensusdonor.h"
#include "core/removal/foregroundmap.h"

#include <QImage>

#include <vector>

// The main photo's objects that no alternate shows, left for a fill from the surroundings after
// the removal of what moved: where main differs from an alternate (as the automatic tool's regions
// find it), agrees with none whose footprint covers the pixel, and labels (as findMovingObjects
// gives them) left it unreplaced. Format_Grayscale8 of main's size, 255 there and 0 elsewhere.
// Needs no widget.
QImage unshownObjects(const QImage& main, const std::vector<ConsensusDonor>& donors,
                      const QImage& labels, int threshold = DefaultDifferenceThreshold);
