#pragma once

#include <QImage>
#include <QString>

#include <memory>

class QThreadPool;

// One rectangle of pixels kept for undo. Storing copies the pixels and returns at once: the PNG
// compression and the write into a temporary file run on the tiles' own thread pool. Until the
// write is done, and for good when the file cannot be created or written, the tile is read from
// memory, so reading it never waits for the write. The file is open only while it is written or
// read, so a history of any length holds no descriptors. The pending write shares the tile's
// state, so letting a tile go never blocks either; the file goes when the last of the two lets go.
class UndoTile
{
public:
    UndoTile();
    ~UndoTile();
    UndoTile(const UndoTile&) = delete;
    UndoTile& operator=(const UndoTile&) = delete;

    // Keeps rect of source (rect inside source, not empty), replacing whatever was kept before.
    void store(const QImage& source, const QRect& rect);
    // The kept pixels; null when nothing is kept or the file can no longer be read, and then why
    // in problem when given (the system's words for a file that cannot be opened).
    QImage image(QString* problem = nullptr) const;

    // The pool that compresses and writes every tile. Not the global pool: Qt 6 paints large
    // fills in parts on the global pool and waits for them, so a stroke would wait behind the
    // tiles of the one before.
    static QThreadPool& writerPool();

private:
    struct State;
    std::shared_ptr<State> m_state;
};
