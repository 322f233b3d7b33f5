#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

// The sensor on USB: application mode and its DFU bootloader (a serial port).
namespace SensorUsb {
constexpr quint16 VENDOR_ID = 0x1915;
constexpr quint16 APP_PRODUCT_ID = 0x5203;
constexpr quint16 DFU_PRODUCT_ID = 0x521F;

// libusb refused the link (-3) or another program holds it (-6): the user has to act.
inline bool isAccessError(int libusbError)
{
    return libusbError == -3 || libusbError == -6;
}
} // namespace SensorUsb

// Where a sensor sits on USB and who it is. Either part may be unknown (empty): a device
// without a serial number string, or a system that does not tell the port path.
struct SensorIdentity
{
    QString usbPath;      // bus and port numbers, as the system names them: "1-2.3"
    QString serialNumber; // the device's serial number string
    bool isKnown() const { return !usbPath.isEmpty() || !serialNumber.isEmpty(); }
    // Same sensor as far as both sides know: every part known on both sides is equal.
    bool matches(const SensorIdentity &other) const
    {
        if (!usbPath.isEmpty() && !other.usbPath.isEmpty() && usbPath != other.usbPath)
            return false;
        if (!serialNumber.isEmpty() && !other.serialNumber.isEmpty() &&
            serialNumber != other.serialNumber)
            return false;
        return true;
    }
};

// A bootloader's serial port.
struct BootloaderPort
{
    QString name;    // what a flasher opens: "/dev/ttyACM0" on Linux and macOS, "COM5" on Windows
    QString usbPath; // the USB port path of its device, when the system tells it
    QString serialNumber; // its device's serial number, when the system tells it
};

// The sensor as an update run sees it: looks at the bus, the link to a sensor in application
// mode, the DFU command. Looks are synchronous and cheap; everything that talks to the
// sensor answers later through a signal, never from inside the call.
class SensorLink : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // One look at the bus (no serial ports listed, no transfer). A link whose device has left
    // the bus or was swapped for another is dropped; a sensor that left forgets its build
    // name and version.
    virtual void scan() = 0;
    virtual int appSensorCount() const = 0;
    virtual int bootloaderCount() const = 0;
    // After a scan: the sensor in application mode (the first when there are several).
    virtual SensorIdentity appSensor() const = 0;
    // The bootloaders' serial ports. Costly: lists the system's serial ports.
    virtual QList<BootloaderPort> bootloaderPorts() = 0;

    // The link is open and claimed; its last version exchange brought the version.
    virtual bool linkOpen() const = 0;
    virtual bool versionRead() const = 0;
    // From the last version reply of the sensor now linked; once it has gone, the default
    // build a bootloader of unknown origin is taken for.
    virtual QString buildName() const = 0;
    virtual bool buildNameValid() const = 0;
    virtual QByteArray fwVersion() const = 0;
    // libusb's code and name of the last failed open or claim (0 when none failed), and the
    // name of the last failed step of any kind.
    virtual int linkError() const = 0;
    virtual QString linkErrorName() const = 0;
    virtual QString lastErrorName() const = 0;

    // Opens the link now if it is not open, with a version exchange; linkRetried follows.
    virtual void retryLink() = 0;
    // Sends the DFU command (0x12), opening the link first if needed; dfuCommandDone follows.
    virtual void sendDfuCommand() = 0;

signals:
    void linkRetried(bool open);
    void dfuCommandDone(bool sent, QString errorName);
    // A version exchange ended (at plug-in, on retry): versionRead() tells whether it worked.
    void versionExchanged();
    void usbRawError(int error, QString error_name);
    void updateFirmVer(QByteArray fwVersion);
    // Devices or ports came or went (the system's hot-plug events, where it has them): a
    // waiting run looks again at once instead of at its next poll.
    void busChanged();
};
