#include "widgets/tools/imagechangecommand.h"

#include "widgets/canvas/editdocument.h"

#include <algorithm>
#include <cstring>

ImageChangeCommand::ImageChangeCommand(EditDocument* document, QUndoCommand* parent)
    : QUndoCommand(parent)
    , m_document(document)
    , m_beforeImage(*document->image())
{
    // The edit that follows changes the image, which the unedited copy's write may still read.
    document->finishStoringOriginal();
}

ImageChangeCommand::~ImageChangeCommand() = default;

void ImageChangeCommand::setRect(const QRect& r)
{
    m_skipFirstRedo = true;
    m_rect = r;
    m_document->clipToImage(m_rect);
    // A rectangle clipped away entirely has no pixels to keep (and copy() of it would take all).
    if (!m_rect.isEmpty()) {
        m_beforeTile.store(m_beforeImage, m_rect);
        m_afterTile.store(*m_document->image(), m_rect);
    }
    m_beforeImage = QImage();
}

void ImageChangeCommand::restoreTile(const UndoTile& tile, bool undoing)
{
    // A rectangle clipped away has nothing to restore; a refused step changes nothing more.
    if (m_rect.isEmpty() || m_document->refusingSteps())
        return;
    QString problem;
    const QImage image = tile.image(&problem);
    if (image.isNull()) {
        m_document->refuseStep(this, undoing, problem);
        return;
    }
    pasteTile(image);
    m_document->touch(m_rect);
}

void ImageChangeCommand::pasteTile(const QImage& tileImage)
{
    QImage& image = *m_document->image();
    QImage tile = tileImage;
    if (tile.format() != image.format())
        tile = tile.convertToFormat(image.format());
    const int width = std::min(m_rect.width(), tile.width());
    const int height = std::min(m_rect.height(), tile.height());
    if (width <= 0 || height <= 0 || image.depth() != 32 || tile.depth() != 32)
        return;
    for (int i = 0; i < height; ++i)
        std::memcpy(image.scanLine(m_rect.top() + i) + 4 * m_rect.left(), tile.constScanLine(i),
                    static_cast<size_t>(width) * 4);
}

void ImageChangeCommand::redo()
{
    if (m_skipFirstRedo) {
        // The tool already made the edit live; the push only shows it (and the stack, leaving its
        // clean state, marks the document modified).
        m_skipFirstRedo = false;
        m_document->touch(m_rect);
    } else {
        restoreTile(m_afterTile, false);
    }
}

void ImageChangeCommand::undo()
{
    restoreTile(m_beforeTile, true);
}
