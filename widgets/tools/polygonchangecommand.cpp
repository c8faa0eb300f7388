/*
 * QUndoCommand's own undo() and redo() run the child commands, so updatePolygons() has to follow
 * that base call.
 */
#include "widgets/tools/polygonchangecommand.h"

#include "widgets/tools/autotool.h"

PolygonChangeCommand::PolygonChangeCommand(AutoTool* autoTool)
    : m_autoTool(autoTool)
{
}

void PolygonChangeCommand::undo()
{
    QUndoCommand::undo();
    m_autoTool->updatePolygons();
}

void PolygonChangeCommand::redo()
{
    QUndoCommand::redo();
    m_autoTool->updatePolygons();
}
