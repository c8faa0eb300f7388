#pragma once

#include <QImage>
#include <QRect>
#include <QUndoCommand>

#include <memory>

class QTemporaryFile;
class ScribbleArea;

// The undo step of one edit of the working image. Created before the edit (it copies the whole
// image), given the touched rectangle afterwards, it keeps that rectangle before and after the edit
// as PNG tiles in temporary files, so the history does not grow in memory.
class ImageChangeCommand : public QUndoCommand
{
public:
    explicit ImageChangeCommand(ScribbleArea* scribbleArea, QUndoCommand* parent = nullptr);
    ~ImageChangeCommand() override;

    // Clips rect to the image and stores its tiles before and after the edit.
    void setRect(const QRect& rect);
    // The clipped rectangle the command restores.
    QRect rect() const { return m_rect; }

    void undo() override;
    void redo() override;

private:
    // A tile lives in its temporary file; only when that file cannot be created or written is it
    // kept in memory, so undo and redo still restore the right pixels.
    struct Tile
    {
        std::unique_ptr<QTemporaryFile> file;
        QImage image;
    };

    void storeTile(Tile& tile, const QImage& source);
    bool restoreTile(Tile& tile);
    void pasteTile(const QImage& tileImage);

    ScribbleArea* scribbleArea;
    bool skipFirstRedo = false;
    QImage beforeImage;
    Tile beforeTile;
    Tile afterTile;
    QRect m_rect;
};
