#include "sensor.h"

#include "versionreply.h"

#include <QDebug>
#include <QSerialPortInfo>
#include <QVector>

#include <cstring>

using VersionReply::BLOCK_SIZE;

namespace {
constexpr int LIBUSB_NO_DEVICE = -4; // LIBUSB_ERROR_NO_DEVICE
} // namespace

Sensor::Sensor(QObject *parent)
    : SensorLink(parent)
{}

void Sensor::scan()
{
    QVector<quint32> ids;
    bool openListed = false;
    m_usb.listDevices(&ids, &openListed);
    m_appCount = int(ids.count(quint32(VENDOR_ID) << 16 | APP_PRODUCT_ID));
    m_bootloaderCount = int(ids.count(quint32(VENDOR_ID) << 16 | DFU_PRODUCT_ID));

    if (m_appCount == 0) {
        // Gone (or in its bootloader): the next plug-in is a new sensor.
        dropLink();
        m_link = Link::None;
        m_fwVersion = QByteArray();
        m_buildName = QString::fromLatin1(DEFAULT_BUILD_NAME);
        m_buildNameValid = true;
        m_replyBlock2 = QByteArray();
        m_replyBlock3 = QByteArray();
    } else if (m_link == Link::Open && !openListed && !m_opening) {
        // Swapped or re-plugged between two looks: the handle points at a device that has gone.
        dropLink();
    }
}

bool Sensor::checkConnection(QStringList *ports)
{
    scan();
    const QStringList listed = ports || m_appCount == 0 ? listDfuPorts() : QStringList();
    if (ports)
        *ports = listed;
    if (m_appCount > 0) {
        // Present counts as connected even if the link cannot be opened; the failure has gone
        // out as usbRawError, once for this plug-in.
        if (m_link == Link::None)
            openDevice();
        return true;
    }
    return !listed.isEmpty();
}

void Sensor::retryLink()
{
    bool open = m_link == Link::Open && m_versionRead;
    if (!open) {
        dropLink();
        scan();
        open = m_appCount > 0 && openDevice();
    }
    QMetaObject::invokeMethod(
        this, [this, open]() { emit linkRetried(open); }, Qt::QueuedConnection);
}

void Sensor::sendDfuCommand()
{
    const bool sent = sendDfuCommandNow();
    const QString error = sent ? QString() : m_lastErrorName;
    QMetaObject::invokeMethod(
        this, [this, sent, error]() { emit dfuCommandDone(sent, error); }, Qt::QueuedConnection);
}

bool Sensor::sendDfuCommandNow()
{
    if (m_link != Link::Open && !openDevice())
        return false;

    const unsigned char command = DFU_COMMAND;
    if (!m_usb.write(&command, 1, TRANSFER_TIMEOUT_MS))
        return reportUsbError();
    qDebug() << "Sent DFU command";
    return true;
}

QStringList Sensor::dfuPorts()
{
    scan();
    return listDfuPorts();
}

// The bootloader ports, listed only while the last scan saw a bootloader.
QStringList Sensor::listDfuPorts() const
{
    QStringList result;
    if (m_bootloaderCount == 0)
        return result;
    const QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &port : ports) {
        if (port.vendorIdentifier() == VENDOR_ID && port.productIdentifier() == DFU_PRODUCT_ID) {
#ifdef Q_OS_WIN
            result.append(port.portName());
#else
            // The DFU tool opens the path it is given; a bare "ttyACM0" is not one.
            result.append(port.systemLocation());
#endif
        }
    }
    return result;
}

QList<BootloaderPort> Sensor::bootloaderPorts()
{
    QList<BootloaderPort> ports;
    for (const QString &name : listDfuPorts())
        ports.append({name, QString()});
    return ports;
}

QString Sensor::findDfuPort()
{
    return dfuPorts().value(0);
}

bool Sensor::openDevice()
{
    if (m_opening)
        return m_link == Link::Open;
    // Handlers of our own signals may call back in while it runs.
    m_opening = true;
    m_versionRead = false;

    if (!m_usb.open(VENDOR_ID, APP_PRODUCT_ID) || !m_usb.claimInterface()) {
        m_linkError = m_usb.lastResult();
        m_linkErrorName = QString::fromLatin1(m_usb.lastErrorName());
        m_link = Link::Failed;
        m_usb.close();
        m_opening = false;
        // No version exchange on a link that is not ours.
        reportUsbError();
        return false;
    }
    m_link = Link::Open;
    m_linkError = 0;
    m_linkErrorName.clear();
    requestVersion();
    m_opening = false;
    emit versionExchanged();
    return m_link == Link::Open;
}

void Sensor::requestVersion()
{
    // Cleared so that a block that never arrives reads as zeros, not as stack garbage.
    unsigned char buffer[BLOCK_SIZE];
    std::memset(buffer, 0, sizeof buffer);
    const unsigned char command = VERSION_REQUEST;
    if (!m_usb.write(&command, 1, TRANSFER_TIMEOUT_MS))
        reportUsbError();
    qDebug() << "Sent ver cmd";

    // Each step runs only while the device is still there: a sensor that has gone answers
    // nothing, and asking again only blocks the window.
    unsigned char status = 0;
    if (m_link == Link::Open && !m_usb.read(&status, 1, TRANSFER_TIMEOUT_MS))
        reportUsbError();
    if (m_link != Link::Open)
        return;

    // The version is what counts: the other pieces of the reply are kept, not needed.
    const bool versionArrived = m_usb.read(buffer, BLOCK_SIZE, TRANSFER_TIMEOUT_MS);
    if (!versionArrived)
        reportUsbError();
    const VersionReply::Block1 block1 = VersionReply::decodeBlock1(buffer, BLOCK_SIZE);
    m_fwVersion = block1.fwVersion;
    qDebug() << m_fwVersion;
    emit updateFirmVer(m_fwVersion);
    m_buildName = block1.buildName;
    m_buildNameValid = block1.buildNameValid;
    qDebug() << m_buildName;

    std::memset(buffer, 0, sizeof buffer);
    if (m_link == Link::Open && !m_usb.read(buffer, BLOCK_SIZE, TRANSFER_TIMEOUT_MS))
        reportUsbError();
    m_replyBlock2 = QByteArray(reinterpret_cast<const char *>(buffer), BLOCK_SIZE);

    std::memset(buffer, 0, sizeof buffer);
    if (m_link == Link::Open && !m_usb.read(buffer, BLOCK_SIZE, TRANSFER_TIMEOUT_MS))
        reportUsbError();
    m_replyBlock3 = QByteArray(reinterpret_cast<const char *>(buffer), BLOCK_SIZE);
    m_versionRead = versionArrived && m_link == Link::Open;
}

// Always false, so that a failed step can say `return reportUsbError()`.
bool Sensor::reportUsbError()
{
    const int code = m_usb.lastResult();
    m_lastErrorName = QString::fromLatin1(m_usb.lastErrorName());
    // The device has gone: the next look opens whatever is plugged in then, afresh.
    if (code == LIBUSB_NO_DEVICE && m_link == Link::Open)
        dropLink();
    emit usbRawError(code, m_lastErrorName);
    return false;
}

void Sensor::dropLink()
{
    m_usb.close();
    if (m_link == Link::Open)
        m_link = Link::None;
    m_versionRead = false;
}
