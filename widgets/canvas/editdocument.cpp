#include "widgets/canvas/editdocument.h"

#include <QTemporaryFile>
#include <QUndoStack>

namespace {
// QImage keeps its rows back to back, bytesPerLine apart, so the raw rows are one block. The
// device may take or give less than asked; the loops go on until all is moved or it fails.
bool writeFully(QIODevice& device, const uchar* data, qint64 size)
{
    while (size > 0) {
        const qint64 written = device.write(reinterpret_cast<const char*>(data), size);
        if (written < 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

bool readFully(QIODevice& device, uchar* data, qint64 size)
{
    while (size > 0) {
        const qint64 got = device.read(reinterpret_cast<char*>(data), size);
        // No data before the block is complete: the file is shorter than the image.
        if (got <= 0)
            return false;
        data += got;
        size -= got;
    }
    return true;
}

// True when command is step or holds it among its children, at any depth.
bool holds(const QUndoCommand* command, const QUndoCommand* step)
{
    if (command == step)
        return true;
    for (int i = 0; i < command->childCount(); ++i) {
        if (holds(command->child(i), step))
            return true;
    }
    return false;
}
} // namespace

EditDocument::EditDocument(QObject* parent)
    : QObject(parent)
    , m_undoStack(new QUndoStack(this))
{
    // The image is modified exactly when the history stands away from its clean state: set when
    // an image is loaded or saved, left by any edit, undo or redo, and reached again by them.
    connect(m_undoStack, &QUndoStack::cleanChanged, this,
            [this](bool clean) { emit modifiedChanged(!clean); });
}

EditDocument::~EditDocument()
{
    finishStoringOriginal();
    // The commands go while the document they refer to is still whole; nobody listens any more.
    m_undoStack->blockSignals(true);
    delete m_undoStack;
}

void EditDocument::setImage(QImage* image)
{
    // The image and the file being written go below.
    finishStoringOriginal();
    // The previous image lives until the views have been told, so none shows a deleted image.
    std::unique_ptr<QImage> previous;
    if (image != m_image.get()) {
        previous = std::move(m_image);
        m_image.reset(image);
    }
    m_undoStack->clear();
    m_originalInMemory = QImage();
    if (image) {
        storeOriginal();
        if (!m_mask || m_mask->size() != image->size()) {
            m_mask = std::make_unique<QImage>(image->size(), QImage::Format_ARGB32);
            m_mask->fill(0);
        }
    }
    emit imageReplaced();
}

QImage* EditDocument::image() const
{
    return m_image.get();
}

void EditDocument::storeOriginal()
{
    // The old copy leaves the disk before the new one is written.
    m_originalFile.reset();
    // Held until the file is known to hold the image; kept when it cannot. Sharing the working
    // image's pixels, it costs nothing unless an edit has to detach from it.
    m_originalInMemory = *m_image;
    m_originalFile = std::make_unique<QTemporaryFile>();
    if (!m_originalFile->open()) {
        m_originalFile.reset();
        return;
    }
    // Writing a large photo takes a noticeable moment, so it runs beside the GUI thread. Every
    // edit waits for the write before it changes the working image, as does everything else that
    // reads the file or lets the image go.
    QTemporaryFile* file = m_originalFile.get();
    const uchar* bits = m_originalInMemory.constBits();
    const qint64 size = qint64(m_originalInMemory.bytesPerLine()) * m_originalInMemory.height();
    m_originalWrite = std::async(std::launch::async, [file, bits, size] {
        return writeFully(*file, bits, size) && file->flush() && file->reset();
    });
}

void EditDocument::finishStoringOriginal() const
{
    if (!m_originalWrite.valid())
        return;
    // A full or failing disk leaves the copy in memory, so View Original still shows the truth.
    if (m_originalWrite.get())
        m_originalInMemory = QImage();
}

std::unique_ptr<QImage> EditDocument::readOriginal() const
{
    finishStoringOriginal();
    const QImage* working = m_image.get();
    if (!working)
        return nullptr;
    if (!m_originalInMemory.isNull())
        return std::make_unique<QImage>(m_originalInMemory);
    if (!m_originalFile || !m_originalFile->isOpen() || !m_originalFile->reset())
        return nullptr;
    auto original = std::make_unique<QImage>(working->size(), working->format());
    if (original->isNull())
        return nullptr;
    original->setColorTable(working->colorTable());
    if (!readFully(*m_originalFile, original->bits(),
                   qint64(original->bytesPerLine()) * original->height()))
        return nullptr;
    return original;
}

QTemporaryFile* EditDocument::originalFile() const
{
    finishStoringOriginal();
    return m_originalFile.get();
}

int EditDocument::stackPosition(const QUndoCommand* step) const
{
    for (int i = 0; i < m_undoStack->count(); ++i) {
        if (holds(m_undoStack->command(i), step))
            return i;
    }
    return -1;
}

void EditDocument::refuseStep(const QUndoCommand* step, bool undoing, const QString& why)
{
    // The first refusal of a move decides; the steps after it in the same move change nothing.
    if (m_refusing)
        return;
    m_refusing = true;
    const int position = stackPosition(step);
    // Where the history stood: above the step before its undo, below it before its redo.
    const int before = position < 0 ? m_undoStack->index() : position + (undoing ? 1 : 0);
    const QString message =
        (undoing ? tr("This step cannot be undone: its pixels cannot be read back from the "
                      "temporary folder.")
                 : tr("This step cannot be redone: its pixels cannot be read back from the "
                      "temporary folder."))
        + QLatin1Char('\n') + why + QLatin1Char('\n') + tr("The photo stays as it is.");
    // The stack moves its index only after the step's undo or redo has returned.
    QMetaObject::invokeMethod(
        this,
        [this, before, message] {
            m_undoStack->setIndex(before);
            m_refusing = false;
            emit stepRefused(message);
        },
        Qt::QueuedConnection);
}

void EditDocument::setDonor(const QImage* donor, const QPolygon& donorArea)
{
    m_donor = donor;
    m_donorArea = donorArea;
    emit donorChanged();
}

void EditDocument::setDonors(const std::vector<ConsensusDonor>& donors)
{
    m_donors = donors;
    emit donorChanged();
}

QImage* EditDocument::mask() const
{
    return m_mask.get();
}

const QImage* EditDocument::donor() const
{
    return m_donor;
}

const QPolygon& EditDocument::donorArea() const
{
    return m_donorArea;
}

QUndoStack* EditDocument::undoStack() const
{
    return m_undoStack;
}

bool EditDocument::isModified() const
{
    return !m_undoStack->isClean();
}

void EditDocument::clipToImage(QRect& rect) const
{
    rect.setLeft(qMax(rect.left(), 0));
    rect.setTop(qMax(rect.top(), 0));
    rect.setRight(qMin(rect.right(), m_image->width() - 1));
    rect.setBottom(qMin(rect.bottom(), m_image->height() - 1));
}

void EditDocument::touch(const QRect& imageRect)
{
    emit changed(imageRect);
}
