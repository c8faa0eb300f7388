// Open files of the real main window: a long history holds no more descriptors than a short one.

#include "mainwindow/mainwindowtest.h"

#include "tools/undotile.h"

#include <QDir>
#include <QThreadPool>
#include <QUndoStack>

using namespace mwtest;
using namespace testsupport;

namespace {

// The descriptors this process holds, counted where the system lists them; -1 where it does not.
int openDescriptors()
{
    const QDir listed(QStringLiteral("/proc/self/fd"));
    if (!listed.exists())
        return -1;
    return int(listed.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size());
}

// A dialog took the focus; the window's keys work again once it is active.
bool activated(QWidget* window)
{
    QApplication::setActiveWindow(window);
    return QTest::qWaitForWindowActive(window);
}

// A short stroke of the i-th kind: they wander over the whole photo and cross each other.
QVector<QPoint> wanderingStroke(int i, const QSize& size)
{
    const QPoint from((i * 37) % size.width(), (i * 23) % size.height());
    const QPoint to((i * 53 + 40) % size.width(), (i * 71 + 20) % size.height());
    return {from, (from + to) / 2, to};
}

} // namespace

class TestMainWindowOpenFiles : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void longHistoryHoldsNoDescriptors();

private:
    // A shown window with a photo of size from dir and its negative as the donor.
    MainWindow* windowWithDonor(const QSize& size);

    QTemporaryDir dir;
};

void TestMainWindowOpenFiles::initTestCase()
{
    initApplication();
    QVERIFY(dir.isValid());
}

void TestMainWindowOpenFiles::init()
{
    resetSettings(quietSettings());
}

void TestMainWindowOpenFiles::cleanup()
{
    dropPendingAnswers();
    destroyWindows();
}

MainWindow* TestMainWindowOpenFiles::windowWithDonor(const QSize& size)
{
    const QImage main = photoScene(size, false);
    QImage alternate = main;
    alternate.invertPixels();
    const QString mainPath = dir.filePath(QStringLiteral("main.png"));
    const QString altPath = dir.filePath(QStringLiteral("alternate.png"));
    if (!main.save(mainPath) || !alternate.save(altPath))
        return nullptr;
    MainWindow* window = shownWindow();
    window->loadFile(mainPath);
    addAlternate(window, altPath);
    return activated(window) && canvas(window)->donor() ? window : nullptr;
}

// Every step keeps its tiles in files of its own, opened only while they are written or read.
void TestMainWindowOpenFiles::longHistoryHoldsNoDescriptors()
{
    if (openDescriptors() < 0)
        QSKIP("the system does not list a process's open files in /proc/self/fd");
    const QSize size(200, 150);
    MainWindow* window = windowWithDonor(size);
    QVERIFY(window);
    ScribbleArea* area = canvas(window);
    markerSizeBox(window)->slider->setValue(9);
    const QImage original = *area->image();

    // A few strokes first, so that the tiles' writers and whatever a first stroke loads are there.
    const int warmUp = 10;
    const int strokes = 1000;
    for (int i = 0; i < warmUp; ++i)
        stroke(area, wanderingStroke(i, size));
    UndoTile::writerPool().waitForDone();
    const int before = openDescriptors();

    // Every hundredth state, to be met again on the way down and up.
    QMap<int, QImage> states;
    for (int i = warmUp; i < strokes; ++i) {
        stroke(area, wanderingStroke(i, size));
        if ((i + 1) % 100 == 0)
            states.insert(i + 1, *area->image());
    }
    QCOMPARE(area->undoStack()->count(), strokes);
    UndoTile::writerPool().waitForDone();
    const int after = openDescriptors();
    qInfo("open descriptors: %d after %d strokes, %d after %d", before, warmUp, after, strokes);
    // Each writer thread may hold the file it writes and its own event dispatcher's descriptor.
    const int allowed = 2 * UndoTile::writerPool().maxThreadCount() + 4;
    QVERIFY2(after - before <= allowed,
             qPrintable(QStringLiteral("%1 more descriptors after %2 more strokes")
                            .arg(after - before)
                            .arg(strokes - warmUp)));

    const QImage edited = *area->image();
    QVERIFY(edited != original);
    QAction* undo = command(window, QStringLiteral("undoAct"));
    QAction* redo = command(window, QStringLiteral("redoAct"));
    for (int i = strokes; i > 0; --i) {
        if (states.contains(i))
            QVERIFY2(*area->image() == states.value(i), qPrintable(QString::number(i)));
        undo->trigger();
    }
    QCOMPARE(area->undoStack()->index(), 0);
    QCOMPARE(*area->image(), original);
    for (int i = 1; i <= strokes; ++i) {
        redo->trigger();
        if (states.contains(i))
            QVERIFY2(*area->image() == states.value(i), qPrintable(QString::number(i)));
    }
    QCOMPARE(*area->image(), edited);
    QVERIFY(openDescriptors() - before <= allowed);
}

QTEST_MAIN(TestMainWindowOpenFiles)
#include "test_mainwindow_openfiles.moc"
