#pragma once

#include "tools/abstracttool.h"
#include "tools/foregroundmap.h"

#include <QPixmap>
#include <QPolygon>
#include <QRect>
#include <QVector>

class QImage;

// The tool of auto mode: outlines the regions where the main image differs from the donor by at
// least the threshold, previews the donor inside the outline under the pointer, and replaces that
// region with one click, as one undo step.
class AutoTool : public AbstractTool
{
    Q_OBJECT

public:
    explicit AutoTool(ScribbleArea* scribbleArea);

    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paint(QPainter* painter) override;
    void activate() override;
    void imagesChanged() override;

    // Recomputes the outlines from the canvas's images, its donor area and the threshold.
    void updatePolygons();

    const QVector<QPolygon>& polygons() const { return m_polygons; }
    int hoverIndex() const { return m_hoverIndex; }
    const QPixmap& preview() const { return m_preview; }
    // The threshold on the squared colour distance: ten times the control's value.
    int squaredDistanceThreshold() const { return m_threshold; }
    // How far a blended fill may grow beyond its region, in image pixels.
    static int fillReach(const QSize& imageSize);

public slots:
    // The control's value; the squared colour distance is compared with ten times it.
    void setThreshold(int threshold);

private:
    int outlineWidth() const;
    void buildPreview(const QPolygon& polygon);
    QRect widgetRect(const QRect& imageRect) const;

    int m_threshold = DefaultDifferenceThreshold;
    QImage* m_mainImage = nullptr;
    QImage* m_donorImage = nullptr;
    QVector<QPolygon> m_polygons;
    int m_hoverIndex = -1;
    QRect m_hoverRect;
    QPixmap m_preview;
};
