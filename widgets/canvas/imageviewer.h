#pragma once

#include "core/qtcompat.h"

#include <QImage>
#include <QPointF>
#include <QWidget>

#include <memory>

// Shows one image at a zoom factor, centred when the widget is larger than the scaled image, and
// maps between widget and image coordinates. Owns an image given by setImage; a subclass may show
// one owned elsewhere.
class ImageViewer : public QWidget
{
    Q_OBJECT

public:
    explicit ImageViewer(QWidget* parent = nullptr);
    ~ImageViewer() override;

    // Takes ownership of image (may be null) and deletes the previous one.
    virtual void setImage(QImage* image);
    QImage* image() const;

    // The zoom range, from one screen pixel per 32 x 32 image pixels to 32 x 32 screen pixels
    // per image pixel.
    static constexpr float MinimumZoom = 0.03125f;
    static constexpr float MaximumZoom = 32.0f;

    float zoomFactor() const;
    // The zoom at which one photo pixel covers one pixel of the screen, which photo editors call
    // 100 %: below 1 on a screen scaled up, where one logical pixel covers several device pixels.
    float actualPixelsZoom() const { return 1.0f / float(devicePixelRatioF()); }
    // Clamps to [MinimumZoom, MaximumZoom]; does nothing without an image.
    void setZoomFactor(float zoomFactor);

    QPoint mapToImage(const QPoint& widgetPoint) const;
    QPoint mapFromImage(const QPoint& imagePoint) const;
    QRect mapRectFromImage(const QRect& imageRect) const;
    void clipToImage(QRect& rect) const;

    // The centring offset used for mapping; painting truncates it to integers.
    QPointF centringOffset() const;
    // The centring offset as painted: each coordinate truncated toward zero.
    QPoint paintOffset() const;

signals:
    void zoomFactorChanged(float zoomFactor);

protected:
    // Shows image (may be null) without taking ownership; the owner keeps it alive while shown.
    void showImage(QImage* image);

    void enterEvent(qtcompat::EnterEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    float m_zoomFactor = 1.0f;
    QImage* m_image = nullptr;
    std::unique_ptr<QImage> m_ownedImage;
};
