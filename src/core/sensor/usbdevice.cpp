#include "usbdevice.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QThread>

#include <libusb.h>

#include <memory>

#ifdef Q_OS_UNIX
#include <poll.h>
#endif

namespace {
constexpr int INTERFACE_NUMBER = 0;
constexpr unsigned char ENDPOINT_OUT = 0x01;
constexpr unsigned char ENDPOINT_IN = 0x81;
// Where libusb has no file descriptors to watch, its events are handled this often while
// transfers are out.
constexpr int FALLBACK_POLL_MS = 5;
// Cancelled transfers end at once on a real bus; close() waits at most this long for them
// and otherwise closes their handle when the last one has ended.
constexpr int CLOSE_DRAIN_MS = 20;
constexpr int EXIT_DRAIN_MS = 500;

// libusb names 0 "LIBUSB_SUCCESS / LIBUSB_TRANSFER_COMPLETED" (the code doubles as a transfer
// status); our log lines and reports want the error code's own name.
const char *errorName(int code)
{
    return code == LIBUSB_SUCCESS ? "LIBUSB_SUCCESS" : libusb_error_name(code);
}

// The code a synchronous bulk transfer returns for the same end, so that callers see the
// same results as before.
int resultOf(libusb_transfer_status status)
{
    switch (status) {
    case LIBUSB_TRANSFER_COMPLETED:
        return LIBUSB_SUCCESS;
    case LIBUSB_TRANSFER_TIMED_OUT:
        return LIBUSB_ERROR_TIMEOUT;
    case LIBUSB_TRANSFER_STALL:
        return LIBUSB_ERROR_PIPE;
    case LIBUSB_TRANSFER_OVERFLOW:
        return LIBUSB_ERROR_OVERFLOW;
    case LIBUSB_TRANSFER_NO_DEVICE:
        return LIBUSB_ERROR_NO_DEVICE;
    case LIBUSB_TRANSFER_ERROR:
    case LIBUSB_TRANSFER_CANCELLED:
        break;
    }
    return LIBUSB_ERROR_IO;
}

// As Linux names the device in sysfs: "<bus>-<port>[.<port>...]".
QString usbPathOf(libusb_device *device)
{
    uint8_t ports[8] = {};
    const int depth = libusb_get_port_numbers(device, ports, int(sizeof ports));
    if (depth <= 0)
        return QString();
    QString path = QString::number(libusb_get_bus_number(device)) + QLatin1Char('-');
    for (int i = 0; i < depth; ++i) {
        if (i > 0)
            path += QLatin1Char('.');
        path += QString::number(ports[i]);
    }
    return path;
}

int LIBUSB_CALL hotplugCallback(libusb_context *, libusb_device *, libusb_hotplug_event, void *self)
{
    // Inside libusb's event handling: tell the world once that has ended.
    QMetaObject::invokeMethod(static_cast<UsbDevice *>(self), &UsbDevice::devicesChanged,
                              Qt::QueuedConnection);
    return 0;
}
} // namespace

struct UsbDevice::Transfer
{
    UsbDevice *owner = nullptr;
    libusb_transfer *transfer = nullptr;
    libusb_device_handle *handle = nullptr;
    quint64 generation = 0;
    bool in = false;
    QByteArray buffer;
    int actualLength = 0;
    int result = 0;
    Done done;
};

UsbDevice::UsbDevice(QObject *parent)
    : QObject(parent)
{
    m_timeoutTimer.setSingleShot(true);
    m_timeoutTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_timeoutTimer, &QTimer::timeout, this, &UsbDevice::handleEvents);
    m_fallbackPoll.setInterval(FALLBACK_POLL_MS);
    connect(&m_fallbackPoll, &QTimer::timeout, this, &UsbDevice::handleEvents);

    const int result = libusb_init(&m_context);
    if (result != LIBUSB_SUCCESS) {
        // Without a context every call into libusb would crash; keep none and fail every
        // operation with the code that explains why.
        m_context = nullptr;
        m_lastResult = result;
        m_initResult = result;
        qDebug() << "libusb_init failed :" << result << errorName(result);
        return;
    }

    // libusb's own descriptors (its event and timer fds) are watched for the object's life;
    // those added later belong to open devices.
    if (const libusb_pollfd **fds = libusb_get_pollfds(m_context)) {
        m_pollfds = true;
        for (const libusb_pollfd **fd = fds; *fd; ++fd)
            watch((*fd)->fd, (*fd)->events, false);
        libusb_free_pollfds(fds);
        libusb_set_pollfd_notifiers(m_context, &UsbDevice::fdAdded, &UsbDevice::fdRemoved, this);
    }
    if (libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG)) {
        libusb_hotplug_register_callback(m_context,
                                         libusb_hotplug_event(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED |
                                                              LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
                                         libusb_hotplug_flag(0), LIBUSB_HOTPLUG_MATCH_ANY,
                                         LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
                                         hotplugCallback, this, &m_hotplug);
    }
}

UsbDevice::~UsbDevice()
{
    close();
    if (!m_context)
        return;
    for (libusb_device_handle *handle : qAsConst(m_closing))
        drain(handle, EXIT_DRAIN_MS);
    for (libusb_device_handle *handle : qAsConst(m_closing))
        libusb_close(handle);
    m_closing.clear();
    qDeleteAll(m_finished);
    m_finished.clear();
    if (m_hotplug)
        libusb_hotplug_deregister_callback(m_context, m_hotplug);
    libusb_set_pollfd_notifiers(m_context, nullptr, nullptr, nullptr);
    libusb_exit(m_context);
}

bool UsbDevice::isPresent(quint16 vendorId, quint16 productId)
{
    if (!m_context)
        return false;

    libusb_device **list = nullptr;
    const ssize_t count = libusb_get_device_list(m_context, &list);
    bool found = false;
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor descriptor = {};
        libusb_get_device_descriptor(list[i], &descriptor);
        if (descriptor.idVendor == vendorId && descriptor.idProduct == productId)
            found = true;
    }
    if (count >= 0)
        libusb_free_device_list(list, 1);
    return found;
}

bool UsbDevice::listDevices(QVector<Listed> *devices)
{
    devices->clear();
    if (!m_context)
        return false;

    libusb_device **list = nullptr;
    const ssize_t count = libusb_get_device_list(m_context, &list);
    if (count < 0)
        return false;
    // A device that left the bus and came back is a new libusb_device, even at the same
    // address: comparing the objects tells a swapped sensor from the one we hold.
    libusb_device *openDevice = m_handle ? libusb_get_device(m_handle) : nullptr;
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor descriptor = {};
        if (libusb_get_device_descriptor(list[i], &descriptor) != LIBUSB_SUCCESS)
            continue;
        Listed device;
        device.vendorId = descriptor.idVendor;
        device.productId = descriptor.idProduct;
        device.usbPath = usbPathOf(list[i]);
        device.isOpenDevice = list[i] == openDevice;
        devices->append(device);
    }
    libusb_free_device_list(list, 1);
    return true;
}

bool UsbDevice::open(quint16 vendorId, quint16 productId)
{
    if (!m_context)
        return false;

    libusb_device **list = nullptr;
    const ssize_t count = libusb_get_device_list(m_context, &list);

    // One handle at a time: the old one goes even if nothing matches this time.
    close();

    bool opened = false;
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor descriptor = {};
        m_lastResult = libusb_get_device_descriptor(list[i], &descriptor);
        if (descriptor.idVendor != vendorId || descriptor.idProduct != productId)
            continue;

        m_lastResult = libusb_open(list[i], &m_handle);
        qDebug() << "Opened device :" << errorName(m_lastResult);
        if (m_lastResult == LIBUSB_SUCCESS) {
            m_opened = true;
            opened = true;
        } else {
            m_handle = nullptr;
        }
        break;
    }

    if (count >= 0)
        libusb_free_device_list(list, 1);
    return opened;
}

void UsbDevice::close()
{
    if (!m_opened)
        return;
    libusb_device_handle *handle = m_handle;
    m_handle = nullptr;
    m_opened = false;
    m_generation++;

    // libusb frees nothing that is still in flight: cancel, and close once all have ended.
    for (Transfer *transfer : qAsConst(m_inFlight)) {
        if (transfer->handle == handle)
            libusb_cancel_transfer(transfer->transfer);
    }
    drain(handle, CLOSE_DRAIN_MS);
    if (inFlight(handle) == 0)
        libusb_close(handle);
    else
        m_closing.append(handle);
    if (!m_finished.isEmpty() && !m_deliverQueued) {
        m_deliverQueued = true;
        QMetaObject::invokeMethod(this, &UsbDevice::deliver, Qt::QueuedConnection);
    }
    updateWatches();
}

bool UsbDevice::claimInterface()
{
    if (!m_handle) {
        if (m_context)
            m_lastResult = LIBUSB_ERROR_NO_DEVICE;
        qDebug() << "Error claiming interface";
        return false;
    }
    m_lastResult = libusb_claim_interface(m_handle, INTERFACE_NUMBER);
    if (m_lastResult != LIBUSB_SUCCESS)
        qDebug() << "Error claiming interface";
    return m_lastResult == LIBUSB_SUCCESS;
}

void UsbDevice::write(const QByteArray &data, quint32 timeout, Done done)
{
    submit(ENDPOINT_OUT, data, timeout, std::move(done));
}

void UsbDevice::read(int length, quint32 timeout, Done done)
{
    submit(ENDPOINT_IN, QByteArray(length, '\0'), timeout, std::move(done));
}

void UsbDevice::submit(unsigned char endpoint, QByteArray buffer, quint32 timeout, Done done)
{
    auto *transfer = new Transfer;
    transfer->owner = this;
    transfer->handle = m_handle;
    transfer->generation = m_generation;
    transfer->in = endpoint & LIBUSB_ENDPOINT_IN;
    transfer->buffer = std::move(buffer);
    transfer->done = std::move(done);
    if (!m_handle) {
        // Nothing is open (or there is no context at all): fail without touching libusb.
        finishLater(transfer, m_context ? int(LIBUSB_ERROR_NO_DEVICE) : m_initResult);
        return;
    }

    transfer->transfer = libusb_alloc_transfer(0);
    if (!transfer->transfer) {
        finishLater(transfer, LIBUSB_ERROR_NO_MEM);
        return;
    }
    libusb_fill_bulk_transfer(transfer->transfer, m_handle, endpoint,
                              reinterpret_cast<unsigned char *>(transfer->buffer.data()),
                              transfer->buffer.size(), &UsbDevice::transferCallback, transfer,
                              timeout);
    const int result = libusb_submit_transfer(transfer->transfer);
    if (result != LIBUSB_SUCCESS) {
        libusb_free_transfer(transfer->transfer);
        transfer->transfer = nullptr;
        finishLater(transfer, result);
        return;
    }
    m_inFlight.append(transfer);
    updateWatches();
    scheduleTimeout();
}

void UsbDevice::finishLater(Transfer *transfer, int result)
{
    transfer->result = result;
    m_finished.append(transfer);
    if (!m_deliverQueued) {
        m_deliverQueued = true;
        QMetaObject::invokeMethod(this, &UsbDevice::deliver, Qt::QueuedConnection);
    }
}

// Called by libusb inside its event handling: only note the end; deliver() reports it.
void UsbDevice::transferCallback(libusb_transfer *libusbTransfer)
{
    auto *transfer = static_cast<Transfer *>(libusbTransfer->user_data);
    UsbDevice *self = transfer->owner;
    self->m_inFlight.removeOne(transfer);
    transfer->result = resultOf(libusbTransfer->status);
    transfer->actualLength = libusbTransfer->actual_length;
    libusb_free_transfer(libusbTransfer);
    transfer->transfer = nullptr;
    self->m_finished.append(transfer);
}

void UsbDevice::handleEvents()
{
    if (!m_context)
        return;
    timeval zero = {0, 0};
    libusb_handle_events_timeout_completed(m_context, &zero, nullptr);
    deliver();
}

void UsbDevice::deliver()
{
    m_deliverQueued = false;
    // A done that closes or submits lands here again: the outer loop reports what follows.
    if (m_delivering)
        return;
    m_delivering = true;
    while (!m_finished.isEmpty()) {
        std::unique_ptr<Transfer> transfer(m_finished.takeFirst());
        if (transfer->generation != m_generation || !transfer->done)
            continue;
        m_lastResult = transfer->result;
        const QByteArray data =
            transfer->in ? transfer->buffer.left(transfer->actualLength) : QByteArray();
        transfer->done(transfer->result, data);
    }
    m_delivering = false;

    for (int i = m_closing.size() - 1; i >= 0; --i) {
        if (inFlight(m_closing.at(i)) == 0)
            libusb_close(m_closing.takeAt(i));
    }
    updateWatches();
    scheduleTimeout();
}

void UsbDevice::fdAdded(int fd, short events, void *self)
{
    auto *device = static_cast<UsbDevice *>(self);
    QMetaObject::invokeMethod(
        device, [device, fd, events] { device->watch(fd, events, true); },
        QThread::currentThread() == device->thread() ? Qt::DirectConnection : Qt::QueuedConnection);
}

void UsbDevice::fdRemoved(int fd, void *self)
{
    auto *device = static_cast<UsbDevice *>(self);
    QMetaObject::invokeMethod(
        device, [device, fd] { device->unwatch(fd); },
        QThread::currentThread() == device->thread() ? Qt::DirectConnection : Qt::QueuedConnection);
}

void UsbDevice::watch(int fd, short events, bool device)
{
    unwatch(fd);
    Watch watch;
    watch.device = device;
#ifdef Q_OS_UNIX
    if (events & POLLIN) {
        watch.read = new QSocketNotifier(qintptr(fd), QSocketNotifier::Read, this);
        connect(watch.read, &QSocketNotifier::activated, this, &UsbDevice::handleEvents);
    }
    if (events & POLLOUT) {
        watch.write = new QSocketNotifier(qintptr(fd), QSocketNotifier::Write, this);
        connect(watch.write, &QSocketNotifier::activated, this, &UsbDevice::handleEvents);
    }
#else
    Q_UNUSED(events);
#endif
    m_watches.insert(fd, watch);
    updateWatches();
}

void UsbDevice::unwatch(int fd)
{
    const Watch watch = m_watches.take(fd);
    for (QSocketNotifier *notifier : {watch.read, watch.write}) {
        if (!notifier)
            continue;
        // It may be the notifier whose signal is being handled right now.
        notifier->setEnabled(false);
        notifier->deleteLater();
    }
}

// An idle device's fd has nothing to reap: watched only while transfers are out.
void UsbDevice::updateWatches()
{
    const bool busy = !m_inFlight.isEmpty();
    for (const Watch &watch : qAsConst(m_watches)) {
        if (!watch.device)
            continue;
        for (QSocketNotifier *notifier : {watch.read, watch.write}) {
            if (notifier)
                notifier->setEnabled(busy);
        }
    }
    if (!m_pollfds && busy && !m_fallbackPoll.isActive())
        m_fallbackPoll.start();
    else if (!busy)
        m_fallbackPoll.stop();
}

// Where libusb keeps its timeouts in a timer fd this finds none; elsewhere its next
// timeout becomes ours.
void UsbDevice::scheduleTimeout()
{
    if (!m_context)
        return;
    timeval next = {0, 0};
    if (libusb_get_next_timeout(m_context, &next) == 1) {
        const qint64 ms = qint64(next.tv_sec) * 1000 + (next.tv_usec + 999) / 1000;
        m_timeoutTimer.start(int(qMin<qint64>(ms, 60000)));
    } else {
        m_timeoutTimer.stop();
    }
}

void UsbDevice::drain(libusb_device_handle *handle, int maxMs)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (inFlight(handle) > 0 && elapsed.elapsed() < maxMs) {
        timeval slice = {0, 1000};
        libusb_handle_events_timeout_completed(m_context, &slice, nullptr);
    }
}

int UsbDevice::inFlight(libusb_device_handle *handle) const
{
    int count = 0;
    for (const Transfer *transfer : m_inFlight) {
        if (transfer->handle == handle)
            count++;
    }
    return count;
}

const char *UsbDevice::initErrorName() const
{
    return errorName(m_initResult);
}

QString UsbDevice::libusbVersion()
{
    const libusb_version *version = libusb_get_version();
    return QStringLiteral("%1.%2.%3.%4%5")
        .arg(version->major)
        .arg(version->minor)
        .arg(version->micro)
        .arg(version->nano)
        .arg(QString::fromLatin1(version->rc));
}

const char *UsbDevice::lastErrorName() const
{
    return errorName(m_lastResult);
}
