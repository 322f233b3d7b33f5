// umockdev pulls in gio, whose headers use "signals" as a name: include it before Qt.
#include <umockdev.h>

#include "emulatedsensor.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QMetaObject>

#include <linux/capability.h>
#include <linux/ioctl.h>
#include <linux/usbdevice_fs.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Bit 0x80 of a USB endpoint address gives the direction: 0x81 has it set and is read by the host,
// 0x01 has it clear and is written. handleSubmit relies on that bit.
constexpr quint8 ENDPOINT_OUT = 0x01;
constexpr quint8 ENDPOINT_IN = 0x81;
// command() compares this and the next value with the first byte of a bulk OUT payload; later
// bytes are recorded but not interpreted.
constexpr quint8 VERSION_REQUEST = 0x13;
constexpr quint8 DFU_COMMAND = 0x12;

// Device, configuration, one vendor interface with bulk OUT 0x01 and bulk IN 0x81.
const char APP_DESCRIPTORS[] = "12 01 00 02 00 00 00 40 15 19 03 52 00 01 01 02 03 01"
                               "09 02 20 00 01 01 00 80 32"
                               "09 04 00 00 02 ff 00 00 00"
                               "07 05 01 02 40 00 00"
                               "07 05 81 02 40 00 00";

// CDC ACM: a communication interface (interrupt IN 0x83) and a data interface (bulk 0x02/0x82).
const char DFU_DESCRIPTORS[] = "12 01 00 02 02 00 00 40 15 19 1f 52 00 01 01 02 03 01"
                               "09 02 30 00 02 01 00 80 32"
                               "09 04 00 00 01 02 02 01 00"
                               "07 05 83 03 10 00 10"
                               "09 04 01 00 02 0a 00 00 00"
                               "07 05 02 02 40 00 00"
                               "07 05 82 02 40 00 00";

// The adjacent string literals of the tables join without a space, as in "0109", which is harmless
// because all the spaces are dropped here anyway.
QString hex(const char *spaced)
{
    return QString::fromLatin1(spaced).remove(QLatin1Char(' '));
}

// Cuts or pads with NULs so that the result has exactly size bytes: with size 5, "abcdefg" becomes
// "abcde" and "ab" becomes "ab" plus three NULs. The cut has to be explicit because leftJustified
// leaves longer input as it is.
QByteArray fixedSize(QByteArray bytes, int size)
{
    bytes.truncate(size);
    return bytes.leftJustified(size, '\0');
}

} // namespace

// State shared by three kinds of thread: callers of the public methods, umockdev's worker thread,
// which runs the ioctl handler and the reboot timers, and one reader thread per bootloader pipe.
// The first two work under the mutex. The readers never take it themselves and touch only their
// own Pipe, though the bootloader they call may want it. A unit moves between modes only through
// addToBus and removeFromBus, which keep its device description, node entry, pipe and uevents in
// step.
struct EmulatedSensor::Private
{
    // The pty behind one DFU port together with the thread that plays the bootloader on it.
    // Without a bootloader there is no thread, and only the descriptors are held.
    struct Pipe
    {
        int master = -1;
        int slave = -1;
        // A pipe that interrupts the reader's poll: [0] is polled by the thread, [1] is written by
        // requestStop.
        int wake[2] = {-1, -1};
        std::atomic<bool> stop{false};
        std::atomic<bool> done{false}; // the reader thread has returned
        std::unique_ptr<Bootloader> bootloader;
        std::thread thread;

        // Joins before closing, so the thread never polls a descriptor number that has been closed
        // or handed out again. Call requestStop first: the reader polls without a timeout, and the
        // join would otherwise wait for it indefinitely. The master came from the testbed and is
        // not closed here.
        ~Pipe()
        {
            if (thread.joinable())
                thread.join();
            for (int fd : {slave, wake[0], wake[1]})
                if (fd >= 0)
                    ::close(fd);
        }
        // The flag is set before the byte is written, so a thread woken by the byte already sees
        // it. The byte is never read back, which keeps the wake end readable and makes every later
        // poll on it return at once.
        void requestStop()
        {
            stop = true;
            const char c = 0;
            if (wake[1] >= 0 && ::write(wake[1], &c, 1) < 0) {
                // The thread also checks the flag after every read.
            }
        }
    };

    // One emulated sensor. It outlives its time on the bus: unplugging clears the node, tty and
    // replies, while the id, port, serial number and firmware stay for the next enumeration.
    struct Unit
    {
        int id = 0;
        Mode mode = Mode::Absent;
        Firmware firmware;
        QString devnode;    // current USB node
        QString tty;        // "ttyACM<n>" in DFU mode
        QString usbSyspath; // fixed per unit: the port it sits on
        QString serialNumber;
        int enumerations = 0;
        // Answers to the last version request that no read has taken yet; one bulk IN transfer
        // consumes one entry.
        QVector<QByteArray> replies;
        // Number of the latest bulk IN read, counted from 1 since the last enumeration or version
        // request. The read faults are keyed by it.
        int readIndex = 0;
        bool unplugOnOpen = false;
        int opens = 0;
        // Raised on every arrival and every removal, so a reboot timer can tell that the unit has
        // changed since it was started.
        quint64 generation = 0;
        std::shared_ptr<Pipe> pipe;
    };

    // What a device node path stands for. Entries stay in the map after removal with gone set, so
    // a handle that is still open gets ENODEV instead of an unhandled request. Reusing the number
    // overwrites the entry.
    struct Node
    {
        int unit = -1;
        bool gone = false;
        quint64 incarnation = 0; // a reused node number is another device
    };

    // A submitted URB that the client has not reaped yet. It owns a reference to both the client
    // and the URB data, and its destructor drops them, so erasing it from the flying list is all
    // the cleanup needed.
    struct Flying
    {
        UMockdevIoctlClient *client = nullptr;
        UMockdevIoctlData *urbData = nullptr;
        int unit = -1;
        // Serial of the matching entry in urbs, not an index; record() turns it into a pointer, or
        // null once the entry has been cleared.
        qint64 record = -1;
        quint8 endpoint = 0;
        int requested = 0;
        int readIndex = 0;
        // The result is in the URB and may be reaped. Until then the URB belongs to the emulated
        // device.
        bool ready = false;
        // Set by the silentReads fault: serveReads passes this read over, so it stays pending
        // until it is discarded or the device goes.
        bool silent = false;
        QElapsedTimer since;

        ~Flying()
        {
            if (urbData)
                g_object_unref(urbData);
            if (client)
                g_object_unref(client);
        }
        usbdevfs_urb *urb() const { return reinterpret_cast<usbdevfs_urb *>(urbData->data); }
    };

    // Callback data of one reboot timeout. GLib frees it through the destroy notify given in
    // scheduleReboot, so the callback must not delete it.
    struct RebootTimer
    {
        Private *d;
        int unit;
        quint64 generation;
        GSource *source;
    };

    explicit Private(EmulatedSensor *q)
        : q(q)
    {}

    EmulatedSensor *q;
    // Recursive because locked methods call each other: bootApplication, for example, calls
    // plugApplication with the lock already held.
    mutable std::recursive_mutex mutex;
    UMockdevTestbed *testbed = nullptr;
    UMockdevIoctlBase *handler = nullptr;
    QString rootDir;
    bool closing = false;

    std::vector<std::unique_ptr<Unit>> units;
    std::map<QString, Node> nodes;
    std::vector<std::unique_ptr<Flying>> flying;
    std::vector<UMockdevIoctlClient *> clients; // connected, with a ref
    std::vector<std::shared_ptr<Pipe>> retiredPipes;
    // Each source here carries a reference of our own. Whoever takes one out of the list must drop
    // that reference, which is either the timeout callback or the destructor.
    std::vector<GSource *> timers;

    int nextDevnum = 2;
    // Grows only: a node stays listed after its device is removed, so that addToBus does not
    // attach the same path twice.
    QSet<QString> attached; // device nodes with our ioctl handler
    quint64 nodeIncarnations = 0;
    std::map<UMockdevIoctlClient *, quint64> clientNodes; // the node incarnation it opened
    int nextTty = 0;
    int rebootDelayMs = 50;
    Faults faults;
    bool accessRefused = false;
    BootloaderFactory bootloaderFactory;

    QVector<Urb> urbs;
    qint64 recordBase = 0; // serial of urbs[0]
    QByteArray commands;

    // Ids are indexes into units. Any other value, negative ones included, gives null, which
    // callers treat as an unknown unit.
    Unit *unit(int id)
    {
        return id >= 0 && id < int(units.size()) ? units[size_t(id)].get() : nullptr;
    }
    // Units are never erased, and each lives in its own allocation, so ids stay valid and a
    // returned reference survives growth of the vector. The first unit gets id 0, port 1-1 and
    // serial number ORVIK0000.
    Unit &newUnit()
    {
        auto unit = std::make_unique<Unit>();
        unit->id = int(units.size());
        unit->usbSyspath = QStringLiteral("/sys/devices/usb1/1-%1").arg(unit->id + 1);
        unit->serialNumber = QStringLiteral("ORVIK%1").arg(unit->id, 4, 10, QLatin1Char('0'));
        units.push_back(std::move(unit));
        return *units.back();
    }
    // Serials keep counting across clearRecord. After five entries have been cleared recordBase is
    // 5: serial 3 gives index -2 and so null, serial 6 gives index 1. The pointer is only good
    // until urbs next changes.
    Urb *record(qint64 serial)
    {
        const qint64 i = serial - recordBase;
        return i >= 0 && i < urbs.size() ? &urbs[int(i)] : nullptr;
    }

    // Queued to the thread of q, because callers hold the mutex and may be on umockdev's worker
    // thread. A slot therefore runs later and can find the unit already in another mode.
    void notifyMode(int id, Mode mode)
    {
        QMetaObject::invokeMethod(
            q, [q = q, id, mode] { emit q->modeChanged(id, mode); }, Qt::QueuedConnection);
    }
    void notifyCommand(int id, quint8 command)
    {
        QMetaObject::invokeMethod(
            q, [q = q, id, command] { emit q->commandReceived(id, command); },
            Qt::QueuedConnection);
    }

    // For unit 0 this is /sys/devices/usb1/1-1/1-1:1.0, and the tty path below adds /tty/ttyACM0
    // to it.
    QString interfaceSyspath(const Unit &u) const
    {
        return u.usbSyspath + QStringLiteral("/1-%1:1.0").arg(u.id + 1);
    }
    QString ttySyspath(const Unit &u) const
    {
        return interfaceSyspath(u) + QStringLiteral("/tty/") + u.tty;
    }

    // As the kernel does: the next free number of 1..127 after the last one given, so a long
    // run of plug cycles reuses numbers instead of growing past what a USB address holds.
    int takeDevnum()
    {
        for (int tries = 0; tries < 127; ++tries) {
            const int devnum = nextDevnum;
            // The counter runs from 2 to 127 and wraps to 2, so number 1 is never handed out.
            nextDevnum = nextDevnum >= 127 ? 2 : nextDevnum + 1;
            const QString node =
                QStringLiteral("/dev/bus/usb/001/%1").arg(devnum, 3, 10, QLatin1Char('0'));
            // A removed unit has an empty devnode, so its number counts as free again.
            const bool inUse =
                std::any_of(units.begin(), units.end(), [&node](const std::unique_ptr<Unit> &unit) {
                    return unit->devnode == node;
                });
            if (!inUse)
                return devnum;
        }
        return nextDevnum;
    }

    // Enumerates the unit in the given mode. The steps are ordered for a host that reacts to the
    // uevent at once: ioctl handler, device files, access mode and pipe are all in place before
    // "add" is sent. The unit must be off the bus, since its node and tty names are overwritten
    // here.
    void addToBus(Unit &u, Mode mode)
    {
        const int devnum = takeDevnum();
        // The node name and DEVNUM use three digits, such as 002, while the devnum attribute
        // further down is the plain number 2.
        const QString number = QStringLiteral("%1").arg(devnum, 3, 10, QLatin1Char('0'));
        u.devnode = QStringLiteral("/dev/bus/usb/001/") + number;
        const bool app = mode == Mode::Application;
        const QString product = app ? QStringLiteral("5203") : QStringLiteral("521f");

        QString text;
        // The description wants paths without their mount point: mid(4) drops "/sys" here and
        // mid(5) drops "/dev/" below, leaving for example bus/usb/001/002.
        text += QStringLiteral("P: %1\n").arg(u.usbSyspath.mid(4));
        text += QStringLiteral("N: %1\n").arg(u.devnode.mid(5));
        text += QStringLiteral("E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\n");
        text +=
            QStringLiteral("E: BUSNUM=001\nE: DEVNUM=%1\nE: DEVNAME=%2\n").arg(number, u.devnode);
        text += QStringLiteral("E: PRODUCT=1915/%1/100\nE: ID_VENDOR_ID=1915\nE: ID_MODEL_ID=%1\n")
                    .arg(product);
        text += QStringLiteral("E: ID_SERIAL_SHORT=%1\n").arg(u.serialNumber);
        // In the attribute lines the escaped \\n is part of the value, which ends in a newline as
        // sysfs files do; the real \n after it ends the line of the description.
        text += QStringLiteral("A: idVendor=1915\\n\nA: idProduct=%1\\n\n").arg(product);
        text += QStringLiteral("A: busnum=1\\n\nA: devnum=%1\\n\n").arg(devnum);
        text += QStringLiteral("A: devpath=%1\\n\n").arg(u.id + 1);
        text += QStringLiteral("A: serial=%1\\n\n").arg(u.serialNumber);
        text += QStringLiteral("A: bConfigurationValue=1\\n\nA: speed=12\\n\n");
        text += QStringLiteral("A: manufacturer=Orvik\\n\nA: product=Orvik sensor\\n\n");
        text += QStringLiteral("H: descriptors=%1\n")
                    .arg(hex(app ? APP_DESCRIPTORS : DFU_DESCRIPTORS).toUpper());

        if (!app) {
            // tty numbers are not reused: each entry into DFU mode gets a new name, and the minor
            // is cut from it after the six letters of "ttyACM".
            u.tty = QStringLiteral("ttyACM%1").arg(nextTty++);
            const int minor = u.tty.mid(6).toInt();
            text += QStringLiteral("\nP: %1\n").arg(interfaceSyspath(u).mid(4));
            text +=
                QStringLiteral("E: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nE: DRIVER=cdc_acm\n");
            text += QStringLiteral("E: INTERFACE=2/2/1\n");
            text += QStringLiteral("A: bInterfaceNumber=00\\n\nA: bInterfaceClass=02\\n\n");
            text += QStringLiteral("\nP: %1\n").arg(ttySyspath(u).mid(4));
            text += QStringLiteral("N: %1\n").arg(u.tty);
            text += QStringLiteral("E: SUBSYSTEM=tty\nE: DEVNAME=/dev/%1\n").arg(u.tty);
            text += QStringLiteral("E: MAJOR=166\nE: MINOR=%1\n").arg(minor);
            text += QStringLiteral("E: ID_BUS=usb\nE: ID_VENDOR_ID=1915\nE: ID_MODEL_ID=521f\n");
            text += QStringLiteral("E: ID_VENDOR=Orvik\nE: ID_MODEL=Orvik_sensor_DFU\n");
            text += QStringLiteral("E: ID_SERIAL_SHORT=%1\n").arg(u.serialNumber);
            text += QStringLiteral("A: dev=166:%1\\n\n").arg(minor);
        }

        if (app) {
            // Attached before the node exists, so an open right after the uevent works.
            GError *error = nullptr;
            // A reused number keeps its attachment: the handler tells devices apart by node.
            if (!attached.contains(u.devnode) &&
                !umockdev_testbed_attach_ioctl(testbed, u.devnode.toUtf8().constData(), handler,
                                               &error)) {
                qWarning() << "EmulatedSensor: cannot attach to" << u.devnode << error->message;
                g_clear_error(&error);
            }
            attached.insert(u.devnode);
            // The new incarnation is what makes handles opened on an earlier device with this
            // number look gone in handleIoctl.
            nodes[u.devnode] = Node{u.id, false, ++nodeIncarnations};
        }

        GError *error = nullptr;
        if (!umockdev_testbed_add_from_string(testbed, text.toUtf8().constData(), &error)) {
            qWarning() << "EmulatedSensor: cannot add device:" << error->message;
            g_clear_error(&error);
        }
        // The node has only just been created, so the refusal is applied here, still ahead of the
        // uevent that may lead the host to open it.
        if (app && accessRefused)
            ::chmod((rootDir + u.devnode).toUtf8().constData(), 0);
        // Needs the tty created by the description above, and has to come before the uevents so
        // that the port is served by the time a host opens it.
        if (!app)
            startPipe(u);

        u.mode = mode;
        u.generation++;
        u.enumerations++;
        // Replies and read numbers do not carry over from the previous enumeration.
        u.replies.clear();
        u.readIndex = 0;

        // Parent first, then interface, then tty: the reverse of the order in removeFromBus.
        umockdev_testbed_uevent(testbed, u.usbSyspath.toUtf8().constData(), "add");
        if (!app) {
            umockdev_testbed_uevent(testbed, interfaceSyspath(u).toUtf8().constData(), "add");
            umockdev_testbed_uevent(testbed, ttySyspath(u).toUtf8().constData(), "add");
        }
        notifyMode(u.id, mode);
    }

    // Takes the unit off the bus but keeps it in units, so it can return on the same port. Does
    // nothing when it is already absent, so repeated calls send no second uevent or mode change.
    void removeFromBus(Unit &u)
    {
        if (u.mode == Mode::Absent)
            return;
        // Children first, and every uevent before its removal: the sender reads sysfs.
        QStringList paths;
        // The paths are built now because they depend on u.tty and u.mode, which are reset below.
        if (u.mode == Mode::Bootloader)
            paths << ttySyspath(u) << interfaceSyspath(u);
        paths << u.usbSyspath;
        for (const QString &path : qAsConst(paths))
            umockdev_testbed_uevent(testbed, path.toUtf8().constData(), "remove");
        if (u.mode == Mode::Bootloader)
            stopPipe(u);
        for (const QString &path : qAsConst(paths))
            umockdev_testbed_remove_device(testbed, path.toUtf8().constData());
        // umockdev only removes nodes of devices with a "dev" attribute.
        ::unlink((rootDir + u.devnode).toUtf8().constData());

        // Open handles learn of the removal through this flag: handleReap then returns their
        // pending URBs as lost before it answers ENODEV.
        auto node = nodes.find(u.devnode);
        if (node != nodes.end())
            node->second.gone = true;
        u.devnode.clear();
        u.tty.clear();
        u.mode = Mode::Absent;
        u.generation++;
        u.replies.clear();
        notifyMode(u.id, Mode::Absent);
    }

    // done is set only after the last use of the descriptors and the bootloader, so reapPipes can
    // destroy a finished pipe with hardly any wait in the join.
    static void runPipe(Pipe *pipe)
    {
        readPipe(pipe);
        pipe->done = true;
    }

    // Passes what the host writes to the bootloader and sends back its replies, one after the
    // other. No further input is read while a reply waits for its due time; it stays in the pty.
    // Runs without the emulator's mutex, so a bootloader may call the public methods.
    static void readPipe(Pipe *pipe)
    {
        pollfd fds[2] = {{pipe->master, POLLIN, 0}, {pipe->wake[0], POLLIN, 0}};
        char buffer[4096];
        while (!pipe->stop) {
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            // Stop is looked at before the data, so input that arrives together with the wake byte
            // is dropped.
            if (fds[1].revents || pipe->stop)
                return;
            if (!(fds[0].revents & POLLIN))
                return; // hang-up or error: our own slave fd should prevent both
            const ssize_t n = ::read(pipe->master, buffer, sizeof buffer);
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (n <= 0)
                return;
            const auto replies = pipe->bootloader->receivedTimed(QByteArray(buffer, int(n)));
            for (const Bootloader::Reply &reply : replies) {
                if (!waitUntil(pipe, reply.dueUs))
                    return;
                writeAll(pipe->master, reply.bytes);
            }
        }
    }

    static qint64 steadyNowUs()
    {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    // Sleeps until dueUs on the steady clock, or returns false as soon as the pipe stops.
    static bool waitUntil(Pipe *pipe, qint64 dueUs)
    {
        for (;;) {
            if (pipe->stop)
                return false;
            // dueUs has to be in microseconds of the steady clock, the same scale as steadyNowUs.
            // A time already past returns true at once.
            const qint64 waitUs = dueUs - steadyNowUs();
            if (waitUs <= 0)
                return true;
            pollfd wake{pipe->wake[0], POLLIN, 0};
            // Rounded up to whole milliseconds: 1500 µs left gives (1500 + 999) / 1000 = 2 ms.
            // Rounding down would turn the last fraction into a zero timeout and a busy loop. A
            // timeout or an interrupted poll goes round again and recomputes the rest.
            if (::poll(&wake, 1, int((waitUs + 999) / 1000)) > 0)
                return false;
        }
    }

    // A write may take only part of the bytes, so it continues from where the last one ended. On
    // an error the remaining bytes are dropped and the caller is not told.
    static void writeAll(int fd, const QByteArray &bytes)
    {
        qsizetype written = 0;
        while (written < bytes.size()) {
            const ssize_t w =
                ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                break;
            written += w;
        }
    }

    // Opens the pty of the current u.tty and, if the factory supplies a bootloader, starts its
    // reader thread. Without one the pipe still exists, and a caller can work the port through
    // dfuMasterFd.
    void startPipe(Unit &u)
    {
        auto pipe = std::make_shared<Pipe>();
        const QByteArray devnode = (QStringLiteral("/dev/") + u.tty).toUtf8();
        pipe->master = umockdev_testbed_get_dev_fd(testbed, devnode.constData());
        if (pipe->master < 0) {
            qWarning() << "EmulatedSensor: no pty behind" << devnode;
            return;
        }
        // Hold the slave open ourselves: without any opener the master reads EIO and polls
        // as hung up, and data for a host that reopens the port would be flushed.
        char name[128] = {};
        if (::ptsname_r(pipe->master, name, sizeof name) == 0)
            pipe->slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        u.pipe = pipe;
        if (!bootloaderFactory)
            return;
        pipe->bootloader = bootloaderFactory(u.id);
        if (!pipe->bootloader || ::pipe2(pipe->wake, O_CLOEXEC) != 0)
            return;
        // The thread gets a bare pointer, which is enough because ~Pipe joins it before the
        // members go away. Bootloader and wake pipe are set up first, since the thread uses them
        // without a check.
        pipe->thread = std::thread(runPipe, pipe.get());
    }

    // Requests the stop and parks the pipe in retiredPipes. If its reader is still busy, the pipe
    // stays there until a later stopPipe or the destructor collects it.
    void stopPipe(Unit &u)
    {
        if (!u.pipe)
            return;
        // Never joined here: the bootloader may be waiting for our lock right now.
        u.pipe->requestStop();
        retiredPipes.push_back(std::move(u.pipe));
        reapPipes();
    }

    // Pipes whose reader has returned hold nothing but descriptors: close them now, or a
    // long run of plug cycles runs out of them (umockdev's preload tracks a few dozen).
    void reapPipes()
    {
        retiredPipes.erase(std::remove_if(retiredPipes.begin(), retiredPipes.end(),
                                          [](const std::shared_ptr<Pipe> &pipe) {
                                              // A pipe that never had a thread can go at once. For
                                              // the others done means that the join in ~Pipe will
                                              // not block on the bootloader.
                                              return !pipe->thread.joinable() || pipe->done;
                                          }),
                           retiredPipes.end());
    }

    // Starts the delayed switch to the bootloader. The generation is stored so that only the first
    // of several timers acts: with two commands at generation 1, the first timeout removes and
    // adds the unit, which makes it 3, and the second finds a mismatch and does nothing.
    void scheduleReboot(Unit &u)
    {
        auto *timer = new RebootTimer{this, u.id, u.generation, nullptr};
        // The delay is read now, so setRebootDelay does not move a reboot that is already pending.
        // Negative values count as 0.
        timer->source = g_timeout_source_new(guint(qMax(0, rebootDelayMs)));
        g_source_set_callback(timer->source, onRebootTimeout, timer,
                              [](gpointer p) { delete static_cast<RebootTimer *>(p); });
        // The list keeps the reference from g_source_new; attaching gives the context one of its
        // own.
        timers.push_back(timer->source);
        // The handler runs on umockdev's worker thread, whose context is the thread default.
        g_source_attach(timer->source, g_main_context_get_thread_default());
    }

    static gboolean onRebootTimeout(gpointer data)
    {
        auto *timer = static_cast<RebootTimer *>(data);
        Private *d = timer->d;
        std::lock_guard<std::recursive_mutex> lock(d->mutex);
        const auto mine = std::find(d->timers.begin(), d->timers.end(), timer->source);
        if (mine == d->timers.end())
            return G_SOURCE_REMOVE; // already dropped by the destructor
        d->timers.erase(mine);
        // Drops only our reference. The context holds another one during the dispatch, so timer
        // can still be used below.
        g_source_unref(timer->source);
        Unit *u = d->unit(timer->unit);
        // A unit that was unplugged or switched by hand since the command is left alone.
        if (d->closing || !u || u->generation != timer->generation)
            return G_SOURCE_REMOVE;
        d->removeFromBus(*u);
        d->addToBus(*u, Mode::Bootloader);
        return G_SOURCE_REMOVE;
    }

    // Puts the result into the URB and the record; the client sees it only when it reaps. For
    // status 0 the caller must have set actual_length before, while any error resets it to 0.
    void finish(Flying &f, int status, UrbOutcome outcome)
    {
        f.ready = true;
        f.urb()->status = status;
        if (status != 0)
            f.urb()->actual_length = 0;
        // The entry may have been cleared while the URB was in flight; the transfer still
        // finishes, just without a record.
        if (Urb *r = record(f.record)) {
            r->outcome = outcome;
            if (outcome == UrbOutcome::TimedOut)
                r->pendingMs = f.since.elapsed();
        }
    }

    // Completes one read with one reply. For an 8-byte reply, a 64-byte request and a short read
    // of 3, n is first 8 and then 3; the other 5 bytes are lost, since serveReads has already
    // taken the whole reply off the queue.
    void deliver(Flying &f, const QByteArray &piece)
    {
        int n = qMin(piece.size(), f.requested);
        const auto shortRead = faults.shortReads.constFind(f.readIndex);
        if (shortRead != faults.shortReads.constEnd())
            n = qBound(0, shortRead.value(), n);
        usbdevfs_urb *urb = f.urb();
        if (n > 0)
            std::memcpy(urb->buffer, piece.constData(), size_t(n));
        urb->actual_length = n;
        finish(f, 0, UrbOutcome::Completed);
        if (Urb *r = record(f.record))
            r->data = piece.left(n);
    }

    // Hands queued replies to waiting reads in the order they were submitted. Called from both
    // sides, when a read arrives and when a version request fills the queue, so it does not matter
    // which comes first.
    void serveReads(Unit &u)
    {
        for (auto &f : flying) {
            if (u.replies.isEmpty())
                return;
            if (f->unit == u.id && f->endpoint == ENDPOINT_IN && !f->ready && !f->silent)
                deliver(*f, u.replies.takeFirst());
        }
    }

    // Queues four replies for four reads: a single zero byte, then 3 + 5 = 8 bytes of version and
    // build name, then two blocks of 8. Unread replies of an earlier request are discarded, and
    // numbering restarts, so the next read submitted is number 1.
    void queueVersionReply(Unit &u)
    {
        const Firmware &fw = u.firmware;
        u.replies.clear();
        u.replies << QByteArray(1, '\0');
        u.replies << fixedSize(fw.version, 3) + fixedSize(fw.buildName, 5);
        u.replies << fixedSize(fw.block2, 8) << fixedSize(fw.block3, 8);
        u.readIndex = 0;
    }

    // Takes over one URB. For an accepted URB the submit itself succeeds, and stalls or lost
    // devices show up as its status when it is reaped. A true return means the request has been
    // answered.
    bool handleSubmit(UMockdevIoctlClient *client, Node &node)
    {
        UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
        GError *error = nullptr;
        UMockdevIoctlData *urbData =
            umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), &error);
        if (!urbData) {
            g_clear_error(&error);
            umockdev_ioctl_client_complete(client, -1, EFAULT);
            return true;
        }
        auto *urb = reinterpret_cast<usbdevfs_urb *>(urbData->data);
        if (urb->buffer_length > 0) {
            // Resolving makes the URB's buffer pointer refer to memory of this process, filled
            // with the client's data, so it can be read here and written in deliver().
            UMockdevIoctlData *buffer = umockdev_ioctl_data_resolve(
                urbData, offsetof(usbdevfs_urb, buffer), gsize(urb->buffer_length), &error);
            g_clear_error(&error);
            if (buffer)
                g_object_unref(buffer); // the URB keeps it
        }

        Urb entry;
        entry.unit = node.unit;
        entry.endpoint = urb->endpoint;
        entry.requested = urb->buffer_length;
        // Only writes have data to record at this point; for reads deliver() fills it in later.
        const bool out = !(urb->endpoint & 0x80);
        if (out && urb->buffer && urb->buffer_length > 0)
            entry.data = QByteArray(static_cast<const char *>(urb->buffer), urb->buffer_length);

        Unit *u = unit(node.unit);
        const bool bulk = urb->type == USBDEVFS_URB_TYPE_BULK &&
                          (urb->endpoint == ENDPOINT_OUT || urb->endpoint == ENDPOINT_IN);
        if (node.gone || !u || !bulk) {
            // A URB for a device that has gone is recorded although it never flies; one with a
            // wrong type or endpoint is refused with EINVAL and leaves no record.
            if (node.gone) {
                entry.outcome = UrbOutcome::NoDevice;
                urbs.append(entry);
            }
            g_object_unref(urbData);
            umockdev_ioctl_client_complete(client, -1, node.gone ? ENODEV : EINVAL);
            return true;
        }

        auto f = std::make_unique<Flying>();
        f->client = UMOCKDEV_IOCTL_CLIENT(g_object_ref(client));
        f->urbData = urbData;
        f->unit = u->id;
        f->endpoint = urb->endpoint;
        f->requested = urb->buffer_length;
        // The serial that the entry appended two lines down will have; the append comes before any
        // finish(), which looks the entry up.
        f->record = recordBase + urbs.size();
        f->since.start();
        urbs.append(entry);
        // Refers to the heap object, so it stays valid when the unique_ptr moves into the vector.
        Flying &flight = *f;
        flying.push_back(std::move(f));

        if (out) {
            // A stalled write does not reach command(), so it triggers neither a reply nor a
            // reboot.
            if (faults.stallWrites) {
                finish(flight, -EPIPE, UrbOutcome::Stalled);
            } else {
                urb->actual_length = urb->buffer_length;
                finish(flight, 0, UrbOutcome::Completed);
                if (!entry.data.isEmpty())
                    command(*u, quint8(entry.data.at(0)));
            }
        } else {
            flight.readIndex = ++u->readIndex;
            // A silent read uses up the reply it would have got. With read 2 silent after a
            // version request, read 1 gets the zero byte, the version block is dropped and read 3
            // gets block2. If no reply is queued yet, nothing is dropped.
            if (faults.silentReads.contains(flight.readIndex)) {
                flight.silent = true;
                if (!u->replies.isEmpty())
                    u->replies.removeFirst();
            }
            serveReads(*u);
        }
        umockdev_ioctl_client_complete(client, 0, 0);
        return true;
    }

    // Acts on the first byte of a completed write. Every byte is logged and signalled, including
    // unknown ones and a DFU command that the ignoreDfuCommand fault suppresses.
    void command(Unit &u, quint8 byte)
    {
        commands.append(char(byte));
        notifyCommand(u.id, byte);
        if (byte == VERSION_REQUEST) {
            queueVersionReply(u);
            // Reads may have been submitted before the request and are waiting for exactly these
            // replies.
            serveReads(u);
        } else if (byte == DFU_COMMAND && !faults.ignoreDfuCommand) {
            scheduleReboot(u);
        }
    }

    // Returns the client's oldest finished URB. Both reap requests are answered immediately, with
    // EAGAIN when nothing is ready, so the worker thread never blocks here.
    bool handleReap(UMockdevIoctlClient *client, const Node &node)
    {
        // Finishing everything first lets the client collect each URB, and only when none is left
        // does it get ENODEV.
        if (node.gone) {
            // Whatever was in flight comes back as lost with the device.
            for (auto &f : flying)
                if (f->client == client && !f->ready)
                    finish(*f, -ESHUTDOWN, UrbOutcome::NoDevice);
        }
        for (auto it = flying.begin(); it != flying.end(); ++it) {
            Flying &f = **it;
            if (f.client != client || !f.ready)
                continue;
            GError *error = nullptr;
            UMockdevIoctlData *pointer = umockdev_ioctl_data_resolve(
                umockdev_ioctl_client_get_arg(client), 0, sizeof(gpointer), &error);
            g_clear_error(&error);
            if (!pointer) {
                umockdev_ioctl_client_complete(client, -1, EFAULT);
                return true;
            }
            // The client expects back the address of its own URB, so the pointer is set through
            // the resolved data rather than copied from this process.
            umockdev_ioctl_data_set_ptr(pointer, 0, f.urbData);
            g_object_unref(pointer);
            flying.erase(it);
            umockdev_ioctl_client_complete(client, 0, 0);
            return true;
        }
        umockdev_ioctl_client_complete(client, -1, node.gone ? ENODEV : EAGAIN);
        return true;
    }

    // Finds the URB by its address in the client. Discarding only finishes it with -ENOENT; it
    // stays in the list until it is reaped. One that already completed keeps its result.
    bool handleDiscard(UMockdevIoctlClient *client)
    {
        const gulong address =
            *reinterpret_cast<const gulong *>(umockdev_ioctl_client_get_arg(client)->data);
        for (auto &f : flying) {
            if (f->client == client && f->urbData->client_addr == address) {
                if (!f->ready)
                    finish(*f, -ENOENT, UrbOutcome::TimedOut);
                umockdev_ioctl_client_complete(client, 0, 0);
                return true;
            }
        }
        umockdev_ioctl_client_complete(client, -1, EINVAL);
        return true;
    }

    // Entry point for all requests on attached nodes. Submit, reap and discard come before the
    // general ENODEV answer because they still have work to do after a removal. Returning false
    // leaves the request unhandled.
    bool handleIoctl(UMockdevIoctlClient *client)
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        const auto node = nodes.find(QString::fromUtf8(umockdev_ioctl_client_get_devnode(client)));
        if (node == nodes.end())
            return false;
        const gulong request = umockdev_ioctl_client_get_request(client);
        // A copy, because gone may be set below for this one client while the node itself belongs
        // to a newer device.
        Node view = node->second;
        Unit *u = unit(view.unit);
        // Must come before the clientNodes lookup, which would otherwise create an entry with
        // incarnation 0. For a known client it changes nothing, so the incarnation it first opened
        // is kept.
        noteClient(client, u, view.incarnation);
        // A handle on a device that has gone stays dead when its number comes back.
        if (clientNodes[client] != view.incarnation)
            view.gone = true;

        switch (request) {
        case USBDEVFS_SUBMITURB:
            return handleSubmit(client, view);
        case USBDEVFS_REAPURB:
        case USBDEVFS_REAPURBNDELAY:
            return handleReap(client, view);
        case USBDEVFS_DISCARDURB:
            return handleDiscard(client);
        default:
            break;
        }

        if (view.gone) {
            umockdev_ioctl_client_complete(client, -1, ENODEV);
            return true;
        }
        switch (request) {
        case USBDEVFS_GET_CAPABILITIES: {
            // One shot: the flag is cleared before the removal, so the next open of this unit
            // works again.
            if (u && u->unplugOnOpen) {
                u->unplugOnOpen = false;
                removeFromBus(*u);
                umockdev_ioctl_client_complete(client, -1, ENODEV);
                return true;
            }
            GError *error = nullptr;
            UMockdevIoctlData *caps = umockdev_ioctl_data_resolve(
                umockdev_ioctl_client_get_arg(client), 0, sizeof(guint32), &error);
            g_clear_error(&error);
            if (caps) {
                *reinterpret_cast<guint32 *>(caps->data) =
                    USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                    USBDEVFS_CAP_REAP_AFTER_DISCONNECT | USBDEVFS_CAP_ZERO_PACKET;
                g_object_unref(caps);
            }
            umockdev_ioctl_client_complete(client, 0, 0);
            return true;
        }
        case USBDEVFS_CLAIMINTERFACE:
            // The claimBusy fault makes the interface look claimed by someone else; it is read at
            // each claim, so it can be switched between opens.
            umockdev_ioctl_client_complete(client, faults.claimBusy ? -1 : 0,
                                           faults.claimBusy ? EBUSY : 0);
            return true;
        case USBDEVFS_RELEASEINTERFACE:
        case USBDEVFS_SETINTERFACE:
        case USBDEVFS_SETCONFIGURATION:
        case USBDEVFS_CLEAR_HALT:
        case USBDEVFS_RESET:
        case USBDEVFS_RESETEP:
            umockdev_ioctl_client_complete(client, 0, 0);
            return true;
        default:
            return false; // ENOTTY for the client
        }
    }

    // Counted at its first ioctl, not at connect: the preload connects even for an open()
    // that the file mode then refuses. libusb_open always asks for the capabilities.
    void noteClient(UMockdevIoctlClient *client, Unit *u, quint64 incarnation)
    {
        if (std::find(clients.begin(), clients.end(), client) != clients.end())
            return;
        if (u)
            u->opens++;
        pruneClients();
        // The reference also keeps the address from being reused for another client, which
        // clientNodes depends on as its key is the bare pointer.
        clients.push_back(UMOCKDEV_IOCTL_CLIENT(g_object_ref(client)));
        clientNodes[client] = incarnation;
    }

    // umockdev does not signal a close here; a client is gone once its stream is closed.
    void pruneClients()
    {
        for (auto it = clients.begin(); it != clients.end();) {
            UMockdevIoctlClient *client = *it;
            if (umockdev_ioctl_client_get_connected(client)) {
                ++it;
                continue;
            }
            flying.erase(std::remove_if(flying.begin(), flying.end(),
                                        [client](const std::unique_ptr<Flying> &f) {
                                            return f->client == client;
                                        }),
                         flying.end());
            clientNodes.erase(client);
            g_object_unref(client);
            it = clients.erase(it);
        }
    }

    static gboolean onIoctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer self)
    {
        return static_cast<Private *>(self)->handleIoctl(client);
    }
};

// Wraps a plain function as a factory. Each bootloader start gets its own copy of f, but whatever
// f captured by reference or shared pointer is common to all units, and the unit id is not passed
// on.
EmulatedSensor::BootloaderFactory
EmulatedSensor::bootloaderFunction(std::function<QByteArray(const QByteArray &)> f)
{
    struct FunctionBootloader : Bootloader
    {
        std::function<QByteArray(const QByteArray &)> f;
        QByteArray received(const QByteArray &data) override { return f(data); }
    };
    return [f](int) {
        auto bootloader = std::make_unique<FunctionBootloader>();
        bootloader->f = f;
        return std::unique_ptr<Bootloader>(std::move(bootloader));
    };
}

EmulatedSensor::EmulatedSensor(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>(this))
{
    // Qt needs the type registered under this name to carry it through queued signal connections.
    qRegisterMetaType<EmulatedSensor::Mode>("EmulatedSensor::Mode");
    d->testbed = umockdev_testbed_new();
    if (!umockdev_in_mock_environment())
        qWarning() << "EmulatedSensor: not running under umockdev-wrapper; hot-plug will fail";
    gchar *root = umockdev_testbed_get_root_dir(d->testbed);
    d->rootDir = QString::fromUtf8(root);
    g_free(root);
    // One handler serves all nodes; addToBus attaches it to each new path, and handleIoctl tells
    // the devices apart by node name.
    d->handler = umockdev_ioctl_base_new();
    g_signal_connect(d->handler, "handle-ioctl", G_CALLBACK(Private::onIoctl), d.get());
}

EmulatedSensor::~EmulatedSensor()
{
    // Collects the pipes under the lock and destroys them after it is released, because ~Pipe
    // joins a thread that may be waiting for that same lock.
    std::vector<std::shared_ptr<Private::Pipe>> pipes;
    {
        std::lock_guard<std::recursive_mutex> lock(d->mutex);
        d->closing = true;
        // Clearing the list also covers a timeout that is already waiting for the lock: it no
        // longer finds its source and returns without touching a unit.
        for (GSource *source : d->timers) {
            g_source_destroy(source);
            g_source_unref(source);
        }
        d->timers.clear();
        for (auto &u : d->units) {
            if (u->pipe) {
                // Needed here for active pipes only; those in retiredPipes were told to stop when
                // they were retired.
                u->pipe->requestStop();
                pipes.push_back(std::move(u->pipe));
            }
        }
        for (auto &pipe : d->retiredPipes)
            pipes.push_back(std::move(pipe));
        d->retiredPipes.clear();
    }
    pipes.clear(); // joins the reader threads, without our lock: they may want it

    // Stops umockdev's worker thread; a handler still running there sees m_closing.
    g_signal_handlers_disconnect_by_data(d->handler, d.get());
    g_object_unref(d->testbed);
    std::lock_guard<std::recursive_mutex> lock(d->mutex);
    d->flying.clear();
    for (UMockdevIoctlClient *client : d->clients)
        g_object_unref(client);
    d->clients.clear();
    g_object_unref(d->handler);
}

// Always creates a new unit. The serial number and firmware are set before addToBus, which writes
// the serial into the device description; an empty serial keeps the generated one.
int EmulatedSensor::plugApplication(const Firmware &firmware, const QString &serialNumber)
{
    std::lock_guard<std::recursive_mutex> lock(d->mutex);
    Private::Unit &u = d->newUnit();
    if (!serialNumber.isEmpty())
        u.serialNumber = serialNumber;
    u.firmware = firmware;
    d->addToBus(u, Mode::Application);
    return u.id;
}

int EmulatedSensor::plugBootloader()
{
    std::lock_guard<std::recursive_mutex> lock(d->mutex);
    Private::Unit &u = d->newUnit();
    d->addToBus(u, Mode::Bootloader);
    return u.id;
}

// ALL_UNITS takes everything off the bus. The units themselves remain and can be brought back by
// id with enterBootloader or bootApplication.
void EmulatedSensor::unplug(int unit)
{
    std::lock_guard<std::recursive_mutex> lock(d->mutex);
    if (d->closing)
        return;
    for (auto &u : d->units)
        if (unit == ALL_UNITS || u->id == unit)
            d->removeFromBus(*u);
}

// Switches at once, without the reboot delay. An unknown id plugs in a new unit instead, under the
// next free id rather than the one asked for. A pending reboot timer is made void by the changed
// generation.
void EmulatedSensor::enterBootloader(int unit)
{
    std::lock_guard<std::recursive_mutex> lock(d->mutex);
    if (d->closing)
        return;
    Private::Unit *u = d->unit(unit);
    if (!u) {
        plugBootloader();
        return;
    }
    d->removeFromBus(*u);
    d->addToBus(*u, Mode::Bootloader);
}

// Brings the unit back in application mode on its old port with its old serial number, also from
// the absent state. An unknown id plugs in a new unit.
void EmulatedSensor::bootApplication(const Firmware &firmware, int unit)
{
    std::lock_guard<std::recursive_mutex> lock(d->mutex);
    if (d->closing)
        return;
    Private::Unit *u = d->unit(unit);
    if (!u) {
        plugApplication(firmware);
        return;
    }
    d->removeFromBus(*u);
    u->firmware = firmware;
    d->addToBus(*u, Mode::Application);
}

void EmulatedSensor::setSerialNumber(int unit, const QString &serialNumber)
{
    std::lock_guard<std::recursive_mutex> lock(d->mutex);
    // Takes effect at the next enumeration: a description already on the bus keeps the old serial,
    // although serialNumber() returns the new one at once.
    if (Private::Unit *u = d->unit(unit))
        u->serialNumber = serialNumber;
}

QString EmulatedSensor::serialNumber(int unit) const
{
    std::lock_guard<std::recursive_mutex> lock(d->mutex);
    const Private::Unit *u = d->unit(unit);
    return u ? u->serialNumber : QString();
}

QString EmulatedSensor::usbPath(int unit) const
{
    std::lock_guard<std::recursive_mutex> lock(d->mutex);
    const Private::Unit *u = d->unit(unit);
    // The last path component, for example 1-1 for unit 0. It stays the same across reboots and
    // while the unit is unplugged.
    return u ? u->usbSyspath.section(QLatin1Char('/'), -1) : QString();
}

void EmulatedSensor::setRebootDelay(int ms)
{
    std::lock_guard<std::recursive_mutex> lock(d->mutex);
    d->rebootDelayMs = ms;
}

int EmulatedSensor::rebootDelay() const
{
    std::lock_guard<std::recursive_mutex> lock(d->mutex);
    return d->rebootDelayMs;
}

void EmulatedSensor::setFaults(const Faults &faults)
{
    std::lock_guard<std::recursive_mutex> lock(d->mutex);
    d->faults = faults;
}

// The unit vanishes when a client asks for the capabilities, so the open fails with ENODEV after
// the node itself could be opened.
void EmulatedSensor::unplugOnNextOpen(int unit)
{
    std::lock_guard<std::recursive_mutex> lock(d->mutex);
    if (Private::Unit *u = d->unit(unit))
        u->unplugOnOpen = true;
}

void EmulatedSensor::setAccessRefused(bool refused)
{
    std::lock_guard<std::recursive_mutex> lock(d->mutex);
    d->accessRefused = refused;
    // Changes the nodes that exist now; addToBus applies the stored flag to later ones. Bootloader
    // nodes are left as they are.
    for (auto &u : d->units)
        if (u->mode == Mode::Application)
            ::chmod((d->rootDir + u->devnode).toUtf8().constData(), refused ? 0 : 0644);
}

void EmulatedSensor::setBootloaderFactory(BootloaderFactory factory)
{
    std::lock_guard<std::recursive_mutex> lock(d->mutex);
    // Used the next time a unit enters DFU mode. Pipes already running keep the bootloader they
    // have.
    d->bootloaderFactory = std::move(factory);
}

EmulatedSensor::Mode EmulatedSensor::mode(int unit) const
{
    std::lock_guard<std::recursive_mutex> lock(d->mutex);
    const Private::Unit *u = d->unit(unit);
    return u ? u->mode : Mode::Absent;
}

QString EmulatedSensor::dfuPort(int unit) const
{
    std::lock_guard<std::recursive_mutex> lock(d->mutex);
    const Private::Unit *u = d->unit(unit);
    return u && u->mode == Mode::Bootloader ? QStringLiteral("/dev/") + u->tty : QString();
}

// The descriptor is borrowed: the caller must not close it. While a bootloader is running its
// thread reads from the same master, so a second reader would take bytes away from it.
int EmulatedSensor::dfuMasterFd(int unit) const
{
    std::lock_guard<std::recursive_mutex> lock(d->mutex);
    const Private::Unit *u = d->unit(unit);
    return u && u->mode == Mode::Bootloader && u->pipe ? u->pipe->master : -1;
}

QString EmulatedSensor::usbNode(int unit) const
{
    std::lock_guard<std::recursive_mutex> lock(d->mutex);
    const Private::Unit *u = d->unit(unit);
    return u ? u->devnode : QString();
}

// Counts arrivals, not removals: an application that rebooted into DFU mode once gives 2.
int EmulatedSensor::enumerations(int unit) const
{
    std::lock_guard<std::recursive_mutex> lock(d->mutex);
    const Private::Unit *u = d->unit(unit);
    return u ? u->enumerations : 0;
}

QVector<EmulatedSensor::Urb> EmulatedSensor::urbs() const
{
    std::lock_guard<std::recursive_mutex> lock(d->mutex);
    return d->urbs;
}

QByteArray EmulatedSensor::commands() const
{
    std::lock_guard<std::recursive_mutex> lock(d->mutex);
    return d->commands;
}

// A running total that closing does not lower; openHandles gives the clients still connected.
int EmulatedSensor::opens(int unit) const
{
    std::lock_guard<std::recursive_mutex> lock(d->mutex);
    const Private::Unit *u = d->unit(unit);
    return u ? u->opens : 0;
}

int EmulatedSensor::openHandles(int unit) const
{
    std::lock_guard<std::recursive_mutex> lock(d->mutex);
    const Private::Unit *u = d->unit(unit);
    if (!u)
        return 0;
    // Closed clients are only noticed when pruned, so without this they would still be counted.
    d->pruneClients();
    int handles = 0;
    for (UMockdevIoctlClient *client : d->clients) {
        const auto node =
            d->nodes.find(QString::fromUtf8(umockdev_ioctl_client_get_devnode(client)));
        if (node != d->nodes.end() && node->second.unit == unit)
            handles++;
    }
    return handles;
}

// Advancing the base by the number of dropped entries keeps later serials unique, so a URB still
// in flight can never write its result into an entry recorded after the clear.
void EmulatedSensor::clearRecord()
{
    std::lock_guard<std::recursive_mutex> lock(d->mutex);
    d->recordBase += d->urbs.size();
    d->urbs.clear();
    d->commands.clear();
}

// Needs no lock, since the path is set in the constructor and not changed afterwards.
QString EmulatedSensor::rootDir() const
{
    return d->rootDir;
}

// Root normally bypasses file modes, so a node with mode 0 could still be opened. Dropping these
// two capabilities from the effective set makes the modes count for the calling thread, which is
// why the object has to be destroyed on the thread that created it.
ScopedFileModeChecks::ScopedFileModeChecks()
{
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return;
    // Both capabilities have numbers below 32 and so sit in data[0]. The permitted set is not
    // touched, which is what lets the destructor raise them again.
    data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    // Per thread: the raw syscall, not a libc wrapper that would apply it process-wide.
    m_active = ::syscall(SYS_capset, &header, data) == 0;
}

ScopedFileModeChecks::~ScopedFileModeChecks()
{
    // If the drop did not succeed there is nothing to undo.
    if (!m_active)
        return;
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    // Reads the current sets afresh, so other capability changes made in the meantime are kept.
    if (::syscall(SYS_capget, &header, data) != 0)
        return;
    // Masked with the permitted set, because the kernel rejects a capset that asks for an
    // effective capability outside it.
    data[0].effective |=
        data[0].permitted & ((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    ::syscall(SYS_capset, &header, data);
}
