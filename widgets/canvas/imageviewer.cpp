/*
 * Draws a single image scaled by a zoom factor and converts points between widget and image
 * coordinates. The widget takes its size from the zoom: a minimum of the scaled image, stretched
 * to the parent when that is larger, and whatever room remains becomes the centring offset.
 * Painting and both mappings start from that offset, so they have to change together. The
 * displayed pointer is separate from the owning one, which lets a subclass show an image held
 * elsewhere.
 */
#include "widgets/canvas/imageviewer.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOption>

ImageViewer::ImageViewer(QWidget* parent)
    : QWidget(parent)
{
    // On growth only the newly exposed parts need painting.
    setAttribute(Qt::WA_StaticContents);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

ImageViewer::~ImageViewer() = default;

void ImageViewer::setImage(QImage* image)
{
    // Resetting the owner to the pointer it already holds would delete the very image about to be
    // shown, hence the test.
    if (image != m_ownedImage.get())
        m_ownedImage.reset(image);
    showImage(image);
}

void ImageViewer::showImage(QImage* image)
{
    m_image = image;
    if (!image) {
        // The minimum goes first, because a widget cannot be resized below it.
        setMinimumSize(0, 0);
        resize(0, 0);
        unsetCursor();
    }
    update();
}

QImage* ImageViewer::image() const
{
    return m_image;
}

float ImageViewer::zoomFactor() const
{
    return m_zoomFactor;
}

void ImageViewer::setZoomFactor(float zoomFactor)
{
    if (!m_image)
        return;
    // Let the widget shrink before the new minimum is known.
    setMinimumSize(0, 0);
    if (zoomFactor < MinimumZoom)
        zoomFactor = MinimumZoom;
    else if (zoomFactor > MaximumZoom)
        zoomFactor = MaximumZoom;
    m_zoomFactor = zoomFactor;
    // The widget fills the parent, then the minimum enlarges it if the scaled image needs more:
    // 4000 x 3000 at zoom 0.25 requires at least 1000 x 750.
    if (QWidget* parent = parentWidget())
        resize(parent->size());
    setMinimumSize(int(float(m_image->width()) * m_zoomFactor),
                   int(float(m_image->height()) * m_zoomFactor));
    emit zoomFactorChanged(m_zoomFactor);
    update();
}

QPointF ImageViewer::centringOffset() const
{
    if (!m_image)
        return QPointF();
    const float scaledWidth = float(m_image->width()) * m_zoomFactor;
    const float scaledHeight = float(m_image->height()) * m_zoomFactor;
    const float w = float(width());
    const float h = float(height());
    // Each axis is centred separately: 800 wide around a scaled 400 gives 200, and an image that
    // is larger gives 0.
    const float offX = w > scaledWidth ? (w - scaledWidth) * 0.5f : 0.0f;
    const float offY = h > scaledHeight ? (h - scaledHeight) * 0.5f : 0.0f;
    return QPointF(offX, offY);
}

QPoint ImageViewer::paintOffset() const
{
    const QPointF offset = centringOffset();
    return QPoint(int(float(offset.x())), int(float(offset.y())));
}

QPoint ImageViewer::mapToImage(const QPoint& widgetPoint) const
{
    if (!m_image)
        return QPoint();
    const QPointF offset = centringOffset();
    // With offset 200 and zoom 4, widget x 250 is image column 12. Points outside the image land
    // on its nearest edge pixel.
    int x = int((float(widgetPoint.x()) - float(offset.x())) / m_zoomFactor);
    int y = int((float(widgetPoint.y()) - float(offset.y())) / m_zoomFactor);
    if (x > m_image->width() - 1)
        x = m_image->width() - 1;
    else if (x < 0)
        x = 0;
    if (y > m_image->height() - 1)
        y = m_image->height() - 1;
    else if (y < 0)
        y = 0;
    return QPoint(x, y);
}

QPoint ImageViewer::mapFromImage(const QPoint& imagePoint) const
{
    if (!m_image)
        return QPoint();
    const QPointF offset = centringOffset();
    return QPoint(int(float(imagePoint.x()) * m_zoomFactor + float(offset.x())),
                  int(float(imagePoint.y()) * m_zoomFactor + float(offset.y())));
}

QRect ImageViewer::mapRectFromImage(const QRect& imageRect) const
{
    return QRect(mapFromImage(imageRect.topLeft()), mapFromImage(imageRect.bottomRight()));
}

// Needs an image. Edges are inclusive, so a rectangle wholly outside ends up with right below
// left, or bottom below top, which QRect counts as empty.
void ImageViewer::clipToImage(QRect& rect) const
{
    rect.setLeft(qMax(rect.left(), 0));
    rect.setTop(qMax(rect.top(), 0));
    rect.setRight(qMin(rect.right(), m_image->width() - 1));
    rect.setBottom(qMin(rect.bottom(), m_image->height() - 1));
}

void ImageViewer::enterEvent(qtcompat::EnterEvent* event)
{
    // Keys such as Space reach the canvas and its scroll area without a click.
    setFocus(Qt::OtherFocusReason);
    QWidget::enterEvent(event);
}

void ImageViewer::paintEvent(QPaintEvent*)
{
    // The style paints the background so that a style-sheet background shows around the image.
    QStyleOption option(1, 0);
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
    if (!m_image)
        return;

    const float scaledWidth = float(m_image->width()) * m_zoomFactor;
    const float scaledHeight = float(m_image->height()) * m_zoomFactor;
    const bool centred = float(width()) > scaledWidth || float(height()) > scaledHeight;
    const QPoint offset = paintOffset();

    painter.save();
    painter.translate(QPointF(offset));
    painter.scale(m_zoomFactor, m_zoomFactor);
    painter.drawImage(QPointF(0, 0), *m_image);
    painter.restore();

    if (centred) {
        painter.setPen(Qt::black);
        // The frame runs one pixel outside the image: offset 200 and scaled width 400 fill columns
        // 200 to 599, and the lines fall on 199 and 600.
        painter.drawRect(QRect(QPoint(offset.x() - 1, offset.y() - 1),
                               QPoint(offset.x() - 2 + int(scaledWidth + 1.0f),
                                      offset.y() - 2 + int(scaledHeight + 1.0f))));
    }
}

void ImageViewer::resizeEvent(QResizeEvent*)
{
    // A new size can move the centred image, so the newly exposed parts alone would not be enough.
    update();
}
