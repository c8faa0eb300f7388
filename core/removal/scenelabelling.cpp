#include "core/removal/scenelabelling.h"

#include "core/cvimage.h"
#include "core/outofmemory.h"
#include "core/removal/labelexpansion.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace {

// Costs in units of the threshold's distance. Taking a frame that fewer frames agree with costs
// this per frame; taking a donor where main shows the scene costs a floor plus how far it is from
// main; a seam edge costs a floor plus how far its two frames differ, capped.
constexpr float SupportCost = 1.0f;
constexpr float ReplaceFloor = 0.05f;
constexpr float SeamFloor = 0.2f;
constexpr float SeamCap = 4.0f;
// How far, in reduced pixels, seams may run outside an object.
constexpr int Band = 4;
// Holes in an object smaller than this many reduced pixels belong to it.
constexpr int HoleArea = 400;
constexpr int Rounds = 2;
constexpr uchar Object = 255;
// Main shows something no other frame shows, though at least Majority donors could.
constexpr uchar Alone = 128;
constexpr quint32 AlphaBits = 0xFF000000u;

bool stopped(const std::atomic_bool* cancelled)
{
    return cancelled && cancelled->load(std::memory_order_relaxed);
}

// Votes of fewer frames than this may be a shared object and not the scene: with main and two
// donors, main and one donor may show one object at one place.
constexpr int Majority = 3;
// An object is replaced only where the frames surely agree over at least this share of it.
constexpr double SureShare = 0.6;

// One pixel of every frame: its colour, whether the frame can be used there and, for a donor,
// whether the outline of its difference with main says main holds the object.
struct PixelFrames
{
    explicit PixelFrames(size_t count)
        : colour(count)
        , valid(count)
        , judged(count)
        , support(count)
    {
    }
    std::vector<const uchar*> colour;
    std::vector<uchar> valid;
    std::vector<uchar> judged;
    std::vector<int> support;
};

// How many usable frames agree with each usable frame at the pixel, itself included.
void countSupport(PixelFrames& p, int threshold)
{
    const size_t count = p.colour.size();
    for (size_t i = 0; i < count; ++i) {
        p.support[i] = 0;
        if (!p.valid[i])
            continue;
        for (size_t j = 0; j < count; ++j)
            p.support[i] += p.valid[j] && colourDistance2(p.colour[i], p.colour[j]) < threshold;
    }
}

// Main shows an object where more frames that differ from it agree with each other than with
// main, at least Majority of them; where no Majority agrees on anything, where the outline of its
// difference with a donor says so. Needs countSupport.
bool mainObjectAt(const PixelFrames& p, int threshold)
{
    const bool decisive = *std::max_element(p.support.begin(), p.support.end()) >= Majority;
    for (size_t l = 1; l < p.colour.size(); ++l) {
        if (!p.valid[l] || colourDistance2(p.colour[0], p.colour[l]) < threshold)
            continue;
        if (decisive ? p.support[l] > p.support[0] : p.judged[l] != 0)
            return true;
    }
    return false;
}

int usableDonors(const PixelFrames& p)
{
    return int(std::count_if(p.valid.begin() + 1, p.valid.end(), [](uchar v) { return v != 0; }));
}

// Main is alone at a pixel when no other frame agrees with it and enough donors are usable there
// that the static scene would be seen by one of them. Needs countSupport.
bool mainAloneAt(const PixelFrames& p)
{
    return p.support[0] == 1 && usableDonors(p) >= Majority;
}

// The data costs of every label at a pixel. On main's object only donors that differ from main,
// and that another frame agrees with, may be taken, the more frames agree with one the cheaper, and
// cheaper still where the outline says main holds the object against it; where none can, main stays
// and the pixel is unshown (returns true). Elsewhere main is free and a donor may only be taken
// where it agrees with main. Needs countSupport.
bool pixelCosts(const PixelFrames& p, bool object, int threshold, float* costs)
{
    const size_t count = p.colour.size();
    const float scale = 1.0f / std::sqrt(float(threshold));
    const bool enoughDonors = usableDonors(p) >= Majority;
    int best = 0;
    for (size_t l = 1; l < count; ++l) {
        const int d = colourDistance2(p.colour[0], p.colour[l]);
        const bool differs = d >= threshold;
        costs[l] = LabelExpansion::Forbidden;
        if (!p.valid[l])
            continue;
        // A donor that no other frame agrees with shows an object of its own there, unless too
        // few donors vote and the outline says main holds the object against it.
        if (object && differs && (p.support[l] >= 2 || (p.judged[l] && !enoughDonors))) {
            best = std::max(best, p.support[l]);
            costs[l] = -float(p.support[l]);
        } else if (!object && !differs) {
            costs[l] = ReplaceFloor + scale * std::sqrt(float(d));
        }
    }
    costs[0] = 0.0f;
    if (!object)
        return false;
    if (best == 0)
        return true;
    costs[0] = LabelExpansion::Forbidden;
    for (size_t l = 1; l < count; ++l)
        if (costs[l] <= 0.0f)
            costs[l] = SupportCost * (float(best) + costs[l] + (p.judged[l] ? 0.0f : 1.0f));
    return false;
}

// One frame as the labelling reads it: its colours (4 bytes a pixel) and where it is usable, on
// the reduced grid or over a full-resolution box.
struct FrameView
{
    cv::Mat colour;
    cv::Mat valid;
};

std::vector<FrameView> reducedViews(const std::vector<ReducedFrame>& frames)
{
    std::vector<FrameView> views;
    for (const ReducedFrame& frame : frames)
        views.push_back({frame.small, frame.valid});
    return views;
}

// Every frame's values at pixel (y, x) of its view; main's judged outlines are read at the
// reduced pixel (ry, rx).
void framesAt(const std::vector<FrameView>& views, const std::vector<cv::Mat>& judged, int y, int x,
              int ry, int rx, PixelFrames& p)
{
    for (size_t i = 0; i < views.size(); ++i) {
        p.colour[i] = views[i].colour.ptr<uchar>(y) + 4 * x;
        p.valid[i] = views[i].valid.ptr<uchar>(y)[x];
        p.judged[i] = i > 0 && judged[i - 1].ptr<uchar>(ry)[rx] != 0;
    }
}

// Object where main shows one on the reduced frames, Alone where only main shows what it does.
cv::Mat reducedObjects(const std::vector<FrameView>& views, const std::vector<cv::Mat>& judged,
                       int threshold)
{
    const cv::Size size = views[0].colour.size();
    cv::Mat objects = cv::Mat::zeros(size, CV_8UC1);
    cv::parallel_for_(cv::Range(0, size.height), [&](const cv::Range& range) {
        PixelFrames p(views.size());
        for (int y = range.start; y < range.end; ++y) {
            for (int x = 0; x < size.width; ++x) {
                framesAt(views, judged, y, x, y, x, p);
                countSupport(p, threshold);
                if (mainObjectAt(p, threshold))
                    objects.ptr<uchar>(y)[x] = Object;
                else if (mainAloneAt(p))
                    objects.ptr<uchar>(y)[x] = Alone;
            }
        }
    });
    return objects;
}

// The connected areas of Object and Alone pixels that hold an Object pixel: where other frames
// show other objects over part of main's, main's object still goes as a whole.
cv::Mat grownObjects(const cv::Mat& objects)
{
    cv::Mat components, stats, centroids;
    const int count =
        cv::connectedComponentsWithStats(objects != 0, components, stats, centroids, 8, CV_32S);
    std::vector<uchar> holds(size_t(count), 0);
    for (int y = 0; y < objects.rows; ++y) {
        const int* c = components.ptr<int>(y);
        const uchar* o = objects.ptr<uchar>(y);
        for (int x = 0; x < objects.cols; ++x)
            if (o[x] == Object)
                holds[size_t(c[x])] = 1;
    }
    cv::Mat grown = cv::Mat::zeros(objects.size(), CV_8UC1);
    for (int y = 0; y < objects.rows; ++y) {
        const int* c = components.ptr<int>(y);
        uchar* g = grown.ptr<uchar>(y);
        for (int x = 0; x < objects.cols; ++x)
            if (c[x] > 0 && holds[size_t(c[x])])
                g[x] = Object;
    }
    return grown;
}

// Objects as wholes: specks and one-pixel lines dropped, gaps of a pixel or two closed and small
// holes filled, so an object is never cut with the scene between its pieces.
cv::Mat wholeObjects(const cv::Mat& objects)
{
    cv::Mat whole;
    cv::morphologyEx(grownObjects(objects), whole, cv::MORPH_OPEN,
                     cv::getStructuringElement(cv::MORPH_CROSS, cv::Size(3, 3)));
    cv::morphologyEx(whole, whole, cv::MORPH_CLOSE,
                     cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(5, 5)));
    cv::Mat holes, stats, centroids;
    const int count =
        cv::connectedComponentsWithStats(whole == 0, holes, stats, centroids, 4, CV_32S);
    std::vector<uchar> fill(size_t(count), 0);
    for (int c = 1; c < count; ++c) {
        const cv::Rect box = componentBox(stats, c);
        const bool inside = box.x > 0 && box.y > 0 && box.x + box.width < whole.cols
            && box.y + box.height < whole.rows;
        fill[size_t(c)] = inside && stats.at<int>(c, cv::CC_STAT_AREA) < HoleArea;
    }
    for (int y = 0; y < whole.rows; ++y) {
        const int* h = holes.ptr<int>(y);
        uchar* w = whole.ptr<uchar>(y);
        for (int x = 0; x < whole.cols; ++x)
            if (fill[size_t(h[x])])
                w[x] = Object;
    }
    return whole;
}

std::vector<cv::Mat> coloursOf(const std::vector<FrameView>& views)
{
    std::vector<cv::Mat> colours;
    for (const FrameView& view : views)
        colours.push_back(view.colour);
    return colours;
}

// Sets every node's costs on the reduced frames.
void setReducedCosts(LabelExpansion& cut, const std::vector<FrameView>& views,
                     const std::vector<cv::Mat>& judged, const cv::Mat& objects, int threshold)
{
    PixelFrames p(views.size());
    for (int y = 0; y < objects.rows; ++y)
        for (int x = 0; x < objects.cols; ++x) {
            const int node = cut.nodeAt(y, x);
            if (node < 0)
                continue;
            framesAt(views, judged, y, x, y, x, p);
            countSupport(p, threshold);
            pixelCosts(p, objects.ptr<uchar>(y)[x] != 0, threshold, cut.costs(node));
        }
}

// The reduced labels: objects and a band around them are cut, the rest keeps main. False when
// cancelled.
bool reducedLabels(const std::vector<FrameView>& views, const std::vector<cv::Mat>& judged,
                   const cv::Mat& objects, int threshold, cv::Mat& labels,
                   const std::atomic_bool* cancelled)
{
    cv::Mat free;
    cv::dilate(objects, free,
               cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * Band + 1, 2 * Band + 1)));
    LabelExpansion cut(coloursOf(views), cv::Mat::zeros(objects.size(), CV_8UC1), free,
                       1.0f / std::sqrt(float(threshold)), SeamFloor, SeamCap);
    setReducedCosts(cut, views, judged, objects, threshold);
    cut.startFeasible();
    if (!cut.run(Rounds, cancelled))
        return false;
    labels = cut.labels();
    return true;
}

// A reduced label is sure where at least Majority frames agree with the donor it takes; where
// fewer donors are usable, where every one agrees or the outline of its difference with main says
// main holds the object against it. Needs countSupport.
bool sureAt(const PixelFrames& p, uchar label)
{
    const int usable = usableDonors(p);
    return p.support[label] >= std::min(Majority, usable) || (usable < Majority && p.judged[label]);
}

// The pair of donors l < m that agree with each other, and differ from main, at the pixel: one
// count per pair in pairs, in the order the loops run.
void countAgreeingPairs(const PixelFrames& p, int threshold, int* pairs)
{
    const size_t count = p.colour.size();
    for (size_t l = 1; l < count; ++l) {
        const bool lDiffers = p.valid[l] && colourDistance2(p.colour[0], p.colour[l]) >= threshold;
        for (size_t m = l + 1; m < count; ++m, ++pairs)
            *pairs += lDiffers && p.valid[m]
                && colourDistance2(p.colour[l], p.colour[m]) < threshold
                && colourDistance2(p.colour[0], p.colour[m]) >= threshold;
    }
}

// Per object, the share of the pixels its labels replace that the frames surely show the scene
// at: those whose label is sure, or, where more, those where one and the same pair of donors
// agrees on something other than main (two photos that show the scene behind a person other
// photos also hold; dark coats of different people match at random pixels, not over a whole
// person). An object nothing replaces is what no frame shows, and counts as sure.
std::vector<double> sureShares(const std::vector<FrameView>& views,
                               const std::vector<cv::Mat>& judged, const cv::Mat& components,
                               int count, int threshold, const cv::Mat& labels)
{
    const size_t donors = views.size() - 1;
    const size_t pairCount = donors * (donors - 1) / 2;
    std::vector<int> replaced(size_t(count), 0), sure(size_t(count), 0);
    std::vector<int> pairs(size_t(count) * pairCount, 0);
    PixelFrames p(views.size());
    for (int y = 0; y < labels.rows; ++y) {
        const int* c = components.ptr<int>(y);
        const uchar* l = labels.ptr<uchar>(y);
        for (int x = 0; x < labels.cols; ++x) {
            if (c[x] == 0 || l[x] == 0)
                continue;
            const size_t k = size_t(c[x]);
            ++replaced[k];
            framesAt(views, judged, y, x, y, x, p);
            countSupport(p, threshold);
            sure[k] += sureAt(p, l[x]);
            countAgreeingPairs(p, threshold, pairs.data() + k * pairCount);
        }
    }
    std::vector<double> shares(size_t(count), 1.0);
    for (size_t k = 1; k < size_t(count); ++k) {
        const auto first = pairs.begin() + std::ptrdiff_t(k * pairCount);
        const int bestPair =
            pairCount == 0 ? 0 : *std::max_element(first, first + std::ptrdiff_t(pairCount));
        if (replaced[k] > 0)
            shares[k] = std::min(1.0, double(std::max(sure[k], bestPair)) / replaced[k]);
    }
    return shares;
}

// The reduced objects left whole, and how many.
struct LeftWhole
{
    cv::Mat objects;
    int count = 0;
};

// An object goes whole or stays whole: one whose pixels the frames mostly do not agree on (people
// in several frames whose dark coats happen to match, a scene only one frame shows) keeps main's
// pixels over all of it and its band, rather than being cut into pieces of main and of whichever
// frames matched by chance.
LeftWhole leaveUnsureObjectsWhole(const std::vector<FrameView>& views,
                                  const std::vector<cv::Mat>& judged, const cv::Mat& objects,
                                  int threshold, cv::Mat& labels)
{
    cv::Mat components, stats, centroids;
    const int count =
        cv::connectedComponentsWithStats(objects != 0, components, stats, centroids, 8, CV_32S);
    const std::vector<double> shares =
        sureShares(views, judged, components, count, threshold, labels);
    LeftWhole left;
    left.count = int(std::count_if(shares.begin() + 1, shares.end(),
                                   [](double share) { return share < SureShare; }));
    left.objects = cv::Mat::zeros(objects.size(), CV_8UC1);
    for (int y = 0; y < objects.rows; ++y) {
        const int* c = components.ptr<int>(y);
        uchar* u = left.objects.ptr<uchar>(y);
        for (int x = 0; x < objects.cols; ++x)
            u[x] = c[x] > 0 && shares[size_t(c[x])] < SureShare ? Object : 0;
    }
    cv::Mat band;
    cv::dilate(left.objects, band,
               cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * Band + 1, 2 * Band + 1)));
    labels.setTo(0, band);
    return left;
}

// How many full-resolution pixels of a size row or column reduced index i stands for (the last
// takes the rest, as upsampled reads it).
int coveredBy(int i, int reduced, int full, int factor)
{
    const int end = i + 1 < reduced ? std::min(full, (i + 1) * factor) : full;
    return std::max(0, end - i * factor);
}

// The full-resolution pixels that the non-zero reduced pixels of small stand for.
qint64 fullResolutionArea(const cv::Mat& small, const cv::Size& size, int factor)
{
    qint64 area = 0;
    for (int y = 0; y < small.rows; ++y) {
        const uchar* s = small.ptr<uchar>(y);
        qint64 columns = 0;
        for (int x = 0; x < small.cols; ++x)
            columns += s[x] ? coveredBy(x, small.cols, size.width, factor) : 0;
        area += columns * coveredBy(y, small.rows, size.height, factor);
    }
    return area;
}

// Each full-resolution pixel takes its reduced pixel's value; the columns and rows beyond the
// reduced frame take the nearest.
cv::Mat upsampled(const cv::Mat& small, const cv::Size& size, int factor)
{
    cv::Mat up(size, CV_8UC1);
    std::vector<int> column(size_t(size.width));
    for (int x = 0; x < size.width; ++x)
        column[size_t(x)] = std::min(x / factor, small.cols - 1);
    for (int y = 0; y < size.height; ++y) {
        const uchar* s = small.ptr<uchar>(std::min(y / factor, small.rows - 1));
        uchar* out = up.ptr<uchar>(y);
        for (int x = 0; x < size.width; ++x)
            out[x] = s[column[size_t(x)]];
    }
    return up;
}

// Where labels change between 4-neighbours, grown by reach: the band in which the seams are cut
// again at full resolution.
cv::Mat seamBand(const cv::Mat& labels, int reach)
{
    cv::Mat seams = cv::Mat::zeros(labels.size(), CV_8UC1);
    for (int y = 0; y < labels.rows; ++y) {
        const uchar* l = labels.ptr<uchar>(y);
        const uchar* below = labels.ptr<uchar>(std::min(y + 1, labels.rows - 1));
        uchar* s = seams.ptr<uchar>(y);
        for (int x = 0; x < labels.cols; ++x)
            if ((x + 1 < labels.cols && l[x] != l[x + 1]) || l[x] != below[x])
                s[x] = 255;
    }
    cv::Mat band;
    cv::dilate(seams, band,
               cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * reach + 1, 2 * reach + 1)));
    return band;
}

// One frame over a full-resolution box, 3x3-smoothed, and where it is usable: opaque and usable
// at its reduced pixel.
FrameView boxFrame(const ReducedFrame& frame, const cv::Rect& box, int factor)
{
    FrameView result;
    if (!frame.image) {
        result.colour = cv::Mat::zeros(box.size(), CV_8UC4);
        result.valid = cv::Mat::zeros(box.size(), CV_8UC1);
        return result;
    }
    const cv::Mat pixels = cvView(*frame.image)(box);
    cv::blur(pixels, result.colour, cv::Size(3, 3));
    result.valid = cv::Mat::zeros(box.size(), CV_8UC1);
    for (int y = 0; y < box.height; ++y) {
        const auto* p = pixels.ptr<quint32>(y);
        const uchar* v =
            frame.valid.ptr<uchar>(std::min((box.y + y) / factor, frame.valid.rows - 1));
        uchar* out = result.valid.ptr<uchar>(y);
        for (int x = 0; x < box.width; ++x)
            out[x] = (p[x] & AlphaBits) == AlphaBits
                && v[std::min((box.x + x) / factor, frame.valid.cols - 1)];
    }
    return result;
}

// What the seams are cut again with at full resolution: the frames and their judged outlines,
// main's objects on the reduced frame without their outline, and where main's object stays at full
// resolution because no frame surely shows the scene there.
struct Refinement
{
    const std::vector<ReducedFrame>& frames;
    const std::vector<cv::Mat>& judged;
    cv::Mat interior;
    int factor;
    int threshold;
    cv::Mat unshown;
};

// Cuts the seams of one band component again at full resolution, over box, writing into labels;
// free (of box's size) marks the component's pixels.
// Inside an object main's object stays decided unless main agrees with a majority there; along its
// outline it is judged per pixel on the smoothed frames, at half the threshold so that an object's
// soft rim goes with it. False when cancelled.
bool refineBox(Refinement& r, const cv::Mat& free, const cv::Rect& box, cv::Mat& labels,
               const std::atomic_bool* cancelled)
{
    std::vector<FrameView> boxFrames;
    for (const ReducedFrame& frame : r.frames)
        boxFrames.push_back(boxFrame(frame, box, r.factor));
    const int fine = std::max(1, r.threshold / 2);
    LabelExpansion cut(coloursOf(boxFrames), labels(box), free, 1.0f / std::sqrt(float(fine)),
                       SeamFloor, SeamCap);
    cv::Mat unshown = cv::Mat::zeros(box.size(), CV_8UC1);
    PixelFrames p(r.frames.size());
    const cv::Size reduced = r.frames[0].small.size();
    for (int y = 0; y < box.height; ++y)
        for (int x = 0; x < box.width; ++x) {
            const int node = cut.nodeAt(y, x);
            if (node < 0)
                continue;
            const int ry = std::min((box.y + y) / r.factor, reduced.height - 1);
            const int rx = std::min((box.x + x) / r.factor, reduced.width - 1);
            framesAt(boxFrames, r.judged, y, x, ry, rx, p);
            countSupport(p, fine);
            const bool inside = r.interior.ptr<uchar>(ry)[rx] != 0 && p.support[0] < Majority;
            const bool object = inside || mainObjectAt(p, fine);
            // Where main is alone only, what it shows may be the scene that every other frame
            // hides: it stays, and is not filled.
            const bool unseen = pixelCosts(p, object || mainAloneAt(p), fine, cut.costs(node));
            unshown.ptr<uchar>(y)[x] = unseen && object ? Object : 0;
        }
    cut.startFeasible();
    if (!cut.run(Rounds, cancelled))
        return false;
    cut.labels().copyTo(labels(box));
    r.unshown(box).setTo(Object, unshown & (labels(box) == 0));
    return true;
}

// The full-resolution labels: the reduced ones, with every seam cut again at full resolution in a
// band of a reduced pixel and one more on either side. False when cancelled.
bool fullResolutionLabels(Refinement& r, const cv::Mat& small, cv::Mat& labels,
                          const std::atomic_bool* cancelled)
{
    const cv::Size size = r.unshown.size();
    labels = upsampled(small, size, r.factor);
    const cv::Mat band = seamBand(labels, r.factor + 1);
    cv::Mat components, stats, centroids;
    const int count =
        cv::connectedComponentsWithStats(band, components, stats, centroids, 8, CV_32S);
    for (int c = 1; c < count; ++c) {
        if (stopped(cancelled))
            return false;
        const cv::Rect box = componentBox(stats, c);
        const cv::Rect grown =
            (box + cv::Point(-1, -1) + cv::Size(2, 2)) & cv::Rect(cv::Point(), size);
        if (!refineBox(r, components(grown) == c, grown, labels, cancelled))
            return false;
    }
    return true;
}

QImage grayImage(const cv::Mat& values)
{
    QImage image =
        OutOfMemory::checked(QImage(values.cols, values.rows, QImage::Format_Grayscale8));
    cv::Mat target = cvWritableView(image);
    values.copyTo(target);
    return image;
}

// Along the photo's edge, where no alternate reaches, an object found up to the last covered
// pixels goes on unseen to the edge: the uncovered pixels near it, as far as the uncovered strip
// is wide, are unshown too, so that no sliver of a person is left there. A strip wider than this
// (full-resolution pixels) is left alone beyond that distance.
constexpr int WidestEdgeStrip = 64;

cv::Mat beyondTheFootprints(const std::vector<ReducedFrame>& frames, const cv::Mat& objects,
                            int factor)
{
    cv::Mat covered = cv::Mat::zeros(objects.size(), CV_8UC1);
    for (size_t k = 1; k < frames.size(); ++k)
        covered |= frames[k].valid;
    const cv::Mat uncovered = covered == 0;
    if (cv::countNonZero(uncovered) == 0 || cv::countNonZero(objects) == 0)
        return cv::Mat::zeros(objects.size(), CV_8UC1);
    cv::Mat distance;
    cv::distanceTransform(uncovered, distance, cv::DIST_L2, 3);
    double widest = 0;
    cv::minMaxLoc(distance, nullptr, &widest);
    const int reach = int(std::ceil(std::min(widest, double(WidestEdgeStrip) / factor))) + 1;
    cv::Mat near;
    cv::dilate(
        objects != 0, near,
        cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * reach + 1, 2 * reach + 1)));
    return near & uncovered;
}

} // namespace

bool labelStaticScene(const QImage& main, const std::vector<ReducedFrame>& frames,
                      const std::vector<cv::Mat>& judged, int factor, int threshold,
                      ConsensusRemoval& removal, const std::atomic_bool* cancelled)
{
    const std::vector<FrameView> views = reducedViews(frames);
    const cv::Mat objects = wholeObjects(reducedObjects(views, judged, threshold));
    if (stopped(cancelled))
        return false;
    cv::Mat small;
    if (!reducedLabels(views, judged, objects, threshold, small, cancelled))
        return false;
    const LeftWhole leftWhole = leaveUnsureObjectsWhole(views, judged, objects, threshold, small);
    // What is left whole is not what no frame shows: it stays as main shows it, unfilled.
    const cv::Mat replaceable = objects & ~leftWhole.objects;
    Refinement refinement{frames, judged, cv::Mat(), factor, threshold, cv::Mat()};
    refinement.unshown = cv::Mat::zeros(main.height(), main.width(), CV_8UC1);
    cv::erode(replaceable, refinement.interior,
              cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3)));
    cv::Mat labels;
    if (!fullResolutionLabels(refinement, small, labels, cancelled))
        return false;

    cv::Mat regions, unused1, unused2;
    removal.regions =
        cv::connectedComponentsWithStats(small != 0, regions, unused1, unused2, 8, CV_32S) - 1;
    removal.leftWhole = leftWhole.count;
    removal.leftWholePixels = fullResolutionArea(leftWhole.objects, labels.size(), factor);
    removal.replacedPixels = cv::countNonZero(labels);
    const cv::Rect changed = cv::boundingRect(labels != 0);
    removal.changed = QRect(changed.x, changed.y, changed.width, changed.height);
    const cv::Mat unshown =
        (upsampled((replaceable & (small == 0)) | beyondTheFootprints(frames, replaceable, factor),
                   labels.size(), factor)
         & (labels == 0))
        | refinement.unshown;
    removal.unshownPixels = cv::countNonZero(unshown);
    removal.labels = grayImage(labels);
    removal.unshown = grayImage(unshown);
    return true;
}
