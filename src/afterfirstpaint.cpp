#include "afterfirstpaint.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QTimer>

AfterFirstPaint::AfterFirstPaint(QObject *context, std::function<void()> work)
    : QObject(context)
    , m_work(std::move(work))
{}

void AfterFirstPaint::run(QObject *context, std::function<void()> work, int fallbackMs)
{
    auto *waiter = new AfterFirstPaint(context, std::move(work));
    // From the event loop: the window is made visible after its owner's constructor.
    QMetaObject::invokeMethod(
        waiter, [waiter, fallbackMs] { waiter->start(fallbackMs); }, Qt::QueuedConnection);
}

void AfterFirstPaint::start(int fallbackMs)
{
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        const QWindowList windows = QGuiApplication::topLevelWindows();
        for (QWindow *window : windows) {
            if (window->isVisible() && !window->isExposed()) {
                m_window = window;
                break;
            }
        }
    }
    if (!m_window) {
        finish();
        return;
    }
    m_window->installEventFilter(this);
    QTimer::singleShot(fallbackMs, this, [this] { finish(); });
}

bool AfterFirstPaint::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && event->type() == QEvent::Expose && m_window->isExposed()) {
        // Queued: the window draws (or syncs) its frame while it handles this event.
        QMetaObject::invokeMethod(
            this, [this] { finish(); }, Qt::QueuedConnection);
    }
    return false;
}

void AfterFirstPaint::finish()
{
    if (m_done)
        return;
    m_done = true;
    if (m_window)
        m_window->removeEventFilter(this);
    const std::function<void()> work = std::move(m_work);
    deleteLater();
    work();
}
