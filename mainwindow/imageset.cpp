#include "mainwindow/mainwindow.h"

#include "canvas/scribblearea.h"
#include "core/imagefile.h"
#include "mainwindow/alternateimage.h"
#include "registration/addimagethread.h"
#include "registration/registration.h"
#include "registration/tonematch.h"
#include "tools/donorpixels.h"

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
    const QPolygonF triangle({QPointF(badge.center().x(), badge.top()), badge.bottomRight(),
                              badge.bottomLeft()});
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
    const QListWidgetItem* item = imageList->currentItem();
    return item ? entryOf(item) : nullptr;
}

bool MainWindow::isRegistering() const
{
    return registering;
}

void MainWindow::addImage()
{
    waitForRegistration();
    if (!scribbleArea->image())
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
    *image = preparePhoto(*image, scribbleArea->image()->format()).image;
    if (image->isNull()) {
        showMessage(tr("Images must have the same pixel format."));
        return;
    }

    pendingImage = new AlternateImage(image.release());
    pendingImage->fileName = fileName;
    cancelled = false;
    registering = true;
    progressDialog->setModal(true);
    progressDialog->show();
    addImageThread->start(QThread::InheritPriority);
}

void MainWindow::registerImage()
{
    const std::lock_guard<std::mutex> results(registrationResults);
    QImage& alternate = *pendingImage->image;
    thumbnail = alternate.scaled(256, 256, Qt::KeepAspectRatio, Qt::FastTransformation);
    const RegistrationResult result = registerAlternate(
        *scribbleArea->image(), *mainFeatures, alternate, [this](int value) { emit progress(value); },
        &cancelled);
    if (result.status == RegistrationStatus::Cancelled) {
        delete pendingImage;
        pendingImage = nullptr;
        return;
    }
    // The donor the canvas copies from and the automatic tool compares against carries the main
    // photo's tones, so that a replaced region does not show as a patch of other light.
    if (result.status == RegistrationStatus::Registered)
        ToneMatch::fit(*scribbleArea->image(), alternate).apply(alternate);
    for (int i = 0; i < 4; ++i)
        pendingImage->corners[i] = result.corners[size_t(i)];
    pendingImage->aligned = result.status == RegistrationStatus::Registered;
    pendingImage->reason = result.reason;
}

void MainWindow::addImageFinished()
{
    const std::lock_guard<std::mutex> results(registrationResults);
    if (pendingImage) {
        auto* item = new QListWidgetItem;
        const QString name = QFileInfo(pendingImage->fileName).fileName();
        if (pendingImage->aligned) {
            item->setData(Qt::DecorationRole, QIcon(QPixmap::fromImage(thumbnail)));
            item->setToolTip(name);
        } else {
            // Kept as a donor (a tripod shot without features still serves), but marked, so that
            // nobody takes its pixels for aligned ones.
            item->setData(Qt::DecorationRole, QIcon(QPixmap::fromImage(withUnalignedMark(thumbnail))));
            item->setToolTip(tr("%1\nNot aligned: %2").arg(name, pendingImage->reason));
            statusBar()->showMessage(
                tr("%1 could not be aligned: %2").arg(name, pendingImage->reason), 10000);
        }
        item->setData(Qt::UserRole, QVariant::fromValue(static_cast<void*>(pendingImage)));
        imageList->addItem(item);
        pendingImage = nullptr;
        if (imageList->count() == 1)
            imageList->setCurrentItem(item);
    }
    progressDialog->reset();
    cancelled = false;
    registering = false;
    setEnabled(true);
    updateHelpBar();
}

void MainWindow::registrationCancelled()
{
    cancelled = true;
    // The dialog is gone but the worker runs on until its next checkpoint: nothing may change the
    // main image or the image set until it has finished.
    if (registering)
        setEnabled(false);
}

void MainWindow::waitForRegistration()
{
    if (!registering)
        return;
    addImageThread->wait();
    // Delivers the worker's queued finished(), so the run is wound up before the caller goes on.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    if (registering)
        addImageFinished();
}

void MainWindow::removeImage()
{
    waitForRegistration();
    QListWidgetItem* current = imageList->currentItem();
    if (current) {
        // Taking the current item makes a neighbour current, which hands the canvas its donor.
        QListWidgetItem* item = imageList->takeItem(imageList->row(current));
        delete entryOf(item);
        delete item;
    }
    updateHelpBar();
}

void MainWindow::currentItemChanged(QListWidgetItem* current, QListWidgetItem*)
{
    const AlternateImage* entry = current ? entryOf(current) : nullptr;
    if (!entry) {
        scribbleArea->setDonor(nullptr, QPolygon());
        updateHelpBar();
        return;
    }
    QPolygon donorArea;
    for (const QPointF& corner : entry->corners)
        donorArea << QPoint(donorAreaCoordinate(corner.x()), donorAreaCoordinate(corner.y()));
    scribbleArea->setDonor(entry->image, donorArea);
    updateHelpBar();
}

void MainWindow::clearImageSet()
{
    mainFeatures->clear();
    QVector<AlternateImage*> entries;
    for (int i = 0; i < imageList->count(); ++i)
        entries.append(entryOf(imageList->item(i)));
    // Clearing the list takes the donor away from the canvas before the entries go.
    imageList->clear();
    qDeleteAll(entries);
}
