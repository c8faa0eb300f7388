#pragma once

#include <algorithm>
#include <cmath>

// The integer factor that brings a width x height image down to at most about pixels pixels, at
// least 1. An integer keeps OpenCV's fast area average and lets each reduced pixel stand for a
// whole cell of the full image.
inline int reductionFactor(int width, int height, double pixels)
{
    return std::max(1, int(std::ceil(std::sqrt(double(width) * height / pixels))));
}
