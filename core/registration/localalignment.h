#pragma once

#include <QImage>

#include <opencv2/core.hpp>

#include <vector>

// A smooth field of small displacements that follows a donor, already warped into the main
// photo's frame by a homography, where the homography cannot: photos taken a few centimetres
// apart see near ground shift against the far scene (parallax). The field comes from dense optical
// flow on reduced, locally normalised greys (so exposure and white balance do not matter), kept
// only where the flow is trustworthy: textured, the same forward and backward, the two photos
// agreeing once it is applied, and close to the field of its neighbourhood (moved objects are
// not). The kept flow is spread smoothly over the frame by normalized convolution, so the field
// follows the static scene and moves an object only as a whole, with the ground beneath it. Where
// little is kept over a wide area it falls back to zero, the homography alone; shifts of a few
// tenths of a pixel are shrunk to nothing, so a pair that one homography fits stays as it is.
class LocalAlignment
{
public:
    // The field that brings the donor (32 bits per pixel, main's size; alpha 0 outside its
    // footprint) onto main (32 bits per pixel). Without enough trustworthy flow, or when
    // the field is negligible, the result is not applied. Throws only when memory runs out
    // (a std::bad_alloc).
    static LocalAlignment estimate(const QImage& main, const QImage& warped);

    // Carries a 32-bit mask or label image of the warped frame along the field when it is
    // applied: each pixel read at its displaced position with the nearest tap, 0 outside.
    // Row-parallel. OpenCV errors are left to the caller.
    void apply(QImage& warped) const;

    bool isApplied() const { return m_applied; }
    // The field's magnitude over the footprint, in full-resolution pixels.
    double medianShift() const { return m_medianShift; }
    double shift90() const { return m_shift90; }
    double largestShift() const { return m_largestShift; }
    // The share of the footprint where the field fell back to the homography alone.
    double fallbackShare() const { return m_fallbackShare; }
    // Milliseconds of estimate, and of estimate and apply when made by refineAlignment.
    double milliseconds() const { return m_milliseconds; }
    // The displacement at a full-resolution pixel: the donor is read at (x, y) + shiftAt(x, y).
    cv::Point2f shiftAt(double x, double y) const;
    // Row y of the frame's points displaced by the field: points[x] = (x, y) + shiftAt(x, y),
    // for the frame's width. columns caches the columns' places on the grid (see columnPlaces).
    struct ColumnPlace
    {
        int first = 0, second = 0;
        float weight = 0;
    };
    std::vector<ColumnPlace> columnPlaces() const;
    void displacedRow(int y, const std::vector<ColumnPlace>& columns, cv::Vec2f* points) const;
    int width() const { return m_width; }
    int height() const { return m_height; }

private:
    friend LocalAlignment refineAlignment(const QImage& main, QImage& warped,
                                          const QImage& alternate, const cv::Matx33d& homography);

    bool m_applied = false;
    double m_medianShift = 0, m_shift90 = 0, m_largestShift = 0;
    double m_fallbackShare = 0;
    double m_milliseconds = 0;
    int m_width = 0, m_height = 0; // the frame, in full-resolution pixels
    cv::Mat m_field; // CV_32FC2, full-resolution pixels, on a coarse grid over the frame
};

// Estimates the field from warped (alternate warped by homography into main's frame) and, when it
// is applied, replaces warped by alternate resampled once through homography and field together
// (warpedIntoMainFrame), so that its detail is interpolated only once. On failure warped is left
// as it was and the result is not applied; memory that runs out throws (a std::bad_alloc), with
// warped as it was.
LocalAlignment refineAlignment(const QImage& main, QImage& warped, const QImage& alternate,
                               const cv::Matx33d& homography);
