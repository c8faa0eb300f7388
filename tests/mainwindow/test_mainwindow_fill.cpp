// Fill mode of the real main window, and the fill of what no alternate shows after a marker
// stroke: chosen by its button and its key, painted with the mouse, filled beside the GUI thread,
// and each fill one undo step.

#include "mainwindowtest.h"

#include <QLocale>
#include <QRegularExpression>
#include <QStatusBar>
#include <QUndoStack>

using namespace mwtest;
using namespace testsupport;

namespace {

const QSize PhotoSize(240, 180);
const QRgb Magenta = qRgb(250, 0, 240);

// Horizontal stripes, four pixels of each of two greys; a fill from the surroundings goes on with
// them.
QImage stripes(const QSize& size)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        const QRgb grey = (y / 4) % 2 ? qRgb(70, 80, 90) : qRgb(180, 170, 160);
        for (int x = 0; x < size.width(); ++x)
            row[x] = grey;
    }
    return image;
}

// The stripes with a magenta disc of the given radius at centre.
QImage withBlob(const QImage& clean, const QPoint& centre, int radius)
{
    QImage image = clean;
    for (int y = centre.y() - radius; y <= centre.y() + radius; ++y)
        for (int x = centre.x() - radius; x <= centre.x() + radius; ++x)
            if ((x - centre.x()) * (x - centre.x()) + (y - centre.y()) * (y - centre.y())
                <= radius * radius)
                image.setPixel(x, y, Magenta);
    return image;
}

int magentaPixels(const QImage& image, const QRect& rect)
{
    int count = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            if (nearColour(image.pixel(x, y), Magenta, 60))
                ++count;
    return count;
}

// True when a and b agree everywhere outside kept.
bool sameOutside(const QImage& a, const QImage& b, const QRect& kept)
{
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (!kept.contains(x, y) && a.pixel(x, y) != b.pixel(x, y))
                return false;
    return true;
}

double differenceInside(const QImage& a, const QImage& b, const QRect& rect)
{
    return meanAbsoluteDifference(a.copy(rect), b.copy(rect));
}

} // namespace

class TestMainWindowFill : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void fillRemovesTheBlob_data();
    void fillRemovesTheBlob();
    void refusedFillChangesNothing();
    void strokeOutsideTheFootprintIsFilled_data();
    void strokeOutsideTheFootprintIsFilled();

private:
    QString writePhoto(const QString& name, const QImage& image);

    QTemporaryDir dir;
};

void TestMainWindowFill::initTestCase()
{
    initApplication();
    QVERIFY(dir.isValid());
}

void TestMainWindowFill::init()
{
    resetSettings(quietSettings({{QStringLiteral("Settings/AutoAdjustMarkerSize"), false}}));
}

void TestMainWindowFill::cleanup()
{
    dropPendingAnswers();
    destroyWindows();
    resetSettings();
}

QString TestMainWindowFill::writePhoto(const QString& name, const QImage& image)
{
    const QString path = dir.filePath(name);
    if (!image.save(path))
        qWarning("cannot write %s", qPrintable(path));
    return path;
}

void TestMainWindowFill::fillRemovesTheBlob_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("alternate");
    QTest::newRow("offered without an alternate") << "offered" << false;
    QTest::newRow("tool bar button, with an alternate") << "button" << true;
    QTest::newRow("key F, with an alternate") << "key" << true;
}

void TestMainWindowFill::fillRemovesTheBlob()
{
    QFETCH(QString, how);
    QFETCH(bool, alternate);

    const QImage clean = stripes(PhotoSize);
    const QPoint centre(120, 90);
    const QImage photo = withBlob(clean, centre, 12);
    QPointer<MainWindow> window = shownWindow();
    ScribbleArea* area = canvas(window);
    window->loadFile(writePhoto(QStringLiteral("blob.png"), photo));
    QAction* fill = command(window, QStringLiteral("fillModeAct"));
    QVERIFY(fill->isChecked());
    if (alternate) {
        addAlternate(window, writePhoto(QStringLiteral("clean.png"), clean));
        QVERIFY(area->donor());
        // The first alternate brings the marker.
        QVERIFY(command(window, QStringLiteral("manualModeAct"))->isChecked());
    }
    if (how == QLatin1String("button")) {
        QTest::mouseClick(toolBar(window, QStringLiteral("fillModeAct"))->widgetForAction(fill),
                          Qt::LeftButton);
    } else if (how == QLatin1String("key")) {
        // The file dialog of Add Image took the activation, which the window's keys need.
        QApplication::setActiveWindow(window);
        QVERIFY(QTest::qWaitForWindowActive(window));
        area->setFocus();
        QTest::keyClick(area, Qt::Key_F);
    }
    QVERIFY(fill->isChecked());
    QVERIFY(toolBar(window, QStringLiteral("Marker"))->isVisible());
    markerSizeBox(window)->slider->setValue(20);

    stroke(area,
           {centre - QPoint(10, 6), centre + QPoint(10, -6), centre + QPoint(10, 6),
            centre - QPoint(10, -6)});
    QUndoStack* stack = area->undoStack();
    QTRY_COMPARE(stack->count(), 1);
    QCOMPARE(stack->undoText(), QStringLiteral("Fill"));
    QVERIFY(window->isWindowModified());

    const QImage filled = area->image()->convertToFormat(QImage::Format_RGB32);
    const QRect blob(centre - QPoint(12, 12), QSize(25, 25));
    QCOMPARE(magentaPixels(filled, blob), 0);
    // The stripes go on through the area.
    QVERIFY2(differenceInside(filled, clean, blob) < 25.0,
             qPrintable(QString::number(differenceInside(filled, clean, blob))));
    // Only the painted band, at most 30 pixels around the strokes' ends, changed.
    QVERIFY(sameOutside(filled, photo, QRect(centre - QPoint(30, 30), QSize(61, 61))));

    command(window, QStringLiteral("undoAct"))->trigger();
    QCOMPARE(area->image()->convertToFormat(QImage::Format_RGB32), photo);
    command(window, QStringLiteral("redoAct"))->trigger();
    QCOMPARE(area->image()->convertToFormat(QImage::Format_RGB32), filled);
}

// Painted all over, a small photo leaves nothing to fill from: the status bar says so and the
// photo and its history stay as they were.
void TestMainWindowFill::refusedFillChangesNothing()
{
    const QImage photo = withBlob(stripes(QSize(40, 30)), QPoint(20, 15), 5);
    QPointer<MainWindow> window = shownWindow();
    ScribbleArea* area = canvas(window);
    window->loadFile(writePhoto(QStringLiteral("small.png"), photo));
    QVERIFY(command(window, QStringLiteral("fillModeAct"))->isChecked());
    markerSizeBox(window)->slider->setValue(500);

    stroke(area, {QPoint(20, 15), QPoint(21, 15)});
    const QString message =
        QStringLiteral("The area was not filled: Too little of the photo lies around the area to "
                       "fill it from.");
    QTRY_COMPARE(window->statusBar()->currentMessage(), message);
    QCOMPARE(area->undoStack()->count(), 0);
    QVERIFY(!window->isWindowModified());
    QCOMPARE(area->image()->convertToFormat(QImage::Format_RGB32), photo);
    QVERIFY(!command(window, QStringLiteral("undoAct"))->isEnabled());
}

void TestMainWindowFill::strokeOutsideTheFootprintIsFilled_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<int>("blob");
    QTest::addColumn<bool>("outside");
    // The donor shows the scene from column 100 on; the blob lies where the stroke starts.
    QTest::newRow("partly outside") << 60 << 130 << 75 << true;
    QTest::newRow("inside") << 130 << 200 << 145 << false;
}

// A marker stroke copies the donor where it shows the scene; the rest of the stroke is filled
// from the surroundings in the same undo step, and the status bar says how many pixels. A stroke
// the donor covers is pushed at once, as it always was.
void TestMainWindowFill::strokeOutsideTheFootprintIsFilled()
{
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(int, blob);
    QFETCH(bool, outside);

    const QImage clean = stripes(PhotoSize);
    const QImage photo = withBlob(clean, QPoint(blob, 90), 8);
    QPointer<MainWindow> window = shownWindow();
    ScribbleArea* area = canvas(window);
    window->loadFile(writePhoto(QStringLiteral("footprint.png"), photo));
    // A donor whose footprint leaves the photo's left part uncovered.
    const QImage donor = clean;
    const QPolygon footprint(QRect(QPoint(100, -1), QPoint(PhotoSize.width(), PhotoSize.height())));
    area->setDonor(&donor, footprint);
    command(window, QStringLiteral("manualModeAct"))->trigger();
    markerSizeBox(window)->slider->setValue(24);
    window->statusBar()->clearMessage();

    stroke(area, {QPoint(from, 90), QPoint(to, 90)});
    QUndoStack* stack = area->undoStack();
    if (!outside) {
        // Nothing waits: the step is there on the release.
        QCOMPARE(stack->count(), 1);
    }
    QTRY_COMPARE(stack->count(), 1);
    QCOMPARE(stack->undoText(), QStringLiteral("Marker Stroke"));
    const QImage edited = area->image()->convertToFormat(QImage::Format_RGB32);
    const QRect band(QPoint(from - 12, 78), QPoint(to + 12, 102));
    QVERIFY(sameOutside(edited, photo, band.adjusted(-3, -3, 3, 3)));
    QCOMPARE(magentaPixels(edited, band), 0);
    QVERIFY(differenceInside(edited, clean, band) < 25.0);

    const QString message = window->statusBar()->currentMessage();
    const QRegularExpression filled(
        QStringLiteral("^Filled ([\\d,]+) pixels that no photo shows from the surroundings\\.$"));
    const QRegularExpressionMatch match = filled.match(message);
    QVERIFY2(match.hasMatch() == outside, qPrintable(message));
    if (outside) {
        // The band left of column 100: 40 columns of the stroke and the round cap of 12.
        const int pixels = QLocale().toInt(match.captured(1));
        QVERIFY2(pixels > 40 * 22 && pixels < 52 * 25, qPrintable(message));
    }

    command(window, QStringLiteral("undoAct"))->trigger();
    QCOMPARE(area->image()->convertToFormat(QImage::Format_RGB32), photo);
    QCOMPARE(stack->count(), 1);
    command(window, QStringLiteral("redoAct"))->trigger();
    QCOMPARE(area->image()->convertToFormat(QImage::Format_RGB32), edited);
    area->setDonor(nullptr, QPolygon());
}

QTEST_MAIN(TestMainWindowFill)
#include "test_mainwindow_fill.moc"
