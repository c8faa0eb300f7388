#pragma once

#include <QUndoCommand>

class AutoTool;

// Keeps the automatic tool's outlines in step with the image across undo and redo. A fill is one
// step: this command with the fill's ImageChangeCommand as its child, so that both ways the pixels
// change first and the polygons are recomputed from them afterwards.
class PolygonChangeCommand : public QUndoCommand
{
public:
    explicit PolygonChangeCommand(AutoTool* autoTool);

    void undo() override;
    void redo() override;

private:
    AutoTool* m_autoTool;
};
