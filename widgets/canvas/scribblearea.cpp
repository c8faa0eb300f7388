#include "widgets/canvas/scribblearea.h"

#include "widgets/canvas/editdocument.h"
#include "widgets/dialogs/messagedlg.h"
#include "widgets/tools/abstracttool.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

ScribbleArea::ScribbleArea(QWidget* parent)
    : ImageViewer(parent)
    , m_document(std::make_unique<EditDocument>())
{
    setAttribute(Qt::WA_StaticContents);
    // Moves without a button reach the tool for its hover preview.
    setAttribute(Qt::WA_MouseTracking);
    setFocusPolicy(Qt::StrongFocus);
    connect(m_document.get(), &EditDocument::changed, this,
            [this](const QRect& imageRect) { update(mapRectFromImage(imageRect)); });
    connect(m_document.get(), &EditDocument::imageReplaced, this, &ScribbleArea::imageReplaced);
    connect(m_document.get(), &EditDocument::donorChanged, this, &ScribbleArea::imagesChanged);
    connect(m_document.get(), &EditDocument::modifiedChanged, this,
            &ScribbleArea::setWindowModified);
    connect(m_document.get(), &EditDocument::stepRefused, this,
            [this](const QString& message) { MessageDlg::showMessage(window(), message); });
}

// The document goes first, while the canvas that shows its image is still whole.
ScribbleArea::~ScribbleArea()
{
    m_document.reset();
}

EditDocument* ScribbleArea::document() const
{
    return m_document.get();
}

void ScribbleArea::setImage(QImage* image)
{
    m_document->setImage(image);
}

// An image replaced while the original is on display takes the original's copy along.
void ScribbleArea::imageReplaced()
{
    m_viewingOriginal = false;
    showImage(m_document->image());
    m_original.reset();
    if (m_document->image())
        imagesChanged();
}

void ScribbleArea::imagesChanged()
{
    if (m_currentTool)
        m_currentTool->imagesChanged();
    update();
}

void ScribbleArea::setDonor(const QImage* donor, const QPolygon& donorArea)
{
    m_document->setDonor(donor, donorArea);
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
    if (on && !m_original) {
        // When the original cannot be read the working image simply stays on display.
        m_original = m_document->readOriginal();
        if (m_original)
            showImage(m_original.get());
    } else if (!on && m_original) {
        showImage(m_document->image());
        m_original.reset();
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
    return m_document->mask();
}

const QImage* ScribbleArea::donor() const
{
    return m_document->donor();
}

const QPolygon& ScribbleArea::donorArea() const
{
    return m_document->donorArea();
}

QUndoStack* ScribbleArea::undoStack() const
{
    return m_document->undoStack();
}

QTemporaryFile* ScribbleArea::originalFile() const
{
    return m_document->originalFile();
}

// Mouse events stay unaccepted after the tool has seen them, so the scroll area can pan with them.
void ScribbleArea::mousePressEvent(QMouseEvent* event)
{
    // The original on view is not the image an edit would change.
    if (!image() || m_viewingOriginal)
        return;
    // A press may start an edit of the working image, which the original's write still reads.
    m_document->finishStoringOriginal();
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
