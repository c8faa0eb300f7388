#pragma once

#include <QObject>

#include <atomic>
#include <functional>

class QThread;

// One piece of work beside the GUI thread: the work runs on a thread of its own, reports how far
// it is and looks at a cancel flag; finished() reaches the owner on the GUI thread once the work
// has returned, and whatever the work wrote is then the owner's to read. cancelAndWait() ends a
// run at once (the work's next look at the flag) and delivers finished() before it returns, so an
// owner can free what the work reads right after it.
class BackgroundTask : public QObject
{
    Q_OBJECT

public:
    // What the work gets: progress to report, and the flag to poll.
    class Control
    {
    public:
        void report(int percent) const;
        bool isCancelled() const;
        const std::atomic_bool* cancelFlag() const;

    private:
        friend class BackgroundTask;
        explicit Control(BackgroundTask* task);
        BackgroundTask* m_task;
    };
    using Work = std::function<void(const Control& control)>;

    explicit BackgroundTask(QObject* parent = nullptr);
    ~BackgroundTask() override;

    // Starts work; a task runs one work at a time, so a running one is waited for first.
    void start(Work work);
    bool isRunning() const;
    // Asks the work to stop at its next look at the flag; finished() follows when it has.
    void cancel();
    // Cancels, waits for the work and delivers finished() before returning. Nothing when idle.
    void cancelAndWait();
    // Waits for the work without cancelling it and delivers finished() before returning.
    void wait();
    // True when the run that ended (or is ending) was cancelled.
    bool wasCancelled() const;
    // True when the run that ended stopped because memory ran out (the work threw
    // std::bad_alloc or OpenCV's failed allocation); whatever it wrote is then incomplete.
    bool ranOutOfMemory() const;

signals:
    // Emitted on the work's thread; connect with a queued connection to show it.
    void progressed(int percent);
    // On the GUI thread, after the work returned.
    void finished();

private:
    void finish(int run);

    QThread* m_thread = nullptr;
    std::atomic_bool m_cancelled{false};
    std::atomic_bool m_outOfMemory{false};
    // Set by the work's thread as its last touch of the task, read once the thread has ended:
    // what the work wrote is then visible here by the language's rules, not only through Qt's
    // own locks, which the thread sanitizer cannot see.
    std::atomic_bool m_returned{false};
    // Numbers the runs, so that a late notice of a run that cancelAndWait() already wound up is
    // not taken for the next run's.
    int m_run = 0;
};
