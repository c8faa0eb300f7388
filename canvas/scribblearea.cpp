#include "canvas/scribblearea.h"

#include "tools/abstracttool.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTemporaryFile>
#include <QUndoStack>
#include <QWheelEvent>

namespace {
// QImage keeps its rows back to back, bytesPerLine apart, so the raw rows are one block. The
// device may take or give less than asked; the loops go on until all is moved or it fails.
bool writeFully(QIODevice& device, const uchar* data, qint64 size)
{
    while (size > 0) {
        const qint64 written = device.write(reinterpret_cast<const char*>(data), size);
        if (written < 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

bool readFully(QIODevice& device, uchar* data, qint64 size)
{
    while (size > 0) {
        const qint64 got = device.read(reinterpret_cast<char*>(data), size);
        // No data before the block is complete: the file is shorter than the image.
        if (got <= 0)
            return false;
        data += got;
        size -= got;
    }
    return true;
}
}

ScribbleArea::ScribbleArea(QWidget* parent)
    : ImageViewer(parent)
    , m_undoStack(new QUndoStack(this))
{
    setAttribute(Qt::WA_StaticContents);
    // Moves without a button reach the tool for its hover preview.
    setAttribute(Qt::WA_MouseTracking);
    setFocusPolicy(Qt::StrongFocus);
    // The image is modified exactly when the history stands away from its clean state: set when
    // an image is loaded or saved, left by any edit, undo or redo, and reached again by them.
    connect(m_undoStack, &QUndoStack::cleanChanged, this,
            [this](bool clean) { emit setWindowModified(!clean); });
}

ScribbleArea::~ScribbleArea()
{
    finishStoringOriginal();
    // The commands go while the canvas they refer to is still whole; nobody listens any more.
    m_undoStack->blockSignals(true);
    delete m_undoStack;
}

void ScribbleArea::setImage(QImage* image)
{
    // The image and the file being written go below.
    finishStoringOriginal();
    // An image replaced while the original is on display takes the set-aside working image along.
    m_setAsideImage.reset();
    m_viewingOriginal = false;

    ImageViewer::setImage(image);
    m_undoStack->clear();
    m_originalInMemory = QImage();
    if (!image)
        return;

    storeOriginal();

    if (!m_mask || m_mask->size() != image->size()) {
        m_mask = std::make_unique<QImage>(image->size(), QImage::Format_ARGB32);
        m_mask->fill(0);
    }

    if (m_currentTool)
        m_currentTool->imagesChanged();
    update();
}

void ScribbleArea::storeOriginal()
{
    // The old copy leaves the disk before the new one is written.
    m_originalFile.reset();
    // Held until the file is known to hold the image; kept when it cannot. Sharing the working
    // image's pixels, it costs nothing unless an edit has to detach from it.
    m_originalInMemory = *image();
    m_originalFile = std::make_unique<QTemporaryFile>();
    if (!m_originalFile->open()) {
        m_originalFile.reset();
        return;
    }
    // Writing a large photo takes a noticeable moment, so it runs beside the GUI thread. Nothing
    // changes the working image before the first press on the canvas, which waits for the write,
    // as does everything else that reads the file or lets the image go.
    QTemporaryFile* file = m_originalFile.get();
    const uchar* bits = m_originalInMemory.constBits();
    const qint64 size = qint64(m_originalInMemory.bytesPerLine()) * m_originalInMemory.height();
    m_originalWrite = std::async(std::launch::async, [file, bits, size] {
        return writeFully(*file, bits, size) && file->flush() && file->reset();
    });
}

void ScribbleArea::finishStoringOriginal() const
{
    if (!m_originalWrite.valid())
        return;
    // A full or failing disk leaves the copy in memory, so View Original still shows the truth.
    if (m_originalWrite.get())
        m_originalInMemory = QImage();
}

std::unique_ptr<QImage> ScribbleArea::readOriginal()
{
    finishStoringOriginal();
    const QImage* working = image();
    if (!working)
        return nullptr;
    if (!m_originalInMemory.isNull())
        return std::make_unique<QImage>(m_originalInMemory);
    if (!m_originalFile || !m_originalFile->isOpen() || !m_originalFile->reset())
        return nullptr;
    auto original = std::make_unique<QImage>(working->size(), working->format());
    if (original->isNull())
        return nullptr;
    original->setColorTable(working->colorTable());
    if (!readFully(*m_originalFile, original->bits(), qint64(original->bytesPerLine()) * original->height()))
        return nullptr;
    return original;
}

void ScribbleArea::setDonor(QImage* donor, const QPolygon& donorArea)
{
    m_donor = donor;
    m_donorArea = donorArea;
    if (m_currentTool)
        m_currentTool->imagesChanged();
    update();
}

void ScribbleArea::setTool(AbstractTool* tool)
{
    m_currentTool = tool;
    tool->activate();
    emit toolChanged(tool);
    tool->updateCursor();
}

AbstractTool* ScribbleArea::currentTool() const
{
    return m_currentTool;
}

void ScribbleArea::setZoomFactor(float zoomFactor)
{
    ImageViewer::setZoomFactor(zoomFactor);
    if (m_currentTool)
        m_currentTool->updateCursor();
}

void ScribbleArea::setViewOriginal(bool on)
{
    if (on && !m_setAsideImage) {
        // When the original cannot be read the working image simply stays on display.
        if (std::unique_ptr<QImage> original = readOriginal())
            m_setAsideImage = replaceImage(std::move(original));
    } else if (!on && m_setAsideImage) {
        replaceImage(std::move(m_setAsideImage));
    }
    m_viewingOriginal = on;
    update();
}

bool ScribbleArea::isViewingOriginal() const
{
    return m_viewingOriginal;
}

void ScribbleArea::showToolCursor(bool show)
{
    if (!show)
        unsetCursor();
    else if (m_currentTool)
        m_currentTool->updateCursor();
}

QImage* ScribbleArea::mask() const
{
    return m_mask.get();
}

QImage* ScribbleArea::donor() const
{
    return m_donor;
}

const QPolygon& ScribbleArea::donorArea() const
{
    return m_donorArea;
}

QUndoStack* ScribbleArea::undoStack() const
{
    return m_undoStack;
}

QTemporaryFile* ScribbleArea::originalFile() const
{
    finishStoringOriginal();
    return m_originalFile.get();
}

// Mouse events stay unaccepted after the tool has seen them, so the scroll area can pan with them.
void ScribbleArea::mousePressEvent(QMouseEvent* event)
{
    if (!image())
        return;
    // A press may start an edit of the working image, which the original's write still reads.
    finishStoringOriginal();
    if (m_currentTool)
        m_currentTool->mousePressEvent(event);
    QWidget::mousePressEvent(event);
}

void ScribbleArea::mouseReleaseEvent(QMouseEvent* event)
{
    if (!image())
        return;
    if (m_currentTool)
        m_currentTool->mouseReleaseEvent(event);
    QWidget::mouseReleaseEvent(event);
}

void ScribbleArea::mouseMoveEvent(QMouseEvent* event)
{
    if (!image())
        return;
    if (m_currentTool)
        m_currentTool->mouseMoveEvent(event);
    QWidget::mouseMoveEvent(event);
}

// The wheel zooms and never scrolls: the event is accepted so that it goes no further.
void ScribbleArea::wheelEvent(QWheelEvent* event)
{
    event->accept();
    if (!image())
        return;
    const int delta = event->angleDelta().y();
    const QPoint imagePoint = mapToImage(event->position().toPoint());
    ImageViewer::setZoomFactor(float(delta * 0.001 + double(zoomFactor())));
    if (m_currentTool)
        m_currentTool->updateCursor();
    // The window scrolls so that the pixel that was under the pointer is under it again.
    emit ensureVisible(mapFromImage(imagePoint), event->globalPosition().toPoint());
}

// Keys the tool does not use, Space among them, go on to the scroll area.
void ScribbleArea::keyPressEvent(QKeyEvent* event)
{
    if (m_currentTool)
        m_currentTool->keyPressEvent(event);
    QWidget::keyPressEvent(event);
}

void ScribbleArea::leaveEvent(QEvent* event)
{
    if (image() && m_currentTool)
        m_currentTool->leaveEvent(event);
    ImageViewer::leaveEvent(event);
}

void ScribbleArea::paintEvent(QPaintEvent* event)
{
    ImageViewer::paintEvent(event);
    if (!image() || m_viewingOriginal)
        return;
    // The tool draws its overlay in image coordinates.
    QPainter painter(this);
    painter.save();
    painter.translate(QPointF(paintOffset()));
    painter.scale(zoomFactor(), zoomFactor());
    if (m_currentTool)
        m_currentTool->paint(&painter);
    painter.restore();
}

void ScribbleArea::resizeEvent(QResizeEvent* event)
{
    if (image())
        ImageViewer::resizeEvent(event);
}
