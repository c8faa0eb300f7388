// A main image of 20,000 x 15,000 pixels (1.2 GB as 32-bit pixels) opened, edited, undone, redone
// and saved through the real main window. One test: each copy of the image costs that much memory.

#include "mainwindow/mainwindowtest.h"

#include <QFile>
#include <QImageWriter>
#include <QStatusBar>
#include <QUndoStack>

using namespace mwtest;
using namespace testsupport;

namespace {

constexpr int Width = 20000;
constexpr int Height = 15000;

QRgb patternPixel(int x, int y)
{
    return qRgb(x & 255, y & 255, ((x >> 8) ^ (y >> 8)) & 255);
}

// Written once at the lightest compression: Qt reads no BMP this large, and PNG stays quick.
bool writePatternPng(const QString& path)
{
    QImage image(Width, Height, QImage::Format_RGB32);
    if (image.isNull())
        return false;
    for (int y = 0; y < Height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < Width; ++x)
            row[x] = patternPixel(x, y);
    }
    QImageWriter writer(path, "png");
    writer.setQuality(90);
    return writer.write(image);
}

// Rows outside changed are the pattern; rows inside are the pattern outside changed's columns.
bool isPatternOutside(const QImage& image, const QRect& changed)
{
    if (image.size() != QSize(Width, Height))
        return false;
    for (int y = 0; y < Height; ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        const bool rowChanged = y >= changed.top() && y <= changed.bottom();
        for (int x = 0; x < Width; ++x) {
            if (rowChanged && x >= changed.left() && x <= changed.right())
                continue;
            if ((row[x] | 0xFF000000u) != patternPixel(x, y))
                return false;
        }
    }
    return true;
}

} // namespace

class HugeImageTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void openEditUndoSave();

private:
    QTemporaryDir dir;
};

void HugeImageTest::initTestCase()
{
    initApplication();
    // 300 megapixels: more than the program opens unless its setting allows it.
    resetSettings(quietSettings({{QStringLiteral("Settings/MaxMegapixels"), 400}}));
    QVERIFY(dir.isValid());
}

void HugeImageTest::openEditUndoSave()
{
    const QString photo = dir.filePath(QStringLiteral("huge.png"));
    QVERIFY(writePatternPng(photo));
    // An unrelated alternate stays unregistered and keeps its own place: the top-left corner.
    const QString alt = dir.filePath(QStringLiteral("alt.png"));
    QImage red(400, 300, QImage::Format_RGB32);
    red.fill(qRgb(250, 0, 0));
    QVERIFY(red.save(alt));

    auto* window = new MainWindow;
    QPointer<MainWindow> guard(window);
    window->resize(1000, 760);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    ScribbleArea* area = canvas(window);

    window->loadFile(photo);
    QVERIFY(area->image());
    QCOMPARE(area->image()->size(), QSize(Width, Height));
    QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("File loaded"));
    {
        ModalScript script({chooseFile(alt)});
        command(window, QStringLiteral("addImageAct"))->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(!window->isRegistering(), 300000);
    }
    // Not aligned, it becomes the donor only when the user picks it.
    mwtest::pickLastAlternate(window);
    QVERIFY(area->donor());

    command(window, QStringLiteral("normalSizeAct"))->trigger();
    window->repaint();
    const QPoint from(100, 100);
    const QPoint to(300, 200);
    mwtest::stroke(area, {from, to});
    // The brush reaches beyond the alternate's 400 x 300 pixels; the surroundings fill that part
    // into the stroke's own step.
    QTRY_COMPARE_WITH_TIMEOUT(area->undoStack()->count(), 1, 120000);
    QVERIFY(window->statusBar()->currentMessage().startsWith(QStringLiteral("Filled ")));
    QVERIFY(window->isWindowModified());
    const int reach = markerSizeBox(window)->slider->value() / 2 + 2;
    const QRect stroke = QRect(from, to).adjusted(-reach, -reach, reach, reach);
    QCOMPARE(area->image()->pixel(200, 150), qRgb(250, 0, 0));
    QVERIFY(isPatternOutside(*area->image(), stroke));

    command(window, QStringLiteral("zoomToFitAct"))->trigger();
    window->repaint();
    command(window, QStringLiteral("undoAct"))->trigger();
    QVERIFY(isPatternOutside(*area->image(), QRect()));
    command(window, QStringLiteral("redoAct"))->trigger();
    QCOMPARE(area->image()->pixel(200, 150), qRgb(250, 0, 0));
    const QImage edited = *area->image();

    // Saved over the photo it came from, then read back whole.
    command(window, QStringLiteral("saveAct"))->trigger();
    QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("File saved"));
    QVERIFY(!window->isWindowModified());
    {
        const QImage saved = QImage(photo).convertToFormat(QImage::Format_RGB32);
        QCOMPARE(saved.size(), edited.size());
        QVERIFY(saved == edited);
    }
    delete window;
}

QTEST_MAIN(HugeImageTest)
#include "test_hugeimage.moc"
