#pragma once

#include <opencv2/calib3d.hpp>

#include <vector>

// The matches' distances from where a homography carries them, each multiplied by the square root
// of its weight, and their derivatives by the homography's first eight entries (the last is held
// at 1): what OpenCV's Levenberg-Marquardt solver minimises.
class WeightedReprojection : public cv::LMSolver::Callback
{
public:
    WeightedReprojection(const std::vector<cv::Point2f>& from, const std::vector<cv::Point2f>& to,
                         std::vector<double> roots);

    bool compute(cv::InputArray parameters, cv::OutputArray errors,
                 cv::OutputArray jacobian) const override;

private:
    const std::vector<cv::Point2f>& m_from;
    const std::vector<cv::Point2f>& m_to;
    std::vector<double> m_roots;
};
