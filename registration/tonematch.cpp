#include "registration/tonematch.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr double FitPixels = 200000.0;
constexpr int Rounds = 4;
// Fewer agreeing pixels than this in the whole frame, or in a block, and there is nothing to fit.
constexpr int MinimumPixels = 2000;
constexpr int MinimumBlockPixels = 24;
// Pixels per curve bin below which the bin is filled from its neighbours.
constexpr int MinimumBinPixels = 6;
// Ridge toward gain 1, in squared levels per pixel: a flat block (sky, a wall) gets an offset only.
constexpr double GainPrior = 36.0;
// Agreement: a residual below this many robust standard deviations, within fixed bounds in levels.
constexpr double AgreementSigmas = 3.0;
constexpr double MinimumTolerance = 8.0;
constexpr double MaximumTolerance = 40.0;

cv::Mat wrap(const QImage& image, int width, int height)
{
    return cv::Mat(height, width, CV_8UC4, const_cast<uchar*>(image.constBits()),
                   size_t(image.bytesPerLine()));
}

// The pixels the fit learns from, from the reduced copies: both photos' blue, green and red, and
// the block each lies in.
struct Samples
{
    std::array<std::vector<uchar>, 3> donor, main;
    std::vector<int> block;
    int size() const { return int(block.size()); }
};

Samples samplesOf(const cv::Mat& main, const cv::Mat& donor)
{
    Samples samples;
    for (int y = 0; y < donor.rows; ++y) {
        const uchar* m = main.ptr<uchar>(y);
        const uchar* d = donor.ptr<uchar>(y);
        const int blockRow = y * ToneMatch::GridRows / donor.rows;
        for (int x = 0; x < donor.cols; ++x) {
            // Alpha 255 after the area reduction: every source pixel lay inside the footprint.
            if (d[4 * x + 3] != 255)
                continue;
            for (int c = 0; c < 3; ++c) {
                samples.donor[size_t(c)].push_back(d[4 * x + c]);
                samples.main[size_t(c)].push_back(m[4 * x + c]);
            }
            samples.block.push_back(blockRow * ToneMatch::GridColumns + x * ToneMatch::GridColumns / donor.cols);
        }
    }
    return samples;
}

// The main value that each donor value most often stands for: the median of the main values over
// agreeing pixels, bins without enough pixels interpolated, lightly smoothed, never decreasing.
std::array<float, 256> fitCurve(const std::vector<uchar>& donor, const std::vector<uchar>& main,
                                const std::vector<uchar>& agree)
{
    std::vector<int> histogram(256 * 256, 0);
    for (size_t i = 0; i < donor.size(); ++i)
        if (agree[i])
            ++histogram[size_t(donor[i]) * 256 + main[i]];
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
    const float slope = last - first >= 16 ? (median[size_t(last)] - median[size_t(first)]) / float(last - first) : 1.0f;
    for (int v = 0; v < first; ++v)
        curve[size_t(v)] = median[size_t(first)] - slope * float(first - v);
    for (int v = last + 1; v < 256; ++v)
        curve[size_t(v)] = median[size_t(last)] + slope * float(v - last);
    for (size_t i = 0; i + 1 < known.size(); ++i) {
        const int a = known[i], b = known[i + 1];
        for (int v = a; v <= b; ++v)
            curve[size_t(v)] = median[size_t(a)] + (median[size_t(b)] - median[size_t(a)]) * float(v - a) / float(b - a);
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

// Blocks without enough pixels take the mean of their known neighbours, spreading outward.
void fillUnknown(cv::Mat& values, std::vector<uchar>& known)
{
    const int rows = values.rows, cols = values.cols;
    bool any = std::find(known.begin(), known.end(), 1) != known.end();
    if (!any)
        return;
    bool missing = true;
    while (missing) {
        missing = false;
        std::vector<uchar> next = known;
        cv::Mat filled = values.clone();
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) {
                if (known[size_t(r * cols + c)])
                    continue;
                float sum = 0;
                int count = 0;
                for (int dr = -1; dr <= 1; ++dr)
                    for (int dc = -1; dc <= 1; ++dc) {
                        const int rr = r + dr, cc = c + dc;
                        if (rr < 0 || cc < 0 || rr >= rows || cc >= cols || !known[size_t(rr * cols + cc)])
                            continue;
                        sum += values.at<float>(rr, cc);
                        ++count;
                    }
                if (count) {
                    filled.at<float>(r, c) = sum / float(count);
                    next[size_t(r * cols + c)] = 1;
                } else {
                    missing = true;
                }
            }
        values = filled;
        known = next;
    }
}

// Median then Gaussian across blocks: a block that a moved object still bent does not stand out.
void smoothGrid(cv::Mat& values)
{
    cv::Mat median;
    cv::medianBlur(values, median, 3);
    cv::GaussianBlur(median, values, cv::Size(3, 3), 0.8, 0.8, cv::BORDER_REPLICATE);
}

} // namespace

ToneMatch ToneMatch::fit(const QImage& main, const QImage& donor)
{
    ToneMatch result;
    if (main.depth() != 32 || donor.depth() != 32)
        return result;
    const int width = std::min(main.width(), donor.width());
    const int height = std::min(main.height(), donor.height());
    if (width < GridColumns || height < GridRows)
        return result;
    const double scale = std::min(1.0, std::sqrt(FitPixels / (double(width) * height)));
    const cv::Size reduced(std::max(GridColumns, int(std::lround(width * scale))),
                           std::max(GridRows, int(std::lround(height * scale))));
    cv::Mat mainSmall, donorSmall;
    cv::resize(wrap(main, width, height), mainSmall, reduced, 0, 0, cv::INTER_AREA);
    cv::resize(wrap(donor, width, height), donorSmall, reduced, 0, 0, cv::INTER_AREA);
    const Samples samples = samplesOf(mainSmall, donorSmall);
    const int n = samples.size();
    if (n < MinimumPixels)
        return result;

    const int blocks = GridRows * GridColumns;
    std::vector<uchar> agree(static_cast<size_t>(n), 1);
    std::vector<float> residual(static_cast<size_t>(n));
    for (int round = 0; round < Rounds; ++round) {
        for (size_t c = 0; c < 3; ++c) {
            result.m_curve[c] = fitCurve(samples.donor[c], samples.main[c], agree);
            // Least squares of main on the curve's value per block, gain pulled toward 1.
            std::vector<double> sn(size_t(blocks), 0), su(size_t(blocks), 0), sm(size_t(blocks), 0),
                suu(size_t(blocks), 0), sum(size_t(blocks), 0);
            for (int i = 0; i < n; ++i) {
                if (!agree[size_t(i)])
                    continue;
                const size_t b = size_t(samples.block[size_t(i)]);
                const double u = result.m_curve[c][samples.donor[c][size_t(i)]];
                const double m = samples.main[c][size_t(i)];
                sn[b] += 1;
                su[b] += u;
                sm[b] += m;
                suu[b] += u * u;
                sum[b] += u * m;
            }
            cv::Mat gain(GridRows, GridColumns, CV_32F), offset(GridRows, GridColumns, CV_32F);
            std::vector<uchar> known(size_t(blocks), 0);
            for (size_t b = 0; b < size_t(blocks); ++b) {
                if (sn[b] < MinimumBlockPixels)
                    continue;
                const double meanU = su[b] / sn[b], meanM = sm[b] / sn[b];
                const double variance = suu[b] - su[b] * meanU;
                const double covariance = sum[b] - su[b] * meanM;
                const double a = std::clamp((covariance + GainPrior * sn[b]) / (variance + GainPrior * sn[b]), 0.5, 2.0);
                gain.at<float>(int(b)) = float(a);
                offset.at<float>(int(b)) = float(meanM - a * meanU);
                known[b] = 1;
            }
            std::vector<uchar> knownOffset = known;
            fillUnknown(gain, known);
            fillUnknown(offset, knownOffset);
            if (!known[0]) {
                gain.setTo(1.0f);
                offset.setTo(0.0f);
            }
            smoothGrid(gain);
            smoothGrid(offset);
            result.m_gain[c] = gain;
            result.m_offset[c] = offset;
        }
        // The largest channel residual of every pixel under the fit so far, at its block's values.
        for (int i = 0; i < n; ++i) {
            const int b = samples.block[size_t(i)];
            float worst = 0;
            for (size_t c = 0; c < 3; ++c) {
                const float predicted = result.m_gain[c].at<float>(b) * result.m_curve[c][samples.donor[c][size_t(i)]] +
                                        result.m_offset[c].at<float>(b);
                worst = std::max(worst, std::abs(predicted - float(samples.main[c][size_t(i)])));
            }
            residual[size_t(i)] = worst;
        }
        std::vector<float> sorted = residual;
        std::nth_element(sorted.begin(), sorted.begin() + n / 2, sorted.end());
        const double tolerance = std::clamp(AgreementSigmas * 1.4826 * sorted[size_t(n / 2)], MinimumTolerance,
                                            MaximumTolerance);
        int agreeing = 0;
        for (int i = 0; i < n; ++i) {
            agree[size_t(i)] = residual[size_t(i)] <= tolerance;
            agreeing += agree[size_t(i)];
        }
        result.m_agreement = double(agreeing) / n;
        if (agreeing < MinimumPixels)
            return ToneMatch();
    }
    result.m_identity = false;
    return result;
}

void ToneMatch::apply(QImage& donor) const
{
    if (m_identity || donor.depth() != 32 || donor.isNull())
        return;
    const int width = donor.width(), height = donor.height();
    // Each pixel's place between block centres along x, shared by every row.
    std::vector<int> left(static_cast<size_t>(width));
    std::vector<float> weight(static_cast<size_t>(width));
    for (int x = 0; x < width; ++x) {
        const float f = std::clamp((float(x) + 0.5f) * GridColumns / float(width) - 0.5f, 0.0f, float(GridColumns - 1));
        left[size_t(x)] = std::min(int(f), GridColumns - 2);
        weight[size_t(x)] = f - float(left[size_t(x)]);
    }
    cv::parallel_for_(cv::Range(0, height), [&](const cv::Range& range) {
        std::array<std::array<float, GridColumns>, 3> rowGain{}, rowOffset{};
        std::array<std::vector<float>, 3> gain, offset;
        for (size_t c = 0; c < 3; ++c) {
            gain[c].resize(size_t(width));
            offset[c].resize(size_t(width));
        }
        for (int y = range.start; y < range.end; ++y) {
            const float f = std::clamp((float(y) + 0.5f) * GridRows / float(height) - 0.5f, 0.0f, float(GridRows - 1));
            const int top = std::min(int(f), GridRows - 2);
            const float wy = f - float(top);
            for (size_t c = 0; c < 3; ++c) {
                const float* g0 = m_gain[c].ptr<float>(top);
                const float* g1 = m_gain[c].ptr<float>(top + 1);
                const float* o0 = m_offset[c].ptr<float>(top);
                const float* o1 = m_offset[c].ptr<float>(top + 1);
                for (int j = 0; j < GridColumns; ++j) {
                    rowGain[c][size_t(j)] = g0[j] + (g1[j] - g0[j]) * wy;
                    rowOffset[c][size_t(j)] = o0[j] + (o1[j] - o0[j]) * wy;
                }
                for (int x = 0; x < width; ++x) {
                    const int j = left[size_t(x)];
                    const float w = weight[size_t(x)];
                    gain[c][size_t(x)] = rowGain[c][size_t(j)] + (rowGain[c][size_t(j + 1)] - rowGain[c][size_t(j)]) * w;
                    offset[c][size_t(x)] = rowOffset[c][size_t(j)] + (rowOffset[c][size_t(j + 1)] - rowOffset[c][size_t(j)]) * w;
                }
            }
            uchar* line = donor.scanLine(y);
            for (int x = 0; x < width; ++x) {
                uchar* p = line + 4 * x;
                if (p[3] == 0)
                    continue;
                for (size_t c = 0; c < 3; ++c) {
                    const float v = gain[c][size_t(x)] * m_curve[c][p[c]] + offset[c][size_t(x)];
                    p[c] = uchar(std::clamp(int(v + 0.5f), 0, 255));
                }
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
