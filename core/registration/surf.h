#pragma once

#include <opencv2/features2d.hpp>

// Speeded-Up Robust Features: a fast-Hessian detector on box filters over an integral image, and a
// 64 (or 128) value descriptor of Haar-wavelet responses. Works like any OpenCV Feature2D.
//
// Input: an 8-bit image of 1, 3 (BGR) or 4 (BGRA) channels, turned grey here; an optional 8-bit
// mask of the same size (keypoints only where it is non-zero). Keypoints, sorted by decreasing
// response (ties broken by position, size, octave, class), carry:
// - pt: the position in the input image's pixels (pixel centres at integer coordinates), and
// - size: the box-filter side L (9, 15, 21, ... between layers too), the feature's scale being
//   s = 1.2 L / 9; both as found again on the 9 x 9 filters scaled continuously, so that a scaled
//   or shifted copy of the image gives the same positions within about a tenth of a pixel;
// - response: the determinant of the Hessian, Dxx Dyy - (0.9 Dxy)^2, of area-normalised box sums
//   on 0..255 intensities (a threshold of 400 keeps some 1,000 to 3,000 keypoints on a natural
//   photo of 0.6 megapixels);
// - octave: the octave (0 = filters 9, 15, 21, 27, ...), class_id: the sign of the Laplacian
//   (+1 for a dark blob on a bright ground, -1 for a bright one);
// - angle: the orientation in degrees [0, 360), x to the right and y down, set when descriptors are
//   computed (0 when upright); detection alone sets -1.
// compute() uses only pt and size of the given keypoints and finds the orientation itself, so the
// keypoints of one instance can be described by another (e.g. detected with a threshold of 400 and
// 2 layers, described with the defaults). Descriptors are rows of 64 (128 when extended) floats of
// unit length. Keypoints outside the image, or whose wavelets all fall outside it, are removed;
// detection also drops those that have no maximum of the scaled filters nearby (no stable place).
// Output is the same whatever the number of threads.
class Surf : public cv::Feature2D
{
public:
    static cv::Ptr<Surf> create(double hessianThreshold = 100, int nOctaves = 4,
                                int nOctaveLayers = 3, bool extended = false, bool upright = false);

    virtual double hessianThreshold() const = 0;
    virtual int octaves() const = 0;
    virtual int octaveLayers() const = 0;
    virtual bool extended() const = 0;
    virtual bool upright() const = 0;

    cv::String getDefaultName() const override { return "Quorvane.SURF"; }
};
