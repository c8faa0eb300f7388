// The marker's brush outline through every zoom step of the real main window, with the largest
// marker and with the automatic size on a wide photo: the cursor handed to the window system stays
// small, and a brush too large for it is outlined on the canvas under the pointer instead.

#include "mainwindow/mainwindowtest.h"

#include "widgets/tools/markertool.h"

#include <QPaintEvent>
#include <QRegion>
#include <QWheelEvent>

using namespace mwtest;
using namespace testsupport;

class TestMainWindowMarkerCursor : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void brushBoundedAtEveryZoom_data();
    void brushBoundedAtEveryZoom();
    void outlineRepaintedWhereItWasAndGoes();

private:
    QTemporaryDir dir;
};

namespace {

// Texture with a few plain blocks; the alternate is its negative, so the preview differs too.
QImage scene(const QSize& size)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const bool block = ((x / 97) + (y / 89)) % 5 == 0;
            row[x] = block ? qRgb(230, 230, 210) : qRgb((x * 7 + y * 3) & 255, (x ^ y) & 255, 140);
        }
    }
    return image;
}

// A move without buttons to the screen point global, as the window system delivers it.
void hoverAt(ScribbleArea* area, const QPoint& global)
{
    const QPoint pos = area->mapFromGlobal(global);
    QMouseEvent move(QEvent::MouseMove, QPointF(pos), QPointF(global), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(area, &move);
}

void leave(ScribbleArea* area)
{
    QEvent event(QEvent::Leave);
    QApplication::sendEvent(area, &event);
}

// One notch forward, as a common wheel sends it.
void wheelAt(ScribbleArea* area, const QPoint& global)
{
    const QPoint pos = area->mapFromGlobal(global);
    QWheelEvent wheel(QPointF(pos), QPointF(global), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(area, &wheel);
}

// The brush diameter in screen pixels at the canvas's zoom, rounded as the tool rounds it.
int brushOnScreen(const ScribbleArea* area, int markerSize)
{
    return int(float(double(float(markerSize) * area->zoomFactor()) + 0.5));
}

// The leftmost, rightmost, top and bottom points of the brush circle centred on the pointer.
QVector<QPoint> ringPoints(const ScribbleArea* area, const QPoint& global, int brush)
{
    const QPoint c = area->mapFromGlobal(global);
    const int half = brush / 2;
    const int last = brush - 1 - half;
    return {
        {c.x() - half, c.y()}, {c.x() + last, c.y()}, {c.x(), c.y() - half}, {c.x(), c.y() + last}};
}

QImage patchAt(ScribbleArea* area, const QPoint& p)
{
    return area->grab(QRect(p - QPoint(4, 4), QSize(9, 9)))
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// How many pixels of shown are darker than the same pixels of plain.
int darkerPixels(const QImage& shown, const QImage& plain)
{
    int darker = 0;
    for (int y = 0; y < shown.height(); ++y) {
        const auto* a = reinterpret_cast<const QRgb*>(shown.constScanLine(y));
        const auto* b = reinterpret_cast<const QRgb*>(plain.constScanLine(y));
        for (int x = 0; x < shown.width(); ++x) {
            if (qGray(a[x]) < qGray(b[x]))
                ++darker;
        }
    }
    return darker;
}

// The outline shows on the sides of the circle around the pointer and goes when the pointer leaves
// the canvas; so does the donor's preview in the middle of the brush. With a donor (chosen in
// list) the outline is measured over the photo, with the list's choice set aside for a moment.
void verifyOutline(ScribbleArea* area, const QPoint& global, int brush, QListWidget* list = nullptr)
{
    // The zoom moved another part of the photo under the still pointer; a move there brings the
    // preview along, whose circle would otherwise change the same pixels as the outline.
    hoverAt(area, global);
    // Only the parts of the circle that lie on the canvas can show.
    QVector<QPoint> ring;
    for (const QPoint& p : ringPoints(area, global, brush)) {
        if (area->rect().contains(p))
            ring << p;
    }
    QVERIFY(ring.size() >= 2);
    const QPoint centre = area->mapFromGlobal(global);
    QVector<QImage> shown;
    for (const QPoint& p : ring)
        shown << patchAt(area, p);
    const QImage shownCentre = patchAt(area, centre);

    leave(area);
    QVector<QImage> outlined = shown;
    if (list) {
        QVERIFY2(patchAt(area, centre) != shownCentre, "the preview stayed behind the pointer");
        list->setCurrentRow(-1);
        QVERIFY(!area->donor());
        hoverAt(area, global);
        outlined.clear();
        for (const QPoint& p : ring)
            outlined << patchAt(area, p);
        leave(area);
    } else {
        QCOMPARE(patchAt(area, centre), shownCentre);
    }
    for (int i = 0; i < ring.size(); ++i) {
        const QImage plain = patchAt(area, ring.at(i));
        QVERIFY2(darkerPixels(outlined.at(i), plain) >= 2,
                 qPrintable(QStringLiteral("no outline at (%1, %2), brush %3 at zoom %4")
                                .arg(ring.at(i).x())
                                .arg(ring.at(i).y())
                                .arg(brush)
                                .arg(double(area->zoomFactor()))));
        QCOMPARE(darkerPixels(plain, outlined.at(i)), 0);
    }
    if (list) {
        list->setCurrentRow(0);
        QVERIFY(area->donor());
    }

    hoverAt(area, global);
    for (int i = 0; i < ring.size(); ++i)
        QCOMPARE(patchAt(area, ring.at(i)), shown.at(i));
    QCOMPARE(patchAt(area, centre), shownCentre);
}

// Collects the regions the canvas repaints.
class PaintSpy : public QObject
{
public:
    explicit PaintSpy(QWidget* widget) { widget->installEventFilter(this); }
    QRegion painted;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            painted += static_cast<QPaintEvent*>(event)->region();
        return false;
    }
};

// The regions of the canvas that the action repaints.
template <typename Action> QRegion repaintedBy(ScribbleArea* area, Action action)
{
    QCoreApplication::processEvents();
    PaintSpy spy(area);
    action();
    // Nothing painted gives an empty region, which covers no point.
    if (!QTest::qWaitFor([&] { return !spy.painted.isEmpty(); }, 2000))
        return QRegion();
    QCoreApplication::processEvents();
    return spy.painted;
}

// How many of the points on view lie in region; all of them must.
int coveredOnView(ScribbleArea* area, const QVector<QPoint>& points, const QRegion& region)
{
    const QRegion visible = area->visibleRegion();
    int covered = 0;
    for (const QPoint& p : points) {
        if (!visible.contains(p))
            continue;
        if (!region.contains(p))
            return -1;
        ++covered;
    }
    return covered;
}

} // namespace

void TestMainWindowMarkerCursor::initTestCase()
{
    initApplication();
    QVERIFY(dir.isValid());
}

void TestMainWindowMarkerCursor::init()
{
    resetSettings(quietSettings());
}

void TestMainWindowMarkerCursor::cleanup()
{
    destroyWindows();
}

void TestMainWindowMarkerCursor::brushBoundedAtEveryZoom_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("autoSize");
    QTest::addColumn<bool>("wheel");

    QTest::newRow("largest marker, Zoom In") << QSize(800, 600) << false << false;
    QTest::newRow("largest marker, wheel") << QSize(800, 600) << false << true;
    QTest::newRow("automatic size on a wide photo, Zoom In") << QSize(2592, 1936) << true << false;
}

void TestMainWindowMarkerCursor::brushBoundedAtEveryZoom()
{
    QFETCH(QSize, size);
    QFETCH(bool, autoSize);
    QFETCH(bool, wheel);

    resetSettings(quietSettings({{QStringLiteral("Settings/AutoAdjustMarkerSize"), autoSize}}));
    const QImage main = scene(size);
    QImage alternate = main;
    alternate.invertPixels();
    const QString mainPath = dir.filePath(QStringLiteral("main.png"));
    const QString altPath = dir.filePath(QStringLiteral("alternate.png"));
    QVERIFY(main.save(mainPath));
    QVERIFY(alternate.save(altPath));

    QPointer<MainWindow> window = shownWindow();
    window->resize(1000, 760);
    QCoreApplication::processEvents();
    ScribbleArea* area = canvas(window);
    window->loadFile(mainPath);
    QVERIFY(area->image());
    addAlternate(window, altPath);
    QVERIFY(area->donor());
    auto* tool = qobject_cast<MarkerTool*>(area->currentTool());
    QVERIFY(tool);

    SliderSpinBox* box = markerSizeBox(window);
    if (!autoSize)
        box->slider->setValue(box->slider->maximum());
    const int markerSize = autoSize ? size.width() / 20 : box->slider->maximum();
    QCOMPARE(tool->markerSize(), markerSize);

    // The pointer rests in the middle of the view while the zoom goes up to its limit.
    QWidget* viewport = scrollArea(window)->viewport();
    const QPoint global = viewport->mapToGlobal(viewport->rect().center());
    hoverAt(area, global);

    QAction* zoomIn = command(window, QStringLiteral("zoomInAct"));
    int outlined = 0;
    while (zoomIn->isEnabled()) {
        const float before = area->zoomFactor();
        if (wheel)
            wheelAt(area, global);
        else
            zoomIn->trigger();
        QVERIFY(area->zoomFactor() > before);

        const int brush = brushOnScreen(area, markerSize);
        const QString at =
            QStringLiteral("brush %1 at zoom %2").arg(brush).arg(double(area->zoomFactor()));
        const QCursor cursor = area->cursor();
        if (cursor.shape() == Qt::BitmapCursor) {
            const QPixmap pixmap = cursor.pixmap();
            QVERIFY2(pixmap.width() <= MarkerTool::MaxCursorSize
                         && pixmap.height() <= MarkerTool::MaxCursorSize,
                     qPrintable(QStringLiteral("a %1 x %2 cursor, %3")
                                    .arg(pixmap.width())
                                    .arg(pixmap.height())
                                    .arg(at)));
            // While it fits, the cursor itself is the brush.
            QCOMPARE(pixmap.size(), QSize(brush, brush));
            continue;
        }
        QVERIFY2(cursor.shape() == Qt::CrossCursor, qPrintable(at));
        QVERIFY2(brush > MarkerTool::MaxCursorSize, qPrintable(at));
        ++outlined;
        if (outlined == 1 || outlined % 40 == 0 || !zoomIn->isEnabled()) {
            verifyOutline(area, global, brush,
                          qobject_cast<QListWidget*>(imageDock(window)->widget()));
        }
        if (QTest::currentTestFailed())
            return;
    }
    QCOMPARE(area->zoomFactor(), 32.0f);
    QVERIFY(outlined > 0);

    // All the way down again the cursor carries the brush once it fits.
    QAction* zoomOut = command(window, QStringLiteral("zoomOutAct"));
    while (zoomOut->isEnabled()) {
        zoomOut->trigger();
        const int brush = brushOnScreen(area, markerSize);
        const QCursor cursor = area->cursor();
        if (brush > MarkerTool::MaxCursorSize)
            QCOMPARE(cursor.shape(), Qt::CrossCursor);
        else if (brush >= 3)
            QCOMPARE(cursor.pixmap().size(), QSize(brush, brush));
    }
    QCOMPARE(area->cursor().shape(), Qt::BitmapCursor);
}

// Without a donor nothing else repaints around the pointer, so the outline's own repaints show.
void TestMainWindowMarkerCursor::outlineRepaintedWhereItWasAndGoes()
{
    const QString mainPath = dir.filePath(QStringLiteral("plain.png"));
    QVERIFY(scene(QSize(800, 600)).save(mainPath));
    QPointer<MainWindow> window = shownWindow();
    window->resize(1000, 760);
    QCoreApplication::processEvents();
    ScribbleArea* area = canvas(window);
    window->loadFile(mainPath);
    QVERIFY(area->image());
    QVERIFY(!area->donor());
    SliderSpinBox* box = markerSizeBox(window);
    box->slider->setValue(300);
    command(window, QStringLiteral("normalSizeAct"))->trigger();
    QCOMPARE(area->zoomFactor(), 1.0f);
    QCOMPARE(area->cursor().shape(), Qt::CrossCursor);

    QWidget* viewport = scrollArea(window)->viewport();
    const QPoint from = viewport->mapToGlobal(viewport->rect().center());
    const QPoint to = from + QPoint(23, 11);
    hoverAt(area, from);
    verifyOutline(area, from, 300);
    if (QTest::currentTestFailed())
        return;

    const QRegion moved = repaintedBy(area, [&] { hoverAt(area, to); });
    QVERIFY(coveredOnView(area, ringPoints(area, from, 300), moved) >= 2);
    QVERIFY(coveredOnView(area, ringPoints(area, to, 300), moved) >= 2);
    // Well inside the circle nothing needs painting.
    QVERIFY(!moved.contains(area->mapFromGlobal(to)));

    const QRegion left = repaintedBy(area, [&] { leave(area); });
    QVERIFY(coveredOnView(area, ringPoints(area, to, 300), left) >= 2);

    // Smaller than the bound the cursor carries the brush and the canvas shows no outline.
    box->slider->setValue(100);
    QCOMPARE(area->cursor().pixmap().size(), QSize(100, 100));
    hoverAt(area, to);
    const QImage shown = patchAt(area, ringPoints(area, to, 100).first());
    leave(area);
    QCOMPARE(patchAt(area, ringPoints(area, to, 100).first()), shown);
}

QTEST_MAIN(TestMainWindowMarkerCursor)
#include "test_mainwindow_markercursor.moc"
