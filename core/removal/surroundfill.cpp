#include "core/removal/surroundfill.h"

#include "core/cvimage.h"
#include "core/outofmemory.h"

#include <QElapsedTimer>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

// An exemplar fill in the manner of PatchMatch with voting: every patch that touches the hole is
// matched to a patch wholly outside it, and each hole pixel becomes the weighted mean of what the
// matched patches put there; a level's last round takes each pixel from its own match instead,
// which keeps the grain. Matches found on a reduced crop seed the next finer one, so structure is
// decided where the hole is a few patches across and texture where it is full size. The coarsest
// crop is filled from its border inwards, step by step, so that what the matching starts from
// already carries the surfaces and lines around the hole instead of a smooth guess, towards which
// the matching would settle on the smoothest surface nearby.

namespace {

constexpr int PatchRadius = 4; // 9 x 9 patches
// A level is halved again while its hole is thicker than this, measured from the known pixels.
// Halving further leaves a thing beside the hole (a van behind a walker) narrower than a patch,
// and the inward fill, with nothing of it whole to copy, paves the hole with what lies further off.
constexpr float CoarsestHoleRadius = 8.0f * PatchRadius;
// Fewer patches than this to copy from is too little to fill from.
constexpr size_t MinimumSources = 32;
constexpr int FinestIterations = 2;
constexpr int MaximumIterations = 8;

// One scale of a crop: its colours, the hole to fill, where whole known patches are centred and
// which centres' patches touch the hole.
struct Level
{
    cv::Mat image; // CV_8UC3
    cv::Mat hole; // CV_8U, 255 to fill
    cv::Mat source; // CV_8U, 255 where a patch lies wholly in the crop and outside the hole
    std::vector<cv::Point> sources;
    std::vector<cv::Point> targets;
};

// A cheap generator with a fixed seed: the same photo and mask always fill the same way.
struct Random
{
    uint32_t state = 2463534242u;
    uint32_t next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    int within(int radius) { return int(next() % uint32_t(2 * radius + 1)) - radius; }
};

// Gives polling, progress and the cancel check one place.
struct Run
{
    const SurroundFillProgress& progress;
    const std::atomic_bool* cancelled;
    qint64 totalPixels;
    qint64 donePixels = 0;
    bool stopped() const { return cancelled && cancelled->load(std::memory_order_relaxed); }
    void report(qint64 areaPixels, double fraction) const
    {
        if (progress)
            progress(int(100.0 * (double(donePixels) + fraction * double(areaPixels))
                         / double(std::max<qint64>(1, totalPixels))));
    }
};

void findPatches(Level& level)
{
    const int r = PatchRadius;
    const cv::Mat known = level.hole == 0;
    cv::erode(known, level.source,
              cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * r + 1, 2 * r + 1)));
    level.source.rowRange(0, std::min(r, level.source.rows)).setTo(0);
    level.source.rowRange(std::max(0, level.source.rows - r), level.source.rows).setTo(0);
    level.source.colRange(0, std::min(r, level.source.cols)).setTo(0);
    level.source.colRange(std::max(0, level.source.cols - r), level.source.cols).setTo(0);
    cv::Mat touching;
    cv::dilate(level.hole, touching,
               cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * r + 1, 2 * r + 1)));
    level.sources.clear();
    level.targets.clear();
    for (int y = 0; y < level.hole.rows; ++y) {
        const uchar* s = level.source.ptr(y);
        const uchar* t = touching.ptr(y);
        for (int x = 0; x < level.hole.cols; ++x) {
            if (s[x])
                level.sources.emplace_back(x, y);
            if (t[x])
                level.targets.emplace_back(x, y);
        }
    }
}

// The squared colour distance of the patches at target p and source q over the part of p's patch
// inside the crop, given up once it reaches limit.
int patchDistance(const cv::Mat& image, cv::Point p, cv::Point q, int limit)
{
    const int r = PatchRadius;
    const int x0 = std::max(-r, -p.x), x1 = std::min(r, image.cols - 1 - p.x);
    const int y0 = std::max(-r, -p.y), y1 = std::min(r, image.rows - 1 - p.y);
    int sum = 0;
    for (int dy = y0; dy <= y1; ++dy) {
        const uchar* a = image.ptr<uchar>(p.y + dy) + 3 * (p.x + x0);
        const uchar* b = image.ptr<uchar>(q.y + dy) + 3 * (q.x + x0);
        for (int i = 0, n = 3 * (x1 - x0 + 1); i < n; ++i) {
            const int d = int(a[i]) - int(b[i]);
            sum += d * d;
        }
        if (sum >= limit)
            return sum;
    }
    return sum;
}

// The number of colour samples patchDistance compares at p.
int patchSamples(const cv::Mat& image, cv::Point p)
{
    const int r = PatchRadius;
    const int w = std::min(r, image.cols - 1 - p.x) - std::max(-r, -p.x) + 1;
    const int h = std::min(r, image.rows - 1 - p.y) - std::max(-r, -p.y) + 1;
    return 3 * w * h;
}

// Whether the patches at p and q do not overlap.
inline bool apart(cv::Point p, cv::Point q)
{
    return std::abs(p.x - q.x) > 2 * PatchRadius || std::abs(p.y - q.y) > 2 * PatchRadius;
}

// Tries source q for target p, keeping it when it is a known patch closer than the best so far
// and, with elsewhere, one that does not overlap p's.
inline void tryMatch(const Level& level, cv::Point p, cv::Point q, cv::Point& best, int& distance,
                     bool elsewhere)
{
    if (q.x < 0 || q.y < 0 || q.x >= level.source.cols || q.y >= level.source.rows
        || !level.source.at<uchar>(q) || q == best || (elsewhere && !apart(p, q)))
        return;
    const int d = patchDistance(level.image, p, q, distance);
    if (d < distance) {
        distance = d;
        best = q;
    }
}

// One pass of PatchMatch over the targets, forwards or backwards: each target tries its
// neighbours' matches shifted by one, then random sources ever closer around its own match; with
// elsewhere, only sources whose patches do not overlap the target's. False when the run was
// cancelled.
bool improveMatches(const Level& level, cv::Mat& matches, cv::Mat& distances, bool forwards,
                    Random& random, const Run& run, bool elsewhere = false)
{
    const int n = int(level.targets.size());
    const int step = forwards ? 1 : -1;
    const int searchRadius = std::max(level.image.cols, level.image.rows);
    for (int k = 0; k < n; ++k) {
        if ((k & 4095) == 0 && run.stopped())
            return false;
        const cv::Point p = level.targets[size_t(forwards ? k : n - 1 - k)];
        cv::Point& best = matches.at<cv::Point>(p);
        int& distance = distances.at<int>(p);
        const cv::Point across(p.x - step, p.y), along(p.x, p.y - step);
        if (across.x >= 0 && across.x < matches.cols)
            tryMatch(level, p, matches.at<cv::Point>(across) + cv::Point(step, 0), best, distance,
                     elsewhere);
        if (along.y >= 0 && along.y < matches.rows)
            tryMatch(level, p, matches.at<cv::Point>(along) + cv::Point(0, step), best, distance,
                     elsewhere);
        for (int radius = searchRadius; radius >= 1; radius /= 2)
            tryMatch(level, p, best + cv::Point(random.within(radius), random.within(radius)), best,
                     distance, elsewhere);
    }
    return true;
}

// Each hole pixel as the mean of the colours the matched patches over it give it, weighted so
// that close matches count far more than poor ones.
void vote(Level& level, const cv::Mat& matches, const cv::Mat& distances)
{
    const int r = PatchRadius;
    std::vector<float> perSample;
    perSample.reserve(level.targets.size());
    for (const cv::Point& p : level.targets)
        perSample.push_back(float(distances.at<int>(p)) / float(patchSamples(level.image, p)));
    std::vector<float> sorted = perSample;
    std::nth_element(sorted.begin(), sorted.begin() + long(sorted.size() / 10), sorted.end());
    const float spread = std::max(1.0f, sorted[sorted.size() / 10]);
    cv::Mat sums(level.image.size(), CV_32FC4, cv::Scalar::all(0));
    for (size_t k = 0; k < level.targets.size(); ++k) {
        const cv::Point p = level.targets[k];
        const cv::Point q = matches.at<cv::Point>(p);
        const float weight = std::exp(-perSample[k] / spread);
        for (int dy = std::max(-r, -p.y); dy <= std::min(r, level.image.rows - 1 - p.y); ++dy) {
            const uchar* hole = level.hole.ptr(p.y + dy);
            const uchar* from = level.image.ptr<uchar>(q.y + dy);
            auto* to = sums.ptr<cv::Vec4f>(p.y + dy);
            for (int dx = std::max(-r, -p.x); dx <= std::min(r, level.image.cols - 1 - p.x); ++dx) {
                if (!hole[p.x + dx])
                    continue;
                const uchar* c = from + 3 * (q.x + dx);
                to[p.x + dx] += cv::Vec4f(weight * c[0], weight * c[1], weight * c[2], weight);
            }
        }
    }
    for (int y = 0; y < level.image.rows; ++y) {
        const uchar* hole = level.hole.ptr(y);
        const auto* sum = sums.ptr<cv::Vec4f>(y);
        auto* out = level.image.ptr<cv::Vec3b>(y);
        for (int x = 0; x < level.image.cols; ++x)
            if (hole[x] && sum[x][3] > 0)
                out[x] = cv::Vec3b(cv::saturate_cast<uchar>(sum[x][0] / sum[x][3]),
                                   cv::saturate_cast<uchar>(sum[x][1] / sum[x][3]),
                                   cv::saturate_cast<uchar>(sum[x][2] / sum[x][3]));
    }
}

// Each hole pixel as the centre of its own matched patch: the finest level's last step, which
// keeps the grain that a mean of several patches would smooth away.
void copyMatchedCentres(Level& level, const cv::Mat& matches)
{
    const cv::Mat from = level.image.clone();
    for (int y = 0; y < level.image.rows; ++y) {
        const uchar* hole = level.hole.ptr(y);
        const auto* match = matches.ptr<cv::Point>(y);
        auto* out = level.image.ptr<cv::Vec3b>(y);
        for (int x = 0; x < level.image.cols; ++x)
            if (hole[x])
                out[x] = from.at<cv::Vec3b>(match[x]);
    }
}

// Recomputes every target's distance to its match after the image changed.
void measureMatches(const Level& level, const cv::Mat& matches, cv::Mat& distances)
{
    for (const cv::Point& p : level.targets)
        distances.at<int>(p) = patchDistance(level.image, p, matches.at<cv::Point>(p),
                                             std::numeric_limits<int>::max());
}

// The matches of the next finer level from a coarser one's: twice the coarse match plus the
// pixel's place within its coarse cell; a random source where that is not a known patch.
cv::Mat finerMatches(const Level& fine, const cv::Mat& coarse, Random& random)
{
    cv::Mat matches(fine.image.size(), CV_32SC2, cv::Scalar(-1, -1));
    for (const cv::Point& p : fine.targets) {
        cv::Point c(std::min(p.x / 2, coarse.cols - 1), std::min(p.y / 2, coarse.rows - 1));
        cv::Point q = coarse.at<cv::Point>(c) * 2 + (p - c * 2);
        const bool known = q.x >= 0 && q.y >= 0 && q.x < fine.source.cols && q.y < fine.source.rows
            && fine.source.at<uchar>(q);
        matches.at<cv::Point>(p) = known ? q : fine.sources[random.next() % fine.sources.size()];
    }
    return matches;
}

cv::Mat randomMatches(const Level& level, Random& random)
{
    cv::Mat matches(level.image.size(), CV_32SC2, cv::Scalar(-1, -1));
    for (const cv::Point& p : level.targets)
        matches.at<cv::Point>(p) = level.sources[random.next() % level.sources.size()];
    return matches;
}

// How far from the step the inward fill looks for a patch to copy: far enough to reach past the
// hole, near enough that the surface beside it is preferred and a large crop stays cheap.
constexpr int InwardsReach = 16 * PatchRadius;

// What the inward fill of the coarsest level knows: which pixels are known or filled, how sure
// each is (1 for the photo's own, less for each step inwards) and their brightness for edges.
struct Inwards
{
    cv::Mat known; // CV_8U, 1 where known or filled
    cv::Mat confidence; // CV_32F
    cv::Mat gray; // CV_32F
    cv::Mat priority; // CV_32F, for unfilled pixels next to a known one; -1 elsewhere
    cv::Mat rarity; // CV_32F, at each source: how unlike any other part of the crop its patch is
};

// How strongly an edge runs from the known part of p's patch into the hole: the strongest
// brightness edge there taken along the hole's normal at p, 1 for a full step over two pixels.
float edgeIntoHole(const Inwards& in, cv::Point p)
{
    const int r = PatchRadius;
    const cv::Mat& k = in.known;
    if (p.x < 1 || p.y < 1 || p.x >= k.cols - 1 || p.y >= k.rows - 1)
        return 0.0f;
    auto at = [&](int y, int x) { return float(k.at<uchar>(y, x)); };
    float nx = at(p.y - 1, p.x + 1) + 2 * at(p.y, p.x + 1) + at(p.y + 1, p.x + 1)
        - at(p.y - 1, p.x - 1) - 2 * at(p.y, p.x - 1) - at(p.y + 1, p.x - 1);
    float ny = at(p.y + 1, p.x - 1) + 2 * at(p.y + 1, p.x) + at(p.y + 1, p.x + 1)
        - at(p.y - 1, p.x - 1) - 2 * at(p.y - 1, p.x) - at(p.y - 1, p.x + 1);
    const float length = std::hypot(nx, ny);
    if (length == 0.0f)
        return 0.0f;
    nx /= length;
    ny /= length;
    float strongest = 0.0f;
    for (int y = std::max(1, p.y - r); y <= std::min(k.rows - 2, p.y + r); ++y)
        for (int x = std::max(1, p.x - r); x <= std::min(k.cols - 2, p.x + r); ++x) {
            if (!k.at<uchar>(y, x) || !k.at<uchar>(y, x - 1) || !k.at<uchar>(y, x + 1)
                || !k.at<uchar>(y - 1, x) || !k.at<uchar>(y + 1, x))
                continue;
            const float gx = in.gray.at<float>(y, x + 1) - in.gray.at<float>(y, x - 1);
            const float gy = in.gray.at<float>(y + 1, x) - in.gray.at<float>(y - 1, x);
            // The edge runs across the gradient: (-gy, gx).
            strongest = std::max(strongest, std::abs(-gy * nx + gx * ny));
        }
    return strongest / 255.0f;
}

// How unlike anything else in the crop each source's patch is: the mean squared colour difference
// to its closest look-alike that does not overlap it, found as the matches are. A surface (paving,
// a wall, foliage) repeats and scores low; a thing (a person, a sign) is alone in the crop and
// scores high. A cancelled run stops the search early; its caller then stops too.
cv::Mat sourceRarity(const Level& level, Random& random, const Run& run)
{
    // Only the sources the inward fill may copy are scored; their look-alikes may lie anywhere.
    cv::Mat withinReach;
    cv::dilate(level.hole, withinReach,
               cv::getStructuringElement(cv::MORPH_RECT,
                                         cv::Size(2 * InwardsReach + 1, 2 * InwardsReach + 1)));
    Level lookup = level;
    lookup.targets.clear();
    for (const cv::Point& p : level.sources)
        if (withinReach.at<uchar>(p))
            lookup.targets.push_back(p);
    cv::Mat lookAlikes = randomMatches(lookup, random);
    cv::Mat distances(level.image.size(), CV_32S, cv::Scalar(std::numeric_limits<int>::max()));
    for (const cv::Point& p : lookup.targets)
        if (apart(p, lookAlikes.at<cv::Point>(p)))
            distances.at<int>(p) = patchDistance(level.image, p, lookAlikes.at<cv::Point>(p),
                                                 std::numeric_limits<int>::max());
    for (int pass = 0; pass < 4; ++pass)
        if (!improveMatches(lookup, lookAlikes, distances, pass % 2 == 0, random, run, true))
            break;
    cv::Mat rarity(level.image.size(), CV_32F, cv::Scalar(0));
    const float samples = float(3 * (2 * PatchRadius + 1) * (2 * PatchRadius + 1));
    for (const cv::Point& p : lookup.targets)
        if (apart(p, lookAlikes.at<cv::Point>(p)))
            rarity.at<float>(p) = float(distances.at<int>(p)) / samples;
    return rarity;
}

// The sources' rarity above that of most patches around the hole: a hole amid foliage or gravel,
// where every patch is a little unlike the next, may copy from any of it; only what stands out from
// the hole's own surroundings counts as rare.
cv::Mat rarityAboveSurroundings(const Level& level, const cv::Mat& rarity)
{
    constexpr int RingWidth = 3 * PatchRadius;
    constexpr double CommonShare = 0.75;
    cv::Mat distance;
    cv::distanceTransform(level.hole == 0, distance, cv::DIST_L2, 3);
    std::vector<float> ring;
    for (const cv::Point& q : level.sources)
        if (distance.at<float>(q) <= RingWidth)
            ring.push_back(rarity.at<float>(q));
    if (ring.empty())
        return rarity;
    const auto common = ring.begin() + long(CommonShare * double(ring.size() - 1));
    std::nth_element(ring.begin(), common, ring.end());
    return cv::max(rarity - *common, 0.0f);
}

// The mean confidence over p's patch.
float patchConfidence(const Inwards& in, cv::Point p)
{
    const int r = PatchRadius;
    const cv::Rect patch = cv::Rect(p.x - r, p.y - r, 2 * r + 1, 2 * r + 1)
        & cv::Rect(0, 0, in.confidence.cols, in.confidence.rows);
    return float(cv::sum(in.confidence(patch))[0]) / float((2 * r + 1) * (2 * r + 1));
}

// The surest border pixel goes first, so that the hole closes from where most is known; an edge
// entering the hole brings its pixel forward by up to this share, enough to carry the edge on but
// not to run it deep into the hole ahead of the surface around it.
constexpr float EdgeWeight = 1.0f / 3.0f;

// Sets the priority of the unfilled pixels inside area: how soon each one's patch is to be
// filled, or -1 for one with no known pixel beside it.
void updatePriorities(Inwards& in, const cv::Rect& area)
{
    const cv::Rect bounds(0, 0, in.known.cols, in.known.rows);
    const cv::Rect inside = area & bounds;
    for (int y = inside.y; y < inside.br().y; ++y)
        for (int x = inside.x; x < inside.br().x; ++x) {
            float& priority = in.priority.at<float>(y, x);
            priority = -1.0f;
            if (in.known.at<uchar>(y, x)
                || cv::countNonZero(in.known(cv::Rect(x - 1, y - 1, 3, 3) & bounds)) == 0)
                continue;
            const cv::Point p(x, y);
            priority = patchConfidence(in, p) * (1.0f + EdgeWeight * edgeIntoHole(in, p));
        }
}

// The unfilled pixel whose patch is to be filled next, or (-1, -1) when none is left.
cv::Point nextToFill(const Inwards& in, const std::vector<cv::Point>& hole)
{
    cv::Point best(-1, -1);
    float highest = -1.0f;
    for (const cv::Point& p : hole) {
        const float priority = in.priority.at<float>(p);
        if (priority > highest && !in.known.at<uchar>(p)) {
            highest = priority;
            best = p;
        }
    }
    return best;
}

// The squared colour distance of the patches at p and q over the known part of p's patch, given
// up once it reaches limit.
int knownPatchDistance(const cv::Mat& image, const cv::Mat& known, cv::Point p, cv::Point q,
                       int limit)
{
    const int r = PatchRadius;
    const int x0 = std::max(-r, -p.x), x1 = std::min(r, image.cols - 1 - p.x);
    const int y0 = std::max(-r, -p.y), y1 = std::min(r, image.rows - 1 - p.y);
    int sum = 0;
    for (int dy = y0; dy <= y1; ++dy) {
        const uchar* mask = known.ptr(p.y + dy) + p.x;
        const uchar* a = image.ptr<uchar>(p.y + dy) + 3 * p.x;
        const uchar* b = image.ptr<uchar>(q.y + dy) + 3 * q.x;
        for (int dx = x0; dx <= x1; ++dx) {
            if (!mask[dx])
                continue;
            for (int c = 0; c < 3; ++c) {
                const int d = int(a[3 * dx + c]) - int(b[3 * dx + c]);
                sum += d * d;
            }
        }
        if (sum >= limit)
            return sum;
    }
    return sum;
}

// How much a copied patch's rarity counts against how well it matches: a thing that has no
// look-alike in the crop is taken only where nothing common fits nearly as well, so that a person
// or a sign beside the hole is not carried into it.
constexpr float RarityWeight = 1.0f;

// The source within reach of p whose patch is closest to what is known of p's patch.
cv::Point closestSource(const Level& level, const Inwards& in, cv::Point p)
{
    const int reach = InwardsReach;
    const cv::Rect window = cv::Rect(p.x - reach, p.y - reach, 2 * reach + 1, 2 * reach + 1)
        & cv::Rect(0, 0, level.source.cols, level.source.rows);
    cv::Point best = level.sources.front();
    int distance = std::numeric_limits<int>::max();
    const float knownSamples = 3.0f
        * float(cv::countNonZero(in.known(
            cv::Rect(p.x - PatchRadius, p.y - PatchRadius, 2 * PatchRadius + 1, 2 * PatchRadius + 1)
            & cv::Rect(0, 0, in.known.cols, in.known.rows))));
    for (int y = window.y; y < window.br().y; ++y) {
        const uchar* source = level.source.ptr(y);
        const float* rarity = in.rarity.ptr<float>(y);
        for (int x = window.x; x < window.br().x; ++x) {
            if (!source[x])
                continue;
            const int penalty = int(RarityWeight * knownSamples * rarity[x]);
            if (penalty >= distance)
                continue;
            const int d = penalty
                + knownPatchDistance(level.image, in.known, p, cv::Point(x, y), distance - penalty);
            if (d < distance) {
                distance = d;
                best = cv::Point(x, y);
            }
        }
    }
    return best;
}

// How much of a matched patch a step of the inward fill writes: its core only, so that the
// pixels further in are chosen by steps that see more of what lies around them; a whole patch at
// once carried a distinct thing beside the hole (a bench, a stair) into its middle.
constexpr int StepRadius = 2;

// Copies the core of source q's patch over the unfilled pixels of the core of p's patch,
// recording each one's source: the pixel it came from where that is a source too, else q, since a
// match is read as a whole patch and the pixel's own may reach past the crop or into the hole.
void copyPatchInwards(Level& level, Inwards& in, cv::Mat& matches, cv::Point p, cv::Point q)
{
    const int r = StepRadius;
    const float confidence = patchConfidence(in, p);
    for (int dy = std::max(-r, -p.y); dy <= std::min(r, level.image.rows - 1 - p.y); ++dy)
        for (int dx = std::max(-r, -p.x); dx <= std::min(r, level.image.cols - 1 - p.x); ++dx) {
            const cv::Point to = p + cv::Point(dx, dy), from = q + cv::Point(dx, dy);
            if (in.known.at<uchar>(to))
                continue;
            level.image.at<cv::Vec3b>(to) = level.image.at<cv::Vec3b>(from);
            in.gray.at<float>(to) = in.gray.at<float>(from);
            in.confidence.at<float>(to) = confidence;
            in.known.at<uchar>(to) = 1;
            matches.at<cv::Point>(to) = level.source.at<uchar>(from) ? from : q;
        }
}

// Fills the coarsest level's hole from its border inwards, a patch's core at a time, in the order
// of exemplar-based inpainting: the most known border first, an edge that enters the hole a little
// sooner, and each step copies the core of the known patch closest to what is known around it.
// Sets matches to what this leaves: each hole pixel's source, and a random one for the other
// targets. Reports its steps as the first share of the area's work; false when the run was
// cancelled.
bool fillInwards(Level& level, Random& random, const Run& run, qint64 areaPixels, double share,
                 cv::Mat& matches)
{
    Inwards in;
    in.known = level.hole == 0;
    in.known /= 255;
    in.known.convertTo(in.confidence, CV_32F);
    cv::Mat gray;
    cv::cvtColor(level.image, gray, cv::COLOR_BGR2GRAY);
    gray.convertTo(in.gray, CV_32F);
    in.priority.create(level.image.size(), CV_32F);
    in.priority.setTo(-1.0f);
    in.rarity = rarityAboveSurroundings(level, sourceRarity(level, random, run));
    std::vector<cv::Point> hole;
    cv::findNonZero(level.hole, hole);
    updatePriorities(in, cv::boundingRect(hole));
    matches = randomMatches(level, random);
    // A step changes what is known up to a core from p, and so the priorities up to a patch and
    // a pixel beyond that.
    const int reach = StepRadius + PatchRadius + 1;
    const double steps = double(hole.size()) / double((2 * StepRadius + 1) * (2 * StepRadius + 1));
    int step = 0;
    for (cv::Point p = nextToFill(in, hole); p.x >= 0; p = nextToFill(in, hole), ++step) {
        if (step % 64 == 0) {
            if (run.stopped())
                return false;
            run.report(areaPixels, share * std::min(1.0, step / steps));
        }
        copyPatchInwards(level, in, matches, p, closestSource(level, in, p));
        updatePriorities(in, cv::Rect(p.x - reach, p.y - reach, 2 * reach + 1, 2 * reach + 1));
    }
    return true;
}

// The crop and its halvings, finest first, down to where the hole is a few patches thick or a
// further halving would leave too little to copy from.
std::vector<Level> buildPyramid(const cv::Mat& image, const cv::Mat& hole)
{
    std::vector<Level> levels(1);
    levels[0].image = image;
    levels[0].hole = hole;
    findPatches(levels[0]);
    cv::Mat distance;
    cv::distanceTransform(hole, distance, cv::DIST_L2, 3);
    double radius = 0;
    cv::minMaxLoc(distance, nullptr, &radius);
    while (radius > CoarsestHoleRadius) {
        const Level& fine = levels.back();
        if (fine.image.cols < 8 * PatchRadius || fine.image.rows < 8 * PatchRadius)
            break;
        Level coarse;
        cv::resize(fine.image, coarse.image, cv::Size(), 0.5, 0.5, cv::INTER_AREA);
        cv::resize(fine.hole, coarse.hole, coarse.image.size(), 0, 0, cv::INTER_AREA);
        coarse.hole = coarse.hole > 0;
        findPatches(coarse);
        if (coarse.sources.size() < MinimumSources)
            break;
        levels.push_back(std::move(coarse));
        radius /= 2;
    }
    return levels;
}

// Fills the finest level of levels in place, starting from an inward fill of the coarsest and
// refining by matching and voting on the way up. False when the run was cancelled.
bool fillPyramid(std::vector<Level>& levels, qint64 areaPixels, const Run& run)
{
    Random random;
    // The inward fill is the coarsest level's answer: matching and voting there would pull it
    // back towards the smoothest surface beside the hole.
    const int count = int(levels.size());
    cv::Mat matches;
    if (!fillInwards(levels.back(), random, run, areaPixels, 1.0 / count, matches))
        return false;
    cv::Mat distances;
    for (int i = count - 2; i >= 0; --i) {
        Level& level = levels[size_t(i)];
        matches = finerMatches(level, matches, random);
        copyMatchedCentres(level, matches);
        distances.create(level.image.size(), CV_32S);
        const int iterations = std::min(MaximumIterations, FinestIterations + 2 * i);
        for (int pass = 0; pass < iterations; ++pass) {
            measureMatches(level, matches, distances);
            if (!improveMatches(level, matches, distances, pass % 2 == 0, random, run))
                return false;
            if (pass + 1 < iterations)
                vote(level, matches, distances);
            else
                copyMatchedCentres(level, matches);
            run.report(areaPixels, double(count - i - 1 + double(pass + 1) / iterations) / count);
        }
    }
    distances.create(levels.front().image.size(), CV_32S);
    measureMatches(levels.front(), matches, distances);
    if (!improveMatches(levels.front(), matches, distances, true, random, run))
        return false;
    copyMatchedCentres(levels.front(), matches);
    return true;
}

constexpr int MinimumMargin = 64;
constexpr int MaximumMargin = SurroundFillReach;

// The rectangle worked on for an area with bounding box box: the box and around it as much again
// as its larger side, within the margin's bounds and within bounds.
cv::Rect cropAround(const cv::Rect& box, const cv::Rect& bounds)
{
    const int margin = std::clamp(std::max(box.width, box.height), MinimumMargin, MaximumMargin);
    const cv::Rect grown(box.x - margin, box.y - margin, box.width + 2 * margin,
                         box.height + 2 * margin);
    return grown & bounds;
}

// Fills the still unfilled pixels of remaining inside crop in work, and unmarks them. False, with
// reason set, when too little around them is known, and with reason empty when cancelled.
bool fillCrop(cv::Mat& work, cv::Mat& remaining, const cv::Rect& crop, Run& run, QString& reason)
{
    const cv::Mat hole = remaining(crop) > 0;
    std::vector<Level> levels = buildPyramid(work(crop).clone(), hole);
    if (levels.front().sources.size() < MinimumSources) {
        reason = QStringLiteral(QT_TRANSLATE_NOOP(
            "SurroundFill", "Too little of the photo lies around the area to fill it from."));
        return false;
    }
    const qint64 areaPixels = cv::countNonZero(hole);
    if (!fillPyramid(levels, areaPixels, run))
        return false;
    levels.front().image.copyTo(work(crop), hole);
    remaining(crop).setTo(0);
    run.donePixels += areaPixels;
    return true;
}

// Fills, one area after another, the marked pixels of work (BGR) inside marked; each area's
// crop includes what the areas before it filled. False when one is refused (reason says why) or
// the run was cancelled (reason empty).
bool fillAreas(cv::Mat& work, const cv::Mat& mask, const cv::Rect& marked, Run& run,
               QString& reason)
{
    cv::Mat remaining = mask.clone();
    cv::Mat labels, stats, centroids;
    const int areas = cv::connectedComponentsWithStats(remaining(marked), labels, stats, centroids,
                                                       8, CV_32S, cv::CCL_SPAGHETTI);
    run.totalPixels = cv::countNonZero(remaining);
    for (int a = 1; a < areas; ++a) {
        const cv::Rect box =
            cv::Rect(stats.at<int>(a, cv::CC_STAT_LEFT), stats.at<int>(a, cv::CC_STAT_TOP),
                     stats.at<int>(a, cv::CC_STAT_WIDTH), stats.at<int>(a, cv::CC_STAT_HEIGHT))
            + marked.tl();
        if (cv::countNonZero(remaining(box)) == 0)
            continue;
        if (!fillCrop(work, remaining, cropAround(box, cv::Rect(cv::Point(), work.size())), run,
                      reason))
            return false;
    }
    return true;
}

// Writes the pixels of work (BGR, over region of image) that mask (over region) marks into image,
// keeping image's alpha.
void writeFilled(QImage& image, const cv::Rect& region, const cv::Mat& work, const cv::Mat& mask)
{
    OutOfMemory::detach(image);
    cv::Mat out = cvWritableView(image)(region);
    for (int y = 0; y < region.height; ++y) {
        const uchar* marked = mask.ptr(y);
        const auto* from = work.ptr<cv::Vec3b>(y);
        auto* to = out.ptr<cv::Vec4b>(y);
        for (int x = 0; x < region.width; ++x)
            if (marked[x])
                to[x] = cv::Vec4b(from[x][0], from[x][1], from[x][2], to[x][3]);
    }
}

} // namespace

SurroundFill fillFromSurroundings(QImage& image, const QImage& mask,
                                  const SurroundFillProgress& progress,
                                  const std::atomic_bool* cancelled)
{
    QElapsedTimer timer;
    timer.start();
    SurroundFill fill;
    if (image.depth() != 32 || mask.format() != QImage::Format_Grayscale8
        || mask.size() != image.size()) {
        fill.reason = QStringLiteral(
            QT_TRANSLATE_NOOP("SurroundFill", "The area to fill does not match the photo."));
        return fill;
    }
    try {
        // Only the marked pixels' bounds grown by the widest margin are ever read: a small area
        // in a large photo costs what the area costs.
        const cv::Rect marked = cv::boundingRect(cvView(mask));
        const cv::Rect region = cropAround(marked, cv::Rect(0, 0, image.width(), image.height()));
        if (marked.empty()) {
            fill.filled = true;
            return fill;
        }
        cv::Mat work, within = cvView(mask)(region) > 0;
        cv::cvtColor(cvView(image)(region), work, cv::COLOR_BGRA2BGR);
        Run run{progress, cancelled, 0};
        if (!fillAreas(work, within, marked - region.tl(), run, fill.reason))
            return fill;
        writeFilled(image, region, work, within);
        fill.filled = true;
        fill.changed = QRect(marked.x, marked.y, marked.width, marked.height);
        fill.filledPixels = run.totalPixels;
    } catch (const cv::Exception& e) {
        fill.reason = QString::fromStdString(e.msg);
    } catch (const std::bad_alloc&) {
        fill.reason = QStringLiteral(
            QT_TRANSLATE_NOOP("SurroundFill", "There is not enough memory to fill the area."));
    }
    fill.milliseconds = double(timer.nsecsElapsed()) / 1e6;
    return fill;
}
