#include "sensor.h"

#include "versionreply.h"

#include <QDebug>
#include <QSerialPortInfo>

#include <cstring>

using VersionReply::BLOCK_SIZE;

Sensor::Sensor(QObject *parent)
    : QObject(parent)
{}

bool Sensor::checkConnection()
{
    if (m_usb.isPresent(VENDOR_ID, APP_PRODUCT_ID)) {
        // Present counts as connected even if the link cannot be opened; the failure has
        // already gone out as usbRawError.
        openDevice();
        return true;
    }

    m_fwVersion = QByteArray();
    m_replyBlock2 = QByteArray();
    m_replyBlock3 = QByteArray();
    m_opened = false;
    return !findDfuPort().isEmpty();
}

void Sensor::sendDfuCommand()
{
    if (!openDevice())
        return;

    const unsigned char command = DFU_COMMAND;
    if (m_usb.write(&command, 1, TRANSFER_TIMEOUT_MS))
        qDebug() << "Sent DFU command";
    else
        reportUsbError();
}

QString Sensor::findDfuPort() const
{
    const QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &port : ports) {
        if (port.vendorIdentifier() == VENDOR_ID && port.productIdentifier() == DFU_PRODUCT_ID) {
#ifdef Q_OS_WIN
            return port.portName();
#else
            // The DFU tool opens the path it is given; a bare "ttyACM0" is not one.
            return port.systemLocation();
#endif
        }
    }
    return QString();
}

bool Sensor::openDevice()
{
    if (m_opened)
        return true;
    // Set before the attempt: handlers of our own signals may call back in while it runs.
    m_opened = true;

    if (!m_usb.open(VENDOR_ID, APP_PRODUCT_ID)) {
        reportUsbError();
        m_opened = false;
        return false;
    }
    if (!m_usb.claimInterface()) {
        reportUsbError();
        m_opened = false;
    }
    requestVersion();
    return m_opened;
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

    unsigned char status = 0;
    if (!m_usb.read(&status, 1, TRANSFER_TIMEOUT_MS))
        reportUsbError();

    if (!m_usb.read(buffer, BLOCK_SIZE, TRANSFER_TIMEOUT_MS))
        reportUsbError();
    const VersionReply::Block1 block1 = VersionReply::decodeBlock1(buffer, BLOCK_SIZE);
    m_fwVersion = block1.fwVersion;
    qDebug() << m_fwVersion;
    emit updateFirmVer(m_fwVersion);

    m_buildName = block1.buildName;
    m_buildNameValid = block1.buildNameValid;
    qDebug() << m_buildName;

    if (!m_usb.read(buffer, BLOCK_SIZE, TRANSFER_TIMEOUT_MS))
        reportUsbError();
    m_replyBlock2 = QByteArray(reinterpret_cast<const char *>(buffer), BLOCK_SIZE);

    if (!m_usb.read(buffer, BLOCK_SIZE, TRANSFER_TIMEOUT_MS))
        reportUsbError();
    m_replyBlock3 = QByteArray(reinterpret_cast<const char *>(buffer), BLOCK_SIZE);
}

void Sensor::reportUsbError()
{
    emit usbRawError(m_usb.lastResult(), QString::fromLatin1(m_usb.lastErrorName()));
}
