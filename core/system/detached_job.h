#pragma once

#include <QMetaObject>
#include <QObject>

#include <memory>
#include <mutex>
#include <thread>
#include <utility>

// Work that may block for long (a name lookup, running a program) on a
// thread of its own, its result handed back on the receiver's thread. The
// receiver never waits for it: it drops the job (cancel(), or its handle's
// destruction through a guard) and a result that comes later is thrown away.
// An answer already queued when the receiver goes is dropped with the
// receiver's events.
class DetachedJob
{
public:
    // Starts `work()` on a new thread; `done(result)` runs on `receiver`'s
    // thread unless the job was cancelled first.
    template <typename Work, typename Done>
    static std::shared_ptr<DetachedJob> start(QObject *receiver, Work work, Done done)
    {
        auto job = std::shared_ptr<DetachedJob>(new DetachedJob(receiver));
        std::thread([job, work = std::move(work), done = std::move(done)]() mutable {
            auto result = work();
            std::lock_guard lock(job->m_lock);
            if (job->m_receiver == nullptr)
                return;
            std::lock_guard handing(handOver());
            QMetaObject::invokeMethod(
                job->m_receiver,
                [job, done = std::move(done), result = std::move(result)]() mutable {
                    // Taken and let go at once: it orders what this thread
                    // reads of the answer after its making, for checkers
                    // that cannot see the event queue's own lock.
                    {
                        std::lock_guard received(handOver());
                    }
                    if (!job->cancelled())
                        done(std::move(result));
                },
                Qt::QueuedConnection);
        }).detach();
        return job;
    }

    // No result is handed over from now on.
    void cancel()
    {
        std::lock_guard lock(m_lock);
        m_receiver = nullptr;
    }

private:
    explicit DetachedJob(QObject *receiver) : m_receiver(receiver) {}
    // Held while an answer is made and queued. The receiving side takes it
    // alone, holding nothing else, so it cannot close a cycle of locks.
    static std::mutex &handOver()
    {
        static std::mutex lock;
        return lock;
    }
    bool cancelled()
    {
        std::lock_guard lock(m_lock);
        return m_receiver == nullptr;
    }

    std::mutex m_lock;
    QObject *m_receiver;
};
