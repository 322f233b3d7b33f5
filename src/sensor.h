#pragma once

#include "usbdevice.h"

#include <QByteArray>
#include <QObject>
#include <QString>

// The one sensor: application mode (1915:5203, one-byte commands over bulk transfers) or its
// DFU bootloader (1915:521F, a serial port).
class Sensor : public QObject
{
    Q_OBJECT
public:
    static constexpr quint16 VENDOR_ID = 0x1915;
    static constexpr quint16 APP_PRODUCT_ID = 0x5203;
    static constexpr quint16 DFU_PRODUCT_ID = 0x521F;
    static constexpr unsigned char VERSION_REQUEST = 0x13;
    static constexpr unsigned char DFU_COMMAND = 0x12;
    static constexpr quint32 TRANSFER_TIMEOUT_MS = 500;

    explicit Sensor(QObject *parent = nullptr);

    bool checkConnection();
    void sendDfuCommand();
    const QString &buildName() const { return m_buildName; }
    // False when the last reply's name was not valid UTF-8: such a name matches nothing.
    bool buildNameValid() const { return m_buildNameValid; }
    // The version bytes of the last reply (empty once the sensor has gone).
    const QByteArray &fwVersion() const { return m_fwVersion; }
    // False when libusb could not start; usbInitError() then names libusb's error.
    bool usbAvailable() const { return m_usb.available(); }
    QString usbInitError() const { return QString::fromLatin1(m_usb.initErrorName()); }
    // The serial port of the first sensor in DFU mode, as the DFU tool wants it: the device
    // path on Linux and macOS ("/dev/ttyACM0"), the port name on Windows ("COM5").
    QString findDfuPort() const;

    // Set and read only by the Updater: the matched catalogue entry names a bootloader.
    bool m_blUpdateNeeded = false;

signals:
    void usbRawError(int error, QString error_name);
    void updateFirmVer(QByteArray fwVersion);

private:
    bool openDevice();
    void requestVersion();
    void reportUsbError();

    UsbDevice m_usb;
    bool m_opened = false;
    QString m_buildName = QStringLiteral("Kovra");
    bool m_buildNameValid = true;
    QByteArray m_fwVersion;
    QByteArray m_replyBlock2;
    QByteArray m_replyBlock3;
};
