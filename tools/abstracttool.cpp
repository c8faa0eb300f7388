/*
 * Gives tools do-nothing defaults for key, leave and image-change events, so a subclass overrides
 * only those it handles.
 */
#include "tools/abstracttool.h"

#include "canvas/scribblearea.h"

// The area must not be null: its document is fetched here, once.
AbstractTool::AbstractTool(ScribbleArea* scribbleArea)
    : QObject(nullptr)
    , scribbleArea(scribbleArea)
    , document(scribbleArea->document())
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
    scribbleArea->showToolCursor(false);
}
