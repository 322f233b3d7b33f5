/*
 * Puts a static function in as Qt's process-wide message handler. That function has no object of
 * its own, so it finds the live capture through g_capture. Messages can come from several threads,
 * so the list is used only under m_mutex.
 */
#include "logcapture.h"

namespace {
LogCapture *g_capture = nullptr;
}

LogCapture::LogCapture()
{
    Q_ASSERT(!g_capture);
    g_capture = this;
    m_previous = qInstallMessageHandler(&LogCapture::handler);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(m_previous);
    g_capture = nullptr;
}

QStringList LogCapture::messages() const
{
    QMutexLocker lock(&m_mutex);
    QStringList texts;
    for (const auto &message : m_messages)
        texts.append(message.second);
    return texts;
}

QStringList LogCapture::messages(QtMsgType type) const
{
    QMutexLocker lock(&m_mutex);
    QStringList texts;
    for (const auto &message : m_messages) {
        if (message.first == type)
            texts.append(message.second);
    }
    return texts;
}

void LogCapture::clear()
{
    QMutexLocker lock(&m_mutex);
    m_messages.clear();
}

void LogCapture::handler(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    LogCapture *capture = g_capture;
    if (!capture)
        return;
    {
        QMutexLocker lock(&capture->m_mutex);
        // The lock covers just this append: the earlier handler runs unlocked, since one that
        // called messages() would deadlock on the non-recursive mutex.
        capture->m_messages.append({type, text});
    }
    if (capture->m_previous)
        capture->m_previous(type, context, text);
}
