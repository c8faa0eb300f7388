/*
 * Measures how far a registered alternate still lies from the main photo before and after the
 * local refinement. For the built pairs the true shift is known: makePair makes both photos,
 * registered brings the alternate into the main frame, and refineAlignment then changes a copy of
 * that donor in place, using the homography the registration found. The unrefined donor is kept,
 * because the tests judge the refinement by comparing the two. Real series have no known shift, so
 * there tracked corners stand in for it, and the result must merely be no worse than the
 * homography alone.
 */
#include "core/cvimage.h"
#include "core/registration/localalignment.h"
#include "core/registration/registration.h"
#include "core/registration/tonematch.h"
#include "cvimages.h"
#include "testdata.h"

#include <QFileInfo>
#include <QImageReader>
#include <QtTest>

#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

// The local refinement after the homography, on pairs built from one photo: the main photo a crop
// of it, the alternate seen through a homography and other tones, its ground below a line shifted
// further (nearer, so it moves more between the two viewpoints), or not (a flat scene), with an
// object pasted into the alternate alone. The alternate is registered as the editor registers it,
// then refined.
class TestLocalAlignment : public QObject
{
    Q_OBJECT

private slots:
    void twoPlanes_data();
    void twoPlanes();
    void flatScene_data();
    void flatScene();
    void movingObject_data();
    void movingObject();
    void realSeries_data();
    void realSeries();
};

namespace {

const QSize sourceSize(1440, 1080);
const QSize frameSize(1280, 960);
// The crop leaves a margin of (1440 - 1280) / 2 = 80 columns and (1080 - 960) / 2 = 60 rows on
// each side. The warps of the alternate reach into it and find real pixels instead of reflected
// ones.
const cv::Point2d frameOrigin(80, 60);
// Main-frame rows from here down are the near ground.
const int groundRow = 560;
// How much further the near ground moves, in main-frame pixels.
const cv::Point2d groundShift(7, 4);
// Residuals are measured this far from the ground's edge, where the field changes from one plane
// to the other.
const int boundaryMargin = 90;
// The object, in the alternate's own frame: on the ground.
const QRect objectRect(560, 700, 150, 110);
// makePair paints with this colour and objectMask finds it again, so the limits there must change
// with it.
const QRgb objectColour = qRgb(255, 0, 255);

// The image must have four bytes a pixel, since the conversion expects four channels.
cv::Mat greyOf(const QImage& image)
{
    cv::Mat grey;
    cv::cvtColor(cvView(image), grey, cv::COLOR_BGRA2GRAY);
    return grey;
}

QImage readPhoto(const QString& relative)
{
    // The reader turns the photo as its orientation tag says. A file that cannot be read gives a
    // null image, which the conversion passes on.
    QImageReader reader(testDataFile(relative));
    reader.setAutoTransform(true);
    return reader.read().convertToFormat(QImage::Format_RGB32);
}

QImage sourcePhoto(bool real)
{
    if (!real)
        return testsupport::textureScene(sourceSize.width(), sourceSize.height(), 11);
    // The proportions are given up so that the size is exactly sourceSize and the fixed rows and
    // rectangles hold for any photo. Both images of a pair come from the same stretched source, so
    // the stretching adds no misalignment.
    return readPhoto(QStringLiteral("median/IMG-3398.JPG"))
        .scaled(sourceSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

cv::Matx33d translation(double x, double y)
{
    return cv::Matx33d(1, 0, x, 0, 1, y, 0, 0, 1);
}

// Main-frame pixels to alternate pixels: a slight turn, zoom, shift and perspective.
cv::Matx33d mainToAlternate()
{
    const double angle = 0.6 * CV_PI / 180.0, scale = 1.01;
    const double c = scale * std::cos(angle), s = scale * std::sin(angle);
    // The main photo's corner (0, 0) lands at (-14, 9). At (1280, 0) the perspective divisor is 1
    // + 1280 * 6e-6 = 1.00768, and the point lands near (1269, 22.4).
    return cv::Matx33d(c, -s, -14, s, c, 9, 6e-6, -4e-6, 1);
}

struct Pair
{
    // Both have frameSize, but each is in its own frame; only registration brings the alternate
    // into the main one.
    QImage main, alternate;
};

// The main photo, a crop of the source, and the alternate: the source through the homography,
// the ground (when shifted) further by groundShift, in other tones.
Pair makePair(const QImage& source, bool shiftedGround, bool withObject)
{
    Pair pair;
    pair.main = source.copy(QRect(QPoint(int(frameOrigin.x), int(frameOrigin.y)), frameSize));
    const cv::Matx33d alternateToMain = mainToAlternate().inv();
    // WARP_INVERSE_MAP takes a matrix from the result back to the source. Read from the right, an
    // alternate pixel goes to the main frame and then, by the crop's origin, into the source
    // photo.
    const cv::Matx33d far = translation(frameOrigin.x, frameOrigin.y) * alternateToMain;
    // Subtracting the shift here moves the content forward. A pixel that belongs at main (600,
    // 700) reads the source at (673, 756), which is main's (593, 696): the ground appears 7 pixels
    // further right and 4 further down.
    const cv::Matx33d near =
        translation(frameOrigin.x - groundShift.x, frameOrigin.y - groundShift.y) * alternateToMain;
    const cv::Size size(frameSize.width(), frameSize.height());
    cv::Mat farView, nearView, groundInMain(size, CV_8U, cv::Scalar(0)), ground;
    cv::warpPerspective(cvView(source), farView, cv::Mat(far), size,
                        cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REFLECT);
    cv::warpPerspective(cvView(source), nearView, cv::Mat(near), size,
                        cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REFLECT);
    // The ground is marked in the main frame, where its edge is a straight row, and the mask is
    // then warped like the photo. Nearest-neighbour sampling keeps it at 0 or 255, and the
    // replicated border counts pixels below the frame's last row as ground too.
    groundInMain.rowRange(groundRow, size.height).setTo(255);
    cv::warpPerspective(groundInMain, ground, cv::Mat(alternateToMain), size,
                        cv::INTER_NEAREST | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
    // Both views cover the whole alternate, so copying through the mask swaps the ground without
    // leaving gaps. A flat scene keeps the far view everywhere.
    if (shiftedGround)
        nearView.copyTo(farView, ground);
    // The channels are blue, green, red, alpha: blue is dimmed, red raised and alpha kept. Values
    // saturate, so a red of 240 becomes 255, not 264.
    cv::multiply(farView, cv::Scalar(0.88, 1.0, 1.1, 1.0), farView);
    cv::Mat bgr;
    cv::cvtColor(farView, bgr, cv::COLOR_BGRA2BGR);
    pair.alternate = testsupport::toImage(bgr);
    // Painted after the change of tones, so that the object's colour is exact in the alternate.
    if (withObject) {
        // A passer-by with stripes, so that it has texture of its own for the flow to follow.
        for (int y = objectRect.top(); y <= objectRect.bottom(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(pair.alternate.scanLine(y));
            // One band of 12 columns in three is dark. From 560 to 709 that makes 48 dark columns
            // and 102 coloured ones, so about 102 * 110 = 11220 pixels carry the object's colour.
            for (int x = objectRect.left(); x <= objectRect.right(); ++x)
                line[x] = (x / 12) % 3 == 0 ? qRgb(20, 20, 20) : objectColour;
        }
    }
    return pair;
}

QImage registered(const Pair& pair, cv::Matx33d& homography)
{
    // registerAlternate replaces the image it is given with the warped one. It works on a copy
    // because the refinement needs the unwarped alternate later.
    QImage warped = pair.alternate;
    FeatureCache cache;
    const RegistrationResult result = registerAlternate(pair.main, cache, warped);
    // On failure the homography is left as it was, and the null image tells refinedRun not to use
    // it.
    if (result.status != RegistrationStatus::Registered)
        return QImage();
    homography = result.homography;
    return warped;
}

// A pair, its alternate registered (the donor; null when unregistered) and then refined.
struct Run
{
    Pair pair;
    QImage donor, refined;
    LocalAlignment alignment;
};

Run refinedRun(bool real, bool shiftedGround, bool withObject)
{
    Run run;
    run.pair = makePair(sourcePhoto(real), shiftedGround, withObject);
    cv::Matx33d homography;
    run.donor = registered(run.pair, homography);
    // The refinement writes into its own copy. QImage shares pixels only until one side is
    // changed, so the donor stays as the state before.
    run.refined = run.donor;
    if (!run.donor.isNull())
        run.alignment = refineAlignment(run.pair.main, run.refined, run.pair.alternate, homography);
    return run;
}

// Takes its values by copy because nth_element reorders them. Of an even number the upper middle
// one is returned: 1, 2, 3, 4 gives 3. No distance is negative, so -1 can stand for no values.
double median(std::vector<double> values)
{
    if (values.empty())
        return -1;
    const auto middle = values.begin() + std::ptrdiff_t(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

double percentile90(std::vector<double> values)
{
    if (values.empty())
        return -1;
    // The index stays below the size: 10 values give index 9, the largest, and 20 give index 18.
    const auto at = values.begin() + std::ptrdiff_t(values.size() * 9 / 10);
    std::nth_element(values.begin(), at, values.end());
    return *at;
}

// The median misalignment, in pixels, of the donor's patches against main's by phase correlation,
// over patches wholly inside the donor's footprint whose rows lie in [top, bottom).
double patchResidual(const QImage& main, const QImage& donor, int top, int bottom)
{
    // Neighbouring patches overlap by 32 pixels. On a 1280-pixel-wide frame this makes 19 columns,
    // with 6 rows of patches in the far band and 4 in the near one.
    const int side = 96, step = 64;
    const cv::Mat mainGrey = greyOf(main), donorGrey = greyOf(donor);
    cv::Mat alpha, window;
    cv::extractChannel(cvView(donor), alpha, 3);
    // Phase correlation treats a patch as if it repeated endlessly. The window fades its edges
    // out, so that the jump from one side to the other is not taken for structure.
    cv::createHanningWindow(window, cv::Size(side, side), CV_64F);
    std::vector<double> shifts;
    for (int y = top; y + side <= bottom; y += step)
        for (int x = 0; x + side <= main.width(); x += step) {
            const cv::Rect patch(x, y, side, side);
            double least = 0;
            // The smallest alpha in the patch tells whether all of it is covered. One pixel
            // outside the footprint is enough to drop it, since the footprint's edge would itself
            // correlate.
            cv::minMaxLoc(alpha(patch), &least);
            if (least < 255)
                continue;
            cv::Mat a, b;
            mainGrey(patch).convertTo(a, CV_64F);
            donorGrey(patch).convertTo(b, CV_64F);
            double response = 0;
            const cv::Point2d shift = cv::phaseCorrelate(a, b, window, &response);
            // A weak peak means that the two patches share too little structure for the shift to
            // be believed. If every patch drops out, the median is -1.
            if (response > 0.05)
                shifts.push_back(std::hypot(shift.x, shift.y));
        }
    return median(shifts);
}

struct PlaneResiduals
{
    double far, near;
};

PlaneResiduals residuals(const QImage& main, const QImage& donor)
{
    // With the ground's edge at row 560 and a margin of 90, the far band is rows 0 to 469 and the
    // near one rows 650 to 959.
    return {patchResidual(main, donor, 0, groundRow - boundaryMargin),
            patchResidual(main, donor, groundRow + boundaryMargin, main.height())};
}

// Mean absolute change per channel over pixels inside both footprints.
double meanChange(const QImage& before, const QImage& after)
{
    // Both images must have the same size and four bytes a pixel, with alpha last.
    double total = 0;
    qint64 count = 0;
    for (int y = 0; y < before.height(); ++y) {
        const uchar* p = before.constScanLine(y);
        const uchar* q = after.constScanLine(y);
        for (int x = 0; x < before.width(); ++x) {
            if (p[4 * x + 3] != 255 || q[4 * x + 3] != 255)
                continue;
            for (int c = 0; c < 3; ++c)
                total += std::abs(int(p[4 * x + c]) - int(q[4 * x + c]));
            // Three channels are counted for each pixel, so a change of 3 levels in one channel
            // alone is a mean of 1 there. Without a common pixel the result is 0.
            count += 3;
        }
    }
    return count ? total / double(count) : 0.0;
}

// The object's pixels: close to its colour.
cv::Mat objectMask(const QImage& image)
{
    cv::Mat mask;
    // The limits are in the order blue, green, red, alpha, and leave room for what resampling does
    // to the colour. The dark stripes stay out, as does everything whose alpha is not 255.
    cv::inRange(cvView(image), cv::Scalar(200, 0, 200, 255), cv::Scalar(255, 70, 255, 255), mask);
    return mask;
}

void addPhotoRows()
{
    QTest::addColumn<bool>("real");
    QTest::newRow("generated texture") << false;
    QTest::newRow("real photo") << true;
}

} // namespace

void TestLocalAlignment::twoPlanes_data()
{
    addPhotoRows();
}

void TestLocalAlignment::twoPlanes()
{
    QFETCH(bool, real);
    if (real)
        QUORVANE_REQUIRE_DATA("median/IMG-3398.JPG");
    const Run run = refinedRun(real, true, false);
    QVERIFY(!run.donor.isNull());
    const PlaneResiduals before = residuals(run.pair.main, run.donor);
    const PlaneResiduals after = residuals(run.pair.main, run.refined);
    const LocalAlignment& alignment = run.alignment;
    qInfo("two planes, %s: misalignment far %.2f px, near %.2f px after the homography; %.2f and "
          "%.2f px refined; shift median %.2f, 90th percentile %.2f, largest %.2f px; fallback "
          "%.1f %%; %.0f ms",
          QTest::currentDataTag(), before.far, before.near, after.far, after.near,
          alignment.medianShift(), alignment.shift90(), alignment.largestShift(),
          100.0 * alignment.fallbackShare(), alignment.milliseconds());
    // The ground's shift is too large for the refinement to leave the donor as it was.
    QVERIFY(alignment.isApplied());
    // One homography cannot fit both planes, which lie hypot(7, 4), about 8 pixels, apart. The
    // larger residual is taken because the registration may settle on either of them.
    QVERIFY(std::max(before.far, before.near) > 5.0);
    // The lower limit rejects -1, the answer when no patch could be measured; otherwise an empty
    // measurement would pass as a perfect one.
    QVERIFY(after.far >= 0 && after.far < 1.0);
    QVERIFY(after.near >= 0 && after.near < 1.0);
    QCOMPARE(run.refined.size(), run.pair.main.size());
    QCOMPARE(run.refined.format(), run.donor.format());
}

void TestLocalAlignment::flatScene_data()
{
    addPhotoRows();
}

void TestLocalAlignment::flatScene()
{
    QFETCH(bool, real);
    if (real)
        QUORVANE_REQUIRE_DATA("median/IMG-3398.JPG");
    const Run run = refinedRun(real, false, false);
    QVERIFY(!run.donor.isNull());
    const LocalAlignment& alignment = run.alignment;
    const double change = meanChange(run.donor, run.refined);
    qInfo("flat scene, %s: applied %d, largest shift %.3f px, mean change %.3f levels, fallback "
          "%.1f %%",
          QTest::currentDataTag(), int(alignment.isApplied()), alignment.largestShift(), change,
          100.0 * alignment.fallbackShare());
    // The homography already explains a flat scene, so the refinement has next to nothing to move.
    // Whether it counts as applied is only logged; what matters is that shifts and pixels hardly
    // change.
    QVERIFY(alignment.largestShift() < 0.3);
    QVERIFY(change < 0.5);
}

void TestLocalAlignment::movingObject_data()
{
    addPhotoRows();
}

void TestLocalAlignment::movingObject()
{
    QFETCH(bool, real);
    if (real)
        QUORVANE_REQUIRE_DATA("median/IMG-3398.JPG");
    const Run run = refinedRun(real, true, true);
    QVERIFY(!run.donor.isNull());
    const LocalAlignment& alignment = run.alignment;
    QVERIFY(alignment.isApplied());

    const cv::Mat before = objectMask(run.donor), after = objectMask(run.refined);
    const cv::Rect boxBefore = cv::boundingRect(before), boxAfter = cv::boundingRect(after);
    const int areaBefore = cv::countNonZero(before), areaAfter = cv::countNonZero(after);
    // The field over the object: it moves the object as a whole, as far as the ground around it.
    cv::Point2f least(1e9f, 1e9f), most(-1e9f, -1e9f);
    // The field is sampled every 4 pixels over the object's box in the unrefined donor, and the
    // smallest and largest shift are kept for each axis.
    for (int y = boxBefore.y; y < boxBefore.y + boxBefore.height; y += 4)
        for (int x = boxBefore.x; x < boxBefore.x + boxBefore.width; x += 4) {
            const cv::Point2f shift = alignment.shiftAt(x, y);
            least = cv::Point2f(std::min(least.x, shift.x), std::min(least.y, shift.y));
            most = cv::Point2f(std::max(most.x, shift.x), std::max(most.y, shift.y));
        }
    // The diagonal of the range of shifts, 0 for a field that moves everything alike. Shifts from
    // (6.8, 3.9) to (7.1, 4.1) give hypot(0.3, 0.2), about 0.36, and pass the limit of 0.5.
    const double spread = std::hypot(most.x - least.x, most.y - least.y);
    const cv::Point2f centre = alignment.shiftAt(boxBefore.x + boxBefore.width / 2.0,
                                                 boxBefore.y + boxBefore.height / 2.0);
    qInfo("moving object, %s: box %dx%d at (%d, %d) before, %dx%d at (%d, %d) refined; %d and %d "
          "pixels; field over it from (%.2f, %.2f) to (%.2f, %.2f), spread %.2f px",
          QTest::currentDataTag(), boxBefore.width, boxBefore.height, boxBefore.x, boxBefore.y,
          boxAfter.width, boxAfter.height, boxAfter.x, boxAfter.y, areaBefore, areaAfter, least.x,
          least.y, most.x, most.y, spread);
    // Makes sure that most of the object was found before its shape is compared.
    QVERIFY(areaBefore > 10000);
    // Resampling may move an edge by a pixel; anything more would mean that the object was
    // stretched or squeezed.
    QVERIFY(std::abs(boxAfter.width - boxBefore.width) <= 1);
    QVERIFY(std::abs(boxAfter.height - boxBefore.height) <= 1);
    QVERIFY(std::abs(areaAfter - areaBefore) < 0.03 * areaBefore);
    QVERIFY(spread < 0.5);
    // Moved with the ground it stands on, which the homography leaves behind by the ground's shift.
    QVERIFY(std::hypot(centre.x - groundShift.x, centre.y - groundShift.y) < 1.0);
}

void TestLocalAlignment::realSeries_data()
{
    QTest::addColumn<QString>("mainFile");
    QTest::addColumn<QString>("alternateFile");
    QTest::newRow("median 3399") << "median/IMG-3398.JPG"
                                 << "median/IMG-3399.JPG";
    QTest::newRow("median 3400") << "median/IMG-3398.JPG"
                                 << "median/IMG-3400.JPG";
    QTest::newRow("night in2") << "night/in1.jpg"
                               << "night/in2.jpg";
    QTest::newRow("night in3") << "night/in1.jpg"
                               << "night/in3.jpg";
}

// A real handheld series: figures for the record. Corners of the main photo are tracked into the
// tone-matched donor; a static corner's displacement is the misalignment left there.
void TestLocalAlignment::realSeries()
{
    QFETCH(QString, mainFile);
    QFETCH(QString, alternateFile);
    if (!QFileInfo::exists(testDataFile(alternateFile)))
        QSKIP(
            qPrintable(QStringLiteral("test photo %1 not found; the shared data folder is optional")
                           .arg(testDataFile(alternateFile))));
    const QImage main = readPhoto(mainFile);
    const QImage photo = readPhoto(alternateFile);
    QImage donor = photo;
    FeatureCache cache;
    QElapsedTimer timer;
    timer.start();
    const RegistrationResult registration = registerAlternate(main, cache, donor);
    QCOMPARE(registration.status, RegistrationStatus::Registered);
    // Taken before the refinement starts, so it covers the registration alone; the alignment
    // reports its own time.
    const double msRegister = timer.nsecsElapsed() / 1e6;
    QImage refined = donor;
    const LocalAlignment alignment = refineAlignment(main, refined, photo, registration.homography);

    const cv::Mat mainGrey = greyOf(main);
    std::vector<cv::Point2f> corners;
    // At most 3000 corners, spaced by an eightieth of the width, which is 50 pixels in a photo
    // 4000 wide. The spacing spreads them over the frame instead of letting one rich area take
    // them all.
    cv::goodFeaturesToTrack(mainGrey, corners, 3000, 0.01, main.width() / 80.0);
    // Measures both images from the same corners, so that their figures can be compared. The tones
    // are matched first because the tracker assumes that a point keeps its brightness.
    const auto measure = [&](const QImage& image, const char* name) {
        const cv::Mat grey = greyOf(toneMatched(main, image));
        cv::Mat alpha;
        cv::extractChannel(cvView(image), alpha, 3);
        std::vector<cv::Point2f> tracked;
        std::vector<uchar> found;
        std::vector<float> error;
        // The window is 31 pixels wide, and the pyramid goes up three halvings, to an eighth of
        // the size, which lets the tracker follow larger displacements.
        cv::calcOpticalFlowPyrLK(mainGrey, grey, corners, tracked, found, error, cv::Size(31, 31),
                                 3);
        std::vector<double> errors;
        for (size_t i = 0; i < corners.size(); ++i)
            if (found[i])
                errors.push_back(error[i]);
        // The limit follows the pair's own typical tracking error, so a noisy night photo is not
        // judged by the standard of a clear one.
        const double errorLimit = 2.0 * median(errors);
        std::vector<double> all, lower;
        for (size_t i = 0; i < corners.size(); ++i) {
            const cv::Point p(corners[i]);
            if (!found[i] || error[i] > errorLimit || alpha.at<uchar>(p) != 255)
                continue;
            const double length = cv::norm(tracked[i] - corners[i]);
            // A longer path is taken for a false match or something that moved, not for
            // misalignment.
            if (length > 30.0)
                continue;
            all.push_back(length);
            // The lower third is reported by itself, as the ground near the camera usually lies
            // there and shifts most between viewpoints.
            if (p.y > 2 * main.height() / 3)
                lower.push_back(length);
        }
        qInfo("%s, %s: %zu corners, residual median %.2f px, 90th percentile %.2f px; lower third "
              "%zu corners, median %.2f px, 90th percentile %.2f px",
              QTest::currentDataTag(), name, all.size(), median(all), percentile90(all),
              lower.size(), median(lower), percentile90(lower));
        return median(all);
    };
    const double before = measure(donor, "homography");
    const double after = measure(refined, "refined");
    qInfo("%s: refinement applied %d, shift median %.2f, 90th percentile %.2f, largest %.2f px, "
          "fallback %.1f %%, %.0f ms; registration %.0f ms",
          QTest::currentDataTag(), int(alignment.isApplied()), alignment.medianShift(),
          alignment.shift90(), alignment.largestShift(), 100.0 * alignment.fallbackShare(),
          alignment.milliseconds(), msRegister);
    // The tenth of a pixel leaves room for the tracker's own scatter; beyond it the refinement has
    // made a real series worse.
    QVERIFY(after <= before + 0.1);
}

// Images are only read and computed here, never shown, so the test runs without a graphical
// application or a display.
QTEST_GUILESS_MAIN(TestLocalAlignment)
#include "test_localalignment.moc"
