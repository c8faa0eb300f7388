#include "mainwindow/mainwindow.h"

#include "canvas/editdocument.h"
#include "canvas/scribblearea.h"
#include "tools/autotool.h"
#include "tools/imagechangecommand.h"
#include "tools/polygonchangecommand.h"

#include <QEventLoop>
#include <QProgressDialog>
#include <QStatusBar>
#include <QThread>
#include <QTimer>
#include <QUndoStack>

// Finds what moved beside the GUI thread, which keeps painting and answers Cancel, then replaces
// it in one undo step. The outlines of the automatic tool follow the step both ways.
void MainWindow::removeMovingObjects()
{
    QImage* image = m_scribbleArea->image();
    const std::vector<ConsensusDonor> donors = registeredDonors();
    if (!image || donors.empty() || m_registering || m_removingMoving)
        return;
    m_removingMoving = true;
    // The automatic tool's control says how different two photos must be to count as a change.
    const int threshold = m_autoTool->squaredDistanceThreshold();

    QProgressDialog progress(tr("Removing moving objects..."), tr("Cancel"), 0, 100, this);
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(400);
    progress.setAutoReset(false);
    std::atomic_bool cancelled{false};
    connect(&progress, &QProgressDialog::canceled, this, [&cancelled] { cancelled = true; });

    ConsensusRemoval removal;
    QEventLoop loop;
    // The worker only stores how far it is; the GUI thread reads it on a timer, so nothing but an
    // atomic crosses between the threads.
    std::atomic_int reached{0};
    QTimer poll;
    connect(&poll, &QTimer::timeout, &progress, [&] { progress.setValue(reached); });
    QThread* worker = QThread::create([&] {
        removal = findMovingObjects(
            *image, donors, threshold, [&reached](int percent) { reached = percent; }, &cancelled);
    });
    connect(worker, &QThread::finished, &loop, &QEventLoop::quit);
    worker->start();
    poll.start(50);
    loop.exec();
    poll.stop();
    worker->wait();
    delete worker;
    progress.reset();
    m_removingMoving = false;

    if (cancelled || removal.labels.isNull()) {
        statusBar()->showMessage(tr("Removing moving objects was cancelled."), 5000);
        return;
    }
    if (removal.changed.isEmpty()) {
        statusBar()->showMessage(tr("Nothing moved between the photos."), 5000);
        return;
    }
    auto* step = new PolygonChangeCommand(m_autoTool);
    auto* change = new ImageChangeCommand(m_scribbleArea->document(), step);
    const QRect written = applyMovingObjectRemoval(*image, donors, removal.labels, m_matchTones);
    change->setRect(written | removal.changed);
    m_scribbleArea->undoStack()->push(step);
    statusBar()->showMessage(
        tr("Removed %n moving object(s).", nullptr, std::max(1, removal.regions)), 5000);
}
