#pragma once

#include "core/undotile.h"

#include <QImage>
#include <QRect>
#include <QUndoCommand>

class EditDocument;

// The undo step of one edit of the working image. Created before the edit (it copies the whole
// image), given the touched rectangle afterwards, it keeps that rectangle before and after the edit
// as PNG tiles in temporary files, so the history does not grow in memory. The tiles are written
// beside the GUI thread, which returns to the user at once. A tile that cannot be read back refuses
// the step through the document, leaving the pixels as they are.
class ImageChangeCommand : public QUndoCommand
{
public:
    explicit ImageChangeCommand(EditDocument* document, QUndoCommand* parent = nullptr);
    ~ImageChangeCommand() override;

    // Clips rect to the image and stores its tiles before and after the edit.
    void setRect(const QRect& rect);
    // The clipped rectangle the command restores.
    QRect rect() const { return m_rect; }

    void undo() override;
    void redo() override;

private:
    void restoreTile(const UndoTile& tile, bool undoing);
    void pasteTile(const QImage& tileImage);

    EditDocument* m_document;
    bool m_skipFirstRedo = false;
    QImage m_beforeImage;
    UndoTile m_beforeTile;
    UndoTile m_afterTile;
    QRect m_rect;
};
