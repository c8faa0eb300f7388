#include "core/removal/consensusremoval.h"

#include "core/cvimage.h"
#include "core/outofmemory.h"
#include "core/reductionfactor.h"
#include "core/removal/donorpixels.h"
#include "core/removal/foregroundmap.h"
#include "core/removal/reducedframe.h"
#include "core/removal/scenelabelling.h"
#include "core/removal/seamblend.h"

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

using Frame = ReducedFrame;

// Row y of every frame's smoothed pixels and validity.
void frameRows(const std::vector<Frame>& frames, int y, std::vector<const uchar*>& row,
               std::vector<const uchar*>& valid)
{
    for (size_t i = 0; i < frames.size(); ++i) {
        row[i] = frames[i].small.ptr<uchar>(y);
        valid[i] = frames[i].valid.ptr<uchar>(y);
    }
}

bool usable(const QImage& main, const ConsensusDonor& donor)
{
    return donor.image && donor.image->depth() == 32 && donor.image->size() == main.size()
        && !donor.area.isEmpty();
}

int usableDonors(const QImage& main, const std::vector<ConsensusDonor>& donors)
{
    return int(std::count_if(donors.begin(), donors.end(),
                             [&](const ConsensusDonor& donor) { return usable(main, donor); }));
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
            const int d = colourDistance2(rows[k] + 4 * x, rows[j] + 4 * x);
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

// The seeds of the cut that splits a region between main's object and the donor's: positive
// where main's step along the outline clearly exceeds the donor's, negative where the donor's
// clearly exceeds main's. Empty when no pixel seeds the donor's side strongly enough.
cv::Mat splitSeeds(const Outline& outline, const cv::Size& size)
{
    cv::Mat seeds(size, CV_32FC1);
    bool donorSeeded = false;
    for (int y = 0; y < size.height; ++y) {
        const float* m = outline.mainSteps.ptr<float>(y);
        const float* d = outline.donorSteps.ptr<float>(y);
        float* out = seeds.ptr<float>(y);
        for (int x = 0; x < size.width; ++x) {
            const float forMain = m[x] - float(ContextMargin) * d[x];
            const float forDonor = d[x] - float(ContextMargin) * m[x];
            out[x] = forMain > 0 ? forMain : forDonor > 0 ? -forDonor : 0.0f;
            donorSeeded = donorSeeded || forDonor > SplitSeed;
        }
    }
    return donorSeeded ? seeds : cv::Mat();
}

// The graph node of each pixel of component label over box, -1 elsewhere; nodes receives how many
// there are.
cv::Mat componentNodes(const cv::Mat& components, int label, const cv::Rect& box, int& nodes)
{
    cv::Mat node(box.size(), CV_32SC1, cv::Scalar(-1));
    nodes = 0;
    for (int y = 0; y < box.height; ++y) {
        const int* row = components.ptr<int>(box.y + y) + box.x;
        for (int x = 0; x < box.width; ++x)
            if (row[x] == label)
                node.at<int>(y, x) = nodes++;
    }
    return node;
}

// Cuts the nodes into main's side (the source) and the donor's: each pixel is pulled by its seed,
// and two neighbours are held together unless both frames change between them.
void cutSides(cv::detail::GCGraph<float>& graph, const cv::Mat& node, const cv::Mat& seeds,
              const cv::Rect& box, const cv::Mat& main, const cv::Mat& donor)
{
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
}

// 255 on main's side of the cut when both sides are clear on their own outline: each of at least
// SplitArea pixels, and its own frame's steps stronger there by ContextMargin; else empty.
cv::Mat clearMainSide(cv::detail::GCGraph<float>& graph, const cv::Mat& node,
                      const Outline& outline)
{
    cv::Mat side = cv::Mat::zeros(node.size(), CV_8UC1);
    double mainOfMain = 0, donorOfMain = 0, mainOfDonor = 0, donorOfDonor = 0;
    int mainArea = 0, donorArea = 0;
    for (int y = 0; y < node.rows; ++y)
        for (int x = 0; x < node.cols; ++x) {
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

// One difference region may join an object of main to one of the donor's own: then part of its
// outline is main's silhouette and part the donor's. A binary cut over the region's pixels, seeded
// where one frame's step along the outline clearly exceeds the other's, with a smoothness that is
// cheap only where both frames change (where the two objects meet), splits it into the side of
// main's object and the side of the donor's. Returns 255 on main's side over box when both sides
// are clear on their own outline, or an empty matrix when the region shows one object.
cv::Mat mainSide(const cv::Mat& components, int label, const cv::Rect& box, const Outline& outline,
                 const cv::Mat& main, const cv::Mat& donor)
{
    const cv::Mat seeds = splitSeeds(outline, box.size());
    if (seeds.empty())
        return cv::Mat();
    int nodes = 0;
    const cv::Mat node = componentNodes(components, label, box, nodes);
    cv::detail::GCGraph<float> graph(unsigned(nodes), unsigned(2 * nodes));
    cutSides(graph, node, seeds, box, main, donor);
    return clearMainSide(graph, node, outline);
}

// The region's most used donor, which replaces the pixels around it that it does not cover itself.
int dominantDonor(const cv::Mat& choice, const cv::Mat& components, int label,
                  const cv::Rect& regionBox, size_t frameCount)
{
    std::vector<int> uses(frameCount, 0);
    for (int y = regionBox.y; y < regionBox.y + regionBox.height; ++y)
        for (int x = regionBox.x; x < regionBox.x + regionBox.width; ++x)
            if (components.at<int>(y, x) == label)
                ++uses[choice.at<uchar>(y, x)];
    return int(std::max_element(uses.begin() + 1, uses.end()) - uses.begin());
}

// What the cut of one region weighs, per pixel of its box: the donor that would replace the pixel
// (0 where none can), how far main is from that donor there in units of the threshold's distance,
// capped, and the pixel's graph node (-1 for a pixel of another region, which is cut on its own).
struct CutPixels
{
    cv::Mat labels; // CV_8UC1
    cv::Mat cost; // CV_32FC1
    cv::Mat node; // CV_32SC1
    int nodes = 0;
};

CutPixels cutPixels(const std::vector<Frame>& frames, const cv::Mat& choice,
                    const cv::Mat& components, int label, const cv::Rect& box, int dominant,
                    int threshold)
{
    const float scale = 1.0f / std::sqrt(float(threshold));
    CutPixels cut;
    cut.labels = cv::Mat(box.size(), CV_8UC1);
    cut.cost = cv::Mat(box.size(), CV_32FC1);
    cut.node = cv::Mat(box.size(), CV_32SC1, cv::Scalar(-1));
    const cv::Mat& main = frames[0].small;
    for (int y = 0; y < box.height; ++y)
        for (int x = 0; x < box.width; ++x) {
            const int gx = box.x + x;
            const int gy = box.y + y;
            const int other = components.at<int>(gy, gx);
            if (other != 0 && other != label)
                continue;
            int k = other == label ? choice.at<uchar>(gy, gx) : dominant;
            // One donor per region wherever it shows the same as the one chosen: mixing donors
            // that tie pixel by pixel would scatter seams through the patch.
            if (k > 0 && k != dominant && frames[dominant].valid.at<uchar>(gy, gx)
                && colourDistance2(frames[k].small.ptr<uchar>(gy) + 4 * gx,
                                   frames[dominant].small.ptr<uchar>(gy) + 4 * gx)
                    < threshold)
                k = dominant;
            if (k > 0 && !frames[k].valid.at<uchar>(gy, gx))
                k = 0;
            cut.labels.at<uchar>(y, x) = uchar(k);
            cut.cost.at<float>(y, x) = k > 0
                ? std::min(CostCap,
                           scale
                               * std::sqrt(
                                   float(colourDistance2(main.ptr<uchar>(gy) + 4 * gx,
                                                         frames[k].small.ptr<uchar>(gy) + 4 * gx))))
                : CostCap;
            cut.node.at<int>(y, x) = cut.nodes++;
        }
    return cut;
}

// Keeping a moved pixel costs its distance; replacing a pixel that already shows the scene costs
// a little plus that distance. A pixel no donor covers, and the box's border outside the region,
// are kept.
void addCutTerminals(cv::detail::GCGraph<float>& graph, const CutPixels& cut,
                     const cv::Mat& components, int label, const cv::Rect& box)
{
    for (int y = 0; y < box.height; ++y)
        for (int x = 0; x < box.width; ++x) {
            const int v = cut.node.at<int>(y, x);
            if (v < 0)
                continue;
            graph.addVtx();
            const bool border = x == 0 || y == 0 || x == box.width - 1 || y == box.height - 1;
            const bool movedHere = components.at<int>(box.y + y, box.x + x) == label;
            float keepCost = movedHere ? cut.cost.at<float>(y, x) : 0.0f;
            float replaceCost = movedHere ? 0.0f : ReplaceFloor + cut.cost.at<float>(y, x);
            if (cut.labels.at<uchar>(y, x) == 0 || (border && !movedHere))
                replaceCost = Forbidden;
            if (cut.labels.at<uchar>(y, x) == 0)
                keepCost = 0.0f;
            // Source is keep: a kept pixel pays its sink weight, a replaced one its source weight.
            graph.addTermWeights(v, replaceCost, keepCost);
        }
}

// A seam between two pixels costs a floor plus their mean distance, capped.
void addCutSeams(cv::detail::GCGraph<float>& graph, const CutPixels& cut)
{
    const cv::Mat& node = cut.node;
    for (int y = 0; y < node.rows; ++y)
        for (int x = 0; x < node.cols; ++x) {
            const int v = node.at<int>(y, x);
            if (v < 0)
                continue;
            const float here = cut.cost.at<float>(y, x);
            if (x + 1 < node.cols && node.at<int>(y, x + 1) >= 0) {
                const float w =
                    SeamFloor + std::min(CostCap, 0.5f * (here + cut.cost.at<float>(y, x + 1)));
                graph.addEdges(v, node.at<int>(y, x + 1), w, w);
            }
            if (y + 1 < node.rows && node.at<int>(y + 1, x) >= 0) {
                const float w =
                    SeamFloor + std::min(CostCap, 0.5f * (here + cut.cost.at<float>(y + 1, x)));
                graph.addEdges(v, node.at<int>(y + 1, x), w, w);
            }
        }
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
    const int dominant = dominantDonor(choice, components, label, regionBox, frames.size());
    const CutPixels cut = cutPixels(frames, choice, components, label, box, dominant, threshold);
    cv::detail::GCGraph<float> graph(unsigned(cut.nodes), unsigned(4 * cut.nodes));
    addCutTerminals(graph, cut, components, label, box);
    addCutSeams(graph, cut);
    graph.maxFlow();
    for (int y = 0; y < box.height; ++y)
        for (int x = 0; x < box.width; ++x) {
            const int v = cut.node.at<int>(y, x);
            if (v >= 0 && !graph.inSourceSegment(v) && cut.labels.at<uchar>(y, x) > 0)
                result.at<uchar>(box.y + y, box.x + x) = cut.labels.at<uchar>(y, x);
        }
}

struct Refined
{
    qint64 pixels = 0;
    QRect changed;
};

// The full-resolution rectangle of a reduced box grown by grow reduced pixels; a box that reaches
// the reduced frame's last column or row reaches main's.
cv::Rect fullResolutionRect(const cv::Rect& smallBox, int grow, int factor,
                            const cv::Size& smallSize, const QSize& mainSize)
{
    const cv::Rect grownBox = (smallBox + cv::Point(-grow, -grow) + cv::Size(2 * grow, 2 * grow))
        & cv::Rect(0, 0, smallSize.width, smallSize.height);
    const int x0 = grownBox.x * factor;
    const int y0 = grownBox.y * factor;
    const int x1 = grownBox.x + grownBox.width == smallSize.width
        ? mainSize.width()
        : (grownBox.x + grownBox.width) * factor;
    const int y1 = grownBox.y + grownBox.height == smallSize.height
        ? mainSize.height()
        : (grownBox.y + grownBox.height) * factor;
    return cv::Rect(x0, y0, x1 - x0, y1 - y0);
}

// Component label's reduced labels over rect, each full-resolution pixel taking its reduced
// pixel's; 0 elsewhere.
cv::Mat upsampledLabels(const cv::Mat& small, const cv::Mat& components, int label,
                        const cv::Rect& rect, int factor)
{
    cv::Mat up(rect.size(), CV_8UC1);
    for (int y = 0; y < rect.height; ++y) {
        const int sy = std::min((rect.y + y) / factor, small.rows - 1);
        const int* c = components.ptr<int>(sy);
        const uchar* s = small.ptr<uchar>(sy);
        uchar* out = up.ptr<uchar>(y);
        for (int x = 0; x < rect.width; ++x) {
            const int sx = std::min((rect.x + x) / factor, small.cols - 1);
            out[x] = c[sx] == label ? s[sx] : 0;
        }
    }
    return up;
}

// 255 over rect where the 3x3-smoothed main differs from the smoothed donor that nearLabels gives
// the pixel by half the threshold's distance; used marks the donors nearLabels holds.
cv::Mat bandDifferences(const QImage& main, const std::vector<Frame>& frames,
                        const cv::Mat& nearLabels, const std::vector<bool>& used,
                        const cv::Rect& rect, int threshold)
{
    cv::Mat mainBlur;
    cv::blur(cvView(main)(rect), mainBlur, cv::Size(3, 3));
    cv::Mat differs = cv::Mat::zeros(rect.size(), CV_8UC1);
    const int bandThreshold = threshold / 4;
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
                if (n[x] == k && colourDistance2(m + 4 * x, d + 4 * x) >= bandThreshold)
                    out[x] = 255;
        }
    }
    return differs;
}

// Writes into labels, over rect, the donor nearLabels gives each replaced pixel where that donor
// covers it and no other region's donor was written.
Refined writeRefined(const std::vector<Frame>& frames, const cv::Mat& replaced,
                     const cv::Mat& nearLabels, const std::vector<bool>& used, const cv::Rect& rect,
                     QImage& labels)
{
    Refined refined;
    std::vector<std::pair<int, int>> spans;
    std::vector<int> crossings;
    int left = INT_MAX, right = INT_MIN, top = INT_MAX, bottom = INT_MIN;
    for (int y = 0; y < rect.height; ++y) {
        const uchar* r = replaced.ptr<uchar>(y);
        const uchar* n = nearLabels.ptr<uchar>(y);
        uchar* out = labels.scanLine(rect.y + y) + rect.x;
        for (size_t k = 1; k < frames.size(); ++k) {
            if (!used[k])
                continue;
            const auto* donor =
                reinterpret_cast<const quint32*>(frames[k].image->constScanLine(rect.y + y))
                + rect.x;
            polygonRowSpans(frames[k].area, rect.y + y, rect.x, rect.x + rect.width - 1, spans,
                            crossings);
            for (const auto& span : spans)
                for (int x = span.first - rect.x; x < span.second - rect.x; ++x) {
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
        refined.changed =
            QRect(QPoint(rect.x + left, rect.y + top), QPoint(rect.x + right, rect.y + bottom));
    return refined;
}

// Brings one reduced region to full resolution in labels. The reduced outline is only known to
// within a reduced pixel: deep inside it every pixel is replaced; in a band around it, those whose
// 3x3-smoothed colours differ from the donor's by half the threshold's distance (an object's body
// and its soft rim), then one more pixel. Pixels where main already shows the scene keep label 0.
Refined refineRegion(const QImage& main, const std::vector<Frame>& frames, const cv::Mat& small,
                     const cv::Mat& components, int label, const cv::Rect& smallBox, int factor,
                     int threshold, QImage& labels)
{
    const int reach = factor + RimReach;
    const int grow = reach / factor + 2;
    const cv::Rect rect = fullResolutionRect(smallBox, grow, factor, small.size(), main.size());
    const cv::Mat up = upsampledLabels(small, components, label, rect, factor);
    cv::Mat inner, nearLabels;
    const cv::Mat mask = up != 0;
    cv::erode(mask, inner,
              cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * factor + 1, 2 * factor + 1)));
    cv::dilate(up, nearLabels,
               cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * reach + 1, 2 * reach + 1)));
    std::vector<bool> used(frames.size(), false);
    for (int y = 0; y < rect.height; ++y)
        for (int x = 0; x < rect.width; ++x)
            used[nearLabels.at<uchar>(y, x)] = true;

    const cv::Mat differs = bandDifferences(main, frames, nearLabels, used, rect, threshold);
    cv::Mat replaced = inner | (differs & (nearLabels != 0));
    cv::Mat rim;
    cv::dilate(replaced, rim, cv::Mat());
    replaced = replaced | (rim & (nearLabels != 0));
    return writeRefined(frames, replaced, nearLabels, used, rect, labels);
}

bool stopped(const std::atomic_bool* cancelled)
{
    return cancelled && cancelled->load(std::memory_order_relaxed);
}

// The reduced frame in which the removal decides: main reduced by factor to columns x rows, and
// the part of main those reduced pixels cover. The last few columns and rows that do not fill a
// reduced pixel take the nearest one's decision.
struct Reduction
{
    int factor = 1;
    int columns = 1;
    int rows = 1;
    cv::Rect used;
};

Reduction reductionOf(const QImage& main)
{
    Reduction reduction;
    reduction.factor = reductionFactor(main.width(), main.height(), DecisionPixels);
    reduction.columns = std::max(1, main.width() / reduction.factor);
    reduction.rows = std::max(1, main.height() / reduction.factor);
    reduction.used = cv::Rect(0, 0, std::min(main.width(), reduction.columns * reduction.factor),
                              std::min(main.height(), reduction.rows * reduction.factor));
    return reduction;
}

void reduceInto(Frame& frame, const QImage& image, const Reduction& reduction)
{
    cv::resize(cvView(image)(reduction.used), frame.reduced,
               cv::Size(reduction.columns, reduction.rows), 0, 0, cv::INTER_AREA);
    // Light smoothing so that noise, JPEG blocks and sub-pixel misalignment do not count.
    cv::GaussianBlur(frame.reduced, frame.small, cv::Size(3, 3), 0);
}

// Where a donor's reduced pixel lies wholly in its footprint and inside its area.
cv::Mat donorValidity(const Frame& frame, const Reduction& reduction)
{
    cv::Mat valid = cv::Mat::zeros(reduction.rows, reduction.columns, CV_8UC1);
    std::vector<cv::Point> outline;
    for (const QPoint& p : frame.area)
        outline.emplace_back(
            int(std::floor(double(p.x()) * reduction.columns / reduction.used.width)),
            int(std::floor(double(p.y()) * reduction.rows / reduction.used.height)));
    cv::fillPoly(valid, std::vector<std::vector<cv::Point>>{outline}, cv::Scalar(255));
    cv::erode(valid, valid, cv::Mat());
    cv::Mat alpha;
    cv::extractChannel(frame.reduced, alpha, 3);
    valid &= alpha == 255;
    return valid;
}

// Main's frame and each donor's, reduced; a donor that cannot be used is valid nowhere. False
// when cancelled.
bool reduceFrames(const QImage& main, const std::vector<ConsensusDonor>& donors,
                  const Reduction& reduction, std::vector<Frame>& frames,
                  const std::atomic_bool* cancelled)
{
    frames.resize(donors.size() + 1);
    reduceInto(frames[0], main, reduction);
    frames[0].valid = cv::Mat(reduction.rows, reduction.columns, CV_8UC1, cv::Scalar(255));
    frames[0].image = &main;
    for (size_t k = 0; k < donors.size(); ++k) {
        Frame& frame = frames[k + 1];
        if (!usable(main, donors[k])) {
            frame.valid = cv::Mat::zeros(reduction.rows, reduction.columns, CV_8UC1);
            frame.small = cv::Mat::zeros(reduction.rows, reduction.columns, CV_8UC4);
            frame.reduced = frame.small;
            continue;
        }
        frame.image = donors[k].image;
        frame.area = donors[k].area;
        reduceInto(frame, *frame.image, reduction);
        frame.valid = donorValidity(frame, reduction);
        if (stopped(cancelled))
            return false;
    }
    return true;
}

// Per donor, where main differs from it (Alone or WithCompany), and where the frames that agree
// with that donor outnumber those that agree with main.
struct Differences
{
    std::vector<cv::Mat> differs;
    std::vector<cv::Mat> outvoted;
};

// Marks pixel x of row y in differences; row and valid are every frame's rows, support is scratch
// of one entry per frame.
void markDifferences(const std::vector<const uchar*>& row, const std::vector<const uchar*>& valid,
                     int x, int y, int threshold, std::vector<int>& support,
                     Differences& differences)
{
    const int count = int(row.size());
    for (int i = 0; i < count; ++i) {
        support[size_t(i)] = 0;
        if (!valid[size_t(i)][x])
            continue;
        for (int j = 0; j < count; ++j)
            support[size_t(i)] += valid[size_t(j)][x]
                && colourDistance2(row[size_t(i)] + 4 * x, row[size_t(j)] + 4 * x) < threshold;
    }
    for (int k = 1; k < count; ++k) {
        if (!valid[size_t(k)][x]
            || colourDistance2(row[0] + 4 * x, row[size_t(k)] + 4 * x) < threshold)
            continue;
        bool company = false;
        for (int j = 1; j < count && !company; ++j)
            company = j != k && valid[size_t(j)][x]
                && colourDistance2(row[0] + 4 * x, row[size_t(j)] + 4 * x) < threshold;
        differences.differs[size_t(k - 1)].ptr<uchar>(y)[x] = company ? WithCompany : Alone;
        differences.outvoted[size_t(k - 1)].ptr<uchar>(y)[x] = support[size_t(k)] > support[0];
    }
}

Differences findDifferences(const std::vector<Frame>& frames, int threshold)
{
    const cv::Size size = frames[0].small.size();
    Differences differences;
    for (size_t k = 1; k < frames.size(); ++k) {
        differences.differs.push_back(cv::Mat::zeros(size, CV_8UC1));
        differences.outvoted.push_back(cv::Mat::zeros(size, CV_8UC1));
    }
    cv::parallel_for_(cv::Range(0, size.height), [&](const cv::Range& range) {
        std::vector<const uchar*> row(frames.size()), valid(frames.size());
        std::vector<int> support(frames.size());
        for (int y = range.start; y < range.end; ++y) {
            frameRows(frames, y, row, valid);
            for (int x = 0; x < size.width; ++x)
                markDifferences(row, valid, x, y, threshold, support, differences);
        }
    });
    return differences;
}

// The outline rule: a region where main and the donor differ holds an object of main when main's
// edge energy along its outline exceeds the donor's by ContextMargin, or, where the frames
// agreeing with the donor outnumber those agreeing with main over most of the region (votes of
// its area), when main's is not clearly weaker.
bool holdsMainObject(const Outline& outline, int votes, int area)
{
    const bool outvotedMain = 2 * votes > area;
    const double margin = outvotedMain ? 1.0 / ContextMargin : ContextMargin;
    return outline.mainSum > 0 && outline.mainSum > margin * outline.donorSum;
}

// The 8-connected components of map, less its specks and one-pixel lines (opened with the 3x3
// cross); returns their count with the background's.
int openedComponents(const cv::Mat& map, cv::Mat& components, cv::Mat& stats)
{
    cv::Mat opened, centroids;
    cv::morphologyEx(map, opened, cv::MORPH_OPEN,
                     cv::getStructuringElement(cv::MORPH_CROSS, cv::Size(3, 3)));
    return cv::connectedComponentsWithStats(opened, components, stats, centroids, 8, CV_32S);
}

// Sets in judged the parts of donor k's difference regions that hold an object of main: the
// pixels where another donor agrees with main apart from those where none does. False when
// cancelled.
bool judgeParts(const std::vector<Frame>& frames, size_t k, const Differences& differences,
                cv::Mat& judged, const std::atomic_bool* cancelled)
{
    const Frame& donor = frames[k + 1];
    for (const uchar part : {Alone, WithCompany}) {
        cv::Mat components, stats;
        const int count = openedComponents(differences.differs[k] == part, components, stats);
        for (int c = 1; c < count; ++c) {
            if (stopped(cancelled))
                return false;
            const cv::Rect box = componentBox(stats, c);
            const Outline outline =
                outlineSteps(components, c, box, frames[0].reduced, donor.reduced, donor.valid);
            const cv::Mat inside = components(box) == c;
            const int votes = cv::countNonZero(differences.outvoted[k](box) & inside);
            if (!holdsMainObject(outline, votes, stats.at<int>(c, cv::CC_STAT_AREA)))
                continue;
            const cv::Mat side =
                mainSide(components, c, box, outline, frames[0].reduced, donor.reduced);
            judged(box).setTo(255, side.empty() ? inside : side);
        }
    }
    return true;
}

// The cut of a joined region: a difference region that holds main's object may also hold one of
// the donor's own next to it; its parts do not show that, so the whole region is split along the
// silhouettes of its outline, and the donor's side is cleared from judged. Only regions judged to
// hold main's object are split: a part judged alone would weigh texture against an object's
// outline. False when cancelled.
bool splitJoinedRegions(const std::vector<Frame>& frames, size_t k, const Differences& differences,
                        cv::Mat& judged, const std::atomic_bool* cancelled)
{
    const Frame& donor = frames[k + 1];
    cv::Mat components, stats;
    const int count = openedComponents(differences.differs[k] != 0, components, stats);
    for (int w = 1; w < count; ++w) {
        if (stopped(cancelled))
            return false;
        const cv::Rect box = componentBox(stats, w);
        const cv::Mat inside = components(box) == w;
        if (cv::countNonZero(judged(box) & inside) == 0)
            continue;
        const Outline outline =
            outlineSteps(components, w, box, frames[0].reduced, donor.reduced, donor.valid);
        const cv::Mat side =
            mainSide(components, w, box, outline, frames[0].reduced, donor.reduced);
        if (!side.empty())
            judged(box).setTo(0, inside & (side == 0));
    }
    return true;
}

// Which frame holds the object, per donor: 255 where its difference with main was judged an
// object of main. A region where main and a donor differ holds an object in main or one in the
// donor. An object in main draws its silhouette along the region's outline in main, while the
// donor shows the scene continuing across it; an object in the donor does the opposite. Counting
// frames cannot settle this alone: with main, A and B, an object that main and A share looks like
// the scene to a vote of two against one. The vote only tips a close call; with one donor every
// region is such a close call, and the outline alone decides (holdsMainObject). A part judged to
// hold main's object is then split between main's silhouette and the donor's, and so is the whole
// region it belongs to. False when cancelled.
bool judgeObjectsInMain(const std::vector<Frame>& frames, const Differences& differences,
                        std::vector<cv::Mat>& judged, const std::atomic_bool* cancelled)
{
    const cv::Size size = frames[0].small.size();
    judged.resize(frames.size() - 1);
    for (size_t k = 0; k < judged.size(); ++k) {
        judged[k] = cv::Mat::zeros(size, CV_8UC1);
        if (cv::countNonZero(differences.differs[k]) == 0)
            continue;
        if (!judgeParts(frames, k, differences, judged[k], cancelled)
            || !splitJoinedRegions(frames, k, differences, judged[k], cancelled))
            return false;
    }
    return true;
}

// Moved pixels (255 in moved) and the donor that shows the scene there (choice): among the donors
// whose difference with main was judged an object in main, the one closest to the consensus, so
// no donor's own object is pasted in.
void chooseDonors(const std::vector<Frame>& frames, const std::vector<cv::Mat>& judged,
                  int threshold, cv::Mat& moved, cv::Mat& choice)
{
    const cv::Size size = frames[0].small.size();
    moved = cv::Mat::zeros(size, CV_8UC1);
    choice = cv::Mat::zeros(size, CV_8UC1);
    cv::parallel_for_(cv::Range(0, size.height), [&](const cv::Range& range) {
        std::vector<const uchar*> row(frames.size()), valid(frames.size());
        std::vector<uchar> eligible(judged.size());
        for (int y = range.start; y < range.end; ++y) {
            frameRows(frames, y, row, valid);
            for (int x = 0; x < size.width; ++x) {
                bool any = false;
                for (size_t k = 0; k < judged.size(); ++k) {
                    eligible[k] = judged[k].ptr<uchar>(y)[x];
                    any = any || eligible[k];
                }
                if (!any)
                    continue;
                const int best = consensusDonor(frames, row, valid, eligible.data(), x, threshold);
                // Where main agrees with the donor chosen, it shows what the frames agree on.
                if (best == 0
                    || colourDistance2(row[0] + 4 * x, row[size_t(best)] + 4 * x) < threshold)
                    continue;
                moved.ptr<uchar>(y)[x] = 255;
                choice.ptr<uchar>(y)[x] = uchar(best);
            }
        }
    });
}

// The reduced labels: each moved region cut on its own. False when cancelled.
bool cutMovedRegions(const std::vector<Frame>& frames, const cv::Mat& moved, const cv::Mat& choice,
                     int threshold, cv::Mat& small, const std::atomic_bool* cancelled)
{
    cv::Mat components, stats, centroids;
    const int count =
        cv::connectedComponentsWithStats(moved, components, stats, centroids, 8, CV_32S);
    small = cv::Mat::zeros(moved.size(), CV_8UC1);
    for (int c = 1; c < count; ++c) {
        if (stopped(cancelled))
            return false;
        cutRegion(frames, moved, choice, components, c, componentBox(stats, c), threshold, small);
    }
    return true;
}

// The refinement at full resolution: removal's labels from the reduced ones, region by region,
// with the pixels, the area and the count of regions replaced. False when cancelled.
bool refineAtFullResolution(const QImage& main, const std::vector<Frame>& frames,
                            const cv::Mat& small, int factor, int threshold,
                            ConsensusRemoval& removal, const std::atomic_bool* cancelled)
{
    removal.labels = OutOfMemory::checked(QImage(main.size(), QImage::Format_Grayscale8));
    removal.labels.fill(0);
    cv::Mat components, stats, centroids;
    const int count =
        cv::connectedComponentsWithStats(small != 0, components, stats, centroids, 8, CV_32S);
    for (int c = 1; c < count; ++c) {
        if (stopped(cancelled))
            return false;
        const cv::Rect box = componentBox(stats, c);
        const Refined refined = refineRegion(main, frames, small, components, c, box, factor,
                                             threshold, removal.labels);
        if (refined.pixels == 0)
            continue;
        removal.replacedPixels += refined.pixels;
        removal.changed |= refined.changed;
        ++removal.regions;
    }
    return true;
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
    if (main.isNull() || main.depth() != 32 || donors.empty() || donors.size() > 254
        || stopped(cancelled))
        return ConsensusRemoval();
    report(0);

    const Reduction reduction = reductionOf(main);
    std::vector<Frame> frames;
    if (!reduceFrames(main, donors, reduction, frames, cancelled))
        return ConsensusRemoval();
    report(25);

    const Differences differences = findDifferences(frames, threshold);
    if (stopped(cancelled))
        return ConsensusRemoval();
    report(40);

    std::vector<cv::Mat> judged;
    if (!judgeObjectsInMain(frames, differences, judged, cancelled))
        return ConsensusRemoval();
    report(55);

    ConsensusRemoval removal;
    if (usableDonors(main, donors) >= 2) {
        // Enough frames to vote: every pixel is labelled with the frame that shows the scene.
        if (!labelStaticScene(main, frames, judged, reduction.factor, threshold, removal,
                              cancelled))
            return ConsensusRemoval();
        removal.milliseconds = double(timer.nsecsElapsed()) / 1.0e6;
        report(100);
        return removal;
    }
    cv::Mat moved, choice;
    chooseDonors(frames, judged, threshold, moved, choice);
    if (stopped(cancelled))
        return ConsensusRemoval();
    report(65);

    cv::Mat small;
    if (!cutMovedRegions(frames, moved, choice, threshold, small, cancelled))
        return ConsensusRemoval();
    report(80);

    if (!refineAtFullResolution(main, frames, small, reduction.factor, threshold, removal,
                                cancelled))
        return ConsensusRemoval();
    removal.unshown = OutOfMemory::checked(QImage(main.size(), QImage::Format_Grayscale8));
    removal.unshown.fill(0);
    removal.milliseconds = double(timer.nsecsElapsed()) / 1.0e6;
    report(100);
    return removal;
}

// The replaced areas, found on a map of blocks: a block is set when any pixel in it or in a
// neighbouring block is replaced, so each connected area of pixels lies in one connected area of
// blocks and is found without labelling the whole image.
struct Blocks
{
    int columns = 0;
    int rows = 0;
    cv::Mat components;
    cv::Mat stats;
    int count = 0;
    std::vector<int> blockOfColumn;
};

Blocks replacedBlocks(const QImage& labels)
{
    Blocks blocks;
    blocks.columns = (labels.width() + PatchBlock - 1) / PatchBlock;
    blocks.rows = (labels.height() + PatchBlock - 1) / PatchBlock;
    cv::Mat map, centroids;
    cv::resize(cvView(labels) != 0, map, cv::Size(blocks.columns, blocks.rows), 0, 0,
               cv::INTER_AREA);
    cv::dilate(map != 0, map, cv::Mat());
    blocks.count = cv::connectedComponentsWithStats(map, blocks.components, blocks.stats, centroids,
                                                    8, CV_32S);
    blocks.blockOfColumn.resize(size_t(labels.width()));
    for (int x = 0; x < labels.width(); ++x)
        blocks.blockOfColumn[size_t(x)] = int(qint64(x) * blocks.columns / labels.width());
    return blocks;
}

// The pixels of block area c and one more around them, inside bounds.
QRect blockArea(const Blocks& blocks, int c, const QRect& bounds)
{
    const cv::Rect block = componentBox(blocks.stats, c);
    const QRect box(block.x, block.y, block.width, block.height);
    const int width = bounds.width(), height = bounds.height();
    return QRect(QPoint(box.left() * width / blocks.columns - 1,
                        box.top() * height / blocks.rows - 1),
                 QPoint((box.right() + 1) * width / blocks.columns + 1,
                        (box.bottom() + 1) * height / blocks.rows + 1))
        & bounds;
}

// Copies into image the pixels of area that labels give donor k (label k + 1) in block area c,
// where the donor covers them, and sets them to 255 in replaced (of area's size). Returns their
// bounding box, empty when there are none.
QRect copyDonorPatch(QImage& image, const ConsensusDonor& donor, size_t k, const QImage& labels,
                     const Blocks& blocks, int c, const QRect& area, QImage& replaced)
{
    std::vector<std::pair<int, int>> spans;
    std::vector<int> crossings;
    int left = INT_MAX, right = INT_MIN, top = INT_MAX, bottom = INT_MIN;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const int* component =
            blocks.components.ptr<int>(int(qint64(y) * blocks.rows / labels.height()));
        const uchar* label = labels.constScanLine(y);
        const auto* from = reinterpret_cast<const quint32*>(donor.image->constScanLine(y));
        auto* to = reinterpret_cast<quint32*>(image.scanLine(y));
        uchar* out = replaced.scanLine(y - area.top()) - area.left();
        polygonRowSpans(donor.area, y, area.left(), area.right(), spans, crossings);
        for (const auto& span : spans)
            for (int x = span.first; x < span.second; ++x)
                if (label[x] == k + 1 && component[blocks.blockOfColumn[size_t(x)]] == c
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
        return QRect();
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

// One donor's pixels copied into one replaced area, to be blended.
struct Patch
{
    size_t donor;
    QRect box;
    QImage replaced;
};

} // namespace

ConsensusRemoval findMovingObjects(const QImage& main, const std::vector<ConsensusDonor>& donors,
                                   int threshold, const ConsensusProgress& progress,
                                   const std::atomic_bool* cancelled)
{
    ConsensusRemoval removal;
    if (OutOfMemory::completes([&] {
            removal = findUnguarded(main, donors, std::max(1, threshold), progress, cancelled);
        }))
        return removal;
    return ConsensusRemoval();
}

QRect applyMovingObjectRemoval(QImage& image, const std::vector<ConsensusDonor>& donors,
                               const QImage& labels, bool blend)
{
    if (image.isNull() || image.depth() != 32 || labels.format() != QImage::Format_Grayscale8
        || labels.size() != image.size())
        return QRect();
    // Written into a copy that replaces image once complete, so that memory running out leaves
    // image as it was; the first write copies shared pixels anyway.
    QImage result = image;
    OutOfMemory::detach(result);
    QRect written;
    const bool completed = OutOfMemory::completes([&] {
        const Blocks blocks = replacedBlocks(labels);
        // Every donor's pixels are copied before any patch is blended, so that a patch next to
        // another donor's sees the scene along that border, not the object both replace.
        std::vector<Patch> patches;
        for (int c = 1; c < blocks.count; ++c) {
            const QRect area = blockArea(blocks, c, labels.rect());
            for (size_t k = 0; k < donors.size() && k < 255; ++k) {
                if (!usable(result, donors[k]))
                    continue;
                // Each donor's pixels in this area, so that each blend only sees the border of
                // its own patch.
                QImage replaced =
                    OutOfMemory::checked(QImage(area.size(), QImage::Format_Grayscale8));
                replaced.fill(0);
                const QRect box =
                    copyDonorPatch(result, donors[k], k, labels, blocks, c, area, replaced);
                if (box.isEmpty())
                    continue;
                written |= box;
                if (blend)
                    patches.push_back(
                        {k, box,
                         OutOfMemory::checked(replaced.copy(box.translated(-area.topLeft())))});
            }
        }
        for (const Patch& patch : patches)
            written |= blendReplacement(result, *donors[patch.donor].image, patch.replaced,
                                        patch.box.topLeft());
    });
    if (completed)
        image = result;
    return completed ? written : QRect();
}
