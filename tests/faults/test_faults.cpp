// Faults of the machine and of the files, met by the real main window: a temporary folder that
// cannot be used, a photo that goes away before it is read, a save folder that goes away, a
// damaged settings store, and main images of extreme shapes. The window gives its message or
// carries on; no edit is lost and nothing crashes.

#include "mainwindow/mainwindowtest.h"
#include "tempfolder.h"

#include "widgets/dialogs/qualitydlg.h"
#include "widgets/tools/autotool.h"
#include "widgets/tools/markertool.h"

#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QStatusBar>
#include <QTemporaryFile>
#include <QTranslator>
#include <QUndoStack>

#include <csignal>
#include <sys/resource.h>

using namespace mwtest;
using namespace testsupport;

namespace {

// QImage comparison also takes the pixel format into account, so a loaded file is brought to RGB32
// before it is compared with the image on the canvas. A file that cannot be read gives a null
// image, which equals no edited one.
QImage read(const QString& path)
{
    return QImage(path).convertToFormat(QImage::Format_RGB32);
}

// The caller stores the returned window in the fixture's QPointer, and cleanup() disposes of it. A
// window that is not exposed in time produces a warning and the test goes on.
MainWindow* newWindow()
{
    auto* window = new MainWindow;
    window->resize(1000, 760);
    window->show();
    if (!QTest::qWaitForWindowExposed(window))
        qWarning("the main window was not exposed");
    QApplication::setActiveWindow(window);
    QCoreApplication::processEvents();
    return window;
}

// Hovers over image point p in auto mode and clicks there.
void autoClick(ScribbleArea* area, const QPoint& p)
{
    // onCanvas() turns the image point into widget coordinates, so callers can use the same image
    // point at different zoom levels. sendEvent() delivers the move at once, so the area has
    // handled the hover before the click arrives.
    const QPoint at = onCanvas(area, p);
    QMouseEvent move(QEvent::MouseMove, at, area->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(area, &move);
    QTest::mouseClick(area, Qt::LeftButton, Qt::NoModifier, at);
}

QToolButton* viewOriginalButton(MainWindow* window)
{
    // Found by object name; the result is null if no button has that name.
    return window->findChild<QToolButton*>(QStringLiteral("viewOriginalBtn"));
}

// The image on display while the View Original button is held down.
QImage heldOriginal(MainWindow* window)
{
    // The press and the release are separate so that the image can be taken in between. The
    // repaint makes the window draw while the button is down. The copy is an independent value, so
    // it still holds the original after the release brings the edits back.
    QToolButton* button = viewOriginalButton(window);
    QTest::mousePress(button, Qt::LeftButton);
    window->repaint();
    const QImage shown = *canvas(window)->image();
    QTest::mouseRelease(button, Qt::LeftButton);
    return shown;
}

// Writes stop at zero bytes for files of this process, as on a full disk; restored on destruction.
class FullDisk
{
public:
    FullDisk()
    {
        // Going over the file size limit raises SIGXFSZ, whose default action ends the process.
        // With the signal ignored, the write fails with an error instead, which the program can
        // handle. Files can still be created and read.
        getrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, SIG_IGN);
        // Lowers just the soft limit. The hard limit keeps its value, so an unprivileged process
        // can raise the soft one again in the destructor.
        rlimit none = saved;
        none.rlim_cur = 0;
        setrlimit(RLIMIT_FSIZE, &none);
    }
    ~FullDisk() { setrlimit(RLIMIT_FSIZE, &saved); }

private:
    // The limits found at construction. Lifetimes must not overlap: a second object made while the
    // first is alive would save a limit of zero. For this reason the tests call reset() before
    // creating another one.
    rlimit saved{};
};

QString settingsPath()
{
    // Follows the layout QSettings uses for its native format on Unix: a folder for the
    // organization and in it a file named after the application. It has to match the names the
    // application sets, or the tests would damage a file that nobody reads.
    return qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Kestrova/Quorvane.conf");
}

} // namespace

// Runs each data row in the same frame: init() rebuilds the settings folder, the test creates a
// window and brings on its fault, and cleanup() destroys the window and clears the store, even
// after a failed check. Faults held by local objects end when the test function returns, so they
// are gone before cleanup() runs.
class FaultsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void temporaryFolderUnusable_data();
    void temporaryFolderUnusable();
    void photoGoneBeforeTheRead_data();
    void photoGoneBeforeTheRead();
    void saveFolderDisappears_data();
    void saveFolderDisappears();
    void damagedSettings_data();
    void damagedSettings();
    void extremeShapesThroughEveryToolAndZoom_data();
    void extremeShapesThroughEveryToolAndZoom();

private:
    // Shared by the tests and their rows, so files with fixed names are overwritten or removed
    // first. A test that has to delete a folder uses one of its own.
    QTemporaryDir dir;
    // Becomes null by itself when the window is deleted, which lets damagedSettings() wait for the
    // deletion and cleanup() skip a window that has gone.
    QPointer<MainWindow> window;
};

void FaultsTest::initTestCase()
{
    // The tests empty the settings folder; only a private one given by CTest may be emptied (an
    // empty name would be the current folder).
    if (qEnvironmentVariable("XDG_CONFIG_HOME").isEmpty())
        QSKIP("run through CTest, which gives the tests a private settings folder");
    // Comes after the skip, so nothing is set up against a user's own settings. A skip in
    // initTestCase() also skips the test functions.
    initApplication();
    QVERIFY(dir.isValid());
}

void FaultsTest::init()
{
    // Deletes the folder as a whole, since a damaged store may be a file or a folder in the wrong
    // place, and then writes known settings into an empty one.
    QDir(qEnvironmentVariable("XDG_CONFIG_HOME")).removeRecursively();
    QDir().mkpath(qEnvironmentVariable("XDG_CONFIG_HOME"));
    resetSettings(quietSettings());
}

void FaultsTest::cleanup()
{
    // Edits left by the test would otherwise still count as unsaved while the windows are being
    // destroyed.
    if (window)
        window->setWindowModified(false);
    destroyWindows();
    // Three removals for the three shapes a row can leave behind: the settings file itself, a
    // plain file in place of its folder, and a folder with whatever is in it. A call that does not
    // fit the present shape fails without effect.
    QFile::remove(settingsPath());
    QFile::remove(QFileInfo(settingsPath()).path());
    QDir(QFileInfo(settingsPath()).path()).removeRecursively();
}

void FaultsTest::temporaryFolderUnusable_data()
{
    QTest::addColumn<QByteArray>("folder");
    QTest::addColumn<bool>("full");
    QTest::addColumn<bool>("fromOpening");

    // A path below a regular file can never be created, unlike a missing folder, which a program
    // could make.
    const QString regularFile = dir.filePath(QStringLiteral("plain-file"));
    QFile file(regularFile);
    file.open(QIODevice::WriteOnly);
    file.write("x");
    file.close();
    struct Case
    {
        const char* name;
        QByteArray folder;
        bool full;
    };
    // Each case denies the temporary file in its own way. The first four name a place where no
    // file can be created; the last names the usual folder and relies on the size limit, so
    // creation works and writing fails.
    const Case cases[] = {
        {"missing folder", QFile::encodeName(dir.filePath(QStringLiteral("gone/deeper"))), false},
        {"under a regular file", QFile::encodeName(regularFile + QStringLiteral("/tmp")), false},
        {"inside /proc", QByteArrayLiteral("/proc/self"), false},
        {"the full device", QByteArrayLiteral("/dev/full"), false},
        {"full disk", QFile::encodeName(QDir::tempPath()), true},
    };
    // Five cases, each broken before the photo is opened or only before the first edit, make ten
    // rows.
    for (const Case& c : cases) {
        QTest::addRow("%s, from opening", c.name) << c.folder << c.full << true;
        QTest::addRow("%s, from editing", c.name) << c.folder << c.full << false;
    }
}

void FaultsTest::temporaryFolderUnusable()
{
    QFETCH(QByteArray, folder);
    QFETCH(bool, full);
    QFETCH(bool, fromOpening);

    const QSize size(160, 120);
    const QImage main = photoScene(size, false);
    const QImage clean = photoScene(size, true);
    const QString mainPath = dir.filePath(QStringLiteral("main.png"));
    const QString altPath = dir.filePath(QStringLiteral("alt.png"));
    // The test's own files are written while the disk still works; under the size limit these
    // saves would fail.
    QVERIFY(main.save(mainPath));
    QVERIFY(clean.save(altPath));

    window = newWindow();
    ScribbleArea* area = canvas(window);
    std::unique_ptr<TempFolder> temporary;
    std::unique_ptr<FullDisk> fullDisk;
    // Called once per row, at one of two moments. The folder is redirected first and, in the
    // full-disk rows, the size limit follows.
    const auto breakTemporaryFolder = [&] {
        temporary = std::make_unique<TempFolder>(folder);
        if (full)
            fullDisk = std::make_unique<FullDisk>();
    };

    // From here the fault covers the opening itself, and the photo must still arrive pixel for
    // pixel.
    if (fromOpening)
        breakTemporaryFolder();
    window->loadFile(mainPath);
    QVERIFY(area->image());
    QCOMPARE(*area->image(), main);
    // The alternate is added without the size limit; the branch below puts it back for the edits.
    // The redirected folder stays in force throughout.
    fullDisk.reset();
    addAlternate(window, altPath);
    QVERIFY(area->donor());
    // The rows that open normally meet the fault here, before the first edit.
    if (!fromOpening)
        breakTemporaryFolder();
    else if (full)
        fullDisk = std::make_unique<FullDisk>();

    // The marker over the red object, then a click on the green one in auto mode.
    stroke(area, {QPoint(30, 40), QPoint(40, 45), QPoint(45, 50)});
    // A stroke through three points has to count as one undo step.
    QCOMPARE(area->undoStack()->count(), 1);
    QVERIFY(*area->image() != main);
    command(window, QStringLiteral("autoModeAct"))->trigger();
    // The cast relies on the auto mode action having just made the AutoTool current. Without any
    // polygon there would be nothing for the click below to fill.
    QVERIFY(!static_cast<AutoTool*>(area->currentTool())->polygons().isEmpty());
    autoClick(area, QPoint(100, 45));
    QCOMPARE(area->undoStack()->count(), 2);
    const QImage edited = *area->image();
    // The donor's pixel, blended toward the surroundings by a level or two.
    const QRgb filled = edited.pixel(100, 45), donor = area->donor()->pixel(100, 45);
    // Sums the differences of the three channels: two levels in each of red, green and blue give 6
    // and still pass.
    QVERIFY(std::abs(qRed(filled) - qRed(donor)) + std::abs(qGreen(filled) - qGreen(donor))
                + std::abs(qBlue(filled) - qBlue(donor))
            <= 6);
    QVERIFY(window->isWindowModified());

    // Viewing the original shows it, from memory when no temporary file could take it; letting
    // go brings the edits back.
    const QImage shown = heldOriginal(window);
    QCOMPARE(shown, main);
    QCOMPARE(*area->image(), edited);

    // Two undos for the two steps counted above, the stroke and the click; the two redos must then
    // restore the same pixels.
    command(window, QStringLiteral("undoAct"))->trigger();
    command(window, QStringLiteral("undoAct"))->trigger();
    QCOMPARE(*area->image(), main);
    command(window, QStringLiteral("redoAct"))->trigger();
    command(window, QStringLiteral("redoAct"))->trigger();
    QCOMPARE(*area->image(), edited);

    // Both faults end before the save, which is meant to succeed and show that the edits survived.
    fullDisk.reset();
    temporary.reset();
    const QString saved = dir.filePath(QStringLiteral("saved.png"));
    // The folder is shared between rows, so an earlier row's result goes first; a stale file could
    // also pass for a fresh save.
    QFile::remove(saved);
    QString message;
    // The second answer is there in case an error box appears: its text then shows up in the
    // failed check, instead of the box blocking the test.
    ModalScript script({chooseFile(saved), answerMessage(&message)});
    command(window, QStringLiteral("saveAsAct"))->trigger();
    QVERIFY2(message.isEmpty(), qPrintable(message));
    // PNG is lossless, so the file can be compared exactly.
    QCOMPARE(read(saved), edited);
}

void FaultsTest::photoGoneBeforeTheRead_data()
{
    QTest::addColumn<QString>("name");
    // A negative number deletes the file; zero or more is the size it is cut to.
    QTest::addColumn<int>("keptBytes");
    QTest::addColumn<QString>("cause");

    const QString gone = QStringLiteral("The file or its folder does not exist.");
    const QString damaged = QStringLiteral("The image is damaged or cut short.");
    QTest::newRow("deleted") << "photo.jpg" << -1 << gone;
    QTest::newRow("jpeg cut to its header") << "photo.jpg" << 400 << damaged;
    QTest::newRow("jpeg cut in the middle") << "photo.jpeg" << 3000 << damaged;
    QTest::newRow("jpeg emptied") << "photo.jpg" << 0 << damaged;
    QTest::newRow("png cut in the middle") << "photo.png" << 3000 << damaged;
    QTest::newRow("bmp cut in the middle") << "photo.bmp" << 3000 << damaged;
    QTest::newRow("tiff cut in the middle") << "photo.tif" << 3000 << damaged;
}

void FaultsTest::photoGoneBeforeTheRead()
{
    QFETCH(QString, name);
    QFETCH(int, keptBytes);
    QFETCH(QString, cause);

    const QString path = dir.filePath(name);
    // Written anew for each row, because earlier rows delete or cut a file of the same name. With
    // no format given, the suffix decides it.
    QVERIFY(photoScene(QSize(120, 90), false).save(path, nullptr, 95));
    window = newWindow();

    // The file is there when the dialog accepts it and goes, or shrinks, before the window reads
    // it.
    Answer choose = chooseFile(path);
    // Wraps the ordinary file choice. A false result is passed on untouched, so the file is not
    // harmed until the dialog has really been answered.
    Answer chooseThenBreak = [choose, path, keptBytes](QWidget* modal) {
        if (!choose(modal))
            return false;
        if (keptBytes < 0)
            QFile::remove(path);
        else
            QFile::resize(path, keptBytes);
        return true;
    };
    QString message;
    ModalScript script({chooseThenBreak, answerMessage(&message)});
    command(window, QStringLiteral("openAct"))->trigger();
    // Waits until both answers have been used, which proves that the error box came up as well as
    // the file dialog.
    QTRY_VERIFY(script.done());

    // A photo cut short is not opened as a partly grey image that could be saved over it.
    QCOMPARE(message, QStringLiteral("Cannot read file %1.\n").arg(path) + cause);
    // A failed opening has to leave the window as if nothing had been chosen: no image, no changes
    // and nothing to save.
    QVERIFY(!canvas(window)->image());
    QVERIFY(!window->isWindowModified());
    QVERIFY(!command(window, QStringLiteral("saveAct"))->isEnabled());
}

void FaultsTest::saveFolderDisappears_data()
{
    QTest::addColumn<bool>("saveAs");
    QTest::newRow("save as, while the quality is asked") << true;
    QTest::newRow("save, to the photo's own folder") << false;
}

void FaultsTest::saveFolderDisappears()
{
    QFETCH(bool, saveAs);

    // Separate folders, because the test deletes one of them while the alternate in the shared
    // folder must survive.
    QTemporaryDir photoDir;
    QTemporaryDir targetDir;
    const QSize size(160, 120);
    const QString photo = photoDir.filePath(QStringLiteral("photo.png"));
    QVERIFY(photoScene(size, false).save(photo));
    const QString alt = dir.filePath(QStringLiteral("alt.png"));
    QVERIFY(photoScene(size, true).save(alt));

    window = newWindow();
    ScribbleArea* area = canvas(window);
    window->loadFile(photo);
    addAlternate(window, alt);
    stroke(area, {QPoint(30, 40), QPoint(45, 50)});
    const QImage edited = *area->image();
    // The path and the recent files are noted before the failing save, so the checks afterwards
    // can show that it changed neither.
    const QString filePath = window->windowFilePath();
    const QStringList recent = storedKeys(QStringLiteral("RecentFileList"));

    QString message;
    QString target;
    if (saveAs) {
        target = targetDir.filePath(QStringLiteral("edited.jpg"));
        // Reacts to the quality dialog and to no other. The target folder existed when the name
        // was chosen and is gone by the time the dialog is accepted, so the failure falls on the
        // write itself.
        const Answer removeFolderThenAccept = [&targetDir](QWidget* modal) {
            auto* dialog = qobject_cast<QualityDlg*>(modal);
            if (!dialog)
                return false;
            targetDir.remove();
            dialog->accept();
            return true;
        };
        // The JPEG filter goes with the .jpg target, so that the save asks for a quality and gives
        // the answer above its moment.
        FileChoice jpeg;
        jpeg.nameFilter = QStringLiteral("JPEG (*.jpg *.jpeg)");
        ModalScript script(
            {chooseFile(target, jpeg), removeFolderThenAccept, answerMessage(&message)});
        command(window, QStringLiteral("saveAsAct"))->trigger();
        QTRY_VERIFY(script.done());
    } else {
        // A plain save goes back to the opened file, so removing the photo's folder is enough and
        // no file dialog has to be answered.
        target = filePath;
        QVERIFY(photoDir.remove());
        ModalScript script({answerMessage(&message)});
        command(window, QStringLiteral("saveAct"))->trigger();
        QTRY_VERIFY(script.done());
    }

    QCOMPARE(message,
             QStringLiteral("Cannot write file %1.\nThe file or its folder does not exist.")
                 .arg(target));
    QVERIFY(!QFileInfo::exists(target));
    // The window must go on counting the edits as unsaved; otherwise it could be closed without a
    // question and they would be lost.
    QVERIFY(window->isWindowModified());
    QCOMPARE(window->windowFilePath(), filePath);
    QCOMPARE(storedKeys(QStringLiteral("RecentFileList")), recent);
    QCOMPARE(*area->image(), edited);
    QCOMPARE(area->undoStack()->count(), 1);

    // The edits are all still there to be saved elsewhere.
    const QString elsewhere = dir.filePath(QStringLiteral("elsewhere.png"));
    QFile::remove(elsewhere);
    ModalScript again({chooseFile(elsewhere), answerMessage(&message)});
    // Still holds the text of the first failure, which would make the check for an empty message
    // fail.
    message.clear();
    command(window, QStringLiteral("saveAsAct"))->trigger();
    QVERIFY2(message.isEmpty(), qPrintable(message));
    // The target is a PNG this time, so the saved pixels can be compared exactly.
    QCOMPARE(read(elsewhere), edited);
    QVERIFY(!window->isWindowModified());
}

void FaultsTest::damagedSettings_data()
{
    // A keyword that selects the branch below. "full" matches none of the branches that prepare
    // the store, so there the settings remain valid and just the disk fails.
    QTest::addColumn<QString>("damage");
    QTest::newRow("binary garbage") << "garbage";
    QTest::newRow("values of the wrong kind") << "values";
    QTest::newRow("a folder where the file belongs") << "folder";
    QTest::newRow("a file where the folder belongs") << "file";
    QTest::newRow("on a full disk") << "full";
}

void FaultsTest::damagedSettings()
{
    QFETCH(QString, damage);

    const QString path = settingsPath();
    const QString folder = QFileInfo(path).path();
    if (damage == QLatin1String("garbage")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QByteArray bytes;
        // Computed, so the garbage is the same in each run. The cast keeps the low eight bits: i =
        // 8 gives 1055 ^ 1 = 1054, stored as the byte 30.
        for (int i = 0; i < 4096; ++i)
            bytes += char((i * 131 + 7) ^ (i >> 3));
        file.write(bytes);
    } else if (damage == QLatin1String("values")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Well-formed lines next to values that do not fit: a quality far below the accepted 10, a
        // marker size too large for a 32-bit integer, a word for a boolean, stray bytes in the
        // locale, unfinished variants, and a recent list with empty entries, a comma list and a
        // gap at File8.
        file.write(
            "[Settings]\nDefaultQuality=-2147483648\nMarkerSize=99999999999999\n"
            "AutoAdjustMarkerSize=perhaps\nLocale=\xff\xfe../../"
            "etc\nShowWelcomeScreen=@Variant(\\0\\0\\0\\x7f)\n"
            "ShowHelpBar=@ByteArray(\nunclosed=[\n[RecentFileList]\nFile1=\nFile2=@Invalid()\n"
            "File3=/no/such/photo.jpg\nFile4=@Variant(\\0\\0\\0\\n\\0\\0\\0\\x2)\nFile5=a, b, c\n"
            "File6=six\nFile7=seven\nFile9=nine\n");
    } else if (damage == QLatin1String("folder")) {
        // The file has to go first, because mkpath() cannot create a folder where a file of that
        // name exists.
        QFile::remove(path);
        QVERIFY(QDir().mkpath(path));
    } else if (damage == QLatin1String("file")) {
        // With a plain file in place of the folder, the settings file can neither be read nor
        // created.
        QDir(folder).removeRecursively();
        QFile file(folder);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a folder");
    }
    // The limit starts after the store has been prepared, because the branches above need to
    // write.
    std::unique_ptr<FullDisk> fullDisk;
    if (damage == QLatin1String("full"))
        fullDisk = std::make_unique<FullDisk>();

    // Loads the language with the damaged locale still in the store. The translator is taken out
    // again because the checks below compare English messages.
    QTranslator translator;
    installCatalogue(*qApp, translator);
    QCoreApplication::removeTranslator(&translator);

    // Whatever the store holds, the window starts, offers its recent files, edits and closes.
    window = newWindow();
    // A damaged or unreadable store can lose the setting that keeps the welcome dialog away, and a
    // modal dialog would block the input that follows.
    if (QWidget* welcome = QApplication::activeModalWidget())
        welcome->close();
    SliderSpinBox* marker = markerSizeBox(window);
    QVERIFY(marker->slider->value() >= marker->slider->minimum());
    QVERIFY(marker->slider->value() <= marker->slider->maximum());
    // The stored quality may be the smallest 32-bit integer, so this shows that such a value does
    // not reach the dialog.
    const int quality = window->findChild<QualityDlg*>()->quality();
    QVERIFY2(quality >= 10 && quality <= 100, qPrintable(QString::number(quality)));

    for (int i = 1; i <= 5; ++i) {
        QAction* recent = command(window, QStringLiteral("recentFileAct%1").arg(i));
        QVERIFY(recent);
        // A hidden action has no recent file behind it, so how many are tried depends on the
        // damage.
        if (!recent->isVisible())
            continue;
        // An entry that is no photo gives the message.
        QString message;
        ModalScript script({answerMessage(&message)});
        recent->trigger();
        QTRY_VERIFY(script.done());
        QVERIFY(message.startsWith(QLatin1String("Cannot read file")));
        QVERIFY(!canvas(window)->image());
    }

    const QString photo = dir.filePath(QStringLiteral("settings.png"));
    const QString alt = dir.filePath(QStringLiteral("settings-alt.png"));
    // The test's own files are written whatever the disk.
    fullDisk.reset();
    QVERIFY(photoScene(QSize(160, 120), false).save(photo));
    QVERIFY(photoScene(QSize(160, 120), true).save(alt));
    // Puts the limit back, so that opening, adding the alternate and editing happen on the full
    // disk.
    if (damage == QLatin1String("full"))
        fullDisk = std::make_unique<FullDisk>();
    window->loadFile(photo);
    QVERIFY(canvas(window)->image());
    addAlternate(window, alt);
    stroke(canvas(window), {QPoint(30, 40), QPoint(45, 50)});
    QCOMPARE(canvas(window)->undoStack()->count(), 1);
    const QImage edited = *canvas(window)->image();

    // Remembers the state before the reset, since the pointer is what tells whether the disk is
    // full. The save that follows needs a working disk.
    const bool full = bool(fullDisk);
    fullDisk.reset();
    const QString saved = dir.filePath(QStringLiteral("settings-saved.png"));
    QFile::remove(saved);
    ModalScript save({chooseFile(saved)});
    command(window, QStringLiteral("saveAsAct"))->trigger();
    QCOMPARE(read(saved), edited);
    // Taken after the save, which may itself change the store, and before the window closes. Where
    // the path is a folder the open fails and the array stays empty; the bytes are compared in the
    // full-disk row alone.
    QFile before(path);
    const QByteArray stored = before.open(QIODevice::ReadOnly) ? before.readAll() : QByteArray();
    if (full)
        fullDisk = std::make_unique<FullDisk>();

    window->close();
    // The deletion may wait for the event loop, so the test polls until the QPointer is null.
    QTRY_VERIFY(window.isNull());
    fullDisk.reset();
    // A store that could not be written is left as it was, not cut short.
    if (full) {
        QFile after(path);
        QVERIFY(after.open(QIODevice::ReadOnly));
        // Byte for byte, so a file emptied or cut by a failed write would be noticed.
        QCOMPARE(after.readAll(), stored);
    }
    // A new window starts again from the same store.
    window = newWindow();
    QVERIFY(window->isVisible());
}

void FaultsTest::extremeShapesThroughEveryToolAndZoom_data()
{
    QTest::addColumn<QSize>("size");
    // With one pixel, the first, middle and last points coincide; the two long shapes stretch a
    // single dimension.
    QTest::newRow("1 x 1") << QSize(1, 1);
    QTest::newRow("1 x 20000") << QSize(1, 20000);
    QTest::newRow("20000 x 1") << QSize(20000, 1);
}

void FaultsTest::extremeShapesThroughEveryToolAndZoom()
{
    QFETCH(QSize, size);

    const QImage main = photoScene(size, false);
    QImage alternate = main;
    // Inverting changes each colour value, since v and 255 - v are never equal for whole numbers:
    // even 127 becomes 128. Any pixel left unedited therefore shows up in the comparison with the
    // alternate.
    alternate.invertPixels();
    const QString mainPath = dir.filePath(QStringLiteral("thin.png"));
    const QString altPath = dir.filePath(QStringLiteral("thin-alt.png"));
    QVERIFY(main.save(mainPath));
    QVERIFY(alternate.save(altPath));

    window = newWindow();
    ScribbleArea* area = canvas(window);
    window->loadFile(mainPath);
    QVERIFY(area->image());
    addAlternate(window, altPath);
    QVERIFY(area->donor());

    QAction* zoomIn = command(window, QStringLiteral("zoomInAct"));
    QAction* zoomOut = command(window, QStringLiteral("zoomOutAct"));
    QAction* manual = command(window, QStringLiteral("manualModeAct"));
    QAction* automatic = command(window, QStringLiteral("autoModeAct"));
    // For 1 x 20000 the last point is (0, 19999) and the middle (0, 10000); for 1 x 1 both are (0,
    // 0).
    const QPoint last(size.width() - 1, size.height() - 1);
    const QPoint middle(size.width() / 2, size.height() / 2);

    // Every zoom level from the smallest to the largest, painted, with both tools at some of them.
    command(window, QStringLiteral("zoomToFitAct"))->trigger();
    window->repaint();
    int level = 0;
    // Relies on the action being disabled at the smallest zoom; that is what ends the loop, and
    // level 0 starts there.
    while (zoomOut->isEnabled())
        zoomOut->trigger();
    int edits = 0;
    for (;;) {
        window->repaint();
        // Edits at levels 0, 40, 80 and so on, and always at the largest one, where zooming in is
        // no longer possible.
        if (level % 40 == 0 || !zoomIn->isEnabled()) {
            manual->trigger();
            // Runs through the image from end to end and leaves it by five pixels, so the clipping
            // at the edge is tried too. The next stroke lies entirely outside.
            stroke(area, {QPoint(0, 0), middle, last, last + QPoint(5, 5)});
            stroke(area, {QPoint(-30, -30), QPoint(-30, -30)});
            automatic->trigger();
            autoClick(area, middle);
            // A click well outside the image, which has to be harmless in auto mode.
            autoClick(area, last + QPoint(40, 40));
            const QImage shown = heldOriginal(window);
            QCOMPARE(shown.size(), size);
            edits = area->undoStack()->count();
        }
        // Checked after the work of this level, so the largest zoom is painted and edited before
        // the loop ends.
        if (!zoomIn->isEnabled())
            break;
        zoomIn->trigger();
        ++level;
    }
    // Guards against a loop that ends early and tests nothing: more than 100 steps mean edits at
    // levels 0, 40, 80 and the last.
    QVERIFY(level > 100);
    QCOMPARE(area->zoomFactor(), 32.0f);
    QVERIFY(edits > 0);
    const QImage edited = *area->image();
    QVERIFY(edited != main);

    // The first stroke passed over every pixel there is, so everything came from the donor.
    QCOMPARE(edited, alternate);
    // Goes by canUndo() and canRedo() instead of a count, because the number of steps depends on
    // which strokes and clicks changed something.
    while (area->undoStack()->canUndo())
        area->undoStack()->undo();
    QCOMPARE(*area->image(), main);
    while (area->undoStack()->canRedo())
        area->undoStack()->redo();
    QCOMPARE(*area->image(), edited);
    // The original must still be available after the whole history has been undone and redone.
    QCOMPARE(heldOriginal(window), main);

    const QString saved = dir.filePath(QStringLiteral("thin-saved.png"));
    // Removes the result of the previous shape, so the comparison below can only succeed with a
    // newly written file.
    QFile::remove(saved);
    ModalScript save({chooseFile(saved)});
    command(window, QStringLiteral("saveAsAct"))->trigger();
    QCOMPARE(read(saved), edited);
}

// This test has its own main() and runs as a separate program, so its lowered limits and ignored
// signal do not reach other tests.
QTEST_MAIN(FaultsTest)
#include "test_faults.moc"
