/*
 * Turns a brush stroke into an area for the surround filler, whose outcome comes back through
 * filled(). The release copies the marks out of the document's mask and then clears it, so paint()
 * shows the live mask during the stroke and that copy during the run. A successful outcome is
 * written into the image and pushed as one undo step.
 */
#include "widgets/tools/filltool.h"

#include "core/removal/seamblend.h"
#include "widgets/canvas/editdocument.h"
#include "widgets/canvas/scribblearea.h"
#include "widgets/tools/imagechangecommand.h"

#include <QMouseEvent>
#include <QPainter>
#include <QUndoStack>

namespace {
// The painted area shows red over the photo, which stays visible through it.
const qreal AreaOpacity = 0.45;
} // namespace

FillTool::FillTool(ScribbleArea* scribbleArea, SurroundFiller* filler)
    : BrushTool(scribbleArea)
{
    setSurroundFiller(filler);
}

void FillTool::mousePressEvent(QMouseEvent* event)
{
    // beginStroke() would clear an open stroke's marks, and a running fill still needs m_areaRect
    // for its overlay.
    if (event->button() != Qt::LeftButton || isFilling() || isDrawing())
        return;
    beginStroke(imagePoint(event));
    m_areaRect = QRect();
}

void FillTool::mouseMoveEvent(QMouseEvent* event)
{
    followPointer(event);
    if (!isDrawing())
        return;
    const QRect r = continueStroke(imagePoint(event), event->modifiers() & Qt::ShiftModifier);
    m_areaRect |= r;
    m_scribbleArea->update(m_scribbleArea->mapRectFromImage(r));
}

void FillTool::mouseReleaseEvent(QMouseEvent* event)
{
    // Any button ends a stroke.
    if (!isDrawing())
        return;
    // Marks the last segment; after a click without a move it has no length and leaves one dot.
    continueStroke(imagePoint(event), event->modifiers() & Qt::ShiftModifier);
    m_areaRect = finishStroke();
    // With nothing replaced, every marked pixel is one to fill.
    const QImage area = unreplacedMarks(*m_document->mask(), m_areaRect, QImage());
    m_area = m_document->mask()->copy(m_areaRect);
    clearMask(m_areaRect);
    m_scribbleArea->update(m_scribbleArea->mapRectFromImage(m_areaRect));
    const SurroundFiller::Done done = [this](const SurroundFiller::Outcome& outcome) {
        return filled(outcome);
    };
    // When no run starts, the overlay is dropped here instead of in filled().
    if (area.isNull() || !m_filler->start(area, m_areaRect.topLeft(), done))
        hideArea();
}

QString FillTool::filled(const SurroundFiller::Outcome& outcome)
{
    hideArea();
    if (!outcome.fill.filled) {
        if (outcome.fill.reason.isEmpty())
            return tr("Filling was cancelled.");
        return tr("The area was not filled: %1")
            .arg(SurroundFiller::reasonText(outcome.fill.reason));
    }
    // Created before applyTo() because its constructor keeps the image as it was, for the before
    // tile.
    auto* change = new ImageChangeCommand(m_document);
    change->setText(tr("Fill"));
    const QRect written = outcome.applyTo(*m_document->image());
    // An outcome that changed nothing adds no undo step; the unpushed command is still owned here.
    if (written.isEmpty()) {
        delete change;
        return QString();
    }
    // Must precede the push: it stores both tiles and makes the first redo skip restoring.
    change->setRect(written);
    // The push runs the first redo, which only repaints and marks the window modified.
    m_document->undoStack()->push(change);
    return QString();
}

void FillTool::hideArea()
{
    if (!m_areaRect.isNull())
        m_scribbleArea->update(m_scribbleArea->mapRectFromImage(m_areaRect));
    m_areaRect = QRect();
    m_area = QImage();
}

void FillTool::paint(QPainter* painter)
{
    if (!m_areaRect.isEmpty()) {
        painter->save();
        painter->setOpacity(AreaOpacity);
        if (isDrawing())
            painter->drawImage(m_areaRect, *m_document->mask(), m_areaRect);
        else if (!m_area.isNull())
            painter->drawImage(m_areaRect, m_area);
        painter->restore();
    }
    paintOutline(painter);
}

void FillTool::activate()
{
    m_scribbleArea->update();
}
