#pragma once

#include "widgets/tools/abstracttool.h"

#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QRegion>

class ImageChangeCommand;

// The round brush of manual mode: a left-button stroke marks a band markerSize pixels wide on the
// mask and at once replaces the marked pixels by the donor's, inside the donor's valid area. One
// stroke is one undo step. Hovering previews the donor inside the brush circle.
class MarkerTool : public AbstractTool
{
    Q_OBJECT

public:
    explicit MarkerTool(ScribbleArea* scribbleArea);
    ~MarkerTool() override;

    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paint(QPainter* painter) override;
    void leaveEvent(QEvent* event) override;
    void activate() override;
    void imagesChanged() override;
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

private:
    void drawSegment(const QPoint& a, const QPoint& b);
    // Sets rect of the mask (clipped to it) back to 0.
    void clearMask(const QRect& rect);
    // Holding Shift keeps the stroke horizontal or vertical (see the .cpp for the run counting).
    void constrainPoint(QPoint& p, bool shiftHeld);
    void extendDirtyRect(const QPoint& p);
    void buildPreview();
    // Repaints where the donor preview was and shows it no more.
    void hidePreview();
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
    ImageChangeCommand* m_pendingCommand = nullptr;
    QRect m_cursorRect;
    QPixmap m_preview;
    // The brush diameter in screen pixels while it is too large for a cursor, 0 otherwise.
    int m_outlineSize = 0;
    // The pointer as last seen over the canvas, in global coordinates, so that the outline stays
    // under it when the canvas scrolls or zooms beneath a still pointer.
    bool m_pointerOver = false;
    QPoint m_pointerGlobal;
    QRect m_outlineDrawn;
};
