/*
 * Takes a serial port from its name to a listening bootloader, then carries SLIP frames over it
 * both ways. connectTo() sets a deadline and a single timer drives the wait: while the port is
 * closed a tick tries to open it, once it is open a tick sends a Ping. The first answer to a Ping
 * ends the wait with ready(), the deadline ends it with notReady(). m_waiting separates the two
 * phases: it decides whether a frame is judged as a Ping answer or passed on, and whether a
 * failing port is reopened or reported as lost.
 */
#include "dfuport.h"

#include <QFileInfo>
#include <QSerialPortInfo>

using namespace SerialDfu;

DfuPort::DfuPort(QObject *parent)
    : QObject(parent)
{
    // tryOpen() and ping() each arm the next tick themselves, so attempts cannot pile up and the
    // ticks end when neither arms one.
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, [this] {
        if (!m_serial.isOpen())
            tryOpen();
        else
            ping();
    });
    connect(&m_serial, &QSerialPort::readyRead, this, &DfuPort::onReadyRead);
    connect(&m_serial, &QSerialPort::errorOccurred, this, &DfuPort::onError);
}

void DfuPort::setPingInterval(int ms)
{
    // Values outside the range are clamped, not refused: 5 becomes 10, 500 becomes 100.
    m_pingInterval = qBound(10, ms, 100);
}

void DfuPort::connectTo(const QString &port, int deadlineMs)
{
    // Has to come before the fields are set: it clears m_waiting and drops half a frame left over
    // from an earlier connection.
    close();
    m_name = port;
    m_deadlineMs = deadlineMs;
    m_deadline.setRemainingTime(deadlineMs);
    m_lastOpenError.clear();
    m_echoed = false;
    m_waiting = true;
    m_serial.setPortName(port);
    tryOpen();
}

void DfuPort::close()
{
    m_waiting = false;
    m_retry.stop();
    if (m_serial.isOpen())
        m_serial.close();
    m_reader.clear();
}

// Asked only when an answer is overdue: listing the system's ports takes milliseconds.
bool DfuPort::deviceGone() const
{
    const QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &port : ports) {
        if (port.systemLocation() == m_name || port.portName() == m_name)
            return false;
    }
#ifdef Q_OS_UNIX
    // A pseudo-terminal (a test's, a bridge's) is never listed: it is there while its file is.
    const QFileInfo file(m_name.startsWith(QLatin1Char('/')) ? m_name
                                                             : QStringLiteral("/dev/") + m_name);
    // Links are resolved first, so a link that leads to /dev/pts/3 counts as present.
    return !file.exists() || !file.canonicalFilePath().startsWith(QLatin1String("/dev/pts/"));
#else
    return true;
#endif
}

int DfuPort::send(const QByteArray &packet)
{
    const QByteArray frame = slipEncode(packet);
    m_serial.write(frame);
    return frame.size();
}

void DfuPort::tryOpen()
{
    if (m_serial.open(QIODevice::ReadWrite)) {
        m_serial.setBaudRate(QSerialPort::Baud115200);
        m_serial.setDataBits(QSerialPort::Data8);
        m_serial.setParity(QSerialPort::NoParity);
        m_serial.setStopBits(QSerialPort::OneStop);
        m_serial.setFlowControl(QSerialPort::NoFlowControl);
        m_serial.clear();
        ping();
        return;
    }
    m_lastOpenError = m_serial.errorString();
    m_serial.clearError();
    // Tested after the attempt, so even a deadline of 0 ms gets one try. With 7 ms left and an
    // interval of 20 ms, the next try comes after 7 ms.
    if (m_deadline.hasExpired()) {
        giveUp();
        return;
    }
    m_retry.start(int(qMin<qint64>(m_pingInterval, m_deadline.remainingTime())));
}

void DfuPort::ping()
{
    if (m_deadline.hasExpired()) {
        giveUp();
        return;
    }
    QByteArray request(1, char(OpPing));
    // The id wraps from 255 to 0; answers are not matched against it.
    request.append(char(++m_pingId));
    send(request);
    m_retry.start(int(qMin<qint64>(m_pingInterval, qMax<qint64>(1, m_deadline.remainingTime()))));
}

void DfuPort::giveUp()
{
    // Read before close(), after which both cases would look like a port that never opened.
    const bool opened = m_serial.isOpen();
    close();
    if (opened && m_echoed)
        emit notReady(true, tr("the port %1 sends back what it is sent (an echo); no bootloader "
                               "answered within %2 ms")
                                .arg(m_name)
                                .arg(m_deadlineMs));
    else if (opened)
        emit notReady(
            true,
            tr("the bootloader on %1 did not answer within %2 ms").arg(m_name).arg(m_deadlineMs));
    else
        emit notReady(false, tr("the port %1 could not be opened within %2 ms: %3")
                                 .arg(m_name)
                                 .arg(m_deadlineMs)
                                 .arg(m_lastOpenError));
}

void DfuPort::onReadyRead()
{
    m_reader.add(m_serial.readAll());
    QByteArray frame;
    // A slot may close the port while handling a frame, so this is tested again before each one.
    while (m_serial.isOpen() && m_reader.next(&frame)) {
        if (m_waiting) {
            // Any answer to Ping, even "opcode not supported", is a bootloader listening.
            if (frame.size() < 3 || quint8(frame.at(0)) != OpResponse ||
                quint8(frame.at(1)) != OpPing) {
                // A Ping request itself coming back: the port echoes.
                m_echoed = m_echoed || (frame.size() == 2 && quint8(frame.at(0)) == OpPing);
                continue;
            }
            // Cleared before the signal: a slot may send its first request at once, and the answer
            // to that must go out through frameReceived().
            m_waiting = false;
            m_retry.stop();
            emit ready();
            continue;
        }
        emit frameReceived(frame);
    }
}

void DfuPort::onError(QSerialPort::SerialPortError error)
{
    if (!m_serial.isOpen())
        return; // failed opens are retried by tryOpen()
    if (error != QSerialPort::ResourceError && error != QSerialPort::ReadError &&
        error != QSerialPort::WriteError)
        return;
    // On a hang-up Qt's error text is whatever errno held last: not worth showing.
    const QString cause = error == QSerialPort::ResourceError
                              ? tr("the port went away")
                              : tr("the port failed: %1").arg(m_serial.errorString());
    const bool waiting = m_waiting;
    // Not close(), which would clear m_waiting: the wait goes on under the same deadline, and the
    // next tick finds the port closed and reopens it.
    m_serial.close();
    m_reader.clear();
    if (waiting) {
        // A port that is still settling may vanish and come back.
        m_retry.start(m_pingInterval);
        return;
    }
    emit lost(cause);
}
