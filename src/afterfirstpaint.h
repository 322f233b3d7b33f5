#pragma once

#include <QObject>
#include <QPointer>
#include <QWindow>

#include <functional>

// Runs a piece of start-up work once the window that is about to show has been exposed (its
// first frame drawn or, with a render thread, handed over), so that the work does not delay
// that frame. With no such window it runs from the event loop at once; a window that is
// never exposed (started minimised) waits at most fallbackMs.
class AfterFirstPaint : public QObject
{
    Q_OBJECT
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
    QPointer<QWindow> m_window;
    bool m_done = false;
};
