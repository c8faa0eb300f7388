#pragma once

#include <QThread>

class MainWindow;

// The registration worker: registers the window's pending alternate image off the GUI thread and
// then ends, which delivers finished() to the window.
class AddImageThread : public QThread
{
    Q_OBJECT

public:
    explicit AddImageThread(MainWindow* mainWindow);

protected:
    void run() override;

private:
    MainWindow* m_mainWindow;
};
