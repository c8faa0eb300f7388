#include "widgets/tools/markertool.h"

#include "core/outofmemory.h"
#include "core/removal/donorpixels.h"
#include "core/removal/seamblend.h"
#include "widgets/canvas/editdocument.h"
#include "widgets/canvas/scribblearea.h"
#include "widgets/tools/imagechangecommand.h"

#include <QMouseEvent>
#include <QPainter>

#include <utility>

MarkerTool::MarkerTool(ScribbleArea* scribbleArea)
    : BrushTool(scribbleArea)
{
}

// A stroke still in progress owns its command until the push.
MarkerTool::~MarkerTool()
{
    if (isDrawing())
        delete m_pendingCommand;
}

void MarkerTool::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_document->donor() || isFilling())
        return;
    // A press while a stroke is still open (its release went elsewhere) drops that stroke's
    // command rather than leaking it.
    if (isDrawing())
        delete m_pendingCommand;
    beginStroke(imagePoint(event));
    m_pendingCommand = new ImageChangeCommand(m_document);
    m_pendingCommand->setText(tr("Marker Stroke"));
}

void MarkerTool::mouseMoveEvent(QMouseEvent* event)
{
    // The outline follows the pointer with or without a donor, as a cursor would.
    followPointer(event);
    if (!m_document->donor())
        return;
    if (isDrawing()) {
        copyMarked(continueStroke(imagePoint(event), event->modifiers() & Qt::ShiftModifier));
        return;
    }
    const QPoint p = imagePoint(event);
    const int half = markerSize() / 2;
    hidePreview();
    m_cursorRect = QRect(QPoint(p.x() - half, p.y() - half), QPoint(p.x() + half, p.y() + half));
    buildPreview(p);
    m_scribbleArea->update(m_scribbleArea->mapRectFromImage(m_cursorRect));
}

void MarkerTool::mouseReleaseEvent(QMouseEvent* event)
{
    // Any button ends a stroke.
    if (!isDrawing() || !m_document->donor())
        return;
    copyMarked(continueStroke(imagePoint(event), event->modifiers() & Qt::ShiftModifier));
    const QRect strokeRect = finishStroke();
    const QImage unshown = finishReplacement(strokeRect);
    // The stroke marked nothing outside its rectangle, so only that is cleared: the release of a
    // short stroke on a large photo stays short.
    clearMask(strokeRect);
    m_cursorRect = QRect();
    // The push runs the first redo, which only repaints and marks the window modified.
    ImageChangeCommand* stroke = std::exchange(m_pendingCommand, nullptr);
    commitEdit(stroke, stroke, strokeRect, unshown);
}

void MarkerTool::copyMarked(const QRect& r)
{
    copyDonorPixels(*m_document->image(), *m_document->donor(), *m_document->mask(), r,
                    m_document->donorArea());
    m_document->touch(r);
}

// The live stroke is a plain copy; its edges are blended once, into the same undo step.
QImage MarkerTool::finishReplacement(const QRect& strokeRect)
{
    if (!m_document->blendEdges() && !m_filler)
        return QImage();
    const QImage& mask = *m_document->mask();
    const QImage replaced =
        replacedPixels(*m_document->donor(), mask, strokeRect, m_document->donorArea());
    if (m_document->blendEdges()) {
        const QRect blended = blendReplacement(*m_document->image(), *m_document->donor(), replaced,
                                               strokeRect.topLeft());
        if (!blended.isEmpty())
            m_document->touch(blended);
    }
    return m_filler ? unreplacedMarks(mask, strokeRect, replaced) : QImage();
}

QImage MarkerTool::previewDab(const QRect& around, const QPoint& centre) const
{
    QImage dab;
    OutOfMemory::ranOut([&] {
        QImage marks = OutOfMemory::checked(QImage(around.size(), QImage::Format_ARGB32));
        marks.fill(0);
        paintSegment(&marks, around.topLeft(), centre, centre);
        QImage photo = OutOfMemory::checked(m_document->image()->copy(around));
        const QImage donor = OutOfMemory::checked(m_document->donor()->copy(around));
        const QPolygon area = m_document->donorArea().translated(-around.topLeft());
        copyDonorPixels(photo, donor, marks, photo.rect(), area);
        if (m_document->blendEdges())
            blendReplacement(photo, donor, replacedPixels(donor, marks, photo.rect(), area),
                             QPoint());
        dab = photo;
    });
    return dab;
}

void MarkerTool::buildPreview(const QPoint& centre)
{
    m_preview = QPixmap(m_cursorRect.size());
    m_preview.fill(Qt::transparent);
    // The blend reads the pixels just outside the dab.
    const QRect around = m_cursorRect.adjusted(-1, -1, 1, 1) & m_document->image()->rect();
    const QImage dab = around.isEmpty() ? QImage() : previewDab(around, centre);
    if (dab.isNull())
        return;
    QPainter painter(&m_preview);
    painter.drawImage(around.topLeft() - m_cursorRect.topLeft(), dab);
}

void MarkerTool::paint(QPainter* painter)
{
    if (m_document->donor() && !isDrawing() && !m_cursorRect.isNull())
        painter->drawPixmap(QRectF(m_cursorRect.left(), m_cursorRect.top(), m_cursorRect.width(),
                                   m_cursorRect.height()),
                            m_preview, QRectF());
    paintOutline(painter);
}

void MarkerTool::hidePreview()
{
    if (m_cursorRect.isNull())
        return;
    m_scribbleArea->update(
        m_scribbleArea->mapRectFromImage(m_cursorRect.adjusted(-10, -10, 10, 10)));
    m_cursorRect = QRect();
}

// The donor preview shows what lies under the pointer; it does not stay behind it.
void MarkerTool::leaveEvent(QEvent* event)
{
    BrushTool::leaveEvent(event);
    hidePreview();
}

void MarkerTool::activate()
{
    m_scribbleArea->update();
}

// A preview built from the previous photo or donor would show until the pointer moves again.
void MarkerTool::imagesChanged()
{
    m_cursorRect = QRect();
    m_preview = QPixmap();
    m_scribbleArea->update();
}
