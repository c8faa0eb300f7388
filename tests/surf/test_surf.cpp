// Tests of the project's SURF detector and descriptor (registration/surf.h).
//
// Repeatability: share of keypoints in the part of the scene that both images show which have a
// counterpart in the other image at the mapped position (within 1.5 px + 10 % of the keypoint size)
// and at the mapped size (ratio within 1.4), over the smaller of the two counts.
// Matching score: share of those keypoints whose nearest neighbour by descriptor distance in the
// other image is such a counterpart, over the same count.
// The measured numbers are printed with qInfo so that a run shows them.

#include "core/registration/surf.h"
#include "surftestimages.h"
#include "testdata.h"

#include <QFileInfo>
#include <QtTest>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace {

// The image is empty when the photo is missing or cannot be read. Callers test for that to leave
// the photo out or to use a generated image instead.
cv::Mat workingCopy(const QString& relative)
{
    return surfWorkingCopy(testDataFile(relative));
}

// The seed fixes the picture, so the limits asserted on generated images meet the same pixels in
// each run.
cv::Mat texturedImage(int width, int height, uint64_t seed)
{
    return surfTexturedImage(width, height, seed);
}

using PointMap = std::function<cv::Point2f(cv::Point2f)>;

// Two images of one scene and the maps between their pixel coordinates. The two maps must be
// inverses of each other, because measure picks a's keypoints with one and b's with the other. A
// default Pair has empty images and empty maps, and calling an empty map throws, so test the
// images first.
struct Pair
{
    cv::Mat a, b;
    PointMap aToB, bToA;
    double scale = 1; // size in b / size in a
    // Local scale at a point of a, for maps that do not scale uniformly (0: use `scale`).
    std::function<double(cv::Point2f)> scaleAt;
    // Takes a point of a, not of b, and gives the factor from sizes in a to sizes in b. A keypoint
    // of b must be mapped back with bToA before asking.
    double scaleAtPoint(cv::Point2f p) const { return scaleAt ? scaleAt(p) : scale; }
};

struct Features
{
    std::vector<cv::KeyPoint> keypoints;
    cv::Mat descriptors;
};

// Detects and describes in two steps on the same list. compute drops keypoints it cannot describe
// and fills in the angles, so keypoint i and descriptor row i belong together only once both calls
// are done. The describing object keeps its defaults, which means 64 values and a measured
// orientation.
Features run(const cv::Mat& image, double threshold = 400, int octaves = 4, int layers = 2)
{
    Features f;
    Surf::create(threshold, octaves, layers)->detect(image, f.keypoints);
    Surf::create()->compute(image, f.keypoints, f.descriptors);
    return f;
}

// Pixel centres have whole coordinates, so the last valid one is size - 1. With a width of 320 and
// a margin of 10, x may run from 10 to 309, both included. A NaN coordinate fails the comparisons
// and counts as outside.
bool inside(const cv::Point2f& p, const cv::Size& size, float margin)
{
    return p.x >= margin && p.y >= margin && p.x <= size.width - 1 - margin
        && p.y <= size.height - 1 - margin;
}

// Position and size are both judged in pixels of b. For a keypoint of size 20 under scale 0.5 the
// expected size is 10. A candidate of size 12 then has ratio 1.2, which passes, and may lie up to
// 1.5 + 0.1 * 12 = 2.7 pixels from the mapped point.
bool corresponds(const cv::KeyPoint& a, const cv::KeyPoint& b, const Pair& pair)
{
    const cv::Point2f mapped = pair.aToB(a.pt);
    const double expected = a.size * pair.scaleAtPoint(a.pt);
    const double ratio = b.size / expected;
    const double tolerance = 1.5 + 0.1 * std::max<double>(expected, b.size);
    return cv::norm(mapped - b.pt) <= tolerance && ratio < 1.4 && ratio > 1 / 1.4;
}

// Both scores stay 0 when either image has no keypoint in the common part, so the callers check
// the counts as well.
struct Measure
{
    int countA = 0, countB = 0; // keypoints in the common part
    double repeatability = 0;
    double matchingScore = 0;
};

// Works out both scores for one pair. It first reduces each list to the common part, as indices
// into the full lists, then counts geometric counterparts, and last checks the nearest descriptors
// against the same geometric test.
Measure measure(const Pair& pair, const Features& fa, const Features& fb)
{
    // Keypoints whose whole filter lies inside both images.
    std::vector<int> ia, ib;
    for (int i = 0; i < static_cast<int>(fa.keypoints.size()); ++i) {
        const cv::KeyPoint& k = fa.keypoints[i];
        // The size is the side of the filter, so half of it is the margin needed around the point.
        // A keypoint of size 40 under scale 0.5 needs 20 pixels of room in a and 10 around its
        // mapped place in b.
        if (inside(k.pt, pair.a.size(), k.size / 2)
            && inside(pair.aToB(k.pt), pair.b.size(),
                      static_cast<float>(k.size * pair.scaleAtPoint(k.pt) / 2)))
            ia.push_back(i);
    }
    for (int i = 0; i < static_cast<int>(fb.keypoints.size()); ++i) {
        const cv::KeyPoint& k = fb.keypoints[i];
        // The local scale is defined at points of a, so b's keypoint is mapped back first.
        // Dividing by that scale then turns its size into one in a.
        const cv::Point2f inA = pair.bToA(k.pt);
        if (inside(k.pt, pair.b.size(), k.size / 2)
            && inside(inA, pair.a.size(), static_cast<float>(k.size / pair.scaleAtPoint(inA) / 2)))
            ib.push_back(i);
    }
    Measure m;
    m.countA = static_cast<int>(ia.size());
    m.countB = static_cast<int>(ib.size());
    // The smaller count is the most keypoints that could pair off one to one. With 100 in a and 80
    // in b, 72 repeated ones give 0.9.
    const int denominator = std::min(m.countA, m.countB);
    // Leaves before the divisions below and before descriptors are copied into matrices without
    // rows.
    if (denominator == 0)
        return m;
    int repeated = 0, matched = 0;
    // Gathers the descriptors of the common part, so that a keypoint outside the overlap cannot
    // become a nearest neighbour. Row j here is keypoint ib[j], and indices coming back from the
    // matcher have to go through ib again.
    cv::Mat descB(static_cast<int>(ib.size()), fb.descriptors.cols, CV_32F);
    for (int j = 0; j < static_cast<int>(ib.size()); ++j)
        fb.descriptors.row(ib[j]).copyTo(descB.row(j));
    // The matcher has no cross check, so it returns one match for each row of descA, however far
    // away the nearest descriptor is.
    cv::BFMatcher matcher(cv::NORM_L2);
    std::vector<cv::DMatch> nearest;
    cv::Mat descA(static_cast<int>(ia.size()), fa.descriptors.cols, CV_32F);
    for (int i = 0; i < static_cast<int>(ia.size()); ++i)
        fa.descriptors.row(ia[i]).copyTo(descA.row(i));
    matcher.match(descA, descB, nearest);
    for (int i = 0; i < static_cast<int>(ia.size()); ++i) {
        const cv::KeyPoint& a = fa.keypoints[ia[i]];
        for (int j : ib) {
            // One counterpart is enough. Stopping at the first keeps a keypoint with several close
            // candidates from counting more than once.
            if (corresponds(a, fb.keypoints[j], pair)) {
                ++repeated;
                break;
            }
        }
    }
    for (const cv::DMatch& match : nearest) {
        // queryIdx and trainIdx are rows of the reduced matrices, hence the way through ia and ib.
        // A match that passes here was also counted as repeated above, so the matching score
        // cannot exceed the repeatability.
        if (corresponds(fa.keypoints[ia[match.queryIdx]], fb.keypoints[ib[match.trainIdx]], pair))
            ++matched;
    }
    // Several keypoints of a may share one counterpart in b, which can lift the count above the
    // denominator. With 100 in a and 80 in b, 85 repeated ones would give 1.06 without the limit.
    m.repeatability = std::min(1.0, static_cast<double>(repeated) / denominator);
    m.matchingScore = std::min(1.0, static_cast<double>(matched) / denominator);
    return m;
}

// For changes of grey values alone, where both images have the same size and each point keeps its
// place. The scale stays at its default of 1.
Pair identityPair(const cv::Mat& a, const cv::Mat& b)
{
    Pair p;
    p.a = a;
    p.b = b;
    p.aToB = [](cv::Point2f q) { return q; };
    p.bToA = [](cv::Point2f q) { return q; };
    return p;
}

// A quarter turn moves whole pixels without resampling, so differences between the two results
// come from the detector and descriptor themselves.
Pair turn90(const cv::Mat& a)
{
    Pair p;
    p.a = a;
    cv::rotate(a, p.b, cv::ROTATE_90_CLOCKWISE);
    const float rows = static_cast<float>(a.rows);
    // The row a point came from becomes its distance from the right edge. In an image of 300 rows
    // the top left pixel (0, 0) goes to (299, 0), the top right one. rows is captured by value
    // because the maps outlive this call.
    p.aToB = [rows](cv::Point2f q) { return cv::Point2f(rows - 1 - q.y, q.x); };
    p.bToA = [rows](cv::Point2f q) { return cv::Point2f(q.y, rows - 1 - q.x); };
    return p;
}

// Turns anticlockwise on screen for positive degrees and enlarges the canvas so that no corner of
// a is cut off.
Pair turn(const cv::Mat& a, double degrees)
{
    Pair p;
    p.a = a;
    // The middle between the first and last pixel centres, 239.5 for a width of 480, not half the
    // width.
    const cv::Point2f centre((a.cols - 1) / 2.f, (a.rows - 1) / 2.f);
    cv::Mat m = cv::getRotationMatrix2D(centre, degrees, 1.0);
    // RotatedRect counts its angle the other way round, but only the width and height of the box
    // are used, and these are the same for both directions. An image of 480 x 360 turned by 30
    // degrees needs 595.7 x 551.8, rounded up to 596 x 552.
    const cv::Rect2f box =
        cv::RotatedRect(centre, cv::Size2f(a.size()), static_cast<float>(degrees)).boundingRect2f();
    const cv::Size out(cvCeil(box.width), cvCeil(box.height));
    // Moves the old centre onto the centre of the larger canvas. In the 480 x 360 example x shifts
    // by 297.5 - 239.5 = 58 and y by 275.5 - 179.5 = 96. The inverse has to be taken after this,
    // or bToA would miss the shift.
    m.at<double>(0, 2) += (out.width - 1) / 2.0 - centre.x;
    m.at<double>(1, 2) += (out.height - 1) / 2.0 - centre.y;
    // The corners that a does not cover become black. Keypoints on their edges do not enter the
    // scores, because measure also asks for the whole filter to lie inside a.
    cv::warpAffine(a, p.b, m, out, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0));
    cv::Mat inv;
    cv::invertAffineTransform(m, inv);
    auto apply = [](const cv::Mat& t, cv::Point2f q) {
        return cv::Point2f(static_cast<float>(t.at<double>(0, 0) * q.x + t.at<double>(0, 1) * q.y
                                              + t.at<double>(0, 2)),
                           static_cast<float>(t.at<double>(1, 0) * q.x + t.at<double>(1, 1) * q.y
                                              + t.at<double>(1, 2)));
    };
    // Capturing the matrix copies its header and shares the counted data, so the numbers stay
    // alive as long as the map does.
    p.aToB = [m, apply](cv::Point2f q) { return apply(m, q); };
    p.bToA = [inv, apply](cv::Point2f q) { return apply(inv, q); };
    return p;
}

// Shrinking averages over the covered pixels with INTER_AREA, which keeps fine texture from
// aliasing. Enlarging interpolates linearly.
Pair scaled(const cv::Mat& a, double factor)
{
    Pair p;
    p.a = a;
    cv::resize(a, p.b, cv::Size(), factor, factor, factor < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
    // The resized image has whole pixels, so these ratios may differ a little from the factor and
    // from each other. Positions use them, while keypoint sizes use the plain factor in scale.
    const double fx = static_cast<double>(p.b.cols) / a.cols;
    const double fy = static_cast<double>(p.b.rows) / a.rows;
    p.scale = factor;
    // Adding 0.5 measures from the image's edge instead of the first pixel's centre, which is what
    // resize scales. At a ratio of 0.5, x = 10 goes to 10.5 * 0.5 - 0.5 = 4.75, not to 5.
    p.aToB = [fx, fy](cv::Point2f q) {
        return cv::Point2f(static_cast<float>((q.x + 0.5) * fx - 0.5),
                           static_cast<float>((q.y + 0.5) * fy - 0.5));
    };
    p.bToA = [fx, fy](cv::Point2f q) {
        return cv::Point2f(static_cast<float>((q.x + 0.5) / fx - 0.5),
                           static_cast<float>((q.y + 0.5) / fy - 0.5));
    };
    return p;
}

// A photographed pair of a planar scene with its true homography (pixels of B to pixels of A),
// as working copies; a is the working copy of A, b that of B.
Pair homographyPair(const QString& name)
{
    // The exits below hand back a Pair with empty images, which the caller takes as a reason to
    // skip. They come before the maps are set.
    Pair p;
    const QString folder = QStringLiteral("homography/");
    QString fileA, fileB;
    // Only the A image is looked for. B is assumed to have the same extension, and a missing B
    // shows up later as an empty working copy. The loop does not stop at a hit, so a .jpg is taken
    // over a .png when both exist.
    for (const char* extension : {".png", ".jpg"}) {
        if (QFileInfo::exists(
                testDataFile(folder + name + QLatin1String("A") + QLatin1String(extension)))) {
            fileA = testDataFile(folder + name + QLatin1String("A") + QLatin1String(extension));
            fileB = testDataFile(folder + name + QLatin1String("B") + QLatin1String(extension));
        }
    }
    QFile model(testDataFile(folder + name + QLatin1String("_model.txt")));
    if (fileA.isEmpty() || !model.open(QIODevice::ReadOnly))
        return p;
    // simplified turns line breaks and runs of blanks into single spaces, so the nine numbers may
    // be laid out in lines or in one row.
    const QStringList numbers =
        QString::fromLatin1(model.readAll()).simplified().split(QLatin1Char(' '));
    if (numbers.size() != 9)
        return p;
    cv::Matx33d bToA;
    // Matx keeps its values row by row, so the numbers are taken in reading order.
    for (int i = 0; i < 9; ++i)
        bToA.val[i] = numbers[i].toDouble();
    // The full images are loaded for their widths, from which the shrink factors follow.
    const QImage fullA(fileA), fullB(fileB);
    p.a = surfWorkingCopy(fileA);
    p.b = surfWorkingCopy(fileB);
    if (p.a.empty() || p.b.empty())
        return Pair();
    // Working-copy pixels to full-size pixels and back (resize maps centres: (x + 0.5) * f - 0.5).
    auto scaling = [](double f) {
        return cv::Matx33d(f, 0, 0.5 * f - 0.5, 0, f, 0.5 * f - 0.5, 0, 0, 1);
    };
    // The factor comes from the widths that resulted, after rounding to whole pixels. A photo of
    // 1600 x 1200 has a working scale of 0.559 and a working width of 894, which gives 0.55875. An
    // image of at most 600000 pixels is not shrunk and gives 1.
    const double fa = static_cast<double>(p.a.cols) / fullA.width();
    const double fb = static_cast<double>(p.b.cols) / fullB.width();
    // Read from right to left: working pixels of B to its full size, the given homography to
    // full-size A, then down to A's working pixels. scaling(1 / f) is the exact inverse of
    // scaling(f), so the half-pixel offsets cancel.
    const cv::Matx33d workBToA = scaling(fa) * bToA * scaling(1 / fb);
    const cv::Matx33d workAToB = workBToA.inv();
    auto apply = [](const cv::Matx33d& h, cv::Point2f q) {
        // The division by the third coordinate makes the map projective. It also makes a common
        // factor on the matrix irrelevant, so the model need not be normalised.
        const cv::Vec3d v = h * cv::Vec3d(q.x, q.y, 1);
        return cv::Point2f(static_cast<float>(v[0] / v[2]), static_cast<float>(v[1] / v[2]));
    };
    p.aToB = [workAToB, apply](cv::Point2f q) { return apply(workAToB, q); };
    p.bToA = [workBToA, apply](cv::Point2f q) { return apply(workBToA, q); };
    // Steps one pixel right and one down in a and sees where they land in b. The determinant of
    // the two steps is the factor for areas, and its root the one for lengths. Steps landing as
    // (0.5, 0) and (0, 0.8) give sqrt(0.4), about 0.63. Under perspective this differs from point
    // to point.
    p.scaleAt = [workAToB, apply](cv::Point2f q) {
        const cv::Point2f o = apply(workAToB, q);
        const cv::Point2f dx = apply(workAToB, q + cv::Point2f(1, 0)) - o;
        const cv::Point2f dy = apply(workAToB, q + cv::Point2f(0, 1)) - o;
        return std::sqrt(
            std::fabs(static_cast<double>(dx.x) * dy.y - static_cast<double>(dx.y) * dy.x));
    };
    return p;
}

// The scores are fractions and are shown as percentages with one decimal, so 0.754 reads 75.4 %.
QString describeMeasure(const char* what, const Measure& m)
{
    return QStringLiteral("%1: repeatability %2 %, matching score %3 % (%4 and %5 keypoints in the "
                          "common part)")
        .arg(QLatin1String(what))
        .arg(100 * m.repeatability, 0, 'f', 1)
        .arg(100 * m.matchingScore, 0, 'f', 1)
        .arg(m.countA)
        .arg(m.countB);
}

// The largest distance of a row's length from 1. It is 0 for a matrix without rows, so check the
// number of rows too. A NaN length does not raise the result, because std::max keeps its first
// argument when the comparison fails.
float maxNormError(const cv::Mat& descriptors)
{
    float worst = 0;
    for (int i = 0; i < descriptors.rows; ++i)
        worst = std::max(worst, static_cast<float>(std::fabs(cv::norm(descriptors.row(i)) - 1.0)));
    return worst;
}

// Exact equality of all fields in the same order, without any tolerance. The angle counts too, so
// a list that was only detected differs from one that was described.
bool sameKeypoints(const std::vector<cv::KeyPoint>& a, const std::vector<cv::KeyPoint>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].pt != b[i].pt || a[i].size != b[i].size || a[i].angle != b[i].angle
            || a[i].response != b[i].response || a[i].octave != b[i].octave
            || a[i].class_id != b[i].class_id)
            return false;
    }
    return true;
}

// Localisation: how far a keypoint lies from where the known transform puts its counterpart.
struct Localisation
{
    // When this is 0 the errors below are 0 as well and would look perfect, so test the count
    // before them.
    int pairs = 0;
    double median = 0; // of the distances, in pixels of a
    cv::Point2d bias; // mean error vector, in pixels of a
};

// Computes in double throughout, since the errors measured with it are a few hundredths of a
// pixel.
cv::Point2d mapPoint(const cv::Matx33d& h, const cv::Point2d& p)
{
    const cv::Vec3d v = h * cv::Vec3d(p.x, p.y, 1);
    return {v[0] / v[2], v[1] / v[2]};
}

// Every keypoint of a is paired with the nearest keypoint of b around its mapped position (same
// Laplacian sign, size within a third of the mapped size, within 1.5 px or 0.3 s of the feature's
// scale s); the error is b's keypoint mapped back minus a's.
Localisation localise(const std::vector<cv::KeyPoint>& ka, const std::vector<cv::KeyPoint>& kb,
                      const cv::Matx33d& aToB, double scale)
{
    const cv::Matx33d bToA = aToB.inv();
    std::vector<double> distances;
    cv::Point2d sum;
    for (const cv::KeyPoint& a : ka) {
        const cv::Point2d expected = mapPoint(aToB, a.pt);
        // The search radius in pixels of b, with s = 1.2 * size / 9. For a size of 9 the floor of
        // 1.5 holds. For a size of 45, s is 6 and the radius 0.3 * 6 = 1.8, which at scale 0.5
        // becomes 0.9 pixels in b.
        double best = std::max(1.5, 0.3 * 1.2 * a.size / 9) * scale;
        const cv::KeyPoint* found = nullptr;
        for (const cv::KeyPoint& b : kb) {
            const double ratio = b.size / (a.size * scale);
            // The sign keeps a dark blob from pairing with a bright neighbour. The size may be
            // 0.75 to 1.33 times the expected one.
            if (b.class_id != a.class_id || ratio < 0.75 || ratio > 1 / 0.75)
                continue;
            const double d = std::hypot(b.pt.x - expected.x, b.pt.y - expected.y);
            // Each hit shrinks the radius, so the nearest candidate is left at the end. A keypoint
            // of b is not used up and may serve several keypoints of a.
            if (d < best) {
                best = d;
                found = &b;
            }
        }
        if (!found)
            continue;
        // Taking the error back into a makes rows of different scale comparable: 0.4 pixels in b
        // at scale 2 count as 0.2.
        const cv::Point2d error = mapPoint(bToA, found->pt) - cv::Point2d(a.pt);
        distances.push_back(std::hypot(error.x, error.y));
        // Summed with their signs, so errors that scatter evenly cancel, and what remains is a
        // shift common to the features.
        sum += error;
    }
    Localisation l;
    l.pairs = static_cast<int>(distances.size());
    if (l.pairs == 0)
        return l;
    // Only the middle element has to be in its place, so a full sort is not needed. For an even
    // number this is the upper of the two middle ones, the third smallest of four.
    std::nth_element(distances.begin(), distances.begin() + l.pairs / 2, distances.end());
    l.median = distances[static_cast<size_t>(l.pairs / 2)];
    l.bias = sum / l.pairs;
    return l;
}

// Uses the first two rows of h, so h has to be affine. It maps image to result, and warpAffine
// inverts it itself. Places the image does not cover are filled with its mirror image, which
// avoids a hard edge that would draw keypoints.
cv::Mat warpOf(const cv::Mat& image, const cv::Matx33d& h, const cv::Size& size, int interpolation)
{
    const cv::Matx23d m(h(0, 0), h(0, 1), h(0, 2), h(1, 0), h(1, 1), h(1, 2));
    cv::Mat out;
    cv::warpAffine(image, out, m, size, interpolation, cv::BORDER_REFLECT);
    return out;
}

// a and b made from one large image, b showing a turned by `degrees` and scaled by `scale` about
// its centre, then shifted by (dx, dy) pixels of a; aToB is that transform. Like the registration:
// both shrunk from the large image with cv::INTER_LINEAR to the working scale, b after a bilinear
// warp at full size, so that both carry the shrink's aliasing. Otherwise the large image is
// smoothed for the smaller of the two scales and both are resampled from it with Lanczos, so that
// the pair differs by the transform alone.
struct KnownPair
{
    cv::Mat a, b;
    cv::Matx33d aToB;
};

KnownPair knownPair(const cv::Mat& large, double scale, double degrees, double dx, double dy,
                    bool likeRegistration)
{
    KnownPair p;
    // The generated image of 2592 x 1936 has a working scale of about 0.346, which makes a 896 x
    // 669. The fixed 0.35 of the other branch makes it 907 x 678.
    const double zoom = likeRegistration ? surfWorkingScale(large.size()) : 0.35;
    const cv::Size sizeA(cvRound(large.cols * zoom), cvRound(large.rows * zoom));
    // b grows with a scale above 1 so that the enlarged scene still fits: at scale 2 it is 1814 x
    // 1356 for an a of 907 x 678. For smaller scales it keeps a's size, and the room around the
    // scene is filled by reflection.
    const cv::Size sizeB = likeRegistration
        ? sizeA
        : cv::Size(cvRound(sizeA.width * std::max(1.0, scale)),
                   cvRound(sizeA.height * std::max(1.0, scale)));
    const double angle = degrees * CV_PI / 180, c = scale * std::cos(angle),
                 s = scale * std::sin(angle);
    const double ax = sizeA.width / 2.0, ay = sizeA.height / 2.0, bx = sizeB.width / 2.0,
                 by = sizeB.height / 2.0;
    // The translation terms cancel the turn and scaling at a's centre, so (ax, ay) lands exactly
    // on (bx + dx, by + dy). With y pointing down a positive angle turns clockwise on screen, the
    // opposite of turn above.
    p.aToB =
        cv::Matx33d(c, -s, bx - c * ax + s * ay + dx, s, c, by - s * ax - c * ay + dy, 0, 0, 1);
    if (likeRegistration) {
        // Working pixels to full-size pixels: cv::resize maps centres as (x + 0.5) / zoom - 0.5.
        const cv::Matx33d toFull(1 / zoom, 0, 0.5 / zoom - 0.5, 0, 1 / zoom, 0.5 / zoom - 0.5, 0, 0,
                                 1);
        // Expresses the same transform at full size: down to working pixels, through aToB, and up
        // again. A shift of 13.6 working pixels becomes about 39 full-size ones at a scale of
        // 0.346.
        const cv::Matx33d fullAToB = toFull * p.aToB * toFull.inv();
        cv::resize(large, p.a, sizeA, 0, 0, cv::INTER_LINEAR);
        // The warp has to come before the shrink. b then samples the scene on another grid than a
        // does, and the two alias differently.
        cv::resize(warpOf(large, fullAToB, large.size(), cv::INTER_LINEAR), p.b, sizeB, 0, 0,
                   cv::INTER_LINEAR);
        return p;
    }
    cv::Mat smooth;
    // The blur suits the image that shrinks more. At scale 0.5 its sigma is 0.6 / (0.35 * 0.5),
    // about 3.4 pixels of the large image, and at scale 1 or more about 1.7.
    cv::GaussianBlur(large, smooth, cv::Size(), 0.6 / (zoom * std::min(1.0, scale)));
    // A plain scaling without half-pixel offsets. That is enough here, because both images are
    // drawn through this same matrix, so aToB holds between them exactly.
    const cv::Matx33d toA(zoom, 0, 0, 0, zoom, 0, 0, 0, 1);
    p.a = warpOf(smooth, toA, sizeA, cv::INTER_LANCZOS4);
    // Both transforms are joined into one matrix, so b is resampled from the large image once,
    // just as a is.
    p.b = warpOf(smooth, p.aToB * toA, sizeB, cv::INTER_LANCZOS4);
    return p;
}

} // namespace

// Qt Test runs the private slots in the order of their declaration, and a slot ending in _data
// supplies the rows for the slot of the same name. A row reaches its test through QFETCH, by
// column name and type.
class TestSurf : public QObject
{
    Q_OBJECT

private slots:
    void interface();
    void keypointFields();
    void singleBlob();
    void unitLength();
    void higherThresholdNeverMore();
    void tooSmallOrUniform();
    void bordersAndOddKeypoints();
    void colourAndMask();
    void countOnRealPhoto();
    void repeatability_data();
    void repeatability();
    void descriptorFollowsTurn();
    void photographedPairs_data();
    void photographedPairs();
    void localisation_data();
    void localisation();
    // Last: once limited to one thread, TBB grants no more for the rest of the process.
    void deterministicAcrossThreads();
};

// Fixes the default settings, on which calls without arguments such as the one in run depend, and
// checks that the two ways to call the detector agree.
void TestSurf::interface()
{
    cv::Ptr<Surf> surf = Surf::create();
    QCOMPARE(surf->hessianThreshold(), 100.0);
    QCOMPARE(surf->octaves(), 4);
    QCOMPARE(surf->octaveLayers(), 3);
    QCOMPARE(surf->extended(), false);
    QCOMPARE(surf->upright(), false);
    QCOMPARE(surf->descriptorSize(), 64);
    QCOMPARE(surf->descriptorType(), CV_32F);
    QCOMPARE(surf->defaultNorm(), static_cast<int>(cv::NORM_L2));
    QCOMPARE(Surf::create(100, 4, 3, true)->descriptorSize(), 128);

    // detect + compute gives the same as detectAndCompute.
    const cv::Mat image = texturedImage(320, 240, 1);
    std::vector<cv::KeyPoint> k1, k2;
    cv::Mat d1, d2;
    surf->detect(image, k1);
    // compute writes the angles into k1. The comparison has to come after it, since
    // detectAndCompute also returns keypoints with their angles.
    surf->compute(image, k1, d1);
    surf->detectAndCompute(image, cv::noArray(), k2, d2);
    // Two empty lists would compare equal, so this must hold for the next checks to mean anything.
    QVERIFY(!k1.empty());
    QVERIFY(sameKeypoints(k1, k2));
    // The infinity norm is the largest single difference, so 0 means that every value is equal.
    QCOMPARE(cv::norm(d1, d2, cv::NORM_INF), 0.0);
    QCOMPARE(d1.rows, static_cast<int>(k1.size()));
    QCOMPARE(d1.cols, 64);
    QCOMPARE(d1.type(), CV_32F);
}

void TestSurf::keypointFields()
{
    const cv::Mat image = texturedImage(400, 300, 2);
    const double threshold = 300;
    std::vector<cv::KeyPoint> detected;
    Surf::create(threshold, 4, 2)->detect(image, detected);
    QVERIFY(detected.size() > 20);
    for (const cv::KeyPoint& k : detected) {
        QVERIFY(k.pt.x >= 0 && k.pt.y >= 0 && k.pt.x <= image.cols - 1 && k.pt.y <= image.rows - 1);
        // The threshold itself is excluded. higherThresholdNeverMore counts with the same strict
        // comparison.
        QVERIFY(k.response > threshold);
        QVERIFY(k.octave >= 0 && k.octave < 4);
        QVERIFY(k.class_id == 1 || k.class_id == -1);
        // The upper limit works out to 3 * 65 = 195, and 9 is the smallest filter.
        QVERIFY(k.size >= 9 && k.size <= 3 * (4 * 16 + 1)); // filter sizes of octaves 0..3
        QCOMPARE(k.angle, -1.f); // detection alone finds no orientation
    }
    // Sorted by decreasing response.
    for (size_t i = 1; i < detected.size(); ++i)
        QVERIFY(detected[i - 1].response >= detected[i].response);

    std::vector<cv::KeyPoint> described;
    cv::Mat descriptors;
    Surf::create(threshold, 4, 2)->detectAndCompute(image, cv::noArray(), described, descriptors);
    for (const cv::KeyPoint& k : described)
        QVERIFY(k.angle >= 0 && k.angle < 360);
    // The last argument asks for upright features, for which no orientation is measured and the
    // angle is 0.
    Surf::create(threshold, 4, 2, false, true)
        ->detectAndCompute(image, cv::noArray(), described, descriptors);
    for (const cv::KeyPoint& k : described)
        QCOMPARE(k.angle, 0.f);
}

void TestSurf::singleBlob()
{
    // A dark Gaussian blob on a bright ground gives its strongest keypoint at its centre, with a
    // positive Laplacian (a dark blob is a minimum of intensity), and a scale proportional to the
    // blob's. (With the paper's s = 1.2 L / 9, box filters peak at s of about 0.7 sigma on a
    // Gaussian blob, where Gaussian derivatives would peak at s = sigma.)
    double scales[2] = {0, 0};
    // The second blob is twice as wide as the first, so the ratio of the two scales found can be
    // checked at the end.
    const double sigmas[2] = {3.0, 6.0};
    for (int b = 0; b < 2; ++b) {
        const double sigma = sigmas[b], cx = 117, cy = 103;
        cv::Mat image(200, 240, CV_8U);
        for (int y = 0; y < image.rows; ++y)
            for (int x = 0; x < image.cols; ++x) {
                const double r2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
                // The grey level runs from 40 at the centre to 220 far away, inside the range of 8
                // bits, so the blob is not clipped.
                image.at<uint8_t>(y, x) =
                    cv::saturate_cast<uint8_t>(220 - 180 * std::exp(-r2 / (2 * sigma * sigma)));
            }
        std::vector<cv::KeyPoint> keypoints;
        Surf::create(100, 4, 3)->detect(image, keypoints);
        QVERIFY(!keypoints.empty());
        // The first is the strongest because detection sorts by decreasing response, which
        // keypointFields checks.
        const cv::KeyPoint& k = keypoints.front(); // the strongest
        // A filter of size 15 stands for s = 2. For sigma 3 the limits below allow s between 1.8
        // and 3, which are sizes between 13.5 and 22.5.
        scales[b] = 1.2 * k.size / 9;
        qInfo("blob of sigma %.1f at (%.1f, %.1f): strongest keypoint at (%.2f, %.2f), s = %.2f",
              sigma, cx, cy, k.pt.x, k.pt.y, scales[b]);
        QVERIFY(std::fabs(k.pt.x - cx) < 0.5 && std::fabs(k.pt.y - cy) < 0.5);
        QVERIFY(scales[b] > 0.6 * sigma && scales[b] < 1.0 * sigma);
        QCOMPARE(k.class_id, 1);
        // The bright blob: same place and scale, negative Laplacian.
        std::vector<cv::KeyPoint> inverted;
        // Inverting the image flips the sign of each second derivative but leaves their products
        // alone, so the response, place and size have to come out the same and only the
        // Laplacian's sign changes.
        Surf::create(100, 4, 3)->detect(255 - image, inverted);
        QVERIFY(!inverted.empty());
        QCOMPARE(inverted.front().pt, k.pt);
        QCOMPARE(inverted.front().size, k.size);
        QCOMPARE(inverted.front().class_id, -1);
    }
    QVERIFY(std::fabs(scales[1] / scales[0] - 2.0) < 0.3);
}

// Covers the four combinations of long or short and upright or turned descriptors.
void TestSurf::unitLength()
{
    const cv::Mat image = texturedImage(320, 240, 3);
    for (bool extended : {false, true}) {
        for (bool upright : {false, true}) {
            std::vector<cv::KeyPoint> keypoints;
            cv::Mat descriptors;
            Surf::create(200, 4, 3, extended, upright)
                ->detectAndCompute(image, cv::noArray(), keypoints, descriptors);
            // Without keypoints the largest error would be 0, and the length check would pass on
            // nothing.
            QVERIFY(keypoints.size() > 10);
            QCOMPARE(descriptors.cols, extended ? 128 : 64);
            QCOMPARE(descriptors.rows, static_cast<int>(keypoints.size()));
            QVERIFY2(maxNormError(descriptors) < 1e-5f,
                     qPrintable(QString::number(maxNormError(descriptors))));
        }
    }
}

void TestSurf::higherThresholdNeverMore()
{
    std::vector<cv::Mat> images{texturedImage(300, 200, 4)};
    const cv::Mat photo = workingCopy(QStringLiteral("median/IMG-3398.JPG"));
    if (!photo.empty())
        images.push_back(photo);
    for (const cv::Mat& image : images) {
        // The largest possible value, so the first threshold passes the comparison whatever it
        // finds.
        size_t previous = SIZE_MAX;
        std::vector<cv::KeyPoint> lower;
        // The thresholds must rise, since each pass is compared with the one before. The last is
        // far beyond any response expected here and has to leave nothing.
        for (double threshold : {0.0, 50.0, 100.0, 200.0, 400.0, 800.0, 1600.0, 3200.0, 1e9}) {
            std::vector<cv::KeyPoint> keypoints;
            Surf::create(threshold, 4, 2)->detect(image, keypoints);
            QVERIFY(keypoints.size() <= previous);
            // The keypoints of a higher threshold are those of a lower one with a high enough
            // response.
            size_t expected = 0;
            for (const cv::KeyPoint& k : lower)
                expected += k.response > threshold;
            // The first pass, at threshold 0, has no earlier list to compare with.
            if (threshold > 0)
                QCOMPARE(keypoints.size(), expected);
            previous = keypoints.size();
            lower = keypoints;
        }
        QCOMPARE(previous, size_t(0));
    }
}

void TestSurf::tooSmallOrUniform()
{
    // A threshold of 0 lets even the faintest positive response through, so an empty result comes
    // from the image and not from the threshold.
    cv::Ptr<Surf> surf = Surf::create(0, 4, 3);
    // Covers no image at all, sides too short for the filters, with and without texture, and
    // images that are large enough but flat.
    const std::vector<cv::Mat> images{cv::Mat(),
                                      cv::Mat(1, 1, CV_8U, cv::Scalar(7)),
                                      cv::Mat(5, 400, CV_8U, cv::Scalar(7)),
                                      texturedImage(11, 11, 5),
                                      texturedImage(14, 300, 6),
                                      cv::Mat(300, 300, CV_8U, cv::Scalar(128)),
                                      cv::Mat(300, 300, CV_8U, cv::Scalar(255))};
    for (const cv::Mat& image : images) {
        // The list starts with a leftover keypoint, so the test also shows that a run without
        // results clears what the caller passed in.
        std::vector<cv::KeyPoint> keypoints{cv::KeyPoint(1, 1, 10)};
        cv::Mat descriptors;
        surf->detectAndCompute(image, cv::noArray(), keypoints, descriptors);
        QVERIFY(keypoints.empty());
        QCOMPARE(descriptors.rows, 0);
        surf->detect(image, keypoints);
        QVERIFY(keypoints.empty());
    }
}

void TestSurf::bordersAndOddKeypoints()
{
    // Texture right up to the borders, keypoints of every size at, near and beyond the borders:
    // descriptors stay finite and of unit length, keypoints outside the image are dropped, and
    // (under AddressSanitizer) nothing outside the image is read.
    const cv::Mat image = texturedImage(97, 83, 7);
    std::vector<cv::KeyPoint> keypoints;
    // Five sizes at six columns and four rows make 120 keypoints. The last column of the image is
    // 96 and the last row 82, so 95.6 and 96 lie at the right edge and 82 at the bottom.
    for (float size : {9.f, 20.f, 51.f, 120.f, 200.f}) {
        for (float x : {0.f, 0.4f, 3.f, 48.f, 95.6f, 96.f}) {
            for (float y : {0.f, 2.5f, 41.f, 82.f})
                keypoints.emplace_back(x, y, size);
        }
    }
    // Taken before the bad keypoints are added, so this is the number that has to survive.
    const size_t inImage = keypoints.size();
    // Too large for any wavelet of theirs to fit in the image: dropped.
    for (float x : {10.f, 50.f})
        keypoints.emplace_back(x, 40.f, 1000.f);
    // Outside the image: dropped.
    keypoints.emplace_back(-0.6f, 10.f, 20.f);
    // Just one row beyond the last one, which is 82.
    keypoints.emplace_back(10.f, 83.f, 20.f);
    keypoints.emplace_back(200.f, -50.f, 20.f);
    // Meaningless sizes or positions: dropped.
    const float nan = std::numeric_limits<float>::quiet_NaN(),
                inf = std::numeric_limits<float>::infinity();
    keypoints.emplace_back(40.f, 40.f, 0.f);
    keypoints.emplace_back(40.f, 40.f, -9.f);
    keypoints.emplace_back(40.f, 40.f, nan);
    keypoints.emplace_back(40.f, 40.f, inf);
    keypoints.emplace_back(nan, 40.f, 20.f);
    keypoints.emplace_back(40.f, inf, 20.f);
    for (bool extended : {false, true}) {
        // compute removes keypoints from the list it is given, so each pass needs a fresh copy.
        std::vector<cv::KeyPoint> described = keypoints;
        cv::Mat descriptors;
        Surf::create(100, 4, 3, extended)->compute(image, described, descriptors);
        QCOMPARE(described.size(), inImage);
        QCOMPARE(descriptors.rows, static_cast<int>(inImage));
        // Finds NaN and infinite values, which the check of the lengths would not reliably show.
        QVERIFY(cv::checkRange(descriptors));
        QVERIFY(maxNormError(descriptors) < 1e-5f);
    }
    // Detection on images of every size near the size limit of each octave.
    for (int side : {27, 28, 29, 30, 31, 33, 50, 51, 52, 99, 100, 101}) {
        // A square and a long image, 27 x 27 and 27 x 55 for the first side. The loop below takes
        // each in both orientations, so that either the width or the height is the limiting side.
        for (int other : {side, 2 * side + 1}) {
            std::vector<cv::KeyPoint> found;
            cv::Mat descriptors;
            for (int layers : {2, 3}) {
                for (const cv::Mat& image :
                     {texturedImage(side, other, side), texturedImage(other, side, side)}) {
                    Surf::create(0, 4, layers)
                        ->detectAndCompute(image, cv::noArray(), found, descriptors);
                    // No keypoints is a valid result at these sizes. What counts is that rows and
                    // keypoints agree and that positions lie inside the image.
                    QCOMPARE(descriptors.rows, static_cast<int>(found.size()));
                    for (const cv::KeyPoint& k : found)
                        QVERIFY(k.pt.x >= 0 && k.pt.y >= 0 && k.pt.x <= image.cols - 1
                                && k.pt.y <= image.rows - 1);
                }
            }
        }
    }
}

void TestSurf::colourAndMask()
{
    const cv::Mat grey = texturedImage(320, 240, 8);
    cv::Mat colour, colourAlpha;
    // All channels get the same value, so turning the image back to grey has to restore it
    // exactly, and the results can be compared without a tolerance.
    cv::cvtColor(grey, colour, cv::COLOR_GRAY2BGR);
    cv::cvtColor(grey, colourAlpha, cv::COLOR_GRAY2BGRA);
    Features fg, fc, fa;
    cv::Ptr<Surf> surf = Surf::create(200);
    surf->detectAndCompute(grey, cv::noArray(), fg.keypoints, fg.descriptors);
    surf->detectAndCompute(colour, cv::noArray(), fc.keypoints, fc.descriptors);
    surf->detectAndCompute(colourAlpha, cv::noArray(), fa.keypoints, fa.descriptors);
    QVERIFY(sameKeypoints(fg.keypoints, fc.keypoints));
    QVERIFY(sameKeypoints(fg.keypoints, fa.keypoints));
    QCOMPARE(cv::norm(fg.descriptors, fc.descriptors, cv::NORM_INF), 0.0);

    cv::Mat mask(grey.size(), CV_8U, cv::Scalar(0));
    // Leaves x from 40 to 189 and y from 30 to 149 open.
    mask(cv::Rect(40, 30, 150, 120)).setTo(255);
    std::vector<cv::KeyPoint> masked;
    surf->detect(grey, masked, mask);
    QVERIFY(!masked.empty());
    // Together with the check before it, this shows that the mask removes some keypoints but not
    // all of them.
    QVERIFY(masked.size() < fg.keypoints.size());
    // The mask is read at the pixel nearest to the refined position, which has fractions.
    for (const cv::KeyPoint& k : masked)
        QVERIFY(mask.at<uint8_t>(cvRound(k.pt.y), cvRound(k.pt.x)) != 0);
}

// Runs the same work with different numbers of threads and demands equal results to the last bit,
// including the order of the keypoints.
void TestSurf::deterministicAcrossThreads()
{
    cv::Mat image = workingCopy(QStringLiteral("median/IMG-3398.JPG"));
    if (image.empty())
        image = texturedImage(900, 660, 9);
    const int threads = cv::getNumThreads();
    std::vector<Features> results;
    // The first run, with the thread count found at the start, is the reference for the others.
    for (int n : {threads, 3, 2, 1}) { // TBB accepts no more threads after a limit of 1
        cv::setNumThreads(n);
        Features f;
        Surf::create(400, 4, 2)->detectAndCompute(image, cv::noArray(), f.keypoints, f.descriptors);
        results.push_back(f);
    }
    cv::setNumThreads(threads);
    for (size_t i = 1; i < results.size(); ++i) {
        QVERIFY(sameKeypoints(results[0].keypoints, results[i].keypoints));
        QCOMPARE(cv::norm(results[0].descriptors, results[i].descriptors, cv::NORM_INF), 0.0);
    }
}

void TestSurf::localisation_data()
{
    QTest::addColumn<QString>("source"); // a photo in the shared data, or "generated"
    // Chooses the branch of knownPair that makes the two images.
    QTest::addColumn<bool>("likeRegistration");
    QTest::addColumn<double>("scale");
    QTest::addColumn<double>("degrees");
    QTest::addColumn<double>("dx");
    QTest::addColumn<double>("dy");
    QTest::addColumn<double>("maxMedian"); // pixels of a
    QTest::addColumn<double>("maxBias"); // per coordinate, pixels of a

    // Measured on the photo: shifts 0.04 to 0.07, scalings 0.05 to 0.1, turns of 3 and 10 degrees
    // 0.11 and 0.23; registration-like pairs about 0.22. Placing features by the layers' samples
    // alone gave 0.5 to 0.65 under scalings.
    struct Row
    {
        const char* name;
        bool likeRegistration;
        double scale, degrees, dx, dy, maxMedian, maxBias;
    };
    // The 14 transforms are each run on the photo and on the generated image, so there are 28 test
    // rows.
    const Row rows[] = {
        {"shift 0.25, 0", false, 1, 0, 0.25, 0, 0.15, 0.04},
        {"shift 0.5, 0.5", false, 1, 0, 0.5, 0.5, 0.15, 0.04},
        {"shift 0.33, -0.71", false, 1, 0, 0.33, -0.71, 0.15, 0.04},
        {"shift 1.5, 2.25", false, 1, 0, 1.5, 2.25, 0.15, 0.04},
        {"scale 0.5", false, 0.5, 0, 0, 0, 0.2, 0.05},
        {"scale 0.8", false, 0.8, 0, 0, 0, 0.2, 0.05},
        {"scale 0.9", false, 0.9, 0, 0, 0, 0.2, 0.05},
        {"scale 1.25", false, 1.25, 0, 0, 0, 0.2, 0.05},
        {"scale 2", false, 2, 0, 0, 0, 0.2, 0.05},
        {"turn 3", false, 1, 3, 0, 0, 0.2, 0.05},
        {"turn 10", false, 1, 10, 0, 0, 0.35, 0.08},
        {"registration, turn 2 and shift", true, 1, 2, 13.6, -8.5, 0.3, 0.05},
        {"registration, scale 0.9", true, 0.9, -1, -6.8, 3.4, 0.3, 0.05},
        {"registration, scale 1.1", true, 1.1, -3, 5.1, 10.2, 0.3, 0.05},
    };
    for (const Row& row : rows) {
        // The values must be streamed in the order in which the columns were added, since Qt
        // matches them by position and type.
        QTest::addRow("photo, %s", row.name)
            << QStringLiteral("median/IMG-3398.JPG") << row.likeRegistration << row.scale
            << row.degrees << row.dx << row.dy << row.maxMedian << row.maxBias;
        QTest::addRow("generated, %s", row.name)
            << QStringLiteral("generated") << row.likeRegistration << row.scale << row.degrees
            << row.dx << row.dy << row.maxMedian << row.maxBias;
    }
}

void TestSurf::localisation()
{
    QFETCH(QString, source);
    QFETCH(bool, likeRegistration);
    QFETCH(double, scale);
    QFETCH(double, degrees);
    QFETCH(double, dx);
    QFETCH(double, dy);
    QFETCH(double, maxMedian);
    QFETCH(double, maxBias);

    // Kept between data rows, because reading or generating the large image is slow.
    static QString loadedSource;
    static cv::Mat large;
    if (loadedSource != source) {
        if (source == QLatin1String("generated")) {
            large = texturedImage(2592, 1936, 21);
        } else {
            if (!QFileInfo::exists(testDataFile(source)))
                QSKIP(qPrintable(
                    QStringLiteral("test photo %1 not found").arg(testDataFile(source))));
            large = surfFullSizeGrey(testDataFile(source));
        }
        // Set after the loading, so a row skipped for a missing photo leaves the name and the
        // image that belong together.
        loadedSource = source;
    }
    const KnownPair pair = knownPair(large, scale, degrees, dx, dy, likeRegistration);
    std::vector<cv::KeyPoint> ka, kb;
    const cv::Ptr<Surf> surf = Surf::create(400, 4, 2);
    // Descriptors are not needed, since localise pairs the keypoints by position, size and sign.
    surf->detect(pair.a, ka);
    surf->detect(pair.b, kb);
    const Localisation l = localise(ka, kb, pair.aToB, scale);
    qInfo("%d pairs: median error %.3f px, mean error vector (%+.3f, %+.3f)", l.pairs, l.median,
          l.bias.x, l.bias.y);
    // Without pairs both errors would be 0 and the limits below would pass.
    QVERIFY(l.pairs >= 100);
    QVERIFY2(l.median < maxMedian, qPrintable(QString::number(l.median)));
    // The median alone misses a small shift common to the features. If each lay 0.1 pixels too far
    // right, a median limit of 0.15 would pass, but a bias limit of 0.04 would not.
    QVERIFY2(std::fabs(l.bias.x) < maxBias && std::fabs(l.bias.y) < maxBias,
             qPrintable(QStringLiteral("%1, %2").arg(l.bias.x).arg(l.bias.y)));
}

void TestSurf::countOnRealPhoto()
{
    QUORVANE_REQUIRE_DATA("median/IMG-3398.JPG");
    const cv::Mat image = workingCopy(QStringLiteral("median/IMG-3398.JPG"));
    std::vector<cv::KeyPoint> keypoints;
    Surf::create(400, 4, 2)->detect(image, keypoints);
    qInfo("IMG-3398 working copy %d x %d: %d keypoints at threshold 400", image.cols, image.rows,
          static_cast<int>(keypoints.size()));
    // Bounded on both sides, so both a loss of features and a flood of weak ones fail.
    QVERIFY(keypoints.size() >= 1000 && keypoints.size() <= 3000);
}

void TestSurf::repeatability_data()
{
    QTest::addColumn<QString>("source"); // a photo in the shared data, or "generated"
    QTest::addColumn<QString>("change");
    QTest::addColumn<double>("minRepeatability");
    QTest::addColumn<double>("minMatching");

    struct Row
    {
        // Must be one of the names that repeatability compares with. Any other leaves its Pair
        // without images.
        const char* change;
        // Lowest accepted shares from 0 to 1, kept apart for the photo and the generated image.
        double photoRepeat, photoMatch, generatedRepeat, generatedMatch;
    };
    const Row rows[] = {
        {"turn90", 0.90, 0.85, 0.90, 0.85},   {"turn30", 0.65, 0.45, 0.70, 0.55},
        {"scale0.5", 0.80, 0.70, 0.80, 0.70}, {"scale2", 0.70, 0.55, 0.75, 0.65},
        {"contrast", 0.95, 0.95, 0.95, 0.95}, {"noise", 0.80, 0.70, 0.80, 0.70},
    };
    for (const Row& row : rows) {
        QTest::newRow(qPrintable(QStringLiteral("photo %1").arg(QLatin1String(row.change))))
            << QStringLiteral("median/IMG-3398.JPG") << QString::fromLatin1(row.change)
            << row.photoRepeat << row.photoMatch;
        QTest::newRow(qPrintable(QStringLiteral("generated %1").arg(QLatin1String(row.change))))
            << QStringLiteral("generated") << QString::fromLatin1(row.change) << row.generatedRepeat
            << row.generatedMatch;
    }
}

void TestSurf::repeatability()
{
    QFETCH(QString, source);
    QFETCH(QString, change);
    QFETCH(double, minRepeatability);
    QFETCH(double, minMatching);

    cv::Mat image;
    if (source == QLatin1String("generated")) {
        image = texturedImage(480, 360, 10);
    } else {
        if (!QFileInfo::exists(testDataFile(source)))
            QSKIP(qPrintable(QStringLiteral("test photo %1 not found").arg(testDataFile(source))));
        image = workingCopy(source);
    }

    Pair pair;
    if (change == QLatin1String("turn90")) {
        pair = turn90(image);
    } else if (change == QLatin1String("turn30")) {
        pair = turn(image, 30);
    } else if (change == QLatin1String("scale0.5")) {
        pair = scaled(image, 0.5);
    } else if (change == QLatin1String("scale2")) {
        pair = scaled(image, 2);
    } else if (change == QLatin1String("contrast")) {
        cv::Mat changed;
        // Grey levels 0 to 255 become 40 to 218, so nothing is clipped. The response is a product
        // of two second derivatives and falls to 0.7 * 0.7 = 0.49 of its value: one of 800 drops
        // to about 392, below the threshold of 400. Dividing by the smaller count keeps such
        // losses out of the score.
        image.convertTo(changed, CV_8U, 0.7, 40);
        pair = identityPair(image, changed);
    } else if (change == QLatin1String("noise")) {
        // Signed 16-bit values hold the negative half of the noise. The sum is brought back to 8
        // bits by saturation, so it does not wrap round at black or white.
        cv::Mat noise(image.size(), CV_16S);
        cv::RNG rng(11);
        rng.fill(noise, cv::RNG::NORMAL, 0, 3);
        cv::Mat changed;
        cv::add(image, noise, changed, cv::noArray(), CV_8U);
        pair = identityPair(image, changed);
    }
    // The registration's settings on both images (responses are scale normalised, so one threshold
    // suits both sizes).
    const Features fa = run(pair.a);
    const Features fb = run(pair.b);
    const Measure m = measure(pair, fa, fb);
    qInfo("%s",
          qPrintable(describeMeasure(qPrintable(QStringLiteral("%1, %2").arg(source, change)), m)));
    // Shares of a handful of keypoints would say little, so a minimum number in the common part is
    // required.
    QVERIFY(m.countA > 20 && m.countB > 20);
    QVERIFY2(m.repeatability >= minRepeatability, qPrintable(QString::number(m.repeatability)));
    QVERIFY2(m.matchingScore >= minMatching, qPrintable(QString::number(m.matchingScore)));
}

void TestSurf::descriptorFollowsTurn()
{
    // The descriptor of a keypoint and that of the same point in the turned image are close: far
    // closer than descriptors of different points, and the orientation turns with the image.
    std::vector<cv::Mat> images{texturedImage(400, 300, 12)};
    const cv::Mat photo = workingCopy(QStringLiteral("median/IMG-3398.JPG"));
    if (!photo.empty())
        images.push_back(photo);
    for (const cv::Mat& image : images) {
        for (double degrees : {90.0, 30.0}) {
            const Pair pair = degrees == 90.0 ? turn90(image) : turn(image, degrees);
            const Features fa = run(pair.a);
            const Features fb = run(pair.b);
            std::vector<double> same, different, angleErrors;
            for (size_t i = 0; i < fa.keypoints.size(); ++i) {
                const cv::KeyPoint& a = fa.keypoints[i];
                const cv::Point2f mapped = pair.aToB(a.pt);
                int best = -1;
                // The counterpart has to lie within one pixel and have nearly the same size, which
                // is stricter than corresponds. Sizes compare directly, because neither turn
                // changes the scale.
                double bestDistance = 1.0;
                for (size_t j = 0; j < fb.keypoints.size(); ++j) {
                    const double d = cv::norm(fb.keypoints[j].pt - mapped);
                    const double ratio = fb.keypoints[j].size / a.size;
                    if (d < bestDistance && ratio < 1.15 && ratio > 1 / 1.15) {
                        bestDistance = d;
                        best = static_cast<int>(j);
                    }
                }
                // A point the detector did not find again says nothing about the descriptor, so it
                // is left out.
                if (best < 0)
                    continue;
                same.push_back(
                    cv::norm(fa.descriptors.row(static_cast<int>(i)), fb.descriptors.row(best)));
                // Takes the descriptor seven places further on in b's list as that of some other
                // point, starting again at the front: with 100 keypoints, 95 leads to 102 % 100 =
                // 2.
                different.push_back(cv::norm(
                    fa.descriptors.row(static_cast<int>(i)),
                    fb.descriptors.row((best + 7) % static_cast<int>(fb.keypoints.size()))));
                // OpenCV's getRotationMatrix2D turns anticlockwise on screen for positive angles;
                // the clockwise turn by 90 adds 90 to angles measured with y down.
                const double expectedTurn = degrees == 90.0 ? 90.0 : -degrees;
                // Adding 720 keeps the value positive, since fmod keeps the sign of its argument.
                // With a at 350 and b at 80 after the quarter turn, 80 - 350 - 90 + 720 = 360,
                // which leaves an error of 0.
                double error =
                    std::fmod(fb.keypoints[best].angle - a.angle - expectedTurn + 720.0, 360.0);
                // Angles wrap, so 358 degrees is an error of 2.
                angleErrors.push_back(std::min(error, 360.0 - error));
            }
            QVERIFY(same.size() > 20);
            // Takes its values by copy, since nth_element reorders them, and needs at least one.
            // The check before it ensures that, as the three lists grow together.
            auto median = [](std::vector<double> v) {
                std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
                return v[v.size() / 2];
            };
            const double medianSame = median(same), medianDifferent = median(different);
            const double medianAngle = median(angleErrors);
            qInfo("%s turned %.0f degrees: %d point pairs, median descriptor distance %.3f for the "
                  "same "
                  "point, %.3f for different points, median orientation error %.2f degrees",
                  image.cols == 400 ? "generated" : "photo", degrees, static_cast<int>(same.size()),
                  medianSame, medianDifferent, medianAngle);
            QVERIFY(medianSame < 0.25);
            // A ratio besides the absolute limit, because descriptors that were all alike would
            // also give a small distance for the same point.
            QVERIFY(medianDifferent > 3 * medianSame);
            QVERIFY(medianAngle < 5.0);
        }
    }
}

void TestSurf::photographedPairs_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("minRepeatability");
    QTest::addColumn<double>("minMatching");
    // Measured: adam 75 % / 60 %, city (strong perspective) 54 % / 11 %, WhiteBoard 61 % / 28 %.
    QTest::newRow("adam") << QStringLiteral("adam") << 0.60 << 0.45;
    QTest::newRow("city") << QStringLiteral("city") << 0.40 << 0.06;
    QTest::newRow("WhiteBoard") << QStringLiteral("WhiteBoard") << 0.45 << 0.18;
}

void TestSurf::photographedPairs()
{
    // Planar scenes photographed from two places, with their true homography: harder than the
    // synthetic changes (perspective, scale, light), so the floors are lower.
    QFETCH(QString, name);
    QFETCH(double, minRepeatability);
    QFETCH(double, minMatching);
    const Pair pair = homographyPair(name);
    // homographyPair returns an empty pair when an image or the model is missing or cannot be
    // read, and the test is then skipped instead of failing.
    if (pair.a.empty())
        QSKIP(qPrintable(
            QStringLiteral("homography pair %1 not found in %2").arg(name, testDataDir())));
    // Uses run's defaults, the same settings as for the synthetic changes, so the scores of both
    // tests can be compared.
    const Features fa = run(pair.a);
    const Features fb = run(pair.b);
    const Measure m = measure(pair, fa, fb);
    qInfo("%s", qPrintable(describeMeasure(qPrintable(QStringLiteral("pair %1").arg(name)), m)));
    QVERIFY(m.countA > 20 && m.countB > 20);
    QVERIFY2(m.repeatability >= minRepeatability, qPrintable(QString::number(m.repeatability)));
    QVERIFY2(m.matchingScore >= minMatching, qPrintable(QString::number(m.matchingScore)));
}

// The tests need no window system, so a core application is enough. The moc output has to be
// included below, because the class with Q_OBJECT is defined in this source and not in a header.
QTEST_GUILESS_MAIN(TestSurf)
#include "test_surf.moc"
