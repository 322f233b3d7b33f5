#include "ttylink.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

const char ttyClass[] = "/sys/class/tty/";

QString errnoText(int error)
{
    return QString::fromLocal8Bit(strerror(error));
}

// The USB device a tty hangs off: its class link points at <usb device>/<interface>/tty/<name>.
QString usbDeviceOf(const QString &name)
{
    char target[4096];
    const QByteArray link = QFile::encodeName(QLatin1String(ttyClass) + name);
    const ssize_t n = ::readlink(link.constData(), target, sizeof target - 1);
    if (n <= 0)
        return QString();
    const QString path = QFile::decodeName(QByteArray(target, int(n)));
    const int tty = path.lastIndexOf(QLatin1String("/tty/"));
    if (tty <= 0)
        return QString();
    const QString interface = path.left(tty);
    return interface.left(qMax(0, interface.lastIndexOf(QLatin1Char('/'))));
}

dev_t deviceOf(const QString &path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_rdev : 0;
}

} // namespace

PortIdentity PortIdentity::of(const QString &path)
{
    PortIdentity identity;
    identity.name = QFileInfo(path).fileName();
    identity.usbDevice = usbDeviceOf(identity.name);
    identity.device = deviceOf(path);
    return identity;
}

QString TtyLink::waitForReturn(const QString &path, const PortIdentity &before, int waitMs,
                               QString *error)
{
    QElapsedTimer timer;
    timer.start();
    bool gone = false;
    for (;;) {
        if (!before.usbDevice.isEmpty()) {
            const QStringList names =
                QDir(QLatin1String(ttyClass))
                    .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
            gone = gone || !names.contains(before.name);
            for (const QString &name : names) {
                if ((name != before.name || gone) && usbDeviceOf(name) == before.usbDevice)
                    return QStringLiteral("/dev/") + name;
            }
        } else {
            const dev_t now = deviceOf(path);
            if (now != 0 && (now != before.device || gone))
                return path;
            gone = gone || now == 0;
        }
        if (timer.elapsed() >= waitMs)
            break;
        poll(nullptr, 0, 50);
    }
    *error = QStringLiteral("the bootloader did not come back after its reset (port %1, %2 ms)")
                 .arg(path)
                 .arg(waitMs);
    return QString();
}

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
