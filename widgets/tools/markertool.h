#pragma once

#include "widgets/tools/brushtool.h"

#include <QPixmap>
#include <QRect>

class ImageChangeCommand;

// The round brush of manual mode: a left-button stroke marks a band markerSize pixels wide on the
// mask and at once replaces the marked pixels by the donor's, inside the donor's valid area. One
// stroke is one undo step. Hovering previews inside the brush circle what a dab there would leave,
// blended as the stroke's release blends it.
class MarkerTool : public BrushTool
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

private:
    // Copies the donor's pixels where the stroke marked inside r, and shows them.
    void copyMarked(const QRect& r);
    // The marked pixels of rect that the donor did not replace, blending the edges of those it did.
    QImage finishReplacement(const QRect& strokeRect);
    // What a dab of the brush at centre would leave over around: the donor's pixels it marks,
    // blended into the photo when edges are blended. Null when memory runs out.
    QImage previewDab(const QRect& around, const QPoint& centre) const;
    void buildPreview(const QPoint& centre);
    // Repaints where the donor preview was and shows it no more.
    void hidePreview();

    ImageChangeCommand* m_pendingCommand = nullptr;
    QRect m_cursorRect;
    QPixmap m_preview;
};
