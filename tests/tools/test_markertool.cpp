#include "cvimages.h"
#include "modalanswers.h"
#include "toolfixture.h"
#include "widgets/canvas/editdocument.h"

#include "core/undotile.h"
#include "widgets/tools/imagechangecommand.h"
#include "widgets/tools/markertool.h"

#include <QDir>
#include <QPainter>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QUndoStack>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>

Q_DECLARE_METATYPE(QPolygon)

// Strokes of the marker tool sent as mouse events through a real canvas, checked against the
// pixels a reference painting of the same segments names, then undone and redone.
class TestMarkerTool : public QObject
{
    Q_OBJECT

private slots:
    void strokeReplacesMarkedPixels_data();
    void strokeReplacesMarkedPixels();
    void shiftConstrainsStroke_data();
    void shiftConstrainsStroke();
    void rightButtonEndsStroke();
    void noDonorChangesNothing();
    void strokeEdgesBlend_data();
    void strokeEdgesBlend();
    void undoRedoSeveralStrokes_data();
    void undoRedoSeveralStrokes();
    void largeEditUndoRedo_data();
    void largeEditUndoRedo();
    void deletingCommandWhileWriting();
    void unreadableTilesRefuseTheStep_data();
    void unreadableTilesRefuseTheStep();
    void firstRedoOnlyRepaints();
    void windowModifiedMark();
    void hoverPreviewShowsDonorInCircle();
    void previewShowsTheBlendedDab();
    void previewDroppedWhenImagesChange_data();
    void previewDroppedWhenImagesChange();
    void previewLeavesOutsideOfFootprint();
    void cursorFollowsSizeAndZoom();
};

namespace {

const QSize mainSize(200, 150);

// The same scene as a donor in other tones: a lower contrast and brighter.
QImage inOtherTones(const QImage& scene)
{
    QImage donor = scene.copy();
    for (int y = 0; y < donor.height(); ++y) {
        uchar* line = donor.scanLine(y);
        for (int x = 0; x < donor.width(); ++x)
            for (int c = 0; c < 3; ++c)
                line[4 * x + c] = uchar(std::min(255, line[4 * x + c] * 9 / 10 + 40));
    }
    return donor;
}

// The image a stroke through points should give: each consecutive pair is one segment painted
// with the marker's pen, and only marked pixels inside the donor and its area take the donor's.
QImage expectedStroke(const QImage& original, const QImage& donor, const QPolygon& area,
                      const QVector<QPoint>& points, int markerSize)
{
    QImage mask(original.size(), QImage::Format_ARGB32);
    mask.fill(0);
    {
        QPainter painter(&mask);
        painter.setPen(
            QPen(QBrush(Qt::red), qreal(markerSize), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        for (int i = 1; i < points.size(); ++i) {
            if (points.at(i - 1) == points.at(i))
                painter.drawPoint(points.at(i));
            else
                painter.drawLine(points.at(i - 1), points.at(i));
        }
    }
    QImage expected = original.copy();
    for (int y = 0; y < expected.height() && y < donor.height(); ++y)
        for (int x = 0; x < expected.width() && x < donor.width(); ++x)
            if (mask.pixel(x, y) != 0 && area.containsPoint(QPoint(x, y), Qt::OddEvenFill))
                expected.setPixel(x, y, donor.pixel(x, y));
    return expected;
}

// Press at the first point, drag through the middle ones, release at the last.
void stroke(QWidget* canvas, const QVector<QPoint>& points)
{
    QTest::mousePress(canvas, Qt::LeftButton, Qt::NoModifier, points.first());
    for (int i = 1; i + 1 < points.size(); ++i)
        dragTo(canvas, points.at(i));
    QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier, points.last());
}

QPolygon wholeArea(const QSize& size)
{
    return rectArea(QRect(QPoint(-1, -1), size + QSize(2, 2)));
}

const ImageChangeCommand* commandAt(ScribbleArea& canvas, int index)
{
    return dynamic_cast<const ImageChangeCommand*>(canvas.undoStack()->command(index));
}

// Files can be created but no byte can be written past the limit: a full disk, as writes see it.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved);
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previousHandler);
    }

private:
    rlimit saved{};
    void (*previousHandler)(int) = nullptr;
};

// Keeps every thread of the tiles' pool busy until released, so that the tiles' writes wait.
class PoolHold
{
public:
    PoolHold()
        : count(UndoTile::writerPool().maxThreadCount())
    {
        for (int i = 0; i < count; ++i)
            UndoTile::writerPool().start([this] {
                started.release();
                go.acquire();
            });
        started.acquire(count);
    }
    ~PoolHold() { release(); }

    void release()
    {
        go.release(count);
        count = 0;
        UndoTile::writerPool().waitForDone();
    }

private:
    int count;
    QSemaphore started;
    QSemaphore go;
};

// The sizes of the files in folder, in name order.
QVector<qint64> fileSizes(const QString& folder)
{
    QVector<qint64> sizes;
    for (const QFileInfo& info : QDir(folder).entryInfoList(QDir::Files, QDir::Name))
        sizes << info.size();
    return sizes;
}

// Undoes every step, then redoes them all, comparing the image with each state on the way.
void walkHistory(CanvasFixture& f, const QVector<QImage>& states)
{
    for (int i = states.size() - 2; i >= 0; --i) {
        f.canvas.undoStack()->undo();
        QCOMPARE(f.image(), states.at(i));
    }
    for (int i = 1; i < states.size(); ++i) {
        f.canvas.undoStack()->redo();
        QCOMPARE(f.image(), states.at(i));
    }
}

} // namespace

void TestMarkerTool::strokeReplacesMarkedPixels_data()
{
    QTest::addColumn<QVector<QPoint>>("points");
    QTest::addColumn<int>("markerSize");
    QTest::addColumn<QSize>("donorSize");
    QTest::addColumn<QPolygon>("area");
    QTest::addColumn<QRect>("commandRect");
    QTest::addColumn<QVector<QPoint>>("replaced");

    const QPolygon whole = wholeArea(mainSize);
    const int w = mainSize.width();
    const int h = mainSize.height();
    QTest::newRow("click paints a dot")
        << QVector<QPoint>{{100, 70}, {100, 70}} << 30 << mainSize << whole
        << QRect(QPoint(83, 53), QPoint(117, 87)) << QVector<QPoint>{{100, 70}, {86, 70}};
    QTest::newRow("click, odd size")
        << QVector<QPoint>{{60, 50}, {60, 50}} << 21 << mainSize << whole
        << QRect(QPoint(48, 38), QPoint(72, 62)) << QVector<QPoint>{{60, 50}};
    QTest::newRow("left edge") << QVector<QPoint>{{1, 10}, {0, 60}, {2, 110}, {2, 110}} << 24
                               << mainSize << whole << QRect(QPoint(0, 0), QPoint(16, 124))
                               << QVector<QPoint>{{0, 0}, {0, 60}, {0, 121}};
    QTest::newRow("right and bottom edges")
        << QVector<QPoint>{{w - 1, 20}, {w - 1, h - 1}, {120, h - 1}, {120, h - 1}} << 16
        << mainSize << whole << QRect(QPoint(110, 10), QPoint(w - 1, h - 1))
        << QVector<QPoint>{{w - 1, 20}, {w - 1, 80}, {w - 1, h - 1}, {130, h - 1}};
    QTest::newRow("outside the donor area")
        << QVector<QPoint>{{10, 75}, {100, 75}, {190, 80}, {190, 80}} << 40 << mainSize
        << QPolygon({QPoint(50, 10), QPoint(170, 40), QPoint(90, 140)})
        << QRect(QPoint(0, 53), QPoint(w - 1, 102)) << QVector<QPoint>{{100, 75}};
    QTest::newRow("donor smaller")
        << QVector<QPoint>{{20, 30}, {150, 120}, {150, 120}} << 30 << QSize(110, 90) << whole
        << QRect(QPoint(3, 13), QPoint(167, 137)) << QVector<QPoint>{{109, 89}};
    QTest::newRow("donor larger") << QVector<QPoint>{{20, 30}, {199, 149}, {199, 149}} << 30
                                  << QSize(260, 190) << whole
                                  << QRect(QPoint(3, 13), QPoint(w - 1, h - 1))
                                  << QVector<QPoint>{{w - 1, h - 1}};
    QTest::newRow("empty donor area")
        << QVector<QPoint>{{50, 50}, {80, 60}, {80, 60}} << 20 << mainSize << QPolygon()
        << QRect(QPoint(38, 38), QPoint(92, 72)) << QVector<QPoint>{};
}

void TestMarkerTool::strokeReplacesMarkedPixels()
{
    QFETCH(QVector<QPoint>, points);
    QFETCH(int, markerSize);
    QFETCH(QSize, donorSize);
    QFETCH(QPolygon, area);
    QFETCH(QRect, commandRect);
    QFETCH(QVector<QPoint>, replaced);

    const QImage original = noiseImage(mainSize.width(), mainSize.height(), 1);
    const QImage donorImage = noiseImage(donorSize.width(), donorSize.height(), 2);
    CanvasFixture f;
    MarkerTool tool(&f.canvas);
    f.start(&tool, original);
    f.setDonor(donorImage, area);
    tool.setMarkerSize(markerSize);
    QSignalSpy modified(&f.canvas, &ScribbleArea::setWindowModified);
    QSignalSpy announced(f.canvas.document(), &EditDocument::changed);

    stroke(&f.canvas, points);

    const QImage expected = expectedStroke(original, donorImage, area, points, markerSize);
    QCOMPARE(f.image(), expected);
    // The document announces every pixel the stroke changed, for the view to repaint.
    QRegion announcedRegion;
    for (const QList<QVariant>& arguments : qAsConst(announced))
        announcedRegion += arguments.first().toRect();
    for (int y = 0; y < mainSize.height(); ++y)
        for (int x = 0; x < mainSize.width(); ++x)
            if (f.image().pixel(x, y) != original.pixel(x, y))
                QVERIFY(announcedRegion.contains(QPoint(x, y)));
    for (const QPoint& p : replaced)
        QCOMPARE(f.image().pixel(p), donorImage.pixel(p));
    QCOMPARE(f.canvas.undoStack()->count(), 1);
    QCOMPARE(commandAt(f.canvas, 0)->rect(), commandRect);
    // The Undo command names the step.
    QCOMPARE(f.canvas.undoStack()->undoText(), QStringLiteral("Marker Stroke"));
    QCOMPARE(modified.count(), 1);
    QVERIFY(!tool.isDrawing());
    QVERIFY(f.canvas.mask()->isNull() == false);
    QCOMPARE(*f.canvas.mask(), [&] {
        QImage clear(mainSize, QImage::Format_ARGB32);
        clear.fill(0);
        return clear;
    }());

    if (points.first() == points.last()) {
        // A click: one dot of the marker's diameter. It is centred on the pixel's corner, so an odd
        // diameter covers one column and row less.
        QRect changed;
        for (int y = 0; y < mainSize.height(); ++y)
            for (int x = 0; x < mainSize.width(); ++x)
                if (f.image().pixel(x, y) != original.pixel(x, y))
                    changed |= QRect(x, y, 1, 1);
        QCOMPARE(changed.width(), markerSize & ~1);
        QCOMPARE(changed.height(), markerSize & ~1);
    }

    announced.clear();
    f.canvas.undoStack()->undo();
    QCOMPARE(f.image(), original);
    QCOMPARE(announced.count(), 1);
    QCOMPARE(announced.last().first().toRect(), commandRect);
    f.canvas.undoStack()->redo();
    QCOMPARE(f.image(), expected);
}

void TestMarkerTool::shiftConstrainsStroke_data()
{
    QTest::addColumn<QVector<QPoint>>("sent");
    QTest::addColumn<QVector<bool>>("shift");
    QTest::addColumn<QVector<QPoint>>("painted");
    // Before any run has decided, the tool keeps constrained strokes horizontal.
    QTest::newRow("held from the start")
        << QVector<QPoint>{{50, 50}, {60, 58}, {62, 80}, {90, 100}, {95, 100}}
        << QVector<bool>{true, true, true, true, true}
        << QVector<QPoint>{{50, 50}, {60, 50}, {60, 80}, {60, 100}, {60, 100}};
    QTest::newRow("second point decides horizontal")
        << QVector<QPoint>{{50, 50}, {55, 60}, {90, 64}, {120, 20}, {130, 20}}
        << QVector<bool>{true, true, true, true, true}
        << QVector<QPoint>{{50, 50}, {55, 50}, {90, 50}, {120, 50}, {130, 50}};
    QTest::newRow("a tie gives vertical")
        << QVector<QPoint>{{50, 50}, {52, 50}, {72, 70}, {20, 130}, {20, 130}}
        << QVector<bool>{true, true, true, true, true}
        << QVector<QPoint>{{50, 50}, {52, 50}, {52, 70}, {52, 130}, {52, 130}};
    QTest::newRow("letting go starts a new run")
        << QVector<QPoint>{{40, 40},  {45, 45},   {47, 90},  {80, 100},
                           {90, 104}, {150, 110}, {150, 110}}
        << QVector<bool>{false, true, true, false, true, true, true}
        << QVector<QPoint>{{40, 40},  {45, 40},   {45, 90},  {80, 100},
                           {80, 104}, {150, 104}, {150, 104}};
    QTest::newRow("without shift") << QVector<QPoint>{{40, 40}, {45, 45}, {47, 90}, {47, 90}}
                                   << QVector<bool>{false, false, false, false}
                                   << QVector<QPoint>{{40, 40}, {45, 45}, {47, 90}, {47, 90}};
}

void TestMarkerTool::shiftConstrainsStroke()
{
    QFETCH(QVector<QPoint>, sent);
    QFETCH(QVector<bool>, shift);
    QFETCH(QVector<QPoint>, painted);

    const QImage original = noiseImage(mainSize.width(), mainSize.height(), 3);
    const QImage donorImage = noiseImage(mainSize.width(), mainSize.height(), 4);
    CanvasFixture f;
    MarkerTool tool(&f.canvas);
    f.start(&tool, original);
    f.setDonor(donorImage, wholeArea(mainSize));
    tool.setMarkerSize(6);

    auto modifiers = [&](int i) { return shift.at(i) ? Qt::ShiftModifier : Qt::NoModifier; };
    QTest::mousePress(&f.canvas, Qt::LeftButton, modifiers(0), sent.first());
    for (int i = 1; i + 1 < sent.size(); ++i)
        dragTo(&f.canvas, sent.at(i), modifiers(i));
    QTest::mouseRelease(&f.canvas, Qt::LeftButton, modifiers(sent.size() - 1), sent.last());

    QCOMPARE(f.image(), expectedStroke(original, donorImage, wholeArea(mainSize), painted, 6));
}

void TestMarkerTool::rightButtonEndsStroke()
{
    const QImage original = noiseImage(mainSize.width(), mainSize.height(), 5);
    const QImage donorImage = noiseImage(mainSize.width(), mainSize.height(), 6);
    CanvasFixture f;
    MarkerTool tool(&f.canvas);
    f.start(&tool, original);
    f.setDonor(donorImage, wholeArea(mainSize));
    tool.setMarkerSize(10);

    QTest::mousePress(&f.canvas, Qt::LeftButton, Qt::NoModifier, QPoint(30, 30));
    dragTo(&f.canvas, QPoint(60, 40));
    sendMouse(&f.canvas, QEvent::MouseButtonPress, QPoint(70, 50), Qt::RightButton,
              Qt::LeftButton | Qt::RightButton);
    sendMouse(&f.canvas, QEvent::MouseButtonRelease, QPoint(80, 60), Qt::RightButton,
              Qt::LeftButton);
    QVERIFY(!tool.isDrawing());
    QCOMPARE(f.canvas.undoStack()->count(), 1);
    const QImage afterStroke = expectedStroke(original, donorImage, wholeArea(mainSize),
                                              {{30, 30}, {60, 40}, {80, 60}, {80, 60}}, 10);
    QCOMPARE(f.image(), afterStroke);

    // The left button is still down, but the stroke is over: moves only hover.
    dragTo(&f.canvas, QPoint(150, 100));
    QTest::mouseRelease(&f.canvas, Qt::LeftButton, Qt::NoModifier, QPoint(150, 100));
    QCOMPARE(f.image(), afterStroke);
    QCOMPARE(f.canvas.undoStack()->count(), 1);
}

void TestMarkerTool::noDonorChangesNothing()
{
    const QImage original = noiseImage(mainSize.width(), mainSize.height(), 7);
    CanvasFixture f;
    MarkerTool tool(&f.canvas);
    f.start(&tool, original);
    QSignalSpy modified(&f.canvas, &ScribbleArea::setWindowModified);

    stroke(&f.canvas, {{20, 20}, {80, 90}, {120, 90}});
    hoverTo(&f.canvas, QPoint(100, 100));
    f.canvas.grab();
    QCOMPARE(f.image(), original);
    QCOMPARE(f.canvas.undoStack()->count(), 0);
    QCOMPARE(modified.count(), 0);
    // The brush cursor still shows.
    QCOMPARE(f.canvas.cursor().shape(), Qt::BitmapCursor);
}

void TestMarkerTool::strokeEdgesBlend_data()
{
    QTest::addColumn<bool>("blend");
    QTest::newRow("exact pixels") << false;
    QTest::newRow("blended edges") << true;
}

// A donor brighter than the main image: with blending the finished stroke meets its surroundings
// and keeps the donor's detail; without it the stroke is the donor's exact pixels. Either way
// nothing outside the stroke changes, and it is one undo step.
void TestMarkerTool::strokeEdgesBlend()
{
    QFETCH(bool, blend);
    const QImage original = testsupport::textureScene(mainSize.width(), mainSize.height(), 3);
    const QImage donorImage = inOtherTones(original);
    CanvasFixture f;
    MarkerTool tool(&f.canvas);
    f.start(&tool, original);
    f.setDonor(donorImage, wholeArea(mainSize));
    f.canvas.document()->setBlendEdges(blend);
    tool.setMarkerSize(30);
    stroke(&f.canvas, {{40, 75}, {160, 75}, {160, 75}});
    QCOMPARE(f.canvas.undoStack()->count(), 1);
    const QImage edited = f.image();

    double error = 0;
    int inside = 0;
    for (int y = 0; y < mainSize.height(); ++y)
        for (int x = 0; x < mainSize.width(); ++x) {
            const QRgb now = edited.pixel(x, y), before = original.pixel(x, y);
            // The band the stroke marked, its round caps included, plus a pixel of rounding.
            const int dx = x < 40 ? x - 40 : (x > 160 ? x - 160 : 0);
            if (dx * dx + (y - 75) * (y - 75) > 16 * 16) {
                QCOMPARE(now, before);
                continue;
            }
            if (dx * dx + (y - 75) * (y - 75) > 14 * 14)
                continue;
            ++inside;
            error += std::abs(qRed(now) - qRed(before)) + std::abs(qGreen(now) - qGreen(before))
                + std::abs(qBlue(now) - qBlue(before));
            if (!blend)
                QCOMPARE(now, donorImage.pixel(x, y));
        }
    error /= 3.0 * inside;
    qInfo("mean difference from the main image inside the stroke: %.2f", error);
    QVERIFY(blend ? error < 6.0 : error > 20.0);

    f.canvas.undoStack()->undo();
    QCOMPARE(f.image(), original);
    f.canvas.undoStack()->redo();
    QCOMPARE(f.image(), edited);
}

void TestMarkerTool::undoRedoSeveralStrokes_data()
{
    QTest::addColumn<int>("failure");
    QTest::addColumn<bool>("blend");
    QTest::newRow("tiles in files") << 0 << false;
    QTest::newRow("temporary folder missing") << 1 << false;
    QTest::newRow("temporary files cannot grow") << 2 << false;
    QTest::newRow("blended edges") << 0 << true;
}

void TestMarkerTool::undoRedoSeveralStrokes()
{
    QFETCH(int, failure);
    QFETCH(bool, blend);

    const QImage original = noiseImage(mainSize.width(), mainSize.height(), 8);
    const QImage donorImage = noiseImage(mainSize.width(), mainSize.height(), 9);
    CanvasFixture f;
    MarkerTool tool(&f.canvas);
    f.start(&tool, original);
    f.setDonor(donorImage,
               QPolygon({QPoint(-5, 10), QPoint(190, -3), QPoint(170, 160), QPoint(20, 140)}));
    tool.setMarkerSize(26);
    f.canvas.document()->setBlendEdges(blend);

    QTemporaryDir scratch;
    std::unique_ptr<TempFolder> folder;
    std::unique_ptr<FileSizeLimit> limit;
    if (failure == 0)
        folder = std::make_unique<TempFolder>(QFile::encodeName(scratch.path()));
    if (failure == 1)
        folder =
            std::make_unique<TempFolder>(QFile::encodeName(scratch.path() + "/missing/folder"));
    if (failure == 2)
        limit = std::make_unique<FileSizeLimit>(16);

    // Overlapping strokes, so every undo must bring back what the previous one left.
    QVector<QImage> states{original};
    stroke(&f.canvas, {{10, 20}, {120, 60}, {150, 60}});
    states << f.image();
    stroke(&f.canvas, {{100, 10}, {90, 140}, {90, 140}});
    states << f.image();
    stroke(&f.canvas, {{5, 130}, {199, 0}, {199, 0}});
    states << f.image();
    // The writes run beside the GUI thread; they must have met the limit before it goes.
    UndoTile::writerPool().waitForDone();
    limit.reset();
    QCOMPARE(f.canvas.undoStack()->count(), 3);
    QVERIFY(states.at(1) != states.at(0) && states.at(2) != states.at(1)
            && states.at(3) != states.at(2));

    for (int i = 2; i >= 0; --i) {
        f.canvas.undoStack()->undo();
        QCOMPARE(f.image(), states.at(i));
    }
    for (int i = 1; i <= 3; ++i) {
        f.canvas.undoStack()->redo();
        QCOMPARE(f.image(), states.at(i));
    }
    f.canvas.undoStack()->undo();
    f.canvas.undoStack()->undo();
    QCOMPARE(f.image(), states.at(1));

    if (failure == 0) {
        // Each command keeps two PNG tiles on disk, removed with the command; they are written
        // beside the GUI thread.
        UndoTile::writerPool().waitForDone();
        const QDir tiles(scratch.path());
        const QStringList names = tiles.entryList(QDir::Files);
        QCOMPARE(names.size(), 6);
        QFile tile(tiles.filePath(names.first()));
        QVERIFY(tile.open(QIODevice::ReadOnly));
        QCOMPARE(tile.read(8), QByteArray("\x89PNG\r\n\x1a\n", 8));
        f.canvas.undoStack()->clear();
        QCOMPARE(tiles.entryList(QDir::Files).size(), 0);
    }
}

void TestMarkerTool::largeEditUndoRedo_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("strokes");
    QTest::addColumn<bool>("holdWrites");
    QTest::newRow("one large edit, undone before its write") << QSize(2100, 2060) << 1 << true;
    QTest::newRow("one large edit, undone after its write") << QSize(2100, 2060) << 1 << false;
    QTest::newRow("many edits, undone before their writes") << QSize(320, 240) << 14 << true;
    QTest::newRow("many edits, undone after their writes") << QSize(320, 240) << 14 << false;
}

void TestMarkerTool::largeEditUndoRedo()
{
    QFETCH(QSize, size);
    QFETCH(int, strokes);
    QFETCH(bool, holdWrites);

    const QImage original = noiseImage(size.width(), size.height(), 21);
    CanvasFixture f;
    MarkerTool tool(&f.canvas);
    f.start(&tool, original);
    f.setDonor(noiseImage(size.width(), size.height(), 22), wholeArea(size));
    tool.setMarkerSize(strokes == 1 ? 60 : 24);
    QTemporaryDir scratch;
    TempFolder folder(QFile::encodeName(scratch.path()));
    std::unique_ptr<PoolHold> hold;
    if (holdWrites)
        hold = std::make_unique<PoolHold>();

    QVector<QImage> states{original};
    const int w = size.width();
    const int h = size.height();
    for (int i = 0; i < strokes; ++i) {
        // The single stroke's rectangle is 2000 x 2000 pixels; the many cross each other.
        if (strokes == 1)
            stroke(&f.canvas, {{50, 32}, {1985, 1967}, {1985, 32}});
        else
            stroke(&f.canvas, {{(i * 37) % w, 5}, {w / 2, (i * 53) % h}, {(i * 91) % w, h - 5}});
        states << f.image();
        QVERIFY(states.at(i + 1) != states.at(i));
    }
    QCOMPARE(f.canvas.undoStack()->count(), strokes);
    if (strokes == 1)
        QCOMPARE(commandAt(f.canvas, 0)->rect(), QRect(18, 0, 2000, 2000));

    if (holdWrites) {
        // The GUI thread has returned without writing a byte of any tile.
        QCOMPARE(fileSizes(scratch.path()), QVector<qint64>(2 * strokes, 0));
        walkHistory(f, states);
        hold->release();
    } else {
        UndoTile::writerPool().waitForDone();
    }
    const QVector<qint64> sizes = fileSizes(scratch.path());
    QCOMPARE(sizes.size(), 2 * strokes);
    QVERIFY(std::all_of(sizes.begin(), sizes.end(), [](qint64 bytes) { return bytes > 0; }));
    // Now from the files.
    walkHistory(f, states);
    f.canvas.undoStack()->clear();
    QCOMPARE(fileSizes(scratch.path()), QVector<qint64>());
}

void TestMarkerTool::deletingCommandWhileWriting()
{
    const QImage original = noiseImage(300, 200, 23);
    // The command needs only the document, no canvas.
    EditDocument document;
    document.setImage(new QImage(original));
    QTemporaryDir scratch;
    TempFolder folder(QFile::encodeName(scratch.path()));
    PoolHold hold;

    auto* command = new ImageChangeCommand(&document);
    QPainter(document.image()).fillRect(QRect(20, 20, 200, 150), Qt::blue);
    command->setRect(QRect(20, 20, 200, 150));
    QCOMPARE(fileSizes(scratch.path()), QVector<qint64>({0, 0}));
    // Returns at once although both writes are still to come; they finish on their own.
    delete command;
    hold.release();
    QCOMPARE(fileSizes(scratch.path()), QVector<qint64>());
}

void TestMarkerTool::unreadableTilesRefuseTheStep_data()
{
    QTest::addColumn<int>("gone"); // the step whose files go, counted from 1
    QTest::addColumn<int>("from"); // where the history stands when they go
    QTest::addColumn<int>("to"); // where it is asked to go
    QTest::addColumn<int>("stays"); // where it stands in the end
    QTest::newRow("undo of the step") << 3 << 3 << 2 << 3;
    QTest::newRow("back to the start over the step") << 1 << 3 << 0 << 1;
    QTest::newRow("forward to the end over the step") << 2 << 0 << 3 << 1;
}

// Files gone from the temporary folder: the move stops at the step that needs them, the photo
// stays the one shown there, and the user is told why.
void TestMarkerTool::unreadableTilesRefuseTheStep()
{
    QFETCH(int, gone);
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(int, stays);

    const QImage original = noiseImage(mainSize.width(), mainSize.height(), 24);
    CanvasFixture f;
    MarkerTool tool(&f.canvas);
    f.start(&tool, original);
    f.setDonor(noiseImage(mainSize.width(), mainSize.height(), 25), wholeArea(mainSize));
    tool.setMarkerSize(20);
    QTemporaryDir scratch;
    TempFolder folder(QFile::encodeName(scratch.path()));
    const QDir tiles(scratch.path());

    QVector<QImage> states{original};
    QVector<QStringList> filesOfStep(1);
    const QVector<QVector<QPoint>> strokes{
        {{10, 20}, {120, 60}, {150, 60}}, {{100, 10}, {90, 140}, {90, 140}}, {{5, 130}, {199, 0}}};
    for (const QVector<QPoint>& points : strokes) {
        const QStringList before = tiles.entryList(QDir::Files);
        stroke(&f.canvas, points);
        UndoTile::writerPool().waitForDone();
        QStringList added = tiles.entryList(QDir::Files);
        for (const QString& name : before)
            added.removeOne(name);
        QCOMPARE(added.size(), 2);
        filesOfStep << added;
        states << f.image();
    }
    QUndoStack* history = f.canvas.undoStack();
    history->setIndex(from);
    QCOMPARE(f.image(), states.at(from));
    for (const QString& name : filesOfStep.at(gone))
        QVERIFY(QFile::remove(tiles.filePath(name)));

    QString message;
    testsupport::ModalScript script({testsupport::answerMessage(&message)});
    history->setIndex(to);
    QTRY_VERIFY(script.done());
    QCOMPARE(history->index(), stays);
    QCOMPARE(f.image(), states.at(stays));
    QVERIFY(!history->isClean());
    QFile missing(tiles.filePath(filesOfStep.at(gone).first()));
    QVERIFY(!missing.open(QIODevice::ReadOnly));
    const QString which = to < from ? QStringLiteral("undone") : QStringLiteral("redone");
    QCOMPARE(message,
             QStringLiteral("This step cannot be %1: its pixels cannot be read back from the "
                            "temporary folder.\n%2\nThe photo stays as it is.")
                 .arg(which, missing.errorString()));

    // The steps on the other side of the refused one still move.
    const int beyond = to < from ? 3 : 0;
    history->setIndex(beyond);
    QCOMPARE(f.image(), states.at(beyond));
}

void TestMarkerTool::firstRedoOnlyRepaints()
{
    const QImage original = noiseImage(mainSize.width(), mainSize.height(), 10);
    EditDocument document;
    document.setImage(new QImage(original));

    // A rectangle reaching outside the image is clipped before the tiles are taken.
    auto* command = new ImageChangeCommand(&document);
    QPainter(document.image()).fillRect(QRect(150, 100, 50, 50), Qt::blue);
    const QImage edited = *document.image();
    command->setRect(QRect(140, 90, 100, 100));
    QCOMPARE(command->rect(), QRect(QPoint(140, 90), QPoint(199, 149)));
    // Pushing reloads nothing: a pixel changed after setRect stays as it is.
    document.image()->setPixel(160, 120, qRgb(1, 2, 3));
    document.undoStack()->push(command);
    QCOMPARE(document.image()->pixel(160, 120), qRgb(1, 2, 3));

    document.undoStack()->undo();
    QCOMPARE(*document.image(), original);
    document.undoStack()->redo();
    QCOMPARE(*document.image(), edited);
}

void TestMarkerTool::windowModifiedMark()
{
    const QImage original = noiseImage(mainSize.width(), mainSize.height(), 11);
    const QImage donorImage = noiseImage(mainSize.width(), mainSize.height(), 12);
    CanvasFixture f;
    MarkerTool tool(&f.canvas);
    f.start(&tool, original);
    f.setDonor(donorImage, wholeArea(mainSize));
    QSignalSpy modified(&f.canvas, &ScribbleArea::setWindowModified);

    // The mark follows the history: away from its clean state and back.
    stroke(&f.canvas, {{40, 40}, {80, 40}, {80, 40}});
    QCOMPARE(modified.count(), 1);
    QCOMPARE(modified.last().first().toBool(), true);
    f.canvas.undoStack()->undo();
    QCOMPARE(modified.count(), 2);
    QCOMPARE(modified.last().first().toBool(), false);
    f.canvas.undoStack()->redo();
    QCOMPARE(modified.count(), 3);
    QCOMPARE(modified.last().first().toBool(), true);
    // A second stroke leaves the history unclean: no second mark.
    stroke(&f.canvas, {{40, 60}, {80, 60}});
    QCOMPARE(modified.count(), 3);
}

void TestMarkerTool::hoverPreviewShowsDonorInCircle()
{
    // Plain colours: the preview is drawn into the brush square, which may resample by a pixel.
    QImage original(mainSize, QImage::Format_RGB32);
    original.fill(qRgb(250, 220, 20));
    QImage donorImage(mainSize, QImage::Format_RGB32);
    donorImage.fill(qRgb(20, 40, 230));
    CanvasFixture f;
    MarkerTool tool(&f.canvas);
    f.start(&tool, original);
    f.setDonor(donorImage, wholeArea(mainSize));
    tool.setMarkerSize(40);

    hoverTo(&f.canvas, QPoint(100, 75));
    QImage shown = f.canvas.grab().toImage().convertToFormat(QImage::Format_RGB32);
    // The circle shows the donor, the corners of the square the working image.
    QCOMPARE(shown.pixel(100, 75), donorImage.pixel(0, 0));
    QCOMPARE(shown.pixel(115, 80), donorImage.pixel(0, 0));
    QCOMPARE(shown.pixel(81, 56), original.pixel(0, 0));
    QCOMPARE(shown.pixel(119, 94), original.pixel(0, 0));
    QCOMPARE(f.image(), original);

    // During a stroke no preview is drawn.
    QTest::mousePress(&f.canvas, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    shown = f.canvas.grab().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(shown.pixel(100, 75), original.pixel(0, 0));
}

// With edges blended, the circle shows what a click there leaves, blend included, not the donor's
// raw pixels in another tone.
void TestMarkerTool::previewShowsTheBlendedDab()
{
    const QImage original = testsupport::textureScene(mainSize.width(), mainSize.height(), 3);
    const QImage donorImage = inOtherTones(original);
    CanvasFixture f;
    MarkerTool tool(&f.canvas);
    f.start(&tool, original);
    f.setDonor(donorImage, wholeArea(mainSize));
    f.canvas.document()->setBlendEdges(true);
    tool.setMarkerSize(40);
    const QPoint centre(100, 75);

    hoverTo(&f.canvas, centre);
    const QImage shown = f.canvas.grab().toImage().convertToFormat(QImage::Format_RGB32);
    stroke(&f.canvas, {centre, centre});
    const QImage clicked = f.image();
    int worstToClick = 0, worstToDonor = 0;
    for (int y = centre.y() - 17; y <= centre.y() + 17; ++y)
        for (int x = centre.x() - 17; x <= centre.x() + 17; ++x) {
            if (QPoint(x - centre.x(), y - centre.y()).manhattanLength() > 24)
                continue;
            const auto difference = [&](QRgb a, QRgb b) {
                return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                 std::abs(qBlue(a) - qBlue(b))});
            };
            worstToClick =
                std::max(worstToClick, difference(shown.pixel(x, y), clicked.pixel(x, y)));
            worstToDonor =
                std::max(worstToDonor, difference(shown.pixel(x, y), donorImage.pixel(x, y)));
        }
    QVERIFY2(worstToClick <= 1, qPrintable(QString::number(worstToClick)));
    QVERIFY2(worstToDonor >= 20, qPrintable(QString::number(worstToDonor)));
}

void TestMarkerTool::previewDroppedWhenImagesChange_data()
{
    QTest::addColumn<bool>("newDonor");
    QTest::newRow("another donor") << true;
    QTest::newRow("another photo") << false;
}

// A preview built from the images before the change must not stay on the canvas until the next
// move.
void TestMarkerTool::previewDroppedWhenImagesChange()
{
    QFETCH(bool, newDonor);

    QImage original(mainSize, QImage::Format_RGB32);
    original.fill(qRgb(250, 220, 20));
    QImage donorImage(mainSize, QImage::Format_RGB32);
    donorImage.fill(qRgb(20, 40, 230));
    CanvasFixture f;
    MarkerTool tool(&f.canvas);
    f.start(&tool, original);
    f.setDonor(donorImage, wholeArea(mainSize));
    tool.setMarkerSize(40);
    hoverTo(&f.canvas, QPoint(100, 75));
    QCOMPARE(f.canvas.grab().toImage().pixel(100, 75), donorImage.pixel(0, 0));

    QImage next(mainSize, QImage::Format_RGB32);
    next.fill(qRgb(200, 30, 120));
    if (newDonor)
        f.setDonor(next, wholeArea(mainSize));
    else
        f.canvas.setImage(new QImage(next));

    // Without a move every pixel shows the working image as it is, and nothing of the old preview.
    const QImage shown = f.canvas.grab().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(shown.size(), mainSize);
    const QRgb plain = f.image().pixel(0, 0);
    int stale = 0;
    for (int y = 0; y < shown.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(shown.constScanLine(y));
        for (int x = 0; x < shown.width(); ++x)
            stale += row[x] != plain;
    }
    QCOMPARE(stale, 0);

    // The next move builds the preview from the images as they are now.
    hoverTo(&f.canvas, QPoint(60, 50));
    const QImage moved = f.canvas.grab().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(moved.pixel(60, 50), f.canvas.donor()->pixel(0, 0));
    QCOMPARE(moved.pixel(100, 75), plain);
}

void TestMarkerTool::previewLeavesOutsideOfFootprint()
{
    // The plain colours of the preview test, with rows 70 to 79 of the donor outside its
    // footprint: transparent black.
    const QRgb yellow = qRgb(250, 220, 20);
    QImage donorImage(mainSize, QImage::Format_RGB32);
    donorImage.fill(qRgb(20, 40, 230));
    for (int y = 70; y < 80; ++y)
        std::fill_n(reinterpret_cast<QRgb*>(donorImage.scanLine(y)), mainSize.width(), 0u);
    CanvasFixture f;
    MarkerTool tool(&f.canvas);
    QImage original(mainSize, QImage::Format_RGB32);
    original.fill(yellow);
    f.start(&tool, original);
    f.setDonor(donorImage, wholeArea(mainSize));
    tool.setMarkerSize(40);

    hoverTo(&f.canvas, QPoint(100, 75));
    const QImage shown = f.canvas.grab().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(shown.pixel(100, 64), qRgb(20, 40, 230));
    QCOMPARE(shown.pixel(100, 75), yellow);
    QCOMPARE(shown.pixel(100, 86), qRgb(20, 40, 230));

    // The stroke, like its preview, leaves those rows as they were.
    stroke(&f.canvas, {{100, 75}, {100, 75}});
    QCOMPARE(f.image().pixel(100, 64), qRgb(20, 40, 230));
    QCOMPARE(f.image().pixel(100, 75), yellow);
}

void TestMarkerTool::cursorFollowsSizeAndZoom()
{
    CanvasFixture f;
    MarkerTool tool(&f.canvas);
    f.canvas.setTool(&tool);
    QCOMPARE(f.canvas.cursor().shape(), Qt::ArrowCursor);

    f.start(&tool, noiseImage(mainSize.width(), mainSize.height(), 15));
    tool.setMarkerSize(60);
    f.canvas.setZoomFactor(0.5f);
    QCOMPARE(f.canvas.cursor().shape(), Qt::BitmapCursor);
    QCOMPARE(f.canvas.cursor().pixmap().size(), QSize(30, 30));
    f.canvas.setZoomFactor(2.0f);
    QCOMPARE(f.canvas.cursor().pixmap().size(), QSize(120, 120));
}

QTEST_MAIN(TestMarkerTool)
#include "test_markertool.moc"
