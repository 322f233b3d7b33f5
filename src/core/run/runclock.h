#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>

// Time as an update run sees it: deadlines and polls. The run never reads the wall clock or
// makes timers itself, so a test can drive its waits without waiting.
class RunClock
{
public:
    virtual ~RunClock() = default;
    // Milliseconds on a monotonic clock.
    virtual qint64 now() const = 0;
    // Calls what once, after ms, from the event loop; never if context is destroyed first.
    virtual void after(int ms, QObject *context, std::function<void()> what) = 0;
};

class SystemClock : public RunClock
{
public:
    SystemClock() { m_started.start(); }
    qint64 now() const override { return m_started.elapsed(); }
    void after(int ms, QObject *context, std::function<void()> what) override
    {
        QTimer::singleShot(ms, Qt::PreciseTimer, context, std::move(what));
    }

private:
    QElapsedTimer m_started;
};
