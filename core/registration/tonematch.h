#pragma once

#include <QImage>

#include <opencv2/core.hpp>

#include <array>

// How a registered donor's tones differ from the main photo's, fitted only where the two agree:
// per colour channel a global tone curve that matches the levels' ranks (exposure, white balance,
// contrast and gamma), then a smooth field of gain, the ratio of local means over windows an eighth
// of the frame's larger side wide (vignetting and light that changes across the frame) refined
// over windows a thirtieth wide where enough of their pixels agree (local light). OpenCV's block
// exposure compensators fit gains only, per block, move both photos toward each other and count
// every overlapping pixel, moved objects included; this fit is robust and bends only the donor.
class ToneMatch
{
public:
    // Fits the donor's tones (32 bits per pixel, in the main photo's frame; alpha 0 marks pixels
    // outside its footprint) to main's. The fit runs on reduced copies of at most 80,000 pixels,
    // each the mean of the central 2x2 pixels of its cell, in four rounds: the first fits the
    // coarse field alone, and each drops the pixels whose residual under its fit is large (moved
    // objects, their shadows, misaligned edges). Without enough agreeing pixels the result is the
    // identity.
    static ToneMatch fit(const QImage& main, const QImage& donor);

    // Maps the donor's pixels through the fitted tones, the field interpolated bilinearly; pixels
    // with alpha 0 stay as they are, alpha is kept. Row-parallel.
    void apply(QImage& donor) const;

    bool isIdentity() const { return m_identity; }
    // The share of the reduced donor's valid pixels that agreed with main in the last round.
    double agreement() const { return m_agreement; }

private:
    bool m_identity = true;
    double m_agreement = 0.0;
    int m_width = 0, m_height = 0; // the frame fitted, in full-resolution pixels
    std::array<std::array<float, 256>, 3> m_curve{}; // blue, green, red
    std::array<cv::Mat, 3> m_gain; // at the reduced size, CV_32F
};

// The donor with main's tones (see ToneMatch); the donor itself when nothing could be fitted.
// Throws OutOfMemory when the copy does not fit in memory.
QImage toneMatched(const QImage& main, const QImage& warpedDonor);
