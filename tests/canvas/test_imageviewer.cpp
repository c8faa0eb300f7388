/*
 * Checks how the viewer limits zoom, centres and frames an image, converts between widget and
 * image coordinates, clips rectangles, owns its image and takes the focus. Apart from the focus
 * test, each test puts the viewer into a 300 x 300 parent that is never shown. The expected values
 * follow one rule: the image starts at half the space left over in each direction, or at 0 when
 * there is none. Drawing is judged from a grabbed picture, with colours chosen so that image,
 * background and frame cannot be confused.
 */
#include "widgets/canvas/imageviewer.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest>

namespace {
// Blue is 100 here, 200 in the pattern and 0 in the black frame, so one pixel tells which of the
// three was drawn.
const QRgb background = qRgb(240, 240, 100);

// Every pixel names its own position in red and green, with blue 200 so that no pixel is black.
QImage* patternImage(const QSize& size)
{
    auto* image = new QImage(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image->scanLine(y));
        // Positions wrap after 255, so column 399 of a 400-wide image has red 143.
        for (int x = 0; x < size.width(); ++x)
            row[x] = qRgb(x & 255, y & 255, 200);
    }
    return image;
}

// The viewer sits in a parent of the given size, as the canvas sits in the scroll area's viewport.
struct Fixture
{
    explicit Fixture(const QSize& parentSize)
    {
        parent.resize(parentSize);
        // The parent deletes the viewer, so the raw pointer needs no cleanup.
        viewer = new ImageViewer(&parent);
        viewer->resize(parentSize);
        QPalette palette = viewer->palette();
        palette.setColor(QPalette::Window, QColor(background));
        viewer->setPalette(palette);
        // A child widget does not paint its own background by default, and the rendering test
        // looks for this colour beside the frame.
        viewer->setAutoFillBackground(true);
    }

    QWidget parent;
    ImageViewer* viewer;
};
} // namespace

class TestImageViewer : public QObject
{
    Q_OBJECT

private slots:
    void zoomIsClamped_data();
    void zoomIsClamped();
    void zoomWithoutImageDoesNothing();
    void zoomFillsParent();
    void rendering_data();
    void rendering();
    void mapping_data();
    void mapping();
    void mappingWithoutImage();
    void clipToImage_data();
    void clipToImage();
    void replacingAndClearingImage();
    void enteringTakesFocus();
};

void TestImageViewer::zoomIsClamped_data()
{
    QTest::addColumn<float>("requested");
    QTest::addColumn<float>("stored");
    // The scaled image size with fractions dropped: 100 x 50 at 0.03125 is 3.125 x 1.5625, which
    // gives 3 x 1, and 61.5 at 1.23 gives 61.
    QTest::addColumn<QSize>("minimumSize");

    QTest::newRow("below the range") << 0.01f << 0.03125f << QSize(3, 1);
    QTest::newRow("above the range") << 100.0f << 32.0f << QSize(3200, 1600);
    QTest::newRow("lower end") << 0.03125f << 0.03125f << QSize(3, 1);
    QTest::newRow("upper end") << 32.0f << 32.0f << QSize(3200, 1600);
    QTest::newRow("inside, truncated size") << 1.23f << 1.23f << QSize(123, 61);
}

void TestImageViewer::zoomIsClamped()
{
    QFETCH(float, requested);
    QFETCH(float, stored);
    QFETCH(QSize, minimumSize);

    Fixture f(QSize(300, 300));
    f.viewer->setImage(patternImage(QSize(100, 50)));
    QSignalSpy spy(f.viewer, &ImageViewer::zoomFactorChanged);
    f.viewer->setZoomFactor(requested);

    QCOMPARE(f.viewer->zoomFactor(), stored);
    QCOMPARE(spy.count(), 1);
    // The signal carries the stored value, not the requested one: a request of 0.01 announces
    // 0.03125.
    QCOMPARE(spy.at(0).at(0).toFloat(), stored);
    QCOMPARE(f.viewer->minimumSize(), minimumSize);
}

void TestImageViewer::zoomWithoutImageDoesNothing()
{
    Fixture f(QSize(300, 300));
    QSignalSpy spy(f.viewer, &ImageViewer::zoomFactorChanged);
    f.viewer->setZoomFactor(4.0f);
    QCOMPARE(f.viewer->zoomFactor(), 1.0f);
    QCOMPARE(spy.count(), 0);

    // The factor survives closing the image, and stays put while there is none.
    f.viewer->setImage(patternImage(QSize(100, 50)));
    f.viewer->setZoomFactor(2.0f);
    f.viewer->setImage(nullptr);
    // Drops the signal of the change to 2, so the count below is about the request without an
    // image only.
    spy.clear();
    f.viewer->setZoomFactor(0.5f);
    QCOMPARE(f.viewer->zoomFactor(), 2.0f);
    QCOMPARE(spy.count(), 0);
}

void TestImageViewer::zoomFillsParent()
{
    Fixture f(QSize(300, 300));
    f.viewer->setImage(patternImage(QSize(100, 50)));
    f.viewer->setZoomFactor(4.0f);
    // At least the parent's size, and at least the scaled image's, in each direction.
    QCOMPARE(f.viewer->size(), QSize(400, 300));
    f.viewer->setZoomFactor(1.0f);
    // Going back to 1 must shrink the viewer again, from 400 wide to the parent's 300, while the
    // minimum size falls to that of the image.
    QCOMPARE(f.viewer->size(), QSize(300, 300));
    QCOMPARE(f.viewer->minimumSize(), QSize(100, 50));
}

void TestImageViewer::rendering_data()
{
    QTest::addColumn<QSize>("imageSize");
    QTest::addColumn<float>("zoom");
    // Half of the space left over, cut to whole pixels: an image 100 wide leaves 200, so it starts
    // at 100; one 101 wide leaves 199, so it starts at 99.
    QTest::addColumn<QPoint>("topLeft");
    QTest::addColumn<QRect>("frame"); // null: no frame

    // All in a 300 x 300 parent.
    QTest::newRow("100x50 at 1") << QSize(100, 50) << 1.0f << QPoint(100, 125)
                                 << QRect(QPoint(99, 124), QPoint(199, 174));
    QTest::newRow("100x50 at 2") << QSize(100, 50) << 2.0f << QPoint(50, 100)
                                 << QRect(QPoint(49, 99), QPoint(249, 199));
    QTest::newRow("101x51 at 1, half-pixel offset")
        << QSize(101, 51) << 1.0f << QPoint(99, 124) << QRect(QPoint(98, 123), QPoint(199, 174));
    QTest::newRow("100x50 at 0.5")
        << QSize(100, 50) << 0.5f << QPoint(125, 137) << QRect(QPoint(124, 136), QPoint(174, 161));
    // Here the viewer grows to 300 x 400. The top and bottom frame lines fall at -1 and 400, just
    // outside it, so only the two side lines can be seen.
    QTest::newRow("centred across only")
        << QSize(100, 400) << 1.0f << QPoint(100, 0) << QRect(QPoint(99, -1), QPoint(199, 399));
    QTest::newRow("larger than the parent") << QSize(400, 350) << 1.0f << QPoint(0, 0) << QRect();
    QTest::newRow("exactly the parent's size")
        << QSize(300, 300) << 1.0f << QPoint(0, 0) << QRect();
}

void TestImageViewer::rendering()
{
    QFETCH(QSize, imageSize);
    QFETCH(float, zoom);
    QFETCH(QPoint, topLeft);
    QFETCH(QRect, frame);

    Fixture f(QSize(300, 300));
    // The viewer owns the image from setImage on; the pointer is kept only to read the expected
    // pixels.
    QImage* image = patternImage(imageSize);
    f.viewer->setImage(image);
    f.viewer->setZoomFactor(zoom);
    QCOMPARE(f.viewer->paintOffset(), topLeft);

    // grab() renders a widget that is not on screen, and the conversion lets the rows be read as
    // QRgb.
    const QImage shot = f.viewer->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // Holds at a device pixel ratio of 1, which the pixel positions below depend on as well.
    QCOMPARE(shot.size(), f.viewer->size());
    const QRect shotRect = shot.rect();
    const int scaledWidth = int(imageSize.width() * zoom);
    const int scaledHeight = int(imageSize.height() * zoom);

    // The image's corners land where the offset and zoom put them.
    const QPoint corners[] = {QPoint(0, 0), QPoint(imageSize.width() - 1, 0),
                              QPoint(0, imageSize.height() - 1),
                              QPoint(imageSize.width() - 1, imageSize.height() - 1)};
    for (const QPoint& corner : corners) {
        // An image pixel starts at its index times the zoom: column 99 at zoom 2 is drawn from 50
        // + 198 = 248. The limit keeps the position inside the scaled size, which is itself
        // rounded down.
        const QPoint at(qMin(topLeft.x() + int(corner.x() * zoom), topLeft.x() + scaledWidth - 1),
                        qMin(topLeft.y() + int(corner.y() * zoom), topLeft.y() + scaledHeight - 1));
        const QRgb shown = shot.pixel(at);
        // Below 1 several image pixels share one on screen, so red and green cannot be predicted.
        // Blue is the same throughout the pattern and must survive.
        if (zoom >= 1.0f)
            QCOMPARE(shown, image->pixel(corner));
        else
            QCOMPARE(qBlue(shown), 200);
    }

    if (frame.isNull()) {
        // Neither the pattern nor the background contains black, so a single black pixel can only
        // come from a frame.
        for (int y = 0; y < shot.height(); ++y) {
            const auto* row = reinterpret_cast<const QRgb*>(shot.constScanLine(y));
            for (int x = 0; x < shot.width(); ++x)
                QVERIFY2(row[x] != qRgb(0, 0, 0), "a frame was drawn");
        }
        return;
    }

    // The one-pixel frame surrounds the image: its lines run at left, top, right + 1 and bottom + 1
    // of the rectangle, wherever they fall inside the widget.
    const int lineRight = frame.right() + 1;
    const int lineBottom = frame.bottom() + 1;
    for (int y = frame.top(); y <= lineBottom; ++y) {
        for (int x : {frame.left(), lineRight}) {
            // Skips the parts of a line that lie outside the picture, where pixel() has no valid
            // position to read.
            if (shotRect.contains(x, y))
                QCOMPARE(shot.pixel(x, y), qRgb(0, 0, 0));
        }
    }
    for (int x = frame.left(); x <= lineRight; ++x) {
        for (int y : {frame.top(), lineBottom}) {
            if (shotRect.contains(x, y))
                QCOMPARE(shot.pixel(x, y), qRgb(0, 0, 0));
        }
    }
    // Just outside the frame the background shows.
    const int middleY = qBound(0, (frame.top() + lineBottom) / 2, shot.height() - 1);
    QCOMPARE(shot.pixel(frame.left() - 1, middleY), background);
    QCOMPARE(shot.pixel(lineRight + 1, middleY), background);
}

void TestImageViewer::mapping_data()
{
    QTest::addColumn<float>("zoom");
    QTest::addColumn<QPoint>("widgetPoint");
    // Limited to the nearest pixel of the image, whereas fromImage is not limited and may lie
    // outside the image or even the viewer.
    QTest::addColumn<QPoint>("toImage");
    QTest::addColumn<QPoint>("imagePoint");
    QTest::addColumn<QPoint>("fromImage");

    // A 100 x 50 image in 300 x 300: offset (100, 125) at 1, (50, 100) at 2, (125, 137.5) at 0.5.
    QTest::newRow("1: top-left pixel")
        << 1.0f << QPoint(100, 125) << QPoint(0, 0) << QPoint(0, 0) << QPoint(100, 125);
    QTest::newRow("1: bottom-right pixel")
        << 1.0f << QPoint(199, 174) << QPoint(99, 49) << QPoint(99, 49) << QPoint(199, 174);
    QTest::newRow("1: just outside top-left")
        << 1.0f << QPoint(99, 124) << QPoint(0, 0) << QPoint(-1, -1) << QPoint(99, 124);
    QTest::newRow("1: just outside bottom-right")
        << 1.0f << QPoint(200, 175) << QPoint(99, 49) << QPoint(100, 50) << QPoint(200, 175);
    // The widget point would be (-100, 174) in the image and is pulled to (0, 49). The reverse
    // direction takes (-100, 175) as it is and gives (0, 300).
    QTest::newRow("1: far left, far below")
        << 1.0f << QPoint(0, 299) << QPoint(0, 49) << QPoint(-100, 175) << QPoint(0, 300);
    QTest::newRow("1: far right, far above")
        << 1.0f << QPoint(299, 0) << QPoint(99, 0) << QPoint(50, 25) << QPoint(150, 150);
    QTest::newRow("2: inside the first pixel")
        << 2.0f << QPoint(51, 101) << QPoint(0, 0) << QPoint(1, 1) << QPoint(52, 102);
    // 199 / 2 and 99 / 2 are cut to 99 and 49. Coming back gives (248, 198), the first of the four
    // screen pixels, so a round trip need not return the starting point.
    QTest::newRow("2: last pixel")
        << 2.0f << QPoint(249, 199) << QPoint(99, 49) << QPoint(99, 49) << QPoint(248, 198);
    // Mapping keeps the half pixel that paintOffset() drops: (138 - 137.5) / 0.5 is row 1, while
    // an offset of 137 would give row 2.
    QTest::newRow("0.5: half-pixel offset")
        << 0.5f << QPoint(125, 138) << QPoint(0, 1) << QPoint(1, 1) << QPoint(125, 138);
    QTest::newRow("0.5: last pixel")
        << 0.5f << QPoint(174, 162) << QPoint(98, 49) << QPoint(99, 49) << QPoint(174, 162);
}

void TestImageViewer::mapping()
{
    QFETCH(float, zoom);
    QFETCH(QPoint, widgetPoint);
    QFETCH(QPoint, toImage);
    QFETCH(QPoint, imagePoint);
    QFETCH(QPoint, fromImage);

    Fixture f(QSize(300, 300));
    f.viewer->setImage(patternImage(QSize(100, 50)));
    f.viewer->setZoomFactor(zoom);
    // The offsets behind the table hold for this size only.
    QCOMPARE(f.viewer->size(), QSize(300, 300));

    QCOMPARE(f.viewer->mapToImage(widgetPoint), toImage);
    QCOMPARE(f.viewer->mapFromImage(imagePoint), fromImage);
    // The two corners are mapped separately. At zoom 2, (1, 1) to (11, 5) becomes (52, 102) to
    // (72, 110), so only the first screen pixel of the last image pixel is included.
    QCOMPARE(f.viewer->mapRectFromImage(QRect(imagePoint, imagePoint + QPoint(10, 4))),
             QRect(fromImage, f.viewer->mapFromImage(imagePoint + QPoint(10, 4))));
}

void TestImageViewer::mappingWithoutImage()
{
    Fixture f(QSize(300, 300));
    QCOMPARE(f.viewer->mapToImage(QPoint(120, 130)), QPoint(0, 0));
    QCOMPARE(f.viewer->mapFromImage(QPoint(12, 13)), QPoint(0, 0));
}

void TestImageViewer::clipToImage_data()
{
    QTest::addColumn<QRect>("rect");
    QTest::addColumn<QRect>("clipped");

    // 100 x 50 image.
    QTest::newRow("inside") << QRect(QPoint(10, 10), QPoint(20, 20))
                            << QRect(QPoint(10, 10), QPoint(20, 20));
    QTest::newRow("over the top-left")
        << QRect(QPoint(-5, -7), QPoint(10, 10)) << QRect(QPoint(0, 0), QPoint(10, 10));
    QTest::newRow("over the bottom-right")
        << QRect(QPoint(90, 40), QPoint(120, 60)) << QRect(QPoint(90, 40), QPoint(99, 49));
    QTest::newRow("all around") << QRect(QPoint(-1, -1), QPoint(100, 50))
                                << QRect(QPoint(0, 0), QPoint(99, 49));
    // Left and top are only raised to 0, right and bottom only lowered to 99 and 49. A rectangle
    // beyond the right edge thus ends up with left 120, right 99 and a width of -20, which QRect
    // reports as not valid.
    QTest::newRow("wholly outside stays inverted")
        << QRect(QPoint(120, 10), QPoint(130, 60)) << QRect(QPoint(120, 10), QPoint(99, 49));
}

void TestImageViewer::clipToImage()
{
    QFETCH(QRect, rect);
    QFETCH(QRect, clipped);

    Fixture f(QSize(300, 300));
    f.viewer->setImage(patternImage(QSize(100, 50)));
    // Changes the rectangle in place.
    f.viewer->clipToImage(rect);
    QCOMPARE(rect.topLeft(), clipped.topLeft());
    QCOMPARE(rect.bottomRight(), clipped.bottomRight());
}

void TestImageViewer::replacingAndClearingImage()
{
    Fixture f(QSize(300, 300));
    QImage* first = patternImage(QSize(100, 50));
    // A shallow copy shares the pixels; it is alone with them once the viewer deletes its image.
    const QImage firstProbe = *first;
    f.viewer->setImage(first);
    // Still shared, so the viewer has neither deleted the image nor given it separate pixels.
    QVERIFY(!firstProbe.isDetached());

    QImage* second = patternImage(QSize(40, 30));
    const QImage secondProbe = *second;
    f.viewer->setImage(second);
    QVERIFY(firstProbe.isDetached());
    QCOMPARE(f.viewer->image(), second);
    f.viewer->setZoomFactor(2.0f);
    // Gives the clearing something to undo: the viewer must drop its own cursor along with the
    // image, and Qt records in WA_SetCursor whether a widget has one.
    f.viewer->setCursor(Qt::CrossCursor);

    f.viewer->setImage(nullptr);
    QVERIFY(secondProbe.isDetached());
    QCOMPARE(f.viewer->image(), nullptr);
    QCOMPARE(f.viewer->size(), QSize(0, 0));
    QCOMPARE(f.viewer->minimumSize(), QSize(0, 0));
    QVERIFY(!f.viewer->testAttribute(Qt::WA_SetCursor));
    // The zoom is deliberately not part of what clearing resets.
    QCOMPARE(f.viewer->zoomFactor(), 2.0f);
}

void TestImageViewer::enteringTakesFocus()
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* edit = new QLineEdit;
    auto* viewer = new ImageViewer;
    layout->addWidget(edit);
    layout->addWidget(viewer);
    window.resize(300, 300);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    // The edit has to hold the focus first, or the viewer's gaining it later would show nothing.
    edit->setFocus();
    QTRY_VERIFY(edit->hasFocus());

    // Moving the pointer over the viewer, without a click, gives it the keyboard focus.
    QWindow* handle = window.windowHandle();
    // Places the pointer outside the viewer, so that the next move really enters it. A child's
    // geometry is in its parent's coordinates, which here are those of the window.
    QTest::mouseMove(handle, edit->geometry().center());
    QVERIFY(edit->hasFocus());
    QTest::mouseMove(handle, viewer->geometry().center());
    // Retries with the event loop running, since the enter event and the change of focus may
    // arrive after the move returns.
    QTRY_VERIFY(viewer->hasFocus());
}

QTEST_MAIN(TestImageViewer)
#include "test_imageviewer.moc"
