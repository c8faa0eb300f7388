#pragma once

#include <QImage>

#include <opencv2/core.hpp>

#include <array>

// How a registered donor's tones differ from the main photo's, fitted only where the two agree:
// per colour channel a global tone curve (exposure, white balance, contrast and gamma), then a
// smooth field of gain and offset over a coarse grid of blocks (vignetting and light that changes
// across the frame). OpenCV's block exposure compensators fit gains only, move both photos
// toward each other and count every overlapping pixel, moved objects included; this fit is
// robust, has an offset and bends only the donor.
class ToneMatch
{
public:
    // The grid of blocks over the frame.
    static constexpr int GridColumns = 16;
    static constexpr int GridRows = 12;

    // Fits the donor's tones (32 bits per pixel, in the main photo's frame; alpha 0 marks pixels
    // outside its footprint) to main's. The fit runs on reduced copies of about 200,000 pixels.
    // Without enough agreeing pixels the result is the identity.
    static ToneMatch fit(const QImage& main, const QImage& donor);

    // The donor's pixels with the fitted tones, interpolated bilinearly between the blocks' centres;
    // pixels with alpha 0 stay as they are, alpha is kept. Row-parallel.
    void apply(QImage& donor) const;

    bool isIdentity() const { return m_identity; }
    // The share of the reduced donor's valid pixels that agreed with main in the last round.
    double agreement() const { return m_agreement; }

private:
    bool m_identity = true;
    double m_agreement = 0.0;
    std::array<std::array<float, 256>, 3> m_curve{};  // blue, green, red
    std::array<cv::Mat, 3> m_gain, m_offset;         // GridRows x GridColumns, CV_32F
};

// The donor with main's tones (see ToneMatch); the donor itself when nothing could be fitted.
QImage toneMatched(const QImage& main, const QImage& warpedDonor);
