#pragma once

#include "tempfolder.h"
#include "testimages.h"
#include "widgets/canvas/scribblearea.h"

#include <QApplication>
#include <QMouseEvent>

#include <memory>

using testsupport::noiseImage;

// A canvas at zoom 1 whose widget is exactly the image's size, so widget and image coordinates
// coincide, with a donor the test owns.
struct CanvasFixture
{
    ScribbleArea canvas;
    std::unique_ptr<QImage> donor;

    void start(AbstractTool* tool, const QImage& main)
    {
        canvas.setTool(tool);
        canvas.setImage(new QImage(main));
        canvas.resize(main.size());
        canvas.setZoomFactor(1.0f);
    }

    void setDonor(const QImage& image, const QPolygon& area)
    {
        // The old donor stays alive until the canvas has the new one.
        auto next = std::make_unique<QImage>(image);
        canvas.setDonor(next.get(), area);
        donor = std::move(next);
    }

    void clearDonor()
    {
        canvas.setDonor(nullptr, QPolygon());
        donor.reset();
    }

    const QImage& image() const { return *canvas.image(); }
};

// A mouse event as the window system delivers it: the button that changed and the buttons held.
inline void sendMouse(QWidget* widget, QEvent::Type type, const QPoint& pos, Qt::MouseButton button,
                      Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QMouseEvent event(type, QPointF(pos), QPointF(widget->mapToGlobal(pos)), button, buttons,
                      modifiers);
    QApplication::sendEvent(widget, &event);
}

// A drag move with the left button held.
inline void dragTo(QWidget* widget, const QPoint& pos,
                   Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    sendMouse(widget, QEvent::MouseMove, pos, Qt::NoButton, Qt::LeftButton, modifiers);
}

// A move without buttons.
inline void hoverTo(QWidget* widget, const QPoint& pos)
{
    sendMouse(widget, QEvent::MouseMove, pos, Qt::NoButton, Qt::NoButton);
}

inline QPolygon rectArea(const QRect& rect)
{
    return QPolygon({rect.topLeft(), rect.topRight(), rect.bottomRight(), rect.bottomLeft()});
}
