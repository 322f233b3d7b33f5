// Update runs end to end inside one process: the real Updater with its real Sensor (libusb
// against the emulated sensor), real downloads from a loopback HTTPS server and a recording
// stand-in for the DFU tool. Durations are shortened; the order of result codes is exact.
#include "emulatedsensor.h"
#include "logcapture.h"
#include "testca.h"
#include "testhttpsserver.h"
#include "updater.h"

#include <QtTest>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

using Codes = QList<int>;
using namespace UpdaterNs;

namespace {
const int STEP_DELAY_MS = 400;      // DFU restart and bootloader-to-application waits
const int SHORT_TIMEOUT_MS = 2500;  // run timeout where a test waits for it to pass
const int LONG_TIMEOUT_MS = 120000; // run timeout that must never be what ends a run
const int WAIT_MS = 30000;          // limit for conditions that come true on their own

struct ToolRun
{
    QStringList args;
    QByteArray package; // what the tool found at the package path
    QString packagePath() const { return args.value(3); }
    QString port() const { return args.value(5); }
};

QByteArray packageBytes(const char *name)
{
    // Distinct content per package, so the test sees which one was flashed.
    return QByteArray("PK-test-package:") + name + QByteArray(300, char(name[0]));
}
} // namespace

class TestUpdateRuns : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void usbErrorsBecomeCodes_data();
    void usbErrorsBecomeCodes();
    void fileChosen_data();
    void fileChosen();
    void presenceAndVersion();

    void noSensor_data();
    void noSensor();
    void givenPackage_data();
    void givenPackage();
    void online_data();
    void online();
    void toolFailureEndsRun_data();
    void toolFailureEndsRun();
    void downloadFailureEndsRun_data();
    void downloadFailureEndsRun();
    void unknownBuildEndsRun();
    void noDfuCommandBeforePackage();
    void catalogueFetchedAgain_data();
    void catalogueFetchedAgain();
    void bootloaderFlagFollowsEachEntry();
    void oneReportPerEventAcrossRuns();

private:
    void serveCatalogue(bool withBootloader = true);
    void makeUpdater(int runTimeout = LONG_TIMEOUT_MS, bool waitForCatalogue = true);
    Codes codes() const;
    // A new sensor in application mode, seen by the Updater, then a fresh online run.
    void replugAndUpdate(const EmulatedSensor::Firmware &firmware = EmulatedSensor::Firmware());
    QVector<ToolRun> toolRuns() const;
    QString dl(const char *file) const;

    std::unique_ptr<EmulatedSensor> m_sensor;
    int m_unit = -1; // the unit plugged last
    std::unique_ptr<TestCa> m_ca;
    std::unique_ptr<TestHttpsServer> m_server;
    QTemporaryDir m_root;
    QString m_tool;
    QString m_record;
    std::unique_ptr<Updater> m_updater;
    std::unique_ptr<QSignalSpy> m_info;
    std::unique_ptr<QSignalSpy> m_usbErrors;
};

void TestUpdateRuns::initTestCase()
{
    // The testbed must exist before the first libusb context.
    m_sensor = std::make_unique<EmulatedSensor>();
    m_sensor->setRebootDelay(0);

    m_ca = std::make_unique<TestCa>();
    QVERIFY2(m_ca->isValid(), qPrintable(m_ca->errorString()));
    m_ca->trustInProcess();
    m_server = std::make_unique<TestHttpsServer>(*m_ca);
    QVERIFY(m_server->isListening());

    // Settings are read once per process, so they are set before the first Updater.
    QVERIFY(m_root.isValid());
    m_tool = m_root.filePath(QStringLiteral("nrfutil"));
    qputenv("ORVIK_FIRMWARE_HOST", m_server->hostAndPort().toUtf8());
    qputenv("ORVIK_DFU_TOOL", QFile::encodeName(m_tool));
}

void TestUpdateRuns::init()
{
    QFile::remove(m_tool);
    QVERIFY(QFile::link(QStringLiteral(FAKE_DFU_TOOL), m_tool));

    const QString work = m_root.filePath(QStringLiteral("work-%1-%2")
                                             .arg(QString::fromLatin1(QTest::currentTestFunction()))
                                             .arg(QString::fromLatin1(QTest::currentDataTag()))
                                             .replace(QLatin1Char(' '), QLatin1Char('_')));
    QVERIFY(QDir().mkpath(work));
    QVERIFY(QDir::setCurrent(work));
    m_record = work + QStringLiteral("/tool-runs");
    QVERIFY(QDir().mkpath(m_record));
    qputenv("FAKE_DFU_RECORD", QFile::encodeName(m_record));
    qputenv("FAKE_DFU_EXITS", "0");

    m_server->clearRoutes();
    m_server->clearRequests();
    m_sensor->setFaults({});
    m_sensor->clearRecord();
}

void TestUpdateRuns::cleanup()
{
    m_info.reset();
    m_usbErrors.reset();
    m_updater.reset();
    m_sensor->unplug();
    QDir::setCurrent(m_root.path());
}

void TestUpdateRuns::serveCatalogue(bool withBootloader)
{
    const QByteArray app = m_server->url(QStringLiteral("/pkg/kovra-app.zip")).toEncoded();
    const QByteArray bl = m_server->url(QStringLiteral("/pkg/kovra-bl.zip")).toEncoded();
    const QByteArray tarn = m_server->url(QStringLiteral("/pkg/tarn-app.zip")).toEncoded();
    QByteArray catalogue = "# build app [bootloader]\n";
    catalogue += "KOVRA " + app + (withBootloader ? " " + bl : QByteArray()) + "\r\n";
    catalogue += "tarn " + tarn + "\n";
    m_server->route(QStringLiteral("/files/updater/app_builds.txt"), 200, catalogue);
    m_server->route(QStringLiteral("/pkg/kovra-app.zip"), 200, packageBytes("kovra-app"));
    m_server->route(QStringLiteral("/pkg/kovra-bl.zip"), 200, packageBytes("kovra-bl"));
    m_server->route(QStringLiteral("/pkg/tarn-app.zip"), 200, packageBytes("tarn-app"));
}

void TestUpdateRuns::makeUpdater(int runTimeout, bool waitForCatalogue)
{
    m_updater = std::make_unique<Updater>();
    m_updater->setStepDelay(STEP_DELAY_MS);
    m_updater->setRunTimeout(runTimeout);
    m_info = std::make_unique<QSignalSpy>(m_updater.get(), &Updater::updateInfo);
    m_usbErrors = std::make_unique<QSignalSpy>(m_updater.get(), &Updater::usbError);
    if (waitForCatalogue) {
        QSignalSpy loaded(m_updater.get(), &Updater::buildListLoaded);
        QVERIFY(loaded.wait(WAIT_MS));
    }
}

void TestUpdateRuns::replugAndUpdate(const EmulatedSensor::Firmware &firmware)
{
    m_sensor->unplug();
    QVERIFY(!m_updater->checkPodConnected());
    m_unit = m_sensor->plugApplication(firmware);
    QVERIFY(m_updater->checkPodConnected());
    m_info->clear();
    m_updater->updatePod(QString());
}

Codes TestUpdateRuns::codes() const
{
    Codes result;
    for (const QList<QVariant> &args : *m_info)
        result.append(args.at(0).toInt());
    return result;
}

QVector<ToolRun> TestUpdateRuns::toolRuns() const
{
    QVector<ToolRun> runs;
    for (int i = 0;; ++i) {
        QFile args(m_record + QStringLiteral("/%1.args").arg(i));
        if (!args.open(QIODevice::ReadOnly))
            break;
        ToolRun run;
        run.args = QString::fromUtf8(args.readAll()).split(QLatin1Char('\n'));
        run.args.removeLast();
        QFile package(m_record + QStringLiteral("/%1.pkg").arg(i));
        if (package.open(QIODevice::ReadOnly))
            run.package = package.readAll();
        runs.append(run);
    }
    return runs;
}

QString TestUpdateRuns::dl(const char *file) const
{
    return QStringLiteral("dl") + QDir::separator() + QString::fromLatin1(file);
}

// --- the Updater's small services ------------------------------------------------------------

void TestUpdateRuns::usbErrorsBecomeCodes_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("code"); // -1: only logged
    QTest::newRow("timeout") << -7 << QStringLiteral("LIBUSB_ERROR_TIMEOUT")
                             << int(USB_GENERAL_ERROR);
    QTest::newRow("access") << -3 << QStringLiteral("LIBUSB_ERROR_ACCESS") << int(USB_ERROR_ACCESS);
    QTest::newRow("vanished before open")
        << 0 << QStringLiteral("LIBUSB_SUCCESS") << int(USB_GENERAL_ERROR);
    QTest::newRow("io") << -1 << QStringLiteral("LIBUSB_ERROR_IO") << int(USB_GENERAL_ERROR);
    QTest::newRow("no device") << -4 << QStringLiteral("LIBUSB_ERROR_NO_DEVICE")
                               << int(USB_GENERAL_ERROR);
    QTest::newRow("not supported")
        << -12 << QStringLiteral("LIBUSB_ERROR_NOT_SUPPORTED") << int(USB_GENERAL_ERROR);
    QTest::newRow("other") << -99 << QStringLiteral("LIBUSB_ERROR_OTHER") << int(USB_GENERAL_ERROR);
    QTest::newRow("unknown -50") << -50 << QStringLiteral("**UNKNOWN**") << -1;
    QTest::newRow("unknown -13") << -13 << QStringLiteral("**UNKNOWN**") << -1;
    QTest::newRow("positive") << 1 << QStringLiteral("**UNKNOWN**") << -1;
}

void TestUpdateRuns::usbErrorsBecomeCodes()
{
    QFETCH(int, error);
    QFETCH(QString, name);
    QFETCH(int, code);
    makeUpdater();

    LogCapture log;
    m_updater->handleUsbRawErrors(error, name);
    QVERIFY(log.messages().contains(QLatin1Char('"') + name + QLatin1Char('"')));
    if (code < 0) {
        QCOMPARE(m_usbErrors->count(), 0);
        return;
    }
    QCOMPARE(m_usbErrors->count(), 1);
    QCOMPARE(m_usbErrors->at(0).at(0).value<ErrorCodes>(), ErrorCodes(code));
    QCOMPARE(m_usbErrors->at(0).at(1).toString(), name);
}

void TestUpdateRuns::fileChosen_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("path");
    QTest::newRow("local file") << QStringLiteral("file:///home/user/fw/app.zip")
                                << QDir::toNativeSeparators(
                                       QStringLiteral("/home/user/fw/app.zip"));
    QTest::newRow("escaped blanks")
        << QStringLiteral("file:///home/user/my%20fw/app.zip")
        << QDir::toNativeSeparators(QStringLiteral("/home/user/my fw/app.zip"));
    QTest::newRow("relative path unchanged")
        << QStringLiteral("fw/app.zip") << QStringLiteral("fw/app.zip");
    QTest::newRow("https unchanged") << QStringLiteral("https://fw.example/app.zip")
                                     << QStringLiteral("https://fw.example/app.zip");
    QTest::newRow("empty") << QString() << QString();
}

void TestUpdateRuns::fileChosen()
{
    QFETCH(QString, url);
    QFETCH(QString, path);
    makeUpdater();
    QCOMPARE(m_updater->handleFileChosen(url), path);
}

void TestUpdateRuns::presenceAndVersion()
{
    makeUpdater();
    QSignalSpy versions(m_updater.get(), &Updater::deviceFwVersion);
    QVERIFY(!m_updater->checkPodConnected());

    // In its bootloader the sensor counts as connected and says nothing over USB.
    m_unit = m_sensor->plugBootloader();
    QVERIFY(m_updater->checkPodConnected());
    QCOMPARE(versions.count(), 0);
    m_sensor->unplug();

    // In application mode the first check reads the version, relayed byte for byte.
    EmulatedSensor::Firmware firmware;
    firmware.version = QByteArray("\x02\x00\x0f", 3);
    m_unit = m_sensor->plugApplication(firmware);
    QVERIFY(m_updater->checkPodConnected());
    QCOMPARE(versions.count(), 1);
    QCOMPARE(versions.at(0).at(0).toByteArray(), firmware.version);
    QVERIFY(m_updater->checkPodConnected());
    QCOMPARE(versions.count(), 1);
    QCOMPARE(m_usbErrors->count(), 0);
}

// --- update runs -------------------------------------------------------------------------------

void TestUpdateRuns::noSensor_data()
{
    QTest::addColumn<QString>("package");
    QTest::newRow("online") << QString();
    QTest::newRow("given package") << QStringLiteral("/tmp/app.zip");
}

void TestUpdateRuns::noSensor()
{
    QFETCH(QString, package);
    serveCatalogue();
    makeUpdater(SHORT_TIMEOUT_MS);

    m_updater->updatePod(package);
    QCOMPARE(codes(), Codes{NO_SENSOR});
    // No run was armed: nothing follows.
    QTest::qWait(SHORT_TIMEOUT_MS + 500);
    QCOMPARE(codes(), Codes{NO_SENSOR});
    QVERIFY(toolRuns().isEmpty());
    QCOMPARE(m_server->requests(), QStringList{QStringLiteral("/files/updater/app_builds.txt")});
}

void TestUpdateRuns::givenPackage_data()
{
    QTest::addColumn<bool>("inBootloader");
    QTest::newRow("application mode") << false;
    QTest::newRow("already in bootloader") << true;
}

void TestUpdateRuns::givenPackage()
{
    QFETCH(bool, inBootloader);
    serveCatalogue();
    makeUpdater();
    if (inBootloader)
        m_unit = m_sensor->plugBootloader();
    else
        m_unit = m_sensor->plugApplication();

    QFile chosen(QStringLiteral("my package.zip"));
    QVERIFY(chosen.open(QIODevice::WriteOnly));
    chosen.write(packageBytes("chosen"));
    chosen.close();
    const QString path = QFileInfo(chosen).absoluteFilePath();

    LogCapture log;
    const QString startPort = m_sensor->dfuPort(m_unit);
    m_updater->updatePod(path);
    if (inBootloader) {
        // Flashed through the port found at the start, without a DFU command.
        QVERIFY(m_sensor->commands().isEmpty());
        QVERIFY(log.messages().contains(QStringLiteral("Device stuck in DFU")));
    } else {
        QVERIFY(log.messages().contains(QStringLiteral("Updating with given update zip")));
        QVERIFY(m_sensor->commands().endsWith('\x12'));
    }
    QTRY_COMPARE_WITH_TIMEOUT(codes(), Codes{UPDATE_SUCCESS}, WAIT_MS);

    const QVector<ToolRun> runs = toolRuns();
    QCOMPARE(runs.size(), 1);
    const QStringList expected{QStringLiteral("dfu"),  QStringLiteral("usb_serial"),
                               QStringLiteral("-pkg"), path,
                               QStringLiteral("-p"),   m_sensor->dfuPort(m_unit)};
    QCOMPARE(runs.at(0).args, expected);
    QVERIFY(runs.at(0).port().startsWith(QStringLiteral("/dev/ttyACM")));
    if (inBootloader)
        QCOMPARE(runs.at(0).port(), startPort);
    QCOMPARE(runs.at(0).package, packageBytes("chosen"));
    // Only the catalogue was fetched.
    QCOMPARE(m_server->requests(), QStringList{QStringLiteral("/files/updater/app_builds.txt")});
}

void TestUpdateRuns::online_data()
{
    QTest::addColumn<bool>("inBootloader");
    QTest::addColumn<bool>("withBootloader");
    QTest::addColumn<Codes>("expectedCodes");
    QTest::addColumn<QStringList>("flashed"); // package files, in order
    QTest::addColumn<QStringList>("fetched");

    const QString catalogue = QStringLiteral("/files/updater/app_builds.txt");
    QTest::newRow("application and bootloader")
        << false << true << Codes{BOOTLOADER_UPDATE_SUCCESS, UPDATE_SUCCESS}
        << QStringList{dl("bl.zip"), dl("app.zip")}
        << QStringList{catalogue, QStringLiteral("/pkg/kovra-app.zip"),
                       QStringLiteral("/pkg/kovra-bl.zip")};
    QTest::newRow("application only")
        << false << false << Codes{UPDATE_SUCCESS} << QStringList{dl("app.zip")}
        << QStringList{catalogue, QStringLiteral("/pkg/kovra-app.zip")};
    // Stuck in the bootloader: the application alone is flashed, so only it is fetched.
    QTest::newRow("in bootloader, entry with bootloader")
        << true << true << Codes{UPDATE_SUCCESS} << QStringList{dl("app.zip")}
        << QStringList{catalogue, QStringLiteral("/pkg/kovra-app.zip")};
    QTest::newRow("in bootloader, application only")
        << true << false << Codes{UPDATE_SUCCESS} << QStringList{dl("app.zip")}
        << QStringList{catalogue, QStringLiteral("/pkg/kovra-app.zip")};
}

void TestUpdateRuns::online()
{
    QFETCH(bool, inBootloader);
    QFETCH(bool, withBootloader);
    QFETCH(Codes, expectedCodes);
    QFETCH(QStringList, flashed);
    QFETCH(QStringList, fetched);

    serveCatalogue(withBootloader);
    {
        LogCapture log;
        makeUpdater();
        QCOMPARE(m_updater->appBuilds().size(), 2);
        // Parsed, listed in the log, and gone from the disk.
        const QStringList listed = log.messages().filter(
            QRegularExpression(QStringLiteral("^App builds: QVector\\(\\(\"KOVRA\", \"https://")));
        QCOMPARE(listed.size(), 1);
        QVERIFY(listed.first().contains(QStringLiteral("(\"tarn\", \"https://")));
        QVERIFY(!QFile::exists(dl("app_builds.txt")));
    }
    // Packages of an earlier run must never be what is flashed.
    QFile::remove(dl("app.zip"));
    QFile stale(dl("app.zip"));
    QVERIFY(stale.open(QIODevice::WriteOnly));
    stale.write("stale package of another build");
    stale.close();

    if (inBootloader) {
        // A sensor in its bootloader cannot tell its build name: the default one is used.
        m_unit = m_sensor->plugBootloader();
    } else {
        m_unit = m_sensor->plugApplication();
        QVERIFY(m_updater->checkPodConnected());
    }
    const QString startPort = m_sensor->dfuPort(m_unit);
    m_updater->updatePod(QString());
    QTRY_COMPARE_WITH_TIMEOUT(codes(), expectedCodes, WAIT_MS);

    const QVector<ToolRun> runs = toolRuns();
    QCOMPARE(runs.size(), flashed.size());
    for (int i = 0; i < runs.size(); ++i) {
        QCOMPARE(runs.at(i).packagePath(), flashed.at(i));
        QCOMPARE(runs.at(i).package,
                 packageBytes(flashed.at(i).endsWith(QStringLiteral("bl.zip")) ? "kovra-bl"
                                                                               : "kovra-app"));
        QCOMPARE(runs.at(i).port(), m_sensor->dfuPort(m_unit));
    }
    if (inBootloader) {
        QCOMPARE(runs.at(0).port(), startPort);
        QVERIFY(m_sensor->commands().isEmpty());
    } else {
        QCOMPARE(m_sensor->commands().count('\x12'), 1);
    }
    QCOMPARE(m_server->requests().first(), fetched.first());
    QCOMPARE(QSet<QString>(m_server->requests().cbegin(), m_server->requests().cend()),
             QSet<QString>(fetched.cbegin(), fetched.cend()));
    QCOMPARE(m_server->requests().size(), fetched.size());
}

void TestUpdateRuns::toolFailureEndsRun_data()
{
    QTest::addColumn<bool>("withBootloader");
    QTest::addColumn<QByteArray>("exits");
    QTest::addColumn<bool>("toolMissing");
    QTest::addColumn<bool>("noDfuPort");
    QTest::addColumn<Codes>("expectedCodes");
    QTest::addColumn<int>("toolRunCount");
    QTest::addColumn<bool>("waitPastTimeout"); // where a leftover run timeout would show

    QTest::newRow("application exits 1")
        << false << QByteArray("1") << false << false << Codes{NRFUTIL_CRASH} << 1 << false;
    QTest::newRow("application exits 2")
        << false << QByteArray("2") << false << false << Codes{NRFUTIL_CRASH} << 1 << false;
    QTest::newRow("application crashes")
        << false << QByteArray("crash") << false << false << Codes{NRFUTIL_CRASH} << 1 << false;
    QTest::newRow("bootloader exits 1")
        << true << QByteArray("1,0") << false << false << Codes{NRFUTIL_CRASH} << 1 << true;
    QTest::newRow("bootloader crashes")
        << true << QByteArray("crash,0") << false << false << Codes{NRFUTIL_CRASH} << 1 << true;
    QTest::newRow("application fails after bootloader")
        << true << QByteArray("0,1") << false << false
        << Codes{BOOTLOADER_UPDATE_SUCCESS, NRFUTIL_CRASH} << 2 << false;
    QTest::newRow("tool missing") << false << QByteArray("0") << true << false
                                  << Codes{NRFUTIL_CRASH} << 0 << true;
    QTest::newRow("no DFU port") << false << QByteArray("0") << false << true
                                 << Codes{NRFUTIL_CRASH} << 0 << false;
}

void TestUpdateRuns::toolFailureEndsRun()
{
    QFETCH(bool, withBootloader);
    QFETCH(QByteArray, exits);
    QFETCH(bool, toolMissing);
    QFETCH(bool, noDfuPort);
    QFETCH(Codes, expectedCodes);
    QFETCH(int, toolRunCount);
    QFETCH(bool, waitPastTimeout);

    qputenv("FAKE_DFU_EXITS", exits);
    if (toolMissing)
        QFile::remove(m_tool);
    serveCatalogue(withBootloader);
    makeUpdater(waitPastTimeout ? SHORT_TIMEOUT_MS * 2 : LONG_TIMEOUT_MS);
    if (noDfuPort) {
        EmulatedSensor::Faults faults;
        faults.ignoreDfuCommand = true;
        m_sensor->setFaults(faults);
    }
    m_unit = m_sensor->plugApplication();

    m_updater->updatePod(QString());
    QTRY_COMPARE_WITH_TIMEOUT(codes(), expectedCodes, WAIT_MS);
    QCOMPARE(toolRuns().size(), toolRunCount);
    if (!waitPastTimeout)
        return;
    // The run is over: no timeout and no further tool run follow.
    QTest::qWait(SHORT_TIMEOUT_MS * 2 + 500);
    QCOMPARE(codes(), expectedCodes);
    QCOMPARE(toolRuns().size(), toolRunCount);
}

void TestUpdateRuns::downloadFailureEndsRun_data()
{
    QTest::addColumn<QString>("failing");
    QTest::addColumn<QString>("fault");
    QTest::newRow("application 404")
        << QStringLiteral("/pkg/kovra-app.zip") << QStringLiteral("404");
    QTest::newRow("bootloader 404") << QStringLiteral("/pkg/kovra-bl.zip") << QStringLiteral("404");
    QTest::newRow("application 500")
        << QStringLiteral("/pkg/kovra-app.zip") << QStringLiteral("500");
    QTest::newRow("bootloader reset mid-body")
        << QStringLiteral("/pkg/kovra-bl.zip") << QStringLiteral("reset");
}

void TestUpdateRuns::downloadFailureEndsRun()
{
    QFETCH(QString, failing);
    QFETCH(QString, fault);
    serveCatalogue(true);
    if (fault == QLatin1String("reset"))
        m_server->route(failing, {200,
                                  packageBytes("x").repeated(100),
                                  {},
                                  TestHttpsServer::Fault::ResetAfterBytes,
                                  100});
    else
        m_server->route(failing, fault.toInt(), "failure");
    makeUpdater(SHORT_TIMEOUT_MS);
    m_unit = m_sensor->plugApplication();

    m_updater->updatePod(QString());
    QTRY_COMPARE_WITH_TIMEOUT(codes(), Codes{DOWNLOAD_FAILED}, WAIT_MS);
    QTest::qWait(SHORT_TIMEOUT_MS + 500);
    QCOMPARE(codes(), Codes{DOWNLOAD_FAILED});
    QVERIFY(!m_sensor->commands().contains('\x12'));
    QVERIFY(toolRuns().isEmpty());
}

void TestUpdateRuns::unknownBuildEndsRun()
{
    serveCatalogue();
    makeUpdater(SHORT_TIMEOUT_MS);
    EmulatedSensor::Firmware firmware;
    firmware.buildName = "Zed";
    m_unit = m_sensor->plugApplication(firmware);
    QVERIFY(m_updater->checkPodConnected());

    LogCapture log;
    m_updater->updatePod(QString());
    QCOMPARE(codes(), Codes{INVALID_BUILD_NAME});
    QVERIFY(log.messages().contains(QStringLiteral("Sensor buildname:  \"Zed\"")));
    QTest::qWait(SHORT_TIMEOUT_MS + 500);
    QCOMPARE(codes(), Codes{INVALID_BUILD_NAME});
    QVERIFY(!m_sensor->commands().contains('\x12'));
    QVERIFY(toolRuns().isEmpty());
    QCOMPARE(m_server->requests(), QStringList{QStringLiteral("/files/updater/app_builds.txt")});
}

void TestUpdateRuns::noDfuCommandBeforePackage()
{
    serveCatalogue(false);
    m_server->neverAnswer(QStringLiteral("/pkg/kovra-app.zip"));
    makeUpdater(SHORT_TIMEOUT_MS);
    m_unit = m_sensor->plugApplication();

    LogCapture log;
    m_updater->updatePod(QString());
    // The sensor stays in application mode while its package has not arrived.
    QTRY_COMPARE_WITH_TIMEOUT(codes(), Codes{TIMEDOUT}, WAIT_MS);
    QCOMPARE(log.messages(QtInfoMsg), QStringList{QStringLiteral("Timed out")});
    QVERIFY(!m_sensor->commands().contains('\x12'));
    QCOMPARE(m_sensor->mode(m_unit), EmulatedSensor::Mode::Application);
    QVERIFY(toolRuns().isEmpty());
}

void TestUpdateRuns::catalogueFetchedAgain_data()
{
    QTest::addColumn<bool>("failAtStart");
    QTest::addColumn<bool>("failAgain");
    QTest::addColumn<Codes>("expectedCodes");
    QTest::newRow("failed at start, then works") << true << false << Codes{UPDATE_SUCCESS};
    QTest::newRow("fails again") << true << true << Codes{DOWNLOAD_FAILED};
    QTest::newRow("update before it arrived") << false << false << Codes{UPDATE_SUCCESS};
}

void TestUpdateRuns::catalogueFetchedAgain()
{
    QFETCH(bool, failAtStart);
    QFETCH(bool, failAgain);
    QFETCH(Codes, expectedCodes);
    const QString path = QStringLiteral("/files/updater/app_builds.txt");

    serveCatalogue(false);
    if (failAtStart)
        m_server->route(path, 404, "Not Found");
    makeUpdater(LONG_TIMEOUT_MS, failAtStart);
    QVERIFY(m_updater->appBuilds().isEmpty());
    m_unit = m_sensor->plugApplication();
    QVERIFY(m_updater->checkPodConnected());

    if (failAtStart && !failAgain)
        serveCatalogue(false);
    m_updater->updatePod(QString());
    QTRY_COMPARE_WITH_TIMEOUT(codes(), expectedCodes, WAIT_MS);
    QCOMPARE(m_server->requests().count(path), failAtStart ? 2 : 1);
    QCOMPARE(toolRuns().size(), failAgain ? 0 : 1);
}

void TestUpdateRuns::bootloaderFlagFollowsEachEntry()
{
    serveCatalogue(true);
    makeUpdater();
    m_unit = m_sensor->plugApplication();
    QVERIFY(m_updater->checkPodConnected());
    m_updater->updatePod(QString());
    QTRY_COMPARE_WITH_TIMEOUT(codes(), (Codes{BOOTLOADER_UPDATE_SUCCESS, UPDATE_SUCCESS}), WAIT_MS);

    // Another sensor whose entry names no bootloader: it must not wait for one.
    EmulatedSensor::Firmware tarn;
    tarn.buildName = "tarn";
    replugAndUpdate(tarn);
    QTRY_COMPARE_WITH_TIMEOUT(codes(), Codes{UPDATE_SUCCESS}, WAIT_MS);

    const QVector<ToolRun> runs = toolRuns();
    QCOMPARE(runs.size(), 3);
    QCOMPARE(runs.at(2).packagePath(), dl("app.zip"));
    QCOMPARE(runs.at(2).package, packageBytes("tarn-app"));
}

void TestUpdateRuns::oneReportPerEventAcrossRuns()
{
    serveCatalogue(false);
    // Three runs: two that succeed, then one whose tool outlives the run timeout.
    qputenv("FAKE_DFU_EXITS", "0,0,hang");
    // The two good runs must end well inside the run timeout, even on a busy machine.
    qputenv("FAKE_DFU_HANG_MS", QByteArray::number(SHORT_TIMEOUT_MS * 4));
    makeUpdater(SHORT_TIMEOUT_MS * 2);
    for (const Codes &expected : {Codes{UPDATE_SUCCESS}, Codes{UPDATE_SUCCESS}, Codes{TIMEDOUT}}) {
        replugAndUpdate();
        QTRY_COMPARE_WITH_TIMEOUT(codes(), expected, WAIT_MS);
    }
    // The tool still ends later, and says how the flash really went; once.
    QTRY_COMPARE_WITH_TIMEOUT(codes(), (Codes{TIMEDOUT, UPDATE_SUCCESS}), WAIT_MS);
    QTest::qWait(SHORT_TIMEOUT_MS + 500);
    QCOMPARE(codes(), (Codes{TIMEDOUT, UPDATE_SUCCESS}));
    QCOMPARE(toolRuns().size(), 3);
}

QTEST_GUILESS_MAIN(TestUpdateRuns)
#include "tst_updateruns.moc"
