#include "tools/autotool.h"

#include "canvas/editdocument.h"
#include "canvas/scribblearea.h"
#include "core/qtcompat.h"
#include "tools/foregroundmap.h"
#include "tools/imagechangecommand.h"
#include "tools/polygonchangecommand.h"
#include "tools/seamblend.h"

#include <QMouseEvent>
#include <QPainter>
#include <QUndoStack>

#include <algorithm>

AutoTool::AutoTool(ScribbleArea* scribbleArea)
    : AbstractTool(scribbleArea)
{
}

void AutoTool::setThreshold(int threshold)
{
    m_threshold = 10 * threshold;
    updatePolygons();
}

void AutoTool::updatePolygons()
{
    m_polygons.clear();
    m_hoverIndex = -1;
    m_hoverRect = QRect();
    QImage* image = m_document->image();
    QImage* donor = m_document->donor();
    // Only 32-bit images are compared; any other main image leaves the list empty.
    if (!image || !donor || image->depth() != 32 || donor->depth() != 32) {
        m_mainImage = nullptr;
        m_donorImage = nullptr;
        return;
    }
    m_mainImage = image;
    m_donorImage = donor;
    m_polygons = foregroundPolygons(*image, *donor, m_document->donorArea(), m_threshold);
    m_scribbleArea->update();
}

int AutoTool::fillReach(const QSize& imageSize)
{
    // 24 pixels on a 2000-pixel side, and as many more as the photo is larger.
    return std::max(4, std::min(imageSize.width(), imageSize.height()) / 80);
}

int AutoTool::outlineWidth() const
{
    // About one screen pixel at every zoom: 1/zoom rounded half up, at least 1.
    return int(std::max(1.0f, 1.0f / m_scribbleArea->zoomFactor() + 0.5f));
}

QRect AutoTool::widgetRect(const QRect& imageRect) const
{
    const int grow = outlineWidth();
    return m_scribbleArea->mapRectFromImage(imageRect.adjusted(-grow, -grow, grow, grow));
}

void AutoTool::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_mainImage || !m_donorImage)
        return;
    const QPoint p = m_scribbleArea->mapToImage(qtcompat::position(event).toPoint());

    const int previous = m_hoverIndex;
    if (previous != -1) {
        const QRect oldRect = widgetRect(m_polygons.at(previous).boundingRect());
        m_hoverIndex = -1;
        m_hoverRect = QRect();
        m_scribbleArea->update(oldRect);
    }

    const auto found =
        std::find_if(m_polygons.cbegin(), m_polygons.cend(), [&](const QPolygon& polygon) {
            return polygon.containsPoint(p, Qt::OddEvenFill);
        });
    if (found == m_polygons.cend())
        return;
    m_hoverIndex = int(found - m_polygons.cbegin());
    m_hoverRect = found->boundingRect();
    // Moving inside the same polygon keeps the preview already built.
    if (m_hoverIndex == previous)
        return;
    buildPreview(*found);
    m_scribbleArea->update(widgetRect(m_hoverRect));
}

void AutoTool::buildPreview(const QPolygon& polygon)
{
    m_preview = QPixmap(m_hoverRect.size());
    m_preview.fill(Qt::transparent);
    QPainter painter(&m_preview);
    painter.setBackgroundMode(Qt::TransparentMode);
    painter.setCompositionMode(QPainter::CompositionMode_DestinationOver);
    const QRect target(QPoint(0, 0), m_hoverRect.size());
    painter.drawImage(target, *m_mainImage, m_hoverRect);
    // Punches a transparent hole exactly where the polygon is; only the hole receives the donor.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QBrush(Qt::transparent, Qt::SolidPattern));
    painter.drawPolygon(polygon.translated(-m_hoverRect.topLeft()), Qt::OddEvenFill);
    painter.setCompositionMode(QPainter::CompositionMode_DestinationOver);
    painter.drawImage(target, footprintView(*m_donorImage), m_hoverRect);
}

void AutoTool::mousePressEvent(QMouseEvent* event)
{
    if (!m_mainImage || !m_donorImage || m_hoverIndex == -1 || event->button() != Qt::LeftButton)
        return;
    // The step recomputes the outlines after its image change, in both directions; the image
    // change copies the image now, before anything changes.
    auto* step = new PolygonChangeCommand(this);
    auto* change = new ImageChangeCommand(m_document, step);
    const QPolygon polygon = m_polygons.at(m_hoverIndex);
    QImage* mask = m_document->mask();
    QRect r = polygon.boundingRect();
    if (m_document->blendEdges()) {
        // A blended fill also takes the object's faint rim, which the outline leaves out.
        const FillRegion fill = grownFillRegion(*m_mainImage, *m_donorImage, polygon, m_threshold,
                                                fillReach(m_mainImage->size()));
        r = fill.rect;
        for (int y = 0; y < r.height(); ++y) {
            const uchar* in = fill.mask.constScanLine(y);
            auto* out = reinterpret_cast<QRgb*>(mask->scanLine(r.top() + y)) + r.left();
            for (int x = 0; x < r.width(); ++x)
                if (in[x])
                    out[x] = 0xFFFF0000u;
        }
    } else {
        QPainter painter(mask);
        painter.setPen(QPen(QBrush(Qt::red, Qt::SolidPattern), 3.0, Qt::SolidLine, Qt::SquareCap,
                            Qt::BevelJoin));
        painter.setBrush(QBrush(Qt::red, Qt::SolidPattern));
        painter.drawPolygon(polygon, Qt::OddEvenFill);
    }
    // The contour runs along the region's own outer pixels, which the odd-even test leaves out
    // on its right and bottom sides; the outline painted on the mask takes them in, so the fill
    // leaves no strip of the object behind. The donor's footprint still bounds it.
    copyDonorPixels(*m_mainImage, *m_donorImage, *mask, r, m_document->donorArea());
    // Only the replaced pixels change, all inside r.
    if (m_document->blendEdges()) {
        const QImage replaced = replacedPixels(*m_donorImage, *mask, r, m_document->donorArea());
        blendReplacement(*m_mainImage, *m_donorImage, replaced, r.topLeft());
    }
    change->setRect(r);

    m_document->undoStack()->push(step);
    mask->fill(0);
    m_hoverRect = QRect();
    m_hoverIndex = -1;
}

void AutoTool::mouseReleaseEvent(QMouseEvent*)
{
}

void AutoTool::paint(QPainter* painter)
{
    if (!m_mainImage || !m_donorImage)
        return;
    if (!m_hoverRect.isEmpty())
        painter->drawPixmap(m_hoverRect, m_preview);
    QPen pen;
    pen.setWidth(outlineWidth());
    for (int i = 0; i < m_polygons.size(); ++i) {
        pen.setColor(QColor::fromRgba(i == m_hoverIndex ? 0xFFFF0000u : 0xFF00FF00u));
        painter->setPen(pen);
        painter->drawPolygon(m_polygons.at(i), Qt::OddEvenFill);
    }
}

void AutoTool::activate()
{
    updatePolygons();
    m_scribbleArea->update();
}

void AutoTool::imagesChanged()
{
    updatePolygons();
}
