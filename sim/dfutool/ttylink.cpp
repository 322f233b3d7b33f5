#include "ttylink.h"

#include <QElapsedTimer>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

QString errnoText(int error)
{
    return QString::fromLocal8Bit(strerror(error));
}

} // namespace

TtyLink::~TtyLink()
{
    close();
}

bool TtyLink::open(const QString &path, int waitMs, QString *error)
{
    close();
    const QByteArray name = QFile::encodeName(path);
    QElapsedTimer timer;
    timer.start();
    int fd = -1;
    for (;;) {
        fd = ::open(name.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0 || errno != ENOENT || timer.elapsed() >= waitMs)
            break;
        // Look again shortly; the device node appears when the bootloader has enumerated.
        poll(nullptr, 0, 100);
    }
    if (fd < 0) {
        *error = QStringLiteral("could not open port %1: %2").arg(path, errnoText(errno));
        return false;
    }
    termios tio;
    if (tcgetattr(fd, &tio) != 0) {
        *error = QStringLiteral("%1 is not a serial port: %2").arg(path, errnoText(errno));
        ::close(fd);
        return false;
    }
    cfmakeraw(&tio);
    cfsetispeed(&tio, B115200);
    cfsetospeed(&tio, B115200);
    tio.c_cflag |= CLOCAL | CREAD;
    if (tcsetattr(fd, TCSANOW, &tio) != 0) {
        *error = QStringLiteral("could not configure port %1: %2").arg(path, errnoText(errno));
        ::close(fd);
        return false;
    }
    tcflush(fd, TCIOFLUSH);
    m_fd = fd;
    return true;
}

void TtyLink::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

bool TtyLink::send(const QByteArray &bytes, int timeoutMs, QString *error)
{
    QElapsedTimer timer;
    timer.start();
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN) {
            *error = errnoText(errno);
            return false;
        }
        const int remaining = timeoutMs - int(timer.elapsed());
        pollfd pfd{m_fd, POLLOUT, 0};
        if (remaining <= 0 || poll(&pfd, 1, remaining) == 0) {
            *error = QStringLiteral("write timed out");
            return false;
        }
    }
    return true;
}

QByteArray TtyLink::receive(int timeoutMs, QString *error)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        const int remaining = timeoutMs - int(timer.elapsed());
        if (remaining <= 0)
            return {};
        pollfd pfd{m_fd, POLLIN, 0};
        const int ready = poll(&pfd, 1, remaining);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0) {
            *error = errnoText(errno);
            return {};
        }
        if (ready == 0)
            return {};
        char buffer[4096];
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n > 0)
            return QByteArray(buffer, int(n));
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        *error = n == 0 ? QStringLiteral("port closed") : errnoText(errno);
        return {};
    }
}
