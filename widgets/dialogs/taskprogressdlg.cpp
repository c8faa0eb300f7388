#include "widgets/dialogs/taskprogressdlg.h"

#include "core/backgroundtask.h"

TaskProgressDlg::TaskProgressDlg(const QString& label, BackgroundTask* task, QWidget* parent)
    : QProgressDialog(label, tr("Cancel"), 0, 100, parent)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::WindowModal);
    // Work done within this time shows no dialog at all.
    setMinimumDuration(400);
    setAutoReset(false);
    connect(this, &QProgressDialog::canceled, task, &BackgroundTask::cancel);
    // A value that arrives after the run has ended would show the dialog again, or reach it while
    // it goes.
    connect(
        task, &BackgroundTask::progressed, this,
        [this, task](int percent) {
            if (task->isRunning() && !task->wasCancelled())
                setValue(percent);
        },
        Qt::QueuedConnection);
    connect(task, &BackgroundTask::finished, this, &QProgressDialog::close);
}
