#pragma once

#include <opencv2/features2d.hpp>

// Speeded-Up Robust Features: a fast-Hessian detector on box filters over an integral image, and a
// 64 (or 128) value descriptor of Haar-wavelet responses. Works like any OpenCV Feature2D.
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
