#pragma once

#include <QObject>
#include <QString>

struct udev;
struct udev_monitor;
class QSocketNotifier;

// What the system itself tells about USB devices and serial ports, without a word to the
// devices: the only code that calls libudev (Linux). Elsewhere nothing is known (empty
// strings) and no event comes.
namespace SystemDevices {
// The serial number string the kernel read at enumeration, of the USB device at usbPath.
QString usbSerialNumber(const QString &usbPath);
// The USB port path ("1-2.3") of the device behind a serial port ("ttyACM0").
QString usbPathOfTty(const QString &portName);
} // namespace SystemDevices

// The system's hot-plug events for USB devices and serial ports (a device plugged in brings
// several: its interfaces, its tty).
class HotplugEvents : public QObject
{
    Q_OBJECT
public:
    explicit HotplugEvents(QObject *parent = nullptr);
    ~HotplugEvents() override;
    // False where the system has no events for us: callers keep polling.
    bool active() const { return m_notifier != nullptr; }

    // Takes the events that are there now without waiting (as the notifier does): a caller
    // that looks at the bus anyway keeps the socket from filling up while the loop is busy.
    void receive();

signals:
    void changed();

private:
    struct udev *m_udev = nullptr;
    udev_monitor *m_monitor = nullptr;
    QSocketNotifier *m_notifier = nullptr;
};
