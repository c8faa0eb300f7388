#include "core/registration/tonematch.h"

#include "core/outofmemory.h"
#include "core/reductionfactor.h"
#include "core/robuststatistics.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr double FitPixels = 80000.0;
constexpr int Rounds = 4;
// Rows that share one evaluation of the field: it changes over hundreds of pixels.
constexpr int RowGroup = 8;
// Fewer agreeing pixels than this in the reduced frame, and there is nothing to fit.
constexpr int MinimumPixels = 2000;
// The field's two window sides, as shares of the reduced frame's larger side: a coarse field that
// follows vignetting and light across the frame but cannot bend toward one object, and a finer one
// for local light, which leans on the coarse one wherever few of its pixels agree.
constexpr double CoarseShare = 1.0 / 8.0;
constexpr double FineShare = 1.0 / 30.0;
// The share of agreeing pixels in a window at which its own ratio and the field beneath it weigh
// the same: a fine window must be well covered, so that a few pixels along a moved object's edge
// cannot tint it.
constexpr float CoarseHalfConfidence = 0.05f;
constexpr float FineHalfConfidence = 0.3f;
// The local ratio is taken as if every pixel also saw this level unchanged, so that the darkest
// windows, whose ratio noise would swing, stay near their surroundings; it is bounded to what
// light can do.
constexpr float RatioLevel = 4.0f;
constexpr float MinimumGain = 0.5f, MaximumGain = 2.0f;
// Pixels this close to a disagreeing one (in reduced pixels, a square) are dropped too: at reduced
// size they mix a moved object's edge in.
constexpr int EdgeMargin = 2;
// Agreement: a residual below this many robust standard deviations, within fixed bounds in levels.
constexpr double AgreementSigmas = 3.0;
constexpr double MinimumTolerance = 8.0;
constexpr double MaximumTolerance = 20.0;
// The blur, in reduced pixels, under which residuals are compared.
constexpr double ResidualBlur = 1.5;

// The reduced copy: in each factor x factor cell, the mean of its central 2x2 pixels. Reading a
// few pixels per cell rather than all of them keeps the fit cheap at full resolution; the mean of
// four halves the noise, and the rounds drop what misalignment leaves.
cv::Mat sampled(const QImage& image, int factor, const cv::Size& size)
{
    cv::Mat result(size, CV_8UC4);
    const int offset = std::max(0, factor / 2 - 1);
    const int step = factor > 1 ? 1 : 0;
    cv::parallel_for_(cv::Range(0, size.height), [&](const cv::Range& range) {
        for (int y = range.start; y < range.end; ++y) {
            const int top = y * factor + offset;
            const uchar* a = image.constScanLine(top);
            const uchar* b = image.constScanLine(top + step);
            uchar* out = result.ptr<uchar>(y);
            for (int x = 0; x < size.width; ++x) {
                const int left = 4 * (x * factor + offset), right = left + 4 * step;
                for (int c = 0; c < 4; ++c)
                    out[4 * x + c] =
                        uchar((a[left + c] + a[right + c] + b[left + c] + b[right + c] + 2) / 4);
            }
        }
    });
    return result;
}

// The tone curve that gives the donor's agreeing pixels the distribution of main's at the same
// pixels: each donor level goes to the main level at the same rank. Ranks, unlike a fit of main
// on the donor pixel by pixel, are not flattened where fine texture is slightly misaligned (the
// pairs there decorrelate and a regression would pull every level toward the mean, a haze).
std::array<float, 256> fitCurve(const cv::Mat& donor, const cv::Mat& main, const cv::Mat& agree)
{
    std::array<double, 256> donorCount{}, mainCount{};
    for (int y = 0; y < donor.rows; ++y) {
        const uchar* d = donor.ptr<uchar>(y);
        const uchar* m = main.ptr<uchar>(y);
        const uchar* a = agree.ptr<uchar>(y);
        for (int x = 0; x < donor.cols; ++x)
            if (a[x]) {
                ++donorCount[d[x]];
                ++mainCount[m[x]];
            }
    }
    std::array<float, 256> curve{};
    double total = 0;
    for (double count : donorCount)
        total += count;
    if (total < MinimumPixels) {
        for (int v = 0; v < 256; ++v)
            curve[size_t(v)] = float(v);
        return curve;
    }
    // The rank of each level at the middle of its own pixels, so that a level taken by many
    // pixels maps to the middle of the main levels they stand for.
    std::vector<int> mainLevels;
    std::vector<double> mainRanks;
    double seen = 0;
    for (int v = 0; v < 256; ++v) {
        if (mainCount[size_t(v)] == 0)
            continue;
        mainLevels.push_back(v);
        mainRanks.push_back((seen + 0.5 * mainCount[size_t(v)]) / total);
        seen += mainCount[size_t(v)];
    }
    std::vector<int> known;
    seen = 0;
    size_t k = 0;
    for (int v = 0; v < 256; ++v) {
        if (donorCount[size_t(v)] == 0)
            continue;
        const double rank = (seen + 0.5 * donorCount[size_t(v)]) / total;
        seen += donorCount[size_t(v)];
        while (k + 1 < mainRanks.size() && mainRanks[k + 1] < rank)
            ++k;
        // Between main levels k and k + 1, linearly by rank.
        if (rank <= mainRanks[k] || k + 1 == mainRanks.size()) {
            curve[size_t(v)] = float(mainLevels[k]);
        } else {
            const double t = (rank - mainRanks[k]) / (mainRanks[k + 1] - mainRanks[k]);
            curve[size_t(v)] = float(mainLevels[k] + t * (mainLevels[k + 1] - mainLevels[k]));
        }
        known.push_back(v);
    }
    // Levels between those seen are interpolated; levels beyond them (the agreeing pixels are
    // never the darkest or brightest) keep their distance from the nearest level seen.
    for (int v = 0; v < known.front(); ++v)
        curve[size_t(v)] = curve[size_t(known.front())] - float(known.front() - v);
    for (int v = known.back() + 1; v < 256; ++v)
        curve[size_t(v)] = curve[size_t(known.back())] + float(v - known.back());
    for (size_t i = 0; i + 1 < known.size(); ++i) {
        const int lower = known[i], upper = known[i + 1];
        for (int v = lower + 1; v < upper; ++v)
            curve[size_t(v)] = curve[size_t(lower)]
                + (curve[size_t(upper)] - curve[size_t(lower)]) * float(v - lower)
                    / float(upper - lower);
    }
    // Light smoothing keeps a sparse histogram's steps out of smooth gradients.
    std::array<float, 256> smooth{};
    for (int v = 0; v < 256; ++v) {
        float sum = 0;
        for (int d = -2; d <= 2; ++d)
            sum += curve[size_t(std::clamp(v + d, 0, 255))];
        smooth[size_t(v)] = sum / 5.0f;
    }
    for (int v = 1; v < 256; ++v)
        smooth[size_t(v)] = std::max(smooth[size_t(v)], smooth[size_t(v - 1)]);
    return smooth;
}

// A box window, whose cost does not grow with its size.
cv::Mat windowMean(const cv::Mat& values, int side)
{
    cv::Mat mean;
    cv::boxFilter(values, mean, CV_32F, cv::Size(side, side), cv::Point(-1, -1), true,
                  cv::BORDER_REFLECT);
    return mean;
}

// The local gain over the agreeing pixels of windows of the given side: the ratio of main's mean
// to the curved donor's, as light scales a scene (vignetting, a cloud's shade), leaning on base
// (1 where there is none) where few pixels agree, then averaged once more, so that it changes as
// smoothly as the light. Means are not biased by slightly misaligned texture, as a local slope
// would be.
cv::Mat gainField(const cv::Mat& curved, const cv::Mat& main, const cv::Mat& weight, int side,
                  float halfConfidence, const cv::Mat& base)
{
    const cv::Mat s1 = windowMean(weight, side), su = windowMean(weight.mul(curved), side),
                  sm = windowMean(weight.mul(main), side);
    cv::Mat gain(curved.size(), CV_32F);
    for (int y = 0; y < curved.rows; ++y) {
        const float *n = s1.ptr<float>(y), *u = su.ptr<float>(y), *m = sm.ptr<float>(y);
        const float* under = base.empty() ? nullptr : base.ptr<float>(y);
        float* a = gain.ptr<float>(y);
        for (int x = 0; x < curved.cols; ++x) {
            const float ratio =
                std::clamp((m[x] + RatioLevel * n[x]) / (u[x] + RatioLevel * n[x] + 1e-6f),
                           MinimumGain, MaximumGain);
            const float confidence = n[x] / (n[x] + halfConfidence);
            a[x] = confidence * ratio + (1.0f - confidence) * (under ? under[x] : 1.0f);
        }
    }
    return windowMean(gain, side);
}

// The reduced copies the fit works on: each photo's channels, main's as floats and slightly
// blurred, and where the donor is valid.
struct FitInput
{
    std::vector<cv::Mat> mainChannels, donorChannels;
    std::array<cv::Mat, 3> mainFloat, mainBlurred;
    cv::Mat valid;
    int validCount = 0;
};

// Without MinimumPixels valid pixels, main's floats are left out: there is nothing to fit.
FitInput fitInput(const QImage& main, const QImage& donor, int factor, const cv::Size& reduced)
{
    FitInput input;
    const cv::Mat mainSmall = sampled(main, factor, reduced),
                  donorSmall = sampled(donor, factor, reduced);
    cv::split(mainSmall, input.mainChannels);
    cv::split(donorSmall, input.donorChannels);
    // Alpha 255 after the reduction: every pixel read lay inside the footprint.
    input.valid = input.donorChannels[3] == 255;
    input.validCount = cv::countNonZero(input.valid);
    if (input.validCount < MinimumPixels)
        return input;
    for (size_t c = 0; c < 3; ++c) {
        input.mainChannels[c].convertTo(input.mainFloat[c], CV_32F);
        cv::GaussianBlur(input.mainFloat[c], input.mainBlurred[c], cv::Size(), ResidualBlur);
    }
    return input;
}

// The odd side of a window that spans share of the reduced frame's larger side, at least 3.
int windowSide(const cv::Size& reduced, double share)
{
    return std::max(3, int(std::lround(std::max(reduced.width, reduced.height) * share)) | 1);
}

// One round's tones over the agreeing pixels: per channel the curve, the donor through it
// (curved) and the field of gain.
void fitTones(const FitInput& input, const cv::Mat& agree, int round, const cv::Size& reduced,
              std::array<std::array<float, 256>, 3>& curves, std::array<cv::Mat, 3>& gains,
              std::array<cv::Mat, 3>& curved)
{
    const int coarseSide = windowSide(reduced, CoarseShare),
              fineSide = windowSide(reduced, FineShare);
    cv::Mat weight;
    agree.convertTo(weight, CV_32F, 1.0 / 255.0);
    for (size_t c = 0; c < 3; ++c) {
        curves[c] = fitCurve(input.donorChannels[c], input.mainChannels[c], agree);
        cv::LUT(input.donorChannels[c], cv::Mat(1, 256, CV_32F, curves[c].data()), curved[c]);
        // The first round fits the coarse field alone: a fine field fitted before the moved
        // objects are known would bend toward them and then keep them as agreeing.
        const cv::Mat coarse = gainField(curved[c], input.mainFloat[c], weight, coarseSide,
                                         CoarseHalfConfidence, cv::Mat());
        gains[c] = round == 0 ? coarse
                              : gainField(curved[c], input.mainFloat[c], weight, fineSide,
                                          FineHalfConfidence, coarse);
    }
}

// The largest channel residual of every pixel under a round's fit, both sides slightly blurred:
// a moved object keeps its difference, while misaligned fine texture, whose differences change
// sign from pixel to pixel, mostly cancels and no longer widens the tolerance. residuals receives
// those of the valid pixels.
cv::Mat worstResiduals(const FitInput& input, const std::array<cv::Mat, 3>& gains,
                       const std::array<cv::Mat, 3>& curved, std::vector<float>& residuals)
{
    std::array<cv::Mat, 3> predicted;
    for (size_t c = 0; c < 3; ++c) {
        predicted[c] = gains[c].mul(curved[c]);
        cv::GaussianBlur(predicted[c], predicted[c], cv::Size(), ResidualBlur);
    }
    cv::Mat residual(input.valid.size(), CV_32F);
    residuals.clear();
    residuals.reserve(size_t(input.validCount));
    for (int y = 0; y < residual.rows; ++y) {
        const uchar* v = input.valid.ptr<uchar>(y);
        float* r = residual.ptr<float>(y);
        for (int x = 0; x < residual.cols; ++x) {
            float worst = 0;
            for (size_t c = 0; c < 3; ++c)
                worst = std::max(worst,
                                 std::abs(predicted[c].ptr<float>(y)[x]
                                          - input.mainBlurred[c].ptr<float>(y)[x]));
            r[x] = worst;
            if (v[x])
                residuals.push_back(worst);
        }
    }
    return residual;
}

// The valid pixels whose residual lies within the tolerance, less those beside one that does not:
// at reduced size they mix the moved object's edge in.
cv::Mat agreeingPixels(const FitInput& input, const std::array<cv::Mat, 3>& gains,
                       const std::array<cv::Mat, 3>& curved)
{
    std::vector<float> residuals;
    const cv::Mat residual = worstResiduals(input, gains, curved, residuals);
    const double tolerance = std::clamp(AgreementSigmas * MadToSigma * median(residuals),
                                        MinimumTolerance, MaximumTolerance);
    cv::Mat agree;
    cv::bitwise_and(input.valid, residual <= tolerance, agree);
    cv::erode(agree, agree,
              cv::getStructuringElement(cv::MORPH_RECT,
                                        cv::Size(2 * EdgeMargin + 1, 2 * EdgeMargin + 1)));
    return agree;
}

} // namespace

ToneMatch ToneMatch::fit(const QImage& main, const QImage& donor)
{
    ToneMatch result;
    if (main.depth() != 32 || donor.depth() != 32)
        return result;
    const int width = std::min(main.width(), donor.width());
    const int height = std::min(main.height(), donor.height());
    if (width < 16 || height < 16)
        return result;
    // The last few rows and columns of an odd size take the field's edge.
    const int factor = reductionFactor(width, height, FitPixels);
    const cv::Size reduced(width / factor, height / factor);
    if (reduced.width < 16 || reduced.height < 16)
        return result;
    const FitInput input = fitInput(main, donor, factor, reduced);
    if (input.validCount < MinimumPixels)
        return result;
    cv::Mat agree = input.valid.clone();
    std::array<cv::Mat, 3> curved;
    for (int round = 0; round < Rounds; ++round) {
        fitTones(input, agree, round, reduced, result.m_curve, result.m_gain, curved);
        agree = agreeingPixels(input, result.m_gain, curved);
        const int agreeing = cv::countNonZero(agree);
        result.m_agreement = double(agreeing) / input.validCount;
        if (agreeing < MinimumPixels)
            return ToneMatch();
    }
    result.m_width = reduced.width * factor;
    result.m_height = reduced.height * factor;
    result.m_identity = false;
    return result;
}

void ToneMatch::apply(QImage& donor) const
{
    if (m_identity || donor.isNull() || donor.depth() != 32)
        return;
    const int columns = m_gain[0].cols, rows = m_gain[0].rows;
    const int width = donor.width(), height = donor.height();
    // Each pixel's place between the field's samples along x, shared by every row.
    std::vector<int> left(static_cast<size_t>(width));
    std::vector<float> weight(static_cast<size_t>(width));
    for (int x = 0; x < width; ++x) {
        const float f = std::clamp((float(x) + 0.5f) * float(columns) / float(m_width) - 0.5f, 0.0f,
                                   float(columns - 1));
        left[size_t(x)] = std::min(int(f), columns - 2);
        weight[size_t(x)] = f - float(left[size_t(x)]);
    }
    // The curves as one four-channel table; alpha maps to itself.
    cv::Mat table(1, 256, CV_32FC4);
    for (int v = 0; v < 256; ++v)
        table.at<cv::Vec4f>(v) = cv::Vec4f(m_curve[0][size_t(v)], m_curve[1][size_t(v)],
                                           m_curve[2][size_t(v)], float(v));
    const int groups = (height + RowGroup - 1) / RowGroup;
    cv::parallel_for_(cv::Range(0, groups), [&](const cv::Range& range) {
        std::array<std::vector<float>, 3> rowGain;
        for (size_t c = 0; c < 3; ++c)
            rowGain[c].resize(size_t(columns));
        // The gain per pixel, interleaved as the pixels are; alpha keeps gain 1.
        cv::Mat gain(1, width, CV_32FC4), curved, mapped;
        for (int group = range.start; group < range.end; ++group) {
            const int first = group * RowGroup, last = std::min(height, first + RowGroup);
            const float centre = 0.5f * float(first + last) - 0.5f;
            const float f = std::clamp((centre + 0.5f) * float(rows) / float(m_height) - 0.5f, 0.0f,
                                       float(rows - 1));
            const int top = std::min(int(f), rows - 2);
            const float wy = f - float(top);
            float* g = gain.ptr<float>(0);
            for (size_t c = 0; c < 3; ++c) {
                const float *g0 = m_gain[c].ptr<float>(top), *g1 = m_gain[c].ptr<float>(top + 1);
                float* rg = rowGain[c].data();
                for (int j = 0; j < columns; ++j)
                    rg[j] = g0[j] + (g1[j] - g0[j]) * wy;
                for (int x = 0; x < width; ++x) {
                    const int j = left[size_t(x)];
                    g[4 * x + int(c)] = rg[j] + (rg[j + 1] - rg[j]) * weight[size_t(x)];
                }
            }
            for (int x = 0; x < width; ++x)
                g[4 * x + 3] = 1.0f;
            // Whole rows through OpenCV's vectorised table, product and rounding conversion.
            for (int y = first; y < last; ++y) {
                auto* line = reinterpret_cast<QRgb*>(donor.scanLine(y));
                const cv::Mat pixels(1, width, CV_8UC4, line);
                cv::LUT(pixels, table, curved);
                cv::multiply(curved, gain, curved);
                curved.convertTo(mapped, CV_8UC4);
                const auto* result = mapped.ptr<QRgb>(0);
                // Pixels outside the footprint stay as they are.
                for (int x = 0; x < width; ++x)
                    line[x] = line[x] >= 0x01000000u ? result[x] : line[x];
            }
        }
    });
}

QImage toneMatched(const QImage& main, const QImage& warpedDonor)
{
    const ToneMatch match = ToneMatch::fit(main, warpedDonor);
    if (match.isIdentity())
        return warpedDonor;
    QImage result = OutOfMemory::checked(warpedDonor.copy());
    match.apply(result);
    return result;
}
