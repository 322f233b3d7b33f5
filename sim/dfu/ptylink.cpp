#include "ptylink.h"

#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

PtyLink::PtyLink(Handler handler, QObject *parent)
    : QObject(parent)
    , m_handler(std::move(handler))
{}

PtyLink::PtyLink(DfuTarget *target, QObject *parent)
    : QObject(parent)
    , m_target(target)
{
    m_dueTimer.setSingleShot(true);
    m_dueTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_dueTimer, &QTimer::timeout, this, [this] { sendDue(); });
}

PtyLink::~PtyLink()
{
    unplug();
}

bool PtyLink::plug(const QString &linkPath)
{
    unplug();
    char name[256] = {};
    if (openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0) {
        m_master = m_slave = -1;
        return false;
    }
    m_devicePath = QString::fromLocal8Bit(name);
    termios tio;
    tcgetattr(m_slave, &tio);
    cfmakeraw(&tio);
    tcsetattr(m_slave, TCSANOW, &tio);
    fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
    m_notifier = new QSocketNotifier(m_master, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this]() { serve(); });
    m_linkPath = linkPath;
    if (m_linkPath.isEmpty())
        return true;
    QFile::remove(m_linkPath);
    return QFile::link(m_devicePath, m_linkPath);
}

void PtyLink::unplug()
{
    if (m_notifier) {
        // Later: this may run inside the notifier's own signal.
        m_notifier->setEnabled(false);
        m_notifier->deleteLater();
        m_notifier = nullptr;
    }
    if (!m_linkPath.isEmpty())
        QFile::remove(m_linkPath);
    m_held.clear();
    m_dueTimer.stop();
    if (m_master >= 0)
        ::close(m_master);
    if (m_slave >= 0)
        ::close(m_slave);
    m_master = m_slave = -1;
    m_devicePath.clear();
}

void PtyLink::serve()
{
    char buffer[8192];
    while (m_master >= 0) {
        const ssize_t n = ::read(m_master, buffer, sizeof buffer);
        if (n <= 0)
            return;
        const QByteArray received(buffer, int(n));
        if (!m_target) {
            write(m_handler(received));
            continue;
        }
        const QVector<DfuTarget::Answer> answers = m_target->feedTimed(received);
        // Unplugged by a handler of the target meanwhile: the answers reach nobody.
        if (m_master < 0)
            return;
        for (const DfuTarget::Answer &answer : answers)
            m_held.enqueue(answer);
        sendDue();
    }
}

void PtyLink::write(const QByteArray &bytes)
{
    qint64 done = 0;
    while (m_master >= 0 && done < bytes.size()) {
        const ssize_t w = ::write(m_master, bytes.constData() + done, size_t(bytes.size() - done));
        if (w < 0 && errno != EAGAIN && errno != EINTR)
            return;
        if (w > 0)
            done += w;
    }
}

void PtyLink::sendDue()
{
    while (!m_held.isEmpty() && m_held.head().dueUs <= m_target->nowUs())
        write(m_held.dequeue().bytes);
    if (m_held.isEmpty())
        return;
    // Whole milliseconds, rounded up: never early.
    const qint64 waitUs = m_held.head().dueUs - m_target->nowUs();
    m_dueTimer.start(int(qMax<qint64>(1, (waitUs + 999) / 1000)));
}
