#include "widgets/tools/markertool.h"

#include "core/qtcompat.h"
#include "core/removal/seamblend.h"
#include "widgets/canvas/editdocument.h"
#include "widgets/canvas/scribblearea.h"
#include "widgets/tools/imagechangecommand.h"

#include <QCursor>
#include <QMouseEvent>
#include <QPainter>
#include <QUndoStack>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {
// The antialiased outline reaches a pixel or so beyond its square.
const int OutlineMargin = 2;
} // namespace

MarkerTool::MarkerTool(ScribbleArea* scribbleArea)
    : AbstractTool(scribbleArea)
{
}

// A stroke still in progress owns its command until the push.
MarkerTool::~MarkerTool()
{
    if (m_drawing)
        delete m_pendingCommand;
}

void MarkerTool::setMarkerSize(int markerSize)
{
    m_markerSize = markerSize;
    updateCursor();
}

void MarkerTool::extendDirtyRect(const QPoint& p)
{
    m_dirtyRect.setCoords(std::min(m_dirtyRect.left(), p.x()), std::min(m_dirtyRect.top(), p.y()),
                          std::max(m_dirtyRect.right(), p.x()),
                          std::max(m_dirtyRect.bottom(), p.y()));
}

void MarkerTool::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_document->donor())
        return;
    // A press while a stroke is still open (its release went elsewhere) drops that stroke's
    // command rather than leaking it.
    if (m_drawing)
        delete m_pendingCommand;
    m_document->mask()->fill(0);
    const QPoint p = m_scribbleArea->mapToImage(qtcompat::position(event).toPoint());
    m_dirtyRect.setCoords(INT_MAX, INT_MAX, INT_MIN, INT_MIN);
    extendDirtyRect(p);
    m_shiftCount = 0;
    m_pendingCommand = new ImageChangeCommand(m_document);
    m_lastPoint = p;
    m_drawing = true;
}

void MarkerTool::mouseMoveEvent(QMouseEvent* event)
{
    // The outline follows the pointer with or without a donor, as a cursor would.
    m_pointerOver = true;
    m_pointerGlobal = qtcompat::globalPosition(event).toPoint();
    refreshOutline();
    if (!m_document->donor())
        return;
    QPoint p = m_scribbleArea->mapToImage(qtcompat::position(event).toPoint());
    const int half = m_markerSize / 2;
    if (m_drawing) {
        constrainPoint(p, event->modifiers() & Qt::ShiftModifier);
        extendDirtyRect(p);
        drawSegment(m_lastPoint, p);
        const QRect r = QRect(m_lastPoint, p).normalized().adjusted(-half, -half, half, half);
        m_lastPoint = p;
        m_scribbleArea->update(m_scribbleArea->mapRectFromImage(r));
    } else {
        m_scribbleArea->update(
            m_scribbleArea->mapRectFromImage(m_cursorRect.adjusted(-10, -10, 10, 10)));
        m_cursorRect =
            QRect(QPoint(p.x() - half, p.y() - half), QPoint(p.x() + half, p.y() + half));
        buildPreview();
        m_scribbleArea->update(m_scribbleArea->mapRectFromImage(m_cursorRect));
    }
}

void MarkerTool::mouseReleaseEvent(QMouseEvent* event)
{
    // Any button ends a stroke.
    if (!m_drawing || !m_document->donor())
        return;
    QPoint p = m_scribbleArea->mapToImage(qtcompat::position(event).toPoint());
    constrainPoint(p, event->modifiers() & Qt::ShiftModifier);
    drawSegment(m_lastPoint, p);
    m_lastPoint = p;
    m_drawing = false;
    extendDirtyRect(p);

    const int grow = m_markerSize / 2 + 2;
    QRect strokeRect = m_dirtyRect.normalized().adjusted(-grow, -grow, grow, grow);
    m_document->clipToImage(strokeRect);
    // The live stroke is a plain copy; its edges are blended once, into the same undo step.
    if (m_document->blendEdges()) {
        const QImage replaced = replacedPixels(*m_document->donor(), *m_document->mask(),
                                               strokeRect, m_document->donorArea());
        const QRect blended = blendReplacement(*m_document->image(), *m_document->donor(), replaced,
                                               strokeRect.topLeft());
        if (!blended.isEmpty())
            m_document->touch(blended);
    }
    // The stroke marked nothing outside its rectangle, so only that is cleared: the release of a
    // short stroke on a large photo stays short.
    clearMask(strokeRect);
    m_pendingCommand->setRect(strokeRect);
    // The push runs the first redo, which only repaints and marks the window modified.
    m_document->undoStack()->push(m_pendingCommand);
    m_pendingCommand = nullptr;
    m_cursorRect = QRect();
}

void MarkerTool::clearMask(const QRect& rect)
{
    QImage& mask = *m_document->mask();
    const QRect r = rect & mask.rect();
    if (r.isEmpty() || mask.depth() != 32)
        return;
    for (int y = r.top(); y <= r.bottom(); ++y)
        std::memset(mask.scanLine(y) + 4 * r.left(), 0, size_t(r.width()) * 4);
}

void MarkerTool::drawSegment(const QPoint& a, const QPoint& b)
{
    if (!m_document->donor())
        return;
    {
        QPainter painter(m_document->mask());
        painter.setPen(QPen(QBrush(Qt::red, Qt::SolidPattern), qreal(m_markerSize), Qt::SolidLine,
                            Qt::RoundCap, Qt::RoundJoin));
        // A line of no length paints nothing; its round caps alone are a dot of the marker's size.
        if (a == b)
            painter.drawPoint(a);
        else
            painter.drawLine(a, b);
    }
    const int grow = m_markerSize / 2 + 2;
    QRect r = QRect(a, b).normalized().adjusted(-grow, -grow, grow, grow);
    m_document->clipToImage(r);
    copyDonorPixels(*m_document->image(), *m_document->donor(), *m_document->mask(), r,
                    m_document->donorArea());
    m_document->touch(r);
}

// The first Shift-held point of a run follows the direction decided before, the second decides
// the direction for the rest of the run, and letting go of Shift starts a new run.
void MarkerTool::constrainPoint(QPoint& p, bool shiftHeld)
{
    if (!shiftHeld) {
        m_shiftCount = 0;
        return;
    }
    ++m_shiftCount;
    if (m_shiftCount == 2)
        m_horizontal = std::abs(p.x() - m_lastPoint.x()) > std::abs(p.y() - m_lastPoint.y());
    if (m_horizontal)
        p.setY(m_lastPoint.y());
    else
        p.setX(m_lastPoint.x());
}

void MarkerTool::buildPreview()
{
    m_preview = QPixmap(m_markerSize, m_markerSize);
    m_preview.fill(Qt::transparent);
    QPainter painter(&m_preview);
    painter.setBackgroundMode(Qt::TransparentMode);
    painter.setCompositionMode(QPainter::CompositionMode_DestinationOver);
    const QRect target(0, 0, m_markerSize, m_markerSize);
    painter.drawImage(target, *m_document->image(), m_cursorRect);
    // Clears the circle inscribed in the square so that only it receives the donor.
    painter.setBrush(QBrush(Qt::transparent, Qt::SolidPattern));
    painter.setPen(Qt::NoPen);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawEllipse(target);
    painter.setCompositionMode(QPainter::CompositionMode_DestinationOver);
    painter.drawImage(target, footprintView(*m_document->donor()), m_cursorRect);
}

void MarkerTool::paint(QPainter* painter)
{
    if (m_document->donor() && !m_drawing && !m_cursorRect.isNull())
        painter->drawPixmap(QRectF(m_cursorRect.left(), m_cursorRect.top(), m_cursorRect.width(),
                                   m_cursorRect.height()),
                            m_preview, QRectF());

    const QRect outline = outlineRect();
    if (outline.isNull())
        return;
    // Remembered so that the next move erases the outline where it really was drawn.
    m_outlineDrawn = outline;
    // The outline is drawn in screen pixels, exactly as the cursor would show it.
    painter->save();
    painter->resetTransform();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setOpacity(0.4);
    painter->setBrush(Qt::NoBrush);
    painter->setPen(Qt::black);
    painter->drawEllipse(QRect(outline.topLeft() + QPoint(OutlineMargin, OutlineMargin),
                               QSize(m_outlineSize - 1, m_outlineSize - 1)));
    painter->restore();
}

QRect MarkerTool::outlineRect() const
{
    if (m_outlineSize == 0 || !m_pointerOver)
        return QRect();
    // Centred as the cursor's hot spot, which is the middle of its pixmap.
    const QPoint centre = m_scribbleArea->mapFromGlobal(m_pointerGlobal);
    const int half = m_outlineSize / 2;
    return QRect(centre.x() - half - OutlineMargin, centre.y() - half - OutlineMargin,
                 m_outlineSize + 2 * OutlineMargin, m_outlineSize + 2 * OutlineMargin);
}

// Only the ring needs painting: a large brush would otherwise repaint most of the view on every
// move, while nothing of the outline lies in the square inscribed in its circle.
QRegion MarkerTool::outlineRing(const QRect& rect)
{
    QRegion ring(rect);
    const double radius = (rect.width() - 2 * OutlineMargin) / 2.0;
    const int inner = int((radius - OutlineMargin) / std::sqrt(2.0));
    if (inner > 0)
        ring -= QRect(rect.center() - QPoint(inner, inner), QSize(2 * inner, 2 * inner));
    return ring;
}

void MarkerTool::refreshOutline()
{
    if (!m_outlineDrawn.isNull())
        m_scribbleArea->update(outlineRing(m_outlineDrawn));
    m_outlineDrawn = outlineRect();
    if (!m_outlineDrawn.isNull())
        m_scribbleArea->update(outlineRing(m_outlineDrawn));
}

void MarkerTool::leaveEvent(QEvent*)
{
    m_pointerOver = false;
    refreshOutline();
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

void MarkerTool::updateCursor()
{
    if (!m_document->image()) {
        m_outlineSize = 0;
        refreshOutline();
        m_scribbleArea->showToolCursor(false);
        return;
    }
    const float s = float(double(float(m_markerSize) * m_scribbleArea->zoomFactor()) + 0.5);
    const int n = int(s);
    // The window system may scale the pixmap up to the screen's device pixels.
    const bool tooLarge = std::ceil(qreal(n) * m_scribbleArea->devicePixelRatioF()) > MaxCursorSize;
    m_outlineSize = tooLarge ? n : 0;
    refreshOutline();
    // A brush smaller than a few screen pixels has no circle to draw, and an empty pixmap makes
    // no cursor at all; a brush too large for a cursor is outlined on the canvas.
    if (n < 3 || tooLarge) {
        m_scribbleArea->setCursor(Qt::CrossCursor);
        return;
    }
    QPixmap pixmap(n, n);
    pixmap.fill(Qt::transparent);
    {
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setOpacity(0.4);
        painter.setBrush(QBrush(Qt::transparent, Qt::SolidPattern));
        painter.setPen(Qt::black);
        const int diameter = int(s - 1.0f);
        painter.drawEllipse(QRect(0, 0, diameter, diameter));
        const int a = int(s * 0.25f);
        const int c = int(s * 0.5f);
        const int b = int(s * 0.25f * 3.0f);
        painter.drawLine(a, c, b, c);
        painter.drawLine(c, a, c, b);
    }
    // The hot spot (-1, -1) is the pixmap's centre.
    m_scribbleArea->setCursor(QCursor(pixmap, -1, -1));
}
