#include "mainwindow/mainwindow.h"

#include "canvas/editdocument.h"
#include "canvas/scribblearea.h"
#include "core/imagefile.h"
#include "mainwindow/alternateimage.h"
#include "registration/addimagethread.h"
#include "registration/localalignment.h"
#include "registration/registration.h"
#include "registration/tonematch.h"
#include "tools/donorpixels.h"

#include <QAction>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QListWidget>
#include <QPainter>
#include <QProgressDialog>
#include <QStatusBar>

#include <algorithm>
#include <memory>

namespace {

AlternateImage* entryOf(const QListWidgetItem* item)
{
    QVariant data = item->data(Qt::UserRole);
    if (data.userType() != QMetaType::VoidStar && !data.convert(QMetaType::VoidStar))
        return nullptr;
    return static_cast<AlternateImage*>(data.value<void*>());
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

AlternateImage* MainWindow::currentAlternate() const
{
    const QListWidgetItem* item = m_imageList->currentItem();
    return item ? entryOf(item) : nullptr;
}

bool MainWindow::isRegistering() const
{
    return m_registering;
}

std::vector<ConsensusDonor> MainWindow::registeredDonors() const
{
    std::vector<ConsensusDonor> donors;
    for (int i = 0; i < m_imageList->count(); ++i) {
        const AlternateImage* entry = entryOf(m_imageList->item(i));
        if (entry && entry->aligned)
            donors.push_back({entry->donor(m_matchTones), donorArea(entry->corners)});
    }
    return donors;
}

void MainWindow::updateDonors()
{
    m_scribbleArea->document()->setDonors(registeredDonors());
}

void MainWindow::updateRemoveMovingAct()
{
    m_removeMovingAct->setEnabled(m_scribbleArea->image() && !m_registering
                                  && !registeredDonors().empty());
}

void MainWindow::addImage()
{
    waitForRegistration();
    if (!m_scribbleArea->image())
        return;
    const QString fileName =
        QFileDialog::getOpenFileName(this, tr("Open Image"), windowFilePath(), imageFileFilter());
    if (fileName.isEmpty())
        return;

    // The alternate's metadata is never kept.
    Exiv2::ExifData exif;
    std::unique_ptr<QImage> image(readImage(fileName, exif));
    if (!image)
        return;
    *image = preparePhoto(*image, m_scribbleArea->image()->format()).image;
    if (image->isNull()) {
        showMessage(tr("Images must have the same pixel format."));
        return;
    }

    m_pendingImage = new AlternateImage(image.release());
    m_pendingImage->fileName = fileName;
    m_cancelled = false;
    m_registering = true;
    m_progressDialog->setModal(true);
    m_progressDialog->show();
    m_addImageThread->start(QThread::InheritPriority);
}

void MainWindow::registerImage()
{
    const std::lock_guard<std::mutex> results(m_registrationResults);
    QImage& alternate = *m_pendingImage->image;
    m_thumbnail = alternate.scaled(256, 256, Qt::KeepAspectRatio, Qt::FastTransformation);
    const RegistrationResult result = registerAlternate(
        *m_scribbleArea->image(), *m_mainFeatures, alternate,
        [this](int value) { emit progress(value); }, &m_cancelled);
    if (result.status == RegistrationStatus::Cancelled) {
        delete m_pendingImage;
        m_pendingImage = nullptr;
        return;
    }
    for (int i = 0; i < 4; ++i)
        m_pendingImage->corners[i] = result.corners[size_t(i)];
    m_pendingImage->aligned = result.status == RegistrationStatus::Registered;
    m_pendingImage->reason = result.reason;
    // The local refinement follows the parallax of near things, which one homography cannot; the
    // corners stay the homography's. Tones are fitted whatever the setting, so that turning it on
    // later needs no second pass. An unaligned photo is neither refined nor fitted: its pixels do
    // not lie over the main image's.
    if (m_pendingImage->aligned && !m_cancelled) {
        refineAlignment(*m_scribbleArea->image(), alternate);
        const ToneMatch match = ToneMatch::fit(*m_scribbleArea->image(), alternate);
        if (!match.isIdentity()) {
            m_pendingImage->matched = new QImage(alternate.copy());
            match.apply(*m_pendingImage->matched);
        }
    }
}

void MainWindow::addImageFinished()
{
    const std::lock_guard<std::mutex> results(m_registrationResults);
    if (m_pendingImage) {
        auto* item = new QListWidgetItem;
        const QString name = QFileInfo(m_pendingImage->fileName).fileName();
        if (m_pendingImage->aligned) {
            item->setData(Qt::DecorationRole, QIcon(QPixmap::fromImage(m_thumbnail)));
            item->setToolTip(name);
        } else {
            // Kept as a donor (a tripod shot without features still serves), but marked, so that
            // nobody takes its pixels for aligned ones.
            item->setData(Qt::DecorationRole,
                          QIcon(QPixmap::fromImage(withUnalignedMark(m_thumbnail))));
            item->setToolTip(tr("%1\nNot aligned: %2").arg(name, m_pendingImage->reason));
            statusBar()->showMessage(
                tr("%1 could not be aligned: %2").arg(name, m_pendingImage->reason), 10000);
        }
        item->setData(Qt::UserRole, QVariant::fromValue(static_cast<void*>(m_pendingImage)));
        m_imageList->addItem(item);
        m_pendingImage = nullptr;
        if (m_imageList->count() == 1)
            m_imageList->setCurrentItem(item);
        updateDonors();
    }
    m_progressDialog->reset();
    m_cancelled = false;
    m_registering = false;
    setEnabled(true);
    updateRemoveMovingAct();
    updateHelpBar();
}

void MainWindow::registrationCancelled()
{
    m_cancelled = true;
    // The dialog is gone but the worker runs on until its next checkpoint: nothing may change the
    // main image or the image set until it has finished.
    if (m_registering)
        setEnabled(false);
}

void MainWindow::waitForRegistration()
{
    if (!m_registering)
        return;
    m_addImageThread->wait();
    // Delivers the worker's queued finished(), so the run is wound up before the caller goes on.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    if (m_registering)
        addImageFinished();
}

void MainWindow::removeImage()
{
    waitForRegistration();
    QListWidgetItem* current = m_imageList->currentItem();
    if (current) {
        // Taking the current item makes a neighbour current, which hands the canvas its donor.
        QListWidgetItem* item = m_imageList->takeItem(m_imageList->row(current));
        updateDonors();
        delete entryOf(item);
        delete item;
    }
    updateRemoveMovingAct();
    updateHelpBar();
}

void MainWindow::currentItemChanged(QListWidgetItem* current, QListWidgetItem*)
{
    const AlternateImage* entry = current ? entryOf(current) : nullptr;
    if (!entry) {
        m_scribbleArea->setDonor(nullptr, QPolygon());
        updateHelpBar();
        return;
    }
    m_scribbleArea->setDonor(entry->donor(m_matchTones), donorArea(entry->corners));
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

void MainWindow::clearImageSet()
{
    m_mainFeatures->clear();
    QVector<AlternateImage*> entries;
    for (int i = 0; i < m_imageList->count(); ++i)
        entries.append(entryOf(m_imageList->item(i)));
    // Clearing the list takes the donor away from the canvas before the entries go.
    m_imageList->clear();
    updateDonors();
    qDeleteAll(entries);
}
