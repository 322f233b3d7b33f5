#include "sensor.h"

#include "versionreply.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMetaMethod>
#include <QMetaObject>
#include <QSerialPortInfo>
#include <QVector>

using VersionReply::BLOCK_SIZE;

namespace {
constexpr int LIBUSB_NO_DEVICE = -4; // LIBUSB_ERROR_NO_DEVICE
const char *const NO_DEVICE_NAME = "LIBUSB_ERROR_NO_DEVICE";

// The IN transfers of a version exchange, in order.
enum Read { STATUS = 1, BLOCK_1, BLOCK_2, BLOCK_3 };

// Cleared beyond what arrived, so that a short block reads as zeros.
QByteArray block(const QByteArray &data)
{
    return data.left(BLOCK_SIZE).leftJustified(BLOCK_SIZE, '\0');
}
} // namespace

void Sensor::retryLink()
{
    QMetaObject::invokeMethod(
        this, [this] { startRetry(); }, Qt::QueuedConnection);
}

void Sensor::sendDfuCommand()
{
    QMetaObject::invokeMethod(
        this, [this] { startDfuCommand(); }, Qt::QueuedConnection);
}

Sensor::Sensor(QObject *parent)
    : SensorLink(parent)
{
    connect(&m_usb, &UsbDevice::devicesChanged, this, &Sensor::noteBusChange);
}

void Sensor::connectNotify(const QMetaMethod &signal)
{
    if (signal != QMetaMethod::fromSignal(&SensorLink::busChanged) || m_hotplug)
        return;
    m_hotplug = std::make_unique<HotplugEvents>();
    connect(m_hotplug.get(), &HotplugEvents::changed, this, &Sensor::noteBusChange);
}

// Events nobody reads would only pile up in the socket. Looked at from the event loop: a
// receiver's destructor calls this with a signal lock held, and isSignalConnected() takes
// one too (the same one, when both objects hash to it: a hang).
void Sensor::disconnectNotify(const QMetaMethod &signal)
{
    if ((signal.isValid() && signal != QMetaMethod::fromSignal(&SensorLink::busChanged)) ||
        !m_hotplug || m_hotplugReviewQueued)
        return;
    m_hotplugReviewQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_hotplugReviewQueued = false;
            if (!isSignalConnected(QMetaMethod::fromSignal(&SensorLink::busChanged)))
                m_hotplug.reset();
        },
        Qt::QueuedConnection);
}

void Sensor::scan()
{
    lookAtBus();
    // Without libusb the serial ports are all there is to look at.
    if (!m_usb.available())
        listBootloaderPorts();
}

void Sensor::lookAtBus()
{
    if (m_hotplug)
        m_hotplug->receive();
    QVector<UsbDevice::Listed> devices;
    m_usb.listDevices(&devices);
    int apps = 0;
    int bootloaders = 0;
    bool openListed = false;
    QString firstAppPath;
    for (const UsbDevice::Listed &device : qAsConst(devices)) {
        if (device.vendorId != VENDOR_ID)
            continue;
        if (device.productId == APP_PRODUCT_ID && apps++ == 0)
            firstAppPath = device.usbPath;
        if (device.productId == DFU_PRODUCT_ID)
            bootloaders++;
        openListed = openListed || device.isOpenDevice;
    }
    const bool hadApp = m_appCount > 0;
    const bool hadSingle = m_appCount == 1;
    const SensorIdentity previous = m_appSensor;
    m_appCount = apps;
    if (m_usb.available())
        m_bootloaderCount = bootloaders;
    m_appSensor = SensorIdentity();
    if (apps > 0) {
        m_appSensor.usbPath = firstAppPath;
        m_appSensor.serialNumber = SystemDevices::usbSerialNumber(firstAppPath);
    }

    if (apps == 0) {
        // Gone (or in its bootloader): the next plug-in is a new sensor.
        dropLink(true);
        m_link = Link::None;
        if (hadApp)
            forget();
    } else if ((m_link == Link::Open && !openListed) ||
               (hadSingle && apps == 1 && previous.isKnown() && !previous.matches(m_appSensor))) {
        // Swapped or re-plugged between two looks: what we know is about a sensor that has
        // gone, and the one there now gets its own try.
        dropLink(true);
        m_link = Link::None;
        forget();
    }
}

bool Sensor::checkConnection(QList<BootloaderPort> *ports)
{
    lookAtBus();
    QList<BootloaderPort> listed;
    if (ports || m_appCount == 0 || !m_usb.available())
        listed = listBootloaderPorts();
    if (ports)
        *ports = listed;
    if (m_appCount > 0) {
        // Present counts as connected even if the link cannot be opened; the failure goes
        // out as usbRawError, once for this plug-in.
        if (m_link == Link::None && openDevice())
            startExchange();
        return true;
    }
    return !listed.isEmpty();
}

QList<BootloaderPort> Sensor::bootloaderPorts()
{
    return listBootloaderPorts();
}

// Listed only while the last look saw a bootloader on USB (listing them is costly), or
// always when libusb cannot tell; then the count is what was listed.
QList<BootloaderPort> Sensor::listBootloaderPorts()
{
    QList<BootloaderPort> result;
    if (m_usb.available() && m_bootloaderCount == 0)
        return result;
    const QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &port : ports) {
        if (port.vendorIdentifier() != VENDOR_ID || port.productIdentifier() != DFU_PRODUCT_ID)
            continue;
        BootloaderPort listed;
#ifdef Q_OS_WIN
        listed.name = port.portName();
#else
        // The DFU tool opens the path it is given; a bare "ttyACM0" is not one.
        listed.name = port.systemLocation();
#endif
        listed.usbPath = SystemDevices::usbPathOfTty(port.portName());
        listed.serialNumber = port.serialNumber();
        result.append(listed);
    }
    if (!m_usb.available())
        m_bootloaderCount = result.size();
    return result;
}

void Sensor::startRetry()
{
    if (m_exchanging) {
        m_retryAsked = true;
        return;
    }
    if (m_link == Link::Open && m_versionRead) {
        later([this] { emit linkRetried(true); });
        return;
    }
    dropLink(false);
    lookAtBus();
    if (m_appCount == 0 || !openDevice()) {
        later([this] { emit linkRetried(false); });
        return;
    }
    m_retryAsked = true;
    startExchange();
}

void Sensor::startDfuCommand()
{
    if (m_exchanging) {
        m_dfuAsked = true;
        return;
    }
    if (m_link == Link::Open) {
        writeDfuCommand();
        return;
    }
    if (!openDevice()) {
        const QString error = m_lastErrorName;
        later([this, error] { emit dfuCommandDone(false, error); });
        return;
    }
    m_dfuAsked = true;
    startExchange();
}

bool Sensor::openDevice()
{
    m_versionRead = false;
    if (!m_usb.open(VENDOR_ID, APP_PRODUCT_ID) || !m_usb.claimInterface()) {
        m_linkError = m_usb.lastResult();
        m_linkErrorName = QString::fromLatin1(m_usb.lastErrorName());
        m_link = Link::Failed;
        m_usb.close();
        // No version exchange on a link that is not ours.
        reportUsbError();
        return false;
    }
    m_link = Link::Open;
    m_linkError = 0;
    m_linkErrorName.clear();
    return true;
}

// The version exchange: 0x13, then the status byte and three blocks, each 500 ms at most, and
// each read only while the device is still there (a sensor that has gone answers nothing).
void Sensor::startExchange()
{
    m_exchanging = true;
    m_versionArrived = false;
    m_usb.write(QByteArray(1, char(VERSION_REQUEST)), TRANSFER_TIMEOUT_MS,
                [this](int result, const QByteArray &) {
                    if (result != 0)
                        reportUsbError();
                    qDebug() << "Sent ver cmd";
                    exchangeStep(STATUS);
                });
}

void Sensor::exchangeStep(int read)
{
    if (!m_exchanging)
        return;
    if (m_link != Link::Open) {
        endExchange();
        return;
    }
    m_usb.read(read == STATUS ? 1 : BLOCK_SIZE, TRANSFER_TIMEOUT_MS,
               [this, read](int result, const QByteArray &data) {
                   if (result != 0)
                       reportUsbError(); // may have ended the exchange: the sensor left
                   if (!m_exchanging)
                       return;
                   // Only a version that came is one: a lost block leaves none.
                   if (read == BLOCK_1 && result == 0 &&
                       data.size() >= VersionReply::VERSION_SIZE) {
                       const QByteArray bytes = block(data);
                       const VersionReply::Block1 block1 = VersionReply::decodeBlock1(
                           reinterpret_cast<const unsigned char *>(bytes.constData()), BLOCK_SIZE);
                       m_versionArrived = true;
                       m_fwVersion = block1.fwVersion;
                       qDebug() << m_fwVersion;
                       const QByteArray version = m_fwVersion;
                       later([this, version] { emit updateFirmVer(version); });
                       m_buildName = block1.buildName;
                       m_buildNameValid = block1.buildNameValid;
                       qDebug() << m_buildName;
                   }
                   // The version is what counts: the other pieces of the reply are kept.
                   if (read == BLOCK_2)
                       m_replyBlock2 = block(data);
                   if (read == BLOCK_3) {
                       m_replyBlock3 = block(data);
                       endExchange();
                       return;
                   }
                   exchangeStep(read + 1);
               });
}

void Sensor::endExchange()
{
    m_exchanging = false;
    m_versionRead = m_versionArrived && m_link == Link::Open;
    later([this] { emit versionExchanged(); });
    if (m_retryAsked) {
        m_retryAsked = false;
        const bool open = m_link == Link::Open;
        later([this, open] { emit linkRetried(open); });
    }
    if (m_dfuAsked) {
        m_dfuAsked = false;
        if (m_link == Link::Open) {
            writeDfuCommand();
        } else {
            const QString error = m_lastErrorName;
            later([this, error] { emit dfuCommandDone(false, error); });
        }
    }
}

void Sensor::writeDfuCommand()
{
    m_dfuWrites++;
    m_usb.write(QByteArray(1, char(DFU_COMMAND)), TRANSFER_TIMEOUT_MS,
                [this](int result, const QByteArray &) {
                    m_dfuWrites--;
                    if (result != 0) {
                        reportUsbError();
                        const QString error = m_lastErrorName;
                        later([this, error] { emit dfuCommandDone(false, error); });
                        return;
                    }
                    qDebug() << "Sent DFU command";
                    later([this] { emit dfuCommandDone(true, QString()); });
                });
}

void Sensor::reportUsbError()
{
    const int code = m_usb.lastResult();
    m_lastErrorName = QString::fromLatin1(m_usb.lastErrorName());
    const QString name = m_lastErrorName;
    later([this, code, name] { emit usbRawError(code, name); });
    // The device has gone: the next look opens whatever is plugged in then, afresh.
    if (code == LIBUSB_NO_DEVICE && m_link == Link::Open)
        dropLink(true);
}

// Transfers still out end unseen; whoever waits for them hears that they failed.
void Sensor::dropLink(bool gone)
{
    m_usb.close();
    if (m_link == Link::Open)
        m_link = Link::None;
    m_versionRead = false;
    if ((m_exchanging || m_dfuWrites > 0) && gone)
        m_lastErrorName = QString::fromLatin1(NO_DEVICE_NAME);
    if (m_exchanging)
        endExchange();
    for (; m_dfuWrites > 0; --m_dfuWrites) {
        const QString error = m_lastErrorName;
        later([this, error] { emit dfuCommandDone(false, error); });
    }
}

void Sensor::forget()
{
    m_fwVersion = QByteArray();
    m_replyBlock2 = QByteArray();
    m_replyBlock3 = QByteArray();
    // The next one is unknown, as at start: a bootloader found then is taken for the default.
    m_buildName = QString::fromLatin1(DEFAULT_BUILD_NAME);
    m_buildNameValid = true;
}

// Every signal goes out from the event loop, in the order it was decided, so that no
// handler runs inside one of our calls or in the middle of a transfer's end.
void Sensor::later(std::function<void()> emission)
{
    QMetaObject::invokeMethod(this, std::move(emission), Qt::QueuedConnection);
}

// One plug-in brings several events (libusb's and udev's, the device's and its tty's): they
// make one busChanged per turn of the event loop.
void Sensor::noteBusChange()
{
    if (m_busChangeQueued)
        return;
    m_busChangeQueued = true;
    later([this] {
        m_busChangeQueued = false;
        emit busChanged();
    });
}

QStringList Sensor::dfuPorts()
{
    lookAtBus();
    QStringList names;
    for (const BootloaderPort &port : listBootloaderPorts())
        names.append(port.name);
    return names;
}

QString Sensor::findDfuPort()
{
    return dfuPorts().value(0);
}
