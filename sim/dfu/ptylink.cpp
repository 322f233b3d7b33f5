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
        const QByteArray answer = m_handler(QByteArray(buffer, int(n)));
        qint64 done = 0;
        while (m_master >= 0 && done < answer.size()) {
            const ssize_t w =
                ::write(m_master, answer.constData() + done, size_t(answer.size() - done));
            if (w < 0 && errno != EAGAIN && errno != EINTR)
                return;
            if (w > 0)
                done += w;
        }
    }
}
