/*
 * Runs Sensor against the emulated device and checks both ends: the signals and state that Sensor
 * shows, and the USB transfers that the emulator recorded. A typical test plugs a device, creates
 * a Sensor, attaches spies, makes a request and waits for the signal that closes it before
 * comparing results. The expected transfers are built from the same Firmware that the emulator was
 * given, so the two cannot drift apart. Faults set on the emulator produce the timeouts, stalls
 * and refusals, and the tests then check that a failure is reported once and leaves the right
 * state behind.
 */
#include "emulatedsensor.h"
#include "logcapture.h"
#include "sensor.h"
#include "urbtrace.h"
#include "withoutlibusb.h"

#include <QSerialPortInfo>
#include <QtTest>

#include <memory>
#include <unistd.h>
#include <vector>

using Firmware = EmulatedSensor::Firmware;
using Mode = EmulatedSensor::Mode;
using UsbErrors = QList<QPair<int, QString>>;
// Lets the fault sets travel through a QtTest data column and QFETCH.
Q_DECLARE_METATYPE(EmulatedSensor::Faults)

namespace {

// The two blocks get fixed contents that differ from each other, so a trace shows which one was
// read.
Firmware firmware(const QByteArray &version, const QByteArray &nameField)
{
    Firmware fw;
    fw.version = version;
    fw.buildName = nameField;
    fw.block2 = QByteArray("\x21\x22\x23\x24\x25\x26\x27\x28", 8);
    fw.block3 = QByteArray("\x31\x32\x33\x34\x35\x36\x37\x38", 8);
    return fw;
}

QString hex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

// The transfers of one complete version exchange with the given firmware.
QStringList exchangeTrace(const Firmware &fw)
{
    // One line per transfer: endpoint and direction, for reads the length asked for, then the
    // bytes in hex. The first block is the 3 version bytes followed by the name, padded with NULs
    // or cut to 5 bytes: version 01 02 03 with "Kov" gives 0102034b6f760000.
    return {"01< 13", "81> 1: 00",
            "81> 8: " + hex(fw.version + fw.buildName.leftJustified(5, '\0', true)),
            "81> 8: " + hex(fw.block2), "81> 8: " + hex(fw.block3)};
}

// Turns the recorded signals into pairs of libusb code and name, which compare in one go with the
// expected list.
UsbErrors usbErrors(const QSignalSpy &spy)
{
    UsbErrors errors;
    for (const auto &arguments : spy)
        errors.append({arguments.at(0).toInt(), arguments.at(1).toString()});
    return errors;
}

// Waits for a signal that must come later from the event loop, never inside the call.
bool comesLater(QSignalSpy &spy, int count = 1)
{
    // Fails if the count is already reached on entry, which is how a signal emitted inside the
    // call is caught. The count is the spy's total, not the number still to come: 2 waits for the
    // second signal since the spy was made.
    return spy.count() < count && QTest::qWaitFor([&] { return spy.count() >= count; }, 5000);
}

QList<QByteArray> versions(const QSignalSpy &spy)
{
    QList<QByteArray> list;
    for (const auto &arguments : spy)
        list.append(arguments.at(0).toByteArray());
    return list;
}

} // namespace

// Sensor against the emulated sensor: the command protocol as it crosses the bus, the
// reports of each failed step, who the sensor is, and the bootloader port lookup. Every
// answer comes from the event loop: the requests go through SensorLink, as a run makes them.
class TestSensor : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void versionExchange_data();
    void versionExchange();
    void secondCheckDoesNotRepeatExchange();
    void failedSteps_data();
    void failedSteps();
    void loopTurnsDuringSilentExchange();
    void failedLinkTriedOncePerPlugIn_data();
    void failedLinkTriedOncePerPlugIn();
    void sensorLeavesWhileOpening();
    void sensorLeavesMidExchange();
    void requestsDuringExchangeWaitForIt();

    void identity();
    void leavingSensorIsForgotten_data();
    void leavingSensorIsForgotten();
    void busChangedOnHotplug_data();
    void busChangedOnHotplug();
    void busListenersComeAndGo();

    void dfuCommandOnOpenLink();
    void dfuCommandOpensLinkFirst();
    void dfuCommandWithoutSensor();
    void dfuCommandStalled();
    void dfuPortAfterEveryReenumeration();
    void firstOfTwoDfuPorts();
    void bootloaderPortsWithoutLibusb();

private:
    std::unique_ptr<EmulatedSensor> m_emu;
};

void TestSensor::init()
{
    // Before the Sensor's libusb context: a context made earlier sees no devices.
    m_emu = std::make_unique<EmulatedSensor>();
    m_emu->setRebootDelay(10);
}

void TestSensor::cleanup()
{
    // Runs after the test function has returned, so the test's local Sensor is gone before the
    // emulator it talks to.
    m_emu.reset();
}

// The lengths are passed explicitly because the fields contain NULs, at which a plain C string
// would end. versionLine is the version as qDebug() prints a QByteArray: quoted, with control
// bytes escaped, so 0x0b becomes \x0B and 0x09 becomes \t.
void TestSensor::versionExchange_data()
{
    QTest::addColumn<QByteArray>("version");
    QTest::addColumn<QByteArray>("nameField");
    QTest::addColumn<QString>("buildName");
    QTest::addColumn<QString>("versionLine");

    QTest::newRow("three letters and two NULs")
        << QByteArray("\x01\x02\x03", 3) << QByteArray("Kov\0\0", 5) << "Kov"
        << R"("\x01\x02\x03")";
    QTest::newRow("five letters") << QByteArray("\x02\x00\x0b", 3) << QByteArray("Kovra") << "Kovra"
                                  << R"("\x02\x00\x0B")";
    // The name ends at its first NUL, so one that begins with NUL is empty whatever follows.
    QTest::newRow("leading NUL") << QByteArray("\x00\x09\x01", 3) << QByteArray("\0Kovr", 5) << ""
                                 << R"("\x00\t\x01")";
    // The field is 5 bytes, not 5 letters: the middle letter takes two of them and a NUL fills the
    // last, which leaves a name of three letters.
    QTest::newRow("UTF-8") << QByteArray("\x03\x04\x05", 3) << QByteArray("K\xc3\xb6v\0", 5)
                           << QString::fromUtf8("K\xc3\xb6v") << R"("\x03\x04\x05")";
}

void TestSensor::versionExchange()
{
    QFETCH(QByteArray, version);
    QFETCH(QByteArray, nameField);
    QFETCH(QString, buildName);
    QFETCH(QString, versionLine);
    const Firmware fw = firmware(version, nameField);
    m_emu->plugApplication(fw);
    LogCapture log;
    Sensor sensor;
    QSignalSpy errors(&sensor, &Sensor::usbRawError);
    QSignalSpy firmVer(&sensor, &Sensor::updateFirmVer);
    QSignalSpy exchanged(&sensor, &Sensor::versionExchanged);

    // True as soon as the device is found on the bus; the version is still to come at this point.
    QVERIFY(sensor.checkConnection());
    QVERIFY(comesLater(exchanged));

    QVERIFY(sensor.versionRead());
    // Compares the whole record, so an extra, missing or reordered transfer fails the test as well
    // as wrong bytes do.
    QCOMPARE(urbTrace(m_emu->urbs()), exchangeTrace(fw));
    QCOMPARE(versions(firmVer), QList<QByteArray>{version});
    QCOMPARE(sensor.fwVersion(), version);
    QCOMPARE(sensor.buildName(), buildName);
    QCOMPARE(usbErrors(errors), UsbErrors());
    QCOMPARE(log.messages(QtDebugMsg),
             (QStringList{"Opened device : LIBUSB_SUCCESS", "Sent ver cmd", versionLine,
                          '"' + buildName + '"'}));
}

void TestSensor::secondCheckDoesNotRepeatExchange()
{
    const Firmware fw;
    m_emu->plugApplication(fw);
    Sensor sensor;
    QSignalSpy exchanged(&sensor, &Sensor::versionExchanged);

    QVERIFY(sensor.checkConnection());
    QVERIFY(sensor.checkConnection()); // while the exchange runs
    QVERIFY(comesLater(exchanged));
    QVERIFY(sensor.checkConnection());
    // Gives an unwanted second exchange time to reach the bus before the record is compared.
    QTest::qWait(50);

    QCOMPARE(urbTrace(m_emu->urbs()), exchangeTrace(fw));
    QCOMPARE(m_emu->opens(0), 1);
    QCOMPARE(exchanged.count(), 1);
}

// Reads are counted from 1: the status byte is read 1 and the three blocks are reads 2 to 4. In
// each row the reads after the faulty one still take place, so a lost answer does not end the
// exchange.
void TestSensor::failedSteps_data()
{
    QTest::addColumn<EmulatedSensor::Faults>("faults");
    QTest::addColumn<QStringList>("trace");
    QTest::addColumn<UsbErrors>("errors");
    QTest::addColumn<QList<QByteArray>>("versions");
    QTest::addColumn<QString>("buildName");

    // Firmware() answers version 01 02 03, build name "Kovra", blocks "BLOCK-2." and "BLOCK-3."
    const QString status = "81> 1: 00";
    // Version 01 02 03, then the five letters of "Kovra".
    const QString block1 = "81> 8: 0102034b6f767261";
    const QString block2 = "81> 8: " + hex("BLOCK-2.");
    const QString block3 = "81> 8: " + hex("BLOCK-3.");
    const QString lost = "81> 8: timeout";
    const UsbErrors timeout{{-7, "LIBUSB_ERROR_TIMEOUT"}};
    const QList<QByteArray> read{"\x01\x02\x03"};
    EmulatedSensor::Faults faults;

    faults = {};
    faults.silentReads = {1};
    QTest::newRow("status byte never answered")
        << faults << QStringList{"01< 13", "81> 1: timeout", block1, block2, block3} << timeout
        << read << "Kovra";

    // No version came, so none is told (and the build name is not the sensor's).
    faults = {};
    faults.silentReads = {2};
    QTest::newRow("block 1 never answered")
        << faults << QStringList{"01< 13", status, lost, block2, block3} << timeout
        << QList<QByteArray>() << QString::fromLatin1(Sensor::DEFAULT_BUILD_NAME);

    // Version and name both come from block 1, so losing block 2 costs an error report and nothing
    // else.
    faults = {};
    faults.silentReads = {3};
    QTest::newRow("block 2 never answered")
        << faults << QStringList{"01< 13", status, block1, lost, block3} << timeout << read
        << "Kovra";

    faults = {};
    faults.silentReads = {4};
    QTest::newRow("block 3 never answered")
        << faults << QStringList{"01< 13", status, block1, block2, lost} << timeout << read
        << "Kovra";

    // Read 2 returns 5 of its 8 bytes: three of version and two of name, hence "Ko". A short read
    // is no error to libusb, so nothing is reported and the version counts.
    faults = {};
    faults.shortReads = {{2, 5}};
    QTest::newRow("block 1 short")
        << faults << QStringList{"01< 13", status, "81> 8: 0102034b6f", block2, block3}
        << UsbErrors() << read << "Ko";
}

void TestSensor::failedSteps()
{
    QFETCH(EmulatedSensor::Faults, faults);
    QFETCH(QStringList, trace);
    QFETCH(UsbErrors, errors);
    QFETCH(QList<QByteArray>, versions);
    QFETCH(QString, buildName);
    m_emu->setFaults(faults);
    m_emu->plugApplication();
    Sensor sensor;
    QSignalSpy errorSpy(&sensor, &Sensor::usbRawError);
    QSignalSpy firmVer(&sensor, &Sensor::updateFirmVer);
    QSignalSpy exchanged(&sensor, &Sensor::versionExchanged);

    QVERIFY(sensor.checkConnection());
    QVERIFY(comesLater(exchanged));

    const auto urbs = m_emu->urbs();
    QCOMPARE(urbTrace(urbs), trace);
    for (const auto &urb : urbs) {
        // The read must really have been waited for. The bound lies 100 ms below the 500 ms
        // timeout to leave room for timing differences.
        if (urb.outcome == EmulatedSensor::UrbOutcome::TimedOut)
            QVERIFY2(urb.pendingMs >= 400, qPrintable(QString::number(urb.pendingMs)));
    }
    QCOMPARE(usbErrors(errorSpy), errors);
    // The fetched column hides the helper of the same name, so the helper is reached through the
    // global scope.
    QCOMPARE(::versions(firmVer), versions);
    // A row that expects no version also expects versionRead() to stay false and, through value(0)
    // on an empty list, an empty fwVersion().
    QCOMPARE(sensor.versionRead(), !versions.isEmpty());
    QCOMPARE(sensor.fwVersion(), versions.value(0));
    QCOMPARE(sensor.buildName(), buildName);
}

// A sensor that answers nothing holds each of the four reads for its full timeout; the
// window's timers go on firing all the while.
void TestSensor::loopTurnsDuringSilentExchange()
{
    EmulatedSensor::Faults faults;
    faults.silentReads = {1, 2, 3, 4};
    m_emu->setFaults(faults);
    m_emu->plugApplication();
    Sensor sensor;
    QSignalSpy errors(&sensor, &Sensor::usbRawError);
    QSignalSpy exchanged(&sensor, &Sensor::versionExchanged);
    int ticks = 0;
    QTimer timer;
    timer.setInterval(50);
    connect(&timer, &QTimer::timeout, this, [&ticks] { ticks++; });
    timer.start();

    QVERIFY(sensor.checkConnection());
    // No tick yet, so checkConnection() returned without running the event loop itself.
    QCOMPARE(ticks, 0);
    QVERIFY(comesLater(exchanged));

    const QPair<int, QString> timeout{-7, "LIBUSB_ERROR_TIMEOUT"};
    QCOMPARE(usbErrors(errors), UsbErrors({timeout, timeout, timeout, timeout}));
    QVERIFY(!sensor.versionRead());
    // Four timeouts of 500 ms make about forty ticks of 50 ms; a blocked loop makes none.
    QVERIFY2(ticks >= 8, qPrintable(QString::number(ticks)));
}

// opensPerTry is what the emulator counts for one attempt. With a busy interface the node opens
// and only the claim fails, which makes 1; with access refused the open itself fails, which makes
// 0.
void TestSensor::failedLinkTriedOncePerPlugIn_data()
{
    QTest::addColumn<bool>("busy"); // else: access refused by the node's mode
    QTest::addColumn<int>("opensPerTry");
    QTest::newRow("claim refused, busy") << true << 1;
    QTest::newRow("open refused") << false << 0;
}

// Follows one Sensor through four stages: a failed first attempt, a retry on request, a new
// plug-in that fails too, and one that succeeds. The error spy keeps its total throughout, so it
// goes from 1 to 2 to 3 and then stays there.
void TestSensor::failedLinkTriedOncePerPlugIn()
{
    QFETCH(bool, busy);
    QFETCH(int, opensPerTry);
    EmulatedSensor::Faults faults;
    faults.claimBusy = busy;
    m_emu->setFaults(faults);
    m_emu->setAccessRefused(!busy);
    LogCapture log;
    Sensor sensor;
    SensorLink &link = sensor;
    QSignalSpy errors(&sensor, &Sensor::usbRawError);
    QSignalSpy firmVer(&sensor, &Sensor::updateFirmVer);
    QSignalSpy retried(&sensor, &Sensor::linkRetried);
    const QPair<int, QString> refused = busy ? qMakePair(-6, QStringLiteral("LIBUSB_ERROR_BUSY"))
                                             : qMakePair(-3, QStringLiteral("LIBUSB_ERROR_ACCESS"));

    // Root opens anything; without CAP_DAC_OVERRIDE this thread honours the node's mode.
    ScopedFileModeChecks unprivileged;
    // With the capability still held, the refused open would succeed and that row would test
    // nothing.
    if (!unprivileged.active())
        QSKIP("cannot drop CAP_DAC_OVERRIDE on this thread");
    m_emu->plugApplication();
    QVERIFY(sensor.checkConnection());
    QVERIFY(comesLater(errors));
    // Two further looks at the same plugged sensor must not start another attempt; the wait after
    // them gives a late report time to show up.
    for (int poll = 0; poll < 2; ++poll)
        QVERIFY(sensor.checkConnection());
    QTest::qWait(50);
    // Tried once: one report, and no version exchange on a link that is not ours.
    QCOMPARE(usbErrors(errors), UsbErrors{refused});
    QCOMPARE(m_emu->opens(0), opensPerTry);
    QCOMPARE(firmVer.count(), 0);
    QVERIFY(m_emu->urbs().isEmpty());
    QVERIFY(!sensor.linkOpen());
    // The cause stays readable after the attempt, for callers that did not catch the signal.
    QCOMPARE(sensor.linkError(), refused.first);
    QCOMPARE(sensor.linkErrorName(), refused.second);

    // Asked for (the update button): once more.
    link.retryLink();
    QVERIFY(comesLater(retried));
    // The argument tells whether the link is open now. The answer comes even when the retry fails,
    // so whoever asked is not left waiting.
    QCOMPARE(retried.at(0).at(0).toBool(), false);
    QCOMPARE(usbErrors(errors), UsbErrors({refused, refused}));

    // Plugged in again: a new sensor, tried once again.
    m_emu->unplug();
    // This look finds the bus empty, so the next plug-in is taken as a new arrival and earns an
    // attempt of its own.
    QVERIFY(!sensor.checkConnection());
    m_emu->plugApplication();
    QVERIFY(sensor.checkConnection());
    QVERIFY(sensor.checkConnection());
    // Third report in total: the first plug-in, the retry and this plug-in. The second look just
    // above must not add a fourth.
    QVERIFY(comesLater(errors, 3));
    QCOMPARE(usbErrors(errors), UsbErrors({refused, refused, refused}));
    // The line is logged for failed attempts too, one for each of the three.
    QCOMPARE(log.messages(QtDebugMsg).filter(QStringLiteral("Opened device :")).size(), 3);

    // Once the other program lets go, the next plug-in works.
    m_emu->setFaults({});
    m_emu->setAccessRefused(false);
    m_emu->unplug();
    QVERIFY(!sensor.checkConnection());
    m_emu->plugApplication();
    QVERIFY(sensor.checkConnection());
    QVERIFY(comesLater(firmVer));
    QTRY_VERIFY(sensor.versionRead());
    // The successful link adds no report to the three earlier ones.
    QCOMPARE(errors.count(), 3);
}

// The device goes between the opening of its node and the claim of its interface, a gap that a
// scan cannot rule out.
void TestSensor::sensorLeavesWhileOpening()
{
    m_emu->plugApplication();
    m_emu->unplugOnNextOpen();
    LogCapture log;
    Sensor sensor;
    QSignalSpy errors(&sensor, &Sensor::usbRawError);
    QSignalSpy firmVer(&sensor, &Sensor::updateFirmVer);

    // Present at the scan, so connected; the claim then fails and nothing is asked of it.
    QVERIFY(sensor.checkConnection());
    QVERIFY(comesLater(errors));
    const QPair<int, QString> gone{-4, "LIBUSB_ERROR_NO_DEVICE"};
    QCOMPARE(usbErrors(errors), UsbErrors({gone}));
    QCOMPARE(firmVer.count(), 0);
    QCOMPARE(m_emu->commands(), QByteArray());
    QVERIFY(m_emu->urbs().isEmpty());
    // The log tells of the open, which succeeded; the error above comes from the step after it.
    QCOMPARE(log.messages(QtDebugMsg).first(), QStringLiteral("Opened device : LIBUSB_SUCCESS"));

    QVERIFY(!sensor.checkConnection());
    // The failure was already reported, so finding the sensor gone must not report it a second
    // time.
    QTest::qWait(50);
    QCOMPARE(errors.count(), 1);
}

// Unplugged while its status byte is awaited, with a retry and the DFU command waiting for
// the exchange: each gets its answer, and nothing more crosses the bus.
void TestSensor::sensorLeavesMidExchange()
{
    EmulatedSensor::Faults faults;
    // Holding back the status byte keeps the exchange at its first read, long enough to queue
    // requests and pull the plug.
    faults.silentReads = {1};
    m_emu->setFaults(faults);
    m_emu->plugApplication();
    Sensor sensor;
    SensorLink &link = sensor;
    QSignalSpy exchanged(&sensor, &Sensor::versionExchanged);
    QSignalSpy retried(&sensor, &Sensor::linkRetried);
    QSignalSpy dfuDone(&sensor, &Sensor::dfuCommandDone);
    QVERIFY(sensor.checkConnection());
    link.retryLink();
    link.sendDfuCommand();
    // Waits until the read is truly in flight; unplugging any earlier would test a failed open
    // instead.
    QTRY_COMPARE(urbTrace(m_emu->urbs()), (QStringList{"01< 13", "81> 1: pending"}));

    m_emu->unplug();
    QVERIFY(!sensor.checkConnection());
    // The DFU command is answered last, so once its signal is in, the other two can be compared
    // without waiting.
    QVERIFY(comesLater(dfuDone));

    QCOMPARE(exchanged.count(), 1);
    QCOMPARE(retried.count(), 1);
    QCOMPARE(retried.at(0).at(0).toBool(), false);
    QCOMPARE(dfuDone.at(0), (QVariantList{false, QStringLiteral("LIBUSB_ERROR_NO_DEVICE")}));
    QVERIFY(!sensor.versionRead());
    // Only the version command went out; the waiting DFU command, 0x12, was answered without being
    // sent.
    QCOMPARE(m_emu->commands(), QByteArray("\x13"));
    // The handle on the departed device has been closed, too.
    QCOMPARE(m_emu->openHandles(0), 0);
    QCOMPARE(sensor.lastErrorName(), QStringLiteral("LIBUSB_ERROR_NO_DEVICE"));
}

// The update button pressed while the plug-in's exchange runs: no second exchange, and the
// DFU command follows the exchange's last read.
void TestSensor::requestsDuringExchangeWaitForIt()
{
    const Firmware fw;
    m_emu->plugApplication(fw);
    Sensor sensor;
    SensorLink &link = sensor;
    QSignalSpy exchanged(&sensor, &Sensor::versionExchanged);
    QSignalSpy retried(&sensor, &Sensor::linkRetried);
    QSignalSpy dfuDone(&sensor, &Sensor::dfuCommandDone);

    QVERIFY(sensor.checkConnection());
    link.retryLink();
    link.sendDfuCommand();
    // Both requests are still open here: neither may be answered from inside its own call.
    QCOMPARE(retried.count() + dfuDone.count(), 0);
    QVERIFY(comesLater(dfuDone));

    QCOMPARE(exchanged.count(), 1);
    QCOMPARE(retried.count(), 1);
    // The retry found a link that was already being set up, so it reports that one as open instead
    // of opening another.
    QCOMPARE(retried.at(0).at(0).toBool(), true);
    QCOMPARE(dfuDone.at(0), (QVariantList{true, QString()}));
    // The DFU command stands after the last block, which shows that it did not cut into the
    // exchange.
    QCOMPARE(urbTrace(m_emu->urbs()), exchangeTrace(fw) << "01< 12");
}

void TestSensor::identity()
{
    // Devices are numbered in the order they are plugged: the application is 0 and the bootloader
    // 1, as the calls below use them.
    m_emu->plugApplication();
    m_emu->plugBootloader();
    Sensor sensor;

    sensor.scan();
    QCOMPARE(sensor.appSensorCount(), 1);
    QCOMPARE(sensor.bootloaderCount(), 1);
    const SensorIdentity first = sensor.appSensor();
    QCOMPARE(first.usbPath, QStringLiteral("1-1"));
    QCOMPARE(first.usbPath, m_emu->usbPath(0));
    QCOMPARE(first.serialNumber, QStringLiteral("ORVIK0000"));

    const QList<BootloaderPort> ports = sensor.bootloaderPorts();
    QCOMPARE(ports.size(), 1);
    // Both the port's name and its place on the bus must belong to the same device, which lets a
    // bootloader be traced to the socket it sits in.
    QCOMPARE(ports[0].name, m_emu->dfuPort(1));
    QCOMPARE(ports[0].usbPath, m_emu->usbPath(1));

    // A sensor without a serial number string is known by its port alone.
    m_emu->unplug();
    const int serialless = m_emu->plugApplication();
    m_emu->setSerialNumber(serialless, QString());
    // Booting again makes the device enumerate anew, now without a serial number, before the scan
    // looks at it.
    m_emu->bootApplication(Firmware(), serialless);
    sensor.scan();
    QCOMPARE(sensor.appSensorCount(), 1);
    QCOMPARE(sensor.appSensor().usbPath, m_emu->usbPath(serialless));
    QCOMPARE(sensor.appSensor().serialNumber, QString());
    QVERIFY(sensor.appSensor().isKnown());
    QVERIFY(!sensor.appSensor().matches(first));
}

void TestSensor::leavingSensorIsForgotten_data()
{
    QTest::addColumn<bool>("swapped"); // else unplugged, then seen gone, then another plugged
    QTest::newRow("unplugged") << false;
    QTest::newRow("swapped between two looks") << true;
}

// Both rows put a different sensor in place of the first. With "unplugged" a look in between finds
// the bus empty; with "swapped" there is none, so the change has to be noticed from the identity
// alone.
void TestSensor::leavingSensorIsForgotten()
{
    QFETCH(bool, swapped);
    m_emu->plugApplication(firmware("\x01\x02\x03", "Kov"));
    Sensor sensor;
    QSignalSpy errors(&sensor, &Sensor::usbRawError);
    QSignalSpy firmVer(&sensor, &Sensor::updateFirmVer);
    QVERIFY(sensor.checkConnection());
    QVERIFY(comesLater(firmVer));
    QCOMPARE(sensor.buildName(), QStringLiteral("Kov"));
    const SensorIdentity first = sensor.appSensor();

    m_emu->unplug();
    if (!swapped) {
        QVERIFY(!sensor.checkConnection());
        QVERIFY(!sensor.linkOpen());
        QCOMPARE(sensor.buildName(), QString::fromLatin1(Sensor::DEFAULT_BUILD_NAME));
        QCOMPARE(sensor.fwVersion(), QByteArray());
        QVERIFY(!sensor.appSensor().isKnown());
    }
    const Firmware other = firmware("\x01\x02\x04", "Vant");
    m_emu->plugApplication(other);
    // Drops the first sensor's transfers, so that the trace compared below holds only the second
    // one's exchange.
    m_emu->clearRecord();

    QVERIFY(sensor.checkConnection());
    // Nothing of the first one is left while the other's version is asked for.
    QCOMPARE(sensor.buildName(), QString::fromLatin1(Sensor::DEFAULT_BUILD_NAME));
    QCOMPARE(sensor.fwVersion(), QByteArray());
    QVERIFY(!sensor.appSensor().matches(first));
    QCOMPARE(sensor.appSensor().serialNumber, m_emu->serialNumber(1));

    // The spy still holds the first sensor's version, so the new one makes two.
    QVERIFY(comesLater(firmVer, 2));
    QCOMPARE(urbTrace(m_emu->urbs()), exchangeTrace(other));
    QCOMPARE(versions(firmVer), (QList<QByteArray>{"\x01\x02\x03", "\x01\x02\x04"}));
    QCOMPARE(sensor.buildName(), QStringLiteral("Vant"));
    // The link to the first sensor was closed, not just replaced.
    QCOMPARE(m_emu->openHandles(0), 0);
    QCOMPARE(errors.count(), 0);
}

void TestSensor::busChangedOnHotplug_data()
{
    QTest::addColumn<bool>("application"); // else a bootloader (USB device and tty)
    QTest::addColumn<bool>("unplug");
    QTest::newRow("application plugged") << true << false;
    QTest::newRow("bootloader plugged") << false << false;
    QTest::newRow("application unplugged") << true << true;
    QTest::newRow("bootloader unplugged") << false << true;
}

void TestSensor::busChangedOnHotplug()
{
    QFETCH(bool, application);
    QFETCH(bool, unplug);
    // A device that is to be unplugged must be there before the Sensor exists, so that the only
    // change left to notice is its going.
    if (unplug)
        application ? m_emu->plugApplication() : m_emu->plugBootloader();
    Sensor sensor;
    // udev's own events, which also carry the serial ports (libusb knows only USB).
    HotplugEvents events;
    QVERIFY(events.active());
    // Connecting to busChanged is what starts the watch, so the spy has to exist before the bus
    // changes.
    QSignalSpy changed(&sensor, &Sensor::busChanged);
    QSignalSpy udev(&events, &HotplugEvents::changed);

    if (unplug)
        m_emu->unplug();
    else
        application ? m_emu->plugApplication() : m_emu->plugBootloader();

    QVERIFY(changed.wait(5000));
    // The serial port's events can come later than the USB device's; the scan waits until udev has
    // reported a change as well.
    QTRY_VERIFY(udev.count() > 0);
    // The look it asks for sees the change.
    sensor.scan();
    // Whatever was unplugged counts 0 everywhere; whatever was plugged counts 1 under its own kind
    // and 0 under the other.
    QCOMPARE(sensor.appSensorCount(), application && !unplug ? 1 : 0);
    QCOMPARE(sensor.bootloaderCount(), !application && !unplug ? 1 : 0);
    QCOMPARE(sensor.bootloaderPorts().size(), !application && !unplug ? 1 : 0);
}

// Qt guards connections with a pool of locks chosen by address, and a receiver's
// destructor tells the sensor with its lock held: among hundreds of receivers some share
// the sensor's lock, which must not make the sensor ask Qt anything there (a hang).
void TestSensor::busListenersComeAndGo()
{
    Sensor sensor;
    // The second round connects to a Sensor whose watch has already ended once, so starting again
    // is tested along with stopping.
    for (int round = 0; round < 2; ++round) {
        std::vector<std::unique_ptr<QObject>> listeners;
        for (int i = 0; i < 500; ++i) {
            listeners.push_back(std::make_unique<QObject>());
            connect(&sensor, &Sensor::busChanged, listeners.back().get(), [] {});
        }
        // Destroying the receivers is what disconnects them; no disconnect() is called.
        listeners.clear();
        // The watch ended with its last listener; the next one starts it again.
        QCoreApplication::processEvents();
    }
    // After two rounds of listeners that left, a new one must still hear of a plug-in.
    QSignalSpy changed(&sensor, &Sensor::busChanged);
    m_emu->plugApplication();
    QVERIFY(changed.wait(5000));
}

void TestSensor::dfuCommandOnOpenLink()
{
    m_emu->plugApplication();
    Sensor sensor;
    SensorLink &link = sensor;
    QSignalSpy exchanged(&sensor, &Sensor::versionExchanged);
    QVERIFY(sensor.checkConnection());
    QVERIFY(comesLater(exchanged));
    // From here on the record and the spies below see only what the DFU command causes.
    m_emu->clearRecord();
    LogCapture log;
    QSignalSpy firmVer(&sensor, &Sensor::updateFirmVer);
    QSignalSpy dfuDone(&sensor, &Sensor::dfuCommandDone);

    link.sendDfuCommand();
    QVERIFY(comesLater(dfuDone));

    QCOMPARE(dfuDone.at(0), (QVariantList{true, QString()}));
    QCOMPARE(urbTrace(m_emu->urbs()), QStringList{"01< 12"});
    QCOMPARE(log.messages(QtDebugMsg), QStringList{"Sent DFU command"});
    // The link was open and its version known, so the command brings no second exchange.
    QCOMPARE(firmVer.count(), 0);
    // The device reboots some time after the command was acknowledged, so mode and port are
    // polled.
    QTRY_COMPARE(m_emu->mode(), Mode::Bootloader);
    QTRY_COMPARE(sensor.findDfuPort(), QStringLiteral("/dev/ttyACM0"));
    QVERIFY(sensor.checkConnection());
    // One open for both the exchange and the command: the link was used again.
    QCOMPARE(m_emu->opens(0), 1);
}

// Nothing has looked for the sensor before the command, so the command itself must find it, open
// it and run the version exchange before it sends 0x12.
void TestSensor::dfuCommandOpensLinkFirst()
{
    const Firmware fw;
    m_emu->plugApplication(fw);
    LogCapture log;
    Sensor sensor;
    SensorLink &link = sensor;
    QSignalSpy firmVer(&sensor, &Sensor::updateFirmVer);
    QSignalSpy dfuDone(&sensor, &Sensor::dfuCommandDone);

    link.sendDfuCommand();
    QVERIFY(comesLater(dfuDone));

    QCOMPARE(dfuDone.at(0), (QVariantList{true, QString()}));
    QCOMPARE(urbTrace(m_emu->urbs()), exchangeTrace(fw) << "01< 12");
    QCOMPARE(firmVer.count(), 1);
    QCOMPARE(log.messages(QtDebugMsg),
             (QStringList{"Opened device : LIBUSB_SUCCESS", "Sent ver cmd", R"("\x01\x02\x03")",
                          R"("Kovra")", "Sent DFU command"}));
    QTRY_COMPARE(m_emu->mode(), Mode::Bootloader);
}

// With nothing plugged the request still gets its answer. The error name is LIBUSB_SUCCESS here,
// so a caller has to judge by the first argument and not by the name.
void TestSensor::dfuCommandWithoutSensor()
{
    LogCapture log;
    Sensor sensor;
    SensorLink &link = sensor;
    QSignalSpy errors(&sensor, &Sensor::usbRawError);
    QSignalSpy dfuDone(&sensor, &Sensor::dfuCommandDone);

    link.sendDfuCommand();
    QVERIFY(comesLater(dfuDone));

    QCOMPARE(usbErrors(errors), (UsbErrors{{0, "LIBUSB_SUCCESS"}}));
    QCOMPARE(dfuDone.at(0), (QVariantList{false, QStringLiteral("LIBUSB_SUCCESS")}));
    QVERIFY(log.messages(QtDebugMsg).isEmpty());
    QVERIFY(m_emu->urbs().isEmpty());
}

void TestSensor::dfuCommandStalled()
{
    m_emu->plugApplication();
    Sensor sensor;
    SensorLink &link = sensor;
    QSignalSpy exchanged(&sensor, &Sensor::versionExchanged);
    QVERIFY(sensor.checkConnection());
    QVERIFY(comesLater(exchanged));
    EmulatedSensor::Faults faults;
    // Set only once the exchange is over, because the version command is a write as well and would
    // stall too.
    faults.stallWrites = true;
    m_emu->setFaults(faults);
    m_emu->clearRecord();
    LogCapture log;
    QSignalSpy errors(&sensor, &Sensor::usbRawError);
    QSignalSpy dfuDone(&sensor, &Sensor::dfuCommandDone);

    link.sendDfuCommand();
    QVERIFY(comesLater(dfuDone));

    QCOMPARE(usbErrors(errors), (UsbErrors{{-9, "LIBUSB_ERROR_PIPE"}}));
    QCOMPARE(dfuDone.at(0), (QVariantList{false, QStringLiteral("LIBUSB_ERROR_PIPE")}));
    QCOMPARE(urbTrace(m_emu->urbs()), QStringList{"01< stall"});
    QVERIFY(log.messages(QtDebugMsg).isEmpty());
    // A stalled write does not reach the firmware as a command, so the sensor stays in its
    // application.
    QCOMPARE(m_emu->commands(), QByteArray());
    QCOMPARE(m_emu->mode(), Mode::Application);
}

void TestSensor::dfuPortAfterEveryReenumeration()
{
    m_emu->plugApplication();
    Sensor sensor;
    SensorLink &link = sensor;
    // The application has no serial port, so there is nothing to find before the command.
    QCOMPARE(sensor.findDfuPort(), QString());

    link.sendDfuCommand();
    QTRY_COMPARE(sensor.findDfuPort(), QStringLiteral("/dev/ttyACM0"));
    QVERIFY(sensor.checkConnection());

    // Back in the application, and once more into the bootloader: a new port name.
    m_emu->bootApplication(Firmware());
    // This look sees the application back and opens a new link; the DFU command below waits for
    // its exchange.
    QVERIFY(sensor.checkConnection());
    QCOMPARE(sensor.findDfuPort(), QString());
    link.sendDfuCommand();
    QTRY_COMPARE(sensor.findDfuPort(), QStringLiteral("/dev/ttyACM1"));
    QCOMPARE(m_emu->dfuPort(), QStringLiteral("/dev/ttyACM1"));
    // One version command and one DFU command for each of the two trips, in that order.
    QCOMPARE(m_emu->commands(), QByteArray("\x13\x12\x13\x12"));
}

void TestSensor::firstOfTwoDfuPorts()
{
    m_emu->plugBootloader();
    m_emu->plugBootloader();
    Sensor sensor;

    // The expected order is taken from Qt's own list instead of the order of plugging, since
    // findDfuPort() is to return the first port listed there.
    QStringList listed;
    for (const QSerialPortInfo &port : QSerialPortInfo::availablePorts()) {
        if (port.vendorIdentifier() == 0x1915 && port.productIdentifier() == 0x521F)
            listed << port.systemLocation();
    }
    QCOMPARE(listed.size(), 2);
    QCOMPARE(sensor.findDfuPort(), listed.first());
    // A bootloader alone counts as a connected sensor, yet no transfer is sent to it.
    QVERIFY(sensor.checkConnection());
    QVERIFY(m_emu->urbs().isEmpty());
}

void TestSensor::bootloaderPortsWithoutLibusb()
{
    m_emu->plugBootloader();
    // Without libusb the bootloaders can still be found by their serial ports, while an
    // application, which has none, cannot; hence the counts below.
    auto sensor = makeWithoutLibusb<Sensor>(*m_emu);
    QVERIFY(sensor);
    QVERIFY(!sensor->usbAvailable());

    sensor->scan();
    QCOMPARE(sensor->appSensorCount(), 0);
    QCOMPARE(sensor->bootloaderCount(), 1);
    const QList<BootloaderPort> ports = sensor->bootloaderPorts();
    QCOMPARE(ports.size(), 1);
    QCOMPARE(ports[0].name, m_emu->dfuPort(0));
    QCOMPARE(ports[0].usbPath, m_emu->usbPath(0));
    QList<BootloaderPort> listed;
    // The optional argument receives the ports found by the same look, which spares the caller a
    // second one.
    QVERIFY(sensor->checkConnection(&listed));
    QCOMPARE(listed.size(), 1);
    QCOMPARE(listed[0].name, m_emu->dfuPort(0));

    m_emu->unplug();
    // The count follows a new scan, so an unplugged bootloader does not linger in it.
    sensor->scan();
    QCOMPARE(sensor->bootloaderCount(), 0);
    QVERIFY(!sensor->checkConnection());
}

QTEST_GUILESS_MAIN(TestSensor)
#include "tst_sensor.moc"
