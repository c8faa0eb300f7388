#include "widgets/tools/abstracttool.h"

#include "widgets/canvas/scribblearea.h"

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
