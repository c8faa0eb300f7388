/*
 * Builds a ScribbleArea in a small parent widget, with a recording tool as its current tool, and
 * checks how image, mask, undo stack, donor, cursor and unedited view react to calls and events.
 * Each test makes its own Fixture, acts on the canvas, then reads the tool's log of call names,
 * the canvas getters or a grabbed picture. Tests that count calls start from an emptied log, so
 * setup calls do not blur the result. Tests of the unedited view paint straight into the image
 * object they handed over, then switch the view on and off and compare both object identity and
 * pixels.
 */
#include "recordingtool.h"
#include "testimages.h"
#include "widgets/canvas/scribblearea.h"

#include <QSignalSpy>
#include <QTemporaryFile>
#include <QUndoCommand>
#include <QUndoStack>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>

using testsupport::patternImage;

namespace {
// The canvas in a parent of 300 x 300, as in the scroll area's viewport, with a recording tool.
struct Fixture
{
    Fixture()
    {
        // The canvas takes this size, and the widget coordinates in overlayInImageCoordinates_data
        // are worked out from it. Changing it means recomputing those rows.
        parent.resize(300, 300);
        canvas = new ScribbleArea(&parent);
        canvas->resize(parent.size());
        tool = std::make_unique<RecordingTool>(canvas);
        canvas->setTool(tool.get());
        // setTool itself leaves entries in the log, as setToolActivatesThenAnnounces shows;
        // dropping them lets tests count from zero.
        tool->calls.clear();
    }

    // Hands the canvas a copy, so that the caller keeps the image as first set.
    QImage* setImage(const QImage& image, float zoom = 1.0f)
    {
        // Copying a QImage only shares its pixels. The detach gives the copy its own buffer at
        // once, so edits to the working image cannot reach the caller's. The returned pointer
        // serves both for editing and for comparing with image().
        auto* copy = new QImage(image);
        copy->detach();
        canvas->setImage(copy);
        canvas->setZoomFactor(zoom);
        return copy;
    }

    // grab() runs the widget's painting without a window on screen. RGB32 makes each pixel opaque,
    // so it can be compared directly with qRgb() values.
    QImage shot() const { return canvas->grab().toImage().convertToFormat(QImage::Format_RGB32); }

    // Members are destroyed in reverse order: the tool goes first, while its canvas still exists,
    // then the parent, which deletes the canvas as its child.
    QWidget parent;
    ScribbleArea* canvas;
    std::unique_ptr<RecordingTool> tool;
};

// Edits the working image as a tool would. In the program every edit starts with a press on the
// canvas, which first waits for the unedited copy to be on disk; so does this.
void editInPlace(ScribbleArea* canvas, QImage& image, const QRect& rect)
{
    // The press and the release land on the same point, with no move between them.
    QTest::mousePress(canvas, Qt::LeftButton, Qt::NoModifier, canvas->mapFromImage(rect.topLeft()));
    QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier,
                        canvas->mapFromImage(rect.topLeft()));
    // Painting bypasses the canvas, so only the image's pixels change. Later checks look for this
    // green: a rectangle (5, 5, 10, 10) covers pixels 5 to 14, so (6, 6) must show it.
    QPainter painter(&image);
    painter.fillRect(rect, QColor(10, 250, 10));
}

// Puts an environment variable back when the scope ends, also when a failed check returns early
// from the test.
class RestoreEnvironment
{
public:
    // The name is kept as a pointer, not copied, so it must outlive this object; a string literal
    // does.
    explicit RestoreEnvironment(const char* name)
        : m_name(name)
        , m_had(qEnvironmentVariableIsSet(name))
        , m_value(qgetenv(name))
    {
    }
    ~RestoreEnvironment()
    {
        // qgetenv() gives an empty array both for an unset and for an empty variable. The flag
        // tells them apart, so a variable that was unset is removed, not left empty.
        if (m_had)
            qputenv(m_name, m_value);
        else
            qunsetenv(m_name);
    }

private:
    const char* m_name;
    bool m_had;
    QByteArray m_value;
};
} // namespace

// QtTest runs a slot once for each row of the slot with the same name plus _data, so the two names
// of a pair must change together.
class TestScribbleArea : public QObject
{
    Q_OBJECT

private slots:
    void setToolActivatesThenAnnounces();
    void setImageStartsFresh();
    void maskFollowsImageSize_data();
    void maskFollowsImageSize();
    void closingImage();
    void viewOriginal_data();
    void viewOriginal();
    void viewOriginalWhenUnreadable_data();
    void viewOriginalWhenUnreadable();
    void viewOriginalWithoutTemporaryFile_data();
    void viewOriginalWithoutTemporaryFile();
    void overlayInImageCoordinates_data();
    void overlayInImageCoordinates();
    void inputReachesToolOnlyWithImage();
    void setDonorKeepsHistory();
    void cursorFollowsZoom();
    void wheelWithoutImage();
};

void TestScribbleArea::setToolActivatesThenAnnounces()
{
    Fixture f;
    RecordingTool other(f.canvas);
    AbstractTool* announced = nullptr;
    // The handler writes into the same log as the tool's own calls, which makes the order of
    // signal and calls visible. With the tool as context object, the connection ends when the tool
    // does.
    connect(f.canvas, &ScribbleArea::toolChanged, &other, [&](AbstractTool* tool) {
        announced = tool;
        other.calls << QStringLiteral("toolChanged");
    });
    f.canvas->setTool(&other);
    QCOMPARE(announced, &other);
    QCOMPARE(other.calls, QStringList({"activate", "toolChanged", "updateCursor"}));
    QCOMPARE(f.canvas->currentTool(), &other);
    QCOMPARE(f.canvas->cursor().shape(), Qt::CrossCursor);
}

void TestScribbleArea::setImageStartsFresh()
{
    Fixture f;
    f.setImage(patternImage(QSize(100, 50), QImage::Format_RGB32));
    f.canvas->undoStack()->push(new QUndoCommand(QStringLiteral("edit")));
    QCOMPARE(f.canvas->undoStack()->count(), 1);
    f.tool->calls.clear();

    // Same size and pattern as before: the history must go because an image was set, not because
    // it looks different.
    f.setImage(patternImage(QSize(100, 50), QImage::Format_RGB32));
    QCOMPARE(f.canvas->undoStack()->count(), 0);
    QCOMPARE(f.tool->count("imagesChanged"), 1);
    QVERIFY(f.canvas->originalFile());
    // The file holds the raw pixel bytes and nothing else: 100 x 50 pixels of 4 bytes make 20000.
    QCOMPARE(f.canvas->originalFile()->size(), qint64(f.canvas->image()->sizeInBytes()));
}

void TestScribbleArea::maskFollowsImageSize_data()
{
    QTest::addColumn<QSize>("first");
    QTest::addColumn<QSize>("second");
    QTest::addColumn<bool>("kept");

    QTest::newRow("same size") << QSize(100, 50) << QSize(100, 50) << true;
    QTest::newRow("other width") << QSize(100, 50) << QSize(101, 50) << false;
    QTest::newRow("other height") << QSize(100, 50) << QSize(100, 49) << false;
    // Both sizes have 5000 pixels and equal byte counts, so comparing only the amount of memory
    // would wrongly keep the mask.
    QTest::newRow("turned") << QSize(100, 50) << QSize(50, 100) << false;
}

void TestScribbleArea::maskFollowsImageSize()
{
    QFETCH(QSize, first);
    QFETCH(QSize, second);
    QFETCH(bool, kept);

    Fixture f;
    QCOMPARE(f.canvas->mask(), nullptr);
    f.setImage(patternImage(first, QImage::Format_RGB32));
    QImage* mask = f.canvas->mask();
    QVERIFY(mask);
    QCOMPARE(mask->size(), first);
    // A shallow copy shares the mask's pixels until the mask object is deleted.
    const QImage probe = *mask;

    f.setImage(patternImage(second, QImage::Format_RGB32));
    // isDetached() turns true once the probe is the only holder of the pixels. A kept mask must
    // therefore be neither deleted nor written to, since writing would also split it from the
    // probe.
    QCOMPARE(probe.isDetached(), !kept);
    QImage* now = f.canvas->mask();
    QCOMPARE(now->size(), second);
    QCOMPARE(now->format(), QImage::Format_ARGB32);
    for (int y = 0; y < now->height(); ++y) {
        // Reading the row as QRgb is valid because the format was just checked to be ARGB32. Zero
        // means fully transparent black.
        const auto* row = reinterpret_cast<const QRgb*>(now->constScanLine(y));
        QVERIFY(std::all_of(row, row + now->width(), [](QRgb pixel) { return pixel == 0; }));
    }
}

void TestScribbleArea::closingImage()
{
    Fixture f;
    f.setImage(patternImage(QSize(100, 50), QImage::Format_RGB32));
    f.canvas->undoStack()->push(new QUndoCommand(QStringLiteral("edit")));
    const QImage maskProbe = *f.canvas->mask();
    f.tool->calls.clear();

    f.canvas->setImage(nullptr);
    QCOMPARE(f.canvas->image(), nullptr);
    QCOMPARE(f.canvas->undoStack()->count(), 0);
    // Closing does not notify the tool, unlike setting an image.
    QCOMPARE(f.tool->count("imagesChanged"), 0);
    // The probe still shares its pixels, so the mask object outlives the image it was made for.
    QVERIFY(!maskProbe.isDetached());
    QCOMPARE(f.canvas->size(), QSize(0, 0));
}

void TestScribbleArea::viewOriginal_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("format");

    QTest::newRow("RGB32") << QSize(100, 50) << int(QImage::Format_RGB32);
    QTest::newRow("ARGB32, odd size") << QSize(37, 23) << int(QImage::Format_ARGB32);
    // Image rows are padded to multiples of 4 bytes: 101 pixels of 3 bytes are 303, stored as 304.
    // In the next row, 33 grey bytes take 36. A copy that assumes tight rows would skew these
    // pictures.
    QTest::newRow("RGB888, padded rows") << QSize(101, 17) << int(QImage::Format_RGB888);
    QTest::newRow("Grayscale8, padded rows") << QSize(33, 9) << int(QImage::Format_Grayscale8);
    QTest::newRow("one row") << QSize(40, 1) << int(QImage::Format_RGB32);
}

void TestScribbleArea::viewOriginal()
{
    QFETCH(QSize, size);
    QFETCH(int, format);

    Fixture f;
    const QImage original = patternImage(size, QImage::Format(format));
    QImage* working = f.setImage(original, 2.0f);
    f.tool->overlayPixel = QPoint(size.width() / 2, size.height() / 2);
    // For 100 x 50 the rectangle is 51 x 26 and ends at pixel (50, 25), which is the overlay
    // pixel. Both pixels probed below are thus edited ones.
    editInPlace(f.canvas, *working, QRect(QPoint(0, 0), size / 2 + QSize(1, 1)));
    const QImage edited = working->copy();
    // Guards the test itself: without a real change, the comparisons below could not tell the two
    // pictures apart.
    QVERIFY(edited != original);

    f.canvas->setViewOriginal(true);
    QVERIFY(f.canvas->isViewingOriginal());
    // The unedited picture is a separate object; the working image is not overwritten to show it.
    QVERIFY(f.canvas->image() != working);
    QCOMPARE(f.canvas->image()->format(), original.format());
    QVERIFY(*f.canvas->image() == original);
    // On screen: the unedited pixels, and no overlay from the tool.
    f.tool->calls.clear();
    QImage shot = f.shot();
    QCOMPARE(f.tool->count("paint"), 0);
    const QPoint firstPixel = f.canvas->mapFromImage(QPoint(0, 0));
    QCOMPARE(shot.pixel(firstPixel), original.convertToFormat(QImage::Format_RGB32).pixel(0, 0));
    const QPoint overlayAt = f.canvas->mapFromImage(f.tool->overlayPixel);
    QVERIFY(shot.pixel(overlayAt) != qRgb(255, 0, 0));

    f.canvas->setViewOriginal(false);
    QVERIFY(!f.canvas->isViewingOriginal());
    // The very same object must return, not an equal copy, because pointers to the working image
    // are held outside the canvas, as here.
    QCOMPARE(f.canvas->image(), working);
    QVERIFY(*working == edited);
    shot = f.shot();
    QCOMPARE(shot.pixel(firstPixel), edited.convertToFormat(QImage::Format_RGB32).pixel(0, 0));
    QCOMPARE(shot.pixel(overlayAt), qRgb(255, 0, 0));

    // Held a second time, the same original comes back.
    f.canvas->setViewOriginal(true);
    // The second look must again start from the first byte of what was kept.
    QVERIFY(*f.canvas->image() == original);
    f.canvas->setViewOriginal(false);
    QCOMPARE(f.canvas->image(), working);
}

void TestScribbleArea::viewOriginalWhenUnreadable_data()
{
    QTest::addColumn<QString>("failure");

    QTest::newRow("file shorter than the image") << QStringLiteral("short");
    QTest::newRow("empty file") << QStringLiteral("empty");
    QTest::newRow("file closed") << QStringLiteral("closed");
}

void TestScribbleArea::viewOriginalWhenUnreadable()
{
    QFETCH(QString, failure);

    Fixture f;
    const QImage original = patternImage(QSize(64, 40), QImage::Format_RGB32);
    QImage* working = f.setImage(original);
    QTemporaryFile* file = f.canvas->originalFile();
    QVERIFY(file);
    // 64 x 40 pixels of 4 bytes are 10240 bytes, so this leaves 10239: the smallest possible
    // shortfall must already count as unreadable.
    if (failure == "short")
        QVERIFY(file->resize(file->size() - 1));
    else if (failure == "empty")
        QVERIFY(file->resize(0));
    else
        file->close();
    editInPlace(f.canvas, *working, QRect(5, 5, 10, 10));
    const QImage edited = working->copy();

    f.canvas->setViewOriginal(true);
    // When the original cannot be read back, the canvas stays on the working image and does not
    // show a partial picture.
    QCOMPARE(f.canvas->image(), working);
    QVERIFY(*working == edited);
    QVERIFY(!f.shot().isNull());

    f.canvas->setViewOriginal(false);
    QCOMPARE(f.canvas->image(), working);
    QVERIFY(*working == edited);
    QCOMPARE(f.shot().pixel(f.canvas->mapFromImage(QPoint(6, 6))), qRgb(10, 250, 10));
}

void TestScribbleArea::viewOriginalWithoutTemporaryFile_data()
{
    QTest::addColumn<bool>("fullDisk");

    QTest::newRow("temporary folder unusable") << false;
    QTest::newRow("disk full") << true;
}

// When no temporary file takes the unedited image, the canvas keeps it in memory: View Original
// still shows it, not the edited picture.
void TestScribbleArea::viewOriginalWithoutTemporaryFile()
{
    QFETCH(bool, fullDisk);

    Fixture f;
    const QImage original = patternImage(QSize(64, 40), QImage::Format_RGB32);
    QImage* working;
    {
        // A plain file named as the temporary folder: nothing can be created inside it. A file
        // size limit of 0 lets the file be made but not written, as on a full disk.
        QTemporaryFile notAFolder;
        // This file must be created before TMPDIR changes, since it needs a usable temporary
        // folder itself.
        QVERIFY(notAFolder.open());
        RestoreEnvironment restore("TMPDIR");
        rlimit saved{};
        getrlimit(RLIMIT_FSIZE, &saved);
        if (fullDisk) {
            // A write beyond the size limit raises SIGXFSZ, which by default ends the process.
            // Ignored, it lets the write fail with an error instead.
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit none = saved;
            // Only the soft limit drops. The hard limit stays, so the process may raise the soft
            // one again below.
            none.rlim_cur = 0;
            setrlimit(RLIMIT_FSIZE, &none);
        } else {
            qputenv("TMPDIR", QFile::encodeName(notAFolder.fileName()));
        }
        working = f.setImage(original);
        QTemporaryFile* file = f.canvas->originalFile();
        // The limit is lifted before the first check, because a failing check returns from the
        // function and would leave later tests unable to write files.
        setrlimit(RLIMIT_FSIZE, &saved);
        // On a full disk the file object exists though its contents could not be written; in an
        // unusable folder there is none.
        QCOMPARE(file != nullptr, fullDisk);
        QVERIFY(f.canvas->mask());
        QCOMPARE(f.tool->count("imagesChanged"), 1);
    }
    editInPlace(f.canvas, *working, QRect(5, 5, 10, 10));
    const QImage edited = working->copy();
    QVERIFY(edited != original);

    f.canvas->setViewOriginal(true);
    QVERIFY(f.canvas->image() != working);
    QVERIFY(*f.canvas->image() == original);
    QCOMPARE(f.shot().pixel(f.canvas->mapFromImage(QPoint(6, 6))), original.pixel(6, 6));

    f.canvas->setViewOriginal(false);
    QCOMPARE(f.canvas->image(), working);
    QVERIFY(*working == edited);
    QCOMPARE(f.shot().pixel(f.canvas->mapFromImage(QPoint(6, 6))), qRgb(10, 250, 10));

    // The original stays with the image, for every later look.
    f.canvas->setViewOriginal(true);
    QVERIFY(*f.canvas->image() == original);
    f.canvas->setViewOriginal(false);
    QCOMPARE(f.canvas->image(), working);
}

void TestScribbleArea::overlayInImageCoordinates_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<float>("zoom");
    QTest::addColumn<QPoint>("pixel");
    QTest::addColumn<QRect>("painted"); // in widget coordinates

    // 300 x 300 canvas.
    QTest::newRow("zoom 1") << QSize(100, 50) << 1.0f << QPoint(10, 5) << QRect(110, 130, 1, 1);
    // The scaled image is centred: 200 x 100 leaves offsets of 50 and 100, and pixel (10, 5) adds
    // 20 and 10, giving (70, 110). At zoom 3, 99 x 63 leaves 100.5 and 118.5, cut to 100 and 118.
    // An image larger than the canvas starts at 0.
    QTest::newRow("zoom 2") << QSize(100, 50) << 2.0f << QPoint(10, 5) << QRect(70, 110, 2, 2);
    QTest::newRow("zoom 3, truncated offset")
        << QSize(33, 21) << 3.0f << QPoint(0, 20) << QRect(100, 178, 3, 3);
    QTest::newRow("not centred") << QSize(400, 400) << 1.0f << QPoint(299, 299)
                                 << QRect(299, 299, 1, 1);
}

void TestScribbleArea::overlayInImageCoordinates()
{
    QFETCH(QSize, size);
    QFETCH(float, zoom);
    QFETCH(QPoint, pixel);
    QFETCH(QRect, painted);

    Fixture f;
    f.setImage(patternImage(size, QImage::Format_RGB32), zoom);
    f.tool->overlayPixel = pixel;
    const QImage shot = f.shot();
    const QRgb red = qRgb(255, 0, 0);
    // The loop takes in a ring one pixel wide around the expected area, so an overlay that is too
    // large or displaced fails as well as one that is too small.
    for (int y = painted.top() - 1; y <= painted.bottom() + 1; ++y) {
        for (int x = painted.left() - 1; x <= painted.right() + 1; ++x) {
            if (shot.rect().contains(x, y))
                QCOMPARE(shot.pixel(x, y) == red, painted.contains(x, y));
        }
    }
}

void TestScribbleArea::inputReachesToolOnlyWithImage()
{
    Fixture f;
    const QPoint at(150, 150);
    // The events are built by hand because QTest's helpers do not give back the accepted flag,
    // which tells whether the canvas kept the event.
    auto press = [&] {
        QMouseEvent event(QEvent::MouseButtonPress, at, f.canvas->mapToGlobal(at), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(f.canvas, &event);
        return event.isAccepted();
    };
    auto move = [&] {
        QMouseEvent event(QEvent::MouseMove, at, f.canvas->mapToGlobal(at), Qt::NoButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(f.canvas, &event);
        return event.isAccepted();
    };

    // Without an image the canvas swallows the mouse: the tool sees nothing and nothing pans.
    QVERIFY(press());
    QVERIFY(move());
    QCOMPARE(f.tool->mouseCalls(), 0);

    // With one, the tool sees each event, which then goes on, unaccepted, to the scroll area.
    f.setImage(patternImage(QSize(100, 50), QImage::Format_RGB32));
    QVERIFY(!press());
    QVERIFY(!move());
    QCOMPARE(f.tool->count("press"), 1);
    QCOMPARE(f.tool->count("move"), 1);

    QKeyEvent key(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QApplication::sendEvent(f.canvas, &key);
    QVERIFY(!key.isAccepted());
    QCOMPARE(f.tool->count("key"), 1);
}

void TestScribbleArea::setDonorKeepsHistory()
{
    Fixture f;
    f.setImage(patternImage(QSize(100, 50), QImage::Format_RGB32));
    f.canvas->undoStack()->push(new QUndoCommand(QStringLiteral("edit")));
    f.tool->calls.clear();

    QImage donor = patternImage(QSize(90, 60), QImage::Format_RGB32);
    // The area stops at row 49 of a donor 60 rows high, so it cannot be mistaken for the donor's
    // full rectangle.
    const QPolygon area({QPoint(0, 0), QPoint(89, 0), QPoint(89, 49), QPoint(0, 49)});
    f.canvas->setDonor(&donor, area);
    // The canvas refers to the caller's image and makes no copy, so the donor must live as long as
    // it is set. Here it is unset before the local image goes.
    QCOMPARE(f.canvas->donor(), &donor);
    QCOMPARE(f.canvas->donorArea(), area);
    QCOMPARE(f.tool->count("imagesChanged"), 1);
    QCOMPARE(f.canvas->undoStack()->count(), 1);

    f.canvas->setDonor(nullptr, QPolygon());
    QCOMPARE(f.canvas->donor(), nullptr);
    QVERIFY(f.canvas->donorArea().isEmpty());
    QCOMPARE(f.tool->count("imagesChanged"), 2);
}

void TestScribbleArea::cursorFollowsZoom()
{
    Fixture f;
    f.setImage(patternImage(QSize(100, 50), QImage::Format_RGB32));
    f.tool->calls.clear();
    f.canvas->setZoomFactor(3.0f);
    QCOMPARE(f.tool->count("updateCursor"), 1);
    QCOMPARE(f.canvas->cursor().shape(), Qt::CrossCursor);

    f.canvas->showToolCursor(false);
    // Without this attribute the widget has no cursor of its own and shows its parent's.
    QVERIFY(!f.canvas->testAttribute(Qt::WA_SetCursor));
    f.canvas->showToolCursor(true);
    // One call came from the zoom and one from showing the cursor again; hiding it asks the tool
    // nothing.
    QCOMPARE(f.tool->count("updateCursor"), 2);
    QCOMPARE(f.canvas->cursor().shape(), Qt::CrossCursor);
}

void TestScribbleArea::wheelWithoutImage()
{
    Fixture f;
    QSignalSpy spy(f.canvas, &ScribbleArea::ensureVisible);
    const QPoint at(150, 150);
    // An angle delta of 120 is one notch of a common wheel, enough to zoom if an image were there.
    QWheelEvent wheel(at, f.canvas->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(f.canvas, &wheel);
    QVERIFY(wheel.isAccepted());
    QCOMPARE(f.canvas->zoomFactor(), 1.0f);
    QCOMPARE(spy.count(), 0);
    QCOMPARE(f.tool->count("updateCursor"), 0);
}

// Widgets need a QApplication, which this macro creates. The moc file is included because the
// Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestScribbleArea)
#include "test_scribblearea.moc"
