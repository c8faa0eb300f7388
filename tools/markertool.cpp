#include "tools/markertool.h"

#include "canvas/editdocument.h"
#include "canvas/scribblearea.h"
#include "tools/imagechangecommand.h"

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
}

MarkerTool::MarkerTool(ScribbleArea* scribbleArea)
    : AbstractTool(scribbleArea)
{
}

// A stroke still in progress owns its command until the push.
MarkerTool::~MarkerTool()
{
    if (drawing)
        delete pendingCommand;
}

void MarkerTool::setMarkerSize(int markerSize)
{
    m_markerSize = markerSize;
    updateCursor();
}

void MarkerTool::extendDirtyRect(const QPoint& p)
{
    dirtyRect.setCoords(std::min(dirtyRect.left(), p.x()), std::min(dirtyRect.top(), p.y()),
                        std::max(dirtyRect.right(), p.x()), std::max(dirtyRect.bottom(), p.y()));
}

void MarkerTool::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !document->donor())
        return;
    // A press while a stroke is still open (its release went elsewhere) drops that stroke's
    // command rather than leaking it.
    if (drawing)
        delete pendingCommand;
    document->mask()->fill(0);
    const QPoint p = scribbleArea->mapToImage(event->pos());
    dirtyRect.setCoords(INT_MAX, INT_MAX, INT_MIN, INT_MIN);
    extendDirtyRect(p);
    shiftCount = 0;
    pendingCommand = new ImageChangeCommand(document);
    lastPoint = p;
    drawing = true;
}

void MarkerTool::mouseMoveEvent(QMouseEvent* event)
{
    // The outline follows the pointer with or without a donor, as a cursor would.
    pointerOver = true;
    pointerGlobal = event->globalPos();
    refreshOutline();
    if (!document->donor())
        return;
    QPoint p = scribbleArea->mapToImage(event->pos());
    const int half = m_markerSize / 2;
    if (drawing) {
        constrainPoint(p, event->modifiers() & Qt::ShiftModifier);
        extendDirtyRect(p);
        drawSegment(lastPoint, p);
        const QRect r = QRect(lastPoint, p).normalized().adjusted(-half, -half, half, half);
        lastPoint = p;
        scribbleArea->update(scribbleArea->mapRectFromImage(r));
    } else {
        scribbleArea->update(scribbleArea->mapRectFromImage(cursorRect.adjusted(-10, -10, 10, 10)));
        cursorRect = QRect(QPoint(p.x() - half, p.y() - half), QPoint(p.x() + half, p.y() + half));
        buildPreview();
        scribbleArea->update(scribbleArea->mapRectFromImage(cursorRect));
    }
}

void MarkerTool::mouseReleaseEvent(QMouseEvent* event)
{
    // Any button ends a stroke.
    if (!drawing || !document->donor())
        return;
    QPoint p = scribbleArea->mapToImage(event->pos());
    constrainPoint(p, event->modifiers() & Qt::ShiftModifier);
    drawSegment(lastPoint, p);
    lastPoint = p;
    drawing = false;
    extendDirtyRect(p);

    const int grow = m_markerSize / 2 + 2;
    const QRect strokeRect = dirtyRect.normalized().adjusted(-grow, -grow, grow, grow);
    // The stroke marked nothing outside its rectangle, so only that is cleared: the release of a
    // short stroke on a large photo stays short.
    clearMask(strokeRect);
    pendingCommand->setRect(strokeRect);
    // The push runs the first redo, which only repaints and marks the window modified.
    document->undoStack()->push(pendingCommand);
    pendingCommand = nullptr;
    cursorRect = QRect();
}

void MarkerTool::clearMask(const QRect& rect)
{
    QImage& mask = *document->mask();
    const QRect r = rect & mask.rect();
    if (r.isEmpty() || mask.depth() != 32)
        return;
    for (int y = r.top(); y <= r.bottom(); ++y)
        std::memset(mask.scanLine(y) + 4 * r.left(), 0, size_t(r.width()) * 4);
}

void MarkerTool::drawSegment(const QPoint& a, const QPoint& b)
{
    if (!document->donor())
        return;
    {
        QPainter painter(document->mask());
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
    document->clipToImage(r);
    copyDonorPixels(*document->image(), *document->donor(), *document->mask(), r, document->donorArea());
    document->touch(r);
}

// The first Shift-held point of a run follows the direction decided before, the second decides
// the direction for the rest of the run, and letting go of Shift starts a new run.
void MarkerTool::constrainPoint(QPoint& p, bool shiftHeld)
{
    if (!shiftHeld) {
        shiftCount = 0;
        return;
    }
    ++shiftCount;
    if (shiftCount == 2)
        horizontal = std::abs(p.x() - lastPoint.x()) > std::abs(p.y() - lastPoint.y());
    if (horizontal)
        p.setY(lastPoint.y());
    else
        p.setX(lastPoint.x());
}

void MarkerTool::buildPreview()
{
    preview = QPixmap(m_markerSize, m_markerSize);
    preview.fill(Qt::transparent);
    QPainter painter(&preview);
    painter.setBackgroundMode(Qt::TransparentMode);
    painter.setCompositionMode(QPainter::CompositionMode_DestinationOver);
    const QRect target(0, 0, m_markerSize, m_markerSize);
    painter.drawImage(target, *document->image(), cursorRect);
    // Clears the circle inscribed in the square so that only it receives the donor.
    painter.setBrush(QBrush(Qt::transparent, Qt::SolidPattern));
    painter.setPen(Qt::NoPen);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawEllipse(target);
    painter.setCompositionMode(QPainter::CompositionMode_DestinationOver);
    painter.drawImage(target, footprintView(*document->donor()), cursorRect);
}

void MarkerTool::paint(QPainter* painter)
{
    if (document->donor() && !drawing && !cursorRect.isNull())
        painter->drawPixmap(QRectF(cursorRect.left(), cursorRect.top(), cursorRect.width(),
                                   cursorRect.height()),
                            preview, QRectF());

    const QRect outline = outlineRect();
    if (outline.isNull())
        return;
    // Remembered so that the next move erases the outline where it really was drawn.
    outlineDrawn = outline;
    // The outline is drawn in screen pixels, exactly as the cursor would show it.
    painter->save();
    painter->resetTransform();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setOpacity(0.4);
    painter->setBrush(Qt::NoBrush);
    painter->setPen(Qt::black);
    painter->drawEllipse(QRect(outline.topLeft() + QPoint(OutlineMargin, OutlineMargin),
                               QSize(outlineSize - 1, outlineSize - 1)));
    painter->restore();
}

QRect MarkerTool::outlineRect() const
{
    if (outlineSize == 0 || !pointerOver)
        return QRect();
    // Centred as the cursor's hot spot, which is the middle of its pixmap.
    const QPoint centre = scribbleArea->mapFromGlobal(pointerGlobal);
    const int half = outlineSize / 2;
    return QRect(centre.x() - half - OutlineMargin, centre.y() - half - OutlineMargin,
                 outlineSize + 2 * OutlineMargin, outlineSize + 2 * OutlineMargin);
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
    if (!outlineDrawn.isNull())
        scribbleArea->update(outlineRing(outlineDrawn));
    outlineDrawn = outlineRect();
    if (!outlineDrawn.isNull())
        scribbleArea->update(outlineRing(outlineDrawn));
}

void MarkerTool::leaveEvent(QEvent*)
{
    pointerOver = false;
    refreshOutline();
}

void MarkerTool::activate()
{
    scribbleArea->update();
}

// A preview built from the previous photo or donor would show until the pointer moves again.
void MarkerTool::imagesChanged()
{
    cursorRect = QRect();
    preview = QPixmap();
    scribbleArea->update();
}

void MarkerTool::updateCursor()
{
    if (!document->image()) {
        outlineSize = 0;
        refreshOutline();
        scribbleArea->showToolCursor(false);
        return;
    }
    const float s = float(double(float(m_markerSize) * scribbleArea->zoomFactor()) + 0.5);
    const int n = int(s);
    // The window system may scale the pixmap up to the screen's device pixels.
    const bool tooLarge = std::ceil(qreal(n) * scribbleArea->devicePixelRatioF()) > MaxCursorSize;
    outlineSize = tooLarge ? n : 0;
    refreshOutline();
    // A brush smaller than a few screen pixels has no circle to draw, and an empty pixmap makes
    // no cursor at all; a brush too large for a cursor is outlined on the canvas.
    if (n < 3 || tooLarge) {
        scribbleArea->setCursor(Qt::CrossCursor);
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
    scribbleArea->setCursor(QCursor(pixmap, -1, -1));
}
