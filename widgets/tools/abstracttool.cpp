/*
 * Supplies the do-nothing handlers a tool may override and the common end of an edit, which goes
 * through the filler if one is set, otherwise straight to the undo stack.
 */
#include "widgets/tools/abstracttool.h"

#include "widgets/canvas/editdocument.h"
#include "widgets/canvas/scribblearea.h"
#include "widgets/tools/imagechangecommand.h"
#include "widgets/tools/surroundfiller.h"

#include <QUndoStack>

AbstractTool::AbstractTool(ScribbleArea* scribbleArea)
    : QObject(nullptr)
    , m_scribbleArea(scribbleArea)
    , m_document(scribbleArea->document())
{
}

void AbstractTool::keyPressEvent(QKeyEvent*)
{
}

void AbstractTool::leaveEvent(QEvent*)
{
}

void AbstractTool::imagesChanged()
{
}

void AbstractTool::updateCursor()
{
    m_scribbleArea->showToolCursor(false);
}

bool AbstractTool::isFilling() const
{
    return m_filler && m_filler->isRunning();
}

void AbstractTool::commitEdit(QUndoCommand* step, ImageChangeCommand* change, const QRect& rect,
                              const QImage& unshown)
{
    if (m_filler) {
        // The last argument places unshown in the image: a rect starting at (-5, -3) gives (0, 0).
        m_filler->finishEdit(step, change, rect, unshown,
                             (rect & m_document->image()->rect()).topLeft());
        return;
    }
    // Must come before push(), which runs the step's redo() at once and takes ownership of it.
    change->setRect(rect);
    m_document->undoStack()->push(step);
}
