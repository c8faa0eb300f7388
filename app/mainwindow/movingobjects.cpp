#include "app/mainwindow/mainwindow.h"

#include "core/backgroundtask.h"
#include "core/outofmemory.h"
#include "core/removal/consensusremoval.h"
#include "core/removal/donorcopies.h"
#include "widgets/canvas/editdocument.h"
#include "widgets/canvas/scribblearea.h"
#include "widgets/dialogs/taskprogressdlg.h"
#include "widgets/tools/autotool.h"
#include "widgets/tools/imagechangecommand.h"
#include "widgets/tools/polygonchangecommand.h"
#include "widgets/tools/surroundfiller.h"

#include <QStatusBar>
#include <QUndoStack>

// Finds what moved beside the GUI thread, which keeps painting and answers Cancel; the result is
// put in place by movingObjectsFound in one undo step.
void MainWindow::removeMovingObjects()
{
    const QImage* image = m_scribbleArea->image();
    const std::vector<ConsensusDonor> donors = registeredDonors();
    if (!image || donors.empty() || isBusy())
        return;
    // The automatic tool's control says how different two photos must be to count as a change.
    const int threshold = m_autoTool->squaredDistanceThreshold();
    auto removal = std::make_shared<ConsensusRemoval>();
    m_removal = removal;

    auto* progress = new TaskProgressDlg(tr("Removing moving objects..."), m_removalTask, this);
    progress->setObjectName(QStringLiteral("removalProgress"));

    // The worker reads its own references to the pixels of the main photo and the donors.
    const QImage main = *image;
    const DonorCopies copies(donors);
    m_removalTask->start(
        [removal, main, copies, threshold](const BackgroundTask::Control& control) {
            *removal = findMovingObjects(
                main, copies.donors(), threshold,
                [&control](int percent) { control.report(percent); }, control.cancelFlag());
        });
    updateRemoveMovingAct();
}

void MainWindow::movingObjectsFound()
{
    const std::shared_ptr<ConsensusRemoval> removal = std::move(m_removal);
    updateRemoveMovingAct();
    QImage* image = m_scribbleArea->image();
    if (!removal || !image)
        return;
    if (m_removalTask->ranOutOfMemory()) {
        showMessage(OutOfMemory::text());
        return;
    }
    if (m_removalTask->wasCancelled() || removal->labels.isNull()) {
        statusBar()->showMessage(tr("Removing moving objects was cancelled."), 5000);
        return;
    }
    // Objects the photos do not agree on what lies behind stay as they are, and the user is told.
    const QString leftWhole = removal->leftWhole == 0
        ? QString()
        : tr("Left %n object(s) as they are: the photos do not agree on what lies behind them.",
             nullptr, removal->leftWhole);
    if (removal->changed.isEmpty()) {
        statusBar()->showMessage(
            leftWhole.isEmpty() ? tr("Nothing moved between the photos.") : leftWhole, 5000);
        return;
    }
    const QString leftWholeAfter = leftWhole.isEmpty() ? QString() : QLatin1Char(' ') + leftWhole;
    auto* step = new PolygonChangeCommand(m_autoTool);
    step->setText(tr("Remove Moving Objects"));
    auto* change = new ImageChangeCommand(m_scribbleArea->document(), step);
    QRect written;
    // Memory that runs out leaves the photo as it was, and no step is pushed.
    if (OutOfMemory::ranOut([&] {
            written =
                applyMovingObjectRemoval(*image, registeredDonors(), removal->labels, m_matchTones);
        })) {
        delete step;
        showMessage(OutOfMemory::text());
        return;
    }
    m_fillNote = removal->unshownPixels > 0 ? leftWholeAfter : QString();
    statusBar()->showMessage(
        tr("Removed %n moving object(s).", nullptr, std::max(1, removal->regions)) + leftWholeAfter,
        5000);
    // What no frame shows behind the main photo's objects is filled from the surroundings.
    fillUnshown(step, change, written | removal->changed,
                removal->unshownPixels > 0 ? removal->unshown : QImage());
}

void MainWindow::fillUnshown(QUndoCommand* step, ImageChangeCommand* change, const QRect& rect,
                             const QImage& unshown)
{
    m_filler->finishEdit(step, change, rect, unshown, QPoint(0, 0));
}
