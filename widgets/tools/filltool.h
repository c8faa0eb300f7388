#pragma once

#include "widgets/tools/brushtool.h"
#include "widgets/tools/surroundfiller.h"

#include <QImage>
#include <QRect>

// The brush of fill mode: a left-button stroke paints the area to fill, shown translucent while it
// is painted and filled; the release fills it from its surroundings beside the GUI thread, as one
// undo step. Needs no alternate photo.
class FillTool : public BrushTool
{
    Q_OBJECT

public:
    FillTool(ScribbleArea* scribbleArea, SurroundFiller* filler);

    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paint(QPainter* painter) override;
    void activate() override;

private:
    // Puts the filled area in place as one step, or says why it was not filled.
    QString filled(const SurroundFiller::Outcome& outcome);
    // Shows the area no more.
    void hideArea();

    // The rectangle of the area painted so far, or being filled.
    QRect m_areaRect;
    // The area being filled (the mask's pixels over m_areaRect); null while it is painted.
    QImage m_area;
};
