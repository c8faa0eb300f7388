#include "tools/undotile.h"

#include "core/qtcompat.h"

#include <QTemporaryFile>
#include <QThreadPool>

#include <deque>
#include <mutex>

// The standard library's mutexes throughout: the thread sanitizer sees their hand-over, while Qt
// takes its own through calls it does not intercept.
struct UndoTile::State
{
    std::mutex mutex;
    // In memory while the write is pending or after it failed; null once the file holds the tile.
    QImage image;
    std::unique_ptr<QTemporaryFile> file;

    // The tiles waiting for the pool, oldest first, and their mutex. The pool's jobs carry nothing
    // themselves: each takes the next tile from here. Never destroyed, so that the end of the
    // program cannot take them from under the pool's last job.
    static std::mutex& queueMutex();
    static std::deque<std::shared_ptr<State>>& queue();

    // Compresses the oldest waiting tile into its file, on the pool's thread; nobody else touches
    // the file meanwhile.
    static void writeNext();
};

std::mutex& UndoTile::State::queueMutex()
{
    static auto* mutex = new std::mutex;
    return *mutex;
}

std::deque<std::shared_ptr<UndoTile::State>>& UndoTile::State::queue()
{
    static auto* tiles = new std::deque<std::shared_ptr<State>>;
    return *tiles;
}

void UndoTile::State::writeNext()
{
    std::shared_ptr<State> state;
    {
        std::lock_guard<std::mutex> lock(queueMutex());
        state = std::move(queue().front());
        queue().pop_front();
    }
    QImage pixels;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        pixels = state->image;
    }
    QTemporaryFile& file = *state->file;
    const bool written = pixels.save(&file, "PNG", -1) && file.flush()
        && file.error() == QFileDevice::NoError && file.reset();
    std::lock_guard<std::mutex> lock(state->mutex);
    if (written)
        state->image = QImage();
    else
        state->file.reset();
}

QThreadPool& UndoTile::writerPool()
{
    static QThreadPool pool;
    return pool;
}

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
    m_state = next;
    if (next->image.isNull() || !file->open())
        return;
    // Qt may open the file unnamed and link it into the folder when first asked for its name;
    // asking here does that on this thread, before the pool has the file.
    if (file->fileName().isEmpty())
        return;
    next->file = std::move(file);
    {
        std::lock_guard<std::mutex> lock(State::queueMutex());
        State::queue().push_back(std::move(next));
    }
    writerPool().start([] { State::writeNext(); });
}

QImage UndoTile::image() const
{
    if (!m_state)
        return {};
    std::lock_guard<std::mutex> lock(m_state->mutex);
    if (!m_state->image.isNull() || !m_state->file)
        return m_state->image;
    // A tile can be as large as the photo, which the program has taken whatever its size.
    qtcompat::liftImageAllocationLimit();
    QImage loaded;
    const bool ok = loaded.load(m_state->file.get(), "PNG");
    // Rewound after every load so the next one reads the tile from the start again.
    m_state->file->reset();
    return ok ? loaded : QImage();
}
