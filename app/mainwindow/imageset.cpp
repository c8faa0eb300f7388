#include "app/mainwindow/mainwindow.h"

#include "core/backgroundtask.h"
#include "core/imagefile.h"
#include "core/outofmemory.h"
#include "core/registration/alignalternate.h"
#include "core/registration/imageset.h"
#include "core/removal/donorpixels.h"
#include "widgets/canvas/editdocument.h"
#include "widgets/canvas/scribblearea.h"
#include "widgets/tools/autotool.h"
#include "widgets/tools/surroundfiller.h"

#include <QAction>
#include <QFileDialog>
#include <QFileInfo>
#include <QListWidget>
#include <QPainter>
#include <QProgressDialog>
#include <QStatusBar>

#include <algorithm>
#include <memory>

namespace {

// Why an alternate is not aligned, in words a person can act on.
QString plainReason(RegistrationProblem problem)
{
    switch (problem) {
    case RegistrationProblem::FewDetails:
        return MainWindow::tr("the photos have too few details in common");
    case RegistrationProblem::OtherScene:
        return MainWindow::tr("this photo does not seem to show the same scene");
    case RegistrationProblem::None:
    case RegistrationProblem::Failure:
        break;
    }
    return MainWindow::tr("aligning it failed");
}

// The thumbnail with a warning sign in its lower right corner.
QImage withUnalignedMark(const QImage& thumbnail)
{
    QImage marked = thumbnail.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int side = std::max(24, std::min(marked.width(), marked.height()) / 3);
    const QRectF badge(marked.width() - side - 4, marked.height() - side - 4, side, side);
    QPainter painter(&marked);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPolygonF triangle(
        {QPointF(badge.center().x(), badge.top()), badge.bottomRight(), badge.bottomLeft()});
    painter.setPen(QPen(QColor(40, 40, 40), 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(QColor(0xF5, 0xB8, 0x00));
    painter.drawPolygon(triangle);
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(int(side * 0.6));
    painter.setFont(font);
    painter.drawText(badge.adjusted(0, side * 0.2, 0, 0), Qt::AlignCenter, QStringLiteral("!"));
    return marked;
}

} // namespace

const AlternateImage* MainWindow::currentAlternate() const
{
    const int row = m_imageList->currentRow();
    return row >= 0 && row < m_imageSet->count() ? &m_imageSet->at(row) : nullptr;
}

bool MainWindow::isRegistering() const
{
    return m_alignTask->isRunning();
}

std::vector<ConsensusDonor> MainWindow::registeredDonors(int leaving) const
{
    std::vector<ConsensusDonor> donors;
    for (int row = 0; row < m_imageSet->count(); ++row) {
        const AlternateImage& entry = m_imageSet->at(row);
        if (row != leaving && entry.aligned)
            donors.push_back({entry.donor(m_matchTones), donorArea(entry.corners)});
    }
    return donors;
}

void MainWindow::updateDonors()
{
    m_scribbleArea->document()->setDonors(registeredDonors());
}

void MainWindow::updateRemoveMovingAct()
{
    m_removeMovingAct->setEnabled(m_scribbleArea->image() && !isBusy()
                                  && !registeredDonors().empty());
}

void MainWindow::addImage()
{
    if (!m_scribbleArea->image() || isBusy())
        return;
    // The main photo's folder, with no file chosen: the main photo itself is never an alternate.
    const QFileInfo mainFile(windowFilePath());
    const QString folder = mainFile.isDir() ? mainFile.filePath() : mainFile.absolutePath();
    const QString fileName =
        QFileDialog::getOpenFileName(this, tr("Open Image"), folder, imageFileFilter());
    if (fileName.isEmpty())
        return;
    if (QFileInfo(fileName).canonicalFilePath() == windowFilePath()) {
        showMessage(tr("This is the photo being edited. Choose another photo of the same scene."));
        return;
    }

    // The alternate's metadata is never kept.
    Exiv2::ExifData exif;
    std::unique_ptr<QImage> image(readImage(fileName, exif));
    if (!image)
        return;
    auto pending = std::make_shared<AlternateImage>();
    if (OutOfMemory::ranOut([&] {
            pending->image = preparePhoto(*image, m_scribbleArea->image()->format()).image;
        })) {
        showMessage(OutOfMemory::text());
        return;
    }
    if (pending->image.isNull()) {
        showMessage(tr("Images must have the same pixel format."));
        return;
    }
    pending->fileName = fileName;
    startAligning(pending);
}

void MainWindow::startAligning(const std::shared_ptr<AlternateImage>& pending)
{
    m_pendingImage = pending;
    // The worker reads its own reference to the main photo: an edit on the GUI thread copies the
    // pixels rather than changing them under it.
    const QImage mainImage = *m_scribbleArea->image();
    FeatureCache& features = m_imageSet->mainFeatures();
    m_progressDialog->setModal(true);
    m_progressDialog->setValue(0);
    m_progressDialog->show();
    m_alignTask->start([pending, mainImage, &features](const BackgroundTask::Control& control) {
        pending->thumbnail =
            pending->image.scaled(256, 256, Qt::KeepAspectRatio, Qt::FastTransformation);
        alignAlternate(
            mainImage, features, *pending, AlignOptions(),
            [&control](int percent) { control.report(percent); }, control.cancelFlag());
    });
    updateRemoveMovingAct();
}

void MainWindow::addImageFinished()
{
    const std::shared_ptr<AlternateImage> pending = std::move(m_pendingImage);
    m_progressDialog->reset();
    setEnabled(true);
    // A cancel at any stage, or memory that ran out, leaves the image set as it was.
    const bool outOfMemory = m_alignTask->ranOutOfMemory();
    if (pending && !m_alignTask->wasCancelled() && !outOfMemory && !pending->image.isNull()) {
        auto entry = std::make_unique<AlternateImage>(std::move(*pending));
        m_imageSet->append(std::move(entry));
    }
    updateRemoveMovingAct();
    updateHelpBar();
    if (outOfMemory)
        showMessage(OutOfMemory::text());
}

void MainWindow::alternateAppended(int row)
{
    const AlternateImage& entry = m_imageSet->at(row);
    auto* item = new QListWidgetItem;
    const QString name = QFileInfo(entry.fileName).fileName();
    if (entry.aligned) {
        item->setData(Qt::DecorationRole, QIcon(QPixmap::fromImage(entry.thumbnail)));
        item->setToolTip(name);
    } else {
        // Kept as a donor (a tripod shot without features still serves), but marked, so that
        // nobody takes its pixels for aligned ones.
        item->setData(Qt::DecorationRole,
                      QIcon(QPixmap::fromImage(withUnalignedMark(entry.thumbnail))));
        // What a person can act on; the technical reason on the tip's second line.
        const QString notAligned =
            tr("%1 is not aligned: %2").arg(name, plainReason(entry.problem));
        item->setToolTip(notAligned + QLatin1Char('\n') + entry.reason);
        statusBar()->showMessage(notAligned, 10000);
    }
    m_imageList->insertItem(row, item);
    // An alternate that is not aligned becomes the donor only when the user picks it.
    if (entry.aligned && !m_imageList->currentItem())
        m_imageList->setCurrentItem(item);
    updateDonors();
    // The first alternate brings the donor's modes: the marker is offered in place of the fill
    // that stood in for them.
    if (m_imageList->count() == 1 && m_fillModeAct->isChecked())
        setManualMode();
}

void MainWindow::alternateAboutToGo(int row)
{
    // The document lets go of the entry's pixels before they go; taking the current item makes a
    // neighbour current, which hands the canvas that one.
    m_scribbleArea->document()->setDonors(registeredDonors(row));
    delete m_imageList->takeItem(row);
}

void MainWindow::registrationCancelled()
{
    m_alignTask->cancel();
    // The dialog is gone but the worker runs on until its next checkpoint: nothing may change the
    // main image or the image set until it has finished.
    if (m_alignTask->isRunning())
        setEnabled(false);
}

void MainWindow::alignProgress(int percent)
{
    // After a cancel the dialog stays hidden; a late value would show it again.
    if (m_alignTask->isRunning() && !m_alignTask->wasCancelled())
        m_progressDialog->setValue(percent);
}

void MainWindow::removeImage()
{
    stopBackgroundWork();
    m_imageSet->remove(m_imageList->currentRow());
    updateRemoveMovingAct();
    updateHelpBar();
}

void MainWindow::currentItemChanged(QListWidgetItem* current, QListWidgetItem*)
{
    const int row = current ? m_imageList->row(current) : -1;
    if (row < 0 || row >= m_imageSet->count()) {
        m_scribbleArea->setDonor(nullptr, QPolygon());
        updateHelpBar();
        return;
    }
    const AlternateImage& entry = m_imageSet->at(row);
    m_scribbleArea->setDonor(entry.donor(m_matchTones), donorArea(entry.corners));
    updateHelpBar();
}

void MainWindow::setMatchTones(bool matchTones)
{
    m_matchTones = matchTones;
    m_scribbleArea->document()->setBlendEdges(matchTones);
    if (m_imageList) {
        updateDonors();
        currentItemChanged(m_imageList->currentItem(), nullptr);
    }
}

bool MainWindow::isBusy() const
{
    return m_alignTask->isRunning() || m_removalTask->isRunning() || m_filler->isRunning();
}

QString MainWindow::stopBackgroundWork()
{
    QString stopped;
    if (m_alignTask->isRunning())
        stopped = tr("Adding the alternate was cancelled.");
    else if (m_removalTask->isRunning())
        stopped = tr("Removing moving objects was cancelled.");
    else if (m_filler->isRunning())
        stopped = tr("Filling was cancelled.");
    m_alignTask->cancelAndWait();
    m_removalTask->cancelAndWait();
    m_filler->stop();
    m_autoTool->stopFindingRegions();
    if (!stopped.isEmpty())
        statusBar()->showMessage(stopped, 5000);
    return stopped;
}
