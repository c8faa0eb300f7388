#pragma once

#include <QImage>
#include <QRect>
#include <QString>

#include <atomic>
#include <functional>

// Filling what no photo shows from the rest of the same photo: each marked area is rebuilt from
// patches copied out of its surroundings, coarse to fine, so that edges crossing the area go on
// through it and its texture and grain match the border's. Needs no widget.

struct SurroundFill
{
    // False when the fill was refused (reason says why) or cancelled (reason empty); the photo is
    // then as it was.
    bool filled = false;
    // In English; a view translates it in the context "SurroundFill".
    QString reason;
    // The bounding rectangle of the filled pixels.
    QRect changed;
    qint64 filledPixels = 0;
    double milliseconds = 0;
};

// How far beyond the bounds of the marked pixels a fill reads the photo: a fill of a crop that
// reaches this far around them (or to the photo's edges) gives the same pixels as a fill of the
// whole photo.
constexpr int SurroundFillReach = 600;

using SurroundFillProgress = std::function<void(int percent)>;

// Fills the non-zero pixels of mask (Format_Grayscale8 of image's size) in image (32 bits per
// pixel, blue, green and red in bytes 0 to 2; alpha is kept); no other pixel is written. Each area
// is worked on a crop around it, never on the whole photo. Refuses when too little of the photo
// lies around an area to copy from. progress (may be empty) gets percentages; cancelled (may be
// null) is polled often. A refused or cancelled fill leaves image as it was. Never throws.
SurroundFill fillFromSurroundings(QImage& image, const QImage& mask,
                                  const SurroundFillProgress& progress = {},
                                  const std::atomic_bool* cancelled = nullptr);
