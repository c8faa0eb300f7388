#pragma once

#include "core/removal/foregroundmap.h"
#include "widgets/tools/abstracttool.h"

#include <QImage>
#include <QPixmap>
#include <QPolygon>
#include <QRect>
#include <QVector>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

class BackgroundTask;
class QImage;
struct ConsensusDonor;

// The tool of auto mode: outlines the regions where the main image differs from the donor by at
// least the threshold, previews the donor inside the outline under the pointer, and replaces that
// region with one click, as one undo step. With two or more aligned alternates it outlines only
// what the main image shows and the others do not (findMovingObjects), and fills each pixel of a
// region from the donor that shows the scene there.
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

    // Recomputes the outlines from the canvas's images, its donor area (or its donors) and the
    // threshold.
    void updatePolygons();

    const QVector<QPolygon>& polygons() const { return m_polygons; }
    int hoverIndex() const { return m_hoverIndex; }
    const QPixmap& preview() const { return m_preview; }
    // True while what moved among two or more donors is being found beside the GUI thread; the
    // outlines follow when it is done.
    bool isFindingRegions() const;
    // Ends such a run at once, dropping what it found.
    void stopFindingRegions();
    // The threshold on the squared colour distance: ten times the control's value.
    int squaredDistanceThreshold() const { return m_threshold; }
    // How far a blended fill may grow beyond its region, in image pixels.
    static int fillReach(const QSize& imageSize);

public slots:
    // The control's value; the squared colour distance is compared with ten times it.
    void setThreshold(int threshold);

private:
    // What the labels of the moving objects were found from: the main image's and the donors'
    // contents, the donors' areas and the threshold.
    struct LabelsSource
    {
        qint64 image = 0;
        std::vector<std::pair<qint64, QPolygon>> donors;
        int threshold = 0;

        bool operator==(const LabelsSource& other) const;
    };

    bool isActive() const;
    void updateMovingPolygons(QImage* image, const std::vector<ConsensusDonor>& donors);
    void findRegionsBeside(const QImage& image, const std::vector<ConsensusDonor>& donors,
                           LabelsSource source);
    void regionsFound();
    int outlineWidth() const;
    void buildPreview(const QPolygon& polygon);
    void buildMovingPreview(const QPolygon& polygon);
    void fillFromDonor();
    void fillMovingRegion();
    QRect widgetRect(const QRect& imageRect) const;

    int m_threshold = DefaultDifferenceThreshold;
    QImage* m_mainImage = nullptr;
    const QImage* m_donorImage = nullptr;
    // Set while the outlines are those of the moving objects among the document's donors.
    bool m_moving = false;
    // Kept until anything they were found from changes: finding them takes a noticeable moment.
    QImage m_labels;
    std::optional<LabelsSource> m_labelsSource;
    BackgroundTask* m_labelsTask = nullptr;
    // What the run beside the GUI thread fills, and what it was started from.
    std::shared_ptr<QImage> m_pendingLabels;
    std::optional<LabelsSource> m_pendingSource;
    // The main image as the hovered moving region's fill leaves it, which the preview shows and
    // the click puts in place; m_hoverWritten is the rectangle that fill changed.
    QImage m_hoverResult;
    QRect m_hoverWritten;
    bool m_hoverBlended = false;
    QVector<QPolygon> m_polygons;
    int m_hoverIndex = -1;
    QRect m_hoverRect;
    QPixmap m_preview;
};
