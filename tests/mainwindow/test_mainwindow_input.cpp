// Bringing a photo into the real main window: files, the Open command, drops, the clipboard, bad
// input, and the question that guards unsaved edits.

#include "mainwindowtest.h"

#include "widgets/dialogs/qualitydlg.h"

#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QSlider>
#include <QSpinBox>
#include <QStatusBar>
#include <QUndoCommand>
#include <QUndoStack>
#include <QtEndian>

#include <sys/stat.h>

using namespace mwtest;
using namespace testsupport;

namespace {

// Brings photos into a real main window by each way in, then compares the canvas, title, status
// bar, tool boxes and stored settings with what is expected. Where a dialog is due, a test first
// sets up a ModalScript with the answers, then takes the step that opens the dialog, and mostly
// checks script.done() afterwards. Tests of a refusal load a good photo first and check that it is
// still open. init stores fresh settings and cleanup destroys the windows around every row, while
// the folder is shared except where a test makes its own.
const QString Question =
    QStringLiteral("The image has been modified.\nDo you want to save your changes?");

// An edit made the way the tools make one.
void edit(MainWindow* window)
{
    // Pushing a command runs its redo at once, so the window counts as modified by the time edit
    // returns; saveQuestion checks this before it goes on.
    canvas(window)->undoStack()->push(new MarkModified(canvas(window)));
}

// The CRC-32 that PNG prescribes, worked out bit by bit: it starts from all ones, shifts to the
// right and is inverted at the end.
quint32 crc32(const QByteArray& data)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : data) {
        // Without the cast, a byte of 0x80 or more could be sign-extended and disturb the upper
        // bits.
        crc ^= quint8(byte);
        // The subtraction gives all ones when the lowest bit is set and zero when it is not, so
        // the polynomial goes in only for a set bit. From 1 the step makes 0xEDB88320, from 2 it
        // makes 1.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Lays out one chunk: length, type, data, checksum, both numbers big-endian. The length counts the
// data alone, while the checksum covers type and data. An IEND without data thus takes 12 bytes
// and has a length of 0.
QByteArray pngChunk(const QByteArray& type, const QByteArray& data)
{
    QByteArray chunk(4, '\0');
    qToBigEndian(quint32(data.size()), chunk.data());
    const QByteArray body = type + data;
    QByteArray crc(4, '\0');
    qToBigEndian(crc32(body), crc.data());
    return chunk + body + crc;
}

// A valid PNG start whose header claims width x height, followed by a tiny image body.
QByteArray pngClaiming(quint32 width, quint32 height)
{
    // The header's 13 bytes: width at 0, height at 4, bit depth at 8, colour type at 9. The last
    // three, for compression, filter and interlacing, stay 0.
    QByteArray header(13, '\0');
    qToBigEndian(width, header.data());
    qToBigEndian(height, header.data() + 4);
    header[8] = 8; // bit depth
    header[9] = 2; // truecolour
    const QByteArray idat = QByteArray::fromHex("789c636000000004000301");
    // pngChunk gives every chunk a matching checksum, so a reader has no cause to turn the file
    // down for that before it looks at the size.
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", idat)
        + pngChunk("IEND", QByteArray());
}

QByteArray jpegBytes(const QSize& size)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        // A pattern rather than one colour, so that there is more pixel data for badInput to cut
        // into. qRgb keeps the low eight bits of each part: column 90 gives 270 for red, stored as
        // 14.
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgb(x * 3, y * 5, (x * y) & 255));
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return bytes;
}

// False if the file cannot be opened or is not written in full. Empty bytes succeed and leave an
// empty file, since opening creates it and 0 bytes written equals the size; the empty file row of
// badInput needs this.
bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Reads through a QSettings of its own, so it returns what was stored rather than what the window
// holds in memory. The files come in the order of their keys, and a missing group gives an empty
// list.
QStringList storedRecentFiles()
{
    QSettings settings;
    settings.beginGroup(QStringLiteral("RecentFileList"));
    QStringList files;
    const QStringList keys = settings.childKeys();
    for (const QString& key : keys)
        files << settings.value(key).toString();
    return files;
}

// The image is shown whole: its longer side against the viewport's.
void verifyFitted(MainWindow* window)
{
    // Layout and resize events still waiting could change the viewport or the zoom, so they are
    // dealt with before anything is measured.
    QCoreApplication::processEvents();
    // The room there is without scroll bars, so one that happens to show does not change the
    // expected fit.
    const QSize viewport = scrollArea(window)->maximumViewportSize();
    const QImage* image = canvas(window)->image();
    const float zoom = canvas(window)->zoomFactor();
    const double width = double(zoom) * image->width();
    const double height = double(zoom) * image->height();
    QVERIFY2(width <= viewport.width() + 0.5 && height <= viewport.height() + 0.5,
             qPrintable(QStringLiteral("%1 x %2 in %3 x %4")
                            .arg(width)
                            .arg(height)
                            .arg(viewport.width())
                            .arg(viewport.height())));
    // The check above stops a photo that is too large, this one a photo that is too small: at
    // least one side must come within a pixel of the viewport. In a viewport of 800 x 500, a 400 x
    // 300 photo at zoom 5/3 is about 667 x 500, and its height matches.
    QVERIFY(qAbs(width - viewport.width()) < 1.0 || qAbs(height - viewport.height()) < 1.0);
}

// The caller owns the result.
QMimeData* urlData(const QList<QUrl>& urls)
{
    auto* data = new QMimeData;
    data->setUrls(urls);
    return data;
}

} // namespace

// Each slot ending in _data supplies the rows for the test it is named after, and init and cleanup
// run around every row. Between rows only dir and what belongs to the whole application, such as
// the clipboard, live on.
class TestMainWindowInput : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void open_data();
    void open();
    void openCancelled();
    void markerSizeFromWidth_data();
    void markerSizeFromWidth();
    void pixelFormats_data();
    void pixelFormats();
    void badInput_data();
    void badInput();
    void pixelLimitFromSettings_data();
    void pixelLimitFromSettings();

    void saveQuestion_data();
    void saveQuestion();
    void closeWithEdits_data();
    void closeWithEdits();

    void drop_data();
    void drop();
    void paste();
    void damagedMetadataIsSaid();
    void pasteText();

private:
    // File names in here recur from row to row. A test that depends on a file not being there, as
    // saveQuestion does, needs a folder of its own.
    QTemporaryDir dir;
};

void TestMainWindowInput::initTestCase()
{
    initApplication();
    // A failure here keeps the tests from running, so they use dir without checking it again.
    QVERIFY(dir.isValid());
}

void TestMainWindowInput::init()
{
    // Tests that need other values call resetSettings again, before they make their window.
    resetSettings(quietSettings());
}

void TestMainWindowInput::cleanup()
{
    // Done here because a failed check returns from its test at once and would leave the window
    // behind for the next row.
    destroyWindows();
}

void TestMainWindowInput::open_data()
{
    // True goes through the shortcut and the file dialog, false calls loadFile directly. Both have
    // to end in the same state.
    QTest::addColumn<bool>("throughCommand");
    QTest::addColumn<QString>("fileName");

    QTest::newRow("loadFile") << false << "open.png";
    QTest::newRow("Open command") << true << "open.png";
    QTest::newRow("non-ASCII name") << false << QStringLiteral("фото Ωmega ü.png");
    QTest::newRow("non-ASCII name, Open command") << true << QStringLiteral("снимок.png");
}

void TestMainWindowInput::open()
{
    QFETCH(bool, throughCommand);
    QFETCH(QString, fileName);

    const QString path = writeImage(dir, fileName, QSize(400, 300));
    QPointer<MainWindow> window = shownWindow();
    // Moved away from 30 first, so that finding 30 below proves that loading resets the threshold.
    thresholdBox(window)->slider->setValue(77);

    if (throughCommand) {
        QString caption;
        // The dialog runs inside the keySequence call, so the answer has to be ready before the
        // keys are sent.
        ModalScript script({chooseFile(path, &caption)});
        QTest::keySequence(window, QKeySequence(QKeySequence::Open));
        QVERIFY(script.done());
        QCOMPARE(caption, QStringLiteral("Open Image"));
    } else {
        window->loadFile(path);
    }

    QVERIFY(canvas(window)->image());
    QCOMPARE(canvas(window)->image()->size(), QSize(400, 300));
    QCOMPARE(window->windowFilePath(), QFileInfo(path).canonicalFilePath());
    // The [*] is where Qt puts the mark of a modified window. windowTitle returns the text as it
    // was set, placeholder included.
    QCOMPARE(window->windowTitle(), fileName + QStringLiteral("[*]"));
    QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("File loaded"));
    QVERIFY(imageDock(window)->isVisible());
    QVERIFY(toolBar(window, QStringLiteral("addImageAct"))->isVisible());
    QVERIFY(toolBar(window, QStringLiteral("manualModeAct"))->isVisible());
    QVERIFY(toolBar(window, QStringLiteral("Marker"))->isVisible());
    QVERIFY(command(window, QStringLiteral("manualModeAct"))->isChecked());
    // The marker is a twentieth of the photo's width.
    QCOMPARE(markerSizeBox(window)->slider->value(), 400 / 20);
    QCOMPARE(thresholdBox(window)->slider->value(), 30);
    QCOMPARE(thresholdBox(window)->spinBox->value(), 30);
    // The list holds the path as it was passed in, while windowFilePath is compared in canonical
    // form.
    QCOMPARE(storedRecentFiles(), QStringList({path}));
    verifyFitted(window);
}

void TestMainWindowInput::openCancelled()
{
    const QString path = writeImage(dir, QStringLiteral("kept.png"), QSize(40, 30));
    QPointer<MainWindow> window = shownWindow();
    window->loadFile(path);

    ModalScript script({cancelFileDialog()});
    command(window, QStringLiteral("openAct"))->trigger();
    QVERIFY(script.done());
    QVERIFY(canvas(window)->image());
    QCOMPARE(window->windowFilePath(), QFileInfo(path).canonicalFilePath());
}

void TestMainWindowInput::markerSizeFromWidth_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("autoAdjust");
    QTest::addColumn<int>("markerSize");

    // Width / 20 in whole numbers, held between 1 and 500: 400 gives 20, 19 gives 0 and is raised
    // to 1, 12000 gives 600 and is lowered to 500.
    QTest::newRow("400 wide") << QSize(400, 30) << true << 20;
    // One pixel high, since only the width counts; this keeps a very wide photo small.
    QTest::newRow("4000 wide") << QSize(4000, 1) << true << 200;
    QTest::newRow("19 wide") << QSize(19, 19) << true << 1;
    QTest::newRow("12000 wide") << QSize(12000, 1) << true << 500;
    // With the adjustment off, the stored size stands although the width would give 200.
    QTest::newRow("auto-adjust off") << QSize(4000, 1) << false << 33;
}

void TestMainWindowInput::markerSizeFromWidth()
{
    QFETCH(QSize, size);
    QFETCH(bool, autoAdjust);
    QFETCH(int, markerSize);

    // None of the widths in the rows leads to 33, so finding it means that the stored value was
    // kept.
    resetSettings(quietSettings({{QStringLiteral("Settings/AutoAdjustMarkerSize"), autoAdjust},
                                 {QStringLiteral("Settings/MarkerSize"), 33}}));
    const QString path = writeImage(dir, QStringLiteral("width.png"), size);
    QPointer<MainWindow> window = shownWindow();
    window->loadFile(path);
    QVERIFY(canvas(window)->image());
    QCOMPARE(markerSizeBox(window)->slider->value(), markerSize);
    QCOMPARE(markerSizeBox(window)->spinBox->value(), markerSize);
    verifyFitted(window);
}

// The pixel routines read every pixel as 32 bits: whatever the file holds arrives as such.
void TestMainWindowInput::pixelFormats_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<int>("written");
    QTest::addColumn<int>("working");
    // Whether the pixels are compared too. JPEG alters them and 16-bit channels lose their lower
    // half, so those rows check only the format.
    QTest::addColumn<bool>("lossless");

    QTest::newRow("8-bit palette PNG")
        << "palette.png" << int(QImage::Format_Indexed8) << int(QImage::Format_RGB32) << true;
    QTest::newRow("grey PNG") << "grey.png" << int(QImage::Format_Grayscale8)
                              << int(QImage::Format_RGB32) << true;
    QTest::newRow("grey JPEG") << "grey.jpg" << int(QImage::Format_Grayscale8)
                               << int(QImage::Format_RGB32) << false;
    QTest::newRow("1-bit PNG") << "mono.png" << int(QImage::Format_Mono)
                               << int(QImage::Format_RGB32) << true;
    QTest::newRow("16-bit PNG") << "deep.png" << int(QImage::Format_RGBX64)
                                << int(QImage::Format_RGB32) << false;
    QTest::newRow("16-bit PNG with alpha")
        << "deepalpha.png" << int(QImage::Format_RGBA64) << int(QImage::Format_ARGB32) << false;
    QTest::newRow("24-bit BMP") << "plain.bmp" << int(QImage::Format_RGB888)
                                << int(QImage::Format_RGB32) << true;
    QTest::newRow("truecolour PNG")
        << "true.png" << int(QImage::Format_RGB32) << int(QImage::Format_RGB32) << true;
}

void TestMainWindowInput::pixelFormats()
{
    QFETCH(QString, fileName);
    QFETCH(int, written);
    QFETCH(int, working);
    QFETCH(bool, lossless);

    const QString path = writeImage(dir, fileName, QSize(48, 32), QImage::Format(written));
    QPointer<MainWindow> window = shownWindow();
    window->loadFile(path);
    const QImage* image = canvas(window)->image();
    QVERIFY(image);
    QCOMPARE(int(image->format()), working);
    // The reference is the same file read by QImage alone. Both sides are turned into RGB32, so
    // that a difference in format does not count as one in pixels.
    if (lossless)
        QCOMPARE(image->convertToFormat(QImage::Format_RGB32),
                 QImage(path).convertToFormat(QImage::Format_RGB32));
}

void TestMainWindowInput::badInput_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("cause"); // the message's second line

    QTest::newRow("empty file") << "empty"
                                << "The image is damaged or cut short.";
    QTest::newRow("truncated JPEG") << "truncated"
                                    << "The image is damaged or cut short.";
    QTest::newRow("text named .jpg") << "text"
                                     << "It is not an image the program can read.";
    QTest::newRow("directory") << "directory"
                               << "It is not an image the program can read.";
    QTest::newRow("missing file") << "missing"
                                  << "The file or its folder does not exist.";
    QTest::newRow("PNG claiming 100000 x 100000") << "huge"
                                                  << "The image is too large.";
    // Opening a pipe waited for a writer for ever, and the window never painted again.
    QTest::newRow("pipe") << "pipe"
                          << "It is a device, pipe or socket, not a file.";
    // Decoded, 12 KB would have taken 300 MB and seconds.
    QTest::newRow("BMP claiming 10000 x 10000") << "bomb"
                                                << "The image claims a size its file cannot hold.";
}

// Each failure comes after a good image, which stays open as it was.
void TestMainWindowInput::badInput()
{
    QFETCH(QString, kind);
    QFETCH(QString, cause);

    // New for each row, so the missing file is sure to be missing.
    QTemporaryDir bad;
    QString path;
    if (kind == QLatin1String("empty")) {
        path = bad.filePath(QStringLiteral("empty.png"));
        QVERIFY(writeBytes(path, QByteArray()));
    } else if (kind == QLatin1String("truncated")) {
        path = bad.filePath(QStringLiteral("truncated.jpg"));
        const QByteArray whole = jpegBytes(QSize(96, 64));
        // The first three fifths keep the start, by which the file is known as a JPEG, and lose
        // the end of the pixel data.
        QVERIFY(writeBytes(path, whole.left(whole.size() * 3 / 5)));
    } else if (kind == QLatin1String("text")) {
        path = bad.filePath(QStringLiteral("notes.jpg"));
        QVERIFY(writeBytes(path, "These are not the pixels you are looking for.\n"));
    } else if (kind == QLatin1String("directory")) {
        path = bad.filePath(QStringLiteral("folder.png"));
        // Named like a picture, so the name does not give the directory away.
        QVERIFY(QDir().mkpath(path));
    } else if (kind == QLatin1String("missing")) {
        path = bad.filePath(QStringLiteral("missing.jpg"));
    } else if (kind == QLatin1String("pipe")) {
        path = bad.filePath(QStringLiteral("pipe.jpg"));
        QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == QLatin1String("bomb")) {
        path = bad.filePath(QStringLiteral("bomb.bmp"));
        // 100 megapixels lie below the default limit of 200, so this row is not refused as too
        // large; the file's 12 KB have to give it away.
        QVERIFY(writeBytes(path, bmpClaiming(10000, 10000, 12 * 1024)));
    } else {
        path = bad.filePath(QStringLiteral("huge.png"));
        // The claim comes to 10,000,000,000 pixels, more than an unsigned 32-bit number can count
        // and far above the default limit of 200 megapixels.
        QVERIFY(writeBytes(path, pngClaiming(100000, 100000)));
    }

    const QString good = writeImage(dir, QStringLiteral("good.png"), QSize(50, 40));
    QPointer<MainWindow> window = shownWindow();
    window->loadFile(good);
    QVERIFY(canvas(window)->image());

    QString message;
    ModalScript script({answerMessage(&message)});
    window->loadFile(path);
    QVERIFY(script.done());
    // The first line repeats the path as it was passed in, the second gives the cause from the
    // row.
    QCOMPARE(message, QStringLiteral("Cannot read file %1.\n").arg(path) + cause);
    // The QPointer turns null if the window is destroyed, so this stands before the calls that use
    // it.
    QVERIFY(window);
    QVERIFY(canvas(window)->image());
    QCOMPARE(canvas(window)->image()->size(), QSize(50, 40));
    QCOMPARE(window->windowFilePath(), QFileInfo(good).canonicalFilePath());
    QVERIFY(command(window, QStringLiteral("saveAct"))->isEnabled());
    // Only the good photo is listed; a file that failed to open does not enter the recent files.
    QCOMPARE(storedRecentFiles(), QStringList({good}));

    // The window is still fully usable.
    window->loadFile(good);
    QVERIFY(canvas(window)->image());
}

void TestMainWindowInput::pixelLimitFromSettings_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<bool>("opens");

    // A photo of 6 megapixels against stored limits around it; no limit at all means 200.
    QTest::newRow("no setting") << QVariant() << true;
    // The photo has 3000 x 2000 = 6,000,000 pixels. A limit of 5 refuses it and a limit of 6 still
    // takes it, so the limit itself is allowed.
    QTest::newRow("below the photo") << QVariant(5) << false;
    QTest::newRow("at the photo") << QVariant(6) << true;
    QTest::newRow("raised") << QVariant(1000) << true;
    // Zero does not mean that nothing may be opened: like text, it leaves the default in force.
    QTest::newRow("zero") << QVariant(0) << true;
    QTest::newRow("not a number") << QVariant(QStringLiteral("lots")) << true;
}

// "Settings/MaxMegapixels" sets the largest photo the window opens; values that are no limit
// leave the default.
void TestMainWindowInput::pixelLimitFromSettings()
{
    QFETCH(QVariant, stored);
    QFETCH(bool, opens);

    QVariantMap values;
    // An invalid value means that the key is left out altogether, not stored as empty.
    if (stored.isValid())
        values.insert(QStringLiteral("Settings/MaxMegapixels"), stored);
    resetSettings(quietSettings(values));
    const QString path = dir.filePath(QStringLiteral("six-megapixels.png"));
    QImage image(3000, 2000, QImage::Format_RGB32);
    image.fill(qRgb(40, 120, 200));
    QVERIFY(image.save(path));

    QPointer<MainWindow> window = shownWindow();
    QString message;
    // A photo that opens must bring up no message, so in those rows there is nothing to answer.
    ModalScript script(opens ? QList<Answer>{} : QList<Answer>{answerMessage(&message)});
    window->loadFile(path);
    QVERIFY(script.done());
    QVERIFY(window);
    if (opens) {
        QVERIFY(canvas(window)->image());
        QCOMPARE(canvas(window)->image()->size(), QSize(3000, 2000));
    } else {
        QCOMPARE(message,
                 QStringLiteral("Cannot read file %1.\nThe image is too large.").arg(path));
        // This test opens no photo beforehand, so after a refusal the canvas has none.
        QVERIFY(!canvas(window)->image());
    }
}

void TestMainWindowInput::saveQuestion_data()
{
    // The part before the comma is the button pressed in the question, the part after it what
    // happens in the Save As dialog: "Yes, save" presses Yes and then chooses a file.
    QTest::addColumn<QString>("answer");
    // The second photo gets in only once the edits are saved or given up. A Yes whose Save As is
    // cancelled does neither and so counts as Cancel.
    QTest::addColumn<bool>("replaced");

    QTest::newRow("Yes, Save As cancelled") << "Yes, cancel" << false;
    QTest::newRow("Yes, saved") << "Yes, save" << true;
    QTest::newRow("No") << "No" << true;
    QTest::newRow("Cancel") << "Cancel" << false;
    QTest::newRow("dismissed with Escape") << "Escape" << false;
}

void TestMainWindowInput::saveQuestion()
{
    QFETCH(QString, answer);
    QFETCH(bool, replaced);

    // A folder for this row alone: a first-edited.png left by another row would upset the check
    // that the file exists only after saving.
    QTemporaryDir own;
    const QString first = writeImage(own, QStringLiteral("first.png"), QSize(64, 48));
    const QString second = writeImage(own, QStringLiteral("second.png"), QSize(32, 24));
    const QString savedAs = own.filePath(QStringLiteral("first-edited.png"));
    QPointer<MainWindow> window = shownWindow();
    window->loadFile(first);
    edit(window);
    QVERIFY(window->isWindowModified());

    QString question;
    QString saveCaption;
    // In the order in which the dialogs appear: the question first, then Save As, which only a Yes
    // brings up.
    QList<Answer> steps;
    if (answer == QLatin1String("Escape"))
        steps << escapeMessage(&question);
    else
        steps << answerMessage(&question, answer.section(QLatin1Char(','), 0, 0));
    if (answer == QLatin1String("Yes, cancel"))
        steps << cancelFileDialog(&saveCaption);
    else if (answer == QLatin1String("Yes, save"))
        steps << chooseFile(savedAs, &saveCaption);
    ModalScript script(steps);
    window->loadFile(second);
    QVERIFY(script.done());
    QCOMPARE(question, Question);
    if (answer.startsWith(QLatin1String("Yes")))
        QCOMPARE(saveCaption, QStringLiteral("Save As"));
    QCOMPARE(QFileInfo::exists(savedAs), answer == QLatin1String("Yes, save"));

    QVERIFY(canvas(window)->image());
    if (replaced) {
        QCOMPARE(canvas(window)->image()->size(), QSize(32, 24));
        QCOMPARE(window->windowFilePath(), QFileInfo(second).canonicalFilePath());
        QVERIFY(!window->isWindowModified());
        // The commands on the stack belonged to the first photo, so none may be left to undo on
        // the second.
        QVERIFY(!canvas(window)->undoStack()->canUndo());
    } else {
        // The edits are still there, still unsaved.
        QCOMPARE(canvas(window)->image()->size(), QSize(64, 48));
        QCOMPARE(window->windowFilePath(), QFileInfo(first).canonicalFilePath());
        QVERIFY(window->isWindowModified());
        QVERIFY(canvas(window)->undoStack()->canUndo());
        QVERIFY(!storedRecentFiles().contains(second));
    }
}

void TestMainWindowInput::closeWithEdits_data()
{
    // True uses the Exit command, false calls close directly.
    QTest::addColumn<bool>("exit");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("closed");

    QTest::newRow("No") << false << "No" << true;
    QTest::newRow("Cancel") << false << "Cancel" << false;
    QTest::newRow("dismissed with Escape") << false << "Escape" << false;
    QTest::newRow("Exit, No") << true << "No" << true;
    QTest::newRow("Exit, Cancel") << true << "Cancel" << false;
}

// Closing the window asks too; the settings are written whatever the answer.
void TestMainWindowInput::closeWithEdits()
{
    QFETCH(bool, exit);
    QFETCH(QString, answer);
    QFETCH(bool, closed);

    const QString path = writeImage(dir, QStringLiteral("close.png"), QSize(40, 40));
    QPointer<MainWindow> window = shownWindow();
    window->loadFile(path);
    edit(window);
    // Loading set the slider to 40 / 20 = 2. With another value, the check below shows that the
    // settings were written, even when closing is refused.
    markerSizeBox(window)->slider->setValue(123);

    QString question;
    ModalScript script({answer == QLatin1String("Escape") ? escapeMessage(&question)
                                                          : answerMessage(&question, answer)});
    // close reports whether the window closed, but trigger returns nothing, so for Exit only the
    // checks further down can tell.
    if (exit)
        command(window, QStringLiteral("exitAct"))->trigger();
    else
        QCOMPARE(window->close(), closed);
    QVERIFY(script.done());
    QCOMPARE(question, Question);
    QCOMPARE(QSettings().value(QStringLiteral("Settings/MarkerSize")).toInt(), 123);
    // Deferred deletion waits for an event loop that the test does not return to. Sent by hand, it
    // turns the QPointer null if the window did close.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(window.isNull(), closed);
    if (!closed) {
        QVERIFY(window->isVisible());
        QVERIFY(canvas(window)->image());
        QVERIFY(window->isWindowModified());
    }
}

void TestMainWindowInput::drop_data()
{
    QTest::addColumn<QStringList>("files");
    // Addresses added to the drop as they are, after those of the files written for it.
    QTest::addColumn<QList<QUrl>>("extra");
    // before.png, the photo open beforehand, stands for a drop that changes nothing.
    QTest::addColumn<QString>("opened");

    QTest::newRow("one file") << QStringList({"dropped.png"}) << QList<QUrl>() << "dropped.png";
    QTest::newRow("several files")
        << QStringList({"first-drop.png", "second-drop.png", "third-drop.png"}) << QList<QUrl>()
        << "first-drop.png";
    QTest::newRow("non-local URL")
        << QStringList() << QList<QUrl>({QUrl("https://example.org/photo.jpg")}) << "before.png";
    QTest::newRow("no URL") << QStringList() << QList<QUrl>() << "before.png";
}

void TestMainWindowInput::drop()
{
    QFETCH(QStringList, files);
    QFETCH(QList<QUrl>, extra);
    QFETCH(QString, opened);

    QTemporaryDir own;
    QList<QUrl> urls;
    int width = 20;
    for (const QString& file : files)
        urls << QUrl::fromLocalFile(writeImage(own, file, QSize(width++, 16)));
    urls << extra;
    const QString before = writeImage(own, QStringLiteral("before.png"), QSize(50, 10));

    QPointer<MainWindow> window = shownWindow();
    window->loadFile(before);
    // Loading before.png has listed it. With the list cleared, what is found at the end was added
    // by the drop.
    QSettings().remove(QStringLiteral("RecentFileList"));

    // The events hold only a pointer to the data, so it has to outlive both of them.
    std::unique_ptr<QMimeData> data(urlData(urls));
    if (files.isEmpty() && extra.isEmpty())
        data->setText(QStringLiteral("just text"));
    const QPoint pos = window->rect().center();
    QDragEnterEvent enter(pos, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &enter);
    // Accepted in every row, even for plain text: whether there is a photo to open is settled at
    // the drop.
    QVERIFY(enter.isAccepted());
    QCOMPARE(enter.dropAction(), Qt::CopyAction);

    // Nothing but the load may open a dialog; a stray message is recorded and answered.
    QString message;
    ModalScript script({answerMessage(&message)});
    QDropEvent dropEvent(pos, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &dropEvent);
    // Anything the drop has left for the event loop gets its turn before the results are checked.
    QCoreApplication::processEvents();
    QCOMPARE(message, QString());

    QVERIFY(canvas(window)->image());
    QCOMPARE(QFileInfo(window->windowFilePath()).fileName(), opened);
    const QStringList recent = storedRecentFiles();
    if (files.isEmpty())
        QCOMPARE(recent, QStringList());
    else
        QCOMPARE(recent, QStringList({own.filePath(opened)}));
}

void TestMainWindowInput::paste()
{
    const QString path = writeImage(dir, QStringLiteral("before-paste.png"), QSize(30, 30));
    QPointer<MainWindow> window = shownWindow();
    window->loadFile(path);
    // Cleared so that an empty list at the end shows that pasting adds no entry.
    QSettings().remove(QStringLiteral("RecentFileList"));

    QImage copied(70, 35, QImage::Format_ARGB32);
    copied.fill(QColor(10, 120, 200));
    QApplication::clipboard()->setImage(copied);
    QTest::keySequence(window, QKeySequence(QKeySequence::Paste));

    const QImage* image = canvas(window)->image();
    QVERIFY(image);
    QCOMPARE(image->size(), QSize(70, 35));
    QCOMPARE(QColor(image->pixel(5, 5)), QColor(10, 120, 200));
    QVERIFY(image->format() == QImage::Format_RGB32 || image->format() == QImage::Format_ARGB32);
    QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("File loaded"));
    // A pasted image has no file: the pictures folder, and nothing for the recent list.
    QCOMPARE(window->windowFilePath(), picturesFolder());
    QCOMPARE(storedRecentFiles(), QStringList());
    // With no file to write back to, Save is off and Save As is the way to keep the image.
    QVERIFY(!command(window, QStringLiteral("saveAct"))->isEnabled());
    QVERIFY(command(window, QStringLiteral("saveAsAct"))->isEnabled());
    // 70 / 20 is 3 in whole numbers: the rule for the marker size holds for pasted images too.
    QCOMPARE(markerSizeBox(window)->slider->value(), 70 / 20);
}

void TestMainWindowInput::pasteText()
{
    const QString path = writeImage(dir, QStringLiteral("before-text.png"), QSize(30, 30));
    QPointer<MainWindow> window = shownWindow();
    window->loadFile(path);

    QApplication::clipboard()->setText(QStringLiteral("not a picture"));
    QString message;
    ModalScript script({answerMessage(&message)});
    // A disabled command would do nothing when triggered, so the message also shows that Paste
    // stays enabled with text on the clipboard.
    command(window, QStringLiteral("pasteAct"))->trigger();
    QVERIFY(script.done());
    QCOMPARE(message, QStringLiteral("Cannot read image from clipboard."));
    // The open photo stays.
    QVERIFY(canvas(window)->image());
    QCOMPARE(canvas(window)->image()->size(), QSize(30, 30));
    QCOMPARE(window->windowFilePath(), QFileInfo(path).canonicalFilePath());
}

// A photo whose metadata Exiv2 cannot read opens without it, and the status bar says so, since
// the saved photo will lack it.
void TestMainWindowInput::damagedMetadataIsSaid()
{
    QImage pixels(8, 8, QImage::Format_RGB32);
    pixels.fill(qRgb(10, 20, 30));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QVERIFY(pixels.save(&buffer, "PNG"));
    // An Exif profile chunk whose compressed data is not compressed data, put before the pixels.
    const int firstData = png.indexOf("IDAT") - 4;
    // The search finds the type IDAT, which follows the chunk's four length bytes; taking 4 off
    // puts the insertion between two chunks. pngChunk supplies a correct length and checksum, so
    // only the content is damaged. The 23 is the keyword's 21 characters plus two zero bytes, one
    // ending the keyword and one naming the compression method; without the count the string would
    // stop at the first.
    png.insert(firstData,
               pngChunk("zTXt", QByteArray("Raw profile type exif\0\0", 23) + "not deflated"));
    const QString path = dir.filePath(QStringLiteral("damaged-metadata.png"));
    QVERIFY(writeBytes(path, png));

    QPointer<MainWindow> window = shownWindow();
    window->loadFile(path);
    QVERIFY(canvas(window)->image());
    // The pixels come through unchanged; only the metadata is given up.
    QCOMPARE(canvas(window)->image()->pixel(3, 3), qRgb(10, 20, 30));
    QCOMPARE(window->statusBar()->currentMessage(),
             QStringLiteral(
                 "File loaded without its damaged metadata, which the saved photo will lack"));

    // A photo with sound metadata says only that it was loaded.
    window->loadFile(writeImage(dir, QStringLiteral("sound.png"), QSize(8, 8)));
    // Loaded into the same window, so the notice about the earlier photo must not linger.
    QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("File loaded"));
}

QTEST_MAIN(TestMainWindowInput)
#include "test_mainwindow_input.moc"
