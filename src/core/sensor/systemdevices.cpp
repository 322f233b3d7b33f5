/*
 * Looks up a USB device's serial number and the USB device behind a serial port through libudev,
 * and turns udev's hot-plug events into a Qt signal. Each lookup makes its own context and drops
 * it on return, so lookups share no state. HotplugEvents keeps one context and monitor for its
 * whole life; its notifier and direct callers both end in receive().
 */
#include "systemdevices.h"

#include <QSocketNotifier>

#ifdef ORVIK_HAVE_UDEV
#include <libudev.h>

#include <memory>

namespace {
struct UdevUnref
{
    // unique_ptr skips the deleter for null, so a failed lookup needs no cleanup; locals go in
    // reverse order, the device before its context.
    void operator()(struct udev *context) const { udev_unref(context); }
    void operator()(udev_device *device) const { udev_device_unref(device); }
};
using Udev = std::unique_ptr<struct udev, UdevUnref>;
using UdevDevice = std::unique_ptr<udev_device, UdevUnref>;
} // namespace

QString SystemDevices::usbSerialNumber(const QString &usbPath)
{
    if (usbPath.isEmpty())
        return QString();
    const Udev context(udev_new());
    if (!context)
        return QString();
    const UdevDevice device(
        udev_device_new_from_subsystem_sysname(context.get(), "usb", qPrintable(usbPath)));
    // The string belongs to the device, so it is copied into a QString before the device is
    // released.
    const char *serial = device ? udev_device_get_sysattr_value(device.get(), "serial") : nullptr;
    return serial ? QString::fromUtf8(serial).trimmed() : QString();
}

// Asking for devtype "usb_device" climbs past the interface: ttyACM0 on interface 1-2.3:1.0 gives
// "1-2.3".
QString SystemDevices::usbPathOfTty(const QString &portName)
{
    const Udev context(udev_new());
    if (!context)
        return QString();
    const UdevDevice tty(
        udev_device_new_from_subsystem_sysname(context.get(), "tty", qPrintable(portName)));
    // Owned by the tty's device: not unreferenced on its own.
    udev_device *usb =
        tty ? udev_device_get_parent_with_subsystem_devtype(tty.get(), "usb", "usb_device")
            : nullptr;
    const char *name = usb ? udev_device_get_sysname(usb) : nullptr;
    return name ? QString::fromUtf8(name) : QString();
}

HotplugEvents::HotplugEvents(QObject *parent)
    : QObject(parent)
{
    m_udev = udev_new();
    if (!m_udev)
        return;
    // The events as udev has processed them: the device's node and properties exist by then.
    m_monitor = udev_monitor_new_from_netlink(m_udev, "udev");
    // A failure here leaves m_notifier null, so active() is false; the destructor still releases
    // the monitor and context.
    if (!m_monitor ||
        udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "usb", nullptr) < 0 ||
        udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "tty", nullptr) < 0 ||
        udev_monitor_enable_receiving(m_monitor) < 0)
        return;
    const int fd = udev_monitor_get_fd(m_monitor);
    if (fd < 0)
        return;
    m_notifier = new QSocketNotifier(qintptr(fd), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &HotplugEvents::receive);
}

HotplugEvents::~HotplugEvents()
{
    // Goes first, before the monitor's release closes the descriptor it watches; as a child it
    // would otherwise outlive it.
    delete m_notifier;
    if (m_monitor)
        udev_monitor_unref(m_monitor);
    if (m_udev)
        udev_unref(m_udev);
}

void HotplugEvents::receive()
{
    if (!m_monitor)
        return;
    // The monitor's socket does not block: take everything that is there.
    bool any = false;
    while (udev_device *device = udev_monitor_receive_device(m_monitor)) {
        udev_device_unref(device);
        any = true;
    }
    // One signal per batch: three waiting events give one changed(), an empty socket none.
    if (any)
        emit changed();
}

#else

QString SystemDevices::usbSerialNumber(const QString &)
{
    return QString();
}

QString SystemDevices::usbPathOfTty(const QString &)
{
    return QString();
}

HotplugEvents::HotplugEvents(QObject *parent)
    : QObject(parent)
{}

HotplugEvents::~HotplugEvents() = default;

void HotplugEvents::receive() {}

#endif
