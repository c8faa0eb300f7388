#pragma once

#include "core/removal/donorpixels.h"

#include <QObject>
#include <QRect>

class EditDocument;
class QEvent;
class QKeyEvent;
class QMouseEvent;
class QPainter;
class ScribbleArea;

// The interface of a canvas tool: the canvas forwards input, painting and change notices to it.
// Pixels, the mask and the history are the canvas's document's; the canvas itself serves for what
// needs a widget: coordinates, cursor, zoom and repaints of the overlay.
class AbstractTool : public QObject
{
    Q_OBJECT

public:
    explicit AbstractTool(ScribbleArea* scribbleArea);

    virtual void mousePressEvent(QMouseEvent* event) = 0;
    virtual void mouseMoveEvent(QMouseEvent* event) = 0;
    virtual void mouseReleaseEvent(QMouseEvent* event) = 0;
    // The painter is translated and scaled so that the tool draws in image coordinates.
    virtual void paint(QPainter* painter) = 0;
    virtual void keyPressEvent(QKeyEvent* event);
    // The pointer has left the canvas.
    virtual void leaveEvent(QEvent* event);
    virtual void activate() = 0;
    virtual void imagesChanged();
    virtual void updateCursor();

protected:
    ScribbleArea* m_scribbleArea;
    EditDocument* m_document;
    QRect m_dirtyRect;
};
