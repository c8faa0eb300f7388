/*
 * Undo and redo run the child commands first, so updatePolygons is called only after their
 * changes.
 */
#include "tools/polygonchangecommand.h"

#include "tools/autotool.h"

PolygonChangeCommand::PolygonChangeCommand(AutoTool* autoTool)
    : autoTool(autoTool)
{
}

void PolygonChangeCommand::undo()
{
    QUndoCommand::undo();
    autoTool->updatePolygons();
}

void PolygonChangeCommand::redo()
{
    QUndoCommand::redo();
    autoTool->updatePolygons();
}
