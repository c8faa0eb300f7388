#include "cvimages.h"
#include "pastedobjects.h"
#include "testdata.h"
#include "toolfixture.h"
#include "widgets/canvas/editdocument.h"

#include "core/removal/consensusremoval.h"
#include "core/removal/foregroundmap.h"
#include "core/removal/movingregions.h"
#include "widgets/tools/autotool.h"
#include "widgets/tools/surroundfiller.h"

#include <QFileInfo>
#include <QPainter>
#include <QSignalSpy>
#include <QUndoStack>
#include <QtTest>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

// The automatic tool on small generated images, driven through a real canvas: outlines, hover,
// the fill and its single undo step.
class TestAutoTool : public QObject
{
    Q_OBJECT

private slots:
    void outlinesFollowThreshold_data();
    void outlinesFollowThreshold();
    void donorSmallerThanMain();
    void overlappingPolygonsHoveredInListOrder();
    void previewBuiltOnlyWhenHoverChanges();
    void gapInFootprintKeepsMainImage();
    void pressesThatPushNothing_data();
    void pressesThatPushNothing();
    void fillUndoRedo();
    void blendedFillTakesTheRim();
    void thresholdChangeBeforeUndo();
    void donorChangeBeforeUndo();
    void thresholdChangeWhileHovering();
    void outlineColours();
    void movingObjectFromSeveralDonors_data();
    void movingObjectFromSeveralDonors();
    void fillsWhatNoDonorShows();
};

namespace {

const QSize mainSize(200, 150);
const QRgb background = qRgb(90, 110, 130);
// Two regions that moved: A differs strongly from the donor, B only moderately (d = 2700).
const QRect regionA(20, 20, 50, 40);
const QRect regionB(110, 60, 60, 50);

QPolygon wholeArea(const QSize& size)
{
    return rectArea(QRect(QPoint(-1, -1), size + QSize(2, 2)));
}

QImage plain(const QSize& size, QRgb colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// The main image shows two objects over the background; the donor shows the background only.
QImage mainWithObjects()
{
    QImage image = plain(mainSize, background);
    QPainter painter(&image);
    painter.fillRect(regionA, QColor(250, 20, 20));
    painter.fillRect(regionB, QColor(120, 140, 160));
    return image;
}

QVector<QRect> boxes(const QVector<QPolygon>& polygons)
{
    QVector<QRect> result;
    for (const QPolygon& polygon : polygons)
        result << polygon.boundingRect();
    std::sort(result.begin(), result.end(),
              [](const QRect& a, const QRect& b) { return a.x() < b.x(); });
    return result;
}

// The outlines shown must be those of the image shown.
void verifyOutlinesMatchImage(CanvasFixture& f, AutoTool& tool)
{
    QCOMPARE(tool.polygons(),
             foregroundPolygons(f.image(), *f.canvas.donor(), f.canvas.donorArea(),
                                tool.squaredDistanceThreshold()));
}

} // namespace

void TestAutoTool::outlinesFollowThreshold_data()
{
    QTest::addColumn<int>("control");
    QTest::addColumn<QRgb>("donorColour");
    QTest::addColumn<bool>("outlined");
    const QRgb m = background;
    auto shifted = [m](int dr, int dg, int db) {
        return qRgb(qRed(m) - dr, qGreen(m) - dg, qBlue(m) - db);
    };
    QTest::newRow("identical, lowest threshold") << 1 << m << false;
    QTest::newRow("1: d = 10") << 1 << shifted(3, 1, 0) << true;
    QTest::newRow("1: d = 9") << 1 << shifted(0, 3, 0) << false;
    QTest::newRow("200: d = 2000") << 200 << shifted(-40, 20, 0) << true;
    QTest::newRow("200: d = 1998") << 200 << shifted(43, 10, -7) << false;
    QTest::newRow("30 at start: d = 300") << 0 << shifted(10, -10, 10) << true;
    QTest::newRow("30 at start: d = 299") << 0 << shifted(7, 15, 5) << false;
}

void TestAutoTool::outlinesFollowThreshold()
{
    QFETCH(int, control);
    QFETCH(QRgb, donorColour);
    QFETCH(bool, outlined);

    CanvasFixture f;
    AutoTool tool(&f.canvas);
    f.start(&tool, plain(mainSize, background));
    // The donor differs from the main image inside one rectangle by the given colour.
    QImage donor = plain(mainSize, background);
    QPainter(&donor).fillRect(regionB, QColor::fromRgb(donorColour));
    f.setDonor(donor, wholeArea(mainSize));
    if (control > 0)
        tool.setThreshold(control);
    QCOMPARE(tool.squaredDistanceThreshold(), control > 0 ? 10 * control : 300);

    QCOMPARE(boxes(tool.polygons()), outlined ? QVector<QRect>{regionB} : QVector<QRect>{});
}

void TestAutoTool::donorSmallerThanMain()
{
    CanvasFixture f;
    AutoTool tool(&f.canvas);
    f.start(&tool, plain(mainSize, qRgb(0, 0, 0)));
    // The donor area reaches past the donor image; nothing right of or below it is outlined.
    f.setDonor(plain(QSize(120, 80), qRgb(255, 255, 255)), wholeArea(mainSize));
    QCOMPARE(boxes(tool.polygons()), QVector<QRect>{QRect(0, 0, 120, 80)});

    // Filling it takes the donor's pixels there and nowhere else.
    hoverTo(&f.canvas, QPoint(60, 40));
    QCOMPARE(tool.hoverIndex(), 0);
    QTest::mouseClick(&f.canvas, Qt::LeftButton, Qt::NoModifier, QPoint(60, 40));
    QCOMPARE(f.canvas.undoStack()->count(), 1);
    QCOMPARE(f.canvas.undoStack()->undoText(), QStringLiteral("Auto Fill"));
    for (const QPoint& p : {QPoint(5, 5), QPoint(118, 78), QPoint(60, 40)})
        QCOMPARE(f.image().pixel(p), qRgb(255, 255, 255));
    for (const QPoint& p : {QPoint(121, 40), QPoint(60, 81), QPoint(199, 149)})
        QCOMPARE(f.image().pixel(p), qRgb(0, 0, 0));
}

void TestAutoTool::overlappingPolygonsHoveredInListOrder()
{
    CanvasFixture f;
    AutoTool tool(&f.canvas);
    f.start(&tool, mainWithObjects());
    f.setDonor(plain(mainSize, background), wholeArea(mainSize));
    QCOMPARE(tool.polygons().size(), 2);

    // Outer contours never overlap, so the test puts two overlapping outlines in place itself.
    auto& polygons = const_cast<QVector<QPolygon>&>(tool.polygons());
    polygons = {rectArea(QRect(10, 10, 100, 80)), rectArea(QRect(50, 40, 100, 80))};
    hoverTo(&f.canvas, QPoint(70, 60));
    QCOMPARE(tool.hoverIndex(), 0);
    hoverTo(&f.canvas, QPoint(130, 100));
    QCOMPARE(tool.hoverIndex(), 1);
    polygons = {rectArea(QRect(50, 40, 100, 80)), rectArea(QRect(10, 10, 100, 80))};
    hoverTo(&f.canvas, QPoint(71, 60));
    QCOMPARE(tool.hoverIndex(), 0);
    hoverTo(&f.canvas, QPoint(20, 20));
    QCOMPARE(tool.hoverIndex(), 1);
}

void TestAutoTool::previewBuiltOnlyWhenHoverChanges()
{
    const QImage main = mainWithObjects();
    CanvasFixture f;
    AutoTool tool(&f.canvas);
    f.start(&tool, main);
    f.setDonor(plain(mainSize, background), wholeArea(mainSize));

    hoverTo(&f.canvas, QPoint(30, 30));
    QVERIFY(tool.hoverIndex() != -1);
    const qint64 built = tool.preview().cacheKey();
    QCOMPARE(tool.preview().size(), regionA.size());
    hoverTo(&f.canvas, QPoint(50, 40));
    hoverTo(&f.canvas, QPoint(60, 55));
    QCOMPARE(tool.preview().cacheKey(), built);

    // Off every polygon nothing is hovered; coming back builds the preview again.
    hoverTo(&f.canvas, QPoint(90, 130));
    QCOMPARE(tool.hoverIndex(), -1);
    hoverTo(&f.canvas, QPoint(40, 40));
    QVERIFY(tool.preview().cacheKey() != built);

    // The preview shows the donor inside the polygon only; the image itself is untouched.
    const QImage shown = f.canvas.grab().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(shown.pixel(45, 40), background);
    QCOMPARE(shown.pixel(130, 80), main.pixel(130, 80));
    QCOMPARE(f.image(), main);
}

void TestAutoTool::gapInFootprintKeepsMainImage()
{
    const QImage main = mainWithObjects();
    // A row outside the donor's footprint crosses the first object: transparent black, which
    // Qt would draw as black were the donor drawn as it is.
    QImage donor = plain(mainSize, background);
    std::fill_n(reinterpret_cast<QRgb*>(donor.scanLine(40)), mainSize.width(), 0u);
    CanvasFixture f;
    AutoTool tool(&f.canvas);
    f.start(&tool, main);
    f.setDonor(donor, wholeArea(mainSize));
    // The closing bridges the row, so the object is still one region.
    QCOMPARE(boxes(tool.polygons()), QVector<QRect>({regionA, regionB}));

    hoverTo(&f.canvas, QPoint(30, 30));
    QVERIFY(tool.hoverIndex() != -1);
    const QImage shown = f.canvas.grab().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(shown.pixel(45, 39), background);
    QCOMPARE(shown.pixel(45, 40), main.pixel(45, 40));

    QTest::mouseClick(&f.canvas, Qt::LeftButton, Qt::NoModifier, QPoint(30, 30));
    QCOMPARE(f.image().pixel(45, 39), background);
    QCOMPARE(f.image().pixel(45, 40), main.pixel(45, 40));
}

void TestAutoTool::pressesThatPushNothing_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<QPoint>("pos");
    QTest::newRow("right press on a polygon") << int(Qt::RightButton) << QPoint(30, 30);
    QTest::newRow("middle press on a polygon") << int(Qt::MiddleButton) << QPoint(30, 30);
    QTest::newRow("left press on nothing") << int(Qt::LeftButton) << QPoint(90, 130);
}

void TestAutoTool::pressesThatPushNothing()
{
    QFETCH(int, button);
    QFETCH(QPoint, pos);
    const QImage main = mainWithObjects();
    CanvasFixture f;
    AutoTool tool(&f.canvas);
    f.start(&tool, main);
    f.setDonor(plain(mainSize, background), wholeArea(mainSize));

    hoverTo(&f.canvas, pos);
    QTest::mouseClick(&f.canvas, Qt::MouseButton(button), Qt::NoModifier, pos);
    QCOMPARE(f.canvas.undoStack()->count(), 0);
    QCOMPARE(f.image(), main);
    QCOMPARE(tool.polygons().size(), 2);
}

void TestAutoTool::fillUndoRedo()
{
    const QImage main = mainWithObjects();
    const QImage donor = plain(mainSize, background);
    CanvasFixture f;
    AutoTool tool(&f.canvas);
    f.start(&tool, main);
    f.setDonor(donor, wholeArea(mainSize));
    QSignalSpy modified(&f.canvas, &ScribbleArea::setWindowModified);
    QSignalSpy announced(f.canvas.document(), &EditDocument::changed);

    hoverTo(&f.canvas, QPoint(30, 30));
    const QPolygon hovered = tool.polygons().at(tool.hoverIndex());
    QCOMPARE(hovered.boundingRect(), regionA);
    QTest::mouseClick(&f.canvas, Qt::LeftButton, Qt::NoModifier, QPoint(30, 30));
    QCOMPARE(tool.hoverIndex(), -1);
    QCOMPARE(f.canvas.undoStack()->count(), 1);
    QCOMPARE(f.canvas.undoStack()->text(0), QStringLiteral("Auto Fill"));
    QCOMPARE(modified.count(), 1);
    // The document announces the filled rectangle, for the view to repaint.
    QCOMPARE(announced.count(), 1);
    QCOMPARE(announced.last().first().toRect(), regionA);
    // The whole region, its outline pixels included, takes the donor's: no strip of the object
    // stays behind on its right and bottom sides.
    QImage filled = main.copy();
    for (int y = regionA.top(); y <= regionA.bottom(); ++y)
        for (int x = regionA.left(); x <= regionA.right(); ++x)
            filled.setPixel(x, y, donor.pixel(x, y));
    QCOMPARE(f.image(), filled);
    QCOMPARE(boxes(tool.polygons()), QVector<QRect>{regionB});
    verifyOutlinesMatchImage(f, tool);
    QImage clearMask(mainSize, QImage::Format_ARGB32);
    clearMask.fill(0);
    QCOMPARE(*f.canvas.mask(), clearMask);

    f.canvas.undoStack()->undo();
    QCOMPARE(f.image(), main);
    QCOMPARE(boxes(tool.polygons()), (QVector<QRect>{regionA, regionB}));
    verifyOutlinesMatchImage(f, tool);
    QCOMPARE(announced.count(), 2);
    QCOMPARE(announced.last().first().toRect(), regionA);

    f.canvas.undoStack()->redo();
    QCOMPARE(f.image(), filled);
    QCOMPARE(boxes(tool.polygons()), QVector<QRect>{regionB});
    verifyOutlinesMatchImage(f, tool);

    f.canvas.undoStack()->undo();
    QCOMPARE(f.image(), main);
    QCOMPARE(boxes(tool.polygons()), (QVector<QRect>{regionA, regionB}));
    verifyOutlinesMatchImage(f, tool);
}

// An object with a soft rim, too faint to be outlined: the blended fill takes the rim with the
// object, touches nothing farther out, and undoes exactly.
void TestAutoTool::blendedFillTakesTheRim()
{
    const QImage donor = plain(mainSize, background);
    QImage main = plain(mainSize, background);
    {
        QPainter painter(&main);
        painter.fillRect(regionA.adjusted(-1, -1, 1, 1), QColor(96, 116, 136));
        painter.fillRect(regionA, QColor(250, 20, 20));
    }
    CanvasFixture f;
    AutoTool tool(&f.canvas);
    f.start(&tool, main);
    f.setDonor(donor, wholeArea(mainSize));
    f.canvas.document()->setBlendEdges(true);
    tool.updatePolygons();
    hoverTo(&f.canvas, QPoint(30, 30));
    QCOMPARE(tool.polygons().at(tool.hoverIndex()).boundingRect(), regionA);
    QTest::mouseClick(&f.canvas, Qt::LeftButton, Qt::NoModifier, QPoint(30, 30));
    QCOMPARE(f.canvas.undoStack()->count(), 1);

    // The rim, and one pixel more.
    const QRect reach = regionA.adjusted(-2, -2, 2, 2);
    for (int y = 0; y < mainSize.height(); ++y)
        for (int x = 0; x < mainSize.width(); ++x) {
            const QRgb now = f.image().pixel(x, y);
            if (!reach.contains(x, y)) {
                QCOMPARE(now, background);
                continue;
            }
            // The object and its rim are gone: the background's tones within a few levels.
            const int distance = std::abs(qRed(now) - qRed(background))
                + std::abs(qGreen(now) - qGreen(background))
                + std::abs(qBlue(now) - qBlue(background));
            QVERIFY2(distance <= 3,
                     qPrintable(QStringLiteral("%1,%2: %3").arg(x).arg(y).arg(distance)));
        }
    f.canvas.undoStack()->undo();
    QCOMPARE(f.image(), main);
}

void TestAutoTool::thresholdChangeBeforeUndo()
{
    const QImage main = mainWithObjects();
    CanvasFixture f;
    AutoTool tool(&f.canvas);
    f.start(&tool, main);
    f.setDonor(plain(mainSize, background), wholeArea(mainSize));

    hoverTo(&f.canvas, QPoint(30, 30));
    QTest::mouseClick(&f.canvas, Qt::LeftButton, Qt::NoModifier, QPoint(30, 30));
    // B differs by d = 2700: still outlined at 200, gone at 280.
    tool.setThreshold(280);
    QCOMPARE(tool.polygons().size(), 0);
    f.canvas.undoStack()->undo();
    QCOMPARE(f.image(), main);
    QCOMPARE(boxes(tool.polygons()), QVector<QRect>{regionA});
    verifyOutlinesMatchImage(f, tool);
}

void TestAutoTool::donorChangeBeforeUndo()
{
    const QImage main = mainWithObjects();
    CanvasFixture f;
    AutoTool tool(&f.canvas);
    f.start(&tool, main);
    f.setDonor(plain(mainSize, background), wholeArea(mainSize));

    hoverTo(&f.canvas, QPoint(30, 30));
    QTest::mouseClick(&f.canvas, Qt::LeftButton, Qt::NoModifier, QPoint(30, 30));
    // Another donor that agrees with the original main image except in a third place.
    const QRect regionC(80, 10, 40, 30);
    QImage other = main.copy();
    QPainter(&other).fillRect(regionC, Qt::white);
    f.setDonor(other, wholeArea(mainSize));
    QCOMPARE(tool.polygons().size(), 2);
    verifyOutlinesMatchImage(f, tool);

    f.canvas.undoStack()->undo();
    QCOMPARE(f.image(), main);
    QCOMPARE(boxes(tool.polygons()), QVector<QRect>{regionC});
    verifyOutlinesMatchImage(f, tool);
}

void TestAutoTool::thresholdChangeWhileHovering()
{
    CanvasFixture f;
    AutoTool tool(&f.canvas);
    f.start(&tool, mainWithObjects());
    f.setDonor(plain(mainSize, background), wholeArea(mainSize));

    hoverTo(&f.canvas, QPoint(130, 80));
    QVERIFY(tool.hoverIndex() != -1);
    tool.setThreshold(30);
    QCOMPARE(tool.hoverIndex(), -1);
    // No stale preview: the object under the pointer shows as it is.
    const QImage shown = f.canvas.grab().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(shown.pixel(130, 80), f.image().pixel(130, 80));
    hoverTo(&f.canvas, QPoint(131, 80));
    QVERIFY(tool.hoverIndex() != -1);
}

void TestAutoTool::outlineColours()
{
    CanvasFixture f;
    AutoTool tool(&f.canvas);
    f.start(&tool, mainWithObjects());
    f.setDonor(plain(mainSize, background), wholeArea(mainSize));
    hoverTo(&f.canvas, QPoint(130, 80));

    const QImage shown = f.canvas.grab().toImage().convertToFormat(QImage::Format_RGB32);
    // Outlines run through the border pixels of each region: red for the hovered one.
    QCOMPARE(shown.pixel(regionB.left(), regionB.center().y()), qRgb(255, 0, 0));
    QCOMPARE(shown.pixel(regionA.left(), regionA.center().y()), qRgb(0, 255, 0));
    QCOMPARE(shown.pixel(regionA.center()), qRgb(250, 20, 20));
}

namespace {

using namespace testsupport;

// A scene with one object in the main photo (A), one of the first donor's own that covers part of
// A's place and reaches beyond it (B), and one of the second donor's own far away (C).
const QSize SceneSize(480, 360);
// How far along the scene an object's texture comes from.
const int ObjectShift = 160;

const Blob ObjectA = {{200, 180}, {40, 55}, {40, 200, 230}};
const Blob ObjectB = {{262, 190}, {45, 45}, {210, 60, 60}};
const Blob ObjectC = {{400, 70}, {30, 30}, {30, 160, 40}};
// Inside B, outside A.
const QPoint BeyondA(285, 190);

int distance(QRgb a, QRgb b)
{
    return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b))
        + std::abs(qBlue(a) - qBlue(b));
}

// The pixels of B that the result shows: where B stands out from the scene, the result is closer
// to B than to the scene.
int pastedPixels(const QImage& result, const QImage& withB, const QImage& clean)
{
    const cv::Mat b = blobMask(ObjectB, SceneSize);
    int pasted = 0;
    for (int y = 0; y < SceneSize.height(); ++y) {
        const auto* r = reinterpret_cast<const QRgb*>(result.constScanLine(y));
        const auto* o = reinterpret_cast<const QRgb*>(withB.constScanLine(y));
        const auto* c = reinterpret_cast<const QRgb*>(clean.constScanLine(y));
        const uchar* inside = b.ptr<uchar>(y);
        for (int x = 0; x < SceneSize.width(); ++x)
            if (inside[x] && distance(o[x], c[x]) > 60
                && distance(r[x], o[x]) < distance(r[x], c[x]))
                ++pasted;
    }
    return pasted;
}

bool anyContains(const QVector<QPolygon>& polygons, const QPoint& p)
{
    return std::any_of(polygons.cbegin(), polygons.cend(), [&p](const QPolygon& polygon) {
        return polygon.containsPoint(p, Qt::OddEvenFill);
    });
}

} // namespace

void TestAutoTool::movingObjectFromSeveralDonors_data()
{
    QTest::addColumn<bool>("photo");
    QTest::addColumn<int>("donorCount");
    QTest::addColumn<bool>("blend");
    QTest::newRow("texture, two donors, exact") << false << 2 << false;
    QTest::newRow("texture, two donors, blended") << false << 2 << true;
    QTest::newRow("photo, two donors, blended") << true << 2 << true;
    QTest::newRow("texture, one donor, exact") << false << 1 << false;
}

// With two donors the tool outlines what the main photo alone shows and fills it per pixel from
// the donor that shows the scene there, as Remove Moving Objects would; with one it outlines the
// differences from the selected donor, B included, as it always has.
void TestAutoTool::movingObjectFromSeveralDonors()
{
    QFETCH(bool, photo);
    QFETCH(int, donorCount);
    QFETCH(bool, blend);
    QImage clean;
    if (photo) {
        QUORVANE_REQUIRE_DATA("median/IMG-3398.JPG");
        clean = photoScene(QStringLiteral("median/IMG-3398.JPG"), SceneSize);
    } else {
        clean = testsupport::textureScene(SceneSize.width(), SceneSize.height(), 11);
    }
    QImage main = clean.copy();
    pasteObject(main, clean, ObjectA, ObjectShift);
    std::vector<QImage> shots = {otherShot(clean, 0.98, 3, 3, 3), otherShot(clean, 1.02, -2, 3, 4)};
    pasteObject(shots[0], clean, ObjectB, ObjectShift);
    pasteObject(shots[1], clean, ObjectC, ObjectShift);
    const QPolygon area = wholeArea(SceneSize);
    const std::vector<ConsensusDonor> donors = {{&shots[0], area}, {&shots[1], area}};

    CanvasFixture f;
    AutoTool tool(&f.canvas);
    f.start(&tool, main);
    f.canvas.document()->setBlendEdges(blend);
    f.canvas.setDonor(&shots[0], area);
    // The selected donor alone: its own object B is outlined with A.
    QVERIFY(anyContains(tool.polygons(), BeyondA));
    f.canvas.document()->setDonors(donors);
    // What moved among two or more donors is found beside the GUI thread; the outlines follow.
    QTRY_VERIFY_WITH_TIMEOUT(!tool.isFindingRegions(), 60000);
    if (donorCount == 1) {
        // Back to one donor: the selected donor's outlines again.
        f.canvas.document()->setDonors({donors[0]});
        QCOMPARE(tool.polygons(),
                 foregroundPolygons(main, shots[0], area, tool.squaredDistanceThreshold()));
    }
    const QVector<QPolygon> outlines = tool.polygons();
    // B is outlined from the selected donor alone, never from both.
    QCOMPARE(anyContains(outlines, BeyondA), donorCount == 1);
    QVERIFY(!anyContains(outlines, QPoint(ObjectC.centre.x, ObjectC.centre.y)));

    const QPoint inA(ObjectA.centre.x, ObjectA.centre.y);
    hoverTo(&f.canvas, inA);
    QVERIFY(tool.hoverIndex() != -1);
    const QPolygon region = outlines.at(tool.hoverIndex());
    const QImage preview = tool.preview().toImage().convertToFormat(QImage::Format_RGB32);
    QTest::mouseClick(&f.canvas, Qt::LeftButton, Qt::NoModifier, inA);
    QCOMPARE(f.canvas.undoStack()->count(), 1);
    const QImage result = f.image().copy();

    cv::Mat core;
    cv::erode(blobMask(ObjectA, SceneSize), core,
              cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(7, 7)));
    const double error = meanError(result, clean, core);
    const int pasted = pastedPixels(result, shots[0], clean);
    qInfo("%s: mean abs error under A %.2f levels, %d pixels of B pasted", QTest::currentDataTag(),
          error, pasted);
    if (donorCount == 1) {
        // The old fill: the donor's pixels inside the outline.
        for (int y = region.boundingRect().top(); y <= region.boundingRect().bottom(); ++y)
            for (int x = region.boundingRect().left(); x <= region.boundingRect().right(); ++x)
                if (region.containsPoint(QPoint(x, y), Qt::OddEvenFill))
                    QCOMPARE(result.pixel(x, y), shots[0].pixel(x, y));
    } else {
        // The preview showed what the click put there.
        QCOMPARE(preview, result.copy(region.boundingRect()));
        QVERIFY2(error < 4.0, qPrintable(QStringLiteral("error %1").arg(error)));
        QCOMPARE(pasted, 0);
        // Only the clicked region's labelled pixels change; unblended, each is its donor's.
        const QImage labels = labelsInside(
            findMovingObjects(main, donors, tool.squaredDistanceThreshold()).labels, region);
        for (int y = 0; y < SceneSize.height(); ++y) {
            const uchar* label = labels.constScanLine(y);
            for (int x = 0; x < SceneSize.width(); ++x) {
                if (label[x] == 0)
                    QCOMPARE(result.pixel(x, y), main.pixel(x, y));
                else if (!blend)
                    QCOMPARE(result.pixel(x, y), shots[size_t(label[x] - 1)].pixel(x, y));
            }
        }
        // The outlines follow the filled image.
        QTRY_VERIFY_WITH_TIMEOUT(!tool.isFindingRegions(), 60000);
        QVERIFY(!anyContains(tool.polygons(), inA));
    }

    f.canvas.undoStack()->undo();
    QCOMPARE(f.image(), main);
    QTRY_VERIFY_WITH_TIMEOUT(!tool.isFindingRegions(), 60000);
    QCOMPARE(tool.polygons(), outlines);
    f.canvas.undoStack()->redo();
    QCOMPARE(f.image(), result);
}

// Main's object, where every donor hides the scene behind an object of its own, is shown by none:
// with a fill from the surroundings at hand, a click on it fills it in one undo step, and nothing
// of the donors' own objects enters.
void TestAutoTool::fillsWhatNoDonorShows()
{
    const QImage clean = testsupport::textureScene(SceneSize.width(), SceneSize.height(), 11);
    QImage main = clean.copy();
    pasteObject(main, clean, ObjectA, ObjectShift);
    // Each donor's object has a colour far from the scene's mean, so that a piece of it pasted in
    // would show in the mean colour of the result.
    std::vector<QImage> shots(3, clean);
    for (size_t k = 0; k < shots.size(); ++k)
        pasteObject(shots[k], clean,
                    {ObjectA.centre, ObjectA.axes + cv::Size(6, 6),
                     cv::Scalar(60.0 * double(k), 240 - 60.0 * double(k), 220)},
                    ObjectShift);
    const QPolygon area = wholeArea(SceneSize);
    std::vector<ConsensusDonor> donors;
    for (const QImage& shot : shots)
        donors.push_back({&shot, area});

    CanvasFixture f;
    AutoTool tool(&f.canvas);
    SurroundFiller filler(f.canvas.document(), &f.canvas);
    tool.setSurroundFiller(&filler);
    f.start(&tool, main);
    f.canvas.setDonor(&shots[0], area);
    f.canvas.document()->setDonors(donors);
    QTRY_VERIFY_WITH_TIMEOUT(!tool.isFindingRegions(), 60000);
    const QPoint inA(ObjectA.centre.x, ObjectA.centre.y);
    QVERIFY(anyContains(tool.polygons(), inA));

    hoverTo(&f.canvas, inA);
    QVERIFY(tool.hoverIndex() != -1);
    QSignalSpy reports(&filler, &SurroundFiller::reported);
    QTest::mouseClick(&f.canvas, Qt::LeftButton, Qt::NoModifier, inA);
    QTRY_VERIFY_WITH_TIMEOUT(!filler.isRunning(), 60000);
    QCOMPARE(f.canvas.undoStack()->count(), 1);
    QCOMPARE(reports.count(), 1);
    QVERIFY2(reports.first().first().toString().startsWith(QStringLiteral("Filled ")),
             qPrintable(reports.first().first().toString()));

    // The object is gone: its core takes the scene's colours (a fill invents its texture, so its
    // pixels are not the scene's own), closer to the scene than to main's or any donor's object;
    // away from it nothing changed.
    const QImage result = f.image().copy();
    cv::Mat core;
    cv::erode(blobMask(ObjectA, SceneSize), core,
              cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(7, 7)));
    const auto colourGap = [&core](const QImage& a, const QImage& b) {
        return cv::norm(cv::mean(cvView(a), core) - cv::mean(cvView(b), core));
    };
    const double gap = colourGap(result, clean);
    qInfo("mean colour %.1f levels from the scene's, main's object %.1f", gap,
          colourGap(main, clean));
    QVERIFY(gap < colourGap(main, clean) / 3);
    for (const QImage& shot : shots)
        QVERIFY(colourGap(result, shot) > 2 * gap);
    const QRect near =
        QRect(ObjectA.centre.x - ObjectA.axes.width, ObjectA.centre.y - ObjectA.axes.height,
              2 * ObjectA.axes.width, 2 * ObjectA.axes.height)
            .adjusted(-16, -16, 16, 16);
    for (int y = 0; y < SceneSize.height(); ++y)
        for (int x = 0; x < SceneSize.width(); ++x)
            if (!near.contains(x, y))
                QCOMPARE(result.pixel(x, y), main.pixel(x, y));

    f.canvas.undoStack()->undo();
    QCOMPARE(f.image(), main);
    f.canvas.undoStack()->redo();
    QCOMPARE(f.image(), result);
}

QTEST_MAIN(TestAutoTool)
#include "test_autotool.moc"
