#include "core/undotile.h"

#include "core/imagefile.h"
#include "core/qtcompat.h"

#include <QFile>
#include <QTemporaryFile>
#include <QThreadPool>

#include <deque>
#include <mutex>

namespace {

// Makes an empty file in the temporary folder that only this user may open and returns its name;
// empty when none can be made. The descriptor goes with the QTemporaryFile, which keeps its own
// open until it is destroyed: the tile opens the file by name whenever it needs it.
QString newTileFile()
{
    QTemporaryFile file;
    file.setAutoRemove(false);
    if (!file.open())
        return {};
    // Qt may open the file unnamed and link it into the folder when first asked for its name.
    return file.fileName();
}

bool writeTileFile(const QString& path, const QImage& pixels)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const bool saved = pixels.save(&file, "PNG", -1) && file.flush();
    file.close();
    return saved && file.error() == QFileDevice::NoError;
}

QImage readTileFile(const QString& path, QString* problem)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (problem)
            *problem = file.errorString();
        return {};
    }
    // A tile can be as large as the photo, which the program has taken whatever its size.
    qtcompat::liftImageAllocationLimit();
    QImage loaded;
    if (!loaded.load(&file, "PNG") && problem) {
        *problem = file.error() != QFileDevice::NoError ? file.errorString()
                                                        : fileProblemText(FileProblem::Damaged);
    }
    return loaded;
}

} // namespace

// The standard library's mutexes throughout: the thread sanitizer sees their hand-over, while Qt
// takes its own through calls it does not intercept.
struct UndoTile::State
{
    ~State()
    {
        if (!path.isEmpty())
            QFile::remove(path);
    }

    std::mutex mutex;
    // In memory while the write is pending or after it failed; null once the file holds the tile.
    QImage image;
    // The tile's file; emptied when the write fails and the file is gone, so that no later file
    // of the same name is taken for it.
    QString path;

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
    // A tile let go before its turn needs no file; nobody can take it up again.
    if (state.use_count() == 1)
        return;
    QImage pixels;
    QString path;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        pixels = state->image;
        path = state->path;
    }
    const bool written = writeTileFile(path, pixels);
    std::lock_guard<std::mutex> lock(state->mutex);
    if (written) {
        state->image = QImage();
    } else {
        // A full disk keeps the pixels in memory, and loses the part written.
        QFile::remove(path);
        state->path.clear();
    }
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
    m_state = next;
    if (next->image.isNull())
        return;
    // Made here rather than in the pool: the temporary folder is read from the environment,
    // which belongs to this thread.
    next->path = newTileFile();
    if (next->path.isEmpty())
        return;
    {
        std::lock_guard<std::mutex> lock(State::queueMutex());
        State::queue().push_back(std::move(next));
    }
    writerPool().start([] { State::writeNext(); });
}

QImage UndoTile::image(QString* problem) const
{
    if (!m_state)
        return {};
    std::lock_guard<std::mutex> lock(m_state->mutex);
    if (!m_state->image.isNull())
        return m_state->image;
    if (m_state->path.isEmpty()) {
        // Neither memory nor a file could take the pixels when they were stored.
        if (problem)
            *problem = fileProblemText(FileProblem::TooLarge);
        return {};
    }
    return readTileFile(m_state->path, problem);
}
