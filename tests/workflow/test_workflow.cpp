#include "app/mainwindow/mainwindow.h"
#include "app/startup.h"
#include "core/backgroundtask.h"
#include "core/registration/alternateimage.h"
#include "core/registration/imageset.h"
#include "core/registration/registration.h"
#include "core/removal/donorpixels.h"
#include "testdata.h"
#include "widgets/canvas/draggablescrollarea.h"
#include "widgets/canvas/editdocument.h"
#include "widgets/canvas/scribblearea.h"
#include "widgets/dialogs/messagedlg.h"
#include "widgets/dialogs/qualitydlg.h"
#include "widgets/dialogs/settingsdlg.h"
#include "widgets/tools/autotool.h"
#include "widgets/tools/markertool.h"
#include "widgets/tools/surroundfiller.h"

#include "cvimages.h"
#include "modalanswers.h"
#include "testimages.h"

#include <QAction>
#include <QBuffer>
#include <QCheckBox>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QDockWidget>
#include <QFile>
#include <QImageReader>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUndoStack>
#include <QWindow>

#include <opencv2/imgproc.hpp>

#include <exiv2/exiv2.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

using namespace testsupport;

namespace {

// A count the worker and the test hand to each other. It is made of the C++ library's own mutex
// and condition, whose hand-over the thread sanitizer sees; Qt's are hidden from it.
class Handshake
{
public:
    void release()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            ++count;
        }
        condition.notify_one();
    }
    bool acquire(std::chrono::milliseconds timeout = std::chrono::hours(1))
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (!condition.wait_for(lock, timeout, [this] { return count > 0; }))
            return false;
        --count;
        return true;
    }

private:
    std::mutex mutex;
    std::condition_variable condition;
    int count = 0;
};

QByteArray jpegBytes(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 80);
    return bytes;
}

// A camera-like JPEG: Make and Model, the given orientation and an embedded thumbnail.
void writeCameraJpeg(const QString& path, const QImage& image, int orientation)
{
    QVERIFY(image.save(path, "JPEG", 95));
    auto file = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
    file->readMetadata();
    Exiv2::ExifData& exif = file->exifData();
    exif["Exif.Image.Make"] = "Kestrova Test Camera";
    exif["Exif.Image.Model"] = "QV-1";
    exif["Exif.Image.Orientation"] = uint16_t(orientation);
    exif["Exif.Image.XResolution"] = Exiv2::URational(72, 1);
    exif["Exif.Image.YResolution"] = Exiv2::URational(72, 1);
    exif["Exif.Image.ResolutionUnit"] = uint16_t(2);
    const QByteArray thumbnail = jpegBytes(image.scaled(64, 48));
    Exiv2::ExifThumb(exif).setJpegThumbnail(
        reinterpret_cast<const Exiv2::byte*>(thumbnail.constData()), long(thumbnail.size()));
    file->writeMetadata();
}

struct SavedMetadata
{
    Exiv2::ExifData exif;
    Exiv2::IptcData iptc;
};

SavedMetadata readMetadata(const QString& path)
{
    auto file = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
    file->readMetadata();
    return {file->exifData(), file->iptcData()};
}

QString exifValue(const Exiv2::ExifData& exif, const char* key)
{
    const auto it = exif.findKey(Exiv2::ExifKey(key));
    return it == exif.end() ? QString() : QString::fromStdString(it->toString());
}

QString iptcValue(const Exiv2::IptcData& iptc, const char* key)
{
    const auto it = iptc.findKey(Exiv2::IptcKey(key));
    return it == iptc.end() ? QString() : QString::fromStdString(it->toString());
}

bool hasThumbnail(const Exiv2::ExifData& exif)
{
    for (const auto& datum : exif) {
        if (datum.groupName() == "Thumbnail" || datum.ifdName() == std::string("IFD1"))
            return true;
    }
    return false;
}

void mouseDrag(QWidget* widget, const QVector<QPoint>& points)
{
    QTest::mousePress(widget, Qt::LeftButton, Qt::NoModifier, points.first());
    for (int i = 1; i < points.size(); ++i) {
        QMouseEvent move(QEvent::MouseMove, points[i], widget->mapToGlobal(points[i]), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(widget, &move);
    }
    QTest::mouseRelease(widget, Qt::LeftButton, Qt::NoModifier, points.last());
}

} // namespace

class WorkflowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void disabledCommandsShowTheirGreyDrawing();
    void progressDialogWaitsForARun();
    void firstAlternateBecomesTheDonor();
    void matchTonesPreference();
    void nearGroundFollowed();
    void removeMovingObjects();
    void autoModeFillsFromTheAlternateThatShowsTheScene();
    void cancelAtEachCheckpoint_data();
    void cancelAtEachCheckpoint();
    void secondAlternateReusesMainFeatures();
    void refusedAlternates_data();
    void refusedAlternates();
    void otherThirtyTwoBitAlternatesAreConverted_data();
    void otherThirtyTwoBitAlternatesAreConverted();
    void unalignedAlternateIsMarked();
    void removingItemsMovesTheDonor();
    void closingTheWindowDuringARunWaits();
    void replacingThePhotoStopsTheWork_data();
    void replacingThePhotoStopsTheWork();

    void saveAsRoundTrips_data();
    void saveAsRoundTrips();
    void cancelledQualityWritesNothing();
    void pastedImageSavesAsTiffWithIptc();
    void savedPhotoIsUprightWithItsExif();
    void saveFailuresChangeNothing_data();
    void saveFailuresChangeNothing();
    void failedReadsKeepTheEditedPhoto_data();
    void failedReadsKeepTheEditedPhoto();
    void modifiedMarkFollowsTheHistory();
    void fittedPhotoFollowsTheWindowSize();

    void wholeRoadOnRealPhotos();

private:
    MainWindow* newWindow();
    QAction* action(const char* name) const;
    ScribbleArea* canvas() const;
    QListWidget* imageList() const;
    void addAlternate(const QString& fileName);
    void openEditedPhotoWithAlternate(const QString& mainName);
    void strokeAcross();
    // Paints over area in fill mode, which fills it beside the GUI thread.
    void fillOver(const QRect& area);
    void waitForRegistration();
    QString writeScene(const QString& name, int dx, int dy,
                       QImage::Format format = QImage::Format_RGB32);

    QTemporaryDir dir;
    QPointer<MainWindow> window;
};

void WorkflowTest::initTestCase()
{
    registerResources();
    QCoreApplication::setOrganizationName(QStringLiteral("Kestrova"));
    QCoreApplication::setApplicationName(QStringLiteral("Quorvane"));
    QVERIFY(dir.isValid());
}

void WorkflowTest::init()
{
    QSettings settings;
    settings.clear();
    settings.setValue(QStringLiteral("Settings/ShowWelcomeScreen"), false);
}

void WorkflowTest::cleanup()
{
    dropPendingAnswers();
    if (window) {
        window->setWindowModified(false);
        delete window;
    }
}

MainWindow* WorkflowTest::newWindow()
{
    window = new MainWindow;
    window->resize(1200, 900);
    window->show();
    if (!QTest::qWaitForWindowExposed(window))
        qWarning("window not exposed");
    return window;
}

QAction* WorkflowTest::action(const char* name) const
{
    return window->findChild<QAction*>(QLatin1String(name));
}

ScribbleArea* WorkflowTest::canvas() const
{
    return window->findChild<ScribbleArea*>();
}

QListWidget* WorkflowTest::imageList() const
{
    return window->findChild<QListWidget*>();
}

QString WorkflowTest::writeScene(const QString& name, int dx, int dy, QImage::Format format)
{
    static const QImage scene = textureScene(520, 400, 7);
    const QString path = dir.filePath(name);
    scene.copy(dx, dy, 480, 360).convertToFormat(format).save(path);
    return path;
}

void WorkflowTest::addAlternate(const QString& fileName)
{
    expectModal(chooseFile(fileName));
    action("addImageAct")->trigger();
}

void WorkflowTest::waitForRegistration()
{
    QTRY_VERIFY_WITH_TIMEOUT(!window->isRegistering(), 120000);
}

// A main photo with one registered alternate and one marker stroke on it.
void WorkflowTest::openEditedPhotoWithAlternate(const QString& mainName)
{
    newWindow();
    window->loadFile(writeScene(mainName, 0, 0));
    // The alternate shows an object where the stroke goes, so the stroke changes pixels.
    const QString alternate = writeScene(QStringLiteral("alt-with-object.png"), 8, 5);
    QImage withObject(alternate);
    QPainter(&withObject).fillRect(QRect(140, 130, 170, 90), QColor(200, 30, 30));
    QVERIFY(withObject.save(alternate));
    addAlternate(alternate);
    waitForRegistration();
    QVERIFY(canvas()->donor());
    strokeAcross();
    QVERIFY(window->isWindowModified());
}

void WorkflowTest::strokeAcross()
{
    const QImage before = *canvas()->image();
    mouseDrag(canvas(),
              {canvas()->mapFromImage(QPoint(150, 150)), canvas()->mapFromImage(QPoint(250, 160)),
               canvas()->mapFromImage(QPoint(300, 200))});
    QVERIFY(*canvas()->image() != before);
}

void WorkflowTest::fillOver(const QRect& area)
{
    action("fillModeAct")->trigger();
    mouseDrag(canvas(),
              {canvas()->mapFromImage(area.topLeft()), canvas()->mapFromImage(area.center()),
               canvas()->mapFromImage(area.bottomRight())});
}

void WorkflowTest::disabledCommandsShowTheirGreyDrawing()
{
    // At the sizes tool bars and menus ask for, not only at the drawing's own 64 pixels.
    newWindow();
    QAction* undo = action("undoAct");
    QVERIFY(!undo->isEnabled());
    for (const int size : {16, 32, 64}) {
        const QImage shown = undo->icon().pixmap(size, QIcon::Disabled).toImage();
        const QImage grey = QIcon(QStringLiteral(":/img/undo-disabled.svg")).pixmap(size).toImage();
        QCOMPARE(shown.convertToFormat(QImage::Format_ARGB32),
                 grey.convertToFormat(QImage::Format_ARGB32));
    }
}

void WorkflowTest::progressDialogWaitsForARun()
{
    // A progress dialog shows itself a few seconds after it was made unless it is told otherwise.
    newWindow();
    auto* progressDialog = window->findChild<QProgressDialog*>();
    QTest::qWait(progressDialog->minimumDuration() + 500);
    QVERIFY(!progressDialog->isVisible());
}

void WorkflowTest::firstAlternateBecomesTheDonor()
{
    newWindow();
    window->loadFile(writeScene(QStringLiteral("main.png"), 0, 0));
    QVERIFY(canvas()->image());

    addAlternate(writeScene(QStringLiteral("alt.png"), 8, 5));
    QVERIFY(window->isRegistering());
    waitForRegistration();

    QCOMPARE(imageList()->count(), 1);
    QCOMPARE(imageList()->currentRow(), 0);
    const AlternateImage* entry = &window->m_imageSet->at(0);
    // The donor is the copy matched to the main image's tones.
    QVERIFY(!entry->matched.isNull());
    QCOMPARE(canvas()->donor(), &entry->matched);
    // The alternate shows the scene 8 right and 5 down: its corners move by that much.
    const QPolygon area = canvas()->donorArea();
    QCOMPARE(area.size(), 4);
    QVERIFY2(qAbs(area[0].x() - 8) <= 1 && qAbs(area[0].y() - 5) <= 1,
             qPrintable(QStringLiteral("%1,%2").arg(area[0].x()).arg(area[0].y())));
    QVERIFY(qAbs(area[2].x() - 488) <= 1 && qAbs(area[2].y() - 365) <= 1);
    // Warped into the main frame, the donor matches the main image where both have the scene.
    const QRect inner(20, 20, 440, 320);
    QVERIFY(meanAbsoluteDifference(canvas()->donor()->copy(inner), canvas()->image()->copy(inner))
            < 2.0);
    QVERIFY(!window->findChild<QProgressDialog*>()->isVisible());

    // With a donor the help bar explains the current tool and links to the tutorial.
    auto* helpLabel =
        window->findChild<QDockWidget*>(QStringLiteral("helpDockWidget"))->findChild<QLabel*>();
    const QString help = helpLabel->text();
    QVERIFY(help.startsWith(
        QStringLiteral("<p>Moving the cursor allows you to see what is under this area.")));
    QVERIFY(help.contains(
        QStringLiteral("<a href='help:manual' style='color: #307AD3;'>Read the tutorial</a></p>")));
    // The bar is as tall as the explanation needs: wrapped in the smallest window, on two lines in
    // a wide one.
    window->showNormal();
    for (const int width : {800, 1600}) {
        window->resize(width, 600);
        QTRY_COMPARE(window->width(), width);
        QTRY_COMPARE(helpLabel->height(), helpLabel->heightForWidth(helpLabel->width()));
    }
    QVERIFY(helpLabel->height() < 3 * helpLabel->fontMetrics().lineSpacing() + 40);
}

// The preference switches at once between the tone-matched donor with blended edges and the
// alternate's exact pixels, and is stored with the other settings.
void WorkflowTest::matchTonesPreference()
{
    newWindow();
    window->loadFile(writeScene(QStringLiteral("main.png"), 0, 0));
    addAlternate(writeScene(QStringLiteral("alt.png"), 8, 5));
    waitForRegistration();
    const AlternateImage* entry = &window->m_imageSet->at(0);
    QVERIFY(!entry->matched.isNull());
    QCOMPARE(canvas()->donor(), &entry->matched);
    QVERIFY(canvas()->document()->blendEdges());

    for (const bool on : {false, true}) {
        bool shown = !on;
        testsupport::ModalScript script({[&](QWidget* modal) {
            auto* dialog = qobject_cast<SettingsDlg*>(modal);
            if (!dialog)
                return false;
            shown = dialog->matchTonesBox->isChecked();
            dialog->matchTonesBox->setFocus();
            QTest::keyClick(dialog->matchTonesBox, Qt::Key_Space);
            QTest::mouseClick(dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok),
                              Qt::LeftButton);
            return true;
        }});
        action("settingsAct")->trigger();
        QVERIFY(script.done());
        QCOMPARE(shown, !on);
        QCOMPARE(canvas()->donor(), on ? &entry->matched : &entry->image);
        QCOMPARE(canvas()->document()->blendEdges(), on);
    }
    QVERIFY(window->close());
    QCOMPARE(QSettings().value(QStringLiteral("Settings/MatchTonesAndBlendEdges")).toBool(), true);
}

// An alternate taken a step aside: the ground in the lower part shifts 6 pixels more than the
// scene above it, which one homography cannot follow. The donor the tools copy from follows both.
void WorkflowTest::nearGroundFollowed()
{
    const QImage scene = textureScene(1000, 760, 11);
    const int groundRow = 430;
    const QString mainPath = dir.filePath(QStringLiteral("steps-main.png"));
    QVERIFY(scene.copy(0, 0, 960, 720).save(mainPath));
    QImage alternate = scene.copy(8, 5, 960, 720);
    {
        QPainter painter(&alternate);
        painter.drawImage(QPoint(0, groundRow),
                          scene.copy(14, 5 + groundRow, 960, 720 - groundRow));
    }
    const QString alternatePath = dir.filePath(QStringLiteral("steps-alternate.png"));
    QVERIFY(alternate.save(alternatePath));

    newWindow();
    window->loadFile(mainPath);
    addAlternate(alternatePath);
    waitForRegistration();
    QVERIFY(canvas()->donor());
    // Well inside the ground, away from the step and the footprint's edges.
    const QRect ground(60, groundRow + 60, 820, 180);
    const double difference =
        meanAbsoluteDifference(canvas()->donor()->copy(ground), canvas()->image()->copy(ground));
    qInfo("ground: mean difference between donor and main image %.2f", difference);
    QVERIFY(difference < 4.0);
}

// A passer-by in the main photo, absent from both alternates: one command removes it in one undo
// step, leaves the rest of the photo as it was, and undoes exactly.
void WorkflowTest::removeMovingObjects()
{
    newWindow();
    const QString cleanPath = writeScene(QStringLiteral("moving-clean.png"), 0, 0);
    QImage main(cleanPath);
    main = main.convertToFormat(QImage::Format_RGB32);
    const QImage clean = main;
    const QRect walker(200, 140, 60, 90);
    {
        QPainter painter(&main);
        for (int x = walker.left(); x <= walker.right(); x += 12)
            painter.fillRect(QRect(x, walker.top(), 6, walker.height()), QColor(250, 30, 200));
        painter.fillRect(walker.adjusted(3, 20, -3, -40), QColor(20, 230, 40));
    }
    const QString mainPath = dir.filePath(QStringLiteral("moving-main.png"));
    QVERIFY(main.save(mainPath));

    QAction* remove = action("removeMovingAct");
    window->loadFile(mainPath);
    QVERIFY(!remove->isEnabled());
    addAlternate(writeScene(QStringLiteral("moving-a.png"), 8, 5));
    waitForRegistration();
    QVERIFY(remove->isEnabled());
    addAlternate(writeScene(QStringLiteral("moving-b.png"), 3, 12));
    waitForRegistration();

    const QImage before = *canvas()->image();
    remove->trigger();
    // What moved is found beside the GUI thread; the step follows.
    QTRY_COMPARE_WITH_TIMEOUT(canvas()->undoStack()->count(), 1, 60000);
    const QImage& after = *canvas()->image();
    const double left = meanAbsoluteDifference(after.copy(walker), clean.copy(walker));
    qInfo("walker: mean difference from the clean scene %.2f", left);
    QVERIFY(left < 6.0);
    // Far from the walker, the main photo's own pixels.
    const QRect away(0, 0, 160, 360);
    QCOMPARE(after.copy(away), before.copy(away));
    QVERIFY(window->isWindowModified());
    canvas()->undoStack()->undo();
    QCOMPARE(*canvas()->image(), before);
}

// A passer-by in the main photo; the first alternate has an object of its own right beside it,
// overlapping its place, the second shows the scene there. Auto mode outlines the passer-by alone,
// and one click replaces it with the scene in one undo step, without the first alternate's object.
void WorkflowTest::autoModeFillsFromTheAlternateThatShowsTheScene()
{
    newWindow();
    QImage main(writeScene(QStringLiteral("auto-clean.png"), 0, 0));
    main = main.convertToFormat(QImage::Format_RGB32);
    const QImage clean = main;
    const QRect walker(200, 140, 60, 90);
    const QRect other(240, 150, 60, 70);
    QPainter(&main).fillRect(walker, QColor(250, 30, 200));
    const QString mainPath = dir.filePath(QStringLiteral("auto-main.png"));
    QVERIFY(main.save(mainPath));
    // The first alternate is 8 right and 5 down of the main photo.
    const QString firstPath = writeScene(QStringLiteral("auto-a.png"), 8, 5);
    QImage first(firstPath);
    QPainter(&first).fillRect(other.translated(-8, -5), QColor(30, 220, 60));
    QVERIFY(first.save(firstPath));

    window->loadFile(mainPath);
    addAlternate(firstPath);
    waitForRegistration();
    addAlternate(writeScene(QStringLiteral("auto-b.png"), 3, 12));
    waitForRegistration();
    QCOMPARE(imageList()->currentRow(), 0);
    QCOMPARE(canvas()->document()->donors().size(), size_t(2));
    action("autoModeAct")->trigger();
    // What moved is found beside the GUI thread; the outlines follow.
    QTRY_VERIFY_WITH_TIMEOUT(!window->m_autoTool->polygons().isEmpty(), 60000);

    const QImage before = *canvas()->image();
    const QPoint inWalker = canvas()->mapFromImage(QPoint(215, 185));
    QTest::mouseMove(canvas(), inWalker);
    QTest::mouseClick(canvas(), Qt::LeftButton, Qt::NoModifier, inWalker);
    QCOMPARE(canvas()->undoStack()->count(), 1);
    const QImage after = *canvas()->image();
    const double left = meanAbsoluteDifference(after.copy(walker), clean.copy(walker));
    qInfo("walker: mean difference from the clean scene %.2f", left);
    QVERIFY(left < 6.0);
    // The first alternate's object is nowhere: where it overlaps the walker's place the scene
    // came in, and beyond it the main photo stays as it was.
    const QRect beyond(walker.right() + 4, other.top(), other.right() - walker.right() - 3,
                       other.height());
    QCOMPARE(after.copy(beyond), before.copy(beyond));
    QVERIFY(meanAbsoluteDifference(after.copy(other & walker), clean.copy(other & walker)) < 6.0);
    canvas()->undoStack()->undo();
    QCOMPARE(*canvas()->image(), before);
}

void WorkflowTest::cancelAtEachCheckpoint_data()
{
    QTest::addColumn<int>("checkpoint");
    // Registration's quarters on the bar, which it shares with the later stages.
    QTest::newRow("alternate features done") << 10;
    QTest::newRow("main features done") << 20;
    QTest::newRow("matching done") << 30;
    QTest::newRow("registered") << 40;
    QTest::newRow("refined") << 88;
}

void WorkflowTest::cancelAtEachCheckpoint()
{
    QFETCH(int, checkpoint);
    newWindow();
    window->loadFile(writeScene(QStringLiteral("main.png"), 0, 0));

    // Holds the worker right after it reports the checkpoint, so Cancel lands exactly there.
    Handshake reached, proceed;
    const auto connection = connect(
        window->m_alignTask, &BackgroundTask::progressed, this,
        [&](int value) {
            if (value == checkpoint) {
                reached.release();
                proceed.acquire();
            }
        },
        Qt::DirectConnection);

    addAlternate(writeScene(QStringLiteral("alt.png"), 8, 5));
    QVERIFY(reached.acquire(std::chrono::minutes(2)));
    auto* progressDialog = window->findChild<QProgressDialog*>();
    QTRY_VERIFY(progressDialog->isVisible());
    QTest::mouseClick(progressDialog->findChild<QPushButton*>(), Qt::LeftButton);
    QVERIFY(!progressDialog->isVisible());
    // Until the worker is done nothing may touch the image set.
    QVERIFY(!window->isEnabled());
    proceed.release();
    disconnect(connection);

    waitForRegistration();
    QCOMPARE(imageList()->count(), 0);
    QVERIFY(!window->m_pendingImage);
    QVERIFY(window->isEnabled());
    QCOMPARE(canvas()->donor(), nullptr);

    addAlternate(writeScene(QStringLiteral("alt.png"), 8, 5));
    waitForRegistration();
    QCOMPARE(imageList()->count(), 1);
    QVERIFY(canvas()->donor());
}

void WorkflowTest::secondAlternateReusesMainFeatures()
{
    newWindow();
    window->loadFile(writeScene(QStringLiteral("main.png"), 0, 0));
    QVERIFY(window->m_imageSet->mainFeatures().isEmpty());

    addAlternate(writeScene(QStringLiteral("alt1.png"), 8, 5));
    waitForRegistration();
    QVERIFY(!window->m_imageSet->mainFeatures().isEmpty());
    const uchar* cached = window->m_imageSet->mainFeatures().descriptors.data;

    addAlternate(writeScene(QStringLiteral("alt2.png"), 3, 12));
    waitForRegistration();
    QCOMPARE(imageList()->count(), 2);
    QCOMPARE(window->m_imageSet->mainFeatures().descriptors.data, cached);
    // A later alternate does not take over as donor by itself.
    QCOMPARE(imageList()->currentRow(), 0);

    action("closeAct")->trigger();
    QVERIFY(window->m_imageSet->mainFeatures().isEmpty());
    QCOMPARE(imageList()->count(), 0);
    QCOMPARE(canvas()->donor(), nullptr);
}

void WorkflowTest::refusedAlternates_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("message");
    const QString palette =
        writeScene(QStringLiteral("palette.png"), 4, 4, QImage::Format_Indexed8);
    const QString text = dir.filePath(QStringLiteral("notes.png"));
    QFile file(text);
    file.open(QFile::WriteOnly);
    file.write("not an image");
    file.close();
    QTest::newRow("palette photo")
        << palette << QStringLiteral("Images must have the same pixel format.");
    QTest::newRow("unreadable")
        << text
        << QStringLiteral("Cannot read file %1.\nIt is not an image the program can read.")
               .arg(text);
}

void WorkflowTest::refusedAlternates()
{
    QFETCH(QString, fileName);
    QFETCH(QString, message);
    newWindow();
    window->loadFile(writeScene(QStringLiteral("main.png"), 0, 0));
    addAlternate(writeScene(QStringLiteral("good.png"), 8, 5));
    waitForRegistration();
    const QImage* donor = canvas()->donor();

    QString shown;
    expectModal(answerMessage(&shown, QDialogButtonBox::AcceptRole));
    addAlternate(fileName);
    QTRY_COMPARE(shown, message);
    QVERIFY(!window->isRegistering());
    QCOMPARE(imageList()->count(), 1);
    QCOMPARE(canvas()->donor(), donor);
}

void WorkflowTest::otherThirtyTwoBitAlternatesAreConverted_data()
{
    QTest::addColumn<int>("mainFormat");
    QTest::addColumn<int>("alternateFormat");
    QTest::newRow("opaque alpha photo to a plain one")
        << int(QImage::Format_RGB32) << int(QImage::Format_ARGB32);
    QTest::newRow("plain photo to an alpha one")
        << int(QImage::Format_ARGB32) << int(QImage::Format_RGB32);
}

// Both hold the same pixels for the user: the alternate takes the main photo's format.
void WorkflowTest::otherThirtyTwoBitAlternatesAreConverted()
{
    QFETCH(int, mainFormat);
    QFETCH(int, alternateFormat);
    newWindow();
    window->loadFile(writeScene(QStringLiteral("main.png"), 0, 0, QImage::Format(mainFormat)));
    QCOMPARE(int(canvas()->image()->format()), mainFormat);
    addAlternate(writeScene(QStringLiteral("other.png"), 8, 5, QImage::Format(alternateFormat)));
    QVERIFY(window->isRegistering());
    waitForRegistration();
    QCOMPARE(imageList()->count(), 1);
    QCOMPARE(int(canvas()->donor()->format()), mainFormat);
    const QRect inner(20, 20, 440, 320);
    QVERIFY(meanAbsoluteDifference(canvas()->donor()->copy(inner), canvas()->image()->copy(inner))
            < 2.0);
}

// A photo without features still becomes a donor, but the list, the status bar and the help
// bar say that it is not aligned, and why.
void WorkflowTest::unalignedAlternateIsMarked()
{
    newWindow();
    window->loadFile(writeScene(QStringLiteral("main.png"), 0, 0));
    QImage flat(480, 360, QImage::Format_RGB32);
    flat.fill(QColor(128, 128, 128));
    const QString flatPath = dir.filePath(QStringLiteral("flat wall.png"));
    QVERIFY(flat.save(flatPath));
    addAlternate(flatPath);
    waitForRegistration();

    QCOMPARE(imageList()->count(), 1);
    QListWidgetItem* unaligned = imageList()->item(0);
    // What a person can act on first, the technical reason on the tip's second line.
    const QString notAligned =
        QStringLiteral("flat wall.png is not aligned: the photos have too few details in common");
    QCOMPARE(unaligned->toolTip(),
             notAligned + QStringLiteral("\nno features found in the alternate photo"));
    QCOMPARE(window->statusBar()->currentMessage(), notAligned);
    // It is not made the donor on its own; the user may still pick it.
    QCOMPARE(imageList()->currentItem(), nullptr);
    QVERIFY(!canvas()->donor());
    imageList()->setCurrentRow(0);
    QVERIFY(canvas()->donor());
    // The thumbnail carries a warning sign in its lower right corner; the flat grey has no yellow.
    const QImage icon = unaligned->icon().pixmap(imageList()->iconSize()).toImage();
    bool marked = false;
    for (int y = icon.height() / 2; y < icon.height() && !marked; ++y) {
        for (int x = icon.width() / 2; x < icon.width() && !marked; ++x) {
            const QColor c = icon.pixelColor(x, y);
            marked = c.red() > 200 && c.green() > 150 && c.blue() < 80;
        }
    }
    QVERIFY(marked);
    auto* helpLabel =
        window->findChild<QDockWidget*>(QStringLiteral("helpDockWidget"))->findChild<QLabel*>();
    QVERIFY(helpLabel->text().contains(QStringLiteral("could not be aligned")));

    // An aligned alternate becomes the donor when none is picked, and reads as before.
    imageList()->setCurrentItem(nullptr);
    addAlternate(writeScene(QStringLiteral("alt.png"), 8, 5));
    waitForRegistration();
    QCOMPARE(imageList()->currentRow(), 1);
    QCOMPARE(imageList()->item(1)->toolTip(), QStringLiteral("alt.png"));
    QVERIFY(!helpLabel->text().contains(QStringLiteral("could not be aligned")));
    imageList()->setCurrentRow(0);
    QVERIFY(helpLabel->text().contains(QStringLiteral("could not be aligned")));
}

void WorkflowTest::removingItemsMovesTheDonor()
{
    newWindow();
    window->loadFile(writeScene(QStringLiteral("main.png"), 0, 0));
    for (int i = 0; i < 3; ++i) {
        addAlternate(writeScene(QStringLiteral("alt%1.png").arg(i), 2 + 3 * i, 4 + i));
        waitForRegistration();
    }
    const auto entryAt = [this](int row) { return &window->m_imageSet->at(row); };
    const AlternateImage* last = entryAt(2);
    imageList()->setCurrentRow(1);
    action("removeImageAct")->trigger();
    QCOMPARE(imageList()->count(), 2);
    QCOMPARE(canvas()->donor(), entryAt(imageList()->currentRow())->donor(true));
    QCOMPARE(entryAt(1), last);

    action("removeImageAct")->trigger();
    action("removeImageAct")->trigger();
    QCOMPARE(imageList()->count(), 0);
    QCOMPARE(canvas()->donor(), nullptr);
    QVERIFY(canvas()->donorArea().isEmpty());
}

void WorkflowTest::closingTheWindowDuringARunWaits()
{
    newWindow();
    window->loadFile(writeScene(QStringLiteral("main.png"), 0, 0));
    addAlternate(writeScene(QStringLiteral("alt.png"), 8, 5));
    QVERIFY(window->isRegistering());
    QVERIFY(window->close());
    QTRY_VERIFY(window.isNull());
}

void WorkflowTest::replacingThePhotoStopsTheWork_data()
{
    QTest::addColumn<QString>("work");
    QTest::addColumn<QString>("way");
    for (const char* work :
         {"adding an alternate", "removing moving objects", "finding regions", "filling"})
        for (const char* way : {"another start", "drop", "paste", "close", "remove image"})
            QTest::addRow("%s, %s", work, way)
                << QString::fromLatin1(work) << QString::fromLatin1(way);
}

// Every way of replacing or closing the photo while work beside the GUI thread reads it ends that
// work first and says so; the new photo arrives with an empty image set and no stale step.
void WorkflowTest::replacingThePhotoStopsTheWork()
{
    QFETCH(QString, work);
    QFETCH(QString, way);
    newWindow();
    QImage main(writeScene(QStringLiteral("stop-clean.png"), 0, 0));
    QPainter(&main).fillRect(QRect(200, 140, 60, 90), QColor(250, 30, 200));
    const QString mainPath = dir.filePath(QStringLiteral("stop-main.png"));
    QVERIFY(main.save(mainPath));
    window->loadFile(mainPath);
    BackgroundTask* task = window->m_alignTask;
    if (work != QLatin1String("adding an alternate")) {
        addAlternate(writeScene(QStringLiteral("stop-a.png"), 8, 5));
        waitForRegistration();
        addAlternate(writeScene(QStringLiteral("stop-b.png"), 3, 12));
        waitForRegistration();
        if (work == QLatin1String("finding regions"))
            task = window->m_autoTool->findChild<BackgroundTask*>();
        else if (work == QLatin1String("filling"))
            task = window->m_filler->findChild<BackgroundTask*>();
        else
            task = window->m_removalTask;
    }

    // Holds the worker at its first report, and lets it go while the GUI thread replaces the
    // photo, so that the replacement meets running work.
    Handshake reached, proceed;
    bool first = true;
    const auto connection = connect(
        task, &BackgroundTask::progressed, this,
        [&](int) {
            if (std::exchange(first, false)) {
                reached.release();
                proceed.acquire();
            }
        },
        Qt::DirectConnection);
    if (work == QLatin1String("adding an alternate"))
        addAlternate(writeScene(QStringLiteral("stop-c.png"), 8, 5));
    else if (work == QLatin1String("removing moving objects"))
        action("removeMovingAct")->trigger();
    else if (work == QLatin1String("filling"))
        fillOver(QRect(200, 140, 60, 90));
    else
        action("autoModeAct")->trigger();
    QVERIFY(reached.acquire(std::chrono::minutes(2)));
    QVERIFY(task->isRunning());
    std::thread releaser([&proceed] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        proceed.release();
    });

    const QString otherPath = writeScene(QStringLiteral("stop-other.png"), 0, 0);
    const QImage other = QImage(otherPath).convertToFormat(QImage::Format_RGB32);
    if (way == QLatin1String("another start")) {
        window->openFromAnotherStart(otherPath);
    } else if (way == QLatin1String("drop")) {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(otherPath)});
        const QPoint centre = window->rect().center();
        QDragEnterEvent enter(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window, &enter);
        QDropEvent drop(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window, &drop);
    } else if (way == QLatin1String("paste")) {
        QApplication::clipboard()->setImage(other);
        action("pasteAct")->trigger();
    } else if (way == QLatin1String("close")) {
        action("closeAct")->trigger();
    } else {
        action("removeImageAct")->trigger();
    }
    releaser.join();
    disconnect(connection);

    QVERIFY(!task->isRunning());
    QVERIFY(!window->isBusy());
    QVERIFY(window->isEnabled());
    if (way == QLatin1String("remove image")) {
        // The photo stays; the alternate selected goes, or none when the one coming was stopped.
        const int left = work == QLatin1String("adding an alternate") ? 0 : 1;
        QCOMPARE(imageList()->count(), left);
        QCOMPARE(*canvas()->image(), main.convertToFormat(canvas()->image()->format()));
        QTest::qWait(200);
        QCOMPARE(imageList()->count(), left);
        QCOMPARE(canvas()->undoStack()->count(), 0);
        return;
    }
    QCOMPARE(imageList()->count(), 0);
    QCOMPARE(canvas()->donor(), nullptr);
    if (way == QLatin1String("close"))
        QVERIFY(!canvas()->image());
    else
        QCOMPARE(canvas()->image()->convertToFormat(QImage::Format_RGB32), other);
    QCOMPARE(canvas()->undoStack()->count(), 0);
    QVERIFY(!window->isWindowModified());
    // The status bar says what was stopped; outlines are no command of the user's.
    if (work == QLatin1String("adding an alternate"))
        QCOMPARE(window->statusBar()->currentMessage(),
                 QStringLiteral("Adding the alternate was cancelled."));
    else if (work == QLatin1String("removing moving objects"))
        QCOMPARE(window->statusBar()->currentMessage(),
                 QStringLiteral("Removing moving objects was cancelled."));
    else if (work == QLatin1String("filling"))
        QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("Filling was cancelled."));
    // Nothing late arrives from the stopped work.
    QTest::qWait(200);
    QCOMPARE(imageList()->count(), 0);
    QCOMPARE(canvas()->undoStack()->count(), 0);
}

void WorkflowTest::saveAsRoundTrips_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<bool>("lossless");
    QTest::addColumn<bool>("metadata");

    QTest::newRow("jpeg") << "JPEG (*.jpg *.jpeg)"
                          << "out.jpg" << QByteArray("jpeg") << false << true;
    QTest::newRow("png") << "PNG (*.png)"
                         << "out.png" << QByteArray("png") << true << true;
    QTest::newRow("bmp") << "BMP (*.bmp)"
                         << "out.bmp" << QByteArray("bmp") << true << false;
    QTest::newRow("tiff") << "TIFF(*.tif *.tiff)"
                          << "out.tif" << QByteArray("tiff") << true << true;
    QTest::newRow("suffix wins over filter") << "PNG (*.png)"
                                             << "typed.jpg" << QByteArray("jpeg") << false << true;
    // A name typed without a suffix takes the chosen type's.
    QTest::newRow("no suffix, jpeg") << "JPEG (*.jpg *.jpeg)"
                                     << "plain" << QByteArray("jpeg") << false << true;
    QTest::newRow("no suffix, png") << "PNG (*.png)"
                                    << "plain" << QByteArray("png") << true << true;
    QTest::newRow("no suffix, tiff") << "TIFF(*.tif *.tiff)"
                                     << "plain" << QByteArray("tiff") << true << true;
}

void WorkflowTest::saveAsRoundTrips()
{
    QFETCH(QString, filter);
    QFETCH(QString, name);
    QFETCH(QByteArray, format);
    QFETCH(bool, lossless);
    QFETCH(bool, metadata);

    const QString source = dir.filePath(QStringLiteral("camera.jpg"));
    writeCameraJpeg(source, textureScene(320, 240, 3), 1);
    newWindow();
    window->loadFile(source);
    window->setWindowModified(true);

    const QString typed = dir.filePath(name);
    const QString target = QFileInfo(name).suffix().isEmpty() ? typed + QLatin1Char('.')
            + filter.section(QLatin1String("*."), 1, 1)
                  .section(QLatin1Char(' '), 0, 0)
                  .remove(QLatin1Char(')'))
                                                              : typed;
    QFile::remove(target);
    bool qualityAsked = false;
    expectModal(chooseFile(typed, FileChoice{nullptr, filter}));
    expectModal(answerWith<QualityDlg>([&qualityAsked](QualityDlg* dialog) {
        qualityAsked = true;
        dialog->setQuality(60);
        dialog->accept();
    }));
    action("saveAsAct")->trigger();

    QCOMPARE(qualityAsked, filter.startsWith(QLatin1String("JPEG")));
    QVERIFY(QFileInfo::exists(target));
    QImageReader reader(target);
    QCOMPARE(reader.format(), format);
    const QImage saved = reader.read();
    // Every format states the resolution of the photo's Exif data, 72 dots per inch.
    QVERIFY2(std::abs(saved.dotsPerMeterX() - 2835) <= 1,
             qPrintable(QString::number(saved.dotsPerMeterX())));
    QVERIFY2(std::abs(saved.dotsPerMeterY() - 2835) <= 1,
             qPrintable(QString::number(saved.dotsPerMeterY())));
    if (lossless)
        QCOMPARE(saved.convertToFormat(QImage::Format_RGB32), *canvas()->image());
    else
        QVERIFY(meanAbsoluteDifference(saved, *canvas()->image()) < 6.0);

    QVERIFY(!window->isWindowModified());
    QCOMPARE(window->windowFilePath(), QFileInfo(target).canonicalFilePath());
    QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("File saved"));
    QCOMPARE(QSettings().value(QStringLiteral("RecentFileList/File1")).toString(), target);

    if (metadata) {
        const SavedMetadata saved = readMetadata(target);
        QCOMPARE(exifValue(saved.exif, "Exif.Image.Make"), QStringLiteral("Kestrova Test Camera"));
        QCOMPARE(iptcValue(saved.iptc, "Iptc.Application2.Program"), QStringLiteral("Quorvane"));
        QCOMPARE(iptcValue(saved.iptc, "Iptc.Envelope.CharacterSet"), QStringLiteral("UTF-8"));
    }

    if (qualityAsked) {
        // The chosen quality is offered again at the next start.
        window->close();
        QTRY_VERIFY(window.isNull());
        QCOMPARE(QSettings().value(QStringLiteral("Settings/DefaultQuality")).toInt(), 60);
        newWindow();
        QCOMPARE(window->findChild<QualityDlg*>()->quality(), 60);
    }
}

void WorkflowTest::cancelledQualityWritesNothing()
{
    newWindow();
    window->loadFile(writeScene(QStringLiteral("main.png"), 0, 0));
    const QString target = dir.filePath(QStringLiteral("never.jpg"));
    expectModal(chooseFile(target, FileChoice{nullptr, QStringLiteral("JPEG (*.jpg *.jpeg)")}));
    expectModal(answerWith<QualityDlg>([](QualityDlg* dialog) {
        dialog->setQuality(20);
        dialog->reject();
    }));
    action("saveAsAct")->trigger();
    QVERIFY(!QFileInfo::exists(target));
    window->close();
    QTRY_VERIFY(window.isNull());
    QCOMPARE(QSettings().value(QStringLiteral("Settings/DefaultQuality")).toInt(), 85);
}

void WorkflowTest::pastedImageSavesAsTiffWithIptc()
{
    newWindow();
    QApplication::clipboard()->setImage(textureScene(200, 150, 11));
    action("pasteAct")->trigger();
    QVERIFY(canvas()->image());

    const QString target = dir.filePath(QStringLiteral("pasted.tif"));
    QString preselected;
    expectModal(chooseFile(target, FileChoice{nullptr, QString(), &preselected}));
    action("saveAsAct")->trigger();
    QCOMPARE(preselected, QStringLiteral("TIFF(*.tif *.tiff)"));
    const SavedMetadata saved = readMetadata(target);
    QVERIFY(exifValue(saved.exif, "Exif.Image.Make").isEmpty());
    QCOMPARE(iptcValue(saved.iptc, "Iptc.Application2.Program"), QStringLiteral("Quorvane"));
    // Saving gives the pasted image a file of its own, at the top of the recent files.
    QCOMPARE(QSettings().value(QStringLiteral("RecentFileList/File1")).toString(), target);
}

void WorkflowTest::savedPhotoIsUprightWithItsExif()
{
    // Stored on its side: orientation 6 says "turn 90 degrees clockwise to view".
    QImage sideways(300, 200, QImage::Format_RGB32);
    sideways.fill(Qt::white);
    for (int y = 0; y < 20; ++y)
        std::fill_n(reinterpret_cast<QRgb*>(sideways.scanLine(y)), 20, qRgb(255, 0, 0));
    const QString source = dir.filePath(QStringLiteral("sideways.jpg"));
    writeCameraJpeg(source, sideways, 6);

    newWindow();
    window->loadFile(source);
    QCOMPARE(canvas()->image()->size(), QSize(200, 300));

    const QString target = dir.filePath(QStringLiteral("upright.jpg"));
    expectModal(chooseFile(target, FileChoice{nullptr, QStringLiteral("JPEG (*.jpg *.jpeg)")}));
    expectModal(answerWith<QualityDlg>([](QualityDlg* dialog) { dialog->accept(); }));
    action("saveAsAct")->trigger();

    const QImage saved(target);
    QCOMPARE(saved.size(), QSize(200, 300));
    // The red corner, top-left when stored, is top-right when upright.
    QVERIFY(qRed(saved.pixel(195, 5)) > 200 && qGreen(saved.pixel(195, 5)) < 60);
    const SavedMetadata metadata = readMetadata(target);
    QCOMPARE(exifValue(metadata.exif, "Exif.Image.Orientation"), QStringLiteral("1"));
    QCOMPARE(exifValue(metadata.exif, "Exif.Image.Model"), QStringLiteral("QV-1"));
    QVERIFY(!hasThumbnail(metadata.exif));
}

void WorkflowTest::saveFailuresChangeNothing_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("cause");
    const QString regularFile = dir.filePath(QStringLiteral("plain-file"));
    QFile file(regularFile);
    file.open(QFile::WriteOnly);
    file.write("x");
    file.close();
    const QString noFolder = QStringLiteral("The file or its folder does not exist.");
    QTest::newRow("missing folder")
        << dir.filePath(QStringLiteral("no/such/folder/out.png")) << noFolder;
    QTest::newRow("folder is a file") << regularFile + QStringLiteral("/out.png") << noFolder;
    QTest::newRow("suffix no writer knows")
        << dir.filePath(QStringLiteral("out.qqq"))
        << QStringLiteral("The program cannot write files of this type.");
    // A file without any write permission is left alone, even by a user who could write it.
    const QString locked = dir.filePath(QStringLiteral("locked.png"));
    QImage(4, 4, QImage::Format_RGB32).save(locked);
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    QTest::newRow("file without write permission")
        << locked << QStringLiteral("Permission denied.");
}

void WorkflowTest::saveFailuresChangeNothing()
{
    QFETCH(QString, target);
    QFETCH(QString, cause);
    const QString source = writeScene(QStringLiteral("main.png"), 0, 0);
    newWindow();
    window->loadFile(source);
    window->setWindowModified(true);

    // What was there before stays, byte for byte.
    QFile existing(target);
    const bool existed = existing.open(QIODevice::ReadOnly);
    const QByteArray before = existed ? existing.readAll() : QByteArray();
    existing.close();

    QString shown;
    expectModal(chooseFile(target, FileChoice{nullptr, QStringLiteral("PNG (*.png)")}));
    // The file dialog asks before it offers an existing file.
    if (existed) {
        expectModal(answerWith<QMessageBox>(
            [](QMessageBox* question) { question->button(QMessageBox::Yes)->click(); }));
    }
    expectModal(answerMessage(&shown, QDialogButtonBox::AcceptRole));
    action("saveAsAct")->trigger();
    QTRY_COMPARE(shown, QStringLiteral("Cannot write file %1.\n").arg(target) + cause);
    QCOMPARE(QFileInfo::exists(target), existed);
    if (existed) {
        QVERIFY(existing.open(QIODevice::ReadOnly));
        QCOMPARE(existing.readAll(), before);
    }
    QVERIFY(window->isWindowModified());
    QCOMPARE(window->windowFilePath(), QFileInfo(source).canonicalFilePath());
}

void WorkflowTest::failedReadsKeepTheEditedPhoto_data()
{
    QTest::addColumn<QString>("road");
    QTest::newRow("Open, a file that is not an image") << "open";
    QTest::newRow("a recent file that has gone") << "recent";
    QTest::newRow("Paste, with text on the clipboard") << "paste";
    QTest::newRow("a dropped file that has gone") << "drop";
}

// Every road to another photo reads it first: when that fails, the edited photo, its alternates
// and its history stay exactly as they were.
void WorkflowTest::failedReadsKeepTheEditedPhoto()
{
    QFETCH(QString, road);
    const QString gone = writeScene(QStringLiteral("gone.png"), 2, 2);
    QSettings().setValue(QStringLiteral("RecentFileList/File1"), gone);
    QVERIFY(QFile::remove(gone));
    openEditedPhotoWithAlternate(QStringLiteral("main.png"));
    const QImage edited = *canvas()->image();
    const QImage* donor = canvas()->donor();
    const QString filePath = window->windowFilePath();

    QString shown;
    expectModal(answerMessage(&shown, QDialogButtonBox::AcceptRole));
    if (road == QLatin1String("open")) {
        const QString text = dir.filePath(QStringLiteral("notes.jpg"));
        QFile file(text);
        QVERIFY(file.open(QFile::WriteOnly));
        file.write("not a photo");
        file.close();
        expectModal(chooseFile(text));
        action("openAct")->trigger();
        QTRY_COMPARE(
            shown,
            QStringLiteral("Cannot read file %1.\nIt is not an image the program can read.")
                .arg(text));
    } else if (road == QLatin1String("recent")) {
        // main.png went to the top of the list; the file that has gone is second.
        action("recentFileAct2")->trigger();
        QTRY_COMPARE(shown,
                     QStringLiteral("Cannot read file %1.\nThe file or its folder does not exist.")
                         .arg(gone));
    } else if (road == QLatin1String("paste")) {
        QApplication::clipboard()->setText(QStringLiteral("not a picture"));
        action("pasteAct")->trigger();
        QTRY_COMPARE(shown, QStringLiteral("Cannot read image from clipboard."));
    } else {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(gone)});
        const QPoint centre = window->rect().center();
        QDragEnterEvent enter(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window, &enter);
        QDropEvent drop(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window, &drop);
        QTRY_COMPARE(shown,
                     QStringLiteral("Cannot read file %1.\nThe file or its folder does not exist.")
                         .arg(gone));
    }

    QCOMPARE(*canvas()->image(), edited);
    QCOMPARE(imageList()->count(), 1);
    QCOMPARE(canvas()->donor(), donor);
    QCOMPARE(canvas()->undoStack()->count(), 1);
    QVERIFY(window->isWindowModified());
    QCOMPARE(window->windowFilePath(), filePath);
    // The history still works.
    canvas()->undoStack()->undo();
    QVERIFY(*canvas()->image() != edited);
}

// Modified means away from the history's clean state, which loading and saving set.
void WorkflowTest::modifiedMarkFollowsTheHistory()
{
    openEditedPhotoWithAlternate(QStringLiteral("history.png"));
    const QImage saved = *canvas()->image();
    action("saveAct")->trigger();
    QVERIFY(!window->isWindowModified());
    QVERIFY(!window->windowHandle()->title().contains(QLatin1Char('*')));

    // One undo changes the picture: the title says so.
    action("undoAct")->trigger();
    QVERIFY(*canvas()->image() != saved);
    QVERIFY(window->isWindowModified());
    QVERIFY(window->windowHandle()->title().startsWith(QStringLiteral("history.png*")));
    // Back to the saved picture, nothing is modified any more.
    action("redoAct")->trigger();
    QCOMPARE(*canvas()->image(), saved);
    QVERIFY(!window->isWindowModified());

    // Opening another photo asks before it drops the undone state.
    action("undoAct")->trigger();
    QString question;
    expectModal(answerMessage(&question, QDialogButtonBox::RejectRole));
    window->loadFile(writeScene(QStringLiteral("next.png"), 4, 4));
    QCOMPARE(question,
             QStringLiteral("The image has been modified.\nDo you want to save your changes?"));
    QVERIFY(window->windowFilePath().endsWith(QStringLiteral("history.png")));
    QVERIFY(window->isWindowModified());
}

// A photo opened before the window has its final size (a window manager maximises it after it
// is shown) is fitted again when the size arrives; once the user zooms, the zoom stays.
void WorkflowTest::fittedPhotoFollowsTheWindowSize()
{
    newWindow();
    window->resize(900, 700);
    QTRY_COMPARE(window->width(), 900);
    window->loadFile(writeScene(QStringLiteral("fit.png"), 0, 0));
    const auto fitted = [this] {
        const QSize viewport = window->findChild<DraggableScrollArea*>()->maximumViewportSize();
        return qMin(float(viewport.width()) / 480.0f, float(viewport.height()) / 360.0f);
    };
    QCOMPARE(canvas()->zoomFactor(), fitted());
    const float small = canvas()->zoomFactor();

    window->resize(1600, 1200);
    QTRY_COMPARE(window->width(), 1600);
    QCOMPARE(canvas()->zoomFactor(), fitted());
    QVERIFY(canvas()->zoomFactor() > small);

    action("zoomInAct")->trigger();
    const float chosen = canvas()->zoomFactor();
    window->resize(1000, 800);
    QTRY_COMPARE(window->width(), 1000);
    QCOMPARE(canvas()->zoomFactor(), chosen);
}

void WorkflowTest::wholeRoadOnRealPhotos()
{
    QUORVANE_REQUIRE_DATA("median/IMG-3398.JPG");
    QUORVANE_REQUIRE_DATA("median/IMG-3399.JPG");
    QUORVANE_REQUIRE_DATA("median/IMG-3400.JPG");
    newWindow();

    // Open through the file dialog, as a user does.
    expectModal(chooseFile(testDataFile(QStringLiteral("median/IMG-3398.JPG"))));
    action("openAct")->trigger();
    QVERIFY(canvas()->image());
    QCOMPARE(canvas()->image()->size(), QSize(2592, 1936));

    addAlternate(testDataFile(QStringLiteral("median/IMG-3399.JPG")));
    waitForRegistration();
    addAlternate(testDataFile(QStringLiteral("median/IMG-3400.JPG")));
    waitForRegistration();
    QCOMPARE(imageList()->count(), 2);
    QVERIFY(canvas()->donor());
    const QImage before = *canvas()->image();

    // Manual mode: one stroke through the middle of the photo.
    const QPoint a = canvas()->mapFromImage(QPoint(1200, 900));
    const QPoint b = canvas()->mapFromImage(QPoint(1400, 950));
    mouseDrag(canvas(), {a, (a + b) / 2, b});
    QUndoStack* undoStack = canvas()->undoStack();
    QCOMPARE(undoStack->count(), 1);
    QVERIFY(*canvas()->image() != before);
    QVERIFY(window->isWindowModified());

    // Auto mode: the moved objects are outlined; a click on one replaces it.
    QTest::mouseClick(window->findChild<QToolButton*>(QStringLiteral("donorBtn")), Qt::LeftButton);
    auto* autoTool = qobject_cast<AutoTool*>(canvas()->currentTool());
    QVERIFY(autoTool);
    // What moved is found beside the GUI thread; the outlines follow.
    QTRY_VERIFY_WITH_TIMEOUT(!autoTool->polygons().isEmpty(), 120000);
    // Hover the largest region, at the middle of its widest run of pixels on its middle row.
    QPolygon region;
    for (const QPolygon& polygon : autoTool->polygons()) {
        const QSize size = polygon.boundingRect().size();
        if (size.width() * size.height()
            > region.boundingRect().width() * region.boundingRect().height())
            region = polygon;
    }
    const QRect box = region.boundingRect();
    QPoint inside(-1, -1);
    for (int step = 0; step <= box.height() && inside.x() < 0; ++step) {
        const int y = box.center().y() + ((step % 2) ? (step + 1) / 2 : -step / 2);
        int widest = 0;
        for (const auto& span : polygonRowSpans(region, y, box.left(), box.right())) {
            if (span.second - span.first > widest) {
                widest = span.second - span.first;
                inside = QPoint((span.first + span.second - 1) / 2, y);
            }
        }
    }
    QVERIFY(inside.x() >= 0);
    const QPoint widgetPoint = canvas()->mapFromImage(inside);
    QTest::mouseMove(canvas(), widgetPoint);
    QTRY_VERIFY(autoTool->hoverIndex() >= 0);
    const QImage beforeFill = *canvas()->image();
    QTest::mouseClick(canvas(), Qt::LeftButton, Qt::NoModifier, widgetPoint);
    // What no alternate shows in the region is filled beside the GUI thread, into the same step;
    // under a thread sanitizer that takes over a minute.
    QTRY_COMPARE_WITH_TIMEOUT(undoStack->count(), 2, 120000);
    const QImage filled = *canvas()->image();
    QVERIFY(filled != beforeFill);

    undoStack->undo();
    QCOMPARE(*canvas()->image(), beforeFill);
    undoStack->redo();
    QCOMPARE(*canvas()->image(), filled);

    const QString target = dir.filePath(QStringLiteral("road.jpg"));
    expectModal(chooseFile(target, FileChoice{nullptr, QStringLiteral("JPEG (*.jpg *.jpeg)")}));
    expectModal(answerWith<QualityDlg>([](QualityDlg* dialog) {
        dialog->setQuality(95);
        dialog->accept();
    }));
    action("saveAsAct")->trigger();
    QVERIFY(!window->isWindowModified());
    const QImage saved(target);
    QCOMPARE(saved.size(), filled.size());
    QVERIFY(meanAbsoluteDifference(saved, filled) < 3.0);
    const SavedMetadata metadata = readMetadata(target);
    QVERIFY(!exifValue(metadata.exif, "Exif.Image.Make").isEmpty());
    QCOMPARE(exifValue(metadata.exif, "Exif.Image.Orientation"), QStringLiteral("1"));
    QCOMPARE(iptcValue(metadata.iptc, "Iptc.Application2.Program"), QStringLiteral("Quorvane"));
}

QTEST_MAIN(WorkflowTest)
#include "test_workflow.moc"
