#pragma once

#include "widgets/tools/abstracttool.h"

#include <QPoint>
#include <QRect>
#include <QRegion>

// The round brush of the tools that paint an area: its size, its cursor (or an outline drawn on
// the canvas when the brush is too large for a cursor), and a stroke that marks a band markerSize
// pixels wide on the document's mask, segment by segment, Shift keeping it horizontal or
// vertical. What becomes of the marked pixels is the tool's.
class BrushTool : public AbstractTool
{
    Q_OBJECT

public:
    explicit BrushTool(ScribbleArea* scribbleArea);

    void leaveEvent(QEvent* event) override;
    void updateCursor() override;

    int markerSize() const { return m_markerSize; }
    bool isDrawing() const { return m_drawing; }

    // The largest brush cursor, in device pixels, handed to the window system. A cursor image goes
    // to the X server in one request, and at 128 x 128 32-bit pixels (64 KiB) it stays well inside
    // what a request may carry even without the big-requests extension; a larger brush is drawn on
    // the canvas instead.
    static constexpr int MaxCursorSize = 128;

public slots:
    void setMarkerSize(int markerSize);

protected:
    // The pixel under the event's position.
    QPoint imagePoint(const QMouseEvent* event) const;
    // Keeps the outline under the pointer; every move over the canvas goes through here.
    void followPointer(const QMouseEvent* event);
    // Clears the mask and starts a stroke at p; nothing is marked until the next point.
    void beginStroke(const QPoint& p);
    // Marks the segment from the last point to p (constrained while Shift is held) and gives the
    // rectangle of the image it may have marked.
    QRect continueStroke(QPoint p, bool shiftHeld);
    // Ends the stroke; gives the rectangle of the image that holds every pixel it marked.
    QRect finishStroke();
    // Sets rect of the mask (clipped to it) back to 0.
    void clearMask(const QRect& rect);
    // Draws the outline of a brush too large for a cursor; the painter is in image coordinates.
    void paintOutline(QPainter* painter);
    // Paints the segment from a to b as a stroke marks it on the mask, onto device, whose top-left
    // pixel is origin in the image.
    void paintSegment(QPaintDevice* device, const QPoint& origin, const QPoint& a,
                      const QPoint& b) const;

private:
    QRect markSegment(const QPoint& a, const QPoint& b);
    // Holding Shift keeps the stroke horizontal or vertical (see the .cpp for the run counting).
    void constrainPoint(QPoint& p, bool shiftHeld);
    void extendDirtyRect(const QPoint& p);
    // Where the brush outline drawn on the canvas goes, in widget coordinates; null when the cursor
    // shows the brush itself or the pointer is not over the canvas.
    QRect outlineRect() const;
    static QRegion outlineRing(const QRect& rect);
    // Repaints the outline where it was last drawn and where it goes now.
    void refreshOutline();

    bool m_drawing = false;
    QPoint m_lastPoint;
    int m_markerSize = 30;
    int m_shiftCount = 0;
    // Before any Shift run has decided, constrained strokes stay horizontal.
    bool m_horizontal = true;
    // The brush diameter in screen pixels while it is too large for a cursor, 0 otherwise.
    int m_outlineSize = 0;
    // The pointer as last seen over the canvas, in global coordinates, so that the outline stays
    // under it when the canvas scrolls or zooms beneath a still pointer.
    bool m_pointerOver = false;
    QPoint m_pointerGlobal;
    QRect m_outlineDrawn;
};
