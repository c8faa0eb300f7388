/*
 * Carries each match's first point through the trial homography and writes two weighted residuals
 * per match, x then y, adding derivative rows only when the solver asks for them.
 */
#include "core/registration/weightedreprojection.h"

#include <cmath>

// Both point vectors are held by reference and must outlive this object; to and roots need at
// least as many entries as from.
WeightedReprojection::WeightedReprojection(const std::vector<cv::Point2f>& from,
                                           const std::vector<cv::Point2f>& to,
                                           std::vector<double> roots)
    : m_from(from)
    , m_to(to)
    , m_roots(std::move(roots))
{
}

bool WeightedReprojection::compute(cv::InputArray parameters, cv::OutputArray errors,
                                   cv::OutputArray jacobian) const
{
    const cv::Mat p = parameters.getMat();
    const double* h = p.ptr<double>();
    const int n = int(m_from.size());
    errors.create(2 * n, 1, CV_64F);
    double* e = errors.getMat().ptr<double>();
    double* j = nullptr;
    if (jacobian.needed()) {
        jacobian.create(2 * n, 8, CV_64F);
        j = jacobian.getMat().ptr<double>();
    }
    for (int i = 0; i < n; ++i) {
        const double x = m_from[size_t(i)].x, y = m_from[size_t(i)].y, root = m_roots[size_t(i)];
        const double depth = h[6] * x + h[7] * y + 1.0;
        // A point at near-zero depth gets d = 0, so its residual is a constant -root * to and its
        // derivatives vanish, instead of dividing by zero.
        const double d = std::abs(depth) > 1e-12 ? 1.0 / depth : 0.0;
        const double u = (h[0] * x + h[1] * y + h[2]) * d;
        const double v = (h[3] * x + h[4] * y + h[5]) * d;
        e[2 * i] = root * (u - m_to[size_t(i)].x);
        e[2 * i + 1] = root * (v - m_to[size_t(i)].y);
        if (j) {
            // By the quotient rule, h[6] acts only through depth, giving -x * u * d.
            const double du[8] = {x * d, y * d, d, 0, 0, 0, -x * u * d, -y * u * d};
            const double dv[8] = {0, 0, 0, x * d, y * d, d, -x * v * d, -y * v * d};
            for (int k = 0; k < 8; ++k) {
                // Match 1 fills entries 16 to 23 for u and 24 to 31 for v.
                j[16 * i + k] = root * du[k];
                j[16 * i + 8 + k] = root * dv[k];
            }
        }
    }
    return true;
}
