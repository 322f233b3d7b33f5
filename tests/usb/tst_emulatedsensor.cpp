/*
 * Checks the emulated sensor from outside, through what a real device would offer: Qt's list of
 * serial ports, QSerialPort, device nodes opened directly and a shell in a child process. init()
 * gives each test a new emulator whose bootloader echoes what it receives, and cleanup() destroys
 * it. The tests plug, reboot or unplug the device, then compare the emulator's own account of
 * modes and names with what the system reports. Port names start again at ttyACM0 with a new
 * emulator, which is why they can be written out as constants.
 */
#include "emulatedsensor.h"

#include <QProcess>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QtTest>

#include <memory>

#include <cerrno>
#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

using Mode = EmulatedSensor::Mode;

namespace {
QByteArray echo(const QByteArray &data)
{
    return data;
}

// Asks Qt instead of the emulator, so a port counts only if ordinary enumeration finds it with its
// USB ids.
QStringList dfuPortsListed()
{
    QStringList ports;
    for (const QSerialPortInfo &port : QSerialPortInfo::availablePorts()) {
        if (port.vendorIdentifier() == 0x1915 && port.productIdentifier() == 0x521F)
            ports << port.systemLocation();
    }
    return ports;
}
} // namespace

// The emulated sensor's own promises that the product tests rely on: its DFU port is a
// usable serial port, in this process and in children, under a fresh name each time.
class TestEmulatedSensor : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void bootloaderAnswersSerialPort();
    void bootloaderAnswersChildProcess();
    void everyEnumerationTakesFreshPortName();
    void bootloaderCanBootTheApplication();
    void unplugRemovesEverything();
    void longPlugRunsReuseDeviceNumbers();

private:
    std::unique_ptr<EmulatedSensor> m_emu;
};

void TestEmulatedSensor::init()
{
    m_emu = std::make_unique<EmulatedSensor>();
    m_emu->setBootloaderFactory(EmulatedSensor::bootloaderFunction(echo));
}

void TestEmulatedSensor::cleanup()
{
    m_emu.reset();
}

void TestEmulatedSensor::bootloaderAnswersSerialPort()
{
    m_emu->plugBootloader();
    QSerialPort port(m_emu->dfuPort());
    QVERIFY2(port.open(QIODevice::ReadWrite), qPrintable(port.errorString()));
    const QByteArray request("\xc0\x09\x01\xdb\xdc\xc0", 6);
    QCOMPARE(port.write(request), qint64(request.size()));

    // The echo may arrive in pieces, so they are gathered until all 6 bytes are there; 5 seconds
    // of silence end the loop and let the comparison fail.
    QByteArray reply;
    while (reply.size() < request.size() && port.waitForReadyRead(5000))
        reply += port.readAll();
    QCOMPARE(reply, request);
}

void TestEmulatedSensor::bootloaderAnswersChildProcess()
{
    m_emu->plugBootloader();
    QProcess child;
    // The port's path arrives as $0. Opening it once for both directions on descriptor 3 keeps it
    // open between the write and the read, and head leaves after 4 bytes, so no end of file is
    // needed.
    child.start("sh", {"-c", "exec 3<>\"$0\"; printf ping >&3; head -c 4 <&3", m_emu->dfuPort()});
    QVERIFY(child.waitForFinished(10000));
    QCOMPARE(child.exitCode(), 0);
    QCOMPARE(child.readAllStandardOutput(), QByteArray("ping"));
}

void TestEmulatedSensor::everyEnumerationTakesFreshPortName()
{
    QSignalSpy modes(m_emu.get(), &EmulatedSensor::modeChanged);
    m_emu->plugBootloader();
    QCOMPARE(dfuPortsListed(), QStringList{"/dev/ttyACM0"});

    m_emu->bootApplication(EmulatedSensor::Firmware());
    QCOMPARE(m_emu->mode(), Mode::Application);
    QCOMPARE(dfuPortsListed(), QStringList());

    m_emu->enterBootloader();
    QCOMPARE(m_emu->dfuPort(), QStringLiteral("/dev/ttyACM1"));
    QCOMPARE(dfuPortsListed(), QStringList{"/dev/ttyACM1"});
    // Plugging in, booting the application and going back to the bootloader count as one
    // enumeration apiece.
    QCOMPARE(m_emu->enumerations(), 3);
    QTRY_COMPARE(modes.count(), 5); // in, out, app, out, in
    QCOMPARE(modes.last().at(1).value<Mode>(), Mode::Bootloader);

    // The new port works like the first.
    QSerialPort port(m_emu->dfuPort());
    QVERIFY(port.open(QIODevice::ReadWrite));
    port.write("x");
    QVERIFY(port.waitForReadyRead(5000));
    QCOMPARE(port.readAll(), QByteArray("x"));
}

void TestEmulatedSensor::bootloaderCanBootTheApplication()
{
    // As a real one does after flashing: from inside its own reader thread.
    EmulatedSensor *emu = m_emu.get();
    // Replaces the echo from init() before the plug-in. The lambda keeps a plain pointer, which is
    // valid because m_emu lives until cleanup().
    m_emu->setBootloaderFactory(EmulatedSensor::bootloaderFunction([emu](const QByteArray &) {
        emu->bootApplication(EmulatedSensor::Firmware());
        return QByteArray("bye");
    }));
    m_emu->plugBootloader();
    QSerialPort port(m_emu->dfuPort());
    QVERIFY(port.open(QIODevice::ReadWrite));
    port.write("go");
    QVERIFY(port.waitForBytesWritten(5000));

    // The mode changes on another thread, so it is polled instead of read once.
    QTRY_COMPARE(m_emu->mode(), Mode::Application);
    QCOMPARE(dfuPortsListed(), QStringList());
    QCOMPARE(m_emu->usbNode(), QStringLiteral("/dev/bus/usb/001/003"));
}

void TestEmulatedSensor::unplugRemovesEverything()
{
    m_emu->plugBootloader();
    m_emu->plugApplication();
    QVERIFY(QFile::exists(m_emu->dfuPort()));
    // The path is kept from before the unplugging, to look for the node afterwards.
    const QString usbNode = m_emu->usbNode(1);
    QVERIFY(QFile::exists(usbNode));

    m_emu->unplug();
    QCOMPARE(m_emu->mode(0), Mode::Absent);
    QCOMPARE(m_emu->mode(1), Mode::Absent);
    QCOMPARE(m_emu->dfuPort(), QString());
    QVERIFY(!QFile::exists("/dev/ttyACM0"));
    QVERIFY(!QFile::exists(usbNode));
    QCOMPARE(dfuPortsListed(), QStringList());
}

// As the kernel's: USB device numbers stay within 1..127 however often the sensor is plugged,
// and a handle on a device that has gone stays dead when its number is given out again.
void TestEmulatedSensor::longPlugRunsReuseDeviceNumbers()
{
    // Gives 0 when the handle still reaches its device, else the errno; the query changes nothing
    // on the device.
    const auto capabilities = [](int fd) {
        __u32 caps = 0;
        return ::ioctl(fd, USBDEVFS_GET_CAPABILITIES, &caps) == 0 ? 0 : errno;
    };
    m_emu->plugApplication();
    const QString first = m_emu->usbNode();
    const int stale = ::open(QFile::encodeName(first).constData(), O_RDWR | O_CLOEXEC);
    QVERIFY(stale >= 0);
    QCOMPARE(capabilities(stale), 0);

    bool reused = false;
    // 200 rounds are more than the 127 numbers there are, so numbers handed out in turn come back
    // to the first one within the loop.
    for (int i = 0; i < 200 && !reused; ++i) {
        m_emu->bootApplication(EmulatedSensor::Firmware());
        // The last part of the path is the device number: "/dev/bus/usb/001/003" gives 3.
        const int number = m_emu->usbNode().section(QLatin1Char('/'), -1).toInt();
        QVERIFY2(number >= 1 && number <= 127, qPrintable(m_emu->usbNode()));
        reused = m_emu->usbNode() == first;
    }
    QVERIFY(reused);

    QCOMPARE(capabilities(stale), ENODEV);
    ::close(stale);
    // The same path opened anew reaches the present device, while the old handle on it stayed
    // dead.
    const int fresh = ::open(QFile::encodeName(first).constData(), O_RDWR | O_CLOEXEC);
    QVERIFY(fresh >= 0);
    QCOMPARE(capabilities(fresh), 0);
    ::close(fresh);
}

QTEST_GUILESS_MAIN(TestEmulatedSensor)
#include "tst_emulatedsensor.moc"
