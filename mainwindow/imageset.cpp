#include "mainwindow/mainwindow.h"

#include "canvas/scribblearea.h"
#include "core/imagefile.h"
#include "mainwindow/alternateimage.h"
#include "registration/addimagethread.h"
#include "tools/donorpixels.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QListWidget>
#include <QProgressDialog>

#include <memory>

namespace {

AlternateImage* entryOf(const QListWidgetItem* item)
{
    QVariant data = item->data(Qt::UserRole);
    if (data.userType() != QMetaType::VoidStar && !data.convert(QMetaType::VoidStar))
        return nullptr;
    return static_cast<AlternateImage*>(data.value<void*>());
}

} // namespace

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
    if (!image) {
        showMessage(tr("Cannot read file %1.").arg(fileName));
        return;
    }
    if (image->format() != QImage::Format_Indexed8)
        *image = toWorkingFormat(*image);
    if (image->format() != scribbleArea->image()->format()) {
        showMessage(tr("Images must have the same pixel format."));
        return;
    }

    pendingImage = new AlternateImage(image.release());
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
        *scribbleArea->image(), mainFeatures, alternate, [this](int value) { emit progress(value); },
        &cancelled);
    if (result.status == RegistrationStatus::Cancelled) {
        delete pendingImage;
        pendingImage = nullptr;
        return;
    }
    for (int i = 0; i < 4; ++i)
        pendingImage->corners[i] = result.corners[size_t(i)];
}

void MainWindow::addImageFinished()
{
    const std::lock_guard<std::mutex> results(registrationResults);
    if (pendingImage) {
        auto* item = new QListWidgetItem;
        item->setData(Qt::DecorationRole, QIcon(QPixmap::fromImage(thumbnail)));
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
        return;
    }
    QPolygon donorArea;
    for (const QPointF& corner : entry->corners)
        donorArea << QPoint(donorAreaCoordinate(corner.x()), donorAreaCoordinate(corner.y()));
    scribbleArea->setDonor(entry->image, donorArea);
}

void MainWindow::clearImageSet()
{
    mainFeatures.clear();
    QVector<AlternateImage*> entries;
    for (int i = 0; i < imageList->count(); ++i)
        entries.append(entryOf(imageList->item(i)));
    // Clearing the list takes the donor away from the canvas before the entries go.
    imageList->clear();
    qDeleteAll(entries);
}
