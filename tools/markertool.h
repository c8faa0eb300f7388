#pragma once

#include "tools/abstracttool.h"

#include <QPixmap>
#include <QPoint>
#include <QRect>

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
    void activate() override;
    void updateCursor() override;

    int markerSize() const { return m_markerSize; }
    bool isDrawing() const { return drawing; }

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

    bool drawing = false;
    QPoint lastPoint;
    int m_markerSize = 30;
    int shiftCount = 0;
    // Before any Shift run has decided, constrained strokes stay horizontal.
    bool horizontal = true;
    ImageChangeCommand* pendingCommand = nullptr;
    QRect cursorRect;
    QPixmap preview;
};
