#include "afterfirstpaint.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>

AfterFirstPaint::AfterFirstPaint(QObject *context, std::function<void()> work)
    : QObject(context)
    , m_work(std::move(work))
{}

void AfterFirstPaint::run(QObject *context, std::function<void()> work, int fallbackMs)
{
    auto *waiter = new AfterFirstPaint(context, std::move(work));
    // Every event of the GUI thread passes here until the work has run: a window shown from
    // now on is seen, and so is its first expose.
    QCoreApplication::instance()->installEventFilter(waiter);
    QMetaObject::invokeMethod(
        waiter, [waiter, fallbackMs] { waiter->start(fallbackMs); }, Qt::QueuedConnection);
}

void AfterFirstPaint::start(int fallbackMs)
{
    if (!m_windowShown) {
        finish();
        return;
    }
    if (!m_exposed)
        QTimer::singleShot(fallbackMs, this, [this] { finish(); });
}

bool AfterFirstPaint::eventFilter(QObject *watched, QEvent *event)
{
    if (!watched->isWindowType() || m_done)
        return false;
    if (event->type() == QEvent::Show) {
        m_windowShown = true;
    } else if (event->type() == QEvent::Expose && m_windowShown && !m_exposed) {
        m_exposed = true;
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
    QCoreApplication::instance()->removeEventFilter(this);
    const std::function<void()> work = std::move(m_work);
    deleteLater();
    work();
}
