#include "tools/consensusremoval.h"

#include "core/cvimage.h"
#include "core/reductionfactor.h"
#include "tools/donorpixels.h"
#include "tools/foregroundmap.h"
#include "tools/seamblend.h"

#include <QElapsedTimer>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/imgproc/detail/gcgraph.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <new>

namespace {

// The decision is made on at most this many pixels: objects worth removing stay several pixels
// across, and the whole decision costs a fraction of reading the photos once.
constexpr double DecisionPixels = 500000.0;
// An object in main outlines its region more strongly in main than the donor does by this factor;
// a region whose outline is about as strong in both is left as it is.
constexpr double ContextMargin = 1.25;
// Splitting a region between main's object and the donor's: the least outline step that seeds the
// donor's side, the cost of cutting between two pixels where neither frame changes, the step (L1
// over three channels) over which that cost falls by e, and the least reduced area of each side.
constexpr float SplitSeed = 40.0f;
constexpr float SplitSmoothness = 40.0f;
constexpr float SplitEdge = 24.0f;
constexpr int SplitArea = 6;
// The graph cut's costs, in units of the threshold's distance: how far a pixel's colours differ is
// capped, a pixel that already shows the scene costs a little to replace, and every seam edge
// costs a floor so the outline stays short.
constexpr float CostCap = 4.0f;
constexpr float ReplaceFloor = 0.05f;
constexpr float SeamFloor = 0.2f;
constexpr float Forbidden = 1.0e6f;
// How far, in reduced pixels, the cut may move a region's outline outwards.
constexpr int CutMargin = 3;
// How far, in full-resolution pixels beyond the reduced outline, an object's soft rim is followed.
constexpr int RimReach = 3;
constexpr quint32 AlphaBits = 0xFF000000u;
// The side of the blocks on which the removal finds the replaced areas.
constexpr int PatchBlock = 8;
// Marks of a pixel where main differs from a donor: no other donor agrees with main there, or one
// does.
constexpr uchar Alone = 128;
constexpr uchar WithCompany = 255;

struct Frame
{
    cv::Mat small; // CV_8UC4, smoothed
    cv::Mat reduced; // CV_8UC4, the area average alone, whose steps the smoothing would halve
    cv::Mat valid; // CV_8UC1, 255 inside the footprint and area (always set for main)
    const QImage* image = nullptr;
    QPolygon area;
};

inline int distance2(const uchar* a, const uchar* b)
{
    const int db = int(a[0]) - int(b[0]);
    const int dg = int(a[1]) - int(b[1]);
    const int dr = int(a[2]) - int(b[2]);
    return db * db + dg * dg + dr * dr;
}

// Row y of every frame's smoothed pixels and validity.
void frameRows(const std::vector<Frame>& frames, int y, std::vector<const uchar*>& row,
               std::vector<const uchar*>& valid)
{
    for (size_t i = 0; i < frames.size(); ++i) {
        row[i] = frames[i].small.ptr<uchar>(y);
        valid[i] = frames[i].valid.ptr<uchar>(y);
    }
}

// The bounding box of component c from connectedComponentsWithStats' statistics.
cv::Rect componentBox(const cv::Mat& stats, int c)
{
    return cv::Rect(stats.at<int>(c, cv::CC_STAT_LEFT), stats.at<int>(c, cv::CC_STAT_TOP),
                    stats.at<int>(c, cv::CC_STAT_WIDTH), stats.at<int>(c, cv::CC_STAT_HEIGHT));
}

bool usable(const QImage& main, const ConsensusDonor& donor)
{
    return donor.image && donor.image->depth() == 32 && donor.image->size() == main.size()
        && !donor.area.isEmpty();
}

// Among the donors with eligible[k] set at pixel x (and valid there), the one closest to what the
// frames agree on: the most frames within the threshold of it, then the smallest summed distance
// to all frames. Returns k + 1, or 0 when none is eligible.
int consensusDonor(const std::vector<Frame>& frames, const std::vector<const uchar*>& rows,
                   const std::vector<const uchar*>& validRows, const uchar* eligible, int x,
                   int threshold)
{
    const int count = int(frames.size());
    int best = 0;
    int bestSupport = -1;
    qint64 bestSum = 0;
    for (int k = 1; k < count; ++k) {
        if (!eligible[k - 1] || !validRows[k][x])
            continue;
        int support = 0;
        qint64 sum = 0;
        for (int j = 0; j < count; ++j) {
            if (!validRows[j][x])
                continue;
            const int d = distance2(rows[k] + 4 * x, rows[j] + 4 * x);
            support += d < threshold;
            sum += d;
        }
        if (support > bestSupport || (support == bestSupport && sum < bestSum)) {
            best = k;
            bestSupport = support;
            bestSum = sum;
        }
    }
    return best;
}

inline int distance1(const uchar* a, const uchar* b)
{
    return std::abs(int(a[0]) - int(b[0])) + std::abs(int(a[1]) - int(b[1]))
        + std::abs(int(a[2]) - int(b[2]));
}

// The change across the outline of component label (inside box) in main and in the donor: for each
// pixel of the component and each 4-neighbour outside it, the largest colour step along that
// direction from one pixel inside to one pixel outside the pair, where the donor is valid; summed
// per pixel of the component and over the whole outline. The smoothed difference spreads a region
// about a pixel beyond an object, so its silhouette lies on one of those three steps. Texture
// changes as much within a side as across a continuing outline, so only a silhouette makes one
// frame's sum stand out.
struct Outline
{
    cv::Mat mainSteps; // CV_32FC1 over the box
    cv::Mat donorSteps;
    double mainSum = 0;
    double donorSum = 0;
};

const int StepX[4] = {-1, 1, 0, 0};
const int StepY[4] = {0, 0, -1, 1};

Outline outlineSteps(const cv::Mat& components, int label, const cv::Rect& box, const cv::Mat& main,
                     const cv::Mat& donor, const cv::Mat& valid)
{
    Outline outline;
    outline.mainSteps = cv::Mat::zeros(box.size(), CV_32FC1);
    outline.donorSteps = cv::Mat::zeros(box.size(), CV_32FC1);
    const cv::Rect bounds(0, 0, components.cols, components.rows);
    const auto step = [&](const cv::Mat& frame, int x, int y, int i, int from) {
        const cv::Point a(x + from * StepX[i], y + from * StepY[i]);
        const cv::Point b(a.x + StepX[i], a.y + StepY[i]);
        if (!bounds.contains(a) || !bounds.contains(b) || !valid.at<uchar>(a)
            || !valid.at<uchar>(b))
            return 0;
        return distance1(frame.ptr<uchar>(a.y) + 4 * a.x, frame.ptr<uchar>(b.y) + 4 * b.x);
    };
    for (int y = box.y; y < box.y + box.height; ++y) {
        const int* row = components.ptr<int>(y);
        float* mainRow = outline.mainSteps.ptr<float>(y - box.y) - box.x;
        float* donorRow = outline.donorSteps.ptr<float>(y - box.y) - box.x;
        for (int x = box.x; x < box.x + box.width; ++x) {
            if (row[x] != label || !valid.at<uchar>(y, x))
                continue;
            for (int i = 0; i < 4; ++i) {
                const cv::Point out(x + StepX[i], y + StepY[i]);
                if (!bounds.contains(out) || components.at<int>(out) == label
                    || !valid.at<uchar>(out))
                    continue;
                mainRow[x] += float(std::max(
                    {step(main, x, y, i, -1), step(main, x, y, i, 0), step(main, x, y, i, 1)}));
                donorRow[x] += float(std::max(
                    {step(donor, x, y, i, -1), step(donor, x, y, i, 0), step(donor, x, y, i, 1)}));
            }
        }
    }
    outline.mainSum = cv::sum(outline.mainSteps)[0];
    outline.donorSum = cv::sum(outline.donorSteps)[0];
    return outline;
}

// One difference region may join an object of main to one of the donor's own: then part of its
// outline is main's silhouette and part the donor's. A binary cut over the region's pixels, seeded
// where one frame's step along the outline clearly exceeds the other's, with a smoothness that is
// cheap only where both frames change (where the two objects meet), splits it into the side of
// main's object and the side of the donor's. Returns 255 on main's side over box when both sides
// are clear on their own outline, or an empty matrix when the region shows one object.
cv::Mat mainSide(const cv::Mat& components, int label, const cv::Rect& box, const Outline& outline,
                 const cv::Mat& main, const cv::Mat& donor)
{
    cv::Mat seeds(box.size(), CV_32FC1);
    bool donorSeeded = false;
    for (int y = 0; y < box.height; ++y) {
        const float* m = outline.mainSteps.ptr<float>(y);
        const float* d = outline.donorSteps.ptr<float>(y);
        float* out = seeds.ptr<float>(y);
        for (int x = 0; x < box.width; ++x) {
            const float forMain = m[x] - float(ContextMargin) * d[x];
            const float forDonor = d[x] - float(ContextMargin) * m[x];
            out[x] = forMain > 0 ? forMain : forDonor > 0 ? -forDonor : 0.0f;
            donorSeeded = donorSeeded || forDonor > SplitSeed;
        }
    }
    if (!donorSeeded)
        return cv::Mat();

    cv::Mat node(box.size(), CV_32SC1, cv::Scalar(-1));
    int nodes = 0;
    for (int y = 0; y < box.height; ++y) {
        const int* row = components.ptr<int>(box.y + y) + box.x;
        for (int x = 0; x < box.width; ++x)
            if (row[x] == label)
                node.at<int>(y, x) = nodes++;
    }
    cv::detail::GCGraph<float> graph(unsigned(nodes), unsigned(2 * nodes));
    for (int y = 0; y < box.height; ++y)
        for (int x = 0; x < box.width; ++x)
            if (node.at<int>(y, x) >= 0) {
                graph.addVtx();
                const float seed = seeds.at<float>(y, x);
                // Source is main's side.
                graph.addTermWeights(node.at<int>(y, x), std::max(0.0f, seed),
                                     std::max(0.0f, -seed));
            }
    const auto link = [&](int x, int y, int nx, int ny) {
        const int a = node.at<int>(y, x);
        const int b = node.at<int>(ny, nx);
        if (a < 0 || b < 0)
            return;
        const int gx = box.x + x, gy = box.y + y, gnx = box.x + nx, gny = box.y + ny;
        const int both =
            std::min(distance1(main.ptr<uchar>(gy) + 4 * gx, main.ptr<uchar>(gny) + 4 * gnx),
                     distance1(donor.ptr<uchar>(gy) + 4 * gx, donor.ptr<uchar>(gny) + 4 * gnx));
        const float w = SplitSmoothness * std::exp(-float(both) / SplitEdge);
        graph.addEdges(a, b, w, w);
    };
    for (int y = 0; y < box.height; ++y)
        for (int x = 0; x < box.width; ++x) {
            if (x + 1 < box.width)
                link(x, y, x + 1, y);
            if (y + 1 < box.height)
                link(x, y, x, y + 1);
        }
    graph.maxFlow();

    cv::Mat side = cv::Mat::zeros(box.size(), CV_8UC1);
    double mainOfMain = 0, donorOfMain = 0, mainOfDonor = 0, donorOfDonor = 0;
    int mainArea = 0, donorArea = 0;
    for (int y = 0; y < box.height; ++y)
        for (int x = 0; x < box.width; ++x) {
            const int v = node.at<int>(y, x);
            if (v < 0)
                continue;
            const double m = outline.mainSteps.at<float>(y, x);
            const double d = outline.donorSteps.at<float>(y, x);
            if (graph.inSourceSegment(v)) {
                side.at<uchar>(y, x) = 255;
                ++mainArea;
                mainOfMain += m;
                donorOfMain += d;
            } else {
                ++donorArea;
                mainOfDonor += m;
                donorOfDonor += d;
            }
        }
    const bool clear = mainArea >= SplitArea && donorArea >= SplitArea
        && mainOfMain > ContextMargin * donorOfMain && donorOfDonor > ContextMargin * mainOfDonor;
    return clear ? side : cv::Mat();
}

// Binary graph cut of one moved region over its box grown by CutMargin: each pixel keeps main or
// takes its replacement label. Keeping a moved pixel costs how far main is from the donor there;
// replacing a pixel that already shows the scene costs a little plus that distance; a seam between
// two pixels costs a floor plus how far main and the donor differ at both, so seams run where the
// photos agree and never through an object. Writes the replaced pixels' labels into result.
void cutRegion(const std::vector<Frame>& frames, const cv::Mat& moved, const cv::Mat& choice,
               const cv::Mat& components, int label, const cv::Rect& regionBox, int threshold,
               cv::Mat& result)
{
    const cv::Rect box =
        (regionBox + cv::Point(-CutMargin, -CutMargin) + cv::Size(2 * CutMargin, 2 * CutMargin))
        & cv::Rect(0, 0, moved.cols, moved.rows);

    // The region's most used donor replaces the pixels around it that it does not cover itself.
    std::vector<int> uses(frames.size(), 0);
    for (int y = regionBox.y; y < regionBox.y + regionBox.height; ++y)
        for (int x = regionBox.x; x < regionBox.x + regionBox.width; ++x)
            if (components.at<int>(y, x) == label)
                ++uses[choice.at<uchar>(y, x)];
    const int dominant = int(std::max_element(uses.begin() + 1, uses.end()) - uses.begin());

    const float scale = 1.0f / std::sqrt(float(threshold));
    cv::Mat labels(box.size(), CV_8UC1);
    cv::Mat cost(box.size(), CV_32FC1);
    cv::Mat node(box.size(), CV_32SC1, cv::Scalar(-1));
    const cv::Mat& main = frames[0].small;
    int nodes = 0;
    for (int y = 0; y < box.height; ++y)
        for (int x = 0; x < box.width; ++x) {
            const int gx = box.x + x;
            const int gy = box.y + y;
            const int other = components.at<int>(gy, gx);
            // Other moved regions are cut on their own.
            if (other != 0 && other != label)
                continue;
            int k = other == label ? choice.at<uchar>(gy, gx) : dominant;
            // One donor per region wherever it shows the same as the one chosen: mixing donors
            // that tie pixel by pixel would scatter seams through the patch.
            if (k > 0 && k != dominant && frames[dominant].valid.at<uchar>(gy, gx)
                && distance2(frames[k].small.ptr<uchar>(gy) + 4 * gx,
                             frames[dominant].small.ptr<uchar>(gy) + 4 * gx)
                    < threshold)
                k = dominant;
            if (k > 0 && !frames[k].valid.at<uchar>(gy, gx))
                k = 0;
            labels.at<uchar>(y, x) = uchar(k);
            cost.at<float>(y, x) = k > 0
                ? std::min(
                    CostCap,
                    scale
                        * std::sqrt(float(distance2(main.ptr<uchar>(gy) + 4 * gx,
                                                    frames[k].small.ptr<uchar>(gy) + 4 * gx))))
                : CostCap;
            node.at<int>(y, x) = nodes++;
        }

    cv::detail::GCGraph<float> graph(unsigned(nodes), unsigned(4 * nodes));
    for (int y = 0; y < box.height; ++y)
        for (int x = 0; x < box.width; ++x) {
            const int v = node.at<int>(y, x);
            if (v < 0)
                continue;
            graph.addVtx();
            const bool border = x == 0 || y == 0 || x == box.width - 1 || y == box.height - 1;
            const bool movedHere = components.at<int>(box.y + y, box.x + x) == label;
            float keepCost = movedHere ? cost.at<float>(y, x) : 0.0f;
            float replaceCost = movedHere ? 0.0f : ReplaceFloor + cost.at<float>(y, x);
            if (labels.at<uchar>(y, x) == 0 || (border && !movedHere))
                replaceCost = Forbidden;
            if (labels.at<uchar>(y, x) == 0)
                keepCost = 0.0f;
            // Source is keep: a kept pixel pays its sink weight, a replaced one its source weight.
            graph.addTermWeights(v, replaceCost, keepCost);
        }
    for (int y = 0; y < box.height; ++y)
        for (int x = 0; x < box.width; ++x) {
            const int v = node.at<int>(y, x);
            if (v < 0)
                continue;
            const float here = cost.at<float>(y, x);
            if (x + 1 < box.width && node.at<int>(y, x + 1) >= 0) {
                const float w =
                    SeamFloor + std::min(CostCap, 0.5f * (here + cost.at<float>(y, x + 1)));
                graph.addEdges(v, node.at<int>(y, x + 1), w, w);
            }
            if (y + 1 < box.height && node.at<int>(y + 1, x) >= 0) {
                const float w =
                    SeamFloor + std::min(CostCap, 0.5f * (here + cost.at<float>(y + 1, x)));
                graph.addEdges(v, node.at<int>(y + 1, x), w, w);
            }
        }
    graph.maxFlow();
    for (int y = 0; y < box.height; ++y)
        for (int x = 0; x < box.width; ++x) {
            const int v = node.at<int>(y, x);
            if (v >= 0 && !graph.inSourceSegment(v) && labels.at<uchar>(y, x) > 0)
                result.at<uchar>(box.y + y, box.x + x) = labels.at<uchar>(y, x);
        }
}

struct Refined
{
    qint64 pixels = 0;
    QRect changed;
};

// Brings one reduced region to full resolution in labels. The reduced outline is only known to
// within a reduced pixel: deep inside it every pixel is replaced; in a band around it, those whose
// 3x3-smoothed colours differ from the donor's by half the threshold's distance (an object's body
// and its soft rim), then one more pixel. Pixels where main already shows the scene keep label 0.
Refined refineRegion(const QImage& main, const std::vector<Frame>& frames, const cv::Mat& small,
                     const cv::Mat& components, int label, const cv::Rect& smallBox, int factor,
                     int threshold, QImage& labels)
{
    Refined refined;
    const int width = main.width();
    const int height = main.height();
    const int reach = factor + RimReach;
    const int grow = reach / factor + 2;
    const cv::Rect grownBox = (smallBox + cv::Point(-grow, -grow) + cv::Size(2 * grow, 2 * grow))
        & cv::Rect(0, 0, small.cols, small.rows);
    const int x0 = grownBox.x * factor;
    const int y0 = grownBox.y * factor;
    const int x1 =
        grownBox.x + grownBox.width == small.cols ? width : (grownBox.x + grownBox.width) * factor;
    const int y1 = grownBox.y + grownBox.height == small.rows
        ? height
        : (grownBox.y + grownBox.height) * factor;
    const cv::Rect rect(x0, y0, x1 - x0, y1 - y0);

    cv::Mat up(rect.size(), CV_8UC1);
    for (int y = 0; y < rect.height; ++y) {
        const int sy = std::min((y0 + y) / factor, small.rows - 1);
        const int* c = components.ptr<int>(sy);
        const uchar* s = small.ptr<uchar>(sy);
        uchar* out = up.ptr<uchar>(y);
        for (int x = 0; x < rect.width; ++x) {
            const int sx = std::min((x0 + x) / factor, small.cols - 1);
            out[x] = c[sx] == label ? s[sx] : 0;
        }
    }
    cv::Mat inner, nearLabels;
    const cv::Mat mask = up != 0;
    cv::erode(mask, inner,
              cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * factor + 1, 2 * factor + 1)));
    cv::dilate(up, nearLabels,
               cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * reach + 1, 2 * reach + 1)));

    // Where the smoothed main differs from the smoothed donor that the band would take.
    cv::Mat mainBlur;
    cv::blur(cvView(main)(rect), mainBlur, cv::Size(3, 3));
    cv::Mat differs = cv::Mat::zeros(rect.size(), CV_8UC1);
    const int bandThreshold = threshold / 4;
    std::vector<bool> used(frames.size(), false);
    for (int y = 0; y < rect.height; ++y)
        for (int x = 0; x < rect.width; ++x)
            used[nearLabels.at<uchar>(y, x)] = true;
    for (size_t k = 1; k < frames.size(); ++k) {
        if (!used[k])
            continue;
        cv::Mat donorBlur;
        cv::blur(cvView(*frames[k].image)(rect), donorBlur, cv::Size(3, 3));
        for (int y = 0; y < rect.height; ++y) {
            const uchar* m = mainBlur.ptr<uchar>(y);
            const uchar* d = donorBlur.ptr<uchar>(y);
            const uchar* n = nearLabels.ptr<uchar>(y);
            uchar* out = differs.ptr<uchar>(y);
            for (int x = 0; x < rect.width; ++x)
                if (n[x] == k && distance2(m + 4 * x, d + 4 * x) >= bandThreshold)
                    out[x] = 255;
        }
    }
    cv::Mat replaced = inner | (differs & (nearLabels != 0));
    cv::Mat rim;
    cv::dilate(replaced, rim, cv::Mat());
    replaced = replaced | (rim & (nearLabels != 0));

    std::vector<std::pair<int, int>> spans;
    std::vector<int> crossings;
    int left = INT_MAX, right = INT_MIN, top = INT_MAX, bottom = INT_MIN;
    for (int y = 0; y < rect.height; ++y) {
        const uchar* r = replaced.ptr<uchar>(y);
        const uchar* n = nearLabels.ptr<uchar>(y);
        uchar* out = labels.scanLine(y0 + y) + x0;
        for (size_t k = 1; k < frames.size(); ++k) {
            if (!used[k])
                continue;
            const auto* donor =
                reinterpret_cast<const quint32*>(frames[k].image->constScanLine(y0 + y)) + x0;
            polygonRowSpans(frames[k].area, y0 + y, x0, x1 - 1, spans, crossings);
            for (const auto& span : spans)
                for (int x = span.first - x0; x < span.second - x0; ++x) {
                    if (!r[x] || n[x] != k || (donor[x] & AlphaBits) == 0 || out[x] != 0)
                        continue;
                    out[x] = uchar(k);
                    ++refined.pixels;
                    left = std::min(left, x);
                    right = std::max(right, x);
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
        }
    }
    if (refined.pixels > 0)
        refined.changed = QRect(QPoint(x0 + left, y0 + top), QPoint(x0 + right, y0 + bottom));
    return refined;
}

bool stopped(const std::atomic_bool* cancelled)
{
    return cancelled && cancelled->load(std::memory_order_relaxed);
}

ConsensusRemoval findUnguarded(const QImage& main, const std::vector<ConsensusDonor>& donors,
                               int threshold, const ConsensusProgress& progress,
                               const std::atomic_bool* cancelled)
{
    QElapsedTimer timer;
    timer.start();
    const auto report = [&](int percent) {
        if (progress)
            progress(percent);
    };
    ConsensusRemoval removal;
    const int donorCount = int(donors.size());
    if (main.isNull() || main.depth() != 32 || donorCount == 0 || donorCount > 254
        || stopped(cancelled))
        return removal;
    report(0);

    // The last few columns and rows that do not fill a reduced pixel take the nearest one's
    // decision.
    const int factor = reductionFactor(main.width(), main.height(), DecisionPixels);
    const int columns = std::max(1, main.width() / factor);
    const int rows = std::max(1, main.height() / factor);
    const cv::Rect used(0, 0, std::min(main.width(), columns * factor),
                        std::min(main.height(), rows * factor));
    std::vector<Frame> frames(static_cast<size_t>(donorCount) + 1);
    const auto reduce = [&](Frame& frame, const QImage& image) {
        cv::resize(cvView(image)(used), frame.reduced, cv::Size(columns, rows), 0, 0,
                   cv::INTER_AREA);
        // Light smoothing so that noise, JPEG blocks and sub-pixel misalignment do not count.
        cv::GaussianBlur(frame.reduced, frame.small, cv::Size(3, 3), 0);
    };
    reduce(frames[0], main);
    frames[0].valid = cv::Mat(rows, columns, CV_8UC1, cv::Scalar(255));
    frames[0].image = &main;
    for (int k = 0; k < donorCount; ++k) {
        Frame& frame = frames[size_t(k) + 1];
        frame.valid = cv::Mat::zeros(rows, columns, CV_8UC1);
        if (!usable(main, donors[size_t(k)])) {
            frame.small = cv::Mat::zeros(rows, columns, CV_8UC4);
            frame.reduced = frame.small;
            continue;
        }
        frame.image = donors[size_t(k)].image;
        frame.area = donors[size_t(k)].area;
        reduce(frame, *frame.image);
        // Valid where the whole reduced pixel lies in the footprint and inside the area.
        std::vector<cv::Point> outline;
        for (const QPoint& p : frame.area)
            outline.emplace_back(int(std::floor(double(p.x()) * columns / used.width)),
                                 int(std::floor(double(p.y()) * rows / used.height)));
        cv::fillPoly(frame.valid, std::vector<std::vector<cv::Point>>{outline}, cv::Scalar(255));
        cv::erode(frame.valid, frame.valid, cv::Mat());
        cv::Mat alpha;
        cv::extractChannel(frame.reduced, alpha, 3);
        frame.valid &= alpha == 255;
        if (stopped(cancelled))
            return removal;
    }
    report(25);

    // Where main differs from each donor, and where the frames that agree with that donor
    // outnumber those that agree with main.
    std::vector<cv::Mat> differs(static_cast<size_t>(donorCount)),
        outvoted(static_cast<size_t>(donorCount));
    for (int k = 0; k < donorCount; ++k) {
        differs[size_t(k)] = cv::Mat::zeros(rows, columns, CV_8UC1);
        outvoted[size_t(k)] = cv::Mat::zeros(rows, columns, CV_8UC1);
    }
    cv::parallel_for_(cv::Range(0, rows), [&](const cv::Range& range) {
        const int count = donorCount + 1;
        std::vector<const uchar*> row(static_cast<size_t>(count)),
            valid(static_cast<size_t>(count));
        std::vector<int> support(static_cast<size_t>(count));
        for (int y = range.start; y < range.end; ++y) {
            frameRows(frames, y, row, valid);
            for (int x = 0; x < columns; ++x) {
                for (int i = 0; i < count; ++i) {
                    support[size_t(i)] = 0;
                    if (!valid[size_t(i)][x])
                        continue;
                    for (int j = 0; j < count; ++j)
                        support[size_t(i)] += valid[size_t(j)][x]
                            && distance2(row[size_t(i)] + 4 * x, row[size_t(j)] + 4 * x)
                                < threshold;
                }
                for (int k = 1; k < count; ++k) {
                    if (!valid[size_t(k)][x]
                        || distance2(row[0] + 4 * x, row[size_t(k)] + 4 * x) < threshold)
                        continue;
                    bool company = false;
                    for (int j = 1; j < count && !company; ++j)
                        company = j != k && valid[size_t(j)][x]
                            && distance2(row[0] + 4 * x, row[size_t(j)] + 4 * x) < threshold;
                    differs[size_t(k - 1)].ptr<uchar>(y)[x] = company ? WithCompany : Alone;
                    outvoted[size_t(k - 1)].ptr<uchar>(y)[x] = support[size_t(k)] > support[0];
                }
            }
        }
    });
    if (stopped(cancelled))
        return removal;
    report(40);

    // Each donor's difference regions are judged by context. A region where main and a donor
    // differ holds an object in main or one in the donor. An object in main draws its silhouette
    // along the region's outline in main, while the donor shows the scene continuing across it;
    // an object in the donor does the opposite. So a region counts as moved in main when main's
    // edge energy along its outline exceeds the donor's by ContextMargin. Counting frames cannot
    // settle this alone: with main, A and B, an object that main and A share looks like the scene
    // to a vote of two against one. The vote only tips a close call: where the frames agreeing
    // with the donor outnumber those agreeing with main over most of the region, main's outline
    // need only not be clearly weaker. With one donor every region is such a close call, and the
    // outline alone decides. Pixels where another donor agrees with main are judged apart from
    // those where none does: one region may join an object of main to one of the donor's own.
    // A part judged to hold main's object is then split between main's silhouette and the
    // donor's, and so is the whole region it belongs to.
    std::vector<cv::Mat> judged(static_cast<size_t>(donorCount));
    const cv::Mat body = cv::getStructuringElement(cv::MORPH_CROSS, cv::Size(3, 3));
    for (int k = 0; k < donorCount; ++k) {
        judged[size_t(k)] = cv::Mat::zeros(rows, columns, CV_8UC1);
        if (cv::countNonZero(differs[size_t(k)]) == 0)
            continue;
        const Frame& donor = frames[size_t(k) + 1];
        for (const uchar part : {Alone, WithCompany}) {
            cv::Mat region = differs[size_t(k)] == part;
            cv::morphologyEx(region, region, cv::MORPH_OPEN, body);
            cv::Mat components, stats, centroids;
            const int count =
                cv::connectedComponentsWithStats(region, components, stats, centroids, 8, CV_32S);
            for (int c = 1; c < count; ++c) {
                if (stopped(cancelled))
                    return removal;
                const cv::Rect box = componentBox(stats, c);
                const Outline outline =
                    outlineSteps(components, c, box, frames[0].reduced, donor.reduced, donor.valid);
                const cv::Mat inside = components(box) == c;
                const int votes = cv::countNonZero(outvoted[size_t(k)](box) & inside);
                const bool outvotedMain = 2 * votes > stats.at<int>(c, cv::CC_STAT_AREA);
                const double margin = outvotedMain ? 1.0 / ContextMargin : ContextMargin;
                if (outline.mainSum <= 0 || outline.mainSum <= margin * outline.donorSum)
                    continue;
                const cv::Mat side =
                    mainSide(components, c, box, outline, frames[0].reduced, donor.reduced);
                judged[size_t(k)](box).setTo(255, side.empty() ? inside : side);
            }
        }

        // A difference region that holds main's object may also hold one of the donor's own
        // next to it; its parts above do not show that, so the whole region is split along the
        // silhouettes of its outline, and the donor's side is not replaced. Only regions judged
        // to hold main's object are split: a part judged alone would weigh texture against an
        // object's outline.
        cv::Mat whole, wholeComponents, wholeStats, wholeCentroids;
        cv::morphologyEx(differs[size_t(k)] != 0, whole, cv::MORPH_OPEN, body);
        const int wholeCount = cv::connectedComponentsWithStats(whole, wholeComponents, wholeStats,
                                                                wholeCentroids, 8, CV_32S);
        for (int w = 1; w < wholeCount; ++w) {
            if (stopped(cancelled))
                return removal;
            const cv::Rect box = componentBox(wholeStats, w);
            const cv::Mat inside = wholeComponents(box) == w;
            if (cv::countNonZero(judged[size_t(k)](box) & inside) == 0)
                continue;
            const Outline outline = outlineSteps(wholeComponents, w, box, frames[0].reduced,
                                                 donor.reduced, donor.valid);
            const cv::Mat side =
                mainSide(wholeComponents, w, box, outline, frames[0].reduced, donor.reduced);
            if (!side.empty())
                judged[size_t(k)](box).setTo(0, inside & (side == 0));
        }
    }
    report(55);

    // Moved pixels and the donor that shows the scene there: among the donors whose difference
    // with main was judged an object in main, the one closest to the consensus, so no donor's own
    // object is pasted in.
    cv::Mat moved = cv::Mat::zeros(rows, columns, CV_8UC1);
    cv::Mat choice = cv::Mat::zeros(rows, columns, CV_8UC1);
    cv::parallel_for_(cv::Range(0, rows), [&](const cv::Range& range) {
        const int count = donorCount + 1;
        std::vector<const uchar*> row(static_cast<size_t>(count)),
            valid(static_cast<size_t>(count));
        std::vector<uchar> eligible(static_cast<size_t>(donorCount));
        for (int y = range.start; y < range.end; ++y) {
            frameRows(frames, y, row, valid);
            for (int x = 0; x < columns; ++x) {
                bool any = false;
                for (int k = 0; k < donorCount; ++k) {
                    eligible[size_t(k)] = judged[size_t(k)].ptr<uchar>(y)[x];
                    any = any || eligible[size_t(k)];
                }
                if (!any)
                    continue;
                const int best = consensusDonor(frames, row, valid, eligible.data(), x, threshold);
                // Where main agrees with the donor chosen, it shows what the frames agree on.
                if (best == 0 || distance2(row[0] + 4 * x, row[size_t(best)] + 4 * x) < threshold)
                    continue;
                moved.ptr<uchar>(y)[x] = 255;
                choice.ptr<uchar>(y)[x] = uchar(best);
            }
        }
    });
    if (stopped(cancelled))
        return removal;
    report(65);

    cv::Mat components, stats, centroids;
    int count = cv::connectedComponentsWithStats(moved, components, stats, centroids, 8, CV_32S);
    cv::Mat small = cv::Mat::zeros(rows, columns, CV_8UC1);
    for (int c = 1; c < count; ++c) {
        if (stopped(cancelled))
            return removal;
        const cv::Rect box = componentBox(stats, c);
        cutRegion(frames, moved, choice, components, c, box, threshold, small);
    }
    report(80);

    removal.labels = QImage(main.size(), QImage::Format_Grayscale8);
    removal.labels.fill(0);
    count = cv::connectedComponentsWithStats(small != 0, components, stats, centroids, 8, CV_32S);
    for (int c = 1; c < count; ++c) {
        if (stopped(cancelled))
            return ConsensusRemoval();
        const cv::Rect box = componentBox(stats, c);
        const Refined refined = refineRegion(main, frames, small, components, c, box, factor,
                                             threshold, removal.labels);
        if (refined.pixels == 0)
            continue;
        removal.replacedPixels += refined.pixels;
        removal.changed |= refined.changed;
        ++removal.regions;
    }
    removal.milliseconds = double(timer.nsecsElapsed()) / 1.0e6;
    report(100);
    return removal;
}

} // namespace

ConsensusRemoval findMovingObjects(const QImage& main, const std::vector<ConsensusDonor>& donors,
                                   int threshold, const ConsensusProgress& progress,
                                   const std::atomic_bool* cancelled)
{
    try {
        return findUnguarded(main, donors, std::max(1, threshold), progress, cancelled);
    } catch (const cv::Exception&) {
    } catch (const std::bad_alloc&) {
    }
    return ConsensusRemoval();
}

QRect applyMovingObjectRemoval(QImage& image, const std::vector<ConsensusDonor>& donors,
                               const QImage& labels, bool blend)
{
    if (image.isNull() || image.depth() != 32 || labels.format() != QImage::Format_Grayscale8
        || labels.size() != image.size())
        return QRect();
    QRect written;
    try {
        const cv::Mat labelMat = cvView(labels);
        // The replaced areas are found on a map of blocks: a block is set when any pixel in it or
        // in a neighbouring block is replaced, so each connected area of pixels lies in one
        // connected area of blocks and is found without labelling the whole image.
        const int columns = (labels.width() + PatchBlock - 1) / PatchBlock;
        const int rows = (labels.height() + PatchBlock - 1) / PatchBlock;
        cv::Mat blocks;
        cv::resize(labelMat != 0, blocks, cv::Size(columns, rows), 0, 0, cv::INTER_AREA);
        cv::dilate(blocks != 0, blocks, cv::Mat());
        cv::Mat components, stats, centroids;
        const int count =
            cv::connectedComponentsWithStats(blocks, components, stats, centroids, 8, CV_32S);
        std::vector<int> blockOfColumn(size_t(labels.width()));
        for (int x = 0; x < labels.width(); ++x)
            blockOfColumn[size_t(x)] = int(qint64(x) * columns / labels.width());

        // Every donor's pixels are copied before any patch is blended, so that a patch next to
        // another donor's sees the scene along that border, not the object both replace.
        struct Patch
        {
            size_t donor;
            QRect box;
            QImage replaced;
        };
        std::vector<Patch> patches;
        std::vector<std::pair<int, int>> spans;
        std::vector<int> crossings;
        for (int c = 1; c < count; ++c) {
            const cv::Rect block = componentBox(stats, c);
            const QRect blockBox(block.x, block.y, block.width, block.height);
            const QRect area = QRect(QPoint(blockBox.left() * labels.width() / columns - 1,
                                            blockBox.top() * labels.height() / rows - 1),
                                     QPoint((blockBox.right() + 1) * labels.width() / columns + 1,
                                            (blockBox.bottom() + 1) * labels.height() / rows + 1))
                & labels.rect();
            for (size_t k = 0; k < donors.size() && k < 255; ++k) {
                const ConsensusDonor& donor = donors[k];
                if (!usable(image, donor))
                    continue;
                // Each donor's pixels in this area, so that each blend only sees the border of
                // its own patch.
                QImage replaced(area.size(), QImage::Format_Grayscale8);
                replaced.fill(0);
                int left = INT_MAX, right = INT_MIN, top = INT_MAX, bottom = INT_MIN;
                for (int y = area.top(); y <= area.bottom(); ++y) {
                    const int* component =
                        components.ptr<int>(int(qint64(y) * rows / labels.height()));
                    const uchar* label = labels.constScanLine(y);
                    const auto* from =
                        reinterpret_cast<const quint32*>(donor.image->constScanLine(y));
                    auto* to = reinterpret_cast<quint32*>(image.scanLine(y));
                    uchar* out = replaced.scanLine(y - area.top()) - area.left();
                    polygonRowSpans(donor.area, y, area.left(), area.right(), spans, crossings);
                    for (const auto& span : spans)
                        for (int x = span.first; x < span.second; ++x)
                            if (label[x] == k + 1 && component[blockOfColumn[size_t(x)]] == c
                                && (from[x] & AlphaBits) != 0) {
                                to[x] = from[x];
                                out[x] = 255;
                                left = std::min(left, x);
                                right = std::max(right, x);
                                top = std::min(top, y);
                                bottom = std::max(bottom, y);
                            }
                }
                if (left > right)
                    continue;
                const QRect box(QPoint(left, top), QPoint(right, bottom));
                written |= box;
                if (blend)
                    patches.push_back({k, box, replaced.copy(box.translated(-area.topLeft()))});
            }
        }
        for (const Patch& patch : patches)
            written |= blendReplacement(image, *donors[patch.donor].image, patch.replaced,
                                        patch.box.topLeft());
    } catch (const cv::Exception&) {
    } catch (const std::bad_alloc&) {
    }
    return written;
}
