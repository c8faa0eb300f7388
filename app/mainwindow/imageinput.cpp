/*
 * Brings in a photo from a file, the clipboard or a drop, and closes the open one. The new image
 * is read first; then closeImage asks about unsaved edits and may leave the old photo open, so its
 * callers look for a remaining image before they go on to setMainImage. A message about stopped
 * work waits in m_stoppedWork and is shown last, because setMainImage writes to the status bar
 * too.
 */
#include "app/mainwindow/mainwindow.h"

#include "core/imagefile.h"
#include "core/registration/imageset.h"
#include "core/settingskeys.h"
#include "widgets/canvas/scribblearea.h"
#include "widgets/dialogs/messagedlg.h"
#include "widgets/dialogs/sliderspinbox.h"
#include "widgets/tools/markertool.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QLabel>
#include <QMimeData>
#include <QSettings>
#include <QSlider>
#include <QStatusBar>

#include <memory>

QString MainWindow::imageFileFilter()
{
    return QStringLiteral("*.jpg *.jpeg *.bmp *.png *.tif *.tiff");
}

void MainWindow::open()
{
    const QString fileName =
        QFileDialog::getOpenFileName(this, tr("Open Image"), windowFilePath(), imageFileFilter());
    if (!fileName.isEmpty())
        loadFile(fileName);
}

void MainWindow::loadFile(const QString& fileName)
{
    // The new photo is read before the open one is closed, so a file that cannot be read leaves
    // the photo, its alternates and its undo history as they were.
    Exiv2::ExifData exif;
    bool metadataDropped = false;
    std::unique_ptr<QImage> image(readImage(fileName, exif, &metadataDropped));
    if (!image)
        return;
    closeImage();
    // The user kept the current image (Cancel, or a save that did not succeed).
    if (m_scribbleArea->image())
        return;
    *m_exifData = std::move(exif);
    setCurrentFile(fileName);
    // Until here the unique_ptr frees the photo on an early return; now the pointer passes on to
    // the scribble area.
    setMainImage(image.release());
    if (metadataDropped)
        statusBar()->showMessage(tr("File loaded without its damaged metadata, which the saved "
                                    "photo will lack"),
                                 10000);
    sayStoppedWork();
}

void MainWindow::sayStoppedWork()
{
    if (!m_stoppedWork.isEmpty())
        statusBar()->showMessage(m_stoppedWork, 5000);
    m_stoppedWork.clear();
}

// Returns a new image that the caller owns, or null after telling the user why. metadataDropped
// may be null and is written only on success, so callers set it beforehand.
QImage* MainWindow::readImage(const QString& fileName, Exiv2::ExifData& exifOut,
                              bool* metadataDropped)
{
    // A setting, so that a machine with the memory for it can open larger photos.
    const int storedLimit =
        QSettings().value(SettingsKey::MaxMegapixels, DefaultMaxMegapixels).toInt();
    // Zero, a negative number or text that is no number falls back to the default.
    const int maxMegapixels = storedLimit > 0 ? storedLimit : DefaultMaxMegapixels;
    ReadReport report;
    const QImage image = readImageFile(fileName, exifOut, maxMegapixels, &report);
    if (image.isNull()) {
        showMessage(tr("Cannot read file %1.").arg(fileName) + QLatin1Char('\n')
                    + fileProblemText(report.problem));
        return nullptr;
    }
    if (metadataDropped)
        *metadataDropped = report.metadataDropped;
    return new QImage(image);
}

void MainWindow::setMainImage(QImage* image)
{
    if (!image)
        return;
    PreparedPhoto prepared = preparePhoto(*image);
    // Remembered so that saveFile can write a palette image again.
    m_convertedFromIndexed = prepared.fromPalette;
    *image = std::move(prepared.image);

    m_scribbleArea->setImage(image);
    m_scribbleArea->setZoomFactor(1.0f);
    updateActions();
    // A twentieth of the width: 4000 pixels give a marker of 200.
    if (m_autoAdjustMarkerSize)
        m_markerSizeBox->slider->setValue(image->width() / 20);
    m_thresholdBox->slider->setValue(30);
    zoomToFit();
    m_manualModeAct->setChecked(true);
    m_scribbleArea->setTool(m_markerTool);
    updateHelpBar();
    statusBar()->showMessage(tr("File loaded"), 2000);
}

void MainWindow::closeImage()
{
    // Whatever runs beside the GUI thread was for this photo.
    m_stoppedWork = stopBackgroundWork();
    // The photo stays open then, and with no return value callers can tell only by asking for the
    // image.
    if (!maybeSave())
        return;
    m_scribbleArea->setImage(nullptr);
    m_imageSet->clear();
    m_exifData->clear();
    setCurrentFile(QString());
    updateActions();
    m_scribbleArea->setZoomFactor(1.0f);
    centerView();
}

// True means the photo may be closed.
bool MainWindow::maybeSave()
{
    if (!isWindowModified())
        return true;
    MessageDlg question(this);
    question.messageLabel->setText(
        tr("The image has been modified.\nDo you want to save your changes?"));
    question.addButton(tr("Yes"), QDialogButtonBox::YesRole);
    question.addButton(tr("No"), QDialogButtonBox::NoRole);
    question.addButton(tr("Cancel"), QDialogButtonBox::RejectRole);
    switch (question.exec()) {
    case QDialogButtonBox::YesRole:
        // A save that is cancelled or fails returns false and so keeps the photo open.
        return saveAs();
    case QDialogButtonBox::NoRole:
        return true;
    default:
        // Cancel, and a question closed without an answer, keep the edits.
        return false;
    }
}

void MainWindow::openFromClipboard()
{
    const QImage image = QApplication::clipboard()->image(QClipboard::Clipboard);
    if (image.isNull()) {
        showMessage(tr("Cannot read image from clipboard."));
        return;
    }
    closeImage();
    if (m_scribbleArea->image())
        return;
    // This photo has no file name or metadata; closeImage has cleared both.
    setMainImage(new QImage(image));
    sayStoppedWork();
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event)
{
    // Takes any drag; dropEvent ignores what holds no local file.
    event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event)
{
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.isEmpty())
        return;
    // Only the first of several files is opened. A web address gives an empty name.
    const QString fileName = urls.first().toLocalFile();
    if (!fileName.isEmpty())
        loadFile(fileName);
}
