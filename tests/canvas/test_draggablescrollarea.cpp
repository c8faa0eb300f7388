/*
 * Drives a scroll area and its canvas with simulated input and checks panning by middle button or
 * held Space, the hand cursor that goes with it, and wheel zoom about the pointer. Each test
 * builds a fresh Fixture and shows it, then loads an image unless the lack of one is the point.
 * Key and mouse events enter at the window and the wheel event at the canvas. The outcome is read
 * from the scroll bars, the cursor and the calls the recording tool has gathered.
 */
#include "recordingtool.h"
#include "widgets/canvas/draggablescrollarea.h"
#include "widgets/canvas/scribblearea.h"

#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest>

namespace {
// The scroll area and canvas set up as the main window does, beside a line edit that can take the
// focus away.
struct Fixture
{
    Fixture()
    {
        auto* layout = new QVBoxLayout(&window);
        area = new DraggableScrollArea;
        area->setBackgroundRole(QPalette::Dark);
        canvas = new ScribbleArea;
        canvas->setBackgroundRole(QPalette::Base);
        canvas->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
        area->setWidget(canvas);
        area->setWidgetResizable(true);
        // As an event filter the scroll area sees the canvas's events before the canvas does, so
        // it has the chance to hold back a Space drag from the tool.
        canvas->installEventFilter(area);
        edit = new QLineEdit;
        layout->addWidget(area);
        layout->addWidget(edit);
        tool = std::make_unique<RecordingTool>(canvas);
        canvas->setTool(tool.get());

        // The window's ensureVisible: bring the canvas point under the pointer.
        QObject::connect(canvas, &ScribbleArea::ensureVisible, area,
                         [this](QPoint pos, QPoint globalPos) {
                             const QPoint q = area->viewport()->mapFromGlobal(globalPos);
                             // The bar value is the canvas point minus the pointer's place in the
                             // viewport: canvas x 448 with the pointer at 150 needs a scroll of
                             // 298. A bar clamps values outside its range.
                             area->horizontalScrollBar()->setValue(pos.x() - q.x());
                             area->verticalScrollBar()->setValue(pos.y() - q.y());
                         });

        // Much smaller than the 1000 x 800 test image, so at zoom 1 both scroll bars have room to
        // move.
        window.resize(400, 400);
    }

    // Shows the window with the keyboard focus on the canvas, as when the pointer is over it.
    bool show()
    {
        window.show();
        window.activateWindow();
        // The result goes back to the caller because a QVERIFY here could only leave this helper,
        // not the test; the tests wrap the call in QVERIFY instead.
        if (!QTest::qWaitForWindowActive(&window))
            return false;
        canvas->setFocus();
        return QTest::qWaitFor([this] { return canvas->hasFocus(); });
    }

    // Sends one half of a Space stroke, so that a test can keep the key down across a drag. Qt
    // passes a window's key events to the focus widget, so show() must have succeeded first.
    void key(bool press, bool autoRepeat = false)
    {
        QTest::simulateEvent(window.windowHandle(), press, Qt::Key_Space, Qt::NoModifier,
                             QStringLiteral(" "), autoRepeat);
    }

    void setImage(const QSize& size)
    {
        auto* image = new QImage(size, QImage::Format_RGB32);
        image->fill(qRgb(20, 90, 160));
        pristine = *image;
        // The assignment above only shares the pixels. Detaching gives this copy its own, so it
        // stays a fixed reference for the comparison at the end of dragging().
        pristine.detach();
        canvas->setImage(image);
        canvas->setZoomFactor(1.0f);
    }

    QPoint scroll() const
    {
        return QPoint(area->horizontalScrollBar()->value(), area->verticalScrollBar()->value());
    }

    void setScroll(const QPoint& value)
    {
        // The bars clamp silently, so a caller that depends on an exact start has to read scroll()
        // back.
        area->horizontalScrollBar()->setValue(value.x());
        area->verticalScrollBar()->setValue(value.y());
    }

    // A point of the viewport in the coordinates of the window, which does not move while panning.
    QPoint inWindow(const QPoint& viewportPoint) const
    {
        return area->viewport()->mapTo(&window, viewportPoint);
    }

    Qt::CursorShape cursor() const { return canvas->cursor().shape(); }

    // Owns the area, the canvas and the edit through Qt's parent links, which the layout and
    // setWidget create, so the raw pointers below need no delete.
    QWidget window;
    DraggableScrollArea* area;
    ScribbleArea* canvas;
    QLineEdit* edit;
    // Members are destroyed in reverse order, so the tool goes before the window, while the canvas
    // it was built on still exists.
    std::unique_ptr<RecordingTool> tool;
    QImage pristine;
};

// Each step is an offset from the press point, not from the step before, and the button goes up at
// the last one. The list must not be empty, because last() needs an element.
void drag(QWindow* window, Qt::MouseButton button, const QPoint& from, const QList<QPoint>& steps)
{
    QTest::mousePress(window, button, Qt::NoModifier, from);
    for (const QPoint& step : steps)
        QTest::mouseMove(window, from + step);
    QTest::mouseRelease(window, button, Qt::NoModifier, from + steps.last());
}
} // namespace

class TestDraggableScrollArea : public QObject
{
    Q_OBJECT

private slots:
    void dragging_data();
    void dragging();
    void handCursorWhileDragging();
    void spaceCursorRoundTrip();
    void focusLossLeavesPanMode();
    void noPanWithoutImage();
    void wheelZoomKeepsPointUnderPointer_data();
    void wheelZoomKeepsPointUnderPointer();
};

void TestDraggableScrollArea::dragging_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("holdSpace");
    QTest::addColumn<QList<QPoint>>("steps");
    QTest::addColumn<QPoint>("scrolled");
    // A middle drag without Space pans and is still seen by the tool; with Space held, neither a
    // left nor a middle drag gets to it.
    QTest::addColumn<bool>("toolSeesMouse");

    const QList<QPoint> oneMove{QPoint(30, 10)};
    // Overshoots to (45, 20) and comes back to the same end as oneMove. Panning must follow the
    // net distance of 30 across; adding up the offsets would give 110.
    const QList<QPoint> severalMoves{QPoint(10, 0), QPoint(25, 4), QPoint(45, 20), QPoint(30, 10)};
    QTest::newRow("middle, one move")
        << int(Qt::MiddleButton) << false << oneMove << QPoint(-30, -10) << true;
    QTest::newRow("middle, several moves")
        << int(Qt::MiddleButton) << false << severalMoves << QPoint(-30, -10) << true;
    QTest::newRow("Space + left") << int(Qt::LeftButton) << true << severalMoves << QPoint(-30, -10)
                                  << false;
    QTest::newRow("Space + middle")
        << int(Qt::MiddleButton) << true << oneMove << QPoint(-30, -10) << false;
    QTest::newRow("left alone paints, no pan")
        << int(Qt::LeftButton) << false << oneMove << QPoint(0, 0) << true;
    QTest::newRow("right does nothing")
        << int(Qt::RightButton) << false << oneMove << QPoint(0, 0) << true;
}

void TestDraggableScrollArea::dragging()
{
    QFETCH(int, button);
    QFETCH(bool, holdSpace);
    QFETCH(QList<QPoint>, steps);
    QFETCH(QPoint, scrolled);
    QFETCH(bool, toolSeesMouse);

    Fixture f;
    QVERIFY(f.show());
    f.setImage(QSize(1000, 800));
    const QPoint start(200, 150);
    f.setScroll(start);
    // Shows that the bars could take the start position. Had it been clamped, the expected end
    // below would be wrong for reasons unrelated to dragging.
    QCOMPARE(f.scroll(), start);

    if (holdSpace)
        f.key(true);
    f.tool->calls.clear();
    drag(f.window.windowHandle(), Qt::MouseButton(button), f.inWindow(QPoint(100, 100)), steps);
    if (holdSpace)
        f.key(false);

    // The image follows the hand, so the scroll values fall as the pointer moves right and down:
    // (200, 150) with a drag of (30, 10) ends at (170, 140).
    QCOMPARE(f.scroll(), start + scrolled);
    if (toolSeesMouse) {
        QCOMPARE(f.tool->count("press"), 1);
        QCOMPARE(f.tool->count("release"), 1);
        // A lower bound: every step must arrive, but additional moves do not fail the test.
        QVERIFY(f.tool->count("move") >= steps.size());
    } else {
        QCOMPARE(f.tool->mouseCalls(), 0);
    }
    QVERIFY(*f.canvas->image() == f.pristine);
    QCOMPARE(f.cursor(), Qt::CrossCursor);
}

void TestDraggableScrollArea::handCursorWhileDragging()
{
    Fixture f;
    QVERIFY(f.show());
    f.setImage(QSize(1000, 800));
    QCOMPARE(f.cursor(), Qt::CrossCursor);

    QWindow* handle = f.window.windowHandle();
    const QPoint from = f.inWindow(QPoint(100, 100));
    // The hand has to appear with the press itself, before any movement, and give way to the
    // tool's cross as soon as the button is up.
    QTest::mousePress(handle, Qt::MiddleButton, Qt::NoModifier, from);
    QCOMPARE(f.cursor(), Qt::OpenHandCursor);
    QTest::mouseMove(handle, from + QPoint(5, 5));
    QCOMPARE(f.cursor(), Qt::OpenHandCursor);
    QTest::mouseRelease(handle, Qt::MiddleButton, Qt::NoModifier, from + QPoint(5, 5));
    QCOMPARE(f.cursor(), Qt::CrossCursor);
}

void TestDraggableScrollArea::spaceCursorRoundTrip()
{
    Fixture f;
    QVERIFY(f.show());
    f.setImage(QSize(1000, 800));
    QCOMPARE(f.cursor(), Qt::CrossCursor);

    f.key(true);
    QCOMPARE(f.cursor(), Qt::OpenHandCursor);
    // Auto-repeat sends release and press pairs; the hand stays and the tool's cursor stays saved.
    for (int i = 0; i < 3; ++i) {
        // If this release ended pan mode, the cross would show at once. If the press after it
        // saved the cursor again, the hand would be stored as the tool's cursor and the real
        // release could not bring back the cross.
        f.key(false, true);
        QCOMPARE(f.cursor(), Qt::OpenHandCursor);
        f.key(true, true);
        QCOMPARE(f.cursor(), Qt::OpenHandCursor);
    }
    // A drag inside pan mode keeps the hand when the button goes up.
    drag(f.window.windowHandle(), Qt::LeftButton, f.inWindow(QPoint(100, 100)), {QPoint(-20, -20)});
    QCOMPARE(f.cursor(), Qt::OpenHandCursor);

    f.key(false);
    QCOMPARE(f.cursor(), Qt::CrossCursor);
    // The list has not been cleared since the fixture was built, so this covers the whole test so
    // far, and the exact counts after the click below rely on it.
    QCOMPARE(f.tool->mouseCalls(), 0);

    // Out of pan mode the left button reaches the tool again.
    QTest::mouseClick(f.window.windowHandle(), Qt::LeftButton, Qt::NoModifier,
                      f.inWindow(QPoint(60, 60)));
    QCOMPARE(f.tool->count("press"), 1);
    QCOMPARE(f.tool->count("release"), 1);
}

void TestDraggableScrollArea::focusLossLeavesPanMode()
{
    Fixture f;
    QVERIFY(f.show());
    f.setImage(QSize(1000, 800));
    f.key(true);
    QCOMPARE(f.cursor(), Qt::OpenHandCursor);
    // Space is still down here and its release is never sent, so the change of focus alone has to
    // end pan mode and restore the cursor.
    f.edit->setFocus();
    QTRY_VERIFY(f.edit->hasFocus());
    QCOMPARE(f.cursor(), Qt::CrossCursor);

    // No longer in pan mode: a left drag goes to the tool and does not scroll.
    const QPoint start(200, 150);
    f.setScroll(start);
    f.tool->calls.clear();
    drag(f.window.windowHandle(), Qt::LeftButton, f.inWindow(QPoint(100, 100)), {QPoint(30, 10)});
    // Were pan mode still on, the drag would have scrolled to (170, 140).
    QCOMPARE(f.scroll(), start);
    QCOMPARE(f.tool->count("press"), 1);
}

void TestDraggableScrollArea::noPanWithoutImage()
{
    Fixture f;
    QVERIFY(f.show());
    f.tool->calls.clear();
    QWindow* handle = f.window.windowHandle();
    const QPoint from = f.inWindow(QPoint(100, 100));
    QTest::mousePress(handle, Qt::MiddleButton, Qt::NoModifier, from);
    // Rules out the hand only; which other cursor an empty canvas shows is left open.
    QVERIFY(f.cursor() != Qt::OpenHandCursor);
    QTest::mouseMove(handle, from + QPoint(30, 10));
    QTest::mouseRelease(handle, Qt::MiddleButton, Qt::NoModifier, from + QPoint(30, 10));
    // Differs from the middle-button rows of dragging(): without an image the tool is not told of
    // the mouse at all.
    QCOMPARE(f.tool->mouseCalls(), 0);
    QCOMPARE(f.scroll(), QPoint(0, 0));
}

void TestDraggableScrollArea::wheelZoomKeepsPointUnderPointer_data()
{
    QTest::addColumn<float>("startZoom");
    QTest::addColumn<int>("delta");
    // The step is added, not multiplied: delta / 1000 on top of the starting zoom. A delta of 240
    // at 2 gives 2.24, and 15 at 1 gives 1.015.
    QTest::addColumn<float>("zoom");
    QTest::addColumn<QPoint>("pointer"); // in the viewport
    QTest::addColumn<bool>("withinRange"); // whether the scroll bars can bring the point back

    QTest::newRow("one notch forward at 1") << 1.0f << 120 << 1.12f << QPoint(150, 120) << true;
    QTest::newRow("one notch back at 1") << 1.0f << -120 << 0.88f << QPoint(40, 200) << true;
    QTest::newRow("two notches at 2") << 2.0f << 240 << 2.24f << QPoint(10, 10) << true;
    QTest::newRow("fine wheel at 1") << 1.0f << 15 << 1.015f << QPoint(222, 111) << true;
    // 31.95 + 0.12 would be 32.07, which is cut to the upper limit of 32.
    QTest::newRow("forward up to the limit") << 31.95f << 120 << 32.0f << QPoint(100, 100) << true;
    // 0.1 - 0.12 is negative, so the lower limit of 0.03125 applies. The image is then about 31 x
    // 25 on screen, the canvas fits the viewport and the bars have nothing to scroll.
    QTest::newRow("back below the limit") << 0.1f << -120 << 0.03125f << QPoint(100, 100) << false;
}

void TestDraggableScrollArea::wheelZoomKeepsPointUnderPointer()
{
    QFETCH(float, startZoom);
    QFETCH(int, delta);
    QFETCH(float, zoom);
    QFETCH(QPoint, pointer);
    QFETCH(bool, withinRange);

    Fixture f;
    QVERIFY(f.show());
    f.setImage(QSize(1000, 800));
    f.canvas->setZoomFactor(startZoom);
    // Puts image pixel (400, 300) under the pointer where the bars allow it: at zoom 1 with the
    // pointer at (150, 120) the scroll becomes (250, 180).
    f.setScroll(f.canvas->mapFromImage(QPoint(400, 300)) - pointer);

    const QPoint globalPos = f.area->viewport()->mapToGlobal(pointer);
    const QPoint canvasPos = f.canvas->mapFromGlobal(globalPos);
    // Read back instead of taken as (400, 300), because at zoom 0.1 the canvas fits the viewport
    // and the scroll request above is clamped.
    const QPoint imagePoint = f.canvas->mapToImage(canvasPos);
    QSignalSpy spy(f.canvas, &ScribbleArea::ensureVisible);
    f.tool->calls.clear();

    QWheelEvent wheel(canvasPos, globalPos, QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    // Delivered synchronously, so zoom, signal and scrolling are complete when this returns and
    // the checks need no waiting.
    QApplication::sendEvent(f.canvas, &wheel);

    QVERIFY(wheel.isAccepted());
    QCOMPARE(f.canvas->zoomFactor(), zoom);
    QCOMPARE(f.tool->count("updateCursor"), 1);
    QCOMPARE(spy.count(), 1);
    const QPoint pos = spy.at(0).at(0).toPoint();
    // The signal must carry the pixel's place at the new zoom, not the old one: pixel (400, 300)
    // moves from canvas point (400, 300) at 1 to (448, 336) at 1.12.
    QCOMPARE(pos, f.canvas->mapFromImage(imagePoint));
    QCOMPARE(spy.at(0).at(1).toPoint(), globalPos);

    if (withinRange) {
        // The canvas point of the pixel is under the pointer again; mapping back can lose at most
        // the fraction of a pixel that truncation took.
        const QPoint under = f.canvas->mapFromGlobal(globalPos);
        // Proves that the fixture's ensureVisible handler has moved the bars; the global pointer
        // position itself never changed.
        QCOMPARE(under, pos);
        const QPoint back = f.canvas->mapToImage(under);
        QVERIFY2(qAbs(back.x() - imagePoint.x()) <= 1 && qAbs(back.y() - imagePoint.y()) <= 1,
                 qPrintable(QStringLiteral("(%1, %2) became (%3, %4)")
                                .arg(imagePoint.x())
                                .arg(imagePoint.y())
                                .arg(back.x())
                                .arg(back.y())));
    } else {
        QCOMPARE(f.scroll(), QPoint(0, 0));
    }
}

QTEST_MAIN(TestDraggableScrollArea)
#include "test_draggablescrollarea.moc"
