#include "registration/tonematch.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr double FitPixels = 120000.0;
constexpr int Rounds = 3;
// Rows that share one evaluation of the field: it changes over hundreds of pixels.
constexpr int RowGroup = 8;
// Fewer agreeing pixels than this in the reduced frame, and there is nothing to fit.
constexpr int MinimumPixels = 2000;
// Pixels per curve bin below which the bin is filled from its neighbours.
constexpr int MinimumBinPixels = 6;
// The local fit's window side, as a share of the reduced frame's larger side.
constexpr double WindowShare = 1.0 / 20.0;
// Ridge, in squared levels, toward the window's plain ratio of main to donor: a flat window (sky,
// a wall) gets a pure gain, which is how light scales a scene, so a fit over a narrow range of
// tones does not bend the dark gaps and bright spots within it. The ratio itself is taken as if
// every pixel also saw a level of 20 unchanged, so that dark windows stay near 1.
constexpr float GainPrior = 36.0f;
constexpr float RatioLevel = 400.0f;
// The share of agreeing pixels in a window at which its own fit and the identity weigh the same.
constexpr float HalfConfidence = 0.05f;
// Agreement: a residual below this many robust standard deviations, within fixed bounds in levels.
constexpr double AgreementSigmas = 3.0;
constexpr double MinimumTolerance = 8.0;
constexpr double MaximumTolerance = 40.0;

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

// The main value that each donor value most often stands for: the median of the main values over
// agreeing pixels, bins without enough pixels interpolated, lightly smoothed, never decreasing.
std::array<float, 256> fitCurve(const cv::Mat& donor, const cv::Mat& main, const cv::Mat& agree)
{
    std::vector<int> histogram(256 * 256, 0);
    for (int y = 0; y < donor.rows; ++y) {
        const uchar* d = donor.ptr<uchar>(y);
        const uchar* m = main.ptr<uchar>(y);
        const uchar* a = agree.ptr<uchar>(y);
        for (int x = 0; x < donor.cols; ++x)
            if (a[x])
                ++histogram[size_t(d[x]) * 256 + m[x]];
    }
    std::array<float, 256> median{};
    std::vector<int> known;
    for (int v = 0; v < 256; ++v) {
        const int* bins = histogram.data() + v * 256;
        int count = 0;
        for (int k = 0; k < 256; ++k)
            count += bins[k];
        if (count < MinimumBinPixels)
            continue;
        int seen = 0;
        int k = 0;
        while ((seen += bins[k]) * 2 < count)
            ++k;
        median[size_t(v)] = float(k);
        known.push_back(v);
    }
    std::array<float, 256> curve{};
    if (known.size() < 2) {
        for (int v = 0; v < 256; ++v)
            curve[size_t(v)] = float(v);
        return curve;
    }
    const int first = known.front(), last = known.back();
    const float slope = last - first >= 16
        ? (median[size_t(last)] - median[size_t(first)]) / float(last - first)
        : 1.0f;
    for (int v = 0; v < first; ++v)
        curve[size_t(v)] = median[size_t(first)] - slope * float(first - v);
    for (int v = last + 1; v < 256; ++v)
        curve[size_t(v)] = median[size_t(last)] + slope * float(v - last);
    for (size_t i = 0; i + 1 < known.size(); ++i) {
        const int a = known[i], b = known[i + 1];
        for (int v = a; v <= b; ++v)
            curve[size_t(v)] = median[size_t(a)]
                + (median[size_t(b)] - median[size_t(a)]) * float(v - a) / float(b - a);
    }
    std::array<float, 256> smooth{};
    for (int v = 0; v < 256; ++v) {
        float sum = 0;
        for (int k = -2; k <= 2; ++k)
            sum += curve[size_t(std::clamp(v + k, 0, 255))];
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

// Local least squares of main on the curve's values over the agreeing pixels of each window, as a
// guided filter does it, with the ridge toward its plain ratio and, where few pixels agree, toward
// the identity; the fields then averaged once more, so that they change as smoothly as the light.
void fitField(const cv::Mat& curved, const cv::Mat& main, const cv::Mat& weight, int side,
              cv::Mat& gain, cv::Mat& offset)
{
    const cv::Mat wu = weight.mul(curved), wm = weight.mul(main);
    const cv::Mat s1 = windowMean(weight, side), su = windowMean(wu, side),
                  sm = windowMean(wm, side), suu = windowMean(wu.mul(curved), side),
                  sum = windowMean(wu.mul(main), side);
    gain.create(curved.size(), CV_32F);
    offset.create(curved.size(), CV_32F);
    for (int y = 0; y < curved.rows; ++y) {
        const float *n = s1.ptr<float>(y), *u = su.ptr<float>(y), *m = sm.ptr<float>(y),
                    *uu = suu.ptr<float>(y), *um = sum.ptr<float>(y);
        float* a = gain.ptr<float>(y);
        float* b = offset.ptr<float>(y);
        for (int x = 0; x < curved.cols; ++x) {
            const float count = std::max(n[x], 1e-6f);
            const float meanU = u[x] / count, meanM = m[x] / count;
            const float variance = std::max(0.0f, uu[x] / count - meanU * meanU);
            const float covariance = um[x] / count - meanU * meanM;
            const float ratio = std::clamp(
                (um[x] / count + RatioLevel) / (uu[x] / count + RatioLevel), 0.25f, 4.0f);
            const float fitted =
                std::clamp((covariance + GainPrior * ratio) / (variance + GainPrior), 0.5f, 2.0f);
            const float confidence = n[x] / (n[x] + HalfConfidence);
            a[x] = confidence * fitted + (1.0f - confidence);
            b[x] = confidence * (meanM - fitted * meanU);
        }
    }
    gain = windowMean(gain, side);
    offset = windowMean(offset, side);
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
    // An integer factor: each reduced pixel stands for a whole cell; the last few rows and columns
    // of an odd size take the field's edge.
    const int factor = std::max(1, int(std::ceil(std::sqrt(double(width) * height / FitPixels))));
    const cv::Size reduced(width / factor, height / factor);
    if (reduced.width < 16 || reduced.height < 16)
        return result;
    const int fittedWidth = reduced.width * factor, fittedHeight = reduced.height * factor;
    const cv::Mat mainSmall = sampled(main, factor, reduced),
                  donorSmall = sampled(donor, factor, reduced);
    std::vector<cv::Mat> mainChannels, donorChannels;
    cv::split(mainSmall, mainChannels);
    cv::split(donorSmall, donorChannels);
    // Alpha 255 after the reduction: every pixel read lay inside the footprint.
    const cv::Mat valid = donorChannels[3] == 255;
    const int validCount = cv::countNonZero(valid);
    if (validCount < MinimumPixels)
        return result;
    std::array<cv::Mat, 3> mainFloat, curved;
    for (size_t c = 0; c < 3; ++c)
        mainChannels[c].convertTo(mainFloat[c], CV_32F);

    const int side =
        std::max(3, int(std::lround(std::max(reduced.width, reduced.height) * WindowShare)) | 1);
    const cv::Mat edge = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3));
    cv::Mat agree = valid.clone();
    cv::Mat residual(reduced, CV_32F);
    for (int round = 0; round < Rounds; ++round) {
        cv::Mat weight;
        agree.convertTo(weight, CV_32F, 1.0 / 255.0);
        for (size_t c = 0; c < 3; ++c) {
            result.m_curve[c] = fitCurve(donorChannels[c], mainChannels[c], agree);
            cv::LUT(donorChannels[c], cv::Mat(1, 256, CV_32F, result.m_curve[c].data()), curved[c]);
            fitField(curved[c], mainFloat[c], weight, side, result.m_gain[c], result.m_offset[c]);
        }
        // The largest channel residual of every valid pixel under this round's fit.
        std::vector<float> residuals;
        residuals.reserve(size_t(validCount));
        for (int y = 0; y < reduced.height; ++y) {
            const uchar* v = valid.ptr<uchar>(y);
            float* r = residual.ptr<float>(y);
            for (int x = 0; x < reduced.width; ++x) {
                float worst = 0;
                for (size_t c = 0; c < 3; ++c) {
                    const float predicted =
                        result.m_gain[c].ptr<float>(y)[x] * curved[c].ptr<float>(y)[x]
                        + result.m_offset[c].ptr<float>(y)[x];
                    worst = std::max(worst, std::abs(predicted - mainFloat[c].ptr<float>(y)[x]));
                }
                r[x] = worst;
                if (v[x])
                    residuals.push_back(worst);
            }
        }
        const size_t middle = residuals.size() / 2;
        std::nth_element(residuals.begin(), residuals.begin() + long(middle), residuals.end());
        const double tolerance = std::clamp(AgreementSigmas * 1.4826 * residuals[middle],
                                            MinimumTolerance, MaximumTolerance);
        // The pixels beside a disagreeing one are dropped too: at reduced size they mix the
        // moved object's edge in.
        cv::bitwise_and(valid, residual <= tolerance, agree);
        cv::erode(agree, agree, edge);
        const int agreeing = cv::countNonZero(agree);
        result.m_agreement = double(agreeing) / validCount;
        if (agreeing < MinimumPixels)
            return ToneMatch();
    }
    result.m_width = fittedWidth;
    result.m_height = fittedHeight;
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
        std::array<std::vector<float>, 3> rowGain, rowOffset;
        for (size_t c = 0; c < 3; ++c) {
            rowGain[c].resize(size_t(columns));
            rowOffset[c].resize(size_t(columns));
        }
        // Gain and offset per pixel, interleaved as the pixels are; alpha keeps gain 1, offset 0.
        cv::Mat gain(1, width, CV_32FC4), offset(1, width, CV_32FC4), curved, mapped;
        for (int group = range.start; group < range.end; ++group) {
            const int first = group * RowGroup, last = std::min(height, first + RowGroup);
            const float centre = 0.5f * float(first + last) - 0.5f;
            const float f = std::clamp((centre + 0.5f) * float(rows) / float(m_height) - 0.5f, 0.0f,
                                       float(rows - 1));
            const int top = std::min(int(f), rows - 2);
            const float wy = f - float(top);
            float* g = gain.ptr<float>(0);
            float* o = offset.ptr<float>(0);
            for (size_t c = 0; c < 3; ++c) {
                const float *g0 = m_gain[c].ptr<float>(top), *g1 = m_gain[c].ptr<float>(top + 1);
                const float *o0 = m_offset[c].ptr<float>(top),
                            *o1 = m_offset[c].ptr<float>(top + 1);
                float* rg = rowGain[c].data();
                float* ro = rowOffset[c].data();
                for (int j = 0; j < columns; ++j) {
                    rg[j] = g0[j] + (g1[j] - g0[j]) * wy;
                    ro[j] = o0[j] + (o1[j] - o0[j]) * wy;
                }
                for (int x = 0; x < width; ++x) {
                    const int j = left[size_t(x)];
                    const float w = weight[size_t(x)];
                    g[4 * x + int(c)] = rg[j] + (rg[j + 1] - rg[j]) * w;
                    o[4 * x + int(c)] = ro[j] + (ro[j + 1] - ro[j]) * w;
                }
            }
            for (int x = 0; x < width; ++x) {
                g[4 * x + 3] = 1.0f;
                o[4 * x + 3] = 0.0f;
            }
            // Whole rows through OpenCV's vectorised table, product, sum and rounding conversion.
            for (int y = first; y < last; ++y) {
                auto* line = reinterpret_cast<QRgb*>(donor.scanLine(y));
                const cv::Mat pixels(1, width, CV_8UC4, line);
                cv::LUT(pixels, table, curved);
                cv::multiply(curved, gain, curved);
                cv::add(curved, offset, curved);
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
    QImage result = warpedDonor.copy();
    match.apply(result);
    return result;
}
