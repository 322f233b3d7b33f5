#pragma once

#include "sensorlink.h"
#include "usbdevice.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

// The one sensor: application mode (1915:5203, one-byte commands over bulk transfers) or its
// DFU bootloader (1915:521F, a serial port).
class Sensor : public SensorLink
{
    Q_OBJECT
public:
    static constexpr quint16 VENDOR_ID = 0x1915;
    static constexpr quint16 APP_PRODUCT_ID = 0x5203;
    static constexpr quint16 DFU_PRODUCT_ID = 0x521F;
    static constexpr unsigned char VERSION_REQUEST = 0x13;
    static constexpr unsigned char DFU_COMMAND = 0x12;
    static constexpr quint32 TRANSFER_TIMEOUT_MS = 500;
    // What a bootloader found at start is taken for when no earlier run told its build.
    static constexpr const char *DEFAULT_BUILD_NAME = "Kovra";

    explicit Sensor(QObject *parent = nullptr);

    // True when a sensor is on USB in application mode (its link is opened once per plug-in)
    // or, failing that, when a bootloader's serial port is listed. ports, when given,
    // receives the bootloader ports that the same look found.
    bool checkConnection(QStringList *ports = nullptr);
    void retryLink() override;
    void sendDfuCommand() override;
    QString buildName() const override { return m_buildName; }
    // False when the last reply's name was not valid UTF-8: such a name matches nothing.
    bool buildNameValid() const override { return m_buildNameValid; }
    QByteArray fwVersion() const override { return m_fwVersion; }
    // False when libusb could not start; usbInitError() then names libusb's error.
    bool usbAvailable() const { return m_usb.available(); }
    QString usbInitError() const { return QString::fromLatin1(m_usb.initErrorName()); }

    // One look at the bus (no serial ports listed): how many sensors are in each mode. A link
    // whose device has left the bus, or was swapped for another, is dropped.
    void scan() override;
    int appSensorCount() const override { return m_appCount; }
    int bootloaderCount() const override { return m_bootloaderCount; }
    SensorIdentity appSensor() const override { return SensorIdentity(); }
    QList<BootloaderPort> bootloaderPorts() override;
    bool linkOpen() const override { return m_link == Link::Open; }
    bool versionRead() const override { return m_link == Link::Open && m_versionRead; }
    int linkError() const override { return m_linkError; }
    QString linkErrorName() const override { return m_linkErrorName; }
    QString lastErrorName() const override { return m_lastErrorName; }

    // After a scan, the serial ports of sensors in DFU mode, as the DFU tool wants them: the
    // device path on Linux and macOS ("/dev/ttyACM0"), the port name on Windows ("COM5").
    // Ports are listed only while libusb sees a bootloader: listing them is costly.
    QStringList dfuPorts();
    QString findDfuPort();

private:
    enum class Link { None, Open, Failed };

    bool openDevice();
    bool sendDfuCommandNow();
    void requestVersion();
    bool reportUsbError();
    void dropLink();
    QStringList listDfuPorts() const;

    UsbDevice m_usb;
    Link m_link = Link::None;
    bool m_opening = false;
    bool m_versionRead = false;
    int m_linkError = 0;
    QString m_linkErrorName;
    QString m_lastErrorName;
    int m_appCount = 0;
    int m_bootloaderCount = 0;
    QString m_buildName = QString::fromLatin1(DEFAULT_BUILD_NAME);
    bool m_buildNameValid = true;
    QByteArray m_fwVersion;
    QByteArray m_replyBlock2;
    QByteArray m_replyBlock3;
};
