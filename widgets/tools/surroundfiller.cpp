#include "widgets/tools/surroundfiller.h"

#include "core/backgroundtask.h"
#include "widgets/canvas/editdocument.h"
#include "widgets/tools/imagechangecommand.h"

#include <QCoreApplication>
#include <QLocale>
#include <QProgressDialog>
#include <QUndoStack>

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
    const QRect r = fill.changed & image.rect() & filled.rect() & mask.rect();
    if (r.isEmpty() || image.depth() != 32 || filled.depth() != 32)
        return QRect();
    for (int y = r.top(); y <= r.bottom(); ++y) {
        const uchar* marked = mask.constScanLine(y);
        const auto* from = reinterpret_cast<const QRgb*>(filled.constScanLine(y));
        auto* to = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = r.left(); x <= r.right(); ++x)
            if (marked[x])
                to[x] = from[x];
    }
    return r;
}

bool SurroundFiller::start(const QImage& mask, Done done)
{
    const QImage* image = m_document->image();
    if (isRunning() || !image)
        return false;
    auto outcome = std::make_shared<Outcome>();
    outcome->mask = mask;
    m_pending = outcome;
    m_done = std::move(done);
    showProgress();
    // The worker fills its own copy: the photo on view stays as it is until the fill is done.
    const QImage photo = *image;
    m_task->start([outcome, photo](const BackgroundTask::Control& control) {
        QImage work = photo;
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
    auto* progress = new QProgressDialog(tr("Filling from the surroundings..."), tr("Cancel"), 0,
                                         100, m_dialogParent);
    progress->setObjectName(QStringLiteral("fillProgress"));
    progress->setAttribute(Qt::WA_DeleteOnClose);
    progress->setWindowModality(Qt::WindowModal);
    // A small area is filled before the dialog would show.
    progress->setMinimumDuration(400);
    progress->setAutoReset(false);
    connect(progress, &QProgressDialog::canceled, m_task, &BackgroundTask::cancel);
    connect(m_task, &BackgroundTask::progressed, progress, &QProgressDialog::setValue,
            Qt::QueuedConnection);
    connect(m_task, &BackgroundTask::finished, progress, &QProgressDialog::close);
}

void SurroundFiller::finishEdit(QUndoCommand* step, ImageChangeCommand* change, const QRect& rect,
                                const QImage& unshown)
{
    QUndoStack* stack = m_document->undoStack();
    const Done done = [this, step, change, rect, stack](const Outcome& outcome) {
        QRect written;
        if (outcome.fill.filled) {
            written = outcome.applyTo(*m_document->image());
            m_document->touch(written);
        }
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
    if (unshown.isNull() || !start(unshown, done)) {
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
    m_done = nullptr;
    if (!outcome || !done)
        return;
    // A fill cancelled after it was done is dropped all the same.
    if (m_task->wasCancelled()) {
        outcome->fill = SurroundFill();
        outcome->filled = QImage();
    }
    const QString message = done(*outcome);
    emit runningChanged(false);
    if (!message.isEmpty())
        emit reported(message);
}
