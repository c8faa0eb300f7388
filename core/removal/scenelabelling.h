#pragma once

#include "core/removal/consensusremoval.h"
#include "core/removal/reducedframe.h"

#include <QImage>

#include <opencv2/core.hpp>

#include <atomic>
#include <vector>

// Removing everything that moves when two or more donors vote: every pixel is labelled with the
// frame that shows the static scene there (0 keeps main). An object of main, where main disagrees
// with what most frames agree on, is replaced whole from frames that show the scene, or reported
// as unshown where none does; elsewhere main stays, and a donor's own objects are never taken.
// The labels come from a multi-label graph cut on the reduced frames, whose seams run where the
// frames agree, and the seams are cut again at full resolution.
//
// frames: main's reduced frame first, then every donor's (a donor that cannot be used is valid
// nowhere). judged: per donor, CV_8UC1 over the reduced frame, non-zero where the outline of its
// difference with main says main holds the object; it settles what a vote of fewer than three
// frames cannot. factor: full-resolution pixels per reduced pixel. Fills labels, changed,
// replacedPixels, regions, unshown and unshownPixels. False when cancelled.
bool labelStaticScene(const QImage& main, const std::vector<ReducedFrame>& frames,
                      const std::vector<cv::Mat>& judged, int factor, int threshold,
                      ConsensusRemoval& removal, const std::atomic_bool* cancelled);
