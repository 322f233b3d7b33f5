#include "usbdevice.h"

#include <QDebug>

#include <libusb.h>

namespace {
constexpr int INTERFACE_NUMBER = 0;
constexpr unsigned char ENDPOINT_OUT = 0x01;
constexpr unsigned char ENDPOINT_IN = 0x81;

// libusb names 0 "LIBUSB_SUCCESS / LIBUSB_TRANSFER_COMPLETED" (the code doubles as a transfer
// status); our log lines and reports want the error code's own name.
const char *errorName(int code)
{
    return code == LIBUSB_SUCCESS ? "LIBUSB_SUCCESS" : libusb_error_name(code);
}
} // namespace

UsbDevice::UsbDevice()
{
    const int result = libusb_init(&m_context);
    if (result != LIBUSB_SUCCESS) {
        // Without a context every call into libusb would crash; keep none and fail every
        // operation with the code that explains why.
        m_context = nullptr;
        m_lastResult = result;
        m_initResult = result;
        qDebug() << "libusb_init failed :" << result << errorName(result);
    }
}

UsbDevice::~UsbDevice()
{
    close();
    if (m_context)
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

bool UsbDevice::listDevices(QVector<quint32> *ids, bool *openDeviceListed)
{
    ids->clear();
    *openDeviceListed = false;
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
        ids->append(quint32(descriptor.idVendor) << 16 | descriptor.idProduct);
        if (list[i] == openDevice)
            *openDeviceListed = true;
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
    libusb_close(m_handle);
    m_handle = nullptr;
    m_opened = false;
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

bool UsbDevice::write(const unsigned char *data, qint16 length, quint32 timeout)
{
    // libusb takes a non-const buffer for both directions; an OUT transfer only reads it.
    return transfer(ENDPOINT_OUT, const_cast<unsigned char *>(data), length, timeout);
}

bool UsbDevice::read(unsigned char *buffer, qint16 length, quint32 timeout)
{
    return transfer(ENDPOINT_IN, buffer, length, timeout);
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

bool UsbDevice::transfer(unsigned char endpoint, unsigned char *data, qint16 length,
                         quint32 timeout)
{
    if (!m_handle) {
        // Nothing is open (or there is no context at all): fail without touching libusb.
        if (m_context)
            m_lastResult = LIBUSB_ERROR_NO_DEVICE;
        return false;
    }
    int transferred = 0;
    m_lastResult = libusb_bulk_transfer(m_handle, endpoint, data, length, &transferred, timeout);
    return m_lastResult == LIBUSB_SUCCESS;
}
