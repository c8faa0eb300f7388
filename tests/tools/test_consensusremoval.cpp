#include "addressspacelimit.h"
#include "core/cvimage.h"
#include "core/outofmemory.h"
#include "core/removal/consensusremoval.h"
#include "cvimages.h"
#include "pastedobjects.h"
#include "testdata.h"

#include <QFileInfo>
#include <QtTest>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <atomic>
#include <cmath>

// Removing everything that moves, on scenes whose clean version is known: a main photo and two
// alternates of one scene, given already in the main photo's frame with other tones, noise and a
// strip outside their footprint, each with its own objects pasted at other places; one object is
// in main and in the first alternate at the same place. The texture scene always runs; the scene
// cut from a real photo runs when the shared data folder has it.
class TestConsensusRemoval : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void removesWhatMoved_data();
    void removesWhatMoved();
    void decidesNothing_data();
    void decidesNothing();
    void votesOfMany_data();
    void votesOfMany();
    void stopsWhenMemoryRunsOut();
};

namespace {

using namespace testsupport;

const QSize SceneSize(1600, 1200);
// The strip on one side of each alternate that lies outside its footprint.
const int StripWidth = 80;
// How far along the scene an object's texture comes from.
const int ObjectShift = 500;
// How far beyond main's objects the replaced pixels may reach.
const int ReplacedMargin = 14;
// The objects' rims are left out of the error: blending spreads the seam's correction there.
const int RimWidth = 3;

// main's own objects, the one main shares with the first alternate, and the alternates' own; the
// second alternate's second object overlaps main's second one.
const Blob MainObjects[] = {{{400, 420}, {70, 110}, {40, 200, 230}},
                            {{1100, 820}, {95, 65}, {210, 60, 60}}};
const Blob SharedObject = {{820, 330}, {65, 90}, {20, 50, 240}};
const Blob FirstOwn[] = {{{1260, 360}, {80, 80}, {30, 160, 40}}};
const Blob SecondOwn[] = {{{480, 900}, {70, 100}, {200, 200, 40}},
                          {{1200, 880}, {60, 60}, {220, 120, 230}}};
// Like two passers-by a few steps apart: an object of each alternate at nearly one place, touching
// main's first object, so that one difference region holds main's object and the alternate's.
const Blob NeighbourOwn[] = {{{505, 440}, {65, 85}, {230, 230, 230}},
                             {{520, 450}, {65, 85}, {225, 225, 235}}};

// An alternate: other tones and noise, and a strip outside its footprint (alpha 0, black).
QImage alternate(const QImage& clean, double gain, double offset, bool stripLeft, QPolygon& area,
                 unsigned seed)
{
    QImage image = otherShot(clean, gain, offset, 5, seed);
    cv::Mat pixels = cvWritableView(image);
    const int x0 = stripLeft ? 0 : SceneSize.width() - StripWidth;
    pixels.colRange(x0, x0 + StripWidth).setTo(cv::Scalar::all(0));
    const int left = stripLeft ? StripWidth : 0;
    const int right = stripLeft ? SceneSize.width() : SceneSize.width() - StripWidth;
    area = QPolygon(QRect(QPoint(left, 0), QPoint(right - 1, SceneSize.height() - 1)));
    return image;
}

// The per-pixel median of three frames, per channel; where an alternate lies outside its
// footprint, main's pixel.
QImage medianOf(const QImage& main, const QImage& first, const QImage& second)
{
    QImage result = main.copy();
    const cv::Mat a = cvView(main), b = cvView(first), c = cvView(second);
    cv::Mat low, high, median;
    cv::min(a, b, low);
    cv::max(a, b, high);
    cv::min(high, c, high);
    cv::max(low, high, median);
    cv::Mat outside;
    cv::extractChannel(b, outside, 3);
    cv::Mat outsideSecond;
    cv::extractChannel(c, outsideSecond, 3);
    median.copyTo(cvWritableView(result), (outside != 0) & (outsideSecond != 0));
    return result;
}

struct Scene
{
    QImage clean, main;
    std::vector<QImage> alternates;
    std::vector<QPolygon> areas;
};

// With one alternate, the shared object is left out of both frames; with neighbours, each
// alternate has one more object next to main's first.
Scene sceneFrom(const QImage& clean, bool withShared, bool neighbours = false)
{
    Scene scene;
    scene.clean = clean;
    scene.main = clean.copy();
    for (const Blob& blob : MainObjects)
        pasteObject(scene.main, clean, blob, ObjectShift);
    if (withShared)
        pasteObject(scene.main, clean, SharedObject, ObjectShift);
    scene.areas.resize(2);
    scene.alternates.push_back(alternate(clean, 0.95, 8, true, scene.areas[0], 3));
    scene.alternates.push_back(alternate(clean, 1.04, -6, false, scene.areas[1], 4));
    for (const Blob& blob : FirstOwn)
        pasteObject(scene.alternates[0], clean, blob, ObjectShift);
    if (withShared)
        pasteObject(scene.alternates[0], clean, SharedObject, ObjectShift);
    for (const Blob& blob : SecondOwn)
        pasteObject(scene.alternates[1], clean, blob, ObjectShift);
    if (neighbours)
        for (size_t k = 0; k < 2; ++k)
            pasteObject(scene.alternates[k], clean, NeighbourOwn[k], ObjectShift);
    return scene;
}

// The objects of a scene of main and several alternates (no footprint strips), each frame's own
// listed per frame.
struct ManyFrames
{
    std::vector<Blob> main;
    std::vector<std::vector<Blob>> alternates;
    // main's objects that should stay (the frames agree on them) rather than go.
    bool mainStays = false;
    // A darkened ellipse beside main's first object, as its shadow.
    bool shadow = false;
    // Where no alternate shows the scene behind main's object: main stays and is unshown.
    Blob hidden = {{0, 0}, {0, 0}, {0, 0, 0}};
    // Columns at the left edge that no alternate covers (their footprints end there).
    int uncoveredLeft = 0;
    // Objects are dark coats with little texture, so that different people's coats match.
    bool darkCoats = false;
};

Blob moved(const Blob& blob, int dx, int dy)
{
    return {blob.centre + cv::Point(dx, dy), blob.axes, blob.colour};
}

// A shadow: the clean scene darkened inside an ellipse.
void castShadow(QImage& image, const QImage& clean, const cv::Mat& where, double gain = 0.55)
{
    cv::Mat dark;
    cvView(clean).convertTo(dark, -1, gain, 0);
    dark.forEach<cv::Vec4b>([](cv::Vec4b& p, const int*) { p[3] = 255; });
    dark.copyTo(cvWritableView(image), where);
}

const Blob Walker = {{500, 500}, {60, 110}, {40, 40, 60}};
const Blob Crosser = {{560, 520}, {60, 110}, {220, 200, 40}};
const Blob Standing = {{1100, 700}, {70, 120}, {200, 60, 60}};
const Blob ShadowArea = {{560, 640}, {90, 30}, {0, 0, 0}};

} // namespace

void TestConsensusRemoval::initTestCase()
{
    testsupport::AddressSpaceLimit::mapLargeBlocks();
}

void TestConsensusRemoval::removesWhatMoved_data()
{
    QTest::addColumn<bool>("photo");
    QTest::addColumn<int>("alternates");
    QTest::addColumn<bool>("neighbours");
    QTest::newRow("texture, two alternates") << false << 2 << false;
    QTest::newRow("texture, one alternate") << false << 1 << false;
    QTest::newRow("texture, neighbours") << false << 2 << true;
    QTest::newRow("photo, two alternates") << true << 2 << false;
    QTest::newRow("photo, one alternate") << true << 1 << false;
    QTest::newRow("photo, neighbours") << true << 2 << true;
}

void TestConsensusRemoval::removesWhatMoved()
{
    QFETCH(bool, photo);
    QFETCH(int, alternates);
    QFETCH(bool, neighbours);
    if (photo)
        QUORVANE_REQUIRE_DATA("median/IMG-3398.JPG");
    const Scene scene =
        sceneFrom(photo ? photoScene(QStringLiteral("median/IMG-3398.JPG"), SceneSize)
                        : testsupport::textureScene(SceneSize.width(), SceneSize.height(), 11),
                  alternates == 2, neighbours);

    const QImage& main = scene.main;
    std::vector<ConsensusDonor> donors;
    for (int k = 0; k < alternates; ++k)
        donors.push_back({&scene.alternates[size_t(k)], scene.areas[size_t(k)]});

    cv::Mat mainObjects = cv::Mat::zeros(SceneSize.height(), SceneSize.width(), CV_8UC1);
    for (const Blob& blob : MainObjects)
        mainObjects |= blobMask(blob, SceneSize);
    const cv::Mat shared = blobMask(SharedObject, SceneSize);
    if (alternates == 2)
        mainObjects |= shared;
    cv::Mat donorObjects = cv::Mat::zeros(mainObjects.size(), CV_8UC1);
    for (const Blob& blob : FirstOwn)
        donorObjects |= blobMask(blob, SceneSize);
    if (alternates == 2)
        for (const Blob& blob : SecondOwn)
            donorObjects |= blobMask(blob, SceneSize);
    if (neighbours)
        for (const Blob& blob : NeighbourOwn)
            donorObjects |= blobMask(blob, SceneSize);

    int lastPercent = -1;
    bool increasing = true;
    const ConsensusRemoval removal =
        findMovingObjects(main, donors, DefaultDifferenceThreshold, [&](int percent) {
            increasing = increasing && percent >= lastPercent;
            lastPercent = percent;
        });
    QVERIFY(!removal.labels.isNull());
    QVERIFY(increasing);
    QCOMPARE(lastPercent, 100);
    QVERIFY(removal.regions >= 1);

    QImage result = main.copy();
    applyMovingObjectRemoval(result, donors, removal.labels, true);

    const cv::Mat labels = cvView(removal.labels);
    const cv::Mat replaced = labels != 0;
    QCOMPARE(qint64(cv::countNonZero(replaced)), removal.replacedPixels);

    // Under main's objects (less their rims) the clean scene comes back.
    cv::Mat cores;
    cv::erode(
        mainObjects, cores,
        cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * RimWidth + 1, 2 * RimWidth + 1)));
    const double error = meanError(result, scene.clean, cores);
    const double sharedError = meanError(result, scene.clean, shared);

    // Everywhere not replaced, main's pixels stay exactly as they were.
    QCOMPARE(meanError(result, main, labels == 0), 0.0);

    // The replaced pixels hardly reach beyond main's objects plus a margin.
    cv::Mat allowed;
    cv::dilate(mainObjects, allowed,
               cv::getStructuringElement(cv::MORPH_ELLIPSE,
                                         cv::Size(2 * ReplacedMargin + 1, 2 * ReplacedMargin + 1)));
    const int beyond = cv::countNonZero(replaced & ~allowed);
    const int objectPixels = cv::countNonZero(mainObjects);

    // No alternate's own object is pasted in: away from main's objects, main stays.
    const double pasted = meanError(result, main, donorObjects & ~allowed);

    qInfo("%s: %d regions, %lld pixels replaced (main's objects %d), %d beyond the margin; mean "
          "abs error under main's objects %.2f levels, under the shared object %.2f; %.0f ms",
          QTest::currentDataTag(), removal.regions, removal.replacedPixels, objectPixels, beyond,
          error, sharedError, removal.milliseconds);
    if (alternates == 2) {
        const QImage median = medianOf(main, scene.alternates[0], scene.alternates[1]);
        qInfo("%s: the per-pixel median's mean abs error under main's objects %.2f levels, under "
              "the shared object %.2f, over the alternates' objects %.2f",
              QTest::currentDataTag(), meanError(median, scene.clean, cores),
              meanError(median, scene.clean, shared),
              meanError(median, scene.clean, donorObjects & ~allowed));
    }
    QVERIFY2(error < 4.0, qPrintable(QStringLiteral("error %1").arg(error)));
    if (alternates == 2)
        QVERIFY2(sharedError < 4.0, qPrintable(QStringLiteral("shared %1").arg(sharedError)));
    QVERIFY2(beyond < objectPixels / 50, qPrintable(QStringLiteral("beyond %1").arg(beyond)));
    QCOMPARE(pasted, 0.0);
}

void TestConsensusRemoval::decidesNothing_data()
{
    QTest::addColumn<bool>("cancel");
    QTest::newRow("cancelled") << true;
    QTest::newRow("no alternates") << false;
}

void TestConsensusRemoval::decidesNothing()
{
    QFETCH(bool, cancel);
    const Scene scene =
        sceneFrom(testsupport::textureScene(SceneSize.width(), SceneSize.height(), 5), true);
    std::vector<ConsensusDonor> donors;
    if (cancel)
        donors.push_back({&scene.alternates[0], scene.areas[0]});
    const std::atomic_bool cancelled(cancel);
    const ConsensusRemoval removal =
        findMovingObjects(scene.main, donors, DefaultDifferenceThreshold, {}, &cancelled);
    QVERIFY(removal.labels.isNull());
    QCOMPARE(removal.replacedPixels, qint64(0));
}

void TestConsensusRemoval::votesOfMany_data()
{
    QTest::addColumn<int>("kind");
    // A person who moves a few pixels between shots, one standing in every frame but one, two
    // crossing, a shadow, eight alternates with objects of their own, and a person whose top
    // every alternate hides behind an object of its own, so no frame shows the scene there.
    QTest::newRow("moves a few pixels") << 0;
    QTest::newRow("in all frames but one") << 1;
    QTest::newRow("two crossing") << 2;
    QTest::newRow("shadow") << 3;
    QTest::newRow("eight alternates") << 4;
    QTest::newRow("hidden in every alternate") << 5;
    // A person cut by the photo's left edge, where the alternates' footprints end short of it.
    QTest::newRow("at the edge beyond the footprints") << 6;
    // People in dark coats standing near one place in three frames, whose coats match by chance;
    // of the other two frames one shows the scene and one a van: main's person stays whole.
    QTest::newRow("dark coats in three frames") << 7;
}

namespace {

ManyFrames manyFramesOf(int kind)
{
    ManyFrames f;
    switch (kind) {
    case 0:
        f.main = {Standing};
        f.alternates = {
            {moved(Standing, 2, 0)}, {moved(Standing, -2, 1)}, {moved(Standing, 1, -2)}};
        f.mainStays = true;
        break;
    case 1:
        f.main = {Standing};
        f.alternates = {{Standing}, {Standing}, {Standing}, {}};
        f.mainStays = true;
        break;
    case 2:
        f.main = {Walker};
        f.alternates = {{moved(Walker, 250, 0)}, {Crosser}, {moved(Crosser, 200, 0)}, {}};
        break;
    case 3:
        f.main = {Walker};
        f.alternates = {{}, {moved(Walker, 400, 0)}, {}};
        f.shadow = true;
        break;
    case 5:
        f.main = {Walker};
        f.hidden = {Walker.centre - cv::Point(0, 60), {48, 42}, {0, 0, 0}};
        for (int k = 0; k < 3; ++k)
            f.alternates.push_back(
                {{f.hidden.centre, f.hidden.axes, cv::Scalar(60 * k, 240 - 60 * k, 120)}});
        break;
    case 6:
        f.main = {{{30, 500}, {60, 110}, {40, 40, 60}}};
        f.alternates = {{}, {}};
        f.uncoveredLeft = 24;
        break;
    case 7:
        f.main = {Standing};
        f.alternates = {{moved(Standing, 45, 10)},
                        {moved(Standing, -45, -10)},
                        {},
                        {{Standing.centre, {110, 150}, {230, 230, 240}}}};
        f.mainStays = true;
        f.darkCoats = true;
        break;
    default:
        f.main = {Walker, Standing};
        for (int k = 0; k < 8; ++k)
            f.alternates.push_back({moved(Crosser, 90 * k - 300, 40 * (k % 3)),
                                    moved(Standing, 150 * (k % 4) - 200, 260)});
    }
    return f;
}

} // namespace

void TestConsensusRemoval::votesOfMany()
{
    QFETCH(int, kind);
    const ManyFrames f = manyFramesOf(kind);
    const QImage clean = testsupport::textureScene(SceneSize.width(), SceneSize.height(), 17);
    QImage main = clean.copy();
    cv::Mat mainObjects = cv::Mat::zeros(SceneSize.height(), SceneSize.width(), CV_8UC1);
    const auto paste = [&](QImage& image, const Blob& blob) {
        pasteObject(image, clean, blob, ObjectShift);
        if (f.darkCoats && blob.axes == Standing.axes)
            castShadow(image, image.copy(), blobMask(blob, SceneSize), 0.12);
    };
    for (const Blob& blob : f.main) {
        paste(main, blob);
        mainObjects |= blobMask(blob, SceneSize);
    }
    if (f.shadow) {
        const cv::Mat shade = blobMask(ShadowArea, SceneSize) & ~mainObjects;
        castShadow(main, clean, shade);
        mainObjects |= shade;
    }
    std::vector<QImage> alternates;
    cv::Mat otherObjects = cv::Mat::zeros(mainObjects.size(), CV_8UC1);
    for (size_t k = 0; k < f.alternates.size(); ++k) {
        alternates.push_back(
            otherShot(clean, 0.96 + 0.02 * double(k % 4), 4.0 - double(k), 5, unsigned(20 + k)));
        for (const Blob& blob : f.alternates[k]) {
            paste(alternates.back(), blob);
            otherObjects |= blobMask(blob, SceneSize);
        }
        if (f.uncoveredLeft > 0)
            cvWritableView(alternates.back()).colRange(0, f.uncoveredLeft).setTo(0);
    }
    const QPolygon area(QRect(QPoint(0, 0), SceneSize - QSize(1, 1)));
    std::vector<ConsensusDonor> donors;
    for (const QImage& alternate : alternates)
        donors.push_back({&alternate, area});

    const ConsensusRemoval removal = findMovingObjects(main, donors);
    QVERIFY(!removal.labels.isNull());
    QImage result = main.copy();
    applyMovingObjectRemoval(result, donors, removal.labels, true);

    cv::Mat cores, near;
    cv::erode(
        mainObjects, cores,
        cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * RimWidth + 1, 2 * RimWidth + 1)));
    cv::dilate(mainObjects, near,
               cv::getStructuringElement(cv::MORPH_ELLIPSE,
                                         cv::Size(2 * ReplacedMargin + 1, 2 * ReplacedMargin + 1)));
    cv::Mat hidden = f.hidden.axes.area() > 0 ? blobMask(f.hidden, SceneSize)
                                              : cv::Mat::zeros(mainObjects.size(), CV_8UC1);
    if (f.uncoveredLeft > 0)
        mainObjects.colRange(0, f.uncoveredLeft).copyTo(hidden.colRange(0, f.uncoveredLeft));
    cores &= ~hidden;
    const double error = meanError(result, f.mainStays ? main : clean, cores);
    // Behind the hidden part main stays: no alternate's object is pasted in.
    const double hiddenError = meanError(result, main, hidden);
    // Away from main's objects nothing changes: no alternate's own object comes in.
    const double away = meanError(result, main, ~near);
    const int changedInside = cv::countNonZero((cvView(removal.labels) != 0) & cores);
    qInfo("%s: mean abs error under main's objects %.2f levels against the %s, %.2f away from "
          "them; %d of %d object pixels replaced, %lld unshown; %.0f ms",
          QTest::currentDataTag(), error, f.mainStays ? "main photo" : "clean scene", away,
          changedInside, cv::countNonZero(cores), removal.unshownPixels, removal.milliseconds);
    QVERIFY2(error < 4.0, qPrintable(QStringLiteral("error %1").arg(error)));
    QCOMPARE(away, 0.0);
    QCOMPARE(hiddenError, 0.0);
    QCOMPARE(removal.unshownPixels > 0, cv::countNonZero(hidden) > 0);
    // What no frame shows of an object cut by the footprints' edge is left to the fill, whole.
    if (f.uncoveredLeft > 0)
        QCOMPARE(cv::countNonZero(hidden & (cvView(removal.unshown) == 0)), 0);
    QCOMPARE(removal.unshown.size(), main.size());
    QCOMPARE(qint64(cv::countNonZero(cvView(removal.unshown))), removal.unshownPixels);
    if (f.darkCoats)
        QCOMPARE(removal.leftWhole, 1);
    // Every pixel of an object that goes is replaced or left to the fill: none of main's stays
    // (beside the footprints' edge the reduced frame's coverage decides, as checked above).
    if (!f.mainStays && f.uncoveredLeft == 0)
        QCOMPARE(cv::countNonZero(cores & (cvView(removal.labels) == 0)
                                  & (cvView(removal.unshown) == 0)),
                 0);
}

// Without memory for the images it makes, the removal throws and leaves the photo as it was; with
// the memory back, the same call succeeds.
void TestConsensusRemoval::stopsWhenMemoryRunsOut()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    QSKIP("The sanitizers' allocators end the process when the address space runs out.");
#endif
    const Scene scene =
        sceneFrom(testsupport::textureScene(SceneSize.width(), SceneSize.height(), 5), true);
    std::vector<ConsensusDonor> donors;
    for (size_t k = 0; k < scene.alternates.size(); ++k)
        donors.push_back({&scene.alternates[k], scene.areas[k]});
    // Once without a limit, so that the threads and the allocator's pools exist beforehand.
    const ConsensusRemoval removal = findMovingObjects(scene.main, donors);
    QVERIFY(!removal.labels.isNull());
    // A photo three times as wide and high needs blocks larger than any the first run left free,
    // and larger than the room a worker thread's heap holds in reserve (64 MB), which the limit
    // does not police.
    const Scene large = sceneFrom(
        testsupport::textureScene(3 * SceneSize.width(), 3 * SceneSize.height(), 5), true);
    std::vector<ConsensusDonor> largeDonors;
    for (size_t k = 0; k < large.alternates.size(); ++k)
        largeDonors.push_back({&large.alternates[k], large.areas[k]});
    const QImage labels = removal.labels.scaled(large.main.size());
    QImage image = large.main;
    const QImage before = large.main.copy();
    {
        const testsupport::AddressSpaceLimit limit(0);
        QVERIFY_EXCEPTION_THROWN(findMovingObjects(large.main, largeDonors), std::bad_alloc);
        QVERIFY_EXCEPTION_THROWN(applyMovingObjectRemoval(image, largeDonors, labels, true),
                                 OutOfMemory);
    }
    QCOMPARE(image, before);
    QVERIFY(!applyMovingObjectRemoval(image, largeDonors, labels, true).isEmpty());
    QVERIFY(image != before);
}

QTEST_GUILESS_MAIN(TestConsensusRemoval)
#include "test_consensusremoval.moc"
