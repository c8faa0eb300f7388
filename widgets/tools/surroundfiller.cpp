/*
 * Fills marked pixels of the document's image on a background task and hands the result to a
 * callback. start() cuts a crop and a matching mask, parks the outcome and the callback in members
 * and launches the worker, which writes only into that shared outcome. When the task finishes,
 * taskFinished() takes both back, runs the callback and then signals. finishEdit() builds on this:
 * its callback copies the filled pixels into the image and pushes the caller's undo step.
 */
#include "widgets/tools/surroundfiller.h"

#include "core/backgroundtask.h"
#include "core/outofmemory.h"
#include "widgets/canvas/editdocument.h"
#include "widgets/dialogs/taskprogressdlg.h"
#include "widgets/tools/imagechangecommand.h"

#include <QCoreApplication>
#include <QLocale>
#include <QUndoStack>

#include <cstring>

SurroundFiller::SurroundFiller(EditDocument* document, QWidget* dialogParent)
    : QObject(dialogParent)
    , m_document(document)
    , m_dialogParent(dialogParent)
    , m_task(new BackgroundTask(this))
{
    connect(m_task, &BackgroundTask::finished, this, &SurroundFiller::taskFinished);
}

QRect SurroundFiller::Outcome::applyTo(QImage& image) const
{
    // fill.changed is relative to the crop, so it is moved by `at` first: with `at` (100,50), a
    // change at (10,10) lands on (110,60). The intersections keep every read and write inside all
    // three images, and a null filled image leaves the rectangle empty.
    const QRect r = fill.changed.translated(at) & image.rect() & QRect(at, filled.size())
        & QRect(at, mask.size());
    if (r.isEmpty() || image.depth() != 32 || filled.depth() != 32)
        return QRect();
    for (int y = r.top(); y <= r.bottom(); ++y) {
        // Shifting the row start by at.x() lets the photo's own x index the crop's row.
        const uchar* marked = mask.constScanLine(y - at.y()) - at.x();
        const auto* from = reinterpret_cast<const QRgb*>(filled.constScanLine(y - at.y())) - at.x();
        auto* to = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = r.left(); x <= r.right(); ++x)
            if (marked[x])
                to[x] = from[x];
    }
    return r;
}

bool SurroundFiller::start(const QImage& mask, const QPoint& at, Done done)
{
    const QImage* image = m_document->image();
    if (isRunning() || !image)
        return false;
    // Only what the fill reads is copied: a small area of a large photo costs what the area costs.
    const QRect crop =
        QRect(at, mask.size())
            .adjusted(-SurroundFillReach, -SurroundFillReach, SurroundFillReach, SurroundFillReach)
        & image->rect();
    auto outcome = std::make_shared<Outcome>();
    outcome->at = crop.topLeft();
    outcome->mask = QImage(crop.size(), QImage::Format_Grayscale8);
    outcome->mask.fill(0);
    // The mask moves from its own origin to the crop's. With a reach of 8, say, and a mask at
    // (20,5), the crop starts at (12,0), so mask pixel (0,0) lands on crop pixel (8,5).
    const QRect within = QRect(at, mask.size()) & crop;
    for (int y = within.top(); y <= within.bottom(); ++y)
        std::memcpy(outcome->mask.scanLine(y - crop.top()) + (within.left() - crop.left()),
                    mask.constScanLine(y - at.y()) + (within.left() - at.x()),
                    size_t(within.width()));
    m_pending = outcome;
    m_done = std::move(done);
    showProgress();
    // The worker copies and fills its own crop: the photo on view stays as it is meanwhile.
    const QImage photo = *image;
    // Capturing photo copies no pixels, since QImage shares its data until one side writes.
    m_task->start([outcome, photo, crop](const BackgroundTask::Control& control) {
        QImage work = photo.copy(crop);
        outcome->fill = fillFromSurroundings(
            work, outcome->mask, [&control](int percent) { control.report(percent); },
            control.cancelFlag());
        if (outcome->fill.filled)
            outcome->filled = work;
    });
    emit runningChanged(true);
    return true;
}

void SurroundFiller::showProgress()
{
    auto* progress =
        new TaskProgressDlg(tr("Filling from the surroundings..."), m_task, m_dialogParent);
    progress->setObjectName(QStringLiteral("fillProgress"));
}

void SurroundFiller::finishEdit(QUndoCommand* step, ImageChangeCommand* change, const QRect& rect,
                                const QImage& unshown, const QPoint& unshownAt)
{
    QUndoStack* stack = m_document->undoStack();
    // The step is on no undo stack until this runs, so step and change must stay alive until the
    // fill ends.
    const Done done = [this, step, change, rect, stack](const Outcome& outcome) {
        QRect written;
        if (outcome.fill.filled) {
            written = outcome.applyTo(*m_document->image());
            m_document->touch(written);
        }
        // The rectangle has to cover edit and fill before the push, because push() calls redo() at
        // once. An empty written leaves rect as it is.
        change->setRect(rect | written);
        stack->push(step);
        if (outcome.fill.filled)
            return tr("Filled %1 pixels that no photo shows from the surroundings.")
                .arg(QLocale().toString(outcome.fill.filledPixels));
        if (outcome.fill.reason.isEmpty())
            return tr("Filling what no photo shows was cancelled.");
        return tr("What no photo shows was left as it was: %1")
            .arg(reasonText(outcome.fill.reason));
    };
    // A start() that refuses never keeps done, so the step is pushed exactly once on either path.
    if (unshown.isNull() || !start(unshown, unshownAt, done)) {
        change->setRect(rect);
        stack->push(step);
    }
}

bool SurroundFiller::isRunning() const
{
    return m_task->isRunning();
}

void SurroundFiller::stop()
{
    m_task->cancelAndWait();
}

QString SurroundFiller::reasonText(const QString& reason)
{
    return QCoreApplication::translate("SurroundFill", reason.toUtf8().constData());
}

void SurroundFiller::taskFinished()
{
    const std::shared_ptr<Outcome> outcome = std::move(m_pending);
    const Done done = std::move(m_done);
    // A moved-from std::function has an unspecified state, so it is emptied explicitly.
    m_done = nullptr;
    if (!outcome || !done)
        return;
    // A fill cancelled after it was done is dropped all the same.
    if (m_task->wasCancelled()) {
        outcome->fill = SurroundFill();
        outcome->filled = QImage();
    }
    QString message = done(*outcome);
    // The step stands without the fill; the message says why the fill is missing.
    if (m_task->ranOutOfMemory())
        message = OutOfMemory::text();
    // Sent after done, so listeners find the callback's work complete.
    emit runningChanged(false);
    if (!message.isEmpty())
        emit reported(message);
}
