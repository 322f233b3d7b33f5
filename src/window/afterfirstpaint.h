#pragma once

#include <QObject>

#include <functional>

// Runs a piece of start-up work once the window shown after run() has been exposed (its first
// frame drawn or, with a render thread, handed over), so that the work does not delay that
// frame. With no window shown by the time the event loop runs, it runs then; a window that is
// never exposed (started minimised) waits at most fallbackMs. Needs nothing of Qt GUI: the
// core stays free of it.
class AfterFirstPaint : public QObject
{
public:
    static constexpr int DEFAULT_FALLBACK_MS = 1000;

    // The work runs on context's thread, and not at all once context is gone.
    static void run(QObject *context, std::function<void()> work,
                    int fallbackMs = DEFAULT_FALLBACK_MS);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    AfterFirstPaint(QObject *context, std::function<void()> work);
    void start(int fallbackMs);
    void finish();

    std::function<void()> m_work;
    bool m_windowShown = false;
    bool m_exposed = false;
    bool m_done = false;
};
