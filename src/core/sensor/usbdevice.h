#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVector>
#include <QtGlobal>

#include <functional>

struct libusb_context;
struct libusb_device_handle;
struct libusb_transfer;
class QSocketNotifier;

// The only code that calls libusb: one context for the object's life, one open handle at a
// time, interface 0, bulk transfers on OUT 0x01 / IN 0x81. Open and claim are quick calls
// that become a bool (true exactly when libusb returned 0) and record libusb's return code.
// Transfers are asynchronous and driven by this thread's event loop: libusb's file
// descriptors are watched with socket notifiers and its events handled without waiting, so
// no call here blocks the loop while a device takes its time to answer.
class UsbDevice : public QObject
{
    Q_OBJECT
public:
    // One device as a look at the bus saw it.
    struct Listed
    {
        quint16 vendorId = 0;
        quint16 productId = 0;
        QString usbPath;           // "1-2.3": bus, then the port numbers from the root hub
        bool isOpenDevice = false; // the device of the open handle
    };

    // A transfer's end: libusb's code (0 on success) and, for a read, the bytes that came.
    using Done = std::function<void(int result, const QByteArray &data)>;

    explicit UsbDevice(QObject *parent = nullptr);
    ~UsbDevice() override;

    bool isPresent(quint16 vendorId, quint16 productId);
    // One look at the bus: every device, in libusb's order. False when the list cannot be had.
    bool listDevices(QVector<Listed> *devices);
    bool open(quint16 vendorId, quint16 productId);
    // Ends the open handle's transfers unreported, then closes it.
    void close();
    bool claimInterface();

    // Bulk transfers, submitted now; done runs later from the event loop, never inside the
    // call, also when the transfer could not even be submitted. Not for a transfer that
    // close() ended first. Each end records its code as lastResult().
    void write(const QByteArray &data, quint32 timeout, Done done);
    void read(int length, quint32 timeout, Done done);

    // False when libusb_init failed; initErrorName() names its error.
    bool available() const { return m_context != nullptr; }
    const char *initErrorName() const;
    static QString libusbVersion();
    int lastResult() const { return m_lastResult; }
    const char *lastErrorName() const;

signals:
    // libusb saw a device arrive or leave (where it tells; its device list is up to date).
    void devicesChanged();

private:
    struct Transfer;

    void submit(unsigned char endpoint, QByteArray buffer, quint32 timeout, Done done);
    void finishLater(Transfer *transfer, int result);
    void handleEvents();
    void deliver();
    void watch(int fd, short events, bool device);
    void unwatch(int fd);
    void updateWatches();
    void scheduleTimeout();
    void drain(libusb_device_handle *handle, int maxMs);
    int inFlight(libusb_device_handle *handle) const;

    static void transferCallback(libusb_transfer *transfer);
    static void fdAdded(int fd, short events, void *self);
    static void fdRemoved(int fd, void *self);

    struct Watch
    {
        QSocketNotifier *read = nullptr;
        QSocketNotifier *write = nullptr;
        bool device = false; // a device's fd: it has something to say only while transfers are out
    };

    libusb_context *m_context = nullptr;
    libusb_device_handle *m_handle = nullptr;
    bool m_opened = false;
    int m_lastResult = 0;
    int m_initResult = 0;
    quint64 m_generation = 0; // transfers of a closed handle end unseen

    QHash<int, Watch> m_watches;
    bool m_pollfds = false; // libusb tells its file descriptors (not on every system)
    QTimer m_timeoutTimer;  // libusb's next own timeout
    QTimer m_fallbackPoll;  // where there are no file descriptors to watch
    QVector<Transfer *> m_inFlight;
    QVector<Transfer *> m_finished;
    QVector<libusb_device_handle *> m_closing; // closed once their last transfer ended
    bool m_delivering = false;
    bool m_deliverQueued = false;
    int m_hotplug = 0;
};
