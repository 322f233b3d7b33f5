#pragma once

#include "sensorlink.h"
#include "systemdevices.h"
#include "usbdevice.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// The one sensor: application mode (1915:5203, one-byte commands over bulk transfers) or its
// DFU bootloader (1915:521F, a serial port). Everything that talks to the sensor runs on the
// event loop, and every signal comes from the event loop, never from inside a call.
class Sensor : public SensorLink
{
    Q_OBJECT
public:
    static constexpr quint16 VENDOR_ID = SensorUsb::VENDOR_ID;
    static constexpr quint16 APP_PRODUCT_ID = SensorUsb::APP_PRODUCT_ID;
    static constexpr quint16 DFU_PRODUCT_ID = SensorUsb::DFU_PRODUCT_ID;
    static constexpr unsigned char VERSION_REQUEST = 0x13;
    static constexpr unsigned char DFU_COMMAND = 0x12;
    static constexpr quint32 TRANSFER_TIMEOUT_MS = 500;
    static constexpr const char *DEFAULT_BUILD_NAME = "Kovra";

    explicit Sensor(QObject *parent = nullptr);

    // The lamp's look: true when a sensor is on USB in application mode (its link is opened
    // once per plug-in, and its version exchange starts) or, failing that, when a
    // bootloader's serial port is listed. ports, when given, receives the bootloader ports'
    // names that the same look found.
    bool checkConnection(QList<BootloaderPort> *ports = nullptr);

    void scan() override;
    int appSensorCount() const override { return m_appCount; }
    int bootloaderCount() const override { return m_bootloaderCount; }
    SensorIdentity appSensor() const override { return m_appSensor; }
    QList<BootloaderPort> bootloaderPorts() override;

    bool linkOpen() const override { return m_link == Link::Open; }
    bool versionRead() const override { return m_link == Link::Open && m_versionRead; }
    // "Kovra" until a version was read, and again once the sensor it came from has gone.
    QString buildName() const override { return m_buildName; }
    // False when the last reply's name was not valid UTF-8: such a name matches nothing.
    bool buildNameValid() const override { return m_buildNameValid; }
    QByteArray fwVersion() const override { return m_fwVersion; }
    int linkError() const override { return m_linkError; }
    QString linkErrorName() const override { return m_linkErrorName; }
    QString lastErrorName() const override { return m_lastErrorName; }

    // False when libusb could not start; usbInitError() then names libusb's error. Without
    // libusb the serial ports are the only look at the bus.
    bool usbAvailable() const { return m_usb.available(); }
    QString usbInitError() const { return QString::fromLatin1(m_usb.initErrorName()); }

    // A scan, then the bootloader ports' names.
    QStringList dfuPorts();
    QString findDfuPort();

    // Both start from the event loop once the call has returned.
    void retryLink() override;
    void sendDfuCommand() override;

protected:
    // The system's hot-plug events are watched only while someone listens to busChanged.
    void connectNotify(const QMetaMethod &signal) override;
    void disconnectNotify(const QMetaMethod &signal) override;

private:
    enum class Link { None, Open, Failed };

    void startRetry();
    void startDfuCommand();
    void lookAtBus();
    bool openDevice();
    void startExchange();
    void exchangeStep(int read);
    void endExchange();
    void writeDfuCommand();
    void reportUsbError();
    void dropLink(bool gone);
    void forget();
    void later(std::function<void()> emission);
    void noteBusChange();
    QList<BootloaderPort> listBootloaderPorts();

    UsbDevice m_usb;
    std::unique_ptr<HotplugEvents> m_hotplug;
    Link m_link = Link::None;
    bool m_versionRead = false;
    bool m_exchanging = false;
    bool m_versionArrived = false;
    bool m_retryAsked = false; // answer linkRetried when the exchange ends
    bool m_dfuAsked = false;   // send the DFU command when the exchange ends
    int m_dfuWrites = 0;       // DFU commands in flight
    bool m_busChangeQueued = false;
    bool m_hotplugReviewQueued = false;
    int m_linkError = 0;
    QString m_linkErrorName;
    QString m_lastErrorName;
    int m_appCount = 0;
    int m_bootloaderCount = 0;
    SensorIdentity m_appSensor;
    QString m_buildName = QString::fromLatin1(DEFAULT_BUILD_NAME);
    bool m_buildNameValid = true;
    QByteArray m_fwVersion;
    QByteArray m_replyBlock2;
    QByteArray m_replyBlock3;
};
