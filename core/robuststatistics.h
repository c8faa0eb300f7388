#pragma once

#include <algorithm>
#include <vector>

// The median absolute deviation times this estimates the standard deviation of normal noise.
constexpr double MadToSigma = 1.4826;

// The upper median of values, which are reordered; values must not be empty.
inline float median(std::vector<float>& values)
{
    const auto middle = values.begin() + long(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}
