#include "core/removal/seamblend.h"

#include "core/outofmemory.h"
#include "core/removal/donorpixels.h"
#include "core/robuststatistics.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <numeric>
#include <vector>

namespace {

// Boundary differences this close to the median always count: sensor noise and JPEG alone spread
// them by a few levels, and a flat surround would otherwise make its own noise an outlier.
constexpr float OutlierFloor = 12.0f;
constexpr float OutlierSigmas = 3.0f;
// The side of the cells in which border samples are judged against their neighbours, and the
// fewest neighbours that judge one; fewer, and every sample of the border judges.
constexpr int OutlierReach = 32;
constexpr size_t LeastNearSamples = 16;
// Neighbours whose differences spread more than this many times as widely as the whole border's
// hold more than one surface.
constexpr float LocalSpreadFactor = 3.0f;
// The taps of the pyramid's 5-tap Gaussian, [1 4 6 4 1] / 16, from offset -2 to 2.
constexpr float DownTaps[5] = {1.0f / 16, 4.0f / 16, 6.0f / 16, 4.0f / 16, 1.0f / 16};

struct BoundarySample
{
    int x;
    int y;
    float difference[3];
};

inline bool hasDonorPixel(const QImage& donor, int x, int y)
{
    return (reinterpret_cast<const quint32*>(donor.constScanLine(y))[x] & 0xFF000000u) != 0;
}

// Where boundary differences usually lie, per channel, and how far from there one may be.
struct Spread
{
    float centre[3];
    float limit[3];
};

Spread spreadOf(const std::vector<BoundarySample>& samples, const std::vector<size_t>& chosen)
{
    Spread spread;
    std::vector<float> values(chosen.size());
    for (int c = 0; c < 3; ++c) {
        for (size_t i = 0; i < chosen.size(); ++i)
            values[i] = samples[chosen[i]].difference[c];
        spread.centre[c] = median(values);
        for (size_t i = 0; i < chosen.size(); ++i)
            values[i] = std::abs(samples[chosen[i]].difference[c] - spread.centre[c]);
        spread.limit[c] =
            std::max(OutlierFloor, OutlierSigmas * float(MadToSigma) * median(values));
    }
    return spread;
}

// The spread samples near each other are judged by: centred on their own median where they agree
// nearly as closely as the whole border does, which is then one surface's difference; on the
// whole border's where they do not (part of them an object's band); and always as tolerant as the
// whole border's, so that a mixed neighbourhood lets no more through.
Spread localSpread(const std::vector<BoundarySample>& samples, const std::vector<size_t>& near,
                   const Spread& overall)
{
    const Spread local = spreadOf(samples, near);
    Spread spread = overall;
    for (int c = 0; c < 3; ++c)
        if (local.limit[c] > LocalSpreadFactor * overall.limit[c])
            return spread;
    std::copy(std::begin(local.centre), std::end(local.centre), spread.centre);
    return spread;
}

bool isFar(const BoundarySample& sample, const Spread& spread)
{
    for (int c = 0; c < 3; ++c)
        if (std::abs(sample.difference[c] - spread.centre[c]) > spread.limit[c])
            return true;
    return false;
}

// Drops the samples that are far, in any channel, from the others near them on the border: a band
// of an object the patch did not cover, or the dark edge of a warped photo's footprint. A surface
// lit differently in the two photos (a pillar in the sun beside a shaded deck) is a run of its own
// difference, and steers the correction over its part of the patch instead of being dropped as
// unlike the rest of the border. Samples are judged in cells of OutlierReach against the cell and
// its eight neighbours, or against the whole border where too few lie near.
void dropOutliers(std::vector<BoundarySample>& samples, const QSize& size)
{
    const int columns = size.width() / OutlierReach + 1;
    const int rows = size.height() / OutlierReach + 1;
    std::vector<std::vector<size_t>> cells(size_t(columns * rows));
    for (size_t i = 0; i < samples.size(); ++i)
        cells[size_t(samples[i].y / OutlierReach * columns + samples[i].x / OutlierReach)]
            .push_back(i);
    std::vector<size_t> all(samples.size());
    std::iota(all.begin(), all.end(), size_t(0));
    const Spread overall = spreadOf(samples, all);
    std::vector<uchar> far(samples.size(), 0);
    std::vector<size_t> near;
    for (int row = 0; row < rows; ++row)
        for (int column = 0; column < columns; ++column) {
            const std::vector<size_t>& cell = cells[size_t(row * columns + column)];
            if (cell.empty())
                continue;
            near.clear();
            for (int r = std::max(0, row - 1); r <= std::min(rows - 1, row + 1); ++r)
                for (int c = std::max(0, column - 1); c <= std::min(columns - 1, column + 1); ++c)
                    near.insert(near.end(), cells[size_t(r * columns + c)].begin(),
                                cells[size_t(r * columns + c)].end());
            const Spread spread =
                near.size() < LeastNearSamples ? overall : localSpread(samples, near, overall);
            for (size_t i : cell)
                far[i] = isFar(samples[i], spread);
        }
    size_t kept = 0;
    for (size_t i = 0; i < samples.size(); ++i)
        if (!far[i])
            samples[kept++] = samples[i];
    samples.resize(kept);
}

// Shepard interpolation with weights falling as 1 / r^2, the Poisson kernel of a disc or a half
// plane, so it matches the membrane closely. Each level of a Gaussian pyramid of (w D, w) spreads
// a sample's mass over about 4^l pixels; summing every level's contribution back up gives the
// 1 / r^2 fall-off, and the ratio of the colour sums to the weight sum is the correction. The
// result is the pyramid's half-resolution level with all coarser ones added: the finest level
// never holds more than the samples themselves, which lie outside the patch.
cv::Mat membraneSums(const std::vector<BoundarySample>& samples, const cv::Size& size)
{
    // The samples go straight into the half-resolution level with pyrDown's taps, so no
    // full-resolution buffer is needed.
    cv::Mat level = cv::Mat::zeros((size.height + 1) / 2, (size.width + 1) / 2, CV_32FC4);
    for (const BoundarySample& s : samples) {
        const cv::Vec4f value(s.difference[0], s.difference[1], s.difference[2], 1.0f);
        for (int j = std::max(0, (s.y - 1) / 2); j <= std::min(level.rows - 1, (s.y + 2) / 2);
             ++j) {
            const int dy = s.y - 2 * j;
            auto* row = level.ptr<cv::Vec4f>(j);
            for (int i = std::max(0, (s.x - 1) / 2); i <= std::min(level.cols - 1, (s.x + 2) / 2);
                 ++i)
                row[i] += value * (DownTaps[dy + 2] * DownTaps[s.x - 2 * i + 2]);
        }
    }
    // Down to a single pixel, which every sample reaches: every pixel of every level then gets
    // some weight on the way up.
    std::vector<cv::Mat> pyramid{level};
    while (pyramid.back().cols > 1 || pyramid.back().rows > 1) {
        cv::Mat coarser;
        cv::pyrDown(pyramid.back(), coarser);
        pyramid.push_back(coarser);
    }
    cv::Mat up;
    for (size_t l = pyramid.size() - 1; l > 0; --l) {
        cv::pyrUp(pyramid[l], up, pyramid[l - 1].size());
        pyramid[l - 1] += up;
    }
    return pyramid.front();
}

// Row y of pyrUp(sums) for a full-resolution row, up to a constant factor that the ratio of colour
// to weight cancels: [1 6 1] on even rows, [4 4] on odd ones, edges replicated.
void upRow(const cv::Mat& sums, int y, std::vector<cv::Vec4f>& out)
{
    const int j = y / 2;
    const int last = sums.rows - 1;
    const auto* centre = sums.ptr<cv::Vec4f>(j);
    const auto* next = sums.ptr<cv::Vec4f>(std::min(j + 1, last));
    out.resize(size_t(sums.cols));
    if (y % 2) {
        for (int i = 0; i < sums.cols; ++i)
            out[i] = 4.0f * (centre[i] + next[i]);
    } else {
        const auto* previous = sums.ptr<cv::Vec4f>(std::max(j - 1, 0));
        for (int i = 0; i < sums.cols; ++i)
            out[i] = previous[i] + 6.0f * centre[i] + next[i];
    }
}

inline cv::Vec4f upPixel(const std::vector<cv::Vec4f>& row, int x)
{
    const int i = x / 2;
    const int last = int(row.size()) - 1;
    if (x % 2)
        return 4.0f * (row[i] + row[std::min(i + 1, last)]);
    return row[std::max(i - 1, 0)] + 6.0f * row[i] + row[std::min(i + 1, last)];
}

inline uchar clampLevel(float value)
{
    return uchar(std::clamp(int(std::lround(value)), 0, 255));
}

// The bounding box of the replaced pixels inside area, patch's top-left pixel at topLeft; empty
// when there are none.
QRect patchBounds(const QImage& patch, const QPoint& topLeft, const QRect& area)
{
    int left = INT_MAX, right = INT_MIN, top = INT_MAX, bottom = INT_MIN;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const uchar* row = patch.constScanLine(y - topLeft.y()) - topLeft.x();
        int first = area.left();
        while (first <= area.right() && !row[first])
            ++first;
        if (first > area.right())
            continue;
        int last = area.right();
        while (!row[last])
            --last;
        left = std::min(left, first);
        right = std::max(right, last);
        top = std::min(top, y);
        bottom = y;
    }
    if (left > right)
        return QRect();
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

// 1 where the pixel is replaced, over box in its own coordinates.
cv::Mat patchMask(const QImage& patch, const QPoint& topLeft, const QRect& written,
                  const QRect& box)
{
    cv::Mat inPatch = cv::Mat::zeros(box.height(), box.width(), CV_8UC1);
    for (int y = written.top(); y <= written.bottom(); ++y) {
        const uchar* row = patch.constScanLine(y - topLeft.y()) - topLeft.x();
        uchar* out = inPatch.ptr<uchar>(y - box.top()) - box.left();
        for (int x = written.left(); x <= written.right(); ++x)
            out[x] = row[x] ? 1 : 0;
    }
    return inPatch;
}

// The pixels just outside the patch (4-neighbours) that the donor covers, with the image's
// difference from the donor there.
std::vector<BoundarySample> boundarySamples(const QImage& image, const QImage& donor,
                                            const cv::Mat& inPatch, const QRect& box)
{
    std::vector<BoundarySample> samples;
    const QRect donorArea = donor.rect();
    for (int y = 0; y < box.height(); ++y) {
        const uchar* above = y > 0 ? inPatch.ptr<uchar>(y - 1) : nullptr;
        const uchar* here = inPatch.ptr<uchar>(y);
        const uchar* below = y + 1 < box.height() ? inPatch.ptr<uchar>(y + 1) : nullptr;
        const int imageY = box.top() + y;
        for (int x = 0; x < box.width(); ++x) {
            if (here[x])
                continue;
            const bool touches = (x > 0 && here[x - 1]) || (x + 1 < box.width() && here[x + 1])
                || (above && above[x]) || (below && below[x]);
            const int imageX = box.left() + x;
            if (!touches || !donorArea.contains(imageX, imageY)
                || !hasDonorPixel(donor, imageX, imageY))
                continue;
            const uchar* i = image.constScanLine(imageY) + 4 * imageX;
            const uchar* d = donor.constScanLine(imageY) + 4 * imageX;
            samples.push_back({x,
                               y,
                               {float(i[0]) - float(d[0]), float(i[1]) - float(d[1]),
                                float(i[2]) - float(d[2])}});
        }
    }
    return samples;
}

// Adds to each replaced pixel of image, in the rows of written, the correction the membrane's
// sums give it.
void applyCorrection(QImage& image, const cv::Mat& sums, const cv::Mat& inPatch, const QRect& box,
                     const QRect& written)
{
    uchar* bits = image.bits();
    const qsizetype bytesPerLine = image.bytesPerLine();
    const int firstRow = written.top() - box.top();
    cv::parallel_for_(cv::Range(firstRow, firstRow + written.height()), [&](const cv::Range& rows) {
        std::vector<cv::Vec4f> upsampled;
        for (int y = rows.start; y < rows.end; ++y) {
            const uchar* here = inPatch.ptr<uchar>(y);
            uchar* pixels = bits + (box.top() + y) * bytesPerLine + 4 * box.left();
            upRow(sums, y, upsampled);
            for (int x = 0; x < box.width(); ++x) {
                if (!here[x])
                    continue;
                const cv::Vec4f v = upPixel(upsampled, x);
                uchar* p = pixels + 4 * x;
                for (int c = 0; c < 3; ++c)
                    p[c] = clampLevel(float(p[c]) + v[c] / v[3]);
            }
        }
    });
}

} // namespace

QImage replacedPixels(const QImage& donor, const QImage& mask, const QRect& rect,
                      const QPolygon& region)
{
    const QRect r = rect & mask.rect() & donor.rect();
    QImage result = OutOfMemory::checked(QImage(r.size(), QImage::Format_Grayscale8));
    result.fill(0);
    if (r.isEmpty() || region.isEmpty() || mask.depth() != 32 || donor.depth() != 32)
        return result;
    std::vector<std::pair<int, int>> spans;
    std::vector<int> crossings;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        const auto* m = reinterpret_cast<const quint32*>(mask.constScanLine(y));
        const auto* d = reinterpret_cast<const quint32*>(donor.constScanLine(y));
        uchar* out = result.scanLine(y - r.top()) - r.left();
        polygonRowSpans(region, y, r.left(), r.right(), spans, crossings);
        for (const auto& span : spans)
            for (int x = span.first; x < span.second; ++x)
                out[x] = (m[x] != 0 && (d[x] & 0xFF000000u) != 0) ? 255 : 0;
    }
    return result;
}

QImage unreplacedMarks(const QImage& mask, const QRect& rect, const QImage& replaced)
{
    const QRect r = rect & mask.rect();
    if (r.isEmpty() || mask.depth() != 32)
        return QImage();
    // replacedPixels starts at the same corner, and ends where the donor does.
    const QRect covered = QRect(r.topLeft(), replaced.size()) & r;
    QImage marks;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        const auto* m = reinterpret_cast<const quint32*>(mask.constScanLine(y));
        const bool rowCovered = y >= covered.top() && y <= covered.bottom();
        const uchar* done = rowCovered ? replaced.constScanLine(y - r.top()) - r.left() : nullptr;
        for (int x = r.left(); x <= r.right(); ++x) {
            if (m[x] == 0 || (done && x <= covered.right() && done[x] != 0))
                continue;
            if (marks.isNull()) {
                marks = OutOfMemory::checked(QImage(r.size(), QImage::Format_Grayscale8));
                marks.fill(0);
            }
            marks.scanLine(y - r.top())[x - r.left()] = 255;
        }
    }
    return marks;
}

QRect blendReplacement(QImage& image, const QImage& donor, const QImage& replaced,
                       const QPoint& topLeft)
{
    if (image.depth() != 32 || donor.depth() != 32 || replaced.isNull())
        return QRect();
    const QImage patch = replaced.format() == QImage::Format_Grayscale8
        ? replaced
        : OutOfMemory::checked(replaced.convertToFormat(QImage::Format_Grayscale8));
    const QRect area = QRect(topLeft, patch.size()) & image.rect();
    if (area.isEmpty())
        return QRect();
    const QRect written = patchBounds(patch, topLeft, area);
    if (written.isEmpty())
        return QRect();
    const QRect box = written.adjusted(-1, -1, 1, 1) & image.rect();
    const cv::Mat inPatch = patchMask(patch, topLeft, written, box);
    std::vector<BoundarySample> samples = boundarySamples(image, donor, inPatch, box);
    if (samples.empty())
        return QRect();
    dropOutliers(samples, QSize(inPatch.cols, inPatch.rows));
    if (samples.empty())
        return QRect();
    OutOfMemory::detach(image);
    applyCorrection(image, membraneSums(samples, inPatch.size()), inPatch, box, written);
    return written;
}
