// Open files of the real main window: a long history holds no more descriptors than a short one,
// and a save that fails, for want of descriptors or of permission, says why and keeps every edit.

#include "mainwindow/mainwindowtest.h"

#include "core/undotile.h"
#include "tempfolder.h"
#include "widgets/dialogs/qualitydlg.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThreadPool>
#include <QUndoStack>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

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

// While lowered, the process may open no file: its limit stands at the lowest free descriptor.
class NoFreeDescriptors
{
public:
    ~NoFreeDescriptors() { restore(); }

    void lower()
    {
        getrlimit(RLIMIT_NOFILE, &m_saved);
        const int lowestFree = ::open("/", O_RDONLY | O_CLOEXEC);
        ::close(lowestFree);
        rlimit none = m_saved;
        none.rlim_cur = rlim_t(lowestFree);
        m_lowered = setrlimit(RLIMIT_NOFILE, &none) == 0;
    }

    void restore()
    {
        if (m_lowered)
            setrlimit(RLIMIT_NOFILE, &m_saved);
        m_lowered = false;
    }

private:
    rlimit m_saved{};
    bool m_lowered = false;
};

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
    void failedSaveSaysWhy_data();
    void failedSaveSaysWhy();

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

// Every step keeps its tiles in files of its own, opened only while they are written or read and
// removed with the window.
void TestMainWindowOpenFiles::longHistoryHoldsNoDescriptors()
{
    if (openDescriptors() < 0)
        QSKIP("the system does not list a process's open files in /proc/self/fd");
    QTemporaryDir temporary;
    const TempFolder folder(QFile::encodeName(temporary.path()));
    const QDir tiles(temporary.path());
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
    QCOMPARE(tiles.entryList(QDir::Files).size(), 2 * strokes);

    destroyWindows();
    UndoTile::writerPool().waitForDone();
    QCOMPARE(tiles.entryList(QDir::Files), QStringList());
}

void TestMainWindowOpenFiles::failedSaveSaysWhy_data()
{
    QTest::addColumn<QString>("road");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("cause");
    const QString noDescriptor = QStringLiteral("The program has too many files open.");
    QTest::newRow("Ctrl+S, no descriptor left") << "save"
                                                << "descriptors" << noDescriptor;
    QTest::newRow("Save As, no descriptor left") << "save as"
                                                 << "descriptors" << noDescriptor;
    QTest::newRow("Ctrl+S, a file nobody may write")
        << "save"
        << "read-only" << QStringLiteral("Permission denied.");
}

void TestMainWindowOpenFiles::failedSaveSaysWhy()
{
    QFETCH(QString, road);
    QFETCH(QString, fault);
    QFETCH(QString, cause);

    MainWindow* window = windowWithDonor(QSize(200, 150));
    QVERIFY(window);
    ScribbleArea* area = canvas(window);
    for (int i = 0; i < 3; ++i)
        stroke(area, wanderingStroke(i, area->image()->size()));
    const QImage edited = *area->image();
    UndoTile::writerPool().waitForDone();
    const QString current = window->windowFilePath();
    QFile file(current);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray onDisk = file.readAll();
    file.close();
    const QString savedAs = dir.filePath(QStringLiteral("saved-as.jpg"));
    QFile::remove(savedAs);
    const QString target = road == QLatin1String("save") ? current : savedAs;

    const QFile::Permissions permissions = QFile::permissions(current);
    if (fault == QLatin1String("read-only"))
        QVERIFY(QFile::setPermissions(current, QFile::ReadOwner | QFile::ReadGroup));
    NoFreeDescriptors limit;
    QString message;
    {
        ModalScript script;
        if (road == QLatin1String("save")) {
            if (fault == QLatin1String("descriptors"))
                limit.lower();
            script.add(answerMessage(&message));
            QTest::keyClick(window, Qt::Key_S, Qt::ControlModifier);
        } else {
            // The file dialog holds descriptors of its own; they run out once it has gone.
            FileChoice jpeg;
            jpeg.nameFilter = QStringLiteral("JPEG (*.jpg *.jpeg)");
            script.add(chooseFile(target, jpeg));
            script.add(answerWith<QualityDlg>([&limit](QualityDlg* dialog) {
                limit.lower();
                dialog->accept();
            }));
            script.add(answerMessage(&message));
            command(window, QStringLiteral("saveAsAct"))->trigger();
        }
        QTRY_VERIFY(script.done());
    }
    limit.restore();
    QFile::setPermissions(current, permissions);

    QCOMPARE(message, QStringLiteral("Cannot write file %1.\n").arg(target) + cause);
    QVERIFY(window->isWindowModified());
    QCOMPARE(window->windowFilePath(), current);
    QCOMPARE(area->undoStack()->count(), 3);
    QCOMPARE(*area->image(), edited);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), onDisk);
    file.close();
    QCOMPARE(QFileInfo::exists(target), road == QLatin1String("save"));

    // With the fault gone the same edits are saved.
    QVERIFY(activated(window));
    ModalScript none({answerMessage(&message)});
    message.clear();
    QTest::keyClick(window, Qt::Key_S, Qt::ControlModifier);
    QVERIFY2(message.isEmpty(), qPrintable(message));
    QVERIFY(!window->isWindowModified());
    QCOMPARE(QImage(current).convertToFormat(QImage::Format_RGB32), edited);
}

QTEST_MAIN(TestMainWindowOpenFiles)
#include "test_mainwindow_openfiles.moc"
