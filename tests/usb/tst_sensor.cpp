#include "emulatedsensor.h"
#include "logcapture.h"
#include "sensor.h"
#include "urbtrace.h"

#include <QSerialPortInfo>
#include <QtTest>

#include <memory>

using Firmware = EmulatedSensor::Firmware;
using Mode = EmulatedSensor::Mode;
using UsbErrors = QList<QPair<int, QString>>;
Q_DECLARE_METATYPE(EmulatedSensor::Faults)

namespace {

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
    return {"01< 13", "81> 1: 00",
            "81> 8: " + hex(fw.version + fw.buildName.leftJustified(5, '\0', true)),
            "81> 8: " + hex(fw.block2), "81> 8: " + hex(fw.block3)};
}

UsbErrors usbErrors(const QSignalSpy &spy)
{
    UsbErrors errors;
    for (const auto &arguments : spy)
        errors.append({arguments.at(0).toInt(), arguments.at(1).toString()});
    return errors;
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
// reports of each failed step, and the DFU port lookup.
class TestSensor : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void versionExchange_data();
    void versionExchange();
    void secondCheckDoesNotRepeatExchange();
    void unplugForgetsVersionAndBuildName();
    void failedSteps_data();
    void failedSteps();
    void failedLinkTriedOncePerPlugIn_data();
    void failedLinkTriedOncePerPlugIn();
    void sensorLeavesWhileOpening();

    void dfuCommandOnOpenLink();
    void dfuCommandOpensLinkFirst();
    void dfuCommandWithoutSensor();
    void dfuCommandStalled();
    void dfuPortAfterEveryReenumeration();
    void firstOfTwoDfuPorts();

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
    m_emu.reset();
}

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
    QTest::newRow("leading NUL") << QByteArray("\x00\x09\x01", 3) << QByteArray("\0Kovr", 5) << ""
                                 << R"("\x00\t\x01")";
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

    QVERIFY(sensor.checkConnection());

    QCOMPARE(urbTrace(m_emu->urbs()), exchangeTrace(fw));
    QCOMPARE(versions(firmVer), QList<QByteArray>{version});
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
    QSignalSpy firmVer(&sensor, &Sensor::updateFirmVer);

    QVERIFY(sensor.checkConnection());
    QVERIFY(sensor.checkConnection());

    QCOMPARE(urbTrace(m_emu->urbs()), exchangeTrace(fw));
    QCOMPARE(m_emu->opens(0), 1);
    QCOMPARE(firmVer.count(), 1);
}

void TestSensor::unplugForgetsVersionAndBuildName()
{
    m_emu->plugApplication(firmware("\x01\x02\x03", "Kov"));
    Sensor sensor;
    QSignalSpy errors(&sensor, &Sensor::usbRawError);
    QSignalSpy firmVer(&sensor, &Sensor::updateFirmVer);
    QVERIFY(sensor.checkConnection());

    m_emu->unplug();
    QVERIFY(!sensor.checkConnection());
    // The next sensor may be another: nothing of this one is taken for it.
    QCOMPARE(sensor.buildName(), QString::fromLatin1(Sensor::DEFAULT_BUILD_NAME));
    QVERIFY(sensor.fwVersion().isEmpty());
    QCOMPARE(firmVer.count(), 1);
    QCOMPARE(errors.count(), 0);

    // Back on the bus: the link counts as closed, so the version is read again.
    const Firmware newer = firmware("\x01\x02\x04", "Vant");
    m_emu->clearRecord();
    m_emu->bootApplication(newer);
    QVERIFY(sensor.checkConnection());
    QCOMPARE(urbTrace(m_emu->urbs()), exchangeTrace(newer));
    QCOMPARE(versions(firmVer), (QList<QByteArray>{"\x01\x02\x03", "\x01\x02\x04"}));
    QCOMPARE(sensor.buildName(), QStringLiteral("Vant"));
}

void TestSensor::failedSteps_data()
{
    QTest::addColumn<EmulatedSensor::Faults>("faults");
    QTest::addColumn<QStringList>("trace");
    QTest::addColumn<UsbErrors>("errors");
    QTest::addColumn<QByteArray>("version");
    QTest::addColumn<QString>("buildName");

    // Firmware() answers version 01 02 03, build name "Kovra", blocks "BLOCK-2." and "BLOCK-3."
    const QString block1 = "81> 8: 0102034b6f767261";
    const QString block2 = "81> 8: " + hex("BLOCK-2.");
    const QString block3 = "81> 8: " + hex("BLOCK-3.");
    const UsbErrors timeout{{-7, "LIBUSB_ERROR_TIMEOUT"}};
    EmulatedSensor::Faults faults;

    faults = {};
    faults.silentReads = {1};
    QTest::newRow("status byte never answered")
        << faults << QStringList{"01< 13", "81> 1: timeout", block1, block2, block3} << timeout
        << QByteArray("\x01\x02\x03") << "Kovra";

    // The buffer is cleared before the exchange: a lost block 1 reads as zeros.
    faults = {};
    faults.silentReads = {2};
    QTest::newRow("block 1 never answered")
        << faults << QStringList{"01< 13", "81> 1: 00", "81> 8: timeout", block2, block3} << timeout
        << QByteArray(3, '\0') << "";

    faults = {};
    faults.shortReads = {{2, 5}};
    QTest::newRow("block 1 short")
        << faults << QStringList{"01< 13", "81> 1: 00", "81> 8: 0102034b6f", block2, block3}
        << UsbErrors() << QByteArray("\x01\x02\x03") << "Ko";
}

void TestSensor::failedSteps()
{
    QFETCH(EmulatedSensor::Faults, faults);
    QFETCH(QStringList, trace);
    QFETCH(UsbErrors, errors);
    QFETCH(QByteArray, version);
    QFETCH(QString, buildName);
    m_emu->setFaults(faults);
    m_emu->plugApplication();
    Sensor sensor;
    QSignalSpy errorSpy(&sensor, &Sensor::usbRawError);
    QSignalSpy firmVer(&sensor, &Sensor::updateFirmVer);

    QVERIFY(sensor.checkConnection());

    const auto urbs = m_emu->urbs();
    QCOMPARE(urbTrace(urbs), trace);
    for (const auto &urb : urbs) {
        if (urb.outcome == EmulatedSensor::UrbOutcome::TimedOut)
            QVERIFY2(urb.pendingMs >= 400, qPrintable(QString::number(urb.pendingMs)));
    }
    QCOMPARE(usbErrors(errorSpy), errors);
    QCOMPARE(versions(firmVer), QList<QByteArray>{version});
    QCOMPARE(sensor.buildName(), buildName);
}

void TestSensor::failedLinkTriedOncePerPlugIn_data()
{
    QTest::addColumn<bool>("busy"); // else: access refused by the node's mode
    QTest::addColumn<int>("opensPerTry");
    QTest::newRow("claim refused, busy") << true << 1;
    QTest::newRow("open refused") << false << 0;
}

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
    QSignalSpy errors(&sensor, &Sensor::usbRawError);
    QSignalSpy firmVer(&sensor, &Sensor::updateFirmVer);
    const QPair<int, QString> refused = busy ? qMakePair(-6, QStringLiteral("LIBUSB_ERROR_BUSY"))
                                             : qMakePair(-3, QStringLiteral("LIBUSB_ERROR_ACCESS"));

    // Root opens anything; without CAP_DAC_OVERRIDE this thread honours the node's mode.
    ScopedFileModeChecks unprivileged;
    if (!unprivileged.active())
        QSKIP("cannot drop CAP_DAC_OVERRIDE on this thread");
    m_emu->plugApplication();
    for (int poll = 0; poll < 3; ++poll)
        QVERIFY(sensor.checkConnection());
    // Tried once: one report, and no version exchange on a link that is not ours.
    QCOMPARE(usbErrors(errors), UsbErrors{refused});
    QCOMPARE(m_emu->opens(0), opensPerTry);
    QCOMPARE(firmVer.count(), 0);
    QVERIFY(m_emu->urbs().isEmpty());
    QVERIFY(!sensor.linkOpen());
    QCOMPARE(sensor.linkError(), refused.first);

    // Asked for (the update button): once more.
    QSignalSpy retried(&sensor, &SensorLink::linkRetried);
    sensor.retryLink();
    QVERIFY(retried.wait());
    QCOMPARE(retried.first().at(0).toBool(), false);
    QCOMPARE(usbErrors(errors), UsbErrors({refused, refused}));

    // Plugged in again: a new sensor, tried once again.
    m_emu->unplug();
    QVERIFY(!sensor.checkConnection());
    m_emu->plugApplication();
    QVERIFY(sensor.checkConnection());
    QVERIFY(sensor.checkConnection());
    QCOMPARE(usbErrors(errors), UsbErrors({refused, refused, refused}));
    QCOMPARE(log.messages(QtDebugMsg).filter(QStringLiteral("Opened device :")).size(), 3);

    // Once the other program lets go, the next plug-in works.
    m_emu->setFaults({});
    m_emu->setAccessRefused(false);
    m_emu->unplug();
    QVERIFY(!sensor.checkConnection());
    m_emu->plugApplication();
    QVERIFY(sensor.checkConnection());
    QVERIFY(sensor.versionRead());
    QCOMPARE(firmVer.count(), 1);
    QCOMPARE(errors.count(), 3);
}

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
    const QPair<int, QString> gone{-4, "LIBUSB_ERROR_NO_DEVICE"};
    QCOMPARE(usbErrors(errors), UsbErrors({gone}));
    QCOMPARE(firmVer.count(), 0);
    QCOMPARE(m_emu->commands(), QByteArray());
    QVERIFY(m_emu->urbs().isEmpty());
    QCOMPARE(log.messages(QtDebugMsg).first(), QStringLiteral("Opened device : LIBUSB_SUCCESS"));

    QVERIFY(!sensor.checkConnection());
    QCOMPARE(errors.count(), 1);
}

void TestSensor::dfuCommandOnOpenLink()
{
    m_emu->plugApplication();
    Sensor sensor;
    QVERIFY(sensor.checkConnection());
    m_emu->clearRecord();
    LogCapture log;
    QSignalSpy firmVer(&sensor, &Sensor::updateFirmVer);

    sensor.sendDfuCommand();

    QCOMPARE(urbTrace(m_emu->urbs()), QStringList{"01< 12"});
    QCOMPARE(log.messages(QtDebugMsg), QStringList{"Sent DFU command"});
    QCOMPARE(firmVer.count(), 0);
    QTRY_COMPARE(m_emu->mode(), Mode::Bootloader);
    QCOMPARE(sensor.findDfuPort(), QStringLiteral("/dev/ttyACM0"));
    QVERIFY(sensor.checkConnection());
    QCOMPARE(m_emu->opens(0), 1);
}

void TestSensor::dfuCommandOpensLinkFirst()
{
    const Firmware fw;
    m_emu->plugApplication(fw);
    LogCapture log;
    Sensor sensor;
    QSignalSpy firmVer(&sensor, &Sensor::updateFirmVer);

    sensor.sendDfuCommand();

    QCOMPARE(urbTrace(m_emu->urbs()), exchangeTrace(fw) << "01< 12");
    QCOMPARE(firmVer.count(), 1);
    QCOMPARE(log.messages(QtDebugMsg),
             (QStringList{"Opened device : LIBUSB_SUCCESS", "Sent ver cmd", R"("\x01\x02\x03")",
                          R"("Kovra")", "Sent DFU command"}));
    QTRY_COMPARE(m_emu->mode(), Mode::Bootloader);
}

void TestSensor::dfuCommandWithoutSensor()
{
    LogCapture log;
    Sensor sensor;
    QSignalSpy errors(&sensor, &Sensor::usbRawError);

    sensor.sendDfuCommand();

    QCOMPARE(usbErrors(errors), (UsbErrors{{0, "LIBUSB_SUCCESS"}}));
    QVERIFY(log.messages(QtDebugMsg).isEmpty());
    QVERIFY(m_emu->urbs().isEmpty());
}

void TestSensor::dfuCommandStalled()
{
    m_emu->plugApplication();
    Sensor sensor;
    QVERIFY(sensor.checkConnection());
    EmulatedSensor::Faults faults;
    faults.stallWrites = true;
    m_emu->setFaults(faults);
    m_emu->clearRecord();
    LogCapture log;
    QSignalSpy errors(&sensor, &Sensor::usbRawError);

    sensor.sendDfuCommand();

    QCOMPARE(usbErrors(errors), (UsbErrors{{-9, "LIBUSB_ERROR_PIPE"}}));
    QCOMPARE(urbTrace(m_emu->urbs()), QStringList{"01< stall"});
    QVERIFY(log.messages(QtDebugMsg).isEmpty());
    QCOMPARE(m_emu->commands(), QByteArray());
    QCOMPARE(m_emu->mode(), Mode::Application);
}

void TestSensor::dfuPortAfterEveryReenumeration()
{
    m_emu->plugApplication();
    Sensor sensor;
    QCOMPARE(sensor.findDfuPort(), QString());

    sensor.sendDfuCommand();
    QTRY_COMPARE(sensor.findDfuPort(), QStringLiteral("/dev/ttyACM0"));
    QVERIFY(sensor.checkConnection());

    // Back in the application, and once more into the bootloader: a new port name.
    m_emu->bootApplication(Firmware());
    QVERIFY(sensor.checkConnection());
    QCOMPARE(sensor.findDfuPort(), QString());
    sensor.sendDfuCommand();
    QTRY_COMPARE(sensor.findDfuPort(), QStringLiteral("/dev/ttyACM1"));
    QCOMPARE(m_emu->dfuPort(), QStringLiteral("/dev/ttyACM1"));
    QCOMPARE(m_emu->commands(), QByteArray("\x13\x12\x13\x12"));
}

void TestSensor::firstOfTwoDfuPorts()
{
    m_emu->plugBootloader();
    m_emu->plugBootloader();
    Sensor sensor;

    QStringList listed;
    for (const QSerialPortInfo &port : QSerialPortInfo::availablePorts()) {
        if (port.vendorIdentifier() == 0x1915 && port.productIdentifier() == 0x521F)
            listed << port.systemLocation();
    }
    QCOMPARE(listed.size(), 2);
    QCOMPARE(sensor.findDfuPort(), listed.first());
    QVERIFY(sensor.checkConnection());
    QVERIFY(m_emu->urbs().isEmpty());
}

QTEST_GUILESS_MAIN(TestSensor)
#include "tst_sensor.moc"
