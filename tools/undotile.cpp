#include "tools/undotile.h"

#include <QMutex>
#include <QMutexLocker>
#include <QTemporaryFile>
#include <QThreadPool>

struct UndoTile::State
{
    QMutex mutex;
    // In memory while the write is pending or after it failed; null once the file holds the tile.
    QImage image;
    std::unique_ptr<QTemporaryFile> file;
};

namespace {

// The pool's own thread: compresses into the file, which nobody else touches meanwhile.
bool writePng(QTemporaryFile& file, const QImage& image)
{
    return image.save(&file, "PNG", -1) && file.flush() && file.error() == QFileDevice::NoError
           && file.reset();
}

} // namespace

UndoTile::UndoTile() = default;

UndoTile::~UndoTile() = default;

void UndoTile::store(const QImage& source, const QRect& rect)
{
    auto next = std::make_shared<State>();
    next->image = source.copy(rect);
    // Created here rather than in the pool: the temporary folder is read from the environment,
    // which belongs to this thread.
    auto file = std::make_unique<QTemporaryFile>();
    file->setAutoRemove(true);
    state = next;
    if (next->image.isNull() || !file->open())
        return;
    // Qt may open the file unnamed and link it into the folder when first asked for its name;
    // asking here does that on this thread, before the pool has the file.
    if (file->fileName().isEmpty())
        return;
    next->file = std::move(file);
    QThreadPool::globalInstance()->start([next, pixels = next->image] {
        const bool written = writePng(*next->file, pixels);
        QMutexLocker lock(&next->mutex);
        if (written)
            next->image = QImage();
        else
            next->file.reset();
    });
}

QImage UndoTile::image() const
{
    if (!state)
        return {};
    QMutexLocker lock(&state->mutex);
    if (!state->image.isNull() || !state->file)
        return state->image;
    QImage loaded;
    const bool ok = loaded.load(state->file.get(), "PNG");
    // Rewound after every load so the next one reads the tile from the start again.
    state->file->reset();
    return ok ? loaded : QImage();
}
