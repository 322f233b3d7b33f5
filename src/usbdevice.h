#pragma once

#include <QString>
#include <QVector>
#include <QtGlobal>

struct libusb_context;
struct libusb_device_handle;

// The only code that calls libusb: one context for the object's life, one open handle at a
// time, interface 0, bulk transfers on OUT 0x01 / IN 0x81. Every call that matters becomes a
// bool (true exactly when libusb returned 0) and records libusb's return code.
class UsbDevice
{
public:
    UsbDevice();
    ~UsbDevice();
    UsbDevice(const UsbDevice &) = delete;
    UsbDevice &operator=(const UsbDevice &) = delete;

    bool isPresent(quint16 vendorId, quint16 productId);
    // One look at the bus: vendor << 16 | product of every device, and whether the device of
    // the open handle is still among them. False when the list cannot be had.
    bool listDevices(QVector<quint32> *ids, bool *openDeviceListed);
    bool open(quint16 vendorId, quint16 productId);
    void close();
    bool claimInterface();
    bool write(const unsigned char *data, qint16 length, quint32 timeout);
    bool read(unsigned char *buffer, qint16 length, quint32 timeout);

    // False when libusb_init failed; initErrorName() names its error.
    bool available() const { return m_context != nullptr; }
    const char *initErrorName() const;
    static QString libusbVersion();

    int lastResult() const { return m_lastResult; }
    const char *lastErrorName() const;

private:
    bool transfer(unsigned char endpoint, unsigned char *data, qint16 length, quint32 timeout);

    libusb_context *m_context = nullptr;
    libusb_device_handle *m_handle = nullptr;
    bool m_opened = false;
    int m_lastResult = 0;
    int m_initResult = 0;
};
