#include "widgets/tools/brushtool.h"

#include "core/qtcompat.h"
#include "widgets/canvas/editdocument.h"
#include "widgets/canvas/scribblearea.h"

#include <QCursor>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {
// The antialiased outline reaches a pixel or so beyond its square.
const int OutlineMargin = 2;
} // namespace

BrushTool::BrushTool(ScribbleArea* scribbleArea)
    : AbstractTool(scribbleArea)
{
}

void BrushTool::setMarkerSize(int markerSize)
{
    m_markerSize = markerSize;
    updateCursor();
}

QPoint BrushTool::imagePoint(const QMouseEvent* event) const
{
    return m_scribbleArea->mapToImage(qtcompat::position(event).toPoint());
}

void BrushTool::followPointer(const QMouseEvent* event)
{
    m_pointerOver = true;
    m_pointerGlobal = qtcompat::globalPosition(event).toPoint();
    refreshOutline();
}

void BrushTool::extendDirtyRect(const QPoint& p)
{
    m_dirtyRect.setCoords(std::min(m_dirtyRect.left(), p.x()), std::min(m_dirtyRect.top(), p.y()),
                          std::max(m_dirtyRect.right(), p.x()),
                          std::max(m_dirtyRect.bottom(), p.y()));
}

void BrushTool::beginStroke(const QPoint& p)
{
    m_document->mask()->fill(0);
    m_dirtyRect.setCoords(INT_MAX, INT_MAX, INT_MIN, INT_MIN);
    extendDirtyRect(p);
    m_shiftCount = 0;
    m_lastPoint = p;
    m_drawing = true;
}

QRect BrushTool::continueStroke(QPoint p, bool shiftHeld)
{
    constrainPoint(p, shiftHeld);
    extendDirtyRect(p);
    const QRect r = markSegment(m_lastPoint, p);
    m_lastPoint = p;
    return r;
}

QRect BrushTool::finishStroke()
{
    m_drawing = false;
    const int grow = m_markerSize / 2 + 2;
    QRect strokeRect = m_dirtyRect.normalized().adjusted(-grow, -grow, grow, grow);
    m_document->clipToImage(strokeRect);
    return strokeRect;
}

void BrushTool::clearMask(const QRect& rect)
{
    QImage& mask = *m_document->mask();
    const QRect r = rect & mask.rect();
    if (r.isEmpty() || mask.depth() != 32)
        return;
    for (int y = r.top(); y <= r.bottom(); ++y)
        std::memset(mask.scanLine(y) + 4 * r.left(), 0, size_t(r.width()) * 4);
}

void BrushTool::paintSegment(QPaintDevice* device, const QPoint& origin, const QPoint& a,
                             const QPoint& b) const
{
    QPainter painter(device);
    painter.translate(-origin);
    painter.setPen(QPen(QBrush(Qt::red, Qt::SolidPattern), qreal(m_markerSize), Qt::SolidLine,
                        Qt::RoundCap, Qt::RoundJoin));
    // A line of no length paints nothing; its round caps alone are a dot of the marker's size.
    if (a == b)
        painter.drawPoint(a);
    else
        painter.drawLine(a, b);
}

QRect BrushTool::markSegment(const QPoint& a, const QPoint& b)
{
    paintSegment(m_document->mask(), QPoint(), a, b);
    const int grow = m_markerSize / 2 + 2;
    QRect r = QRect(a, b).normalized().adjusted(-grow, -grow, grow, grow);
    m_document->clipToImage(r);
    return r;
}

// The first Shift-held point of a run follows the direction decided before, the second decides
// the direction for the rest of the run, and letting go of Shift starts a new run.
void BrushTool::constrainPoint(QPoint& p, bool shiftHeld)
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

void BrushTool::paintOutline(QPainter* painter)
{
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

QRect BrushTool::outlineRect() const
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
QRegion BrushTool::outlineRing(const QRect& rect)
{
    QRegion ring(rect);
    const double radius = (rect.width() - 2 * OutlineMargin) / 2.0;
    const int inner = int((radius - OutlineMargin) / std::sqrt(2.0));
    if (inner > 0)
        ring -= QRect(rect.center() - QPoint(inner, inner), QSize(2 * inner, 2 * inner));
    return ring;
}

void BrushTool::refreshOutline()
{
    if (!m_outlineDrawn.isNull())
        m_scribbleArea->update(outlineRing(m_outlineDrawn));
    m_outlineDrawn = outlineRect();
    if (!m_outlineDrawn.isNull())
        m_scribbleArea->update(outlineRing(m_outlineDrawn));
}

// The outline shows where the pointer is; it does not stay behind it.
void BrushTool::leaveEvent(QEvent*)
{
    m_pointerOver = false;
    refreshOutline();
}

void BrushTool::updateCursor()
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
