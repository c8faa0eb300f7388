#include "widgets/tools/autotool.h"

#include "core/backgroundtask.h"
#include "core/cvimage.h"
#include "core/outofmemory.h"
#include "core/qtcompat.h"
#include "core/removal/consensusremoval.h"
#include "core/removal/donorcopies.h"
#include "core/removal/foregroundmap.h"
#include "core/removal/movingregions.h"
#include "core/removal/seamblend.h"
#include "widgets/canvas/editdocument.h"
#include "widgets/canvas/scribblearea.h"
#include "widgets/tools/imagechangecommand.h"
#include "widgets/tools/polygonchangecommand.h"

#include <QMouseEvent>
#include <QPainter>
#include <QUndoStack>

#include <opencv2/core.hpp>

#include <algorithm>

AutoTool::AutoTool(ScribbleArea* scribbleArea)
    : AbstractTool(scribbleArea)
    , m_labelsTask(new BackgroundTask(this))
{
    connect(m_labelsTask, &BackgroundTask::finished, this, &AutoTool::regionsFound);
}

void AutoTool::setThreshold(int threshold)
{
    m_threshold = 10 * threshold;
    updatePolygons();
}

bool AutoTool::LabelsSource::operator==(const LabelsSource& other) const
{
    return image == other.image && donors == other.donors && threshold == other.threshold;
}

bool AutoTool::isActive() const
{
    return m_mainImage && (m_moving || m_donorImage);
}

void AutoTool::updatePolygons()
{
    m_polygons.clear();
    m_hoverIndex = -1;
    m_hoverRect = QRect();
    m_hoverResult = QImage();
    m_hoverWritten = QRect();
    m_mainImage = nullptr;
    m_donorImage = nullptr;
    m_moving = false;
    QImage* image = m_document->image();
    const std::vector<ConsensusDonor>& donors = m_document->donors();
    // Only 32-bit images are compared; any other main image leaves the list empty.
    if (image && image->depth() == 32 && donors.size() >= 2) {
        updateMovingPolygons(image, donors);
        return;
    }
    stopFindingRegions();
    m_labels = QImage();
    m_unshown = QImage();
    m_labelsSource.reset();
    const QImage* donor = m_document->donor();
    if (!image || !donor || image->depth() != 32 || donor->depth() != 32)
        return;
    m_mainImage = image;
    m_donorImage = donor;
    m_polygons = foregroundPolygons(*image, *donor, m_document->donorArea(), m_threshold);
    m_scribbleArea->update();
}

void AutoTool::updateMovingPolygons(QImage* image, const std::vector<ConsensusDonor>& donors)
{
    // Finding what moved takes a noticeable moment; a tool out of use finds it when activated.
    if (m_scribbleArea->currentTool() != this)
        return;
    // A cache key changes with every change of an image's pixels.
    LabelsSource source;
    source.image = image->cacheKey();
    for (const ConsensusDonor& donor : donors)
        source.donors.emplace_back(donor.image ? donor.image->cacheKey() : 0, donor.area);
    source.threshold = m_threshold;
    if (!m_labelsSource || !(*m_labelsSource == source)) {
        // A run for these very pixels goes on; any other is replaced.
        if (!isFindingRegions() || !(*m_pendingSource == source)) {
            stopFindingRegions();
            findRegionsBeside(*image, donors, std::move(source));
        }
        return;
    }
    m_mainImage = image;
    m_moving = true;
    m_polygons = movingRegionOutlines(clickableAreas());
    m_scribbleArea->update();
}

void AutoTool::findRegionsBeside(const QImage& image, const std::vector<ConsensusDonor>& donors,
                                 LabelsSource source)
{
    // The worker reads its own references to the pixels: an edit, or a donor that goes, leaves
    // them as they were.
    const DonorCopies copies(donors);
    auto found = std::make_shared<ConsensusRemoval>();
    const int threshold = m_threshold;
    m_pendingRemoval = found;
    m_pendingSource = std::move(source);
    m_labelsTask->start([found, image, copies, threshold](const BackgroundTask::Control& control) {
        *found = findMovingObjects(
            image, copies.donors(), threshold, [&control](int percent) { control.report(percent); },
            control.cancelFlag());
    });
}

QImage AutoTool::clickableAreas() const
{
    if (!m_filler || m_unshown.isNull())
        return m_labels;
    QImage areas = m_labels;
    cv::Mat both = cvWritableView(areas);
    cv::bitwise_or(both, cvView(m_unshown), both);
    return areas;
}

void AutoTool::regionsFound()
{
    const std::shared_ptr<ConsensusRemoval> found = std::move(m_pendingRemoval);
    if (!found || m_labelsTask->wasCancelled() || found->labels.isNull())
        return;
    m_labels = found->labels;
    m_unshown = found->unshownPixels > 0 ? found->unshown : QImage();
    m_labelsSource = std::move(m_pendingSource);
    updatePolygons();
}

bool AutoTool::isFindingRegions() const
{
    return m_labelsTask->isRunning();
}

void AutoTool::stopFindingRegions()
{
    m_labelsTask->cancelAndWait();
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
    if (!isActive())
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
    if (m_moving)
        buildMovingPreview(*found);
    else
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

void AutoTool::buildMovingPreview(const QPolygon& polygon)
{
    // The fill itself, made on a copy of the image: the preview shows what a click puts in place,
    // and the click puts this very copy in place.
    m_hoverResult = *m_mainImage;
    m_hoverBlended = m_document->blendEdges();
    // Memory that runs out leaves no preview, and a click then changes nothing.
    if (OutOfMemory::ranOut([&] {
            m_hoverWritten =
                applyMovingObjectRemoval(m_hoverResult, m_document->donors(),
                                         labelsInside(m_labels, polygon), m_hoverBlended);
        })) {
        m_hoverResult = QImage();
        m_hoverWritten = QRect();
        m_preview = QPixmap();
        return;
    }
    m_preview = QPixmap::fromImage(m_hoverResult.copy(m_hoverRect));
}

void AutoTool::mousePressEvent(QMouseEvent* event)
{
    if (!isActive() || m_hoverIndex == -1 || event->button() != Qt::LeftButton || isFilling())
        return;
    if (m_moving)
        fillMovingRegion();
    else
        fillFromDonor();
    m_hoverRect = QRect();
    m_hoverIndex = -1;
}

void AutoTool::fillMovingRegion()
{
    // The outlines are those of another image (a stroke undone in this mode does not recompute
    // them): the click shows the image's own outlines instead of filling a stale region.
    if (m_mainImage->cacheKey() != m_labelsSource->image) {
        updatePolygons();
        return;
    }
    const QPolygon polygon = m_polygons.at(m_hoverIndex);
    if (m_hoverResult.isNull() || m_hoverBlended != m_document->blendEdges())
        buildMovingPreview(polygon);
    if (m_hoverResult.isNull())
        return;
    // What no donor shows in the region is filled from the surroundings, in the same step.
    QRect rect = m_hoverWritten;
    QImage unshown;
    if (m_filler && !m_unshown.isNull()) {
        rect |= polygon.boundingRect() & m_mainImage->rect();
        unshown = labelsInside(m_unshown, polygon).copy(rect);
    }
    // Nothing in the region to replace or fill: there is nothing to undo.
    if (rect.isEmpty())
        return;
    // The step recomputes the outlines after its image change, in both directions; the image
    // change holds the image as it is now.
    auto* step = new PolygonChangeCommand(this);
    step->setText(tr("Auto Fill"));
    auto* change = new ImageChangeCommand(m_document, step);
    *m_mainImage = m_hoverResult;
    // The working image is then the only holder of the filled pixels, and edits them in place.
    m_hoverResult = QImage();
    commitEdit(step, change, rect, unshown);
}

void AutoTool::fillFromDonor()
{
    // The step recomputes the outlines after its image change, in both directions; the image
    // change copies the image now, before anything changes.
    auto* step = new PolygonChangeCommand(this);
    step->setText(tr("Auto Fill"));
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
    // Only the replaced pixels change, all inside r; what the donor does not show there is filled
    // from the surroundings, in the same step.
    QImage replaced;
    if (m_document->blendEdges() || m_filler)
        replaced = replacedPixels(*m_donorImage, *mask, r, m_document->donorArea());
    if (m_document->blendEdges())
        blendReplacement(*m_mainImage, *m_donorImage, replaced, r.topLeft());
    const QImage unshown = m_filler ? unreplacedMarks(*mask, r, replaced) : QImage();
    mask->fill(0);
    commitEdit(step, change, r, unshown);
}

void AutoTool::mouseReleaseEvent(QMouseEvent*)
{
}

void AutoTool::paint(QPainter* painter)
{
    if (!isActive())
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
