#pragma once

#include <QProgressDialog>

class BackgroundTask;

// The progress of one run of work beside the GUI thread: it shows only when the run takes longer
// than a moment, follows the run's reports, cancels the run with Cancel and goes when the run
// ends. Window-modal, and deletes itself when it closes.
class TaskProgressDlg : public QProgressDialog
{
    Q_OBJECT

public:
    TaskProgressDlg(const QString& label, BackgroundTask* task, QWidget* parent);
};
