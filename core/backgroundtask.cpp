/*
 * Runs one work function at a time on its own thread. Every run ends in finish(), reached from the
 * thread's queued finished signal or directly from wait(); whichever comes first joins the thread
 * and emits finished().
 */
#include "core/backgroundtask.h"

#include "core/outofmemory.h"

#include <QThread>

BackgroundTask::Control::Control(BackgroundTask* task)
    : m_task(task)
{
}

void BackgroundTask::Control::report(int percent) const
{
    emit m_task->progressed(percent);
}

bool BackgroundTask::Control::isCancelled() const
{
    return m_task->m_cancelled;
}

const std::atomic_bool* BackgroundTask::Control::cancelFlag() const
{
    return &m_task->m_cancelled;
}

BackgroundTask::BackgroundTask(QObject* parent)
    : QObject(parent)
{
}

BackgroundTask::~BackgroundTask()
{
    // The owner goes with the task: nobody is left to receive finished().
    blockSignals(true);
    cancelAndWait();
}

void BackgroundTask::start(Work work)
{
    wait();
    // The flags are reset only after the wait, since the previous run may still read or write
    // them.
    m_cancelled = false;
    m_outOfMemory = false;
    m_returned = false;
    const int run = ++m_run;
    m_thread = QThread::create([this, work = std::move(work)] {
        m_outOfMemory = OutOfMemory::ranOut([&] { work(Control(this)); });
        m_returned.store(true, std::memory_order_release);
    });
    connect(m_thread, &QThread::finished, this, [this, run] { finish(run); });
    m_thread->start();
}

bool BackgroundTask::isRunning() const
{
    return m_thread != nullptr;
}

void BackgroundTask::cancel()
{
    // When idle the flag stays as the last run left it, for wasCancelled().
    if (m_thread)
        m_cancelled = true;
}

void BackgroundTask::cancelAndWait()
{
    cancel();
    wait();
}

void BackgroundTask::wait()
{
    if (m_thread)
        finish(m_run);
}

bool BackgroundTask::wasCancelled() const
{
    return m_cancelled;
}

bool BackgroundTask::ranOutOfMemory() const
{
    return m_outOfMemory;
}

void BackgroundTask::finish(int run)
{
    // After wait() ends run 1 and run 2 starts, the queued call still carries 1, differs from
    // m_run and returns.
    if (run != m_run || !m_thread)
        return;
    m_thread->wait();
    const bool returned = m_returned.load(std::memory_order_acquire);
    Q_ASSERT(returned);
    Q_UNUSED(returned);
    delete m_thread;
    // Cleared before the signal, so a slot sees isRunning() false and can start the next work.
    m_thread = nullptr;
    emit finished();
}
