#pragma once

#include "core/removal/donorpixels.h"

#include <QObject>
#include <QRect>

class EditDocument;
class ImageChangeCommand;
class QEvent;
class QImage;
class QKeyEvent;
class QMouseEvent;
class QPainter;
class QUndoCommand;
class ScribbleArea;
class SurroundFiller;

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

    // Fills what an edit marked but no photo shows from the surroundings; without one such pixels
    // stay as they are.
    void setSurroundFiller(SurroundFiller* filler) { m_filler = filler; }

protected:
    // True while a fill runs beside the GUI thread: no edit starts until it is done.
    bool isFilling() const;
    // Pushes the undo step of an edit: change recorded the image before it, rect holds every
    // pixel it changed, and unshown (may be null; its top-left pixel is that of rect clipped to
    // the image) marks what it could not replace because no photo shows the scene there, which the
    // filler fills into the same step first.
    void commitEdit(QUndoCommand* step, ImageChangeCommand* change, const QRect& rect,
                    const QImage& unshown);

    ScribbleArea* m_scribbleArea;
    EditDocument* m_document;
    SurroundFiller* m_filler = nullptr;
    QRect m_dirtyRect;
};
