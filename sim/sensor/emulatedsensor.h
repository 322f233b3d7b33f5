#pragma once

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVector>

#include <functional>
#include <memory>

// The sensor, emulated at the OS boundary with umockdev: the real libusb enumerates it and
// talks to it through usbfs, the real QSerialPortInfo lists its DFU port.
//
// Use:
//  - The process must run under umockdev-wrapper (or umockdev-run), else hot-plug uevents
//    fail. Construct the EmulatedSensor before the first libusb_init of the process (i.e.
//    before any Sensor/UsbDevice exists) and destroy every libusb context before it: the
//    testbed lives exactly as long as this object, and a later testbed needs a fresh context.
//  - Child processes started while it lives inherit the testbed (LD_PRELOAD, UMOCKDEV_DIR);
//    their ioctls are answered here, in this process.
//
// Units: every plugged sensor is a unit with a stable id (0, 1, ...), whatever mode it is in.
//  - Application mode: USB 1915:5203, interface 0, bulk OUT 0x01 / IN 0x81. On a transfer
//    starting with 0x13 it queues its reply: 1 byte (0x00), block 1 (3 version bytes and the
//    build name NUL padded to 5), block 2, block 3. Each IN transfer takes the next queued
//    piece, truncated to the length asked for; with nothing queued an IN transfer stays
//    pending, so libusb times out for real and discards it. On 0x12 the unit leaves the bus
//    after rebootDelay() and comes back in DFU mode.
//  - DFU mode: USB 1915:521F with a cdc_acm interface and a tty "ttyACM<n>". Every
//    enumeration takes a fresh n (ttyACM0, ttyACM1, ...): umockdev cannot re-add a tty name.
//    Bytes written to /dev/ttyACM<n> are handed to the unit's bootloader (see
//    setBootloaderFactory); what it returns is sent back to the port.
//  - Each enumeration also takes a fresh USB device number; handles on a node whose device
//    has gone fail with ENODEV (libusb: LIBUSB_ERROR_NO_DEVICE).
//
// Threads: the usbfs handler runs on umockdev's worker thread; re-enumeration after 0x12 is
// scheduled on that thread's main context. Each DFU port has a reader thread that calls its
// bootloader, one call at a time. All public functions are thread-safe and may be called from
// a bootloader too. Signals are delivered through this object's thread's event loop (queued).
//
// QSerialPort locks a port with a file in the system's lock directory, which no testbed
// covers: processes that open their own emulated ttyACM0 at the same time refuse each other
// (give such ctest tests a common RESOURCE_LOCK).
class EmulatedSensor : public QObject
{
    Q_OBJECT
public:
    static constexpr int ALL_UNITS = -1;

    enum class Mode { Absent, Application, Bootloader };
    Q_ENUM(Mode)

    struct Firmware
    {
        QByteArray version = QByteArray("\x01\x02\x03", 3); // 3 raw bytes
        QByteArray buildName = QByteArray("Kovra");         // up to 5 bytes, NUL padded to 5
        QByteArray block2 = QByteArray("BLOCK-2.", 8);      // 8 bytes, padded/truncated
        QByteArray block3 = QByteArray("BLOCK-3.", 8);      // 8 bytes, padded/truncated
    };

    // Misbehaviour of units in application mode. Read indexes count the IN transfers since
    // the last 0x13 on that unit, from 1 (1: the status byte, 2: block 1, 3: block 2, ...).
    struct Faults
    {
        QSet<int> silentReads;         // never answered: libusb times out; the piece is lost
        QMap<int, int> shortReads;     // read index -> bytes delivered (fewer than asked)
        bool claimBusy = false;        // USBDEVFS_CLAIMINTERFACE fails with EBUSY
        bool stallWrites = false;      // OUT transfers end with -EPIPE; commands are not seen
        bool ignoreDfuCommand = false; // 0x12 is recorded but the unit stays in app mode
    };

    enum class UrbOutcome { Pending, Completed, TimedOut, Stalled, NoDevice };
    Q_ENUM(UrbOutcome)

    // One bulk transfer as it crossed usbfs.
    struct Urb
    {
        int unit = -1;
        quint8 endpoint = 0; // 0x01 OUT, 0x81 IN
        int requested = 0;   // buffer length given by the host
        QByteArray data;     // OUT: bytes sent; IN: bytes delivered
        UrbOutcome outcome = UrbOutcome::Pending;
        qint64 pendingMs = -1; // submit to discard, for timed-out transfers
        bool isIn() const { return endpoint & 0x80; }
    };

    class Bootloader
    {
    public:
        virtual ~Bootloader() = default;
        // Bytes the host wrote to the port (in arbitrary chunks); returns bytes to send back.
        virtual QByteArray received(const QByteArray &data) = 0;

        // A piece of the answer, not to be sent before dueUs (steady clock, microseconds).
        struct Reply
        {
            QByteArray bytes;
            qint64 dueUs = 0;
        };
        // For a bootloader that takes time: the port's reader thread waits for each piece in
        // turn (and reads nothing meanwhile). By default everything at once.
        virtual QVector<Reply> receivedTimed(const QByteArray &data)
        {
            return {Reply{received(data), 0}};
        }
    };
    // Called at every enumeration into DFU mode: a fresh bootloader for that port.
    using BootloaderFactory = std::function<std::unique_ptr<Bootloader>(int unit)>;
    // Convenience: a stateless bootloader.
    static BootloaderFactory bootloaderFunction(std::function<QByteArray(const QByteArray &)> f);

    explicit EmulatedSensor(QObject *parent = nullptr);
    ~EmulatedSensor() override;
    EmulatedSensor(const EmulatedSensor &) = delete;
    EmulatedSensor &operator=(const EmulatedSensor &) = delete;

    // A new unit on the bus; returns its id.
    // serialNumber: the new unit's, instead of one made from its number.
    int plugApplication(const Firmware &firmware, const QString &serialNumber = QString());
    int plugApplication() { return plugApplication(Firmware()); }
    int plugBootloader();
    // The unit leaves the bus (remove uevents, then removal). ALL_UNITS: every unit.
    void unplug(int unit = ALL_UNITS);
    // Re-enumerate now (an absent unit is plugged again): into DFU mode, or back into
    // application mode with the given firmware.
    void enterBootloader(int unit = 0);
    void bootApplication(const Firmware &firmware, int unit = 0);

    // Each unit sits on its own port ("1-1" for unit 0, "1-2" for unit 1, ... in sysfs, with
    // busnum and devpath as Linux has them) and has a serial number string ("ORVIK0000" for
    // unit 0): sysfs "serial", ID_SERIAL_SHORT of its tty. A new serial number (another
    // sensor in the same port) takes effect at the unit's next enumeration.
    void setSerialNumber(int unit, const QString &serialNumber);
    QString serialNumber(int unit = 0) const;
    QString usbPath(int unit = 0) const;

    // Delay between 0x12 and leaving the bus; 50 ms unless set.
    void setRebootDelay(int ms);
    int rebootDelay() const;
    // Applies to all units, now and later.
    void setFaults(const Faults &faults);
    // The unit leaves the bus on the first ioctl of its next open (USBDEVFS_GET_CAPABILITIES):
    // libusb_open succeeds, everything after fails with LIBUSB_ERROR_NO_DEVICE.
    void unplugOnNextOpen(int unit = 0);
    // Application-mode nodes get mode 0000. Only a client without CAP_DAC_OVERRIDE is refused
    // (libusb: LIBUSB_ERROR_ACCESS); as root use ScopedFileModeChecks on the calling thread.
    void setAccessRefused(bool refused);
    // Takes effect at the next enumeration into DFU mode. Without one nothing reads the port:
    // use dfuMasterFd() directly.
    void setBootloaderFactory(BootloaderFactory factory);

    Mode mode(int unit = 0) const;
    // "/dev/ttyACM<n>" while the unit is in DFU mode, else empty.
    QString dfuPort(int unit = 0) const;
    // The pty master behind dfuPort(), -1 if none. Owned by umockdev; do not close. While a
    // bootloader is attached its reader thread consumes what arrives there.
    int dfuMasterFd(int unit = 0) const;
    // "/dev/bus/usb/001/<nnn>" of the unit's current USB device, empty when absent.
    QString usbNode(int unit = 0) const;
    // Number of times the unit came onto the bus (plug or re-enumeration).
    int enumerations(int unit = 0) const;

    // What crossed the boundary, in order.
    QVector<Urb> urbs() const;
    QByteArray commands() const; // first byte of every OUT transfer the firmware accepted
    // Handles that talked to the unit's USB nodes (libusb_open asks for the capabilities at
    // once; an open() refused by the file mode does not count), and of those the still open.
    int opens(int unit = 0) const;
    int openHandles(int unit = 0) const;
    void clearRecord();

    QString rootDir() const;

signals:
    void commandReceived(int unit, quint8 command);
    void modeChanged(int unit, EmulatedSensor::Mode mode);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// For its lifetime, drops CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH from the calling thread's
// effective capabilities (they stay permitted and come back at destruction), so that root's
// open() honours file modes on this thread, as an unprivileged user's would.
class ScopedFileModeChecks
{
public:
    ScopedFileModeChecks();
    ~ScopedFileModeChecks();
    ScopedFileModeChecks(const ScopedFileModeChecks &) = delete;
    ScopedFileModeChecks &operator=(const ScopedFileModeChecks &) = delete;
    bool active() const { return m_active; }

private:
    bool m_active = false;
};
